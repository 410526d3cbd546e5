// tamsk-web's request and path rules as tables.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <climits>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "host/tamsk-web/rules.h"

namespace tamsk::web {
namespace {

TEST(WebRules, ListenAddresses) {
    struct Row {
        const char* text;
        bool ok;
        const char* address;
        uint16_t port;
    } rows[] = {
        {"127.0.0.1:8090", true, "127.0.0.1", 8090}, {"0.0.0.0:0", true, "0.0.0.0", 0},
        {"[::1]:80", true, "::1", 80},               {"127.0.0.1:65536", false, "", 0},
        {"127.0.0.1:", false, "", 0},                {":8090", false, "", 0},
        {"localhost:8090", false, "", 0},            {"127.0.0.1:80x", false, "", 0},
        {"::1:80", false, "", 0},
    };
    for (const Row& r : rows) {
        std::string address;
        uint16_t port = 1;
        EXPECT_EQ(ParseListen(r.text, &address, &port), r.ok) << r.text;
        if (r.ok) {
            EXPECT_EQ(address, r.address) << r.text;
            EXPECT_EQ(port, r.port) << r.text;
        }
    }
}

TEST(WebRules, HostsAndOrigins) {
    struct Row {
        const char* origin;
        const char* host;
        const char* address;
        bool own;
    } rows[] = {
        {"http://127.0.0.1:8090", "127.0.0.1:8090", "127.0.0.1", true},
        {"http://localhost:8090", "localhost:8090", "127.0.0.1", true},
        {"http://localhost:8090", "127.0.0.1:8090", "127.0.0.1", false},  // not the Host asked
        {"http://localhost:8090", "localhost:8090", "192.0.2.1", false},  // localhost is not that address
        {"http://192.0.2.1:8090", "192.0.2.1:8090", "192.0.2.1", true},
        {"https://127.0.0.1:8090", "127.0.0.1:8090", "127.0.0.1", false},
        {"http://127.0.0.1:8091", "127.0.0.1:8091", "127.0.0.1", false},
        {"http://evil.example", "evil.example", "127.0.0.1", false},
        {"http://rebound.example:8090", "rebound.example:8090", "127.0.0.1", false},
        {"null", "127.0.0.1:8090", "127.0.0.1", false},
        {"", "127.0.0.1:8090", "127.0.0.1", false},
        {"http://[::1]:8090", "[::1]:8090", "::1", true},
        {"http://cam-host:8090", "cam-host:8090", "0.0.0.0", true},
        {"http://evil.example:8090", "cam-host:8090", "0.0.0.0", false},
        {"http://cam-host:8091", "cam-host:8091", "0.0.0.0", false},
    };
    for (const Row& r : rows) EXPECT_EQ(IsOwnOrigin(r.origin, r.host, r.address, 8090), r.own) << r.origin;
    EXPECT_TRUE(IsOwnHost("127.0.0.1:8090", "127.0.0.1", 8090));
    EXPECT_FALSE(IsOwnHost("rebound.example:8090", "127.0.0.1", 8090));
    EXPECT_FALSE(IsOwnHost(":8090", "0.0.0.0", 8090));
}

TEST(WebRules, QueryAndSecret) {
    EXPECT_EQ(QueryValue("/?token=abc&url=rtsp%3A%2F%2Fcam%2Fs", "url"), "rtsp://cam/s");
    EXPECT_EQ(QueryValue("/?token=abc&url=x", "token"), "abc");
    EXPECT_EQ(QueryValue("/?tokenx=abc", "token"), "");
    EXPECT_EQ(QueryValue("/", "token"), "");
    EXPECT_EQ(TargetPath("/ws?token=1"), "/ws");
    EXPECT_TRUE(SameSecret("abc", "abc"));
    EXPECT_FALSE(SameSecret("abc", "abd"));
    EXPECT_FALSE(SameSecret("abc", "ab"));
    std::string t = MakeToken();
    EXPECT_EQ(t.size(), 64u);
    EXPECT_NE(t, MakeToken());
}

class ConfineTest : public ::testing::Test {
protected:
    void SetUp() override {
        char pattern[] = "/tmp/tamsk-confine-XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        char resolved[PATH_MAX];
        ASSERT_NE(realpath(pattern, resolved), nullptr);
        root = resolved;
        data = root + "/data";
        std::filesystem::create_directories(data + "/sub");
        std::filesystem::create_directories(root + "/outside");
        std::filesystem::create_directory_symlink(root + "/outside", data + "/escape");
        std::filesystem::create_symlink(root + "/outside/target.jpg", data + "/link.jpg");
        std::ofstream(data + "/old.jpg") << "x";
    }
    void TearDown() override { std::filesystem::remove_all(root); }
    std::string root, data;
};

TEST_F(ConfineTest, PathsStayInside) {
    struct Row {
        std::string text;
        bool isDir;
        std::string expect;  // "" when refused
    } rows[] = {
        {"snap.jpg", false, data + "/snap.jpg"},
        {"sub/snap.jpg", false, data + "/sub/snap.jpg"},
        {data + "/sub/../snap.jpg", false, data + "/snap.jpg"},
        {"old.jpg", false, data + "/old.jpg"},
        {"../snap.jpg", false, ""},
        {"sub/../../snap.jpg", false, ""},
        {"escape/snap.jpg", false, ""},  // a directory link out
        {"link.jpg", false, ""},         // a file link out
        {root + "/outside/snap.jpg", false, ""},
        {"nodir/snap.jpg", false, ""},
        {"sub/", false, ""},
        {"..", false, ""},
        {"", false, ""},
        {"sub", true, data + "/sub"},
        {".", true, data},
        {"escape", true, ""},
        {"..", true, ""},
        {"nodir", true, ""},
    };
    for (const Row& r : rows) {
        std::string out;
        std::string why = ConfinePath(data, r.text, r.isDir, &out);
        if (r.expect.empty()) {
            EXPECT_FALSE(why.empty()) << r.text << " was let through as " << out;
        } else {
            EXPECT_EQ(why, "") << r.text;
            EXPECT_EQ(out, r.expect) << r.text;
        }
    }
    std::string out;
    EXPECT_FALSE(ConfinePath("", "snap.jpg", false, &out).empty());
    // A data directory that is a prefix of a sibling's name does not admit it.
    std::filesystem::create_directories(data + "2");
    EXPECT_FALSE(ConfinePath(data, data + "2/snap.jpg", false, &out).empty());
}

// --module names an existing file, taken as its resolved path: a bare or
// relative name would otherwise be looked up on the library path.
TEST_F(ConfineTest, ModuleFileIsResolvedAtStart) {
    std::ofstream(root + "/outside/libx.so") << "x";
    struct Row {
        std::vector<std::string> args;
        std::string expect;  // "" when refused
    } rows[] = {
        {{"--module", data + "/../outside/libx.so"}, root + "/outside/libx.so"},
        {{"--module"}, ""},
        {{"--module", ""}, ""},
        {{"--module", root + "/outside/none.so"}, ""},
        {{"--module", data}, ""},  // a directory
    };
    for (const Row& r : rows) {
        std::vector<char*> argv{const_cast<char*>("tamsk-web")};
        for (const std::string& a : r.args) argv.push_back(const_cast<char*>(a.c_str()));
        Options o;
        std::string error = ParseArguments(static_cast<int>(argv.size()), argv.data(), &o);
        std::string shown = r.args.size() > 1 ? r.args[1] : "(none)";
        if (r.expect.empty()) {
            EXPECT_FALSE(error.empty()) << shown;
            EXPECT_EQ(o.module, "") << shown;
        } else {
            EXPECT_EQ(error, "") << shown;
            EXPECT_EQ(o.module, r.expect) << shown;
        }
    }
}

}  // namespace
}  // namespace tamsk::web
