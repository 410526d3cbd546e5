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
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "platform/window/window.h"
#include "tests/support/support.h"
#include "tests/support/xvfb_support.h"

// Last: Xlib's macros would clash with the names above.
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XTest.h>

namespace tamsk {
namespace {

using namespace std::chrono_literals;
using testing::WaitUntil;

struct Msg {
    UINT msg;
    WPARAM w;
    LPARAM l;
};

// Logs messages; paints its left half red and its right half blue, or
// all green once solid is set.
struct Painter final : WindowHandler {
    std::vector<Msg> log;
    int paints = 0;
    bool solid = false;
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
                        p[0] = solid || left ? 0 : 255;  // B
                        p[1] = solid ? 255 : 0;          // G
                        p[2] = !solid && left ? 255 : 0;  // R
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
    // Starts Xvfb with a root of the given depth; the test is skipped when
    // no server comes up.
    void StartServer(int depth) {
        if (!xvfb_.Start(depth)) GTEST_SKIP() << "Xvfb did not start";
    }

    // Runs body on a fresh thread with a second client connection (the
    // "host" or the user's side), closed afterwards.
    void OnLoopThread(const std::function<void(Display*)>& body) {
        std::thread([&] {
            Display* peer = XOpenDisplay(xvfb_.display().c_str());
            ASSERT_NE(peer, nullptr);
            body(peer);
            XCloseDisplay(peer);
        }).join();
    }

    testing::XvfbServer xvfb_;
};

// Reads one pixel of a window as seen by another client, as 8-bit r, g, b.
bool ReadPixel(Display* peer, Window xid, int x, int y, int rgb[3]) {
    // Reading a window the server has not mapped yet (our side's requests
    // come on another connection) would be an error.
    XWindowAttributes a{};
    if (!XGetWindowAttributes(peer, xid, &a) || a.map_state != IsViewable || x >= a.width || y >= a.height)
        return false;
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

struct Expected {
    int x, y;
    int r, g, b;
};

// True when every pixel looks as expected; seen tells what was there.
bool Shows(Display* peer, Window xid, std::initializer_list<Expected> pixels, std::string* seen) {
    seen->clear();
    bool all = true;
    for (const Expected& e : pixels) {
        int rgb[3] = {-1, -1, -1};
        bool ok = ReadPixel(peer, xid, e.x, e.y, rgb) && LooksLike(rgb, e.r, e.g, e.b);
        *seen += "(" + std::to_string(e.x) + "," + std::to_string(e.y) + ") is " + std::to_string(rgb[0]) + "," +
                 std::to_string(rgb[1]) + "," + std::to_string(rgb[2]) + "; ";
        all = all && ok;
    }
    return all;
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
    struct Case {
        int depth;
        const char* shm;
    } cases[] = {{24, "1"}, {24, "0"}, {16, "1"}, {16, "0"}};
    for (const Case& c : cases) {
        SCOPED_TRACE("depth " + std::to_string(c.depth) + ", TAMSK_X11_SHM=" + c.shm);
        setenv("TAMSK_X11_SHM", c.shm, 1);
        StartServer(c.depth);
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

            std::string seen;
            EXPECT_TRUE(WaitUntil(
                [&] { return Shows(peer, xid, {{5, 5, 255, 0, 0}, {110, 70, 0, 0, 255}}, &seen); }, 5s))
                << seen;

            // A resize by the control's side reaches the server and is painted.
            int paints = h.paints;
            ASSERT_TRUE(SetClientSize(hwnd, 60, 50));
            XWindowAttributes a{};
            EXPECT_TRUE(WaitUntil(
                [&] { return XGetWindowAttributes(peer, xid, &a) && a.width == 60 && a.height == 50; }, 5s));
            EXPECT_TRUE(WaitUntil([&] { return h.paints > paints; }, 5s));
            EXPECT_TRUE(WaitUntil([&] { return Shows(peer, xid, {{40, 40, 0, 0, 255}}, &seen); }, 5s)) << seen;

            // A paint asked for a part of the window reaches the screen
            // there only, as a paint clipped to its region would.
            h.solid = true;
            paints = h.paints;
            RECT part{10, 10, 30, 20};
            ASSERT_TRUE(InvalidateRect(hwnd, &part, FALSE));
            EXPECT_TRUE(WaitUntil([&] { return h.paints > paints; }, 5s));
            EXPECT_TRUE(WaitUntil(
                [&] { return Shows(peer, xid, {{15, 15, 0, 255, 0}, {45, 15, 0, 0, 255}}, &seen); }, 5s))
                << seen;

            EXPECT_TRUE(DestroyWindow(hwnd));
            EXPECT_TRUE(DestroyX11TopLevel(top));
        });
        xvfb_.Stop();
    }
    unsetenv("TAMSK_X11_SHM");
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

        // Another program's window: its size is followed until it goes.
        // Missing windows and our own are not watched.
        EXPECT_FALSE(WatchX11WindowSize(0x7FFFFFF0ul));
        EXPECT_FALSE(WatchX11WindowSize(top));
        Window other = XCreateSimpleWindow(peer, DefaultRootWindow(peer), 0, 0, 200, 150, 0, 0, 0);
        XSync(peer, False);
        ASSERT_TRUE(WatchX11WindowSize(other));
        int32_t ow = 0, oh = 0;
        EXPECT_TRUE(GetX11WatchedSize(other, &ow, &oh));
        EXPECT_EQ(ow, 200);
        EXPECT_EQ(oh, 150);
        XResizeWindow(peer, other, 120, 80);
        XSync(peer, False);
        EXPECT_TRUE(WaitUntil([&] { return GetX11WatchedSize(other, &ow, &oh) && ow == 120 && oh == 80; }, 5s));
        XDestroyWindow(peer, other);
        XSync(peer, False);
        EXPECT_TRUE(WaitUntil([&] { return !GetX11WatchedSize(other, &ow, &oh); }, 5s));

        // The close button of the top-level is reported to the host.
        testing::AskToClose(peer, top);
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

// Input made by the server itself (the XTEST extension), as a user's
// pointer makes it: positions, the implicit grab of a held button, focus.
TEST_F(X11Test, RealPointerInputReachesTheHandlers) {
    StartServer(24);
    if (IsSkipped()) return;
    OnLoopThread([&](Display* peer) {
        int ev, err, major, minor;
        if (!XTestQueryExtension(peer, &ev, &err, &major, &minor)) GTEST_SKIP() << "no XTEST";
        Painter h;
        // The child sits at (10, 20) in a top-level at the root's origin.
        unsigned long top = CreateX11TopLevel(200, 150, "real input");
        HWND hwnd = CreateX11ChildWindow(&h, top, 10, 20, 120, 80);
        ASSERT_NE(hwnd, 0u);
        Window xid = GetX11WindowId(hwnd);
        ASSERT_TRUE(WaitUntil([&] { return h.paints > 0; }, 5s));
        auto at = [&](int x, int y) { XTestFakeMotionEvent(peer, 0, 10 + x, 20 + y, CurrentTime); };
        auto button = [&](unsigned b, bool down) { XTestFakeButtonEvent(peer, b, down, CurrentTime); };
        auto buttons = [&] {
            std::vector<Msg> out;
            for (const Msg& m : h.Mouse())
                if (m.msg != WM_MOUSEMOVE) out.push_back(m);
            return out;
        };
        struct Want {
            UINT msg;
            uint32_t x, y;
        };
        auto expect = [&](const std::vector<Want>& want) {
            std::vector<Msg> got = buttons();
            ASSERT_EQ(got.size(), want.size());
            for (size_t i = 0; i < got.size(); ++i) {
                SCOPED_TRACE(i);
                EXPECT_EQ(got[i].msg, want[i].msg);
                EXPECT_EQ(LOWORD(got[i].l), want[i].x);
                EXPECT_EQ(HIWORD(got[i].l), want[i].y);
            }
        };

        // A double click: press, release, the second press as a double
        // click, release; and the click took the keyboard focus.
        h.log.clear();
        at(30, 40);
        button(1, true);
        button(1, false);
        button(1, true);
        button(1, false);
        XSync(peer, False);
        ASSERT_TRUE(WaitUntil([&] { return buttons().size() >= 4; }, 5s));
        MessageLoop::ForCurrentThread().WaitAndPump(100);
        expect({{WM_LBUTTONDOWN, 30, 40}, {WM_LBUTTONUP, 30, 40}, {WM_LBUTTONDBLCLK, 30, 40}, {WM_LBUTTONUP, 30, 40}});
        Window focus = 0;
        int revert = 0;
        XGetInputFocus(peer, &focus, &revert);
        EXPECT_EQ(focus, xid);

        // Moves inside arrive with their positions (the latest of a run at
        // least); a press inside, a drag out and a release outside leave
        // the press unanswered, and nothing outside is reported.
        h.log.clear();
        at(100, 5);
        XSync(peer, False);
        ASSERT_TRUE(WaitUntil([&] { return !h.Mouse().empty(); }, 5s));
        EXPECT_EQ(h.Mouse().back().msg, UINT(WM_MOUSEMOVE));
        EXPECT_EQ(LOWORD(h.Mouse().back().l), 100u);
        EXPECT_EQ(HIWORD(h.Mouse().back().l), 5u);
        h.log.clear();
        at(60, 50);
        button(1, true);
        at(160, 120);  // outside the child, inside the top-level
        at(170, 130);
        button(1, false);
        at(61, 51);  // back inside, a marker that everything before has arrived
        XSync(peer, False);
        ASSERT_TRUE(WaitUntil(
            [&] {
                std::vector<Msg> m = h.Mouse();
                return !m.empty() && m.back().msg == WM_MOUSEMOVE && LOWORD(m.back().l) == 61;
            },
            5s));
        expect({{WM_LBUTTONDOWN, 60, 50}});
        for (const Msg& m : h.Mouse()) {
            EXPECT_LT(LOWORD(m.l), 120u);
            EXPECT_LT(HIWORD(m.l), 80u);
        }

        // The right button: press and release inside.
        h.log.clear();
        button(3, true);
        button(3, false);
        XSync(peer, False);
        ASSERT_TRUE(WaitUntil([&] { return buttons().size() >= 2; }, 5s));
        expect({{WM_RBUTTONDOWN, 61, 51}, {WM_RBUTTONUP, 61, 51}});

        DestroyWindow(hwnd);
        DestroyX11TopLevel(top);
    });
}

// The host gives the control a new rectangle: the X window moves and takes
// the size, and the window is told and repainted.
TEST_F(X11Test, MoveWindowTakesTheHostsRectangle) {
    StartServer(24);
    if (IsSkipped()) return;
    OnLoopThread([&](Display* peer) {
        Painter h;
        unsigned long top = CreateX11TopLevel(300, 200, "move");
        HWND hwnd = CreateX11ChildWindow(&h, top, 0, 0, 100, 100);
        ASSERT_NE(hwnd, 0u);
        Window xid = GetX11WindowId(hwnd);
        ASSERT_TRUE(WaitUntil([&] { return h.paints > 0; }, 5s));
        int paints = h.paints;
        ASSERT_TRUE(MoveWindow(hwnd, 40, 30, 150, 90, TRUE));
        XWindowAttributes a{};
        EXPECT_TRUE(WaitUntil(
            [&] {
                return XGetWindowAttributes(peer, xid, &a) && a.x == 40 && a.y == 30 && a.width == 150 &&
                       a.height == 90;
            },
            5s))
            << a.x << "," << a.y << " " << a.width << "x" << a.height;
        EXPECT_TRUE(WaitUntil([&] { return h.paints > paints; }, 5s));
        RECT r{};
        EXPECT_TRUE(GetClientRect(hwnd, &r));
        EXPECT_EQ(r.right, 150);
        POINT origin{};
        EXPECT_TRUE(GetWindowOrigin(hwnd, &origin));
        EXPECT_EQ(origin.x, 40);
        EXPECT_EQ(h.Count(WM_SIZE), 1);
        // The new picture reaches the new rectangle.
        std::string seen;
        EXPECT_TRUE(WaitUntil([&] { return Shows(peer, xid, {{140, 80, 0, 0, 255}}, &seen); }, 5s)) << seen;
        DestroyWindow(hwnd);
        DestroyX11TopLevel(top);
    });
}

}  // namespace
}  // namespace tamsk
