// Network inputs against peers that serve them badly or with hostile
// intent: playlists and redirects naming local files, answers whose headers
// never end, a file server without byte ranges, and a live camera that
// keeps sending while the control is paused.
#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>

#include "media/player.h"
#include "tests/support/playback_support.h"
#include "tests/support/video_support.h"

namespace tamsk {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using testing::PlaybackTest;
using testing::Process;
using testing::SamplePath;

std::string PeerScript() { return std::string(TAMSK_SOURCE_DIR) + "/tests/peers/hostile_server.py"; }

// 2 s of H.264 in MPEG-TS: the local file that no network input may reach.
std::string LocalClip() {
    return SamplePath("reach-local-clip.ts",
                      "-f lavfi -i testsrc=size=160x120:rate=25 -t 2 -c:v libx264 -preset ultrafast -pix_fmt yuv420p");
}

// Starts the hostile peer with args and waits until it listens on port.
std::unique_ptr<Process> StartPeer(const std::string& args, int port) {
    auto peer = std::make_unique<Process>("exec python3 '" + PeerScript() + "' " + args);
    EXPECT_TRUE(testing::WaitForPort(port, 10s));
    return peer;
}

// ---- Playlists and redirects: the local file is never shown nor recorded.

class InputReachTest : public PlaybackTest {};

TEST_F(InputReachTest, PlaylistsAndRedirectsNeverOpenALocalFile) {
    const std::string clip = LocalClip();
    ASSERT_FALSE(clip.empty());
    const int port = testing::FreePort();
    auto peer = StartPeer("--http " + std::to_string(port) + " --clip '" + clip + "'", port);
    const std::string base = "http://127.0.0.1:" + std::to_string(port);
    testing::TempDir recordings;
    testing::HostString dir(recordings.path());
    ASSERT_EQ(control->get_SaveAVI(dir, nullptr), S_OK);

    struct Case {
        const char* path;
        bool reachesTheClip;  // only over the network
    } cases[] = {
        {"/local.m3u8", false},
        {"/redirect-file", false},
        {"/redirect-playlist", false},
        {"/good.m3u8", true},  // the same clip served by the peer: a playlist does play
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        const int64_t shownBefore = player().videoPicturesPresented.load();
        const int errorsBefore = sink->Count("FileErr");
        Play(base + c.path);
        if (c.reachesTheClip) {
            EXPECT_TRUE(testing::WaitUntil(
                [&] { return player().videoPicturesPresented.load() >= shownBefore + 10; }, 15s));
        } else {
            // The open fails ("FileErr" for an http address) and nothing was
            // queued, so nothing was shown or recorded.
            EXPECT_TRUE(WaitForMessages("FileErr", errorsBefore + 1, 15s));
            EXPECT_EQ(player().stats.opens.load(), 0);
            EXPECT_EQ(player().stats.packetsQueued.load(), 0);
            EXPECT_EQ(player().videoPicturesPresented.load(), shownBefore);
        }
        Stop();
        EXPECT_EQ(std::filesystem::is_empty(recordings.path()), !c.reachesTheClip);
        player().stats.opens = 0;
        player().stats.packetsQueued = 0;
    }
}

// ---- Opens that never complete: endless header lines, floods of them.

struct HostileCase {
    const char* name;
    const char* peerArgs;  // %d: the port
    const char* url;       // %d: the port
};
void PrintTo(const HostileCase& c, std::ostream* os) { *os << c.name; }

class HostileOpenTest : public PlaybackTest, public ::testing::WithParamInterface<HostileCase> {};

std::string WithPort(const char* pattern, int port) {
    char text[256];
    std::snprintf(text, sizeof text, pattern, port);
    return text;
}

// The open fails at its deadline and the usual rules for a failed open
// follow: "FileErr" once for an http address, a retry each second for RTSP.
TEST_P(HostileOpenTest, OpenFailsAtItsDeadline) {
    const HostileCase& c = GetParam();
    const int port = testing::FreePort();
    auto peer = StartPeer(WithPort(c.peerArgs, port), port);
    Play(WithPort(c.url, port));
    if (std::string(c.url).rfind("http://", 0) == 0) {
        ASSERT_TRUE(WaitForMessages("FileErr", 1, 30s));
        PumpFor(1500ms);
        EXPECT_EQ(sink->Count("FileErr"), 1);
        EXPECT_EQ(player().stats.openAttempts.load(), 1);
    } else {
        ASSERT_TRUE(testing::WaitUntil([&] { return player().stats.openAttempts.load() >= 2; }, 30s));
        EXPECT_TRUE(sink->calls.empty());
    }
    EXPECT_EQ(player().stats.opens.load(), 0);
    const auto stopAt = Clock::now();
    Stop();
    EXPECT_LT(Clock::now() - stopAt, 1s);
}

const HostileCase kHostileCases[] = {
    {"HttpEndlessLine", "--http %d", "http://127.0.0.1:%d/endless-line"},
    {"HttpHeaderFlood", "--http %d", "http://127.0.0.1:%d/header-flood"},
    {"RtspEndlessLine", "--rtsp %d --mode endless-line", "rtsp://127.0.0.1:%d/x"},
    {"RtspHeaderFlood", "--rtsp %d --mode header-flood", "rtsp://127.0.0.1:%d/x"},
};
INSTANTIATE_TEST_SUITE_P(Peers, HostileOpenTest, ::testing::ValuesIn(kHostileCases),
                         [](const ::testing::TestParamInfo<HostileCase>& info) { return info.param.name; });

// ---- A file from a server without byte ranges is still a file.

class HttpFileTest : public testing::StoppedRecordingTest {};

TEST_F(HttpFileTest, FileFromAServerWithoutRangesIsShownWhole) {
    // 6 s, 360 pictures: more than a live input's queue holds, so a file
    // taken for a live source loses pictures. The index is at the front, so
    // the file plays without seeking.
    constexpr int kPictures = 360;
    const std::string clip = SamplePath(
        "http-file-6s-60fps.mp4",
        "-f lavfi -i testsrc=size=160x120:rate=60 -f lavfi -i sine=frequency=440:sample_rate=44100 -t 6 "
        "-c:v libx264 -preset ultrafast -pix_fmt yuv420p -g 60 -c:a aac -movflags +faststart");
    ASSERT_FALSE(clip.empty());
    const std::filesystem::path file(clip);
    const int port = testing::FreePort();
    Process server("exec python3 -m http.server " + std::to_string(port) + " --bind 127.0.0.1 --directory '" +
                   file.parent_path().string() + "' 2>/dev/null");
    ASSERT_TRUE(testing::WaitForPort(port, 10s));

    Play("http://127.0.0.1:" + std::to_string(port) + "/" + file.filename().string());
    ASSERT_TRUE(WaitForMessages("stopped", 1, 40s));
    // Every picture was shown before the teardown.
    ASSERT_EQ(presentedAtStop.size(), 1u);
    EXPECT_GE(presentedAtStop[0], kPictures - 1);
    EXPECT_LE(presentedAtStop[0], kPictures);
}

// A live stream that comes faster than it is shown overflows its queue and
// loses pictures, as live sources do; at its end what is still queued is
// shown, and the pass ends ("stopped") without waiting for the dropped.
TEST_F(HttpFileTest, LiveStreamThatOverflowedItsQueueStillEnds) {
    const int port = testing::FreePort();
    const std::string url = "http://127.0.0.1:" + std::to_string(port) + "/burst.mjpg";
    Process camera("exec ffmpeg -hide_banner -loglevel error -nostdin -f lavfi -i testsrc=size=160x120:rate=25 "
                   "-frames:v 900 -c:v mjpeg -q:v 5 -f mpjpeg -listen 1 " +
                   url);
    ASSERT_TRUE(testing::WaitForListen(port, 10s));
    Play(url);
    ASSERT_TRUE(WaitForMessages("stopped", 1, 40s));
    EXPECT_GT(player().stats.packetsDropped.load(), 0) << "the queue never overflowed: no test";
    ASSERT_EQ(presentedAtStop.size(), 1u);
    EXPECT_GT(presentedAtStop[0], 0);
}

// ---- A paused live HTTP camera: read and discarded while paused.

class PausedCameraTest : public PlaybackTest {};

TEST_F(PausedCameraTest, PauseLeavesNoBacklog) {
    const int port = testing::FreePort();
    const std::string url = "http://127.0.0.1:" + std::to_string(port) + "/cam.mjpg";
    Process camera("exec ffmpeg -hide_banner -loglevel error -nostdin -re -f lavfi -i testsrc=size=320x240:rate=30 "
                   "-c:v mjpeg -q:v 5 -f mpjpeg -listen 1 " +
                   url);
    ASSERT_TRUE(testing::WaitForListen(port, 10s));
    Play(url);
    ASSERT_TRUE(testing::WaitUntil([&] { return player().videoPicturesPresented.load() >= 30; }, 15s));

    control->put_Pause(1);
    PumpFor(200ms);
    const int64_t droppedAtPause = player().stats.packetsDropped.load();
    const int64_t shownAtPause = player().videoPicturesPresented.load();
    PumpFor(3s);
    // The camera's pictures were taken from the connection and dropped.
    EXPECT_GE(player().stats.packetsDropped.load() - droppedAtPause, 45);
    EXPECT_LE(player().videoPicturesPresented.load() - shownAtPause, 2);

    control->put_Pause(0);
    const int64_t shownAtResume = player().videoPicturesPresented.load();
    PumpFor(1s);
    const int64_t shown = player().videoPicturesPresented.load() - shownAtResume;
    // Live again at the camera's own 30 a second, not a replay of 3 s of
    // backlog (which came at 60 to 70 a second).
    EXPECT_GT(shown, 5);
    EXPECT_LE(shown, 45);
}

}  // namespace
}  // namespace tamsk
