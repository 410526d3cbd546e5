// Sound from live sources (an RTSP server, an HTTP MPEG-TS stream): the
// tone arrives, and a slow sound device makes the control drop sound rather
// than fall behind.
#include <gtest/gtest.h>

#include "media/player.h"
#include "tests/support/playback_support.h"
#include "tests/support/sound_support.h"
#include "tests/support/video_support.h"

namespace tamsk {
namespace {

using namespace std::chrono_literals;
using testing::PlaybackTest;
using testing::Process;
using testing::RecordingOptions;
using testing::SamplePath;
using testing::ScopedBackend;
using testing::SoundCapture;

// A 440 Hz tone of 300 ms at the start of every second.
constexpr const char* kBeeps =
    "-f lavfi -i \"aevalsrc=if(lt(mod(t\\,1)\\,0.3)\\,0.8*sin(2*PI*440*t)\\,0):s=48000\"";

class AudioLiveTest : public PlaybackTest {
protected:
    // Starts an RTSP server streaming the beeps; returns its address.
    std::string StartRtspPeer() {
        const std::string file = SamplePath("audio-beeps-20s.mp4", std::string(kBeeps) + " -t 20 -ac 2 -c:a aac");
        EXPECT_FALSE(file.empty());
        const int port = testing::FreePort();
        peer = std::make_unique<Process>("exec /usr/bin/python3 " TAMSK_SOURCE_DIR
                                         "/tests/integration/audio_rtsp_peer.py " +
                                         std::to_string(port) + " '" + file + "'");
        EXPECT_TRUE(testing::WaitForPort(port, 15s));
        return "rtsp://127.0.0.1:" + std::to_string(port) + "/tone";
    }

    // Starts ffmpeg serving the beeps as a live MPEG-TS stream over HTTP.
    std::string StartHttpPeer(int seconds) {
        const int port = testing::FreePort();
        const std::string url = "http://127.0.0.1:" + std::to_string(port) + "/live.ts";
        peer = std::make_unique<Process>("exec ffmpeg -hide_banner -loglevel error -nostdin -re " +
                                         std::string(kBeeps) + " -t " + std::to_string(seconds) +
                                         " -ac 2 -c:a aac -f mpegts -listen 1 " + url);
        // Looked up without connecting: the peer serves its first client only.
        EXPECT_TRUE(testing::WaitForListen(port, 15s));
        return url;
    }

    // Plays for the given time, then stops.
    void PlayFor(const std::string& url, std::chrono::milliseconds time) {
        Play(url);
        PumpFor(time);
        EXPECT_EQ(player().finiteInput.load(), 0) << "a live source";
        Stop();
    }

    std::unique_ptr<Process> peer;
};

TEST_F(AudioLiveTest, RtspToneArrives) {
    auto capture = std::make_shared<SoundCapture>();
    ScopedBackend backend(ScopedBackend::Recording(capture));
    PlayFor(StartRtspPeer(), 5s);
    EXPECT_EQ(capture->format.nChannels, 2);
    EXPECT_EQ(capture->format.nSamplesPerSec, 48000u);
    std::vector<testing::Beep> beeps = testing::FindBeeps(*capture, 2, 48000);
    ASSERT_GE(beeps.size(), 3u);
    // The second beep, played whole at this speed: 200 ms of it.
    std::vector<uint8_t> bytes = capture->Bytes();
    ASSERT_GE(bytes.size(), beeps[1].byte + 4 * 9600);
    std::vector<uint8_t> tone(bytes.begin() + static_cast<long>(beeps[1].byte),
                              bytes.begin() + static_cast<long>(beeps[1].byte + 4 * 9600));
    EXPECT_NEAR(testing::ToneFrequency(tone, 2, 48000), 440, 5);
    EXPECT_LT(testing::LatencyGrowth(beeps, 1.0), 0.3);
}

// A device at half speed: blocks beyond the four in flight are dropped, so
// each beep is still heard about when it was sent.
TEST_F(AudioLiveTest, RtspSlowDeviceDropsInsteadOfLagging) {
    auto capture = std::make_shared<SoundCapture>();
    ScopedBackend backend(ScopedBackend::Recording(capture, {.timeScale = 2.0}));
    PlayFor(StartRtspPeer(), 7s);
    EXPECT_GT(player().audioBlocksDropped.load(), 0);
    std::vector<testing::Beep> beeps = testing::FindBeeps(*capture, 2, 48000);
    ASSERT_GE(beeps.size(), 4u);
    // Waiting for blocks would fall behind by half a second every second.
    EXPECT_LT(testing::LatencyGrowth(beeps, 1.0), 0.5);
}

// A live HTTP stream and a device 2% slow, for a minute: waiting for blocks
// would put the sound 1.2 s behind; dropping keeps it where it was.
TEST_F(AudioLiveTest, LiveHttpLatencyStaysBoundedOverAMinute) {
    auto capture = std::make_shared<SoundCapture>();
    ScopedBackend backend(ScopedBackend::Recording(capture, {.timeScale = 1.02}));
    PlayFor(StartHttpPeer(70), 62s);
    std::vector<testing::Beep> beeps = testing::FindBeeps(*capture, 2, 48000);
    ASSERT_GE(beeps.size(), 55u);
    EXPECT_LT(testing::LatencyGrowth(beeps, 1.0), 1.0);
    EXPECT_GT(player().audioBlocksDropped.load(), 0);
}

}  // namespace
}  // namespace tamsk
