// tamsk-view --script: a script from a file or standard input runs against
// the sample clip, and the viewer's exit status is the script's.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "tests/support/support.h"

namespace tamsk::testing {
namespace {

std::string Viewer() { return (std::filesystem::path(TAMSK_SAMPLE_DIR).parent_path() / "host/tamsk-view").string(); }

struct ScriptCase {
    const char* what;
    const char* script;
    int status;
    const char* out;  // a part of standard output
    const char* err;  // a part of standard error
};

TEST(ViewerScript, StatusAndOutputFromStandardInput) {
    const ScriptCase cases[] = {
        {"ran to its end", "wait-frames 2 5000\\nUIMode = 1\\nget UIMode\\ncall ViewPort(0, 0, 0, 0)\\n", 0,
         "UIMode = 1\nViewPort -> 0\n", ""},
        {"a failed expect", "UIMode = 2\\nexpect UIMode = 4\\nget UIMode\\n", 1, "", "line 2: UIMode is 2, expected 4"},
        {"a syntax error", "get UIMode\\nUIMode ==\\n", 2, "", "line 2: syntax error"},
    };
    for (const ScriptCase& c : cases) {
        TempDir tmp;
        std::string out;
        int status = RunCommand("printf '" + std::string(c.script) + "' | " + Viewer() + " --headless --audio null --script - 2>'" +
                                    tmp.path() + "/err'",
                                &out);
        std::string err;
        RunCommand("cat '" + tmp.path() + "/err'", &err);
        EXPECT_EQ(status, c.status) << c.what << ": " << err;
        EXPECT_NE(out.find(c.out), std::string::npos) << c.what << ": " << out;
        EXPECT_NE(err.find(c.err), std::string::npos) << c.what << ": " << err;
        if (c.status == 2) {
            EXPECT_EQ(out, "") << "nothing runs before a syntax error";
        }
    }
}

TEST(ViewerScript, FileAndOtherOptions) {
    TempDir tmp;
    const std::string script = tmp.path() + "/mode.script";
    std::ofstream(script) << "# the mode comes from --uimode\nexpect UIMode = 6\n";
    std::string out;
    EXPECT_EQ(RunCommand(Viewer() + " --headless --audio null --uimode 6 --script '" + script + "'", &out), 0);
    EXPECT_EQ(RunCommand(Viewer() + " --headless --audio null --script '" + tmp.path() + "/missing.script' 2>/dev/null", &out), 1);
}

}  // namespace
}  // namespace tamsk::testing
