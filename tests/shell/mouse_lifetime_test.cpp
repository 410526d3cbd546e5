// What a RegionCompleted sink may do from inside its handler while the
// mouse message that raised it is still being handled: let the control go,
// pick another zone, delete the zone being dragged. Run under ASan to see a
// handler that touches what the sink took away.
#include <gtest/gtest.h>

#include <functional>

#include "platform/window/window.h"
#include "shell/control.h"
#include "tests/support/event_sink.h"
#include "tests/support/zone_host.h"

namespace tamsk {
namespace {

using testing::ConnectEvents;
using testing::RecordingSink;

constexpr int32_t kW = 320, kH = 240;

void Pump() { MessageLoop::ForCurrentThread().Pump(); }

// A control in a headless window with a sink, in uiMode 12 with two zones:
// zone 0 a closed triangle (current), zone 1 as the case loads it. The test
// owns one reference on the control, which the sink may take over.
struct SinkInsideRelease : ::testing::Test {
    CVeltro* control = CVeltro::Create();
    HWND hwnd = control->ActivateInPlace(kW, kH);
    RecordingSink* sink = new RecordingSink;
    bool controlReleased = false;

    void SetUp() override {
        ASSERT_NE(hwnd, 0u);
        ASSERT_NE(ConnectEvents(control, sink), 0u);
        {
            // The bounds a frame buffer of the window's size would give.
            Lock lock(control->controlLock);
            control->zoneEditorB.SetBounds(0, 0, kW, kH);
            control->zoneEditorA.SetBounds(0, 0, kW, kH);
        }
        control->put_UIMode(12);
        ZoneEditor& set = control->zoneEditorB;
        set.Init(4, 1);
        set.AppendZone("first");
        set.AppendZone("second");
        const int32_t xs[] = {100, 200, 150}, ys[] = {60, 60, 160};
        set.Zone(0)->SetPoints(3, xs, ys, 1);
        ASSERT_EQ(set.SelectZone(0), 1);
    }
    void TearDown() override {
        if (!controlReleased) {
            control->Deactivate();
            Pump();
            control->Release();
        }
        EXPECT_EQ(sink->Refs(), 1u);  // the control let its connection go
        sink->Release();
    }
    void Send(UINT msg, int32_t x, int32_t y) { SendMessage(hwnd, msg, 0, MAKELPARAM(x, y)); }
    ZonePolygon& Zone(int32_t i) { return *control->zoneEditorB.Zone(i); }
};

TEST_F(SinkInsideRelease, TheControlLetGoInsideTheEventLivesToTheEndOfTheMessage) {
    struct Case {
        int32_t uiMode;
        UINT msg;
    } cases[] = {{12, WM_LBUTTONUP}, {12, WM_RBUTTONUP}, {6, WM_LBUTTONUP}, {9, WM_LBUTTONUP}};
    // One control per case; the first is the fixture's.
    for (const Case& k : cases) {
        SCOPED_TRACE(k.uiMode);
        if (controlReleased) {
            control = CVeltro::Create();
            hwnd = control->ActivateInPlace(kW, kH);
            ASSERT_NE(ConnectEvents(control, sink), 0u);
            controlReleased = false;
        }
        control->put_UIMode(k.uiMode);
        control->rectEditor.Add(0, 20, 20, 40, 40);
        ULONG refsInside = 0;
        sink->onInvoke = [&](const testing::SinkCall&) {
            if (controlReleased) return;
            controlReleased = true;
            control->Release();  // the host's last reference
            refsInside = control->refCount.load();
        };
        Send(WM_LBUTTONDOWN, 30, 30);
        Send(WM_MOUSEMOVE, 35, 35);
        Send(k.msg, 35, 35);
        if (k.uiMode == 9) {
            // No event in uiMode 9: the control is still the test's.
            EXPECT_FALSE(controlReleased);
            continue;
        }
        ASSERT_TRUE(controlReleased);
        EXPECT_GE(refsInside, 1u);        // held by the message
        EXPECT_FALSE(IsWindow(hwnd));     // gone with the control at its end
        EXPECT_EQ(sink->Refs(), 1u);
    }
}

TEST_F(SinkInsideRelease, PickingAnotherZoneInsideTheEventEndsTheDrag) {
    const int32_t xs[] = {10, 60, 30}, ys[] = {200, 200, 230};
    Zone(1).SetPoints(3, xs, ys, 1);
    sink->onInvoke = [&](const testing::SinkCall&) {
        BSTR zones = nullptr;
        control->get_PolyArray(&zones);  // takes controlLock: none is held here
        SysFreeString(zones);
        testing::PutZoneNo(control, 1);
    };
    Send(WM_LBUTTONDOWN, 200, 60);
    ASSERT_EQ(Zone(0).dragging, 1);
    Send(WM_MOUSEMOVE, 210, 70);
    Send(WM_LBUTTONUP, 210, 70);
    EXPECT_EQ(control->zoneEditorB.current, 1);
    EXPECT_EQ(Zone(0).dragging, 0);
    EXPECT_EQ(Zone(1).dragging, 0);
    // Back on zone 0, no move drags its vertex without a new press.
    sink->onInvoke = nullptr;
    testing::PutZoneNo(control, 0);
    ASSERT_EQ(control->zoneEditorB.current, 0);
    Send(WM_MOUSEMOVE, 230, 90);
    EXPECT_EQ(Zone(0).points[1].x, 210);
    EXPECT_EQ(Zone(1).points[1].x, 60);
}

TEST_F(SinkInsideRelease, DeletingTheDraggedZoneInsideTheEventLeavesNothingBehind) {
    struct Case {
        UINT msg;
    } cases[] = {{WM_LBUTTONUP}, {WM_RBUTTONUP}};
    for (const Case& k : cases) {
        ZoneEditor& set = control->zoneEditorB;
        set.Init(4, 1);
        set.AppendZone("doomed");
        const int32_t xs[] = {100, 200, 150}, ys[] = {60, 60, 160};
        set.Zone(0)->SetPoints(3, xs, ys, 1);
        ASSERT_EQ(set.SelectZone(0), 1);
        sink->onInvoke = [&](const testing::SinkCall&) { testing::DeleteCurrentZone(control); };
        Send(WM_LBUTTONDOWN, 200, 60);
        ASSERT_EQ(set.Zone(0)->dragging, 1);
        Send(k.msg, 205, 65);
        EXPECT_EQ(set.current, -1);
        EXPECT_EQ(set.count, 0);
        sink->onInvoke = nullptr;
        Send(WM_MOUSEMOVE, 220, 80);
        Send(WM_LBUTTONUP, 220, 80);
    }
}

TEST_F(SinkInsideRelease, ClearingTheSetsInsideTheEventLeavesNothingBehind) {
    // What Stop does to loaded sets (the playing case runs with the video
    // thread in mouse_rebuild_test).
    control->zoneEditorB.active = 1;
    sink->onInvoke = [&](const testing::SinkCall&) { control->zoneEditorB.Clear(); };
    Send(WM_LBUTTONDOWN, 150, 160);
    Send(WM_MOUSEMOVE, 150, 170);
    Send(WM_RBUTTONUP, 150, 170);
    Send(WM_LBUTTONUP, 150, 170);
    EXPECT_EQ(control->zoneEditorB.Zone(0), nullptr);
    EXPECT_EQ(sink->calls.size(), 2u);
}

}  // namespace
}  // namespace tamsk
