// zq-model-writer: writes a model file with random weights of a given shape.
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "model_writer/model_writer.h"

namespace {
// Prints the option list to the given stream: stdout for --help, stderr for usage errors.
void usage(FILE *to)
{
    std::fprintf(to,
                 "usage: zq-model-writer [options] OUTPUT.zq\n"
                 "Writes a Quelda model file with random weights drawn from a seed.\n"
                 "  --layers N        LSTM layers per direction (default 2)\n"
                 "  --hidden N        hidden size (default 128)\n"
                 "  --embedding N     embedding size (default 64)\n"
                 "  --window N        frames per inference window (default 200)\n"
                 "  --margin N        window margin in frames (default 10)\n"
                 "  --range N         weights drawn from [-N, N] (default 24)\n"
                 "  --seed N          random seed (default 1)\n"
                 "  --merge X --reassign X --online X --reference X   clustering thresholds,\n"
                 "                    each from -2 to 2\n");
}
} // namespace

int main(int argc, char **argv)
{
    zqtools::Shape shape;
    uint64_t seed = 1;
    float thresholds[4] = {0.3f, 0.3f, 0.2f, 0.1f};
    const char *output = nullptr;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        // Consumes the next argument as this option's value, advancing i so the loop skips it;
        // when none is left the program exits with status 2.
        auto value = [&]() -> const char * {
            if (i + 1 >= argc) {
                std::fprintf(stderr, "zq-model-writer: %s needs a value\n", arg.c_str());
                std::exit(2);
            }
            return argv[++i];
        };
        // Returns at once, before any later arguments are read or checked.
        if (arg == "--help" || arg == "-h") {
            usage(stdout);
            return 0;
        } else if (arg == "--layers") shape.num_layers = std::atoi(value());
        else if (arg == "--hidden") shape.hidden = std::atoi(value());
        else if (arg == "--embedding") shape.embedding = std::atoi(value());
        else if (arg == "--window") shape.window_length = std::atoi(value());
        else if (arg == "--margin") shape.window_margin = std::atoi(value());
        else if (arg == "--range") shape.weight_range = std::atoi(value());
        else if (arg == "--seed") seed = std::strtoull(value(), nullptr, 10);
        else if (arg == "--merge") thresholds[0] = std::strtof(value(), nullptr);
        else if (arg == "--reassign") thresholds[1] = std::strtof(value(), nullptr);
        else if (arg == "--online") thresholds[2] = std::strtof(value(), nullptr);
        else if (arg == "--reference") thresholds[3] = std::strtof(value(), nullptr);
        else if (!arg.empty() && arg[0] == '-') {
            // Any other argument starting with a dash is rejected here; a non-dash argument
            // becomes the output path, and a later one replaces an earlier one.
            std::fprintf(stderr, "zq-model-writer: unknown option %s\n", arg.c_str());
            usage(stderr);
            return 2;
        } else output = argv[i];
    }
    // atoi gives 0 for text that is not a number, so a bad --layers, --hidden or --embedding fails
    // here; range stays within 0 to 127 so every drawn value fits the int8_t weights.
    if (!output || shape.num_layers < 1 || shape.hidden < 1 || shape.embedding < 1 ||
        shape.weight_range < 0 || shape.weight_range > 127) {
        usage(stderr);
        return 2;
    }
    // The engine refuses a threshold that is not finite or lies further from
    // 0 than twice the length of the reference, which is 1 here.
    for (float threshold : thresholds) {
        // Written as a negated <= so that NaN, for which every comparison is false, is rejected
        // too; infinity fails the bound.
        if (!(std::fabs(threshold) <= 2.0f)) {
            std::fprintf(stderr, "zq-model-writer: a threshold must be a number from -2 to 2\n");
            return 2;
        }
    }
    // The thresholds are set after random_model because it takes only the shape and seed; the
    // array order matches merge, reassign, online, reference.
    zqtools::Model model = zqtools::random_model(shape, seed);
    model.merge_threshold = thresholds[0];
    model.reassign_threshold = thresholds[1];
    model.online_threshold = thresholds[2];
    model.reference_threshold = thresholds[3];
    // Exit status 1 marks a file that could not be written, while 2 marks a bad command line.
    if (!zqtools::write_file(output, zqtools::serialize(model))) {
        std::fprintf(stderr, "zq-model-writer: cannot write %s\n", output);
        return 1;
    }
    return 0;
}
