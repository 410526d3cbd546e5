// Sizes and rectangles from the host that no frame buffer can honour: each
// is played for two seconds (under the sanitizer builds too) and must
// neither crash nor overflow.
#include <gtest/gtest.h>

#include <ostream>

#include <functional>

#include "media/player.h"
#include "shell/control.h"
#include "tests/support/support.h"
#include "tests/support/video_support.h"

namespace tamsk::testing {
namespace {

using namespace std::chrono_literals;

struct HostCase {
    const char* name;
    int32_t clientW, clientH;
    std::function<void(CVeltro*)> set;  // before Play
    std::function<void(CVeltro*)> during;
    bool pictures;  // whether pictures are presented (a buffer exists)
};
void PrintTo(const HostCase& c, std::ostream* os) { *os << c.name; }


class HostValues : public ::testing::TestWithParam<HostCase> {};

TEST_P(HostValues, PlayTwoSecondsSafely) {
    const HostCase& c = GetParam();
    std::string clip = BarsClip("host-values.avi", 320, 240, 100, "-c:v mjpeg -q:v 6");
    ASSERT_FALSE(clip.empty());
    ViewerControl viewer(c.clientW, c.clientH);
    if (c.set) c.set(viewer.get());
    viewer.Play(clip);
    WaitUntil([] { return false; }, 1s);
    if (c.during) c.during(viewer.get());
    WaitUntil([] { return false; }, 1s);
    EXPECT_EQ(viewer->player.videoPicturesPresented.load() > 0, c.pictures);
    {
        Lock lock(viewer->controlLock);
        for (int32_t v : viewer->viewport) EXPECT_EQ(v, 0);
    }
    viewer.Stop();
}

INSTANTIATE_TEST_SUITE_P(
    Cases, HostValues,
    ::testing::Values(
        HostCase{"ViewportBeyondInt", 640, 480, nullptr,
                 [](CVeltro* c) { c->get_ViewPort(2147483600, 0, 100, 100, nullptr); }, true},
        HostCase{"VideoResTooLarge", 640, 480,
                 [](CVeltro* c) {
                     c->put_UIMode(3);
                     c->put_SetVideoRes(21846, 65536);
                 },
                 [](CVeltro* c) {
                     SetClientSize(c->Window(), 320, 200);
                     c->get_UpDataDisplay(1, nullptr);
                 },
                 true},
        HostCase{"VideoResNegative", 640, 480,
                 [](CVeltro* c) {
                     c->put_UIMode(3);
                     c->put_SetVideoRes(-800, 600);
                 },
                 nullptr, true},
        // These get a buffer but round to nothing to convert into.
        HostCase{"ClientFiveByThreeHundred", 5, 300, nullptr, nullptr, true},
        HostCase{"ClientSevenBySeven", 7, 7, nullptr, nullptr, true},
        HostCase{"ClientEmpty", 0, 0, nullptr, nullptr, false}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace tamsk::testing
