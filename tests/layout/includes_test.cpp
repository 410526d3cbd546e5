// The tree's layering, read from its #include "..." lines. From the ground
// up: platform, control (the record and the types it shares), media, zones,
// render, shell, client (with its public header in include/), host. A
// folder includes its own files and those of the folders below it, never one
// above it. The subsystems under the shell never reach the component model:
// the build turns such includes into errors; this also catches a new shell
// header that forgot its guard. tests/, fuzz/, bench/ and examples/ may
// include anything.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <initializer_list>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;

// The name in a line of the form #include "name", or empty.
std::string IncludedName(const std::string& line) {
    size_t hash = line.find_first_not_of(" \t");
    if (hash == std::string::npos || line[hash] != '#') return {};
    size_t word = line.find_first_not_of(" \t", hash + 1);
    if (word == std::string::npos || line.compare(word, 7, "include") != 0) return {};
    size_t open = line.find('"', word + 7);
    if (open == std::string::npos) return {};
    size_t close = line.find('"', open + 1);
    return close == std::string::npos ? std::string() : line.substr(open + 1, close - open - 1);
}

// The first folder of a path relative to the tree ("" for a top-level file).
std::string TopFolder(const std::string& path) {
    size_t slash = path.find('/');
    return slash == std::string::npos ? std::string() : path.substr(0, slash);
}

// The layer of a folder, from 0 (platform) up; -1 for the folders that may
// include anything and that nothing of the product includes.
int LayerOf(const std::string& folder) {
    static const struct {
        const char* folder;
        int layer;
    } kLayers[] = {
        {"platform", 0}, {"control", 1}, {"media", 2}, {"zones", 3}, {"render", 4},
        {"shell", 5},    {"client", 6},  {"include", 6}, {"host", 7},
    };
    for (const auto& l : kLayers)
        if (folder == l.folder) return l.layer;
    return -1;
}

// Whether the file at path (relative to the tree) may include target.
// Targets without a folder (generated headers) are not judged.
bool MayInclude(const std::string& path, const std::string& target) {
    const int from = LayerOf(TopFolder(path));
    if (from < 0) return true;
    const std::string to = TopFolder(target);
    if (to.empty()) return true;
    const int layer = LayerOf(to);
    return layer >= 0 && layer <= from;
}

bool IsSource(const fs::path& p) {
    const std::string ext = p.extension().string();
    return ext == ".h" || ext == ".hpp" || ext == ".c" || ext == ".cc" || ext == ".cpp";
}

struct Include {
    std::string file;  // relative to the tree
    std::string target;
};

// Every #include "..." of the sources under the given top folders.
std::vector<Include> IncludesUnder(std::initializer_list<const char*> dirs) {
    std::vector<Include> found;
    const fs::path tree(TAMSK_SOURCE_DIR);
    for (const char* dir : dirs) {
        const fs::path root = tree / dir;
        if (!fs::exists(root)) continue;
        for (const auto& entry : fs::recursive_directory_iterator(root)) {
            if (!entry.is_regular_file() || !IsSource(entry.path())) continue;
            const std::string file = entry.path().lexically_relative(tree).generic_string();
            std::ifstream in(entry.path());
            std::string line;
            while (std::getline(in, line)) {
                std::string target = IncludedName(line);
                if (!target.empty()) found.push_back({file, target});
            }
        }
    }
    return found;
}

TEST(Layout, TheRuleOrdersTheFolders) {
    const struct {
        const char* file;
        const char* target;
        bool allowed;
    } kCases[] = {
        {"render/compositor.cpp", "zones/zone_draw.h", true},
        {"render/region.cpp", "control/control_record.h", true},
        {"render/compositor.cpp", "media/onvif_metadata_stream.h", true},
        {"zones/zone_draw.cpp", "render/overlays.h", false},
        {"zones/zone_pair.cpp", "media/player.h", true},
        {"media/player.cpp", "render/metadata_feed.h", false},
        {"media/player.cpp", "zones/zone_exchange.h", false},
        {"control/control_record.h", "media/player.h", false},
        {"control/style.cpp", "platform/gdi/gdi.h", true},
        {"platform/gdi/gdi.cpp", "control/style.h", false},
        {"platform/window/x11_backend.cpp", "platform/gdi/gdi.h", true},
        {"render/compositor.cpp", "shell/control.h", false},
        {"shell/window.cpp", "render/mouse_input.h", true},
        {"shell/control.h", "include/tamsk/tamsk.h", false},
        {"client/client.cpp", "include/tamsk/tamsk.h", true},
        {"client/client.cpp", "host/api/tamsk_host.h", false},
        {"host/tamsk-view/main.cpp", "client/log_line.h", true},
        {"host/tamsk-view/main.cpp", "tests/support/support.h", false},
        {"shell/resources.cpp", "resources_block.h", true},
        {"tests/zones/zone_model_test.cpp", "shell/control.h", true},
        {"fuzz/fuzz_control.h", "shell/control.h", true},
        {"bench/compositor_bench.cpp", "host/api/tamsk_host.h", true},
    };
    for (const auto& c : kCases)
        EXPECT_EQ(MayInclude(c.file, c.target), c.allowed) << c.file << " -> " << c.target;
}

TEST(Layout, NoFolderIncludesOneAbove) {
    const std::vector<Include> includes =
        IncludesUnder({"platform", "control", "media", "zones", "render", "shell", "client", "include", "host"});
    for (const Include& inc : includes)
        EXPECT_TRUE(MayInclude(inc.file, inc.target)) << inc.file << " includes \"" << inc.target << "\"";
    // The walk found the tree (a wrong source directory would pass silently).
    EXPECT_GT(includes.size(), 200u);
}

TEST(Layout, SubsystemsNeverIncludeTheShell) {
    const std::vector<Include> includes = IncludesUnder({"control", "media", "render", "zones"});
    for (const Include& inc : includes) {
        bool shell = inc.target.rfind("shell/", 0) == 0;
        bool com = inc.target.rfind("platform/com/", 0) == 0;
        EXPECT_FALSE(shell || com) << inc.file << " includes " << inc.target;
    }
    EXPECT_GT(includes.size(), 0u);
}

}  // namespace
