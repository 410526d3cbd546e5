// The viewer program as a user runs it, without a display (the window tests
// are in viewer_window_test.cpp).
#include <gtest/gtest.h>
#include <pty.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <thread>
#include <vector>

#include "tests/support/playback_support.h"
#include "tests/support/support.h"
#include "tests/support/video_support.h"

namespace tamsk::testing {
namespace {

using namespace std::chrono_literals;

std::string Viewer() { return (std::filesystem::path(TAMSK_SAMPLE_DIR).parent_path() / "host/tamsk-view").string(); }

// Runs the viewer with arguments; returns its exit status, stdout and stderr.
int RunViewer(const std::string& args, std::string* out, std::string* err = nullptr) {
    TempDir tmp;
    std::string errFile = tmp.path() + "/stderr";
    int status = RunCommand("env -u DISPLAY " + Viewer() + " " + args + " 2>'" + errFile + "'", out);
    if (err) {
        std::string e;
        RunCommand("cat '" + errFile + "'", &e);
        *err = e;
    }
    return status;
}


int Count(const std::string& text, const std::string& part) {
    int n = 0;
    for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++n;
    return n;
}

TEST(Viewer, PlaysTheSampleAndWritesTheFrame) {
    TempDir tmp;
    std::string png = tmp.path() + "/frame.png", jpg = tmp.path() + "/still.jpg";
    // The recording directory is made when it is missing.
    std::string dir = tmp.path() + "/rec/today";
    std::string out, err;
    auto start = std::chrono::steady_clock::now();
    // Options take their values after "=" as well.
    ASSERT_EQ(RunViewer("--seconds=3 --audio=null --frame='" + png + "' --snapshot '" + jpg + "' --record='" + dir +
                            "'",
                        &out, &err),
              0)
        << err;
    EXPECT_EQ(err, "");  // no terminal: no status line, and nothing failed
    EXPECT_LT(std::chrono::steady_clock::now() - start, 15s);
    FrameCopy f = ReadPngFile(png);
    ASSERT_FALSE(f.empty());
    EXPECT_EQ(f.width, 640);
    EXPECT_EQ(f.height, 480);
    EXPECT_EQ(MismatchedProbes(f, BarProbes(), 28), "");
    EXPECT_EQ(ReadJpegInfo(jpg).width, 640);
    std::vector<std::string> avi = FilesIn(dir, ".avi");
    ASSERT_EQ(avi.size(), 1u);
    EXPECT_EQ(DecodeErrors(avi[0]), "");
}

// Each failure is told once, on standard error, in the viewer's own words
// (nothing reaches it in a library's form), with what happens next; the
// exit status says whether anything was played.
TEST(Viewer, FailuresAreToldOnceEach) {
    TempDir tmp;
    RtspPeer rtsp;
    ASSERT_TRUE(rtsp.Start());
    int httpPort = FreePort();
    Process http("exec python3 -m http.server " + std::to_string(httpPort) + " --bind 127.0.0.1 --directory '" +
                 tmp.path() + "' >/dev/null 2>&1");
    ASSERT_TRUE(WaitForPort(httpPort, 10s));
    std::string closed = "rtsp://127.0.0.1:" + std::to_string(FreePort()) + "/x";
    std::string notThere = "rtsp://127.0.0.1:" + std::to_string(rtsp.port()) + "/nope";
    std::string http404 = "http://127.0.0.1:" + std::to_string(httpPort) + "/none.mp4";
    std::string longUrl = "rtsp://127.0.0.1/" + std::string(600, 'x');
    std::string notADir = tmp.path() + "/plain-file";
    ASSERT_EQ(RunCommand("touch '" + notADir + "'"), 0);
    struct Case {
        std::string args;
        std::string line;  // a whole line of standard error, or its beginning when it ends in "..."
        int status;
    } cases[] = {
        {"/nonexistent/tamsk.mp4",
         "cannot open /nonexistent/tamsk.mp4: No such file or directory; retrying every second", 1},
        {closed, closed + ": Connection refused; retrying every second", 1},
        {notThere, notThere + ": 404 Not Found; retrying every second", 1},
        {http404, http404 + ": 404 Not Found; trying again in 1 s", 1},
        {"--no-retry " + http404, http404 + ": 404 Not Found; giving up", 1},
        {"'" + longUrl + "'", "the address is longer than 511 bytes and cannot be played", 1},
        {"--audio alsa:tamsk_no_such_device", "no sound device (\"tamsk_no_such_device\": ...", 0},
        {"--record '" + notADir + "'", "cannot record into " + notADir + ": ...", 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.args.substr(0, 80));
        std::string out, err;
        auto start = std::chrono::steady_clock::now();
        int status = RunViewer("--seconds 3 --audio null " + c.args, &out, &err);
        EXPECT_LT(std::chrono::steady_clock::now() - start, 20s);
        EXPECT_EQ(status, c.status) << err;
        std::string want = "tamsk-view: " + c.line;
        bool prefix = want.size() > 3 && want.compare(want.size() - 3, 3, "...") == 0;
        if (prefix) want.resize(want.size() - 3);
        else want += "\n";
        EXPECT_EQ(Count(err, want), 1) << err;
        // Every line is the viewer's own.
        for (size_t at = 0; at < err.size(); at = err.find('\n', at) + 1) {
            EXPECT_EQ(err.compare(at, 12, "tamsk-view: "), 0) << err;
            if (err.find('\n', at) == std::string::npos) break;
        }
    }
    rtsp.Kill();
}

TEST(Viewer, NoPictureMeansStatusOneAndNoEmptyFiles) {
    TempDir tmp;
    std::string png = tmp.path() + "/frame.png", jpg = tmp.path() + "/still.jpg";
    std::string out, err;
    EXPECT_EQ(RunViewer("--seconds 1.5 --audio null --frame '" + png + "' --snapshot '" + jpg +
                            "' /nonexistent/tamsk.mp4",
                        &out, &err),
              1);
    EXPECT_NE(err.find("tamsk-view: no picture to write to " + png + "\n"), std::string::npos) << err;
    EXPECT_NE(err.find("tamsk-view: no picture for the snapshot " + jpg + "\n"), std::string::npos) << err;
    EXPECT_NE(access(png.c_str(), F_OK), 0);
    EXPECT_NE(access(jpg.c_str(), F_OK), 0);
}

// The viewer makes its control the way a host does: from the module the
// registry names for the ProgID, else from the module given with --module,
// and says so when the module cannot be loaded.
TEST(Viewer, MakesItsControlFromTheRegisteredModuleOrTheOneGiven) {
    TempDir tmp;
    const std::string copy = tmp.path() + "/elsewhere/libtamsk.so";
    std::filesystem::create_directories(tmp.path() + "/elsewhere");
    std::filesystem::copy_file(TAMSK_MODULE_FILE, copy);
    // A registry of the test's own.
    const std::string env = "XDG_CONFIG_HOME='" + tmp.path() + "/config' TAMSK_SYSTEM_REGISTRY='" + tmp.path() +
                            "/system' ";
    ASSERT_EQ(RunCommand(env + TAMSK_REGSVR " --user '" + copy + "' >/dev/null"), 0);
    auto run = [&](const std::string& args, std::string* err) {
        std::string errFile = tmp.path() + "/stderr", out;
        int status = RunCommand("env -u DISPLAY " + env + Viewer() + " --seconds 1 --audio null " + args + " 2>'" +
                                    errFile + "'",
                                &out);
        err->clear();
        RunCommand("cat '" + errFile + "'", err);
        return status;
    };
    const std::string png = tmp.path() + "/frame.png";
    std::string err;
    EXPECT_EQ(run("--frame '" + png + "'", &err), 0) << err;
    EXPECT_EQ(MismatchedProbes(ReadPngFile(png), BarProbes(), 28), "");

    // The registered file is the one loaded: gone, nothing plays.
    std::filesystem::remove(copy);
    EXPECT_EQ(run("", &err), 1);
    EXPECT_EQ(err.rfind("tamsk-view: cannot make the control: " + copy + ": ", 0), 0u) << err;
    // A module given wins over the registered one.
    EXPECT_EQ(run("--module '" TAMSK_MODULE_FILE "'", &err), 0) << err;
    EXPECT_EQ(run("--module /nonexistent/libtamsk.so", &err), 1);
    EXPECT_EQ(err.rfind("tamsk-view: cannot make the control: /nonexistent/libtamsk.so: ", 0), 0u) << err;
}

TEST(Viewer, VersionAndHelp) {
    std::string out;
    EXPECT_EQ(RunViewer("--version", &out), 0);
    EXPECT_EQ(out.rfind("tamsk-view ", 0), 0u) << out;
    EXPECT_NE(out.find_first_of("0123456789"), std::string::npos) << out;
    EXPECT_EQ(RunViewer("--help", &out), 0);
    for (const char* part : {"--record DIR", "--audio OUT", "--screenshot FILE.png", "12 multi-zones", "Exit status"})
        EXPECT_NE(out.find(part), std::string::npos) << part;
}

// Runs the viewer on a pseudo-terminal; returns what it wrote there.
std::string RunOnTerminal(const std::vector<std::string>& args, int* status) {
    std::string viewer = Viewer();
    int master = -1;
    pid_t pid = forkpty(&master, nullptr, nullptr, nullptr);
    if (pid == 0) {
        unsetenv("DISPLAY");
        std::vector<char*> argv{const_cast<char*>(viewer.c_str())};
        for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
        argv.push_back(nullptr);
        execv(viewer.c_str(), argv.data());
        _exit(127);
    }
    std::string text;
    if (pid < 0) return text;
    char buf[4096];
    for (;;) {
        ssize_t n = read(master, buf, sizeof buf);
        if (n <= 0) break;  // EIO once the child has gone
        text.append(buf, static_cast<size_t>(n));
    }
    close(master);
    waitpid(pid, status, 0);
    return text;
}

TEST(Viewer, StatusLineOnlyOnATerminal) {
    int status = -1;
    TempDir rec;
    std::string text = RunOnTerminal({"--seconds", "2", "--audio", "null", "--record", rec.path()}, &status);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    // Rewritten in place: source, size and codec, pictures a second,
    // position and duration of the file, the recording's file.
    std::vector<std::string> avi = FilesIn(rec.path(), ".avi");
    ASSERT_EQ(avi.size(), 1u);
    EXPECT_NE(text.find("  rec " + std::filesystem::path(avi[0]).filename().string()), std::string::npos) << text;
    EXPECT_NE(text.find("\r" TAMSK_SAMPLE_DIR "/sample.mp4"), std::string::npos) << text;
    EXPECT_NE(text.find("sample.mp4  640x480 h264  "), std::string::npos) << text;
    EXPECT_NE(text.find(" fps  "), std::string::npos) << text;
    EXPECT_NE(text.find(" / 0:10"), std::string::npos) << text;
    // A file without a metadata stream tells no objects.
    EXPECT_EQ(text.find(" object"), std::string::npos) << text;

    text = RunOnTerminal({"--seconds", "1.5", "--audio", "null", "--quiet"}, &status);
    EXPECT_EQ(text.find(" fps "), std::string::npos) << text;
    std::string out, err;
    EXPECT_EQ(RunViewer("--seconds 1.5 --audio null", &out, &err), 0);
    EXPECT_EQ(err.find(" fps "), std::string::npos) << err;
}

TEST(Viewer, EventsViewportAndModeReachTheControl) {
    // A 3 s clip played for 4 s: the end of the clip arrives as an event,
    // and the viewport shows the bars' left half over the whole frame.
    std::string clip = BarsClip("viewer-short.mp4", 640, 480, 75, "-c:v libx264 -pix_fmt yuv420p -g 25");
    ASSERT_FALSE(clip.empty());
    TempDir tmp;
    std::string png = tmp.path() + "/frame.png";
    std::string out;
    ASSERT_EQ(RunViewer("--seconds 4 --audio null --events --viewport 0,0,320,480 --frame '" + png + "' '" + clip +
                            "'",
                        &out),
              0);
    EXPECT_NE(out.find("SendMsgToClient stopped\n"), std::string::npos) << out;
    std::vector<Probe> leftHalf;
    for (Probe p : BarProbes())
        if (p.fx < 0.45) {
            p.fx *= 2;
            leftHalf.push_back(p);
        }
    EXPECT_EQ(MismatchedProbes(ReadPngFile(png), leftHalf, 28), "");

    // uiMode 3 with a larger video resolution: the frame takes that size.
    ASSERT_EQ(RunViewer("--seconds 1 --audio null --uimode 3 --video-res 704,576 --frame '" + png + "' '" + clip +
                            "'",
                        &out),
              0);
    FrameCopy f = ReadPngFile(png);
    EXPECT_EQ(f.width, 704);
    EXPECT_EQ(f.height, 576);
}

TEST(Viewer, BadArgumentsExitWithTwo) {
    const char* cases[] = {"--size 10",      "--size 0x480",     "--seconds soon", "--audio speaker",
                           "--viewport 1,2", "--uimode three",   "--video-res 704", "--frame",
                           "--no-such-flag", "--grid 0x2", "--events=1", "--size=", "--parent 0",
                           "--audio alsa:"};
    for (const char* args : cases) {
        std::string out, err;
        EXPECT_EQ(RunViewer(args, &out, &err), 2) << args;
        EXPECT_EQ(err.rfind("tamsk-view: ", 0), 0u) << args << ": " << err;
        EXPECT_NE(err.find("usage: tamsk-view"), std::string::npos) << args;
    }
}

TEST(Viewer, StopsCleanlyOnSignals) {
    for (int sig : {SIGINT, SIGTERM}) {
        std::string viewer = Viewer();
        pid_t pid = fork();
        if (pid == 0) {
            freopen("/dev/null", "w", stdout);
            execl(viewer.c_str(), viewer.c_str(), "--audio", "null", static_cast<char*>(nullptr));
            _exit(127);
        }
        ASSERT_GT(pid, 0);
        std::this_thread::sleep_for(1500ms);
        int status = -1;
        ASSERT_EQ(waitpid(pid, &status, WNOHANG), 0) << "ended by itself";
        kill(pid, sig);
        bool ended = false;
        for (int i = 0; i < 200 && !ended; ++i) {
            ended = waitpid(pid, &status, WNOHANG) == pid;
            if (!ended) std::this_thread::sleep_for(50ms);
        }
        if (!ended) {
            kill(pid, SIGKILL);
            waitpid(pid, &status, 0);
        }
        ASSERT_TRUE(ended) << "signal " << sig;
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "signal " << sig;
    }
}

}  // namespace
}  // namespace tamsk::testing
