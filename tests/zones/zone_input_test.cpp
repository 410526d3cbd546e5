// Zone editing through the control's window: real mouse messages in, the
// zone sets, the frame buffer's prompts and RegionCompleted out.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "media/video.h"
#include "platform/debug/debug.h"
#include "platform/window/window.h"
#include "shell/control.h"
#include "tests/support/event_sink.h"
#include "tests/support/zone_host.h"

namespace tamsk {
namespace {

using testing::CheckIsPolyCompleted;
using testing::ConnectEvents;
using testing::PutZoneNo;
using testing::RecordingSink;

constexpr int32_t kW = 320, kH = 240;

int Pump() { return MessageLoop::ForCurrentThread().Pump(); }

struct ZoneMouse : ::testing::Test {
    CVeltro* control = CVeltro::Create();
    HWND hwnd = control->ActivateInPlace(kW, kH);
    RecordingSink* sink = new RecordingSink;

    void SetUp() override {
        ASSERT_NE(hwnd, 0u);
        ASSERT_NE(ConnectEvents(control, sink), 0u);
        // The frame buffer of the window's size sets both sets' bounds.
        ASSERT_EQ(CreateFrameBuffer(control), 1);
        Pump();
    }
    void TearDown() override {
        ReleaseFrameBuffer(control);
        control->Deactivate();
        Pump();
        control->Release();
        sink->Release();
    }

    void Send(UINT msg, int32_t x, int32_t y) { SendMessage(hwnd, msg, 0, MAKELPARAM(x, y)); }
    void Press(int32_t x, int32_t y) { Send(WM_LBUTTONDOWN, x, y); }
    void Move(int32_t x, int32_t y) { Send(WM_MOUSEMOVE, x, y); }
    void Release(int32_t x, int32_t y) { Send(WM_LBUTTONUP, x, y); }
    void Click(int32_t x, int32_t y) {
        Press(x, y);
        Release(x, y);
    }
    void RightClick(int32_t x, int32_t y) { Send(WM_RBUTTONUP, x, y); }
    void Paint() { SendMessage(hwnd, WM_PAINT, 0, 0); }

    // uiMode 12 with `zones` empty zones, the one in slot `selected` current
    // by the host's zoneNo.
    ZonePolygon& MultiSet(int32_t zones, int32_t selected) {
        control->put_UIMode(12);
        ZoneEditor& set = control->zoneEditorB;
        set.Init(4, 1);
        for (int32_t i = 0; i < zones; ++i) set.AppendZone(("zone" + std::to_string(i)).c_str());
        PutZoneNo(control, selected);
        EXPECT_EQ(set.current, selected);
        return *set.Zone(selected);
    }
    // A triangle closed by a right release away from its vertices.
    void Triangle() {
        Click(100, 60);
        Click(200, 60);
        Click(150, 160);
        RightClick(150, 100);
    }
    int Events() const { return static_cast<int>(sink->calls.size()); }

    // The frame buffer's pixels: filled with one colour, and the extent of
    // the pixels of another colour inside the prompt's band (x 0..319,
    // y 0..29); right is 0 when there are none.
    void FillFrame(uint8_t grey) {
        Lock lock(control->controlLock);
        std::memset(control->frameBits, grey, static_cast<size_t>(control->framePitch) * control->frameHeight);
    }
    int32_t PromptRight(COLORREF colour) {
        Lock lock(control->controlLock);
        int32_t right = 0;
        for (int32_t y = 0; y < 30; ++y)
            for (int32_t x = 0; x < control->frameWidth; ++x) {
                const uint8_t* p = control->frameBits + y * control->framePitch + x * 3;
                if (RGB(p[2], p[1], p[0]) == colour) right = std::max(right, x + 1);
            }
        return right;
    }
};

TEST_F(ZoneMouse, MultiSetReleasesRaiseTheEventBeforeTheyAreApplied) {
    ZonePolygon& zone = MultiSet(2, 1);
    std::vector<int> completeInside;
    sink->onInvoke = [&](const testing::SinkCall&) {
        completeInside.push_back(CheckIsPolyCompleted(control));
    };
    Click(100, 60);
    Click(200, 60);
    Click(150, 160);
    EXPECT_EQ(zone.pointCount, 3);
    EXPECT_EQ(Events(), 3);  // one per left release, none for the presses
    RightClick(150, 100);   // closes the triangle
    ASSERT_EQ(Events(), 4);
    EXPECT_EQ(zone.complete, 1);
    EXPECT_EQ(completeInside, (std::vector<int>{0, 0, 0, 0}));  // the sink saw the zone open
    EXPECT_EQ(CheckIsPolyCompleted(control), 1);                 // and after it, closed
    const testing::SinkCall& last = sink->calls.back();
    EXPECT_EQ(last.dispid, 2);
    EXPECT_EQ(last.text, "checkIsPolyCompleted");
    EXPECT_EQ(last.zone, 1);  // zoneNo
    EXPECT_EQ(control->selEndX, 150);
    EXPECT_EQ(control->selEndY, 100);

    // A complete zone: releases still tell the host, and change nothing.
    Click(250, 200);
    RightClick(250, 200);
    EXPECT_EQ(Events(), 6);
    EXPECT_EQ(zone.pointCount, 3);
    // No current zone: the events go on, nothing else happens.
    control->zoneEditorB.current = -1;
    Click(20, 20);
    RightClick(20, 20);
    EXPECT_EQ(Events(), 8);
}

TEST_F(ZoneMouse, ThreeRegionsSwallowLeftReleasesButNotRightOnes) {
    control->put_UIMode(9);
    ZoneEditor& pair = control->zoneEditorA;
    pair.Init(2, 0);
    ASSERT_EQ(pair.SelectZone(0), 1);
    ZonePolygon& zone1 = *pair.Zone(0);
    Click(60, 120);
    Click(160, 120);
    Click(160, 220);
    Click(60, 220);
    ASSERT_EQ(zone1.pointCount, 4);

    control->roiCount = 3;  // three uiMode-2 rectangles counted
    Click(30, 170);
    EXPECT_EQ(zone1.pointCount, 4);
    EXPECT_EQ(control->selectionState, 0);
    RightClick(62, 222);  // snapped onto vertex 3: cut back to three points
    EXPECT_EQ(zone1.pointCount, 3);
    RightClick(140, 150);  // away from the vertices: closes
    EXPECT_EQ(zone1.complete, 1);

    // A press still starts a drag, and the swallowed release ends it.
    Press(160, 220);
    ASSERT_EQ(zone1.dragging, 1);
    Move(170, 225);
    Release(170, 225);
    EXPECT_EQ(zone1.dragging, 0);
    EXPECT_EQ(zone1.dragIndex, -1);
    Move(200, 230);
    EXPECT_EQ(zone1.points[2].x, 170);
    EXPECT_EQ(control->panUpActive + control->panDownActive + control->panLeftActive + control->panRightActive, 0);
}

TEST_F(ZoneMouse, SwallowedReleasesEndTheMultiSetsAndTheRectangleEditorsDrags) {
    ZonePolygon& zone = MultiSet(1, 0);
    Triangle();
    const int before = Events();
    control->roiCount = 3;
    Press(200, 60);
    ASSERT_EQ(zone.dragging, 1);
    Move(210, 70);
    Release(210, 70);
    EXPECT_EQ(Events(), before);  // a swallowed release tells nothing
    EXPECT_EQ(zone.dragging, 0);
    Move(220, 80);
    EXPECT_EQ(zone.points[1].x, 210);

    // uiMode 6: the rectangle editor's drag ends without its report.
    control->put_UIMode(6);
    control->rectEditor.Add(0, 20, 20, 40, 40);
    Press(30, 30);
    ASSERT_EQ(control->rectEditor.dragging, 1);
    Release(35, 35);
    EXPECT_EQ(control->rectEditor.dragging, 0);
    EXPECT_EQ(Events(), before);
}

TEST_F(ZoneMouse, VerticesOfOpenZonesAreNotDraggedAndTheirSnapWindowAddsNothing) {
    ZonePolygon& zone = MultiSet(1, 0);
    Click(100, 60);
    Click(200, 60);
    Click(150, 160);
    struct Case {
        int32_t x, y;
    } cases[] = {{150, 160}, {140, 150}, {170, 180}, {205, 65}};  // on and around a vertex, in its window
    for (const Case& k : cases) {
        Press(k.x, k.y);
        EXPECT_EQ(zone.dragging, 0) << k.x << "," << k.y;
        EXPECT_EQ(zone.dragIndex, -1);
        Move(k.x + 30, k.y + 30);
        Release(k.x, k.y);
        EXPECT_EQ(zone.pointCount, 3) << k.x << "," << k.y;
    }
    EXPECT_EQ(zone.points[2].x, 150);
    EXPECT_EQ(zone.complete, 0);
}

TEST_F(ZoneMouse, DragsEndAtTheReleaseAndIgnorePositionsBeyondTheBounds) {
    ZonePolygon& zone = MultiSet(1, 0);
    Triangle();
    ASSERT_EQ(zone.complete, 1);
    // A release without a press on a vertex does nothing to a complete zone.
    Release(250, 200);
    EXPECT_EQ(zone.pointCount, 3);

    Press(150, 160);
    ASSERT_EQ(zone.dragging, 1);
    Move(160, 200);
    EXPECT_EQ(zone.points[2].x, 160);
    EXPECT_EQ(zone.points[2].y, 200);
    Move(kW + 1, 200);  // beyond the right bound
    Move(160, kH + 1);  // beyond the bottom bound
    EXPECT_EQ(zone.points[2].x, 160);
    EXPECT_EQ(zone.points[2].y, 200);
    Move(kW, kH);  // the bounds themselves are inside
    EXPECT_EQ(zone.points[2].x, kW);
    EXPECT_EQ(zone.points[2].y, kH);
    Release(kW, kH + 5);  // a release beyond them is ignored: still dragging
    EXPECT_EQ(zone.dragging, 1);
    Release(kW, kH);
    EXPECT_EQ(zone.dragging, 0);
    Move(100, 200);
    EXPECT_EQ(zone.points[2].x, kW);
}

TEST_F(ZoneMouse, ADoubleClickOnAVertexStartsNoSecondDrag) {
    control->put_UIMode(9);
    control->zoneEditorA.Init(2, 0);
    ASSERT_EQ(control->zoneEditorA.SelectZone(0), 1);
    ZonePolygon& zone1 = *control->zoneEditorA.Zone(0);
    Click(100, 60);
    Click(200, 60);
    Click(150, 160);
    RightClick(150, 100);
    ASSERT_EQ(zone1.complete, 1);
    // The sequence of a double click: press, release, double click, release.
    Press(200, 60);
    EXPECT_EQ(zone1.dragging, 1);
    Release(200, 60);
    EXPECT_EQ(zone1.dragging, 0);
    Send(WM_LBUTTONDBLCLK, 200, 60);
    EXPECT_EQ(zone1.dragging, 0);
    EXPECT_EQ(control->dragState, 1);  // the press fields stay as the first press left them
    Move(250, 90);
    Release(250, 90);
    EXPECT_EQ(zone1.points[1].x, 200);
    EXPECT_EQ(zone1.points[1].y, 60);
    EXPECT_EQ(zone1.pointCount, 3);
}

TEST_F(ZoneMouse, AReleaseOutsideTheWindowLeavesTheDragGoing) {
    ZonePolygon& zone = MultiSet(1, 0);
    Triangle();
    Press(100, 60);
    Move(90, 50);
    // The button comes up outside: no release arrives. Back inside, the
    // moves (button up) drag on until a release inside.
    SendMessage(hwnd, WM_MOUSEMOVE, 0, MAKELPARAM(80, 40));
    EXPECT_EQ(zone.points[0].x, 80);
    EXPECT_EQ(zone.points[0].y, 40);
    EXPECT_EQ(zone.dragging, 1);
    Release(80, 40);
    EXPECT_EQ(zone.dragging, 0);
    Move(10, 10);
    EXPECT_EQ(zone.points[0].x, 80);
}

TEST_F(ZoneMouse, ThePairWalkedThroughItsStates) {
    control->put_UIMode(9);
    control->player.fontColor[0] = control->player.fontColor[1] = control->player.fontColor[2] = 255;
    ZoneEditor& pair = control->zoneEditorA;
    pair.Init(2, 0);
    PutZoneNo(control, 0);
    ASSERT_EQ(pair.current, 0);
    ZonePolygon& zone1 = *pair.Zone(0);
    ZonePolygon& zone2 = *pair.Zone(1);
    const COLORREF kWhite = RGB(255, 255, 255), kYellow = RGB(255, 255, 0);

    // Drawing zone 1, the host asks for zone 1 (zoneNo 1): refused, with
    // the first prompt at every paint.
    Click(60, 120);
    Click(160, 120);
    Click(160, 220);
    Click(60, 220);
    FillFrame(0x80);
    PutZoneNo(control, 1);
    EXPECT_EQ(pair.current, 0);
    const int32_t firstPrompt = PromptRight(kWhite);
    EXPECT_GT(firstPrompt, 100);
    EXPECT_EQ(PromptRight(kYellow), 0);
    FillFrame(0x80);
    Paint();
    EXPECT_EQ(pair.current, 0);
    EXPECT_EQ(PromptRight(kWhite), firstPrompt);

    // Closing zone 1: the next paint moves on to the edge, the one after
    // shows its prompt (drawn before the selection).
    RightClick(110, 170);
    ASSERT_EQ(zone1.complete, 1);
    FillFrame(0x80);
    Paint();
    EXPECT_EQ(pair.current, 1);
    EXPECT_EQ(pair.edgeState, 1);
    FillFrame(0x80);
    Paint();
    EXPECT_GT(PromptRight(kYellow), firstPrompt);  // the longer edge prompt
    EXPECT_EQ(PromptRight(kWhite), 0);

    // Choosing the edge: a miss, then the top edge of zone 1.
    Click(110, 170);
    EXPECT_EQ(pair.edgeState, 1);
    Click(110, 121);
    ASSERT_EQ(pair.edgeState, 4);
    ASSERT_EQ(zone2.pointCount, 2);
    EXPECT_EQ(zone2.points[0].x, 60);
    EXPECT_EQ(zone2.points[1].x, 160);

    // Zone 2 grows outside zone 1; a point inside it is refused.
    Click(110, 190);
    EXPECT_EQ(zone2.pointCount, 2);
    Click(170, 50);
    EXPECT_EQ(zone2.pointCount, 3);
    // A right release on a copied common-edge point starts the edge again,
    // with the prompt drawn at once.
    FillFrame(0x80);
    RightClick(60, 120);
    EXPECT_EQ(pair.edgeState, 1);
    EXPECT_EQ(zone2.pointCount, 0);
    EXPECT_GT(PromptRight(kYellow), firstPrompt);
    Click(110, 121);
    ASSERT_EQ(pair.edgeState, 4);
    Click(170, 50);
    Click(50, 50);
    ASSERT_EQ(zone2.pointCount, 4);

    // zoneNo 0 while zone 2 is open: refused with the second prompt.
    FillFrame(0x80);
    PutZoneNo(control, 0);
    EXPECT_EQ(pair.current, 1);
    EXPECT_GT(PromptRight(kWhite), 100);
    PutZoneNo(control, 1);
    EXPECT_EQ(pair.edgeState, 4);

    RightClick(110, 80);  // closes zone 2; the arrows follow
    ASSERT_EQ(zone2.complete, 1);
    const ZonePoint centroid = pair.centroid2;
    EXPECT_EQ(centroid.x, (60 + 160 + 170 + 50) / 4);

    // Drag a vertex of zone 2; its common-edge points stay.
    Press(60, 120);
    EXPECT_EQ(zone2.dragging, 0);
    Press(170, 50);
    ASSERT_EQ(zone2.dragging, 1);
    Move(190, 40);
    Release(190, 40);
    EXPECT_EQ(zone2.dragging, 0);
    EXPECT_EQ(zone2.points[2].x, 190);
    EXPECT_EQ(pair.centroid2.x, (60 + 160 + 190 + 50) / 4);

    // A right release on a common-edge point of the complete zone 2: nothing.
    RightClick(60, 120);
    EXPECT_EQ(pair.edgeState, 4);
    EXPECT_EQ(zone2.pointCount, 4);
    EXPECT_EQ(zone2.complete, 1);

    // Back to zone 1 and drag one of its own vertices.
    PutZoneNo(control, 0);
    ASSERT_EQ(pair.current, 0);
    Press(160, 220);
    ASSERT_EQ(zone1.dragging, 1);
    Move(175, 230);
    Release(175, 230);
    EXPECT_EQ(zone1.dragging, 0);
    EXPECT_EQ(zone1.points[2].x, 175);
    EXPECT_EQ(pair.centroid1.x, (60 + 160 + 175 + 60) / 4);
    EXPECT_EQ(pair.edgeState, 4);
}

TEST_F(ZoneMouse, AChangeOfTheCurrentZoneEndsItsDrag) {
    ZonePolygon& first = MultiSet(2, 0);
    Triangle();
    const int32_t xs[] = {10, 60, 30}, ys[] = {200, 200, 230};
    control->zoneEditorB.Zone(1)->SetPoints(3, xs, ys, 1);
    Press(200, 60);
    ASSERT_EQ(first.dragging, 1);
    // The host picks the other zone mid-drag (its zoneNo put).
    PutZoneNo(control, 1);
    ASSERT_EQ(control->zoneEditorB.current, 1);
    EXPECT_EQ(first.dragging, 0);
    EXPECT_EQ(first.dragIndex, -1);
    // Back on the first zone, a move with no press drags nothing.
    PutZoneNo(control, 0);
    ASSERT_EQ(control->zoneEditorB.current, 0);
    Move(230, 90);
    EXPECT_EQ(first.points[1].x, 200);
}

TEST_F(ZoneMouse, SetOperationsTakeTheBoundsInclusiveAndNeedACurrentZone) {
    ZoneEditor& set = control->zoneEditorB;
    set.Init(4, 1);
    set.AppendZone("z");
    // The frame buffer's bounds: 0..320 x 0..240, both ends included.
    struct Case {
        int32_t x, y, result;
    } cases[] = {{0, 0, 1}, {kW, kH, 1}, {-1, 5, 0}, {5, -1, 0}, {kW + 1, 5, 0}, {5, kH + 1, 0}};
    for (const Case& k : cases) {
        set.current = -1;
        EXPECT_EQ(set.LeftClick(k.x, k.y), 0);
        EXPECT_EQ(set.RightClick(k.x, k.y, nullptr), 0);
        EXPECT_EQ(set.BeginDrag(k.x, k.y), 0);
        EXPECT_EQ(set.DragCurrent(k.x, k.y), 0);
        set.current = 0;
        set.Zone(0)->Reset();
        EXPECT_EQ(set.LeftClick(k.x, k.y), k.result) << k.x << "," << k.y;
    }
    // The pair's zone 2 answers a right release with 0, also when it closes.
    ZoneEditor& pair = control->zoneEditorA;
    pair.Init(2, 0);
    const int32_t xs[] = {60, 160, 160}, ys[] = {120, 120, 220};
    pair.Zone(0)->SetPoints(3, xs, ys, 0);
    pair.current = 1;
    pair.edgeState = 4;
    pair.Zone(1)->SetCommonEdge({60, 120}, {160, 120});
    ASSERT_EQ(pair.LeftClick(110, 40), 1);
    EXPECT_EQ(pair.RightClick(100, 80, nullptr), 0);
    EXPECT_EQ(pair.Zone(1)->complete, 1);
}

TEST_F(ZoneMouse, GridReleasesToggleTheCellUnderThePointerAndMovesRepaint) {
    control->put_UIMode(1);
    // Cells of 80 x 80.
    struct Case {
        int32_t x, y, cell;
    } cases[] = {{0, 0, 0}, {79, 79, 0}, {80, 0, 1}, {319, 0, 3}, {0, 80, 4}, {170, 100, 6}, {319, 239, 11}};
    for (const Case& k : cases) {
        int32_t before[12];
        std::memcpy(before, control->motionBlocks, sizeof before);
        Release(k.x, k.y);
        for (int i = 0; i < 12; ++i)
            EXPECT_EQ(control->motionBlocks[i], i == k.cell ? 1 - before[i] : before[i]) << k.x << "," << k.y;
        Release(k.x, k.y);  // and back
        EXPECT_EQ(control->motionBlocks[k.cell], before[k.cell]);
    }
    Pump();
    EXPECT_EQ(Pump(), 0);
    Move(170, 100);
    EXPECT_EQ(control->selStartX, 160);
    EXPECT_EQ(control->selEndY, 160);
    EXPECT_EQ(Pump(), 1);  // the repaint it asked for
}

TEST_F(ZoneMouse, DragMovesOfTheOverlayModesGoToTheDebugChannel) {
    std::string seen;
    SetDebugCapture([&](const std::string& text) { seen += text; });
    struct Case {
        int32_t uiMode;
        bool logged;
    } cases[] = {{2, true}, {4, true}, {6, true}, {9, false}, {12, false}, {3, false}};
    for (const Case& k : cases) {
        control->put_UIMode(k.uiMode);
        control->roiCount = 0;
        control->player.maxRegionIndex = 3;
        seen.clear();
        Press(10, 10);
        Move(37, 45);
        EXPECT_EQ(seen.find("37,45\n") != std::string::npos, k.logged) << k.uiMode << ": " << seen;
        control->dragState = 0;
    }
    SetDebugCapture({});
}

}  // namespace
}  // namespace tamsk
