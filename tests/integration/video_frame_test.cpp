// The picture that reaches the frame buffer, from real sources in each of
// the decoders' codecs: files, an HTTP MJPEG camera and RTSP.
#include <gtest/gtest.h>

#include <ostream>

#include <filesystem>

#include "media/player.h"
#include "shell/control.h"
#include "tests/support/support.h"
#include "tests/support/video_support.h"

namespace tamsk::testing {
namespace {

using namespace std::chrono_literals;

struct FileCase {
    const char* name;
    const char* codecArgs;
};
void PrintTo(const FileCase& c, std::ostream* os) { *os << c.name; }


class VideoFileTest : public ::testing::TestWithParam<FileCase> {};

// Each codec's pictures arrive as the bars, at the buffer's size. MJPEG
// comes full range at 4:2:2 and must not be read as 4:2:0 video range.
TEST_P(VideoFileTest, FrameBufferHoldsTheBars) {
    const FileCase& c = GetParam();
    std::string clip = BarsClip(c.name, 640, 480, 75, c.codecArgs);
    ASSERT_FALSE(clip.empty());
    ViewerControl viewer(640, 480);
    viewer.Play(clip);
    ASSERT_TRUE(viewer.WaitForPictures(5, 10s));
    FrameCopy frame = CopyFrameBuffer(viewer.get());
    EXPECT_EQ(frame.width, 640);
    EXPECT_EQ(frame.height, 480);
    EXPECT_EQ(MismatchedProbes(frame, BarProbes(), 28), "");
}

INSTANTIATE_TEST_SUITE_P(Codecs, VideoFileTest,
                         ::testing::Values(FileCase{"bars-h264.mp4", "-c:v libx264 -pix_fmt yuv420p -bf 2"},
                                           FileCase{"bars-mpeg4.avi", "-c:v mpeg4 -q:v 3"},
                                           FileCase{"bars-mjpeg422.avi", "-c:v mjpeg -pix_fmt yuvj422p -q:v 3"},
                                           FileCase{"bars-mjpeg420.mov", "-c:v mjpeg -pix_fmt yuvj420p -q:v 3"}),
                         [](const auto& info) {
                             std::string n = info.param.name;
                             for (char& ch : n)
                                 if (!isalnum(static_cast<unsigned char>(ch))) ch = '_';
                             return n;
                         });

// A camera's MJPEG over HTTP: 4:2:2 full range, as cameras send it.
TEST(VideoSources, HttpMjpegCameraShowsTheBars) {
    MjpegCamera camera(640, 480);
    ASSERT_TRUE(camera.ready());
    ViewerControl viewer(640, 480);
    viewer.Play(camera.url());
    ASSERT_TRUE(viewer.WaitForPictures(10, 20s));
    EXPECT_EQ(MismatchedProbes(CopyFrameBuffer(viewer.get()), BarProbes(), 28), "");
}

TEST(VideoSources, RtspShowsTheBars) {
    std::string clip = SamplePath("rtsp-bars.mp4",
                                  "-f lavfi -i smptebars=size=640x480:rate=25 -f lavfi -i sine=frequency=440 "
                                  "-t 10 -c:v libx264 -pix_fmt yuv420p -g 25 -c:a aac -shortest");
    ASSERT_FALSE(clip.empty());
    RtspFilePeer peer(clip);
    ASSERT_TRUE(peer.ready());
    ViewerControl viewer(640, 480);
    viewer.Play(peer.url());
    ASSERT_TRUE(viewer.WaitForPictures(10, 20s));
    EXPECT_EQ(MismatchedProbes(CopyFrameBuffer(viewer.get()), BarProbes(), 28), "");
}

// A window of 642 x 481 draws a 640 x 480 picture at the 642-pixel bitmap's
// pitch; a wrong pitch would shear the lower bars sideways.
TEST(VideoSources, OddWindowSizeDrawsWithoutShearing) {
    std::string clip = BarsClip("bars-h264.mp4", 640, 480, 75, "-c:v libx264 -pix_fmt yuv420p -bf 2");
    ASSERT_FALSE(clip.empty());
    ViewerControl viewer(642, 481);
    viewer.Play(clip);
    ASSERT_TRUE(viewer.WaitForPictures(5, 10s));
    FrameCopy frame = CopyFrameBuffer(viewer.get());
    EXPECT_EQ(frame.width, 640);
    EXPECT_EQ(frame.height, 480);
    EXPECT_EQ(frame.pitch, 1928);
    EXPECT_EQ(MismatchedProbes(frame, BarProbes(), 28), "");
}

// ViewPort on a 640 x 480 window over a 1280 x 720 stream: the rectangle
// is taken in window pixels, becomes (20, 15, 200, 150) of the picture and
// fills the window.
TEST(VideoSources, ViewportOfAPlayingStreamFillsTheWindow) {
    std::string clip = SamplePath("viewport-720p.mp4",
                                  "-f lavfi -i color=c=red:size=1280x720:rate=25,"
                                  "drawbox=x=20:y=15:w=200:h=150:color=lime:t=fill -frames:v 250 "
                                  "-c:v libx264 -pix_fmt yuv420p");
    ASSERT_FALSE(clip.empty());
    ViewerControl viewer(640, 480);
    viewer.Play(clip);
    ASSERT_TRUE(viewer.WaitForPictures(3, 10s));
    viewer->get_ViewPort(10, 10, 100, 100, nullptr);
    ASSERT_TRUE(viewer.WaitForPictures(3, 10s));
    EXPECT_EQ(viewer->viewport[0], 20);
    EXPECT_EQ(viewer->viewport[1], 15);
    EXPECT_EQ(viewer->viewport[2], 200);
    EXPECT_EQ(viewer->viewport[3], 150);
    FrameCopy f = CopyFrameBuffer(viewer.get());
    ASSERT_FALSE(f.empty());
    int notGreen = 0;
    for (int y = 8; y < f.height - 8; y += 16)
        for (int x = 8; x < f.width - 8; x += 16) {
            int rgb[3];
            f.Rgb(x, y, rgb);
            if (rgb[0] > 80 || rgb[1] < 180) ++notGreen;
        }
    EXPECT_EQ(notGreen, 0);
}

// A camera that changes its resolution: a file of two parts of different
// sizes (the second mirrored, so that a stale picture cannot pass for it).
TEST(VideoSources, ResolutionChangeMidStreamConvertsBothParts) {
    std::string first = BarsClip("seg-a.ts", 320, 240, 50, "-c:v libx264 -pix_fmt yuv420p");
    std::string second = SamplePath(
        "seg-b.ts", "-f lavfi -i smptebars=size=800x450:rate=25,hflip -frames:v 50 -c:v libx264 -pix_fmt yuv420p "
                    "-output_ts_offset 2");
    ASSERT_FALSE(first.empty() || second.empty());
    std::string both = std::filesystem::path(first).parent_path() / "seg-ab.ts";
    ASSERT_EQ(RunCommand("cat '" + first + "' '" + second + "' > '" + both + "'"), 0);
    std::vector<Probe> mirrored = BarProbes();
    for (Probe& p : mirrored) p.fx = 1.0 - p.fx;

    ViewerControl viewer(640, 480);
    viewer.Play(both);
    bool sawFirst = false, sawSecond = false;
    WaitUntil(
        [&] {
            FrameCopy f = CopyFrameBuffer(viewer.get());
            if (f.empty()) return false;
            if (!sawSecond && MismatchedProbes(f, BarProbes(), 28).empty()) sawFirst = true;
            if (sawFirst && MismatchedProbes(f, mirrored, 28).empty()) sawSecond = true;
            return sawSecond;
        },
        15s);
    EXPECT_TRUE(sawFirst);
    EXPECT_TRUE(sawSecond);
}

}  // namespace
}  // namespace tamsk::testing
