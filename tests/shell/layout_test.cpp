// The media pipeline, the rendering and the zone editor reach the shell
// through the control record alone. The build turns includes of the
// component model into errors; this catches a new shell header that forgot
// its guard.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <regex>
#include <string>

namespace {

TEST(Layout, SubsystemsIncludeOnlyTheRecordOfTheShell) {
    namespace fs = std::filesystem;
    const std::regex include(R"(^\s*#\s*include\s*"([^"]+)\")");
    int files = 0;
    for (const char* dir : {"media", "render", "zones"}) {
        fs::path root = fs::path(TAMSK_SOURCE_DIR) / dir;
        if (!fs::exists(root)) continue;
        for (const auto& entry : fs::recursive_directory_iterator(root)) {
            if (!entry.is_regular_file()) continue;
            std::ifstream in(entry.path());
            std::string line;
            ++files;
            while (std::getline(in, line)) {
                std::smatch m;
                if (!std::regex_search(line, m, include)) continue;
                std::string target = m[1];
                bool shell = target.rfind("shell/", 0) == 0 && target != "shell/control_record.h";
                bool com = target.rfind("platform/com/", 0) == 0;
                EXPECT_FALSE(shell || com) << entry.path() << " includes " << target;
            }
        }
    }
    EXPECT_GT(files, 0);
}

}  // namespace
