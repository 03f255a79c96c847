// zq-diarize: diarizes audio files with the library and prints the speaker
// segments as a table, JSON or RTTM.
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <map>
#include <string>
#include <system_error>
#include <vector>

#if defined(__APPLE__)
#include <mach-o/dyld.h>
#endif

#include "file_names.h"
#include "library_warnings.h"
#include "zq_quelda.h"

// Where the demo model lies relative to the program's folder once installed.
#ifndef ZQ_INSTALLED_MODEL
#define ZQ_INSTALLED_MODEL "../share/zq_quelda/demo.zq"
#endif

namespace {

// Added to each RTTM duration because a segment's end_time is the start of its last frame, not its
// end: a segment from 1.000 to 2.000 is written with duration 1.032.
constexpr double kFrameSeconds = 0.032; // one analysis frame

enum class Format { Table, Json, Rttm };

// Goes to standard output for --help, where main checks that it was written, and to standard error
// after a usage mistake. The %s is filled with ZQ_INSTALLED_MODEL, so the text always names the
// same relative path that default_model looks for.
void usage(FILE *to)
{
    std::fprintf(to,
                 "usage: zq-diarize [--model FILE] [--format table|json|rttm] AUDIO...\n"
                 "\n"
                 "Finds who speaks when in each AUDIO file (WAV, FLAC, MP3, Ogg Opus, Ogg Vorbis,\n"
                 "WebM, MP4/M4A/3GP; mono or stereo; 8000 Hz or 16000 Hz and above) and prints one\n"
                 "line per speaker segment. Speaker tags are 1, 2, ... within each file. An AUDIO\n"
                 "of '-' is the file named '-', not standard input.\n"
                 "\n"
                 "  --model FILE    model file; without it the file named by the ZQ_MODEL\n"
                 "                  environment variable, else the demo model installed with\n"
                 "                  the program (<program folder>/%s)\n"
                 "  --format table  start and end times in seconds and the speaker (default)\n"
                 "  --format json   one JSON object per file with its segments\n"
                 "  --format rttm   NIST RTTM lines, as diarization scoring tools read them\n"
                 "  --version       the library's version\n"
                 "  -h, --help      this text\n"
                 "\n"
                 "A segment's end time is the start of its last 32 ms frame; RTTM durations\n"
                 "include that last frame. An RTTM file id is the file's name without folders\n"
                 "and extension, with every space, other whitespace, control character and\n"
                 "byte that is not UTF-8 replaced by '_'; two files of one run with the same\n"
                 "id draw a warning. JSON gives U+FFFD for each byte that is not UTF-8. The\n"
                 "table's headings write each control character of a file name as \\u and\n"
                 "four hexadecimal digits. Warnings about an input file go to standard error,\n"
                 "each after the file's name. On failure the status and the library's messages\n"
                 "go to standard error and the exit status is 1.\n",
                 ZQ_INSTALLED_MODEL);
}

namespace fs = std::filesystem;

// The folder of the running program, or an empty path when it cannot be told.
fs::path program_folder(const char *argv0)
{
    // Every filesystem call here takes this error_code, so a failure never throws; it only moves
    // the search on to argv[0] or to the empty result.
    std::error_code error;
#if defined(__linux__)
    // On Linux the /proc link names the running binary however it was started; only an absolute
    // target is used, and anything else falls through to argv[0].
    const fs::path self = fs::read_symlink("/proc/self/exe", error);
    if (!error && self.is_absolute()) return self.parent_path();
#elif defined(__APPLE__)
    char buffer[4096];
    uint32_t size = sizeof(buffer);
    // The call returns 0 only when the path fits in the buffer; weakly_canonical then resolves
    // "..", "." and links in the part of the path that exists.
    if (_NSGetExecutablePath(buffer, &size) == 0) {
        const fs::path self = fs::weakly_canonical(buffer, error);
        if (!error) return self.parent_path();
    }
#endif
    // Elsewhere, argv[0] when it names a folder.
    if (argv0 && fs::path(argv0).has_parent_path()) {
        // A bare "zq-diarize" found through PATH has no parent path and is skipped above;
        // "./bin/zq-diarize" is made absolute against the current folder, giving "<cwd>/bin".
        const fs::path given = fs::absolute(argv0, error);
        if (!error) return given.parent_path();
    }
    // An empty path makes default_model skip the installed model and the build-folder check.
    return {};
}

bool is_file(const fs::path &path)
{
    std::error_code error;
    // The error_code overload makes a missing or unreadable path count as "not a file" instead of
    // throwing.
    return fs::is_regular_file(path, error);
}

// The model when --model gives none: ZQ_MODEL (when set and not empty), the
// model installed beside the program, and, for a program run from its build
// folder, the source tree's. ZQ_MODEL is taken as it stands, so a wrong one
// fails loudly instead of being passed over. When there is none, returns an
// empty string after one line on stderr naming the places looked at.
std::string default_model(const char *argv0)
{
    const char *from_environment = std::getenv("ZQ_MODEL");
    // An empty ZQ_MODEL counts as not set.
    if (from_environment && *from_environment) return from_environment;

    std::string looked;
    const fs::path folder = program_folder(argv0);
    if (!folder.empty()) {
        // From /usr/local/bin, "bin/../share/zq_quelda/demo.zq" becomes
        // /usr/local/share/zq_quelda/demo.zq, the form that is returned or named in the message.
        const fs::path installed = (folder / ZQ_INSTALLED_MODEL).lexically_normal();
        if (is_file(installed)) return installed.string();
        looked = installed.string();
    }
#if defined(ZQ_BUILD_DIR) && defined(ZQ_SOURCE_MODEL)
    std::error_code error;
    // equivalent compares the folders themselves, so two spellings of the build folder still
    // match; when either cannot be checked, error is set and the result is false.
    if (!folder.empty() && fs::equivalent(folder, ZQ_BUILD_DIR, error)) {
        if (is_file(ZQ_SOURCE_MODEL)) return ZQ_SOURCE_MODEL;
        looked += std::string(" or ") + ZQ_SOURCE_MODEL;
    }
#endif
    // looked is empty only when the program's folder could not be found, since it is filled
    // whenever the folder is known.
    if (looked.empty())
        std::fprintf(stderr, "zq-diarize: no model: no --model given, ZQ_MODEL not set, and the program's own "
                             "folder is unknown\n");
    else
        std::fprintf(stderr, "zq-diarize: no model: no --model given, ZQ_MODEL not set, and no model file at %s\n",
                     looked.c_str());
    // The empty string tells main to exit with 1; the reason has already been printed.
    return {};
}

// Prints the status name, or "unknown status" when the library has none, then each message on the
// library's error stack, indented under it. The stack is freed after printing.
void report_failure(const char *what, zq_status_t status)
{
    const char *name = zq_status_to_string(status);
    std::fprintf(stderr, "zq-diarize: %s: %s\n", what, name ? name : "unknown status");
    char **messages = nullptr;
    int32_t count = 0;
    zq_get_error_stack(&messages, &count);
    for (int32_t i = 0; i < count; ++i) std::fprintf(stderr, "  %s\n", messages[i]);
    zq_free_error_stack(messages);
}

// Flushes and closes a stream of standard output: false, after a line on
// standard error, when some of what was written to it is lost (a full disk,
// standard output closed). `lost` is the errno of a write that failed
// earlier, 0 when none is known.
bool close_output(FILE *out, int lost = 0)
{
    // Checked before the flush, so a write that failed earlier still counts as lost even when the
    // final flush and close succeed.
    const bool lost_before = std::ferror(out) != 0;
    // Cleared so that errno after a failed fflush belongs to that call.
    errno = 0;
    int error = lost;
    // The earliest known cause is kept: the caller's lost first, then fflush's errno, then
    // fclose's.
    if (std::fflush(out) != 0 && error == 0) error = errno;
    const bool closed = std::fclose(out) == 0;
    if (!closed && error == 0) error = errno;
    if (!lost_before && error == 0 && closed) return true;
    // When no errno is known (say ferror was set but none was recorded), the line ends at
    // "standard output" with no reason appended.
    std::fprintf(stderr, "zq-diarize: write error on standard output%s%s\n", error ? ": " : "",
                 error ? std::strerror(error) : "");
    return false;
}

// first matters only for JSON, where it leaves out the ",\n" before the first file's object.
void print_segments(FILE *out, Format format, const char *path, const zq_segment_t *segments, int32_t count,
                    bool first)
{
    switch (format) {
    case Format::Table:
        // The heading goes through table_name, so a control character in the name cannot break the
        // heading line.
        std::fprintf(out, "# %s\n", table_name(path).c_str());
        std::fprintf(out, "%10s %10s %8s\n", "start", "end", "speaker");
        for (int32_t i = 0; i < count; ++i)
            std::fprintf(out, "%10.3f %10.3f %8d\n", segments[i].start_time, segments[i].end_time,
                         segments[i].speaker_label);
        break;
    case Format::Json:
        // Between main's "[\n" and "\n]\n", two files give "[\n{...},\n{...}\n]\n": each object
        // after the first starts with ",\n".
        std::fprintf(out, "%s{\"file\": \"%s\", \"segments\": [", first ? "" : ",\n", json_escape(path).c_str());
        for (int32_t i = 0; i < count; ++i)
            std::fprintf(out, "%s{\"start\": %.3f, \"end\": %.3f, \"speaker\": %d}", i ? ", " : "",
                         segments[i].start_time, segments[i].end_time, segments[i].speaker_label);
        // No newline here; the next object's separator or main's closing bracket supplies it.
        std::fprintf(out, "]}");
        break;
    case Format::Rttm: {
        const std::string id = rttm_id(path);
        for (int32_t i = 0; i < count; ++i) {
            // Computed in double, so start 1.000 and end 2.000 give a duration of 1.032.
            const double duration =
                static_cast<double>(segments[i].end_time) - segments[i].start_time + kFrameSeconds;
            std::fprintf(out, "SPEAKER %s 1 %.3f %.3f <NA> <NA> speaker%d <NA> <NA>\n", id.c_str(),
                         segments[i].start_time, duration, segments[i].speaker_label);
        }
        break;
    }
    }
}

} // namespace

// Parses the options, finds the model, separates the results from the library's warnings, and then
// diarizes each input in the order given. Exit status is 0 on success, 1 on any failed file, model
// or write, and 2 on a usage mistake.
int main(int argc, char **argv)
{
    const char *model = nullptr;
    Format format = Format::Table;
    std::vector<const char *> inputs;
    for (int i = 1; i < argc; ++i) {
        const char *arg = argv[i];
        // Help and version are acted on as soon as they are met, so options after them are not
        // checked.
        if (!std::strcmp(arg, "-h") || !std::strcmp(arg, "--help")) {
            usage(stdout);
            return close_output(stdout) ? 0 : 1;
        } else if (!std::strcmp(arg, "--version")) {
            std::printf("zq-diarize %s\n", zq_quelda_version());
            return close_output(stdout) ? 0 : 1;
        } else if (!std::strcmp(arg, "--model") || !std::strcmp(arg, "--format")) {
            // An option at the very end with no value following it is a usage error.
            if (i + 1 >= argc) {
                std::fprintf(stderr, "zq-diarize: %s needs a value\n", arg);
                return 2;
            }
            const char *value = argv[++i];
            // Only --model and --format get this far, and their third characters differ.
            if (arg[2] == 'm') {
                model = value;
            } else if (!std::strcmp(value, "table")) {
                format = Format::Table;
            } else if (!std::strcmp(value, "json")) {
                format = Format::Json;
            } else if (!std::strcmp(value, "rttm")) {
                format = Format::Rttm;
            } else {
                std::fprintf(stderr, "zq-diarize: unknown format '%s' (table, json or rttm)\n", value);
                return 2;
            }
        } else if (!std::strcmp(arg, "--")) {
            // After "--", every argument is an input file, even one that begins with '-'.
            for (++i; i < argc; ++i) inputs.push_back(argv[i]);
        } else if (arg[0] == '-' && arg[1] != '\0') {
            // A lone "-" does not reach this branch, so it is taken as a file name, as the usage
            // text says.
            std::fprintf(stderr, "zq-diarize: unknown option '%s'\n", arg);
            usage(stderr);
            return 2;
        } else {
            inputs.push_back(arg);
        }
    }
    if (inputs.empty()) {
        usage(stderr);
        return 2;
    }

    // Holds the found model path; model points into it, so it must outlive every use of model.
    std::string found;
    if (!model) {
        found = default_model(argv[0]);
        if (found.empty()) return 1;
        model = found.c_str();
    }

    // Done before the engine starts, so that the library's writes to standard output from this
    // point on are kept apart from the results. Null means standard output is closed and errno
    // says why.
    FILE *results = separate_results_from_warnings();
    if (!results) {
        std::fprintf(stderr, "zq-diarize: write error on standard output: %s\n", std::strerror(errno));
        return 1;
    }
    zq_quelda_t *engine = nullptr;
    const zq_status_t status = zq_quelda_init(model, &engine);
    if (status != ZQ_STATUS_SUCCESS) {
        report_failure(model, status);
        return 1;
    }

    int exit_code = 0;
    // note_lost keeps only the first failure; when errno was not set by the failed write, it
    // records EIO instead.
    int lost = 0; // errno of the first write of results that failed
    const auto note_lost = [&] {
        if (lost == 0 && std::ferror(results)) lost = errno ? errno : EIO;
    };
    bool first = true;
    // When a later file gives the same id, emplace keeps the first entry, so the warning names the
    // file that was first given that id.
    std::map<std::string, const char *> rttm_files; // each RTTM file id and the first file given it
    // The array is opened even if every file later fails, so JSON output is "[\n" and "\n]\n" with
    // nothing between them.
    if (format == Format::Json) std::fprintf(results, "[\n");
    for (const char *path : inputs) {
        zq_segment_t *segments = nullptr;
        int32_t count = 0;
        const zq_status_t file_status = zq_quelda_process_file(engine, path, &count, &segments);
        // Called right after each file, so that the warnings written during that file are printed
        // with its name.
        pass_on_warnings(path);
        if (file_status != ZQ_STATUS_SUCCESS) {
            errno = 0;
            // The results written so far are flushed before this file's failure message goes to
            // standard error, and a failed flush is recorded as lost.
            std::fflush(results);
            note_lost();
            report_failure(path, file_status);
            exit_code = 1;
            // first is left as it is, so the next JSON object that succeeds is still written
            // without a leading comma if nothing came before it.
            continue;
        }
        if (format == Format::Rttm) {
            // Scoring tools take the lines of two files with one id for one
            // recording.
            const auto [owner, added] = rttm_files.emplace(rttm_id(path), path);
            if (!added)
                std::fprintf(stderr,
                             "zq-diarize: %s: warning: its RTTM file id '%s' is also that of %s; scoring tools "
                             "take the two for one recording\n",
                             table_name(path).c_str(), owner->first.c_str(), table_name(owner->second).c_str());
        }
        // errno is cleared so that note_lost does not take an errno left from before these writes.
        errno = 0;
        print_segments(results, format, path, segments, count, first);
        note_lost();
        first = false;
        // The segments are freed only after they have been printed.
        zq_quelda_segments_delete(segments);
    }
    if (format == Format::Json) std::fprintf(results, "\n]\n");
    zq_quelda_delete(engine);
    // close_output also reports a write failure noted earlier through lost, so exit status 1
    // covers lost results too.
    if (!close_output(results, lost)) exit_code = 1;
    return exit_code;
}
