// X11 windows on a private Xvfb server: paint read back from the server,
// pointer events sent by a second client, changes made by the host side,
// and a server that goes away.
//
// Each test runs the window side on a thread of its own, so that its
// loop's display connection is closed before the server stops.
#include <poll.h>
#include <signal.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "platform/window/window.h"
#include "tests/support/support.h"

// Last: Xlib's macros would clash with the names above.
#include <X11/Xlib.h>
#include <X11/Xutil.h>

namespace tamsk {
namespace {

using namespace std::chrono_literals;
using testing::WaitUntil;

struct Msg {
    UINT msg;
    WPARAM w;
    LPARAM l;
};

// Logs messages; paints its left half red and its right half blue.
struct Painter final : WindowHandler {
    std::vector<Msg> log;
    int paints = 0;
    LRESULT HandleMessage(HWND hwnd, UINT msg, WPARAM w, LPARAM l, bool& handled) override {
        log.push_back({msg, w, l});
        if (msg != WM_PAINT) {
            handled = false;
            return 0;
        }
        PAINTSTRUCT ps;
        if (HDC dc = BeginPaint(hwnd, &ps)) {
            SurfacePixels px;
            if (GetSurfacePixels(dc, &px)) {
                for (int y = 0; y < px.height; ++y)
                    for (int x = 0; x < px.width; ++x) {
                        uint8_t* p = px.bits + y * px.pitch + x * 3;
                        bool left = x < px.width / 2;
                        p[0] = left ? 0 : 255;  // B
                        p[1] = 0;               // G
                        p[2] = left ? 255 : 0;  // R
                    }
            }
            EndPaint(hwnd, &ps);
        }
        ++paints;
        return 0;
    }
    std::vector<Msg> Mouse() const {
        std::vector<Msg> out;
        for (const Msg& m : log)
            if (m.msg >= WM_MOUSEMOVE && m.msg <= WM_RBUTTONUP) out.push_back(m);
        return out;
    }
    int Count(UINT msg) const {
        int n = 0;
        for (const Msg& m : log) n += m.msg == msg;
        return n;
    }
};

class X11Test : public ::testing::Test {
protected:
    // Starts Xvfb on a display number it picks itself, with a root of the
    // given depth; the test is skipped when no server comes up.
    void StartServer(int depth) {
        std::string file = dir_.path() + "/display";
        std::remove(file.c_str());
        server_ = std::make_unique<testing::Process>("exec Xvfb -displayfd 3 -nolisten tcp -screen 0 640x480x" +
                                                    std::to_string(depth) + " 3>'" + file + "'");
        std::string number;
        auto end = std::chrono::steady_clock::now() + 10s;
        while (number.empty() && std::chrono::steady_clock::now() < end && server_->Running()) {
            std::ifstream in(file);
            std::getline(in, number);
            if (number.empty()) std::this_thread::sleep_for(20ms);
        }
        if (number.empty()) GTEST_SKIP() << "Xvfb did not start";
        display_ = ":" + number;
        const char* old = getenv("DISPLAY");
        hadDisplay_ = old != nullptr;
        if (old) oldDisplay_ = old;
        setenv("DISPLAY", display_.c_str(), 1);
    }

    void TearDown() override {
        if (server_) {
            server_->Signal(SIGTERM);
            WaitUntilGone();
        }
        if (hadDisplay_) setenv("DISPLAY", oldDisplay_.c_str(), 1);
        else if (!display_.empty()) unsetenv("DISPLAY");
    }

    void WaitUntilGone() {
        auto end = std::chrono::steady_clock::now() + 5s;
        while (server_->Running() && std::chrono::steady_clock::now() < end) std::this_thread::sleep_for(10ms);
    }

    // Runs body on a fresh thread with a second client connection (the
    // "host" or the user's side), closed afterwards.
    void OnLoopThread(const std::function<void(Display*)>& body) {
        std::thread([&] {
            Display* peer = XOpenDisplay(display_.c_str());
            ASSERT_NE(peer, nullptr);
            body(peer);
            XCloseDisplay(peer);
        }).join();
    }

    testing::TempDir dir_;
    std::unique_ptr<testing::Process> server_;
    std::string display_, oldDisplay_;
    bool hadDisplay_ = false;
};

// Reads one pixel of a window as seen by another client, as 8-bit r, g, b.
bool ReadPixel(Display* peer, Window xid, int x, int y, int rgb[3]) {
    XImage* img = XGetImage(peer, xid, x, y, 1, 1, AllPlanes, ZPixmap);
    if (!img) return false;
    unsigned long p = XGetPixel(img, 0, 0);
    unsigned long masks[3] = {img->red_mask, img->green_mask, img->blue_mask};
    for (int i = 0; i < 3; ++i) {
        unsigned long m = masks[i];
        int shift = 0;
        while (m && !(m & 1)) m >>= 1, ++shift;
        rgb[i] = m ? int(((p >> shift) & m) * 255 / m) : 0;
    }
    XDestroyImage(img);
    return true;
}

bool IsTopLevel(Display* peer, Window xid) {
    Window root, parent, *children = nullptr;
    unsigned n = 0;
    if (!XQueryTree(peer, DefaultRootWindow(peer), &root, &parent, &children, &n)) return false;
    bool found = std::find(children, children + n, xid) != children + n;
    if (children) XFree(children);
    return found;
}

bool LooksLike(const int rgb[3], int r, int g, int b) {
    return std::abs(rgb[0] - r) < 16 && std::abs(rgb[1] - g) < 16 && std::abs(rgb[2] - b) < 16;
}

void SendButton(Display* peer, Window xid, int type, unsigned button, unsigned state, int x, int y, Time t) {
    XEvent ev{};
    ev.xbutton.type = type;
    ev.xbutton.window = xid;
    ev.xbutton.root = DefaultRootWindow(peer);
    ev.xbutton.time = t;
    ev.xbutton.x = x;
    ev.xbutton.y = y;
    ev.xbutton.state = state;
    ev.xbutton.button = button;
    ev.xbutton.same_screen = True;
    XSendEvent(peer, xid, False, type == ButtonPress ? ButtonPressMask : ButtonReleaseMask, &ev);
}

void SendMotion(Display* peer, Window xid, int x, int y, Time t) {
    XEvent ev{};
    ev.xmotion.type = MotionNotify;
    ev.xmotion.window = xid;
    ev.xmotion.root = DefaultRootWindow(peer);
    ev.xmotion.time = t;
    ev.xmotion.x = x;
    ev.xmotion.y = y;
    ev.xmotion.same_screen = True;
    XSendEvent(peer, xid, False, PointerMotionMask, &ev);
}

TEST_F(X11Test, PaintReachesTheServerInTheVisualsFormat) {
    for (int depth : {24, 16}) {
        SCOPED_TRACE("depth " + std::to_string(depth));
        StartServer(depth);
        if (IsSkipped()) return;
        OnLoopThread([&](Display* peer) {
            Painter h;
            unsigned long top = CreateX11TopLevel(200, 150, "paint");
            ASSERT_NE(top, 0u);
            HWND hwnd = CreateX11ChildWindow(&h, top, 10, 20, 120, 80);
            ASSERT_NE(hwnd, 0u);
            Window xid = GetX11WindowId(hwnd);
            ASSERT_NE(xid, 0u);
            ASSERT_TRUE(WaitUntil([&] { return h.paints > 0; }, 5s));

            int left[3] = {}, right[3] = {};
            EXPECT_TRUE(WaitUntil(
                [&] {
                    return ReadPixel(peer, xid, 5, 5, left) && ReadPixel(peer, xid, 110, 70, right) &&
                           LooksLike(left, 255, 0, 0) && LooksLike(right, 0, 0, 255);
                },
                5s))
                << "left " << left[0] << "," << left[1] << "," << left[2] << " right " << right[0] << ","
                << right[1] << "," << right[2];

            // A resize by the control's side reaches the server and is painted.
            int paints = h.paints;
            ASSERT_TRUE(SetClientSize(hwnd, 60, 50));
            XWindowAttributes a{};
            EXPECT_TRUE(WaitUntil(
                [&] { return XGetWindowAttributes(peer, xid, &a) && a.width == 60 && a.height == 50; }, 5s));
            EXPECT_TRUE(WaitUntil([&] { return h.paints > paints; }, 5s));
            EXPECT_TRUE(WaitUntil(
                [&] { return ReadPixel(peer, xid, 40, 40, right) && LooksLike(right, 0, 0, 255); }, 5s));

            EXPECT_TRUE(DestroyWindow(hwnd));
            EXPECT_TRUE(DestroyX11TopLevel(top));
        });
        TearDown();
        server_.reset();
    }
}

TEST_F(X11Test, PointerEventsBecomeMouseMessages) {
    StartServer(24);
    if (IsSkipped()) return;
    OnLoopThread([&](Display* peer) {
        Painter h;
        unsigned long top = CreateX11TopLevel(100, 100, "input");
        HWND hwnd = CreateX11ChildWindow(&h, top, 0, 0, 100, 100);
        ASSERT_NE(hwnd, 0u);
        Window xid = GetX11WindowId(hwnd);
        ASSERT_TRUE(WaitUntil([&] { return h.paints > 0; }, 5s));
        h.log.clear();

        SendButton(peer, xid, ButtonPress, Button1, 0, 30, 40, 1000);
        SendButton(peer, xid, ButtonRelease, Button1, Button1Mask, 30, 40, 1050);
        SendButton(peer, xid, ButtonPress, Button1, 0, 31, 41, 1200);  // second press: double click
        SendButton(peer, xid, ButtonRelease, Button1, Button1Mask, 31, 41, 1250);
        SendMotion(peer, xid, 50, 60, 1300);
        SendMotion(peer, xid, 150, 10, 1310);                                // outside: not reported
        SendButton(peer, xid, ButtonRelease, Button1, Button1Mask, -5, 10, 1320);  // outside too
        SendButton(peer, xid, ButtonPress, Button3, 0, 70, 80, 5000);
        SendButton(peer, xid, ButtonRelease, Button3, Button3Mask, 70, 80, 5100);
        SendButton(peer, xid, ButtonPress, Button1, ShiftMask, 70, 80, 5200);  // the right press broke the pair
        XSync(peer, False);

        // The loop's one descriptor wakes a host loop for display input too.
        pollfd p{MessageLoop::ForCurrentThread().Fd(), POLLIN, 0};
        EXPECT_EQ(poll(&p, 1, 5000), 1);

        ASSERT_TRUE(WaitUntil([&] { return h.Mouse().size() >= 8; }, 5s));
        MessageLoop::ForCurrentThread().WaitAndPump(200);
        struct Want {
            UINT msg;
            WPARAM w;
            uint32_t x, y;
        };
        const Want want[] = {
            {WM_LBUTTONDOWN, MK_LBUTTON, 30, 40},
            {WM_LBUTTONUP, 0, 30, 40},
            {WM_LBUTTONDBLCLK, MK_LBUTTON, 31, 41},
            {WM_LBUTTONUP, 0, 31, 41},
            {WM_MOUSEMOVE, 0, 50, 60},
            {WM_RBUTTONDOWN, MK_RBUTTON, 70, 80},
            {WM_RBUTTONUP, 0, 70, 80},
            {WM_LBUTTONDOWN, MK_LBUTTON | MK_SHIFT, 70, 80},
        };
        std::vector<Msg> got = h.Mouse();
        ASSERT_EQ(got.size(), std::size(want));
        for (size_t i = 0; i < got.size(); ++i) {
            SCOPED_TRACE(i);
            EXPECT_EQ(got[i].msg, want[i].msg);
            EXPECT_EQ(got[i].w, want[i].w);
            EXPECT_EQ(LOWORD(got[i].l), want[i].x);
            EXPECT_EQ(HIWORD(got[i].l), want[i].y);
        }
        EXPECT_EQ(h.Count(WM_MOUSEACTIVATE), 4);  // before each press

        // Shapes are set on the window without complaint.
        SetCursor(LoadCursorA(nullptr, IDC_SIZEALL));
        SetCursor(LoadCursorA(nullptr, IDC_ARROW));
        DestroyWindow(hwnd);
        DestroyX11TopLevel(top);
    });
}

TEST_F(X11Test, HostSideChangesReachTheWindow) {
    StartServer(24);
    if (IsSkipped()) return;
    OnLoopThread([&](Display* peer) {
        Painter h;
        // A parent that does not exist is refused, and the process lives on.
        EXPECT_EQ(CreateX11ChildWindow(&h, 0x7FFFFFF0ul, 0, 0, 10, 10), 0u);

        unsigned long top = CreateX11TopLevel(160, 120, "host");
        HWND hwnd = CreateX11ChildWindow(&h, top, 0, 0, 160, 120);
        ASSERT_NE(hwnd, 0u);
        Window xid = GetX11WindowId(hwnd);
        ASSERT_TRUE(WaitUntil([&] { return h.paints > 0; }, 5s));

        // Resized from outside: the locked size follows and WM_SIZE tells it.
        XResizeWindow(peer, xid, 90, 70);
        XSync(peer, False);
        RECT r{};
        EXPECT_TRUE(WaitUntil([&] { return GetClientRect(hwnd, &r) && r.right == 90 && r.bottom == 70; }, 5s));
        EXPECT_TRUE(WaitUntil(
            [&] {
                for (const Msg& m : h.log)
                    if (m.msg == WM_SIZE && m.l == MAKELPARAM(90, 70)) return true;
                return false;
            },
            5s));

        // The close button of the top-level is reported to the host.
        XEvent ev{};
        ev.xclient.type = ClientMessage;
        ev.xclient.window = top;
        ev.xclient.message_type = XInternAtom(peer, "WM_PROTOCOLS", False);
        ev.xclient.format = 32;
        ev.xclient.data.l[0] = static_cast<long>(XInternAtom(peer, "WM_DELETE_WINDOW", False));
        XSendEvent(peer, top, False, NoEventMask, &ev);
        XSync(peer, False);
        BOOL closed = FALSE;
        int32_t tw = 0, th = 0;
        EXPECT_TRUE(WaitUntil([&] { return GetX11TopLevelState(top, &tw, &th, &closed) && closed; }, 5s));
        EXPECT_EQ(tw, 160);

        // Destroying the parent takes our window with it, with its messages.
        XDestroyWindow(peer, top);
        XSync(peer, False);
        EXPECT_TRUE(WaitUntil([&] { return !IsWindow(hwnd); }, 5s));
        EXPECT_EQ(h.Count(WM_DESTROY), 1);
        EXPECT_EQ(h.Count(WM_NCDESTROY), 1);
        EXPECT_EQ(h.log.back().msg, UINT(WM_NCDESTROY));
    });
}

TEST_F(X11Test, HeadlessWindowsCanBeShownOnTheDisplay) {
    StartServer(24);
    if (IsSkipped()) return;
    setenv("TAMSK_WINDOW", "x11", 1);
    OnLoopThread([&](Display* peer) {
        Painter h;
        HWND hwnd = CreateHeadlessWindow(&h, 80, 60);
        ASSERT_NE(hwnd, 0u);
        Window xid = GetX11WindowId(hwnd);
        ASSERT_NE(xid, 0u);
        ASSERT_TRUE(WaitUntil([&] { return h.paints > 0; }, 5s));
        Window root, parent, *children = nullptr;
        unsigned n = 0;
        ASSERT_TRUE(XQueryTree(peer, xid, &root, &parent, &children, &n));
        if (children) XFree(children);
        EXPECT_NE(parent, root);  // inside a top-level of its own

        SetClientSize(hwnd, 120, 90);
        XWindowAttributes a{};
        EXPECT_TRUE(WaitUntil([&] { return XGetWindowAttributes(peer, parent, &a) && a.width == 120; }, 5s));
        // Destroying the window takes its top-level with it.
        DestroyWindow(hwnd);
        EXPECT_TRUE(WaitUntil([&] { return !IsTopLevel(peer, parent); }, 5s));
    });
    unsetenv("TAMSK_WINDOW");
}

TEST_F(X11Test, LosingTheServerLeavesTheProcessRunning) {
    StartServer(24);
    if (IsSkipped()) return;
    std::thread([&] {
        Painter h;
        unsigned long top = CreateX11TopLevel(100, 100, "gone");
        HWND hwnd = CreateX11ChildWindow(&h, top, 0, 0, 100, 100);
        ASSERT_NE(hwnd, 0u);
        ASSERT_TRUE(WaitUntil([&] { return h.paints > 0; }, 5s));
        server_->Kill();
        // Whatever the window does now goes nowhere, but works: a paint
        // that writes to the broken connection before the loop noticed,
        // then the loop itself.
        SendMessage(hwnd, WM_PAINT, 0, 0);
        InvalidateRect(hwnd, nullptr, TRUE);
        for (int i = 0; i < 5; ++i) MessageLoop::ForCurrentThread().WaitAndPump(20);
        EXPECT_GE(h.paints, 2);
        SetCursor(LoadCursorA(nullptr, IDC_HAND));
        EXPECT_TRUE(DestroyWindow(hwnd));
        EXPECT_EQ(CreateX11ChildWindow(&h, top, 0, 0, 10, 10), 0u);
    }).join();
}

}  // namespace
}  // namespace tamsk
