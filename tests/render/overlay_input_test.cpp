// The pointer steps of the overlays: grid, regions and the rectangle editor.
#include <gtest/gtest.h>

#include <climits>
#include <string>
#include <vector>

#include "control/control_record.h"
#include "platform/debug/debug.h"
#include "platform/window/window.h"
#include "render/overlay_input.h"
#include "render/overlays.h"
#include "render/region.h"
#include "tests/gdi/gdi_fixture.h"

namespace tamsk {
namespace {

using gditest::kWhite;
using gditest::Str;
using gditest::TestSurface;

// Records what the overlays raise.
struct FakeShell final : ControlShell {
    struct Raised {
        int32_t zoneNo;
        std::string text;
    };
    std::vector<Raised> raised;
    void RequestClientMessage(const char*) override {}
    void RaiseRegionCompleted(int32_t zoneNo, const char* text) override { raised.push_back({zoneNo, text}); }
    void HoldControl() override {}
    void ReleaseControl() override {}
};

struct InputTest : ::testing::Test {
    ControlRecord control;
    FakeShell shell;
    void SetUp() override { control.shell = &shell; }
};

TEST_F(InputTest, GridMoveMarksTheCellUnderThePointer) {
    GridPointerMove(control, 250, 130, 400, 300);
    EXPECT_EQ(control.gridHover, 1);
    EXPECT_EQ(Str(RECT{control.selStartX, control.selStartY, control.selEndX, control.selEndY}), "200,100,300,200");
    // In the strip beyond the last column the hover cell lies past the grid.
    GridPointerMove(control, 402, 5, 403, 300);
    EXPECT_EQ(Str(RECT{control.selStartX, control.selStartY, control.selEndX, control.selEndY}), "400,0,500,100");
}

TEST_F(InputTest, GridReleaseTogglesOnlyCellsInsideTheGrid) {
    struct Case {
        int32_t x, y, clientW, clientH;
        int toggled;  // cell index, -1 none
    } cases[] = {
        {150, 150, 400, 300, 5},
        {0, 0, 400, 300, 0},
        {399, 299, 400, 300, 11},
        {401, 10, 403, 302, -1},  // right of the fourth column
        {10, 301, 403, 302, -1},  // below the third row
        {1, 1, 3, 300, -1},       // no cells: narrower than 4
        {1, 1, 400, 2, -1},       // lower than 3
        {0, 0, 0, 0, -1},
        {65535, 65535, 400, 300, -1},
    };
    for (const auto& c : cases) {
        ControlRecord r;
        GridRelease(r, c.x, c.y, c.clientW, c.clientH);
        for (int i = 0; i < 12; ++i) EXPECT_EQ(r.motionBlocks[i], i == c.toggled ? 1 : 0) << c.x << "," << c.y;
        GridRelease(r, c.x, c.y, c.clientW, c.clientH);  // twice: back as it was
        for (int i = 0; i < 12; ++i) EXPECT_EQ(r.motionBlocks[i], 0) << c.x << "," << c.y;
    }
    // No cells: a move does nothing either.
    GridPointerMove(control, 1, 1, 3, 2);
    EXPECT_EQ(control.gridHover, 0);
}

// A press, a move and a release in uiMode 2, then a paint of the layer.
struct RegionDrag : InputTest {
    TestSurface s{200, 200};
    void SetUp() override {
        InputTest::SetUp();
        control.player.uiMode = 2;
    }
    void Drag(int32_t x0, int32_t y0, int32_t x1, int32_t y1) {
        RecordPress(control, x0, y0);
        OverlayDragMove(control, x1, y1);
        RegionRelease(control, x1, y1);
    }
    void Paint() {
        s.Fill(kWhite);
        DrawRegionLayer(control, s.dc());
    }
};

TEST_F(RegionDrag, TotRegionOneTakesOneDragAndNoRubberBandAfter) {
    control.player.maxRegionIndex = 0;  // TotRegion 1
    Drag(10, 10, 50, 60);
    EXPECT_EQ(control.roiCount, 1);
    Paint();
    EXPECT_EQ(Str(RECT{control.roiRects[0].left, control.roiRects[0].top, control.roiRects[0].right,
                   control.roiRects[0].bottom}),
              "10,10,50,60");
    // The paint that stores a region counts before it stores; the next one
    // (the next picture) sees it.
    Paint();
    EXPECT_EQ(control.roiCount, 1);
    // A second drag: the band stays at the press point, nothing is stored.
    RecordPress(control, 100, 100);
    EXPECT_FALSE(OverlayDragMove(control, 150, 170));
    Paint();
    EXPECT_EQ(Str(s.InkBox(kWhite)), "10,10,50,60");
    EXPECT_FALSE(RegionRelease(control, 150, 170));
    Paint();
    EXPECT_EQ(control.roiRects[1].right, 0);
    EXPECT_EQ(Str(s.InkBox(kWhite)), "10,10,50,60");
}

TEST_F(RegionDrag, ADragWithoutWidthOrHeightStoresNothing) {
    control.player.maxRegionIndex = 2;
    struct Case {
        int32_t x0, y0, x1, y1;
        bool stored;
    } cases[] = {
        {10, 10, 10, 10, false},
        {10, 10, 40, 10, false},
        {10, 10, 10, 40, false},
        {40, 40, 10, 10, true},  // dragged up and left: kept as dragged
    };
    for (const auto& c : cases) {
        ControlRecord r;
        r.player.uiMode = 2;
        r.player.maxRegionIndex = 2;
        RecordPress(r, c.x0, c.y0);
        EXPECT_TRUE(OverlayDragMove(r, c.x1, c.y1));
        EXPECT_TRUE(RegionRelease(r, c.x1, c.y1));
        EXPECT_EQ(r.roiCount, c.stored ? 1 : 0);
        TestSurface t(64, 64);
        DrawRegionLayer(r, t.dc());
        EXPECT_EQ(r.roiRects[0].left, c.stored ? c.x0 : 0);
        EXPECT_EQ(r.roiRects[0].right, c.stored ? c.x1 : 0);
        EXPECT_EQ(r.roiCount, 0);  // recounted before the store
    }
}

TEST_F(RegionDrag, MovesLeaveADebugLine) {
    std::vector<std::string> lines;
    SetDebugCapture([&](const std::string& s) { lines.push_back(s); });
    control.player.maxRegionIndex = 2;
    RecordPress(control, 5, 5);
    OverlayDragMove(control, 17, 23);
    SetDebugCapture({});
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0], "17,23\n");
    // Without a pending press nothing follows.
    control.dragState = 0;
    EXPECT_FALSE(OverlayDragMove(control, 30, 30));
    EXPECT_EQ(control.selEndX, 17);
}

// The rectangle editor of uiMode 6 with a 200 x 100 frame buffer.
struct EditorTest : InputTest {
    RectEditor& ed = control.rectEditor;
    void SetUp() override {
        InputTest::SetUp();
        control.player.uiMode = 6;
        control.frameWidth = 200;
        control.frameHeight = 100;
    }
    std::string Box(int i) const {
        const EditRect& r = ed.Rect(i);
        return Str(RECT{r.left, r.top, r.right, r.bottom});
    }
    void Drag(int32_t x0, int32_t y0, int32_t x1, int32_t y1) {
        RecordPress(control, x0, y0);
        RectEditorPress(control, x0, y0);
        OverlayDragMove(control, x1, y1);
    }
};

TEST_F(EditorTest, MovingKeepsTheSizeInsideTheFrame) {
    ed.Add(0, 10, 10, 50, 40);
    // The first move of a drag takes the grip (offsets from the edges) and
    // leaves the rectangle where it is.
    Drag(30, 30, 31, 30);
    EXPECT_EQ(Box(0), "10,10,60,50");
    OverlayDragMove(control, 400, 30);  // far past the right edge
    EXPECT_EQ(Box(0), "150,10,200,50");
    EXPECT_EQ(GetCursor(), LoadCursorA(nullptr, IDC_SIZEALL));
    OverlayDragMove(control, 100, 45);  // the same grip, kept from the first move
    EXPECT_EQ(Box(0), "79,25,129,65");
    OverlayDragMove(control, 5, 5);  // past the top-left corner
    EXPECT_EQ(Box(0), "0,0,50,40");
    OverlayDragMove(control, 40, 900);
    EXPECT_EQ(Box(0), "19,60,69,100");
    // A press outside every rectangle drags nothing.
    Drag(190, 5, 150, 5);
    EXPECT_EQ(ed.selected, 0);
    EXPECT_EQ(Box(0), "19,60,69,100");
}

TEST_F(EditorTest, EachHandleMovesItsOwnEdges) {
    struct Case {
        int handle;
        int32_t x, y;  // where the pointer moves, from the rectangle 40,20,120,80
        const char* box;
        const char* shape;
    } cases[] = {
        {0, 30, 10, "30,10,120,80", IDC_SIZENWSE},
        {1, 130, 10, "40,10,130,80", IDC_SIZENESW},
        {2, 130, 90, "40,20,130,90", IDC_SIZENWSE},
        {3, 30, 90, "30,20,120,90", IDC_SIZENESW},
        {4, 70, 10, "40,10,120,80", IDC_SIZENS},
        {5, 130, 10, "40,20,130,80", IDC_SIZEWE},
        {6, 10, 90, "40,20,120,90", IDC_SIZENS},
        {7, 30, 99, "30,20,120,80", IDC_SIZEWE},
        // Never past the opposite edge.
        {0, 130, 90, "40,20,120,80", IDC_SIZENWSE},
        {2, 10, 10, "40,20,120,80", IDC_SIZENWSE},
    };
    for (const auto& c : cases) {
        ed.DeleteAll();
        ed.selectedIndex = -1;
        ed.Add(0, 40, 20, 80, 60);
        // The handles are known from the Add, before any paint.
        const POINT h = ed.Rect(0).handles[c.handle];
        Drag(h.x + 1, h.y + 1, c.x, c.y);
        EXPECT_EQ(ed.handleGrabbed, 1) << c.handle;
        EXPECT_EQ(ed.handleIndex, c.handle);
        EXPECT_EQ(Box(0), c.box) << c.handle;
        EXPECT_EQ(GetCursor(), LoadCursorA(nullptr, c.shape)) << c.handle;
    }
}

TEST_F(EditorTest, PressesPickTheRectangleUnderThePointer) {
    ed.Add(0, 10, 10, 30, 30);
    ed.Add(1, 100, 10, 50, 50);
    ed.ButtonDown(120, 30);
    EXPECT_EQ(ed.selectedIndex, 1);
    EXPECT_EQ(ed.selected, 1);
    EXPECT_EQ(ed.handleGrabbed, 0);
    ed.ButtonDown(8, 8);  // within the 2-pixel margin of the Min
    EXPECT_EQ(ed.selectedIndex, 0);
    EXPECT_EQ(ed.handleGrabbed, 1);
    EXPECT_EQ(ed.handleIndex, 0);
    ed.ButtonDown(70, 90);  // nowhere: deselected, the index stays
    EXPECT_EQ(ed.selected, 0);
    EXPECT_EQ(ed.dragging, 0);
    EXPECT_EQ(ed.selectedIndex, 0);
}

TEST_F(EditorTest, ReleaseReportsBothSizesWithTheEventId) {
    control.rectSpec[5] = 42;
    ed.Add(0, 10, 10, 30, 20);
    ed.Add(1, 100, 10, 60, 50);
    Drag(20, 20, 25, 25);
    EXPECT_EQ(ed.dragging, 1);
    RectEditorRelease(control);
    EXPECT_EQ(ed.dragging, 0);
    ASSERT_EQ(shell.raised.size(), 1u);
    EXPECT_EQ(shell.raised[0].zoneNo, 42);
    EXPECT_EQ(shell.raised[0].text, "30&20&60&50");

    // Before any put: zeros. Widest numbers fit.
    ControlRecord fresh;
    FakeShell other;
    fresh.shell = &other;
    RectEditorRelease(fresh);
    fresh.rectEditor.Add(0, 0, 0, INT32_MAX, INT32_MAX);
    fresh.rectEditor.Add(1, INT32_MAX, 0, 0, INT32_MAX);
    RectEditorRelease(fresh);
    ASSERT_EQ(other.raised.size(), 2u);
    EXPECT_EQ(other.raised[0].text, "0&0&0&0");
    EXPECT_EQ(other.raised[1].text, "2147483647&2147483647&0&2147483647");
}

TEST_F(EditorTest, ExtremeRectanglesMoveWithoutOverflow) {
    ed.Add(0, 0, 0, INT32_MAX, INT32_MAX);
    Drag(5, 5, 65535, 65535);
    ed.ButtonDown(65535, 0);
    ed.PointerMove(0, 65535, INT32_MAX, INT32_MIN);
    ed.PointerMove(65535, 0, INT32_MIN, INT32_MAX);
    int32_t sizes[4];
    ed.ReportSizes(sizes);
    EXPECT_GE(sizes[0], 0);
}

}  // namespace
}  // namespace tamsk
