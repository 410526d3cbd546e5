// The control record, the media pipeline, the rendering and the zone editor
// never include the shell. The build turns includes of the
// component model into errors; this catches a new shell header that forgot
// its guard.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>

namespace {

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

TEST(Layout, SubsystemsNeverIncludeTheShell) {
    namespace fs = std::filesystem;
    int files = 0;
    for (const char* dir : {"control", "media", "render", "zones"}) {
        fs::path root = fs::path(TAMSK_SOURCE_DIR) / dir;
        if (!fs::exists(root)) continue;
        for (const auto& entry : fs::recursive_directory_iterator(root)) {
            if (!entry.is_regular_file()) continue;
            std::ifstream in(entry.path());
            std::string line;
            ++files;
            while (std::getline(in, line)) {
                std::string target = IncludedName(line);
                if (target.empty()) continue;
                bool shell = target.rfind("shell/", 0) == 0;
                bool com = target.rfind("platform/com/", 0) == 0;
                EXPECT_FALSE(shell || com) << entry.path() << " includes " << target;
            }
        }
    }
    EXPECT_GT(files, 0);
}

}  // namespace
