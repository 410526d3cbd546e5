// An X server that goes away under the control's windows, at the moments
// that matter: in the middle of a paint that writes to it, while the loop
// waits for it, and with calls still coming afterwards. The process lives
// on, the windows keep working without the display, and a sanitizer build
// sees nothing wrong. Skipped without Xvfb.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <thread>

#include "platform/debug/debug.h"
#include "platform/window/window.h"
#include "tests/support/support.h"
#include "tests/support/xvfb_support.h"

namespace tamsk {
namespace {

using namespace std::chrono_literals;
using testing::WaitUntil;

// Paints every pixel grey, as the control paints a full picture.
struct Painter final : WindowHandler {
    int paints = 0;
    int destroyed = 0;
    LRESULT HandleMessage(HWND hwnd, UINT msg, WPARAM, LPARAM, bool& handled) override {
        if (msg == WM_NCDESTROY) ++destroyed;
        if (msg != WM_PAINT) {
            handled = false;
            return 0;
        }
        PAINTSTRUCT ps;
        if (HDC dc = BeginPaint(hwnd, &ps)) {
            SurfacePixels px;
            if (GetSurfacePixels(dc, &px))
                for (int y = 0; y < px.height; ++y) std::memset(px.bits + y * px.pitch, 0x80, px.width * 3);
            EndPaint(hwnd, &ps);
        }
        ++paints;
        return 0;
    }
};

enum class Moment { DuringPaint, WhilePumping };

struct Case {
    Moment when;
    const char* shm;
};

class LostServer : public ::testing::TestWithParam<Case> {};

TEST_P(LostServer, TheProcessAndItsWindowsLiveOn) {
    setenv("TAMSK_X11_SHM", GetParam().shm, 1);
    testing::XvfbServer xvfb;
    if (!xvfb.Start(24, 1280, 720)) GTEST_SKIP() << "Xvfb did not start";
    // A thread of its own: its loop's connection ends with it.
    std::thread([&] {
        Painter h;
        unsigned long top = CreateX11TopLevel(1280, 720, "lost");
        ASSERT_NE(top, 0u);
        HWND hwnd = CreateX11ChildWindow(&h, top, 0, 0, 1280, 720);
        ASSERT_NE(hwnd, 0u);
        ASSERT_TRUE(WaitUntil([&] { return h.paints > 0; }, 5s));
        EXPECT_FALSE(IsX11DisplayLost());

        xvfb.Kill();
        if (GetParam().when == Moment::DuringPaint) {
            // Straight into a paint, before the loop could notice: the push
            // of 3.5 MB meets the broken connection inside Xlib.
            for (int i = 0; i < 3; ++i) SendMessage(hwnd, WM_PAINT, 0, 0);
        } else {
            InvalidateRect(hwnd, nullptr, TRUE);
            for (int i = 0; i < 5; ++i) MessageLoop::ForCurrentThread().WaitAndPump(20);
        }
        EXPECT_TRUE(WaitUntil([] { return IsX11DisplayLost() != FALSE; }, 5s));

        // Everything still works, showing nothing.
        int paints = h.paints;
        InvalidateRect(hwnd, nullptr, FALSE);
        MessageLoop::ForCurrentThread().WaitAndPump(50);
        EXPECT_GT(h.paints, paints);
        SetCursor(LoadCursorA(nullptr, IDC_HAND));
        EXPECT_TRUE(MoveWindow(hwnd, 5, 5, 640, 360, TRUE));
        MessageLoop::ForCurrentThread().WaitAndPump(20);
        RECT r{};
        EXPECT_TRUE(GetClientRect(hwnd, &r));
        EXPECT_EQ(r.right, 640);
        EXPECT_EQ(CreateX11ChildWindow(&h, top, 0, 0, 10, 10), 0u);
        EXPECT_EQ(CreateX11TopLevel(10, 10, "none"), 0u);
        EXPECT_TRUE(DestroyWindow(hwnd));
        EXPECT_EQ(h.destroyed, 1);
        EXPECT_TRUE(DestroyX11TopLevel(top));

        // With the old windows gone, a new server is taken up.
        ASSERT_TRUE(xvfb.Start(24, 320, 240));
        unsigned long again = CreateX11TopLevel(100, 100, "again");
        EXPECT_NE(again, 0u);
        EXPECT_FALSE(IsX11DisplayLost());
        if (again) DestroyX11TopLevel(again);
    }).join();
    unsetenv("TAMSK_X11_SHM");
}

INSTANTIATE_TEST_SUITE_P(Moments, LostServer,
                         ::testing::Values(Case{Moment::DuringPaint, "1"}, Case{Moment::DuringPaint, "0"},
                                           Case{Moment::WhilePumping, "1"}, Case{Moment::WhilePumping, "0"}));

}  // namespace
}  // namespace tamsk
