// RTSP through the whole pipeline against GStreamer's RTSP server: reading,
// the reconnect policy when the server dies or falls silent, Stop while
// waiting to reconnect, the fallback to TCP, and a long pause.
#include <signal.h>
#include <unistd.h>

#include <mutex>

#include "platform/debug/debug.h"
#include "tests/support/playback_support.h"

namespace tamsk {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using testing::PlaybackTest;
using testing::RtspPeer;

class PlaybackRtspTest : public PlaybackTest {
protected:
    void SetUp() override {
        PlaybackTest::SetUp();
        ASSERT_TRUE(peer.Start()) << "RTSP peer did not come up";
    }
    // Waits until n more video packets than now were decoded in this pass.
    bool WaitForVideo(int64_t n, std::chrono::milliseconds timeout) {
        const int opens = player().stats.opens.load();
        const int64_t start = player().videoPacketsDone.load();
        return testing::WaitUntil(
            [&] {
                // A new pass counts from zero again.
                int64_t base = player().stats.opens.load() == opens ? start : 0;
                return player().videoPacketsDone.load() >= base + n;
            },
            timeout);
    }
    // Waits until counter reaches n; returns when it did.
    Clock::time_point WaitForCount(const std::atomic<int32_t>& counter, int n, std::chrono::milliseconds timeout) {
        EXPECT_TRUE(testing::WaitUntil([&] { return counter.load() >= n; }, timeout)) << "waited for " << n;
        return Clock::now();
    }
    RtspPeer peer{"--audio"};
};

TEST_F(PlaybackRtspTest, StreamIsReadWithItsSound) {
    std::mutex mutex;
    std::string unused;
    SetDebugCapture([&](const std::string& line) {
        std::lock_guard<std::mutex> g(mutex);
        if (line.find("was not used") != std::string::npos) unused += line;
    });
    Play(peer.url());
    EXPECT_TRUE(WaitForVideo(50, 15s));
    EXPECT_TRUE(testing::WaitUntil([&] { return player().audioPacketsDone.load() >= 20; }, 10s));
    SetDebugCapture({});
    EXPECT_EQ(player().finiteInput.load(), 0);
    EXPECT_EQ(player().stats.readErrors.load(), 0);
    // Every option given to the library was taken by it.
    EXPECT_EQ(unused, "");
    EXPECT_TRUE(sink->calls.empty());
}

TEST_F(PlaybackRtspTest, KilledServerIsReopenedTenSecondsLaterWithoutAnEvent) {
    Play(peer.url());
    ASSERT_TRUE(WaitForVideo(25, 15s));
    peer.Kill();
    const auto failedAt = WaitForCount(player().stats.readErrors, 1, 10s);
    PumpFor(3s);
    ASSERT_TRUE(peer.Start());
    const auto reopenedAt = WaitForCount(player().stats.opens, 2, 30s);
    EXPECT_GE(reopenedAt - failedAt, 9500ms);
    EXPECT_TRUE(WaitForVideo(25, 15s));
    EXPECT_TRUE(sink->calls.empty());
}

TEST_F(PlaybackRtspTest, SilentServerCountsAsAReadErrorAndIsReplaced) {
    Play(peer.url());
    ASSERT_TRUE(WaitForVideo(25, 15s));
    // Packets stop, the connection stays open.
    peer.Signal(SIGSTOP);
    WaitForCount(player().stats.readErrors, 1, 12s);
    // A new server (another picture) takes its place.
    peer.Kill();
    ASSERT_TRUE(peer.Start("--pattern snow"));
    WaitForCount(player().stats.opens, 2, 30s);
    EXPECT_TRUE(WaitForVideo(25, 15s));
    EXPECT_TRUE(sink->calls.empty());
}

TEST_F(PlaybackRtspTest, StopIsPromptWhileWaitingToReconnect) {
    Play(peer.url());
    ASSERT_TRUE(WaitForVideo(10, 15s));
    peer.Kill();
    WaitForCount(player().stats.readErrors, 1, 10s);
    PumpFor(1s);
    const auto t = Clock::now();
    EXPECT_EQ(Stop(), 0);
    EXPECT_LT(Clock::now() - t, 2s);
}

TEST_F(PlaybackRtspTest, ManyPlayStopCyclesLeaveNothingBehind) {
    // One round first: helper threads of the process come up lazily and stay.
    Play(peer.url());
    Stop();
    const int threadsAtStart = testing::ThreadCount();
    for (int i = 0; i < 200; ++i) {
        Play(peer.url());
        // Stop lands while connecting, setting up and reading.
        if (i % 5) std::this_thread::sleep_for(std::chrono::milliseconds(i % 40));
        ASSERT_EQ(Stop(), 0);
        ASSERT_EQ(control->readThread, nullptr);
        ASSERT_EQ(control->timerPeriodRefs, 0);
    }
    EXPECT_EQ(TimerPeriodRequests(), 0);
    // A joined thread may still be listed by the kernel for a moment.
    EXPECT_TRUE(testing::WaitUntil([&] { return testing::ThreadCount() <= threadsAtStart; }, std::chrono::seconds(5)))
        << testing::ThreadCount() << " threads, " << threadsAtStart << " at the start";
    // The server took no harm: a last round plays.
    Play(peer.url());
    EXPECT_TRUE(WaitForVideo(10, 15s));
}

TEST_F(PlaybackRtspTest, LongPauseResumesWithoutReconnecting) {
    Play(peer.url());
    ASSERT_TRUE(WaitForVideo(25, 15s));
    control->put_Pause(1);
    // Longer than the server's 60-second session time-out.
    PumpFor(90s);
    control->put_Pause(0);
    EXPECT_TRUE(WaitForVideo(25, 10s));
    EXPECT_EQ(player().stats.opens.load(), 1);
    EXPECT_EQ(player().stats.readErrors.load(), 0);
}

// Drops the UDP datagrams the RTSP server sends from its ports, for as long
// as it lives. Needs root and iptables; ok() says whether the rule is in.
class UdpBlock {
public:
    UdpBlock(int low, int high) {
        rule_ = "INPUT -i lo -p udp --sport " + std::to_string(low) + ":" + std::to_string(high) +
                " -m comment --comment tamsk-test-" + std::to_string(getpid()) + " -j DROP";
        ok_ = testing::RunCommand("iptables -w 5 -I " + rule_ + " 2>/dev/null") == 0;
    }
    ~UdpBlock() {
        if (ok_) testing::RunCommand("iptables -w 5 -D " + rule_ + " 2>/dev/null");
    }
    bool ok() const { return ok_; }

private:
    std::string rule_;
    bool ok_ = false;
};

TEST(PlaybackRtspTransport, WithUdpBlockedTheStreamPlaysOverTcp) {
    if (testing::RunCommand("command -v iptables >/dev/null 2>&1") != 0) GTEST_SKIP() << "no iptables";
    setenv("TAMSK_AUDIO", "null", 0);
    // The server sends RTP and RTCP only from these ports.
    const int low = 20000 + (getpid() % 20000);
    RtspPeer peer("--udp-ports " + std::to_string(low) + ":" + std::to_string(low + 19));
    UdpBlock block(low, low + 19);
    if (!block.ok()) GTEST_SKIP() << "iptables cannot change the rules here";
    ASSERT_TRUE(peer.Start());

    CVeltro* control = CVeltro::Create();
    ASSERT_NE(control->ActivateInPlace(160, 120), 0u);
    testing::PlayUrl(control, peer.url());
    // Five seconds of silence on UDP, then the library sets up over TCP.
    EXPECT_TRUE(testing::WaitUntil([&] { return control->player.videoPacketsDone.load() >= 10; }, 12s));
    EXPECT_EQ(control->player.stats.opens.load(), 1);
    EXPECT_EQ(control->player.stats.readErrors.load(), 0);
    testing::StopControl(control);
    control->Release();
}

}  // namespace
}  // namespace tamsk
