// HTTP sources served by the ffmpeg command: an MJPEG camera-style stream,
// read live, and a peer that goes silent.
#include <signal.h>

#include <memory>

#include "tests/support/playback_support.h"
#include "tests/support/video_support.h"

namespace tamsk {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using testing::PlaybackTest;
using testing::Process;

// `ffmpeg -listen 1` serving one client an endless MJPEG stream.
class PlaybackHttpTest : public PlaybackTest {
protected:
    void SetUp() override {
        PlaybackTest::SetUp();
        const int port = testing::FreePort();
        url = "http://127.0.0.1:" + std::to_string(port) + "/x.mjpg";
        peer = std::make_unique<Process>(
            "exec ffmpeg -hide_banner -loglevel error -nostdin -re -f lavfi -i testsrc=size=320x240:rate=25 "
            "-c:v mjpeg -q:v 5 -f mpjpeg -listen 1 " +
            url);
        // Only looked at, never connected to: the peer serves one client.
        ASSERT_TRUE(testing::WaitForListen(port, 10s));
    }
    std::string url;
    std::unique_ptr<Process> peer;
};

TEST_F(PlaybackHttpTest, StreamIsReadAsALiveSource) {
    Play(url);
    ASSERT_TRUE(testing::WaitUntil([&] { return player().videoPacketsDone.load() >= 25; }, 10s));
    EXPECT_EQ(player().finiteInput.load(), 0);
    EXPECT_EQ(player().stats.opens.load(), 1);
    EXPECT_TRUE(sink->calls.empty());
}

TEST_F(PlaybackHttpTest, PeerThatFallsSilentEndsThePass) {
    Play(url);
    ASSERT_TRUE(testing::WaitUntil([&] { return player().videoPacketsDone.load() >= 10; }, 10s));
    peer->Signal(SIGSTOP);
    // The connection stays open and nothing more comes: the five-second
    // read time-out turns that into the read error that raises "stopped".
    EXPECT_TRUE(WaitForMessages("stopped", 1, 9s));
    EXPECT_EQ(player().stats.readErrors.load(), 1);
}

}  // namespace
}  // namespace tamsk
