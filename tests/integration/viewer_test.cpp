// The viewer program as a user runs it.
#include <gtest/gtest.h>
#include <png.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <thread>
#include <vector>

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
    int status = RunCommand(Viewer() + " " + args + " 2>'" + errFile + "'", out);
    if (err) {
        std::string e;
        RunCommand("cat '" + errFile + "'", &e);
        *err = e;
    }
    return status;
}

FrameCopy ReadPng(const std::string& path) {
    FrameCopy f;
    png_image image;
    std::memset(&image, 0, sizeof image);
    image.version = PNG_IMAGE_VERSION;
    if (!png_image_begin_read_from_file(&image, path.c_str())) return f;
    image.format = PNG_FORMAT_BGR;  // laid out like the frame buffer
    f.width = image.width;
    f.height = image.height;
    f.pitch = image.width * 3;
    f.bytes.resize(PNG_IMAGE_SIZE(image));
    if (!png_image_finish_read(&image, nullptr, f.bytes.data(), f.pitch, nullptr)) f.bytes.clear();
    png_image_free(&image);
    return f;
}

TEST(Viewer, PlaysTheSampleAndWritesTheFrame) {
    TempDir tmp;
    std::string png = tmp.path() + "/frame.png", jpg = tmp.path() + "/still.jpg";
    std::string out;
    auto start = std::chrono::steady_clock::now();
    ASSERT_EQ(RunViewer("--seconds 3 --audio null --frame '" + png + "' --snapshot '" + jpg + "' --record '" +
                            tmp.path() + "'",
                        &out),
              0);
    EXPECT_LT(std::chrono::steady_clock::now() - start, 15s);
    FrameCopy f = ReadPng(png);
    ASSERT_FALSE(f.empty());
    EXPECT_EQ(f.width, 640);
    EXPECT_EQ(f.height, 480);
    EXPECT_EQ(MismatchedProbes(f, BarProbes(), 28), "");
    EXPECT_EQ(ReadJpegInfo(jpg).width, 640);
    std::vector<std::string> avi = FilesIn(tmp.path(), ".avi");
    ASSERT_EQ(avi.size(), 1u);
    EXPECT_EQ(DecodeErrors(avi[0]), "");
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
    EXPECT_EQ(MismatchedProbes(ReadPng(png), leftHalf, 28), "");

    // uiMode 3 with a larger video resolution: the frame takes that size.
    ASSERT_EQ(RunViewer("--seconds 1 --audio null --uimode 3 --video-res 704,576 --frame '" + png + "' '" + clip +
                            "'",
                        &out),
              0);
    FrameCopy f = ReadPng(png);
    EXPECT_EQ(f.width, 704);
    EXPECT_EQ(f.height, 576);
}

TEST(Viewer, BadArgumentsExitWithTwo) {
    const char* cases[] = {"--size 10",      "--size 0x480",     "--seconds soon", "--audio speaker",
                           "--viewport 1,2", "--uimode three",   "--video-res 704", "--frame",
                           "--no-such-flag", "first.mp4 second.mp4"};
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
