// The viewer's end and its cameras' failures, without a display: what is
// left on disk after a signal, a camera played again after it dropped, a
// recording folder refused at the start, the control's members set and
// saved from the command line.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/support.h"
#include "tests/support/video_support.h"
#include "tests/support/viewer_process.h"

namespace tamsk::testing {
namespace {

using namespace std::chrono_literals;

// The viewer without a display.
struct HeadlessViewer : ViewerProcess {
    explicit HeadlessViewer(const std::vector<std::string>& args) : ViewerProcess(args, false) {}
};

// Closing the terminal (SIGHUP) ends the viewer as Ctrl-C and a kill do:
// the recording is closed with its index, so its length and its pictures
// can be read back.
TEST(ViewerEnd, EverySignalLeavesAFinishedRecording) {
    const std::string sample = std::string(TAMSK_SAMPLE_DIR) + "/sample.mp4";
    for (int sig : {SIGINT, SIGTERM, SIGHUP}) {
        SCOPED_TRACE(strsignal(sig));
        HeadlessViewer run({"--audio", "null", "--record", "rec", sample});
        std::this_thread::sleep_for(2500ms);
        ASSERT_FALSE(run.Wait(0ms)) << "ended by itself: " << run.Err();
        run.Signal(sig);
        ASSERT_TRUE(run.Wait(15s));
        EXPECT_EQ(run.Status(), 0) << run.Err();
        std::vector<std::string> avi = FilesIn(run.dir() + "/rec", ".avi");
        ASSERT_EQ(avi.size(), 1u) << run.Err();
        std::string probe;
        ASSERT_EQ(RunCommand("ffprobe -v error -select_streams v:0 -show_entries format=duration:stream=nb_frames "
                             "-of default=nw=1 '" + avi[0] + "'",
                             &probe),
                  0);
        double duration = 0;
        long frames = 0;
        size_t d = probe.find("duration="), f = probe.find("nb_frames=");
        ASSERT_NE(d, std::string::npos) << probe;
        ASSERT_NE(f, std::string::npos) << probe;
        duration = std::atof(probe.c_str() + d + 9);
        frames = std::atol(probe.c_str() + f + 10);
        EXPECT_GT(duration, 1.0) << probe;
        EXPECT_GT(frames, 25) << probe;
    }
}

// An HTTP camera that goes away is given up by the control; the viewer
// plays it again after 1 s, then 2 s, ..., saying so once per wait, and
// its picture comes back with the server. With --no-retry it stays given
// up, and the exit status says a camera ended in failure.
TEST(ViewerEnd, AnHttpCameraThatDropsIsPlayedAgain) {
    TempDir www;
    ASSERT_EQ(RunCommand("ffmpeg -v error -y -f lavfi -i testsrc=size=320x240:rate=25 -t 2 -c:v libx264 "
                         "-pix_fmt yuv420p '" + www.path() + "/cam.mp4'"),
              0);
    const int port = FreePort();
    const std::string serve = "exec python3 -m http.server " + std::to_string(port) + " --bind 127.0.0.1 --directory '" +
                              www.path() + "' >/dev/null 2>&1";
    const std::string url = "http://u:secret@127.0.0.1:" + std::to_string(port) + "/cam.mp4";
    const std::string shown = "http://u:***@127.0.0.1:" + std::to_string(port) + "/cam.mp4";
    for (bool retry : {true, false}) {
        SCOPED_TRACE(retry ? "retry" : "--no-retry");
        auto server = std::make_unique<Process>(serve);
        ASSERT_TRUE(WaitForPort(port, 10s));
        std::vector<std::string> args{"--audio", "null", "--seconds", retry ? "12" : "6", url};
        if (!retry) args.insert(args.begin(), "--no-retry");
        HeadlessViewer run(args);
        std::this_thread::sleep_for(1000ms);
        server.reset();
        if (retry) {
            ASSERT_TRUE(WaitUntil([&] { return run.Err().find("trying again in 2 s") != std::string::npos; }, 10s))
                << run.Err();
            server = std::make_unique<Process>(serve);
            ASSERT_TRUE(WaitForPort(port, 10s));
        }
        ASSERT_TRUE(run.Wait(30s));
        std::string err = run.Err();
        EXPECT_EQ(err.find("secret"), std::string::npos) << err;
        if (retry) {
            EXPECT_NE(err.find(shown + ": Connection refused; trying again in 1 s\n"), std::string::npos) << err;
            EXPECT_NE(err.find(shown + ": playing again\n"), std::string::npos) << err;
            EXPECT_EQ(run.Status(), 0) << err;
        } else {
            EXPECT_NE(err.find(shown + ": Connection refused; giving up\n"), std::string::npos) << err;
            EXPECT_EQ(err.find("trying again"), std::string::npos) << err;
            EXPECT_EQ(run.Status(), 1) << err;
        }
    }
}

TEST(ViewerEnd, ARecordingFolderThatCannotBeWrittenIsRefusedAtOnce) {
    TempDir tmp;
    const std::string file = tmp.path() + "/plain-file";
    ASSERT_EQ(RunCommand("touch '" + file + "'"), 0);
    std::vector<std::string> dirs{file, file + "/sub"};
    // A folder without write permission, unless the tests run as a user
    // who may write anywhere.
    const std::string locked = tmp.path() + "/locked";
    ASSERT_EQ(RunCommand("mkdir '" + locked + "' && chmod 500 '" + locked + "'"), 0);
    if (access(locked.c_str(), W_OK) != 0) dirs.push_back(locked);
    for (const std::string& dir : dirs) {
        SCOPED_TRACE(dir);
        auto start = std::chrono::steady_clock::now();
        HeadlessViewer run({"--audio", "null", "--events", "--seconds", "5", "--record", dir});
        ASSERT_TRUE(run.Wait(10s));
        EXPECT_EQ(run.Status(), 2);
        EXPECT_LT(std::chrono::steady_clock::now() - start, 3s);
        EXPECT_EQ(run.Err().rfind("tamsk-view: cannot record into " + dir + ": ", 0), 0u) << run.Err();
        EXPECT_EQ(run.Out(), "");  // nothing played
    }
    // A wall records each camera in a folder of its own.
    const std::string sample = std::string(TAMSK_SAMPLE_DIR) + "/sample.mp4";
    HeadlessViewer wall({"--audio", "null", "--seconds", "3", "--record", "rec", sample, "rtsp://127.0.0.1:9/x"});
    ASSERT_TRUE(wall.Wait(20s));
    EXPECT_EQ(wall.Status(), 1) << wall.Err();  // the second camera never played
    EXPECT_EQ(FilesIn(wall.dir() + "/rec/sample.mp4", ".avi").size(), 1u) << wall.Err();
    EXPECT_TRUE(std::filesystem::is_directory(wall.dir() + "/rec/127.0.0.1-9-x"));
}

// Members put and called by name before playing; the zones saved at the
// end are the members that load them again, read back the same.
TEST(ViewerEnd, MembersAndZonesFromTheCommandLine) {
    std::string points;
    for (int v : {10, 100, 100, 10}) points += std::to_string(v) + "&";
    for (int i = 4; i < 16; ++i) points += "-1&";
    for (int v : {10, 10, 100, 100}) points += std::to_string(v) + "&";
    for (int i = 4; i < 16; ++i) points += "-1&";
    points += "4&door";
    HeadlessViewer first({"--audio", "null", "--seconds", "1", "--uimode", "multi-zones", "--set", "numOfPolygon=1", "--set",
               "PolyArray=" + points, "--call", "checkIsPolyCompleted()", "--call", "AddZone(\"gate\")",
               "--save-zones", "zones.txt"});
    ASSERT_TRUE(first.Wait(20s));
    EXPECT_EQ(first.Status(), 0) << first.Err();
    EXPECT_EQ(first.Out(), "checkIsPolyCompleted -> 1\nAddZone -> (none)\n");
    std::string saved = ReadWholeFile(first.dir() + "/zones.txt");
    EXPECT_EQ(saved.rfind("numOfPolygon=4\nPolyArray=10&100&100&10&-1&", 0), 0u) << saved;
    EXPECT_NE(saved.find("&4&0&0&0&\n"), std::string::npos) << saved;  // one zone of four points

    const std::string zones = first.dir() + "/zones.txt";
    HeadlessViewer again({"--audio", "null", "--seconds", "1", "--uimode", "multi-zones", "--zones", zones, "--save-zones",
               "zones.txt"});
    ASSERT_TRUE(again.Wait(20s));
    EXPECT_EQ(again.Status(), 0) << again.Err();
    EXPECT_EQ(ReadWholeFile(again.dir() + "/zones.txt"), saved);

    for (const std::vector<std::string>& bad : std::vector<std::vector<std::string>>{
             {"--set", "NoSuchMember=1"}, {"--call", "Play(1, 2, 3)"}, {"--set", "=1"}}) {
        SCOPED_TRACE(bad[1]);
        HeadlessViewer run({"--audio", "null", "--seconds", "1", bad[0], bad[1]});
        ASSERT_TRUE(run.Wait(20s));
        EXPECT_EQ(run.Status(), 2) << run.Err();
    }
}

}  // namespace
}  // namespace tamsk::testing
