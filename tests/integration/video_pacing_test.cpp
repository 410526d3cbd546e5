// How fast pictures are shown: files at the speed of their timestamps (but
// never faster than one per 10 ms), across a jump in the timestamps, and
// nothing while paused, without spinning.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <thread>
#include <filesystem>
#include <vector>

#include "media/player.h"
#include "shell/control.h"
#include "tests/support/playback_support.h"
#include "tests/support/support.h"
#include "tests/support/video_support.h"

namespace tamsk::testing {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// The moments at which the presented-picture count went up, polled every
// few milliseconds while the control plays, for at most `limit`.
std::vector<Clock::time_point> PictureTimes(ViewerControl& viewer, int64_t pictures, std::chrono::milliseconds limit) {
    std::vector<Clock::time_point> times;
    int64_t seen = viewer->player.videoPicturesPresented.load();
    int64_t end = seen + pictures;
    WaitUntil(
        [&] {
            int64_t now = viewer->player.videoPicturesPresented.load();
            while (seen < now) {
                times.push_back(Clock::now());
                ++seen;
            }
            return seen >= end;
        },
        limit);
    return times;
}

double Seconds(Clock::duration d) { return std::chrono::duration<double>(d).count(); }

TEST(VideoPacing, FilesPlayAtTheirOwnRate) {
    struct Case {
        const char* name;
        int rate;
        int frames;
        double minSeconds, maxSeconds;
    } cases[] = {
        // 50 pictures, 49 gaps of 40 ms: about two seconds, not half of one.
        {"pace-25.mp4", 25, 60, 1.85, 2.5},
        // 200 a second is faster than the 10 ms floor allows.
        {"pace-200.mp4", 200, 120, 0.47, 0.8},
    };
    for (const Case& c : cases) {
        std::string clip = SamplePath(c.name, "-f lavfi -i testsrc2=size=320x240:rate=" + std::to_string(c.rate) +
                                                  " -frames:v " + std::to_string(c.frames) +
                                                  " -c:v libx264 -pix_fmt yuv420p -bf 2");
        ASSERT_FALSE(clip.empty());
        ViewerControl viewer(320, 240);
        viewer.Play(clip);
        ASSERT_TRUE(viewer.WaitForPictures(5, 10s));
        std::vector<Clock::time_point> t = PictureTimes(viewer, 50, 10s);
        ASSERT_EQ(t.size(), 50u) << c.name;
        double took = Seconds(t.back() - t.front());
        EXPECT_GE(took, c.minSeconds) << c.name;
        EXPECT_LE(took, c.maxSeconds) << c.name;
    }
}

// A clip over HTTP is a file too, whatever its container: an MPEG-TS clip,
// whose duration the short probe does not find, plays at its own rate as
// the same pictures in MP4 do, not at one picture per 10 ms.
TEST(VideoPacing, HttpClipsPlayAtTheirOwnRateWhateverTheContainer) {
    const std::string args = "-f lavfi -i testsrc2=size=320x240:rate=25 -frames:v 100 -c:v libx264 -pix_fmt yuv420p";
    const std::string ts = SamplePath("pace-http-25.ts", args);
    const std::string mp4 = SamplePath("pace-http-25.mp4", args + " -movflags +faststart");
    ASSERT_FALSE(ts.empty() || mp4.empty());
    ASSERT_EQ(std::filesystem::path(ts).parent_path(), std::filesystem::path(mp4).parent_path());
    const int port = FreePort();
    Process server("exec python3 -m http.server " + std::to_string(port) + " --bind 127.0.0.1 --directory '" +
                   std::filesystem::path(ts).parent_path().string() + "' 2>/dev/null");
    ASSERT_TRUE(WaitForPort(port, 10s));
    for (const std::string& clip : {ts, mp4}) {
        const std::string url =
            "http://127.0.0.1:" + std::to_string(port) + "/" + std::filesystem::path(clip).filename().string();
        SCOPED_TRACE(url);
        ViewerControl viewer(320, 240);
        viewer.Play(url);
        ASSERT_TRUE(viewer.WaitForPictures(5, 10s));
        std::vector<Clock::time_point> t = PictureTimes(viewer, 50, 10s);
        ASSERT_EQ(t.size(), 50u);
        // 49 gaps of 40 ms; at 10 ms a picture it would be half a second.
        const double took = Seconds(t.back() - t.front());
        EXPECT_GE(took, 1.85);
        EXPECT_LE(took, 2.5);
    }
}

// Two seconds, then the timestamps jump an hour ahead for two more: the
// clock is set again at the jump instead of waiting for it.
TEST(VideoPacing, TimestampJumpCausesNoGap) {
    std::string a = BarsClip("jump-a.ts", 320, 240, 50, "-c:v libx264 -pix_fmt yuv420p");
    std::string b = SamplePath("jump-b.ts", "-f lavfi -i smptebars=size=320x240:rate=25 -frames:v 50 "
                                            "-c:v libx264 -pix_fmt yuv420p -output_ts_offset 3600");
    ASSERT_FALSE(a.empty() || b.empty());
    std::string both = std::filesystem::path(a).parent_path() / "jump-ab.ts";
    ASSERT_EQ(RunCommand("cat '" + a + "' '" + b + "' > '" + both + "'"), 0);
    ViewerControl viewer(320, 240);
    viewer.Play(both);
    ASSERT_TRUE(viewer.WaitForPictures(1, 10s));
    std::vector<Clock::time_point> t = PictureTimes(viewer, 90, 15s);
    ASSERT_EQ(t.size(), 90u);
    double longest = 0;
    for (size_t i = 1; i < t.size(); ++i) longest = std::max(longest, Seconds(t[i] - t[i - 1]));
    EXPECT_LT(longest, 1.1);
    EXPECT_GT(Seconds(t.back() - t.front()), 3.0) << "still paced on both sides of the jump";
}

// Pictures the decoder still holds at the end of a file (B-frames) are
// shown too: one pass presents every picture ffprobe counts, all before
// "stopped". The clip lasts less than a second, so the next pass waits out
// the second and the count can be read in between.
class PassTest : public PlaybackTest {};

TEST_F(PassTest, EveryPictureOfAPassIsShownBeforeStopped) {
    std::string clip = SamplePath("pass-bframes.mp4", "-f lavfi -i smptebars=size=320x240:rate=50 -frames:v 15 "
                                                      "-c:v libx264 -pix_fmt yuv420p -bf 3 -g 8");
    ASSERT_FALSE(clip.empty());
    int64_t frames = ProbeFrameCount(clip);
    ASSERT_EQ(frames, 15);
    Play(clip);
    ASSERT_TRUE(WaitForMessages("stopped", 1, 10s));
    int64_t shown = player().videoPicturesPresented.load();
    ASSERT_EQ(player().stats.opens.load(), 1) << "the second pass began too early to count";
    EXPECT_EQ(shown, frames);
}

TEST(VideoPacing, PauseHoldsThePictureWithoutSpinning) {
    std::string clip = BarsClip("pause-mjpeg.avi", 320, 240, 250, "-c:v mjpeg -q:v 5");
    ASSERT_FALSE(clip.empty());
    ViewerControl viewer(320, 240);
    viewer.Play(clip);
    ASSERT_TRUE(viewer.WaitForPictures(5, 10s));
    viewer->put_Pause(1);
    std::this_thread::sleep_for(100ms);
    int64_t held = viewer->player.videoPicturesPresented.load();
    double cpu = ProcessCpuSeconds();
    auto start = Clock::now();
    std::this_thread::sleep_for(2s);
    double used = (ProcessCpuSeconds() - cpu) / Seconds(Clock::now() - start);
    EXPECT_EQ(viewer->player.videoPicturesPresented.load(), held);
    EXPECT_LT(used, 0.05) << "share of one core while paused";
    viewer->put_Pause(0);
    EXPECT_TRUE(viewer.WaitForPictures(5, 5s));
}

}  // namespace
}  // namespace tamsk::testing
