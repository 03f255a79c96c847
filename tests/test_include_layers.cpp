// The source tree keeps its layers: every quoted include of a library file
// points into its own folder, into a folder of a lower layer, or at the public
// header; no group of files includes itself round a loop.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;

// Folders under src/, lowest layer first. A folder may include folders of a
// lower rank only; folders of one rank know nothing of each other.
struct Layer {
    const char *folder;
    int rank;
};

constexpr Layer kLayers[] = {
    {"common", 0},
    // audio file input
    {"audio/compat/amrnb", 1},
    {"audio/compat/dr_libs", 1},
    {"audio/compat/nestegg", 1},
    {"audio/resample", 1},
    {"audio/codecs", 2},
    {"audio/formats", 3}, // the module contract and helpers every module uses
    {"audio/formats/mp4", 4},
    {"audio/formats/ogg", 4},
    {"audio/formats/pcm", 4},
    {"audio/formats/webm", 4},
    {"audio", 5}, // sniffing, the module table, the audio source
    // diarization engine
    {"engine/model", 1},
    {"engine/kernels", 2},
    {"engine/clustering", 3},
    {"engine/features", 3},
    {"engine/segments", 3},
    {"engine/network", 4}, // normalises its input with the features' CMVN
    {"engine/api", 6},     // above the audio input it drives
};

// Includes still waiting for their layer to be fixed: file, included file.
const std::set<std::pair<std::string, std::string>> kPending = {};

const Layer *layer_of(const std::string &folder)
{
    for (const Layer &layer : kLayers)
        if (folder == layer.folder) return &layer;
    return nullptr;
}

struct SourceFile {
    std::string path;                  // relative to src/
    std::vector<std::string> includes; // quoted includes that name files under src/
};

// The path of a quoted include on this line, or an empty string.
std::string quoted_include(const std::string &line)
{
    size_t at = line.find_first_not_of(" \t");
    if (at == std::string::npos || line[at] != '#') return {};
    at = line.find_first_not_of(" \t", at + 1);
    if (at == std::string::npos || line.compare(at, 7, "include") != 0) return {};
    at = line.find_first_not_of(" \t", at + 7);
    if (at == std::string::npos || line[at] != '"') return {};
    const size_t end = line.find('"', at + 1);
    return end == std::string::npos ? std::string() : line.substr(at + 1, end - at - 1);
}

std::vector<SourceFile> read_sources(const fs::path &src)
{
    std::vector<SourceFile> files;
    for (const auto &entry : fs::recursive_directory_iterator(src)) {
        const std::string ext = entry.path().extension().string();
        if (!entry.is_regular_file() || (ext != ".h" && ext != ".cpp")) continue;
        SourceFile file{fs::relative(entry.path(), src).generic_string(), {}};
        std::ifstream in(entry.path());
        std::string line;
        while (std::getline(in, line)) {
            const std::string target = quoted_include(line);
            if (!target.empty() && fs::exists(src / target)) file.includes.push_back(target);
        }
        files.push_back(std::move(file));
    }
    std::sort(files.begin(), files.end(), [](const SourceFile &a, const SourceFile &b) { return a.path < b.path; });
    return files;
}

std::string folder_of(const std::string &path) { return fs::path(path).parent_path().generic_string(); }

// A header and its source are one unit.
std::string unit_of(const std::string &path) { return (fs::path(path).parent_path() / fs::path(path).stem()).generic_string(); }

const fs::path kSrc = fs::path(ZQ_SOURCE_DIR) / "src";

TEST(IncludeLayers, EveryFolderIsInTheLayerList)
{
    for (const SourceFile &file : read_sources(kSrc))
        EXPECT_NE(layer_of(folder_of(file.path)), nullptr) << file.path << ": its folder has no layer";
}

TEST(IncludeLayers, IncludesPointDownward)
{
    for (const SourceFile &file : read_sources(kSrc)) {
        const Layer *from = layer_of(folder_of(file.path));
        if (!from) continue;
        for (const std::string &target : file.includes) {
            const Layer *to = layer_of(folder_of(target));
            if (!to || to == from || kPending.count({file.path, target})) continue;
            EXPECT_LT(to->rank, from->rank) << file.path << " (" << from->folder << ") includes " << target << " ("
                                            << to->folder << ")";
        }
    }
}

TEST(IncludeLayers, NoUnitsIncludeEachOtherRoundALoop)
{
    std::map<std::string, std::set<std::string>> edges;
    for (const SourceFile &file : read_sources(kSrc))
        for (const std::string &target : file.includes)
            if (unit_of(target) != unit_of(file.path) && !kPending.count({file.path, target})) edges[unit_of(file.path)].insert(unit_of(target));

    // Depth-first search; a unit met again while still on the path closes a loop.
    std::map<std::string, int> state; // 1 on the path, 2 done
    std::vector<std::string> path;
    std::vector<std::string> loops;
    auto visit = [&](auto &&self, const std::string &unit) -> void {
        state[unit] = 1;
        path.push_back(unit);
        for (const std::string &next : edges[unit]) {
            if (state[next] == 1) {
                std::string loop;
                for (auto it = std::find(path.begin(), path.end(), next); it != path.end(); ++it) loop += *it + " -> ";
                loops.push_back(loop + next);
            } else if (state[next] == 0) {
                self(self, next);
            }
        }
        path.pop_back();
        state[unit] = 2;
    };
    for (const auto &[unit, targets] : edges)
        if (state[unit] == 0) visit(visit, unit);
    for (const std::string &loop : loops) ADD_FAILURE() << "include loop: " << loop;
}

} // namespace
