// Zone editing in an X11 child window on a private Xvfb server: pointer
// events sent by another client become the control's mouse messages and
// edit the zone sets as the headless window's messages do.
//
// The window side runs on a thread of its own, so that its display
// connection is closed before the server stops.
#include <chrono>
#include <functional>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "platform/window/window.h"
#include "shell/control.h"
#include "tests/support/event_sink.h"
#include "tests/support/support.h"
#include "tests/support/xvfb_support.h"

// Last: Xlib's macros would clash with the names above.
#include <X11/Xlib.h>

namespace tamsk::testing {
namespace {

using namespace std::chrono_literals;

constexpr int32_t kW = 320, kH = 240;

// The user's side: a second client that sends pointer events to the
// control's window.
struct Pointer {
    Display* peer;
    Window xid;
    Time time = 1000;

    void Button(int type, unsigned button, int x, int y, Time gap = 300) {
        XEvent ev{};
        time += gap;
        const unsigned state = type == ButtonRelease ? (button == Button1 ? Button1Mask : Button3Mask) : 0;
        ev.xbutton = XButtonEvent{type, 0, True, peer, xid, DefaultRootWindow(peer), 0, time, x, y, x, y, state,
                                  button, True};
        XSendEvent(peer, xid, False, type == ButtonPress ? ButtonPressMask : ButtonReleaseMask, &ev);
        XFlush(peer);
    }
    void Move(int x, int y, unsigned state = Button1Mask) {
        XEvent ev{};
        time += 10;
        ev.xmotion = XMotionEvent{MotionNotify, 0, True, peer, xid, DefaultRootWindow(peer), 0, time, x, y, x, y,
                                  state, NotifyNormal, True};
        XSendEvent(peer, xid, False, PointerMotionMask, &ev);
        XFlush(peer);
    }
    void Click(int x, int y) {
        Button(ButtonPress, Button1, x, y);
        Button(ButtonRelease, Button1, x, y, 20);
    }
    void RightClick(int x, int y) {
        Button(ButtonPress, Button3, x, y);
        Button(ButtonRelease, Button3, x, y, 20);
    }
};

class MouseX11 : public ::testing::Test {
protected:
    void SetUp() override {
        if (RunCommand("command -v Xvfb >/dev/null") != 0) GTEST_SKIP() << "no Xvfb";
        if (!server_.Start()) GTEST_SKIP() << "Xvfb did not start";
    }

    // Runs body on a fresh thread with a control in an X11 child window
    // inside a top-level, a sink on its events and the user's pointer.
    void WithControl(const std::function<void(CVeltro*, RecordingSink*, Pointer&)>& body) {
        std::thread([&] {
            Display* peer = XOpenDisplay(server_.display().c_str());
            ASSERT_NE(peer, nullptr);
            unsigned long top = CreateX11TopLevel(kW, kH, "mouse test");
            ASSERT_NE(top, 0u);
            CVeltro* control = CVeltro::Create();
            RecordingSink* sink = new RecordingSink;
            HWND hwnd = control->ActivateInPlace(kW, kH, top);
            Window xid = GetX11WindowId(hwnd);
            EXPECT_NE(xid, 0u);
            if (hwnd && xid && ConnectEvents(control, sink)) {
                WaitUntil([&] {
                    XWindowAttributes a;
                    return XGetWindowAttributes(peer, xid, &a) && a.map_state == IsViewable;
                }, 5s);
                {
                    // The bounds a frame buffer of the window's size gives.
                    Lock lock(control->controlLock);
                    control->zoneEditorA.SetBounds(0, 0, kW, kH);
                    control->zoneEditorB.SetBounds(0, 0, kW, kH);
                }
                Pointer pointer{peer, xid};
                body(control, sink, pointer);
            }
            control->Deactivate();
            MessageLoop::ForCurrentThread().Pump();
            control->Release();
            sink->Release();
            DestroyX11TopLevel(top);
            MessageLoop::ForCurrentThread().Pump();
            XCloseDisplay(peer);
        }).join();
    }

    XvfbServer server_;
};

TEST_F(MouseX11, TheMultiSetIsDrawnClosedAndDraggedWithThePointer) {
    WithControl([](CVeltro* control, RecordingSink* sink, Pointer& pointer) {
        control->put_UIMode(12);
        ZoneEditor& set = control->zoneEditorB;
        set.Init(4, 1);
        set.AppendZone("door");
        control->zoneNo = 0;
        ASSERT_EQ(set.SelectZone(0), 1);
        ZonePolygon& zone = *set.Zone(0);
        pointer.Click(100, 60);
        pointer.Click(200, 60);
        pointer.Click(150, 160);
        ASSERT_TRUE(WaitUntil([&] { return zone.pointCount == 3; }, 5s)) << zone.pointCount;
        pointer.RightClick(150, 100);
        ASSERT_TRUE(WaitUntil([&] { return zone.complete == 1; }, 5s));
        EXPECT_EQ(sink->calls.size(), 4u);  // three left releases and the right one
        EXPECT_EQ(sink->calls.back().text, "checkIsPolyCompleted");

        pointer.Button(ButtonPress, Button1, 200, 60);
        pointer.Move(230, 80);
        pointer.Button(ButtonRelease, Button1, 230, 80, 20);
        ASSERT_TRUE(WaitUntil([&] { return sink->calls.size() == 5u; }, 5s));
        EXPECT_EQ(zone.points[1].x, 230);
        EXPECT_EQ(zone.points[1].y, 80);
        EXPECT_EQ(zone.dragging, 0);

        // The button comes up outside the window (the server still reports
        // it to the window that had the press): the drag goes on with the
        // button up until a release inside.
        pointer.Button(ButtonPress, Button1, 230, 80);
        pointer.Move(250, 90);
        pointer.Button(ButtonRelease, Button1, kW + 80, kH + 60, 20);
        pointer.Move(260, 100, 0);
        ASSERT_TRUE(WaitUntil([&] { return zone.points[1].x == 260; }, 5s)) << zone.points[1].x;
        EXPECT_EQ(zone.dragging, 1);
        EXPECT_EQ(sink->calls.size(), 5u);  // no release reached the handlers
        pointer.Button(ButtonRelease, Button1, 260, 100, 20);
        ASSERT_TRUE(WaitUntil([&] { return zone.dragging == 0; }, 5s));
        EXPECT_EQ(sink->calls.size(), 6u);
    });
}

TEST_F(MouseX11, ADoubleClickOnAPairVertexStartsNoSecondDrag) {
    WithControl([](CVeltro* control, RecordingSink*, Pointer& pointer) {
        control->put_UIMode(9);
        ZoneEditor& pair = control->zoneEditorA;
        pair.Init(2, 0);
        ASSERT_EQ(pair.SelectZone(0), 1);
        ZonePolygon& zone1 = *pair.Zone(0);
        pointer.Click(100, 60);
        pointer.Click(200, 60);
        pointer.Click(150, 160);
        pointer.RightClick(150, 100);
        ASSERT_TRUE(WaitUntil([&] { return zone1.complete == 1; }, 5s));
        // A double click on vertex 1 whose second press moves before its
        // release: a second drag would take the vertex along.
        pointer.Button(ButtonPress, Button1, 200, 60);
        pointer.Button(ButtonRelease, Button1, 200, 60, 20);
        pointer.Button(ButtonPress, Button1, 200, 60, 20);
        pointer.Move(240, 100);
        pointer.Button(ButtonRelease, Button1, 240, 100, 20);
        // A right release after everything marks the end of the sequence.
        pointer.RightClick(10, 10);
        ASSERT_TRUE(WaitUntil([&] { return control->selEndX == 10; }, 5s));
        EXPECT_EQ(zone1.dragging, 0);
        EXPECT_EQ(zone1.points[1].x, 200);
        EXPECT_EQ(zone1.points[1].y, 60);
    });
}

}  // namespace
}  // namespace tamsk::testing
