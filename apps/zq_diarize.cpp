// zq-diarize: diarizes audio files with the library and prints the speaker
// segments as a table, JSON or RTTM.
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "zq_quelda.h"

#ifndef ZQ_DEFAULT_MODEL
#define ZQ_DEFAULT_MODEL "models/demo.zq"
#endif

namespace {

constexpr double kFrameSeconds = 0.032; // one analysis frame

enum class Format { Table, Json, Rttm };

void usage(FILE *to)
{
    std::fprintf(to,
                 "usage: zq-diarize [--model FILE] [--format table|json|rttm] AUDIO...\n"
                 "\n"
                 "Finds who speaks when in each AUDIO file (WAV, FLAC, MP3, Ogg Opus, Ogg Vorbis,\n"
                 "WebM, MP4/M4A/3GP; mono or stereo; 8000 Hz or 16000 Hz and above) and prints one\n"
                 "line per speaker segment. Speaker tags are 1, 2, ... within each file.\n"
                 "\n"
                 "  --model FILE    model file (default: %s)\n"
                 "  --format table  start and end times in seconds and the speaker (default)\n"
                 "  --format json   one JSON object per file with its segments\n"
                 "  --format rttm   NIST RTTM lines, as diarization scoring tools read them\n"
                 "  -h, --help      this text\n"
                 "\n"
                 "A segment's end time is the start of its last 32 ms frame; RTTM durations\n"
                 "include that last frame. On failure the status and the library's messages go\n"
                 "to standard error and the exit status is 1.\n",
                 ZQ_DEFAULT_MODEL);
}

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

std::string json_escape(const char *text)
{
    std::string out;
    for (const unsigned char *p = reinterpret_cast<const unsigned char *>(text); *p; ++p) {
        if (*p == '"' || *p == '\\') {
            out += '\\';
            out += static_cast<char>(*p);
        } else if (*p < 0x20) {
            char buffer[8];
            std::snprintf(buffer, sizeof(buffer), "\\u%04x", *p);
            out += buffer;
        } else {
            out += static_cast<char>(*p);
        }
    }
    return out;
}

// RTTM file ids are one whitespace-free token: the file name without folders
// and extension.
std::string rttm_id(const char *path)
{
    std::string name = path;
    const size_t slash = name.find_last_of("/\\");
    if (slash != std::string::npos) name = name.substr(slash + 1);
    const size_t dot = name.find_last_of('.');
    if (dot != std::string::npos && dot > 0) name = name.substr(0, dot);
    for (char &c : name)
        if (c == ' ' || c == '\t' || c == '\n' || c == '\r') c = '_';
    return name.empty() ? std::string("audio") : name;
}

void print_segments(Format format, const char *path, const zq_segment_t *segments, int32_t count, bool first)
{
    switch (format) {
    case Format::Table:
        std::printf("# %s\n", path);
        std::printf("%10s %10s %8s\n", "start", "end", "speaker");
        for (int32_t i = 0; i < count; ++i)
            std::printf("%10.3f %10.3f %8d\n", segments[i].start_time, segments[i].end_time,
                        segments[i].speaker_label);
        break;
    case Format::Json:
        std::printf("%s{\"file\": \"%s\", \"segments\": [", first ? "" : ",\n", json_escape(path).c_str());
        for (int32_t i = 0; i < count; ++i)
            std::printf("%s{\"start\": %.3f, \"end\": %.3f, \"speaker\": %d}", i ? ", " : "",
                        segments[i].start_time, segments[i].end_time, segments[i].speaker_label);
        std::printf("]}");
        break;
    case Format::Rttm: {
        const std::string id = rttm_id(path);
        for (int32_t i = 0; i < count; ++i) {
            const double duration =
                static_cast<double>(segments[i].end_time) - segments[i].start_time + kFrameSeconds;
            std::printf("SPEAKER %s 1 %.3f %.3f <NA> <NA> speaker%d <NA> <NA>\n", id.c_str(),
                        segments[i].start_time, duration, segments[i].speaker_label);
        }
        break;
    }
    }
}

} // namespace

int main(int argc, char **argv)
{
    const char *model = ZQ_DEFAULT_MODEL;
    Format format = Format::Table;
    std::vector<const char *> inputs;
    for (int i = 1; i < argc; ++i) {
        const char *arg = argv[i];
        if (!std::strcmp(arg, "-h") || !std::strcmp(arg, "--help")) {
            usage(stdout);
            return 0;
        } else if (!std::strcmp(arg, "--model") || !std::strcmp(arg, "--format")) {
            if (i + 1 >= argc) {
                std::fprintf(stderr, "zq-diarize: %s needs a value\n", arg);
                return 2;
            }
            const char *value = argv[++i];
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
            for (++i; i < argc; ++i) inputs.push_back(argv[i]);
        } else if (arg[0] == '-' && arg[1] != '\0') {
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

    zq_quelda_t *engine = nullptr;
    const zq_status_t status = zq_quelda_init(model, &engine);
    if (status != ZQ_STATUS_SUCCESS) {
        report_failure(model, status);
        return 1;
    }

    int exit_code = 0;
    bool first = true;
    if (format == Format::Json) std::printf("[\n");
    for (const char *path : inputs) {
        zq_segment_t *segments = nullptr;
        int32_t count = 0;
        const zq_status_t file_status = zq_quelda_process_file(engine, path, &count, &segments);
        if (file_status != ZQ_STATUS_SUCCESS) {
            std::fflush(stdout);
            report_failure(path, file_status);
            exit_code = 1;
            continue;
        }
        print_segments(format, path, segments, count, first);
        first = false;
        zq_quelda_segments_delete(segments);
    }
    if (format == Format::Json) std::printf("\n]\n");
    zq_quelda_delete(engine);
    return exit_code;
}
