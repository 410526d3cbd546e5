// MJPEG shown at half its size or less is decoded at a JPEG scale that still
// covers the buffer; a snapshot taken meanwhile is the full-size picture.
#include <gtest/gtest.h>

#include <string>

#include "media/player.h"
#include "shell/control.h"
#include "tests/support/support.h"
#include "tests/support/video_support.h"

namespace tamsk::testing {
namespace {

using namespace std::chrono_literals;

std::string Mjpeg720() { return BarsClip("scale-720p.avi", 1280, 720, 250, "-c:v mjpeg -q:v 4"); }

// The size of the pictures the conversion was last made for.
int32_t DecodedWidth(CVeltro* c) {
    Lock lock(c->controlLock);
    return c->scalerWidth;
}

TEST(MjpegScale, DecodesAtTheLargestScaleThatCoversTheBuffer) {
    struct Case {
        int32_t windowW, windowH, decodedW;
    } cases[] = {
        {320, 180, 320},   // 1/4
        {640, 360, 640},   // 1/2
        {160, 90, 160},    // 1/8, the smallest JPEG scale
        {80, 48, 160},     // no smaller than 1/8
        {640, 480, 1280},  // taller than half: full size
        {1280, 720, 1280},
    };
    std::string clip = Mjpeg720();
    ASSERT_FALSE(clip.empty());
    for (const Case& k : cases) {
        SCOPED_TRACE(::testing::Message() << k.windowW << "x" << k.windowH);
        ViewerControl viewer(k.windowW, k.windowH);
        ASSERT_EQ(viewer.Play(clip), S_OK);
        ASSERT_TRUE(viewer.WaitForPictures(3, 10s));
        EXPECT_EQ(DecodedWidth(viewer.get()), k.decodedW);
        // The bars land where they belong at any scale.
        EXPECT_EQ(MismatchedProbes(CopyFrameBuffer(viewer.get()), BarProbes(), 24), "");
        viewer.Stop();
    }
}

TEST(MjpegScale, ViewportAndSnapshotGetTheFullPicture) {
    std::string clip = Mjpeg720();
    ASSERT_FALSE(clip.empty());
    TempDir tmp;
    ViewerControl viewer(320, 180);
    ASSERT_EQ(viewer.Play(clip), S_OK);
    ASSERT_TRUE(viewer.WaitForPictures(3, 10s));
    ASSERT_EQ(DecodedWidth(viewer.get()), 320);

    std::string name = tmp.path() + "/tile.jpg";
    HostString s(name);
    LONG v = 0;
    ASSERT_EQ(viewer->get_SaveJPG(s, &v), S_OK);
    // The file is written once the request was taken.
    JpegInfo info;
    ASSERT_TRUE(WaitUntil(
        [&] {
            info = ReadJpegInfo(name);
            Lock lock(viewer->controlLock);  // the video thread takes the request under it
            return info.jpeg && viewer->player.snapshotPath[0] == 0;
        },
        10s));
    EXPECT_EQ(info.width, 1280);
    EXPECT_EQ(info.height, 720);
    // Then back to the small scale.
    ASSERT_TRUE(viewer.WaitForPictures(3, 10s));
    EXPECT_EQ(DecodedWidth(viewer.get()), 320);

    // A viewport cuts from the full picture.
    viewer->get_ViewPort(0, 0, 160, 88, nullptr);
    ASSERT_TRUE(viewer.WaitForPictures(3, 10s));
    EXPECT_EQ(DecodedWidth(viewer.get()), 1280);
    viewer.Stop();
}

}  // namespace
}  // namespace tamsk::testing
