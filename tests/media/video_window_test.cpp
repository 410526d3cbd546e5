// The video thread and the control's window: the window may go and come
// back at any moment while pictures are converted and rebuilds are pending
// (the sanitizer builds watch for use of a gone window and for races).
#include <gtest/gtest.h>

#include "media/player.h"
#include "platform/window/window.h"
#include "shell/control.h"
#include "tests/support/support.h"
#include "tests/support/video_support.h"

namespace tamsk::testing {
namespace {

using namespace std::chrono_literals;

TEST(VideoWindow, DestroyedAndRecreatedWhilePlaying) {
    std::string clip = BarsClip("window-churn.avi", 160, 120, 250, "-c:v mjpeg -q:v 6");
    ASSERT_FALSE(clip.empty());
    ViewerControl viewer(160, 120);
    viewer.Play(clip);
    ASSERT_TRUE(viewer.WaitForPictures(2, 10s));
    for (int i = 0; i < 100; ++i) {
        viewer->get_UpDataDisplay(1, nullptr);
        viewer->Deactivate();
        MessageLoop::ForCurrentThread().Pump();
        ASSERT_NE(viewer->ActivateInPlace(160 + (i % 3) * 8, 120), 0u);
        viewer->get_UpDataDisplay(1, nullptr);
        MessageLoop::ForCurrentThread().WaitAndPump(3);
    }
    // The last window gets a buffer of its size and pictures again.
    viewer->get_UpDataDisplay(1, nullptr);
    ASSERT_TRUE(viewer.WaitForPictures(3, 10s));
    Lock lock(viewer->controlLock);
    EXPECT_NE(viewer->frameBits, nullptr);
}

}  // namespace
}  // namespace tamsk::testing
