// Network inputs against peers that serve them badly or with hostile
// intent: playlists and redirects naming local files, answers whose headers
// never end, a file server without byte ranges, and a live camera that
// keeps sending while the control is paused.
#include <gtest/gtest.h>

#include <stdlib.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <memory>
#include <mutex>
#include <sstream>
#include <string>

#include "media/input.h"
#include "media/player.h"
#include "media/stream_state.h"
#include "platform/debug/debug.h"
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

// ---- Addresses that arrive from the network lead only to cameras.

// The ports of the peers a case lets pass the loopback rule (the peers
// listen on 127.0.0.1 as the services they must not reach do).
std::atomic<int> gPeerPorts[4];
bool IsTestPeer(const char* host, int port) {
    if (std::strcmp(host, "127.0.0.1") != 0) return false;
    for (const std::atomic<int>& p : gPeerPorts)
        if (p.load() == port) return true;
    return false;
}

// Watches the debug channel for the causes of refusals, and keeps the
// loopback rule off unless a case turns it on.
class AddressRuleTest : public PlaybackTest {
protected:
    void SetUp() override {
        unsetenv("TAMSK_REFUSE_LOOPBACK");
        for (std::atomic<int>& p : gPeerPorts) p = 0;
        SetLoopbackPeerCheckForTests(IsTestPeer);
        PlaybackTest::SetUp();
        SetDebugCapture([this](const std::string& text) {
            std::lock_guard<std::mutex> g(linesLock);
            lines += text;
        });
    }
    void TearDown() override {
        PlaybackTest::TearDown();
        SetDebugCapture({});
        unsetenv("TAMSK_REFUSE_LOOPBACK");
        SetLoopbackPeerCheckForTests(nullptr);
    }
    // Lets the peer on 127.0.0.1:port pass while loopback hosts are refused.
    static void AllowPeer(int port) {
        for (std::atomic<int>& p : gPeerPorts) {
            int none = 0;
            if (p.compare_exchange_strong(none, port)) return;
        }
        ADD_FAILURE() << "too many peers";
    }
    // What a host's reader of the debug channel makes of the lines so far
    // about url.
    StreamStatus StatusOf(const std::string& url) {
        StreamStateReader reader(url);
        reader.Start(url);
        std::lock_guard<std::mutex> g(linesLock);
        std::istringstream in(lines);
        for (std::string line; std::getline(in, line);) reader.Line(line);
        return reader.Status();
    }
    bool Said(const std::string& text) {
        std::lock_guard<std::mutex> g(linesLock);
        return lines.find(text) != std::string::npos;
    }
    // Plays url until pictures come (true) or the open fails for good.
    void ExpectPlays(const std::string& url) {
        const int64_t shownBefore = player().videoPicturesPresented.load();
        Play(url);
        EXPECT_TRUE(testing::WaitUntil(
            [&] { return player().videoPicturesPresented.load() >= shownBefore + 10; }, 20s));
        Stop();
    }
    // Plays url and expects its refusal: the cause is written (a line
    // holding `cause`), nothing is opened or shown, and an http address
    // raises "FileErr" once. Where the library itself refuses what we
    // would, its failure to open counts too (`orCannotOpen`).
    void ExpectRefused(const std::string& url, const std::string& cause, bool orCannotOpen = false) {
        const int errorsBefore = sink->Count("FileErr");
        const int64_t shownBefore = player().videoPicturesPresented.load();
        player().stats.opens = 0;
        Play(url);
        EXPECT_TRUE(testing::WaitUntil(
            [&] { return Said(cause) || (orCannotOpen && Said("OpenStream: cannot open " + url + ":")); }, 15s))
            << "no line " << cause;
        if (url.rfind("http://", 0) == 0) {
            EXPECT_TRUE(WaitForMessages("FileErr", errorsBefore + 1, 15s));
        }
        EXPECT_EQ(player().stats.opens.load(), 0);
        EXPECT_EQ(player().videoPicturesPresented.load(), shownBefore);
        Stop();
    }
    // The lines a peer's --log file holds.
    static std::string Logged(const std::string& path) {
        std::ifstream in(path);
        std::stringstream all;
        all << in.rdbuf();
        return all.str();
    }
    // A loopback TCP service that notes every connection that sends
    // something; its address ("127.0.0.1:PORT") in `service`.
    void StartService() {
        const int port = testing::FreePort();
        servicePeer = StartPeer(
            "--tcp " + std::to_string(port) + " --log '" + serviceLog + "' --connects '" + serviceConnects + "'", port);
        service = "127.0.0.1:" + std::to_string(port);
        // The connection that found the service listening is not one of
        // the control's.
        EXPECT_TRUE(testing::WaitUntil([&] { return !Logged(serviceConnects).empty(); }, 5s));
        std::filesystem::remove(serviceConnects);
    }

    std::mutex linesLock;
    std::string lines;
    testing::TempDir logs;
    const std::string serviceLog = logs.path() + "/service.log";
    const std::string serviceConnects = logs.path() + "/service-connects.log";
    std::unique_ptr<Process> servicePeer;
    std::string service;
};

// A playlist's variant or a redirect naming gopher or tcp is never
// connected to. (The library follows a redirect by itself; one that changes
// the scheme it refuses on its own, and one it would follow is checked once
// it has: see RedirectRefusal.)
TEST_F(AddressRuleTest, PlaylistsAndRedirectsToOtherSchemesAreRefused) {
    const std::string clip = LocalClip();
    ASSERT_FALSE(clip.empty());
    StartService();
    const int port = testing::FreePort();
    auto peer = StartPeer("--http " + std::to_string(port) + " --clip '" + clip + "'", port);
    const std::string base = "http://127.0.0.1:" + std::to_string(port);
    const std::string self = "127.0.0.1:" + std::to_string(port);

    struct Case {
        std::string path;
        std::string cause;
        bool orCannotOpen;
    } cases[] = {
        {"/master?to=gopher://" + service + "/", "OpenStream: gopher://" + service + "/ is refused", false},
        {"/master?to=tcp://" + service, "OpenStream: tcp://" + service + " is refused", false},
        {"/moved?to=gopher://" + service + "/", "is refused: redirected to gopher://" + service + "/", true},
        {"/moved?to=tcp://" + service, "is refused: redirected to tcp://" + service, true},
        // Served by the peer itself, which would answer an HTTP request.
        {"/moved?to=gopher://" + self + "/clip.ts", "is refused: redirected to gopher://" + self, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        ExpectRefused(base + c.path, c.cause, c.orCannotOpen);
    }
    EXPECT_EQ(Logged(serviceLog), "") << "the service was reached";

    // A camera's own HLS over HTTP, through a variant and a redirect.
    ExpectPlays(base + "/master?to=" + base + "/good.m3u8");
    ExpectPlays(base + "/moved?to=" + base + "/good.m3u8");
}

// The host's own address names a camera or a file, nothing else; the
// cause is written and nothing is connected to.
TEST_F(AddressRuleTest, HostsAddressNamesACameraOrAFile) {
    const std::string clip = LocalClip();
    ASSERT_FALSE(clip.empty());
    StartService();
    const std::string urls[] = {"gopher://" + service + "/",    "tcp://" + service,
                                "ftp://" + service + "/a.ts",   "rtmp://" + service + "/live",
                                "concat:" + clip + "|" + clip, "subfile,,start,0,end,0,,:" + clip};
    for (const std::string& url : urls) {
        SCOPED_TRACE(url);
        ExpectRefused(url, "OpenStream: " + url + " is refused");
    }
    EXPECT_EQ(Logged(serviceLog), "") << "the service was reached";
    ExpectPlays(clip);
    ExpectPlays("file:" + clip);
}

// With TAMSK_REFUSE_LOOPBACK=1 a loopback host is refused, named by the
// host or reached from a local playlist; local files still play. The peer
// is asked for nothing.
TEST_F(AddressRuleTest, LoopbackHostsAreRefusedWhileTheEnvironmentSaysSo) {
    const std::string clip = LocalClip();
    ASSERT_FALSE(clip.empty());
    testing::TempDir dir;
    const std::string peerLog = dir.path() + "/peer.log";
    const int port = testing::FreePort();
    auto peer = StartPeer("--http " + std::to_string(port) + " --clip '" + clip + "' --log '" + peerLog + "'", port);
    const std::string segment = "http://127.0.0.1:" + std::to_string(port) + "/clip.ts";
    const std::string playlist = dir.path() + "/local.m3u8";
    std::ofstream(playlist) << "#EXTM3U\n#EXT-X-VERSION:3\n#EXT-X-TARGETDURATION:4\n#EXT-X-MEDIA-SEQUENCE:0\n"
                               "#EXTINF:2.0,\n"
                            << segment << "\n#EXT-X-ENDLIST\n";

    // Without the rule both play.
    ExpectPlays(segment);
    ExpectPlays(playlist);
    ASSERT_NE(Logged(peerLog), "");
    std::filesystem::remove(peerLog);

    setenv("TAMSK_REFUSE_LOOPBACK", "1", 1);
    ExpectRefused(segment, "OpenStream: " + segment + " is refused: its host is a loopback address");
    const std::string byName = "http://localhost:" + std::to_string(port) + "/clip.ts";
    ExpectRefused(byName, "OpenStream: " + byName + " is refused: its host is a loopback address");
    ExpectRefused(playlist, "OpenStream: " + segment + " is refused: its host is a loopback address");
    EXPECT_EQ(Logged(peerLog), "") << "the peer was asked";
    ExpectPlays(clip);
}

// An RTSP server's redirect keeps to RTSP: one to gopher:// that names a
// camera does not play it; one to rtsp:// does.
TEST_F(AddressRuleTest, RtspRedirectKeepsToRtsp) {
    testing::RtspPeer camera;
    ASSERT_TRUE(camera.Start());
    const std::string cameraUrl = camera.url();
    const std::string asGopher = "gopher://127.0.0.1:" + std::to_string(camera.port()) + "/x";
    struct Case {
        std::string location;
        bool plays;
    } cases[] = {{asGopher, false}, {cameraUrl, true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.location);
        const int port = testing::FreePort();
        auto peer = StartPeer("--rtsp " + std::to_string(port) + " --mode redirect --location '" + c.location + "'",
                              port);
        const std::string url = "rtsp://127.0.0.1:" + std::to_string(port) + "/x";
        if (c.plays)
            ExpectPlays(url);
        else
            ExpectRefused(url, "OpenStream: " + url + " is refused: redirected to " + c.location, true);
    }
}

// While loopback hosts are refused, an RTSP server's redirect to a loopback
// service ends the open before the library sends the service a byte, and a
// host reads the cause as a refusal; without the rule the redirect is
// followed. A redirect to a host that passes the rule plays.
TEST_F(AddressRuleTest, RtspRedirectToALoopbackServiceIsRefusedBeforeAnyRequest) {
    testing::RtspPeer camera;
    ASSERT_TRUE(camera.Start());
    StartService();
    const std::string toService = "rtsp://" + service + "/x";
    struct Case {
        const char* name;
        bool refuseLoopback;
        std::string location;
        enum { Refused, ServiceAsked, Plays } outcome;
    } cases[] = {
        {"refused", true, toService, Case::Refused},
        {"followed without the rule", false, toService, Case::ServiceAsked},
        {"to a camera that passes the rule", true, camera.url(), Case::Plays},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::filesystem::remove(serviceLog);
        std::filesystem::remove(serviceConnects);
        for (std::atomic<int>& p : gPeerPorts) p = 0;
        AllowPeer(camera.port());
        if (c.refuseLoopback)
            setenv("TAMSK_REFUSE_LOOPBACK", "1", 1);
        else
            unsetenv("TAMSK_REFUSE_LOOPBACK");
        const int port = testing::FreePort();
        AllowPeer(port);
        auto peer = StartPeer("--rtsp " + std::to_string(port) + " --mode redirect --location '" + c.location + "'",
                              port);
        const std::string url = "rtsp://127.0.0.1:" + std::to_string(port) + "/x";
        switch (c.outcome) {
        case Case::Refused: {
            const std::string cause = "redirected to " + toService + ": its host is a loopback address";
            ExpectRefused(url, "OpenStream: " + url + " is refused: " + cause);
            const StreamStatus status = StatusOf(url);
            EXPECT_EQ(status.trouble, StreamTrouble::Refused);
            EXPECT_NE(status.cause.find(cause), std::string::npos) << status.cause;
            PumpFor(300ms);  // what the service may still log
            EXPECT_EQ(Logged(serviceLog), "") << "the service was sent a request";
            // The connection the library had begun when it was stopped is
            // all the service sees, if anything.
            const std::string connects = Logged(serviceConnects);
            EXPECT_TRUE(connects == "" || connects == "connect\n") << connects;
            break;
        }
        case Case::ServiceAsked:
            Play(url);
            EXPECT_TRUE(testing::WaitUntil([&] { return Logged(serviceLog).rfind("OPTIONS " + toService, 0) == 0; },
                                           15s))
                << Logged(serviceLog);
            Stop();
            break;
        case Case::Plays:
            ExpectPlays(url);
            break;
        }
    }
}

// A camera that answers a UDP SETUP naming another host as the stream's
// source (127.0.0.2, where a loopback service listens) would get the
// library's first packets sent there. While loopback hosts are refused the
// stream comes over the RTSP connection instead, and nothing reaches the
// other host.
TEST_F(AddressRuleTest, RtspCameraCannotSendTheStreamsPacketsElsewhere) {
    const std::string h264 = SamplePath("udp-elsewhere.h264",
                                        "-f lavfi -i testsrc=size=160x120:rate=25 -t 2 -c:v libx264 -preset ultrafast "
                                        "-pix_fmt yuv420p -f h264");
    ASSERT_FALSE(h264.empty());
    const std::string udpLog = logs.path() + "/udp.log";
    const int udpPort = testing::FreePort();
    const int port = testing::FreePort();
    auto peer = StartPeer("--rtsp " + std::to_string(port) + " --mode udp-elsewhere --location 127.0.0.2 --udp-port " +
                              std::to_string(udpPort) + " --udp " + std::to_string(udpPort) +
                              " --udp-host 127.0.0.2 --log '" + udpLog + "' --h264 '" + h264 + "'",
                          port);
    const std::string url = "rtsp://127.0.0.1:" + std::to_string(port) + "/x";

    // Without the rule the library's first packets go where the camera said.
    Play(url);
    EXPECT_TRUE(testing::WaitUntil([&] { return !Logged(udpLog).empty(); }, 15s)) << "no test: nothing was sent";
    Stop();

    std::filesystem::remove(udpLog);
    setenv("TAMSK_REFUSE_LOOPBACK", "1", 1);
    AllowPeer(port);
    ExpectPlays(url);
    PumpFor(300ms);
    EXPECT_EQ(Logged(udpLog), "") << "a datagram reached 127.0.0.2";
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
