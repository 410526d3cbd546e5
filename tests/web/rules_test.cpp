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

// Only a numeric address with a complete port is accepted, so localhost is refused. An IPv6
// address needs brackets, because in ::1:80 the port could not be told from the address; the
// brackets are dropped from the result. Port 0 is allowed, while 65536 is one more than 16 bits
// can hold.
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
        // Starting at 1 lets the row with port 0 show that the port was really written.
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
    // The server's port is 8090 in every row, so the rows with 8091 fail although their origin and
    // host agree.
    for (const Row& r : rows) EXPECT_EQ(IsOwnOrigin(r.origin, r.host, r.address, 8090), r.own) << r.origin;
    EXPECT_TRUE(IsOwnHost("127.0.0.1:8090", "127.0.0.1", 8090));
    EXPECT_FALSE(IsOwnHost("rebound.example:8090", "127.0.0.1", 8090));
    // Even the wildcard address, which takes names it does not know, needs a name before the port.
    EXPECT_FALSE(IsOwnHost(":8090", "0.0.0.0", 8090));
}

TEST(WebRules, QueryAndSecret) {
    // The value is percent-decoded: %3A becomes a colon and each %2F a slash.
    EXPECT_EQ(QueryValue("/?token=abc&url=rtsp%3A%2F%2Fcam%2Fs", "url"), "rtsp://cam/s");
    EXPECT_EQ(QueryValue("/?token=abc&url=x", "token"), "abc");
    // The key must match as a whole; tokenx merely begins with token.
    EXPECT_EQ(QueryValue("/?tokenx=abc", "token"), "");
    EXPECT_EQ(QueryValue("/", "token"), "");
    EXPECT_EQ(TargetPath("/ws?token=1"), "/ws");
    EXPECT_TRUE(SameSecret("abc", "abc"));
    EXPECT_FALSE(SameSecret("abc", "abd"));
    // A secret that is only the beginning of the other does not match.
    EXPECT_FALSE(SameSecret("abc", "ab"));
    std::string t = MakeToken();
    EXPECT_EQ(t.size(), 64u);
    // A second call must give a different token, so a fixed value of the right length would fail
    // here.
    EXPECT_NE(t, MakeToken());
}

// Gives each test a fresh tree: a data directory with a subdirectory, one file and two links that
// lead out of it, next to a directory called outside. Tests add their own files below root, which
// TearDown removes as a whole.
class ConfineTest : public ::testing::Test {
protected:
    void SetUp() override {
        char pattern[] = "/tmp/tamsk-confine-XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        char resolved[PATH_MAX];
        // Expected paths are compared as strings with resolved ones, so a temporary directory that
        // is itself reached through a link would make the accepted rows differ.
        ASSERT_NE(realpath(pattern, resolved), nullptr);
        root = resolved;
        data = root + "/data";
        std::filesystem::create_directories(data + "/sub");
        std::filesystem::create_directories(root + "/outside");
        std::filesystem::create_directory_symlink(root + "/outside", data + "/escape");
        // The target is never created, so this link has to be refused for where it points, even
        // though no file is there.
        std::filesystem::create_symlink(root + "/outside/target.jpg", data + "/link.jpg");
        std::ofstream(data + "/old.jpg") << "x";
    }
    // Links are removed as links and not followed.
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
        // ConfinePath returns the reason for a refusal and an empty string on success, so a
        // refused row only needs some reason, whatever its wording.
        if (r.expect.empty()) {
            EXPECT_FALSE(why.empty()) << r.text << " was let through as " << out;
        } else {
            EXPECT_EQ(why, "") << r.text;
            EXPECT_EQ(out, r.expect) << r.text;
        }
    }
    std::string out;
    // Without a data directory there is nothing to be inside of, so even a plain file name is
    // refused.
    EXPECT_FALSE(ConfinePath("", "snap.jpg", false, &out).empty());
    // A data directory that is a prefix of a sibling's name does not admit it.
    std::filesystem::create_directories(data + "2");
    // The sibling directory exists, so the refusal cannot come from a missing parent; it must come
    // from comparing whole path components and not just leading characters.
    EXPECT_FALSE(ConfinePath(data, data + "2/snap.jpg", false, &out).empty());
}

// --module names an existing file, taken as its resolved path: a bare or
// relative name would otherwise be looked up on the library path.
TEST_F(ConfineTest, ModuleFileIsResolvedAtStart) {
    // The content is no real library, so the accepted row also shows that ParseArguments looks at
    // the path and does not load the file.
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
        // The pointers refer to strings owned by the row, which outlives the call. No null pointer
        // is appended at the end, so the count passed to ParseArguments is what marks the length.
        std::vector<char*> argv{const_cast<char*>("tamsk-web")};
        for (const std::string& a : r.args) argv.push_back(const_cast<char*>(a.c_str()));
        Options o;
        std::string error = ParseArguments(static_cast<int>(argv.size()), argv.data(), &o);
        std::string shown = r.args.size() > 1 ? r.args[1] : "(none)";
        if (r.expect.empty()) {
            EXPECT_FALSE(error.empty()) << shown;
            // A refused module must not leave a partly checked path behind in the options.
            EXPECT_EQ(o.module, "") << shown;
        } else {
            EXPECT_EQ(error, "") << shown;
            EXPECT_EQ(o.module, r.expect) << shown;
        }
    }
}

// What a page may play. Host names resolve through a table here, so the
// rule is seen without a name server; the real lookup is checked on the
// addresses that need none.
bool TableLookup(const std::string& host) {
    // True means that the host leads to this machine. rebound.example plays an ordinary-looking
    // name that resolves here, while names not listed, such as cam.example, count as elsewhere.
    return host == "127.0.0.1" || host == "::1" || host == "localhost" || host == "rebound.example" ||
           host == "127.1" || host == "0.0.0.0";
}

TEST_F(ConfineTest, PlayAddresses) {
    std::ofstream(data + "/clip.mp4") << "x";
    // This file and the link to it really exist, so the rows that use them are refused for their
    // location and not because nothing is there.
    std::ofstream(root + "/outside/clip.mp4") << "x";
    std::filesystem::create_symlink(root + "/outside/clip.mp4", data + "/out.mp4");
    struct Row {
        std::string url;
        bool files, loopback;
        std::string expect;  // what the control is given; "" when refused
    } rows[] = {
        {"rtsp://cam.example/live", false, false, "rtsp://cam.example/live"},
        {"rtsps://user:pw@cam.example:322/live", false, false, "rtsps://user:pw@cam.example:322/live"},
        {"http://cam.example/video.mjpg", false, false, "http://cam.example/video.mjpg"},
        {"https://[2001:db8::1]:8443/x", false, false, "https://[2001:db8::1]:8443/x"},
        {"gopher://cam.example/x", false, false, ""},
        {"tcp://cam.example:80", false, false, ""},
        {"udp://cam.example:5000", false, false, ""},
        {"rtmp://cam.example/live", false, false, ""},
        {"ftp://cam.example/clip.mp4", false, false, ""},
        {"concat:" + data + "/clip.mp4|" + data + "/clip.mp4", true, false, ""},
        {"subfile,,start,0,end,0,,:" + data + "/clip.mp4", true, false, ""},
        {"RTSP://cam.example/live", false, false, ""},  // the control matches its schemes in lower case
        {"rtsp:cam.example/live", false, false, ""},
        {"rtsp:///live", false, false, ""},
        {"rtsp://cam.example/live\r\nx", false, false, ""},
        {"", false, false, ""},
        // This machine itself, however it is spelled.
        {"rtsp://127.0.0.1:8554/live", false, false, ""},
        {"http://user@localhost/x", false, false, ""},
        {"http://[::1]:80/x", false, false, ""},
        {"http://127.1/x", false, false, ""},
        {"rtsp://0.0.0.0/x", false, false, ""},
        {"http://rebound.example/x", false, false, ""},
        {"http://cam.example@127.0.0.1/x", false, false, ""},
        {"rtsp://127.0.0.1:8554/live", false, true, "rtsp://127.0.0.1:8554/live"},
        // Files: only with a directory for them, and only inside it.
        {data + "/clip.mp4", false, false, ""},
        {"file://" + data + "/clip.mp4", false, false, ""},
        {data + "/clip.mp4", true, false, data + "/clip.mp4"},
        {"clip.mp4", true, false, data + "/clip.mp4"},
        {"file:" + data + "/clip.mp4", true, false, data + "/clip.mp4"},
        {"file://" + data + "/clip.mp4", true, false, data + "/clip.mp4"},
        {"file://localhost" + data + "/clip.mp4", true, false, data + "/clip.mp4"},
        {"file://elsewhere" + data + "/clip.mp4", true, false, ""},
        {root + "/outside/clip.mp4", true, false, ""},
        {"../outside/clip.mp4", true, false, ""},
        {"out.mp4", true, false, ""},  // a link out
        {"sub", true, false, ""},      // a directory
        {"none.mp4", true, false, ""},
    };
    for (const Row& r : rows) {
        std::string playable;
        // An empty directory switches file playing off, which is why the same clip is refused with
        // files false and accepted with files true.
        std::string why = CheckPlayAddress(r.url, r.files ? data : "", r.loopback, &playable, TableLookup);
        if (r.expect.empty()) {
            EXPECT_FALSE(why.empty()) << r.url << " was let through as " << playable;
        } else {
            EXPECT_EQ(why, "") << r.url;
            EXPECT_EQ(playable, r.expect) << r.url;
        }
    }
}

TEST(WebRules, LoopbackLookup) {
    for (const char* host : {"127.0.0.1", "127.255.0.7", "::1", "0.0.0.0", "::", "::ffff:127.0.0.1", "2130706433"})
        EXPECT_TRUE(ResolvesToLoopback(host)) << host;
    for (const char* host : {"192.0.2.1", "2001:db8::1", "128.0.0.1", "::ffff:192.0.2.1"})
        EXPECT_FALSE(ResolvesToLoopback(host)) << host;
}

// Covers the defaults, then the edges of each option's range, then one command line that sets many
// options together.
TEST_F(ConfineTest, LimitsAndPolicyOptions) {
    Options defaults;
    EXPECT_EQ(defaults.maxPending, 256u);
    EXPECT_EQ(defaults.headerSeconds, 10);
    EXPECT_EQ(defaults.maxSessions, 32u);
    // 8u << 20 is 8388608 and 1u << 20 is 1048576, so by default the queue limit is eight times
    // the message limit.
    EXPECT_EQ(defaults.maxQueued, 8u << 20);
    EXPECT_EQ(defaults.maxMessage, 1u << 20);
    EXPECT_FALSE(defaults.allowLoopback);
    // Numbers must be whole and within range: --max-queued takes 4096 but not 4095, and a value
    // too long for any integer is refused instead of wrapping. --allow-files needs an existing
    // directory, so old.jpg fails. An origin is a scheme and host with an optional port; a
    // trailing slash, a missing scheme or a bare * is refused.
    struct Row {
        std::vector<std::string> args;
        bool ok;
    } rows[] = {
        {{"--max-pending", "1"}, true},         {{"--max-pending", "0"}, false},
        {{"--max-pending", "100001"}, false},   {{"--max-pending", "-1"}, false},
        {{"--max-pending"}, false},             {{"--header-timeout", "3600"}, true},
        {{"--header-timeout", "1.5"}, false},   {{"--max-sessions", "10000"}, true},
        {{"--max-queued", "4095"}, false},      {{"--max-queued", "4096"}, true},
        {{"--max-message", "99999999999999999999999"}, false},
        {{"--allow-files", data}, true},        {{"--allow-files", root + "/none"}, false},
        {{"--allow-files", data + "/old.jpg"}, false},
        {{"--allow-origin", "http://localhost:8000"}, true},
        {{"--allow-origin", "https://[::1]:8443"}, true},
        {{"--allow-origin", "http://localhost:8000/"}, false},
        {{"--allow-origin", "localhost:8000"}, false},
        {{"--allow-origin", "http://"}, false},
        {{"--allow-origin", "*"}, false},
    };
    for (const Row& r : rows) {
        std::vector<char*> argv{const_cast<char*>("tamsk-web")};
        for (const std::string& a : r.args) argv.push_back(const_cast<char*>(a.c_str()));
        Options o;
        std::string error = ParseArguments(static_cast<int>(argv.size()), argv.data(), &o);
        // One row gives an option without its value, so the second argument may be absent.
        std::string shown = r.args[0] + " " + (r.args.size() > 1 ? r.args[1] : "");
        EXPECT_EQ(error.empty(), r.ok) << shown << ": " << error;
    }
    // Each number differs from its default, so an option that was parsed but not stored would be
    // noticed.
    std::vector<std::string> args = {"tamsk-web",      "--max-pending",    "7",       "--header-timeout",
                                     "3",              "--max-sessions",   "2",       "--max-queued",
                                     "65536",          "--max-message",    "2048",    "--allow-loopback",
                                     "--allow-origin", "http://a.example", "--allow-origin",
                                     "http://b.example:81", "--allow-files", data + "/sub/.."};
    std::vector<char*> argv;
    for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    Options o;
    ASSERT_EQ(ParseArguments(static_cast<int>(argv.size()), argv.data(), &o), "");
    EXPECT_EQ(o.maxPending, 7u);
    EXPECT_EQ(o.headerSeconds, 3);
    EXPECT_EQ(o.maxSessions, 2u);
    EXPECT_EQ(o.maxQueued, 65536u);
    EXPECT_EQ(o.maxMessage, 2048u);
    EXPECT_TRUE(o.allowLoopback);
    // Repeating --allow-origin adds to the list in the order given and does not replace the
    // earlier entry.
    EXPECT_EQ(o.allowOrigins, (std::vector<std::string>{"http://a.example", "http://b.example:81"}));
    // The argument was data/sub/.., so the stored directory is the resolved path and not the text
    // as typed.
    EXPECT_EQ(o.filesDir, data);
}

}  // namespace
}  // namespace tamsk::web
