// Decoding a 10-minute 44.1 kHz stereo file (WAV, FLAC, MP3) to 16 kHz mono,
// the way zq_quelda_process_file does it (audio source open, length, one read
// into a zero-filled buffer, delete), timed round by round against ffmpeg
// doing the same job:
//   ffmpeg [-threads 1] -i FILE -ac 1 -ar 16000 -f s16le - > /dev/null
// Prints the minimum and median of each, and the ratio ours / ffmpeg.
//
// The files are made at start in a temporary directory from a synthetic
// two-speaker call: WAV written here, FLAC by sox, MP3 (128 kbit/s) by
// ffmpeg. Without ffmpeg or sox on the PATH the benchmark says so and skips.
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

// What zq_quelda_process_file does before diarizing.
struct Ours {
    Timing timing;
    double open_s = 0.0;
    int32_t samples = 0;
};

bool decode_ours(const std::string &path, Ours *out)
{
    const double cpu0 = process_cpu_seconds();
    const auto start = Clock::now();
    zq_audio_source_t *source = nullptr;
    if (zq_audio_source_open(path.c_str(), &source) != ZQ_STATUS_SUCCESS) return false;
    out->open_s = seconds_since(start);
    const int32_t total = zq_audio_source_length(source);
    int16_t *pcm = zq_mem_new_array<int16_t>(total);
    const bool ok = pcm && zq_audio_source_read(source, total, pcm) == ZQ_STATUS_SUCCESS;
    zq_audio_source_delete(source);
    zq_mem_free(pcm);
    out->timing = {seconds_since(start), process_cpu_seconds() - cpu0};
    out->samples = total;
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

bool bench_format(const char *label, const std::string &path)
{
    Series ours, ff, ff1;
    std::vector<double> opens;
    int32_t samples = 0;
    for (int r = 0; r < kRounds; ++r) {
        Ours o;
        if (!decode_ours(path, &o)) {
            std::printf("  %s: our decoder failed\n", label);
            return false;
        }
        ours.add(o.timing);
        opens.push_back(o.open_s);
        samples = o.samples;
        Timing t;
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
    std::printf("    %-20s median %7.3f s of it in open\n", "", zqbench::median(opens));
    print_row("ffmpeg", ff);
    print_row("ffmpeg -threads 1", ff1);
    const bool met = ours.min() <= ff.min() && ours.min() <= ff1.min();
    std::printf("    ours/ffmpeg: min %.2f, median %.2f; ours/ffmpeg -threads 1: min %.2f, median %.2f  %s\n",
                ours.min() / ff.min(), ours.med() / ff.med(), ours.min() / ff1.min(), ours.med() / ff1.med(),
                met ? "(goal met: no slower)" : "(GOAL MISSED: slower than ffmpeg)");
    return true;
}

} // namespace

int main()
{
    std::printf("decoding %.0f s of 44.1 kHz stereo to 16 kHz mono on %s\n", kSeconds, zqbench::cpu_model().c_str());
    if (!on_path("ffmpeg") || !on_path("sox")) {
        std::printf("skipped: this benchmark needs ffmpeg and sox on the PATH (Debian: apt-get install ffmpeg sox)\n");
        return 0;
    }
    char dir_template[] = "/tmp/zq_bench_decode_XXXXXX";
    const char *dir = mkdtemp(dir_template);
    if (!dir) return 1;
    const std::string wav = std::string(dir) + "/call.wav";
    const std::string flac = std::string(dir) + "/call.flac";
    const std::string mp3 = std::string(dir) + "/call.mp3";
    const std::string tiny = std::string(dir) + "/tiny.wav";

    bool ok = zqbench::write_wav(wav, zqbench::two_speaker_call(kSeconds, 44100, 2, 11), 44100, 2) &&
              zqbench::write_wav(tiny, zqbench::two_speaker_call(1.0, 44100, 2, 11), 44100, 2);
    ok = ok && run({"sox", "-D", "-R", wav, flac});
    if (ok && !run({"ffmpeg", "-nostdin", "-hide_banner", "-loglevel", "error", "-y", "-i", wav, "-c:a", "libmp3lame",
                    "-b:a", "128k", mp3})) {
        std::printf("ffmpeg cannot encode MP3 (no libmp3lame): MP3 skipped\n");
        std::remove(mp3.c_str());
    }
    if (ok) {
        std::vector<double> startup;
        for (int r = 0; r < kRounds; ++r) {
            Timing t;
            if (run(ffmpeg_args(tiny, false), &t)) startup.push_back(t.wall);
        }
        std::printf("ffmpeg start-up and exit (a 1 s file): median %.3f s, included in its times below\n",
                    zqbench::median(startup));
        const struct {
            const char *label;
            const std::string &path;
        } files[] = {{"WAV", wav}, {"FLAC", flac}, {"MP3 128k", mp3}};
        for (const auto &f : files) {
            if (access(f.path.c_str(), R_OK) != 0) continue;
            ok = bench_format(f.label, f.path) && ok;
        }
    } else {
        std::printf("could not make the test files in %s\n", dir);
    }
    for (const std::string &p : {wav, flac, mp3, tiny}) std::remove(p.c_str());
    rmdir(dir);
    return ok ? 0 : 1;
}
