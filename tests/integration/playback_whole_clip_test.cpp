// A short clip played from its first picture to its last sound, pass after
// pass: 1 s of red, then 3 s of blue, with a tone over all 4 s.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <utility>
#include <vector>

#include "media/player.h"
#include "tests/support/playback_support.h"
#include "tests/support/sound_support.h"
#include "tests/support/video_support.h"

namespace tamsk {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using testing::PlaybackTest;
using testing::SamplePath;
using testing::ScopedBackend;
using testing::TempDir;

constexpr double kClipSeconds = 4.0;

std::string RedThenBlueClip() {
    return SamplePath("whole-clip-red1s-blue3s.mp4",
                      "-f lavfi -i color=c=red:size=160x120:rate=25:duration=1 "
                      "-f lavfi -i color=c=blue:size=160x120:rate=25:duration=3 "
                      "-f lavfi -i sine=frequency=440:sample_rate=48000:duration=4 "
                      "-filter_complex '[0:v][1:v]concat=n=2:v=1:a=0[v]' -map '[v]' -map 2:a "
                      "-c:v libx264 -preset ultrafast -pix_fmt yuv420p -c:a aac -ac 2");
}

// What the middle of the frame buffer shows: "red", "blue", or its values.
std::string ShownColour(CVeltro* control) {
    testing::FrameCopy frame = testing::CopyFrameBuffer(control);
    if (frame.empty()) return "no picture";
    int rgb[3];
    frame.Rgb(frame.width / 2, frame.height / 2, rgb);
    if (rgb[0] > 200 && rgb[1] < 60 && rgb[2] < 60) return "red";
    if (rgb[0] < 60 && rgb[1] < 60 && rgb[2] > 200) return "blue";
    char text[48];
    std::snprintf(text, sizeof text, "rgb %d %d %d", rgb[0], rgb[1], rgb[2]);
    return text;
}

class PlaybackWholeClipTest : public testing::StoppedRecordingTest {
protected:

    // Waits for the first picture after `presented` and returns when it came.
    Clock::time_point FirstPictureAfter(int64_t presented) {
        EXPECT_TRUE(testing::WaitUntil([&] { return player().videoPicturesPresented.load() > presented; }, 10s));
        return Clock::now();
    }
    void PumpUntil(Clock::time_point when) {
        if (when > Clock::now())
            PumpFor(std::chrono::duration_cast<std::chrono::milliseconds>(when - Clock::now()));
    }

    TempDir dir;
};

// Each pass shows the clip at its own pace to its end and plays all of its
// sound before "stopped"; then the next pass starts from the beginning.
TEST_F(PlaybackWholeClipTest, EveryPassShowsAndSoundsTheWholeClip) {
    const std::string clip = RedThenBlueClip();
    ASSERT_FALSE(clip.empty());
    ScopedBackend backend(ScopedBackend::Spec("wav:" + dir.path() + "/pass-%d.wav"));
    Play(clip);

    // Two passes, each sampled in its first colour and well into its second.
    for (int pass = 0; pass < 2; ++pass) {
        SCOPED_TRACE(pass == 0 ? "first pass" : "second pass");
        if (pass > 0) {
            ASSERT_TRUE(WaitForMessages("stopped", pass, 15s));
        }
        const Clock::time_point start = FirstPictureAfter(pass > 0 ? presentedAtStop[pass - 1] : 0);
        PumpUntil(start + 500ms);
        EXPECT_EQ(ShownColour(control), "red") << "at 0.5 s";
        PumpUntil(start + 2500ms);
        EXPECT_EQ(ShownColour(control), "blue") << "at 2.5 s";
    }

    ASSERT_TRUE(WaitForMessages("stopped", 3, 30s));
    Stop();
    EXPECT_EQ(sink->Count("FileErr"), 0);
    EXPECT_EQ(sink->Count("stopped"), 3);
    for (size_t i = 1; i < stoppedAt.size(); ++i) {
        const double gap = std::chrono::duration<double>(stoppedAt[i] - stoppedAt[i - 1]).count();
        EXPECT_GT(gap, 3.5) << "\"stopped\" " << i << " came before its pass was over";
        EXPECT_LT(gap, 6.0) << "\"stopped\" " << i;
    }
    // 100 pictures a pass, all of them shown before the pass ends.
    for (size_t i = 0; i < presentedAtStop.size(); ++i)
        EXPECT_GE(presentedAtStop[i], static_cast<int64_t>(100 * (i + 1))) << "pass " << i;

    // The three finished passes opened the device once each; the pass that
    // Stop cut short may have opened it a fourth time.
    const std::vector<std::string> files = testing::PassWavFiles(dir.path());
    ASSERT_GE(files.size(), 3u);
    for (size_t i = 0; i < 3; ++i) {
        SCOPED_TRACE(files[i]);
        testing::WavFile w = testing::ReadWav(files[i]);
        ASSERT_TRUE(w.ok);
        EXPECT_NEAR(testing::ToneFrequency(w.data, w.channels, w.rate), 440, 5);
        EXPECT_NEAR(testing::Seconds(w.data.size(), w.channels, w.rate), kClipSeconds, kClipSeconds * 0.05);
    }
    EXPECT_EQ(player().audioBlocksDropped.load(), 0);
}

}  // namespace
}  // namespace tamsk
