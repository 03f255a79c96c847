// Decoding a 10-minute file of each accepted format (WAV, FLAC, MP3, Ogg
// Vorbis, Ogg Opus, WebM Opus, M4A AAC-LC, 3GP AMR-NB) to 16 kHz mono, the way
// zq_quelda_process_file does it (zq_audio_decode_file), timed round by round
// against ffmpeg doing the same job:
//   ffmpeg [-threads 1] -i FILE -ac 1 -ar 16000 -f s16le - > /dev/null
// Prints the minimum and median of each, the ratios ours / ffmpeg, and one
// line per format for the summary table:
//   @row <TAB> decode <TAB> <FORMAT> ours/ffmpeg <TAB> <ratio> <TAB> <goal>
// (ours against ffmpeg -threads 1, minimum of the rounds). A second line per
// format compares the whole decode with the read of a source opened the
// counting way, timed alone: one pass of the codec library, the folding and
// the converter.
//   @row <TAB> decode <TAB> <FORMAT> ours/one pass <TAB> <ratio> <TAB> 1.15
//
// The files are made at start in a temporary directory from a synthetic
// two-speaker call, 44.1 kHz stereo where the format allows it (Opus is
// 48 kHz, AMR-NB 8 kHz mono): WAV written here, FLAC by sox, AMR-NB frames by
// opencore's encoder (12.2 kbit/s, no DTX) put into 3GP by ffmpeg, the others
// by ffmpeg. Without ffmpeg
// or sox on the PATH the benchmark says so and skips; a format whose encoder
// is missing is skipped with a note.
#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <string>
#include <vector>

#include <opencore-amrnb/interf_enc.h>

#include "audio/audio_source.h"
#include "common/alloc.h"
#include "support/bench_util.h"
#include "support/speech_synth.h"

extern char **environ;

namespace {

using zqbench::Clock;
using zqbench::seconds_since;

constexpr double kSeconds = 600.0;
constexpr int kRounds = 5;

struct Timing {
    double wall = 0.0;
    double cpu = 0.0; // user + system
};

double cpu_seconds(const rusage &u)
{
    return static_cast<double>(u.ru_utime.tv_sec + u.ru_stime.tv_sec) +
           static_cast<double>(u.ru_utime.tv_usec + u.ru_stime.tv_usec) * 1e-6;
}

double process_cpu_seconds()
{
    timespec ts{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts);
    return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) * 1e-9;
}

// Runs a command with stdin and stdout on /dev/null (stderr kept); true when
// it exits with 0.
bool run(const std::vector<std::string> &args, Timing *timing = nullptr)
{
    std::vector<char *> argv;
    for (const std::string &a : args) argv.push_back(const_cast<char *>(a.c_str()));
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    const auto start = Clock::now();
    pid_t pid = 0;
    const int rc = posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (rc != 0) return false;
    int status = 0;
    rusage usage{};
    if (wait4(pid, &status, 0, &usage) < 0) return false;
    if (timing) *timing = {seconds_since(start), cpu_seconds(usage)};
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

bool on_path(const char *program)
{
    return run({"sh", "-c", std::string("command -v ") + program});
}

// What zq_quelda_process_file does before diarizing: the whole-file decode,
// reading the file once where it states its length.
bool decode_ours(const std::string &path, Timing *timing, int32_t *samples)
{
    const double cpu0 = process_cpu_seconds();
    const auto start = Clock::now();
    int16_t *pcm = nullptr;
    zq_audio_decode_stage_t stage = ZQ_AUDIO_DECODE_DONE;
    const bool ok = zq_audio_decode_file(path.c_str(), ZQ_LENGTH_STATED, &pcm, samples, &stage) == ZQ_STATUS_SUCCESS;
    zq_mem_free(pcm);
    *timing = {seconds_since(start), process_cpu_seconds() - cpu0};
    return ok;
}

// A source opened the counting way, timed in two parts: the open (which
// counts the compressed formats by decoding them) and the read alone, one
// pass of the codec library, the folding and the converter.
bool decode_counted(const std::string &path, double *open_s, double *read_s)
{
    const auto start = Clock::now();
    zq_audio_source_t *source = nullptr;
    if (zq_audio_source_open(path.c_str(), ZQ_LENGTH_COUNTED, &source) != ZQ_STATUS_SUCCESS) return false;
    *open_s = seconds_since(start);
    const int32_t total = zq_audio_source_length(source);
    int16_t *pcm = zq_mem_new_array<int16_t>(total);
    const auto read_start = Clock::now();
    const bool ok = pcm && zq_audio_source_read(source, total, pcm) == ZQ_STATUS_SUCCESS;
    *read_s = seconds_since(read_start);
    zq_audio_source_delete(source);
    zq_mem_free(pcm);
    return ok;
}

std::vector<std::string> ffmpeg_args(const std::string &path, bool single_thread)
{
    std::vector<std::string> args = {"ffmpeg", "-nostdin", "-hide_banner", "-loglevel", "error"};
    if (single_thread) args.insert(args.end(), {"-threads", "1"});
    args.insert(args.end(), {"-i", path, "-ac", "1", "-ar", "16000", "-f", "s16le", "-"});
    return args;
}

struct Series {
    std::vector<double> wall, cpu;
    void add(const Timing &t)
    {
        wall.push_back(t.wall);
        cpu.push_back(t.cpu);
    }
    double min() const { return zqbench::minimum(wall); }
    double med() const { return zqbench::median(wall); }
};

void print_row(const char *name, const Series &s)
{
    std::printf("    %-20s min %7.3f s  median %7.3f s  (cpu %6.3f s)  %6.0fx real time\n", name, s.min(), s.med(),
                zqbench::median(s.cpu), kSeconds / s.min());
}

// One format: its file, how it is made from the WAV master, and the goal
// for ours / ffmpeg -threads 1.
struct Format {
    const char *label;
    const char *file;
    double goal;
    std::vector<std::vector<std::string>> make; // commands; "{wav}" and "{out}" stand for the paths
};

// A make step run here rather than as a program: AMR-NB storage format at
// 12.2 kbit/s without DTX from raw 8 kHz mono int16.
const char *const kEncodeAmr = "@encode-amr-nb";

bool encode_amr_nb(const std::string &raw_path, const std::string &amr_path)
{
    FILE *in = std::fopen(raw_path.c_str(), "rb");
    FILE *out = std::fopen(amr_path.c_str(), "wb");
    void *encoder = Encoder_Interface_init(0);
    bool ok = in && out && encoder && std::fwrite("#!AMR\n", 1, 6, out) == 6;
    short frame[160];
    unsigned char packed[64];
    while (ok && std::fread(frame, sizeof(short), 160, in) == 160) {
        const int bytes = Encoder_Interface_Encode(encoder, MR122, frame, packed, 0);
        ok = bytes > 0 && std::fwrite(packed, 1, static_cast<size_t>(bytes), out) == static_cast<size_t>(bytes);
    }
    if (encoder) Encoder_Interface_exit(encoder);
    if (in) std::fclose(in);
    if (out && std::fclose(out) != 0) ok = false;
    return ok;
}

std::vector<std::string> ffmpeg_encode(std::vector<std::string> codec)
{
    std::vector<std::string> args = {"ffmpeg", "-nostdin", "-hide_banner", "-loglevel", "error", "-y", "-i", "{wav}"};
    args.insert(args.end(), codec.begin(), codec.end());
    args.push_back("{out}");
    return args;
}

std::vector<Format> formats()
{
    return {
        {"WAV", "call.wav", 0.6, {}},
        {"FLAC", "call.flac", 1.0, {{"sox", "-D", "-R", "{wav}", "{out}"}}},
        {"MP3", "call.mp3", 1.0, {ffmpeg_encode({"-c:a", "libmp3lame", "-b:a", "128k"})}},
        {"Ogg Vorbis", "call.ogg", 1.2, {ffmpeg_encode({"-c:a", "libvorbis", "-q:a", "4"})}},
        {"Ogg Opus", "call.opus", 1.15, {ffmpeg_encode({"-c:a", "libopus", "-b:a", "64k", "-ar", "48000"})}},
        {"WebM Opus", "call.webm", 1.15, {ffmpeg_encode({"-c:a", "libopus", "-b:a", "64k", "-ar", "48000"})}},
        {"M4A AAC-LC", "call.m4a", 3.0, {ffmpeg_encode({"-c:a", "aac", "-b:a", "128k"})}},
        // sox's AMR-NB writer turns DTX on; this file is 12.2 kbit/s speech
        // frames throughout, written by opencore's encoder.
        {"3GP AMR-NB", "call.3gp", 1.15,
         {{"sox", "-D", "-R", "{wav}", "-r", "8000", "-c", "1", "-t", "raw", "-e", "signed", "-b", "16", "{out}.raw"},
          {kEncodeAmr, "{out}.raw", "{out}.amr"},
          {"ffmpeg", "-nostdin", "-hide_banner", "-loglevel", "error", "-y", "-i", "{out}.amr", "-c", "copy",
           "{out}"}}},
    };
}

std::string substitute(std::string arg, const std::string &wav, const std::string &out)
{
    for (const auto &[key, value] : {std::pair<std::string, std::string>{"{wav}", wav}, {"{out}", out}}) {
        const size_t at = arg.find(key);
        if (at != std::string::npos) arg.replace(at, key.size(), value);
    }
    return arg;
}

bool make_file(const Format &format, const std::string &wav, const std::string &out)
{
    bool ok = true;
    for (const auto &command : format.make) {
        std::vector<std::string> args;
        for (const std::string &a : command) args.push_back(substitute(a, wav, out));
        ok = args[0] == kEncodeAmr ? encode_amr_nb(args[1], args[2]) : run(args);
        if (!ok) break;
    }
    for (const char *temporary : {".raw", ".amr"}) std::remove((out + temporary).c_str());
    return ok;
}

bool bench_format(const Format &format, const std::string &path)
{
    const char *label = format.label;
    Series ours, ff, ff1;
    std::vector<double> opens, reads;
    int32_t samples = 0;
    for (int r = 0; r < kRounds; ++r) {
        Timing t;
        double open_s = 0.0, read_s = 0.0;
        if (!decode_ours(path, &t, &samples) || !decode_counted(path, &open_s, &read_s)) {
            std::printf("  %s: our decoder failed\n", label);
            return false;
        }
        ours.add(t);
        opens.push_back(open_s);
        reads.push_back(read_s);
        if (!run(ffmpeg_args(path, false), &t)) {
            std::printf("  %s: ffmpeg failed\n", label);
            return false;
        }
        ff.add(t);
        if (!run(ffmpeg_args(path, true), &t)) {
            std::printf("  %s: ffmpeg -threads 1 failed\n", label);
            return false;
        }
        ff1.add(t);
    }
    std::printf("  %s: %d samples at 16 kHz, %d rounds\n", label, samples, kRounds);
    print_row("ours", ours);
    std::printf("    %-20s a counting open: median %7.3f s in open, %7.3f s in the read\n", "",
                zqbench::median(opens), zqbench::median(reads));
    print_row("ffmpeg", ff);
    print_row("ffmpeg -threads 1", ff1);
    const double ratio = ours.min() / ff1.min();
    std::printf("    ours/ffmpeg: min %.2f, median %.2f; ours/ffmpeg -threads 1: min %.2f, median %.2f  %s\n",
                ours.min() / ff.min(), ours.med() / ff.med(), ratio, ours.med() / ff1.med(),
                ratio <= format.goal ? "(goal met)" : "(GOAL MISSED)");
    std::printf("@row\tdecode\t%s ours/ffmpeg\t%.2f\t%.2f\n", label, ratio, format.goal);
    std::printf("@row\tdecode\t%s ours/one pass\t%.2f\t%.2f\n", label, ours.min() / zqbench::minimum(reads),
                1.15);
    return true;
}

} // namespace

int main()
{
    std::printf("decoding %.0f s of each format to 16 kHz mono on %s\n", kSeconds, zqbench::cpu_model().c_str());
    if (!on_path("ffmpeg") || !on_path("sox")) {
        std::printf("skipped: this benchmark needs ffmpeg and sox on the PATH (Debian: apt-get install ffmpeg sox)\n");
        return 0;
    }
    char dir_template[] = "/tmp/zq_bench_decode_XXXXXX";
    const char *dir = mkdtemp(dir_template);
    if (!dir) return 1;
    const std::string wav = std::string(dir) + "/call.wav";
    const std::string tiny = std::string(dir) + "/tiny.wav";

    bool ok = zqbench::write_wav(wav, zqbench::two_speaker_call(kSeconds, 44100, 2, 11), 44100, 2) &&
              zqbench::write_wav(tiny, zqbench::two_speaker_call(1.0, 44100, 2, 11), 44100, 2);
    std::vector<std::string> made;
    if (ok) {
        std::vector<double> startup;
        for (int r = 0; r < kRounds; ++r) {
            Timing t;
            if (run(ffmpeg_args(tiny, false), &t)) startup.push_back(t.wall);
        }
        std::printf("ffmpeg start-up and exit (a 1 s file): median %.3f s, included in its times below\n",
                    zqbench::median(startup));
        for (const Format &format : formats()) {
            const std::string path = std::string(dir) + "/" + format.file;
            if (path != wav) {
                made.push_back(path);
                if (!make_file(format, wav, path)) {
                    std::printf("  %s: the file cannot be made here (encoder missing?): skipped\n", format.label);
                    continue;
                }
            }
            ok = bench_format(format, path) && ok;
        }
    } else {
        std::printf("could not make the test files in %s\n", dir);
    }
    for (const std::string &p : made) std::remove(p.c_str());
    for (const std::string &p : {wav, tiny}) std::remove(p.c_str());
    rmdir(dir);
    return ok ? 0 : 1;
}
