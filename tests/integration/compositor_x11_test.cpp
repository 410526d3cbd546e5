// The control in an X11 child window on a private Xvfb server: pointer
// events sent by another client reach the mouse handlers at the positions
// they were sent, a double click is press, release, release, and a playing
// clip shows its colour bars in the window as the server holds it.
//
// The window side runs on a thread of its own, so that its display
// connection is closed before the server stops.
#include <signal.h>

#include <chrono>
#include <fstream>
#include <functional>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "platform/window/window.h"
#include "shell/control.h"
#include "tests/support/support.h"
#include "tests/support/video_support.h"

// Last: Xlib's macros would clash with the names above.
#include <X11/Xlib.h>
#include <X11/Xutil.h>

namespace tamsk::testing {
namespace {

using namespace std::chrono_literals;

class CompositorX11 : public ::testing::Test {
protected:
    void SetUp() override {
        if (RunCommand("command -v Xvfb >/dev/null") != 0) GTEST_SKIP() << "no Xvfb";
        // Xvfb picks a free display number and writes it to descriptor 3.
        std::string file = dir_.path() + "/display";
        server_ = std::make_unique<Process>("exec Xvfb -displayfd 3 -nolisten tcp -screen 0 640x480x24 3>'" + file +
                                            "'");
        std::string number;
        WaitUntil(
            [&] {
                std::ifstream in(file);
                std::getline(in, number);
                return !number.empty() || !server_->Running();
            },
            10s);
        if (number.empty()) GTEST_SKIP() << "Xvfb did not start";
        display_ = ":" + number;
        if (const char* old = getenv("DISPLAY")) oldDisplay_ = old;
        setenv("DISPLAY", display_.c_str(), 1);
    }

    void TearDown() override {
        if (server_) {
            server_->Signal(SIGTERM);
            WaitUntil([&] { return !server_->Running(); }, 5s);
        }
        if (!oldDisplay_.empty()) setenv("DISPLAY", oldDisplay_.c_str(), 1);
        else unsetenv("DISPLAY");
    }

    // Runs body on a fresh thread with a control in an X11 child window of
    // w x h inside a top-level, and a second client connection (the user's
    // side). Everything is gone when it returns.
    void WithControl(int32_t w, int32_t h, const std::function<void(CVeltro*, Window, Display*)>& body) {
        std::thread([&] {
            Display* peer = XOpenDisplay(display_.c_str());
            ASSERT_NE(peer, nullptr);
            setenv("TAMSK_AUDIO", "null", 1);
            unsigned long top = CreateX11TopLevel(w, h, "compositor test");
            ASSERT_NE(top, 0u);
            CVeltro* control = CVeltro::Create();
            HWND hwnd = control->ActivateInPlace(w, h, top);
            Window xid = GetX11WindowId(hwnd);
            if (hwnd && xid) {
                // Mapped and painted once before the test speaks to it.
                WaitUntil([&] {
                    XWindowAttributes a;
                    return XGetWindowAttributes(peer, xid, &a) && a.map_state == IsViewable;
                }, 5s);
                body(control, xid, peer);
            }
            EXPECT_NE(xid, 0u);
            control->get_Stop(0, nullptr);
            control->Deactivate();
            MessageLoop::ForCurrentThread().Pump();
            control->Release();
            DestroyX11TopLevel(top);
            MessageLoop::ForCurrentThread().Pump();
            XCloseDisplay(peer);
        }).join();
    }

    TempDir dir_;
    std::unique_ptr<Process> server_;
    std::string display_, oldDisplay_;
};

void SendPointer(Display* peer, Window xid, int type, int x, int y, unsigned state, Time t) {
    XEvent ev{};
    ev.type = type;
    if (type == MotionNotify) {
        ev.xmotion = XMotionEvent{MotionNotify, 0, True, peer, xid, DefaultRootWindow(peer), 0, t, x, y, x, y,
                                  state, NotifyNormal, True};
        XSendEvent(peer, xid, False, PointerMotionMask, &ev);
    } else {
        ev.xbutton = XButtonEvent{type, 0, True, peer, xid, DefaultRootWindow(peer), 0, t, x, y, x, y, state,
                                  Button1, True};
        XSendEvent(peer, xid, False, type == ButtonPress ? ButtonPressMask : ButtonReleaseMask, &ev);
    }
    XFlush(peer);
}

TEST_F(CompositorX11, PointerEventsReachTheHandlersAtTheirPositions) {
    WithControl(320, 240, [](CVeltro* control, Window xid, Display* peer) {
        // uiMode 4: the press point, the drag and the release.
        control->put_UIMode(4);
        SendPointer(peer, xid, ButtonPress, 37, 41, 0, 1000);
        SendPointer(peer, xid, MotionNotify, 50, 60, Button1Mask, 1010);
        SendPointer(peer, xid, ButtonRelease, 301, 222, Button1Mask, 1020);
        EXPECT_TRUE(WaitUntil([&] { return control->dragState == 2; }, 5s));
        EXPECT_EQ(control->selStartX, 37);
        EXPECT_EQ(control->selStartY, 41);
        EXPECT_EQ(control->selEndX, 301);
        EXPECT_EQ(control->selEndY, 222);

        // uiMode 3: a double click is press, release, release. The second
        // press would have moved the press point.
        control->put_UIMode(3);
        control->polylineCount = 0;
        SendPointer(peer, xid, ButtonPress, 100, 100, 0, 2000);
        SendPointer(peer, xid, ButtonRelease, 100, 100, Button1Mask, 2050);
        SendPointer(peer, xid, ButtonPress, 101, 101, 0, 2100);
        SendPointer(peer, xid, ButtonRelease, 101, 101, Button1Mask, 2150);
        EXPECT_TRUE(WaitUntil([&] { return control->polylineCount == 2; }, 5s));
        EXPECT_EQ(control->selStartX, 100);
        EXPECT_EQ(control->selectionState, 2);
        EXPECT_EQ(control->dragState, 0);
    });
}

// The window's content as the server holds it, in the frame buffer's form.
FrameCopy ReadWindow(Display* peer, Window xid, int32_t w, int32_t h) {
    FrameCopy f;
    XImage* img = XGetImage(peer, xid, 0, 0, w, h, AllPlanes, ZPixmap);
    if (!img) return f;
    f.width = w;
    f.height = h;
    f.pitch = w * 3;
    f.bytes.resize(static_cast<size_t>(f.pitch) * h);
    auto channel = [](unsigned long p, unsigned long mask) {
        int shift = 0;
        while (mask && !(mask & 1)) mask >>= 1, ++shift;
        return static_cast<uint8_t>(mask ? ((p >> shift) & mask) * 255 / mask : 0);
    };
    for (int32_t y = 0; y < h; ++y)
        for (int32_t x = 0; x < w; ++x) {
            unsigned long p = XGetPixel(img, x, y);
            uint8_t* out = f.bytes.data() + static_cast<size_t>(y) * f.pitch + x * 3;
            out[0] = channel(p, img->blue_mask);
            out[1] = channel(p, img->green_mask);
            out[2] = channel(p, img->red_mask);
        }
    XDestroyImage(img);
    return f;
}

TEST_F(CompositorX11, APlayingClipShowsItsBarsInTheWindow) {
    std::string clip = BarsClip("bars-x11-window.avi", 320, 240, 250, "-c:v mjpeg -q:v 3");
    ASSERT_FALSE(clip.empty());
    WithControl(320, 240, [&](CVeltro* control, Window xid, Display* peer) {
        HostString url(clip);
        LONG result = 0;
        control->get_Play(url, &result);
        int64_t start = control->player.videoPicturesPresented.load();
        ASSERT_TRUE(WaitUntil([&] { return control->player.videoPicturesPresented.load() >= start + 5; }, 10s));
        // The paint of the last picture has reached the server when the
        // window shows the bars; a window still white would never match.
        std::string mismatch;
        bool shown = WaitUntil(
            [&] {
                mismatch = MismatchedProbes(ReadWindow(peer, xid, 320, 240), BarProbes(), 28);
                return mismatch.empty();
            },
            5s);
        EXPECT_TRUE(shown) << mismatch;
    });
}

}  // namespace
}  // namespace tamsk::testing
