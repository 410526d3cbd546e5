// Snapshots taken from a stream that plays.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include "media/player.h"
#include "shell/control.h"
#include "tests/support/support.h"
#include "tests/support/video_support.h"

namespace tamsk::testing {
namespace {

using namespace std::chrono_literals;

bool Exists(const std::string& path) {
    struct stat st;
    return stat(path.c_str(), &st) == 0 && st.st_size > 0;
}

// A 1280 x 720 stream in a smaller window: the snapshot has the stream's
// size and comes with the next picture; a viewport holds it back.
TEST(Snapshot, FromAPlayingStreamAtItsOwnSize) {
    std::string clip = BarsClip("snap-720p.mp4", 1280, 720, 250, "-c:v libx264 -pix_fmt yuv420p");
    ASSERT_FALSE(clip.empty());
    TempDir tmp;
    ViewerControl viewer(640, 480);
    viewer.Play(clip);
    ASSERT_TRUE(viewer.WaitForPictures(3, 10s));

    std::string name = tmp.path() + "/still.jpg";
    HostString s(name);
    EXPECT_EQ(viewer->get_SaveJPG(s, nullptr), S_OK);
    ASSERT_TRUE(WaitUntil([&] { return Exists(name); }, 5s));
    JpegInfo info = ReadJpegInfo(name);
    EXPECT_TRUE(info.baselineFrame);
    EXPECT_FALSE(info.otherFrame);
    EXPECT_EQ(info.width, 1280);
    EXPECT_EQ(info.height, 720);
    EXPECT_EQ(info.lumaTable, Quality80LuminanceTable());

    std::string held = tmp.path() + "/held.jpg";
    viewer->get_ViewPort(0, 0, 320, 240, nullptr);
    HostString h(held);
    viewer->get_SaveJPG(h, nullptr);
    ASSERT_TRUE(viewer.WaitForPictures(10, 5s));
    EXPECT_FALSE(Exists(held));
    viewer->get_ViewPort(0, 0, 0, 0, nullptr);
    EXPECT_TRUE(WaitUntil([&] { return Exists(held); }, 5s));
}

}  // namespace
}  // namespace tamsk::testing
