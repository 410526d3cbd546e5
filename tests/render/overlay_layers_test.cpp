// The overlay layers drawn onto small surfaces.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <climits>
#include <cstring>
#include <thread>

#include "control/control_record.h"
#include "control/style.h"
#include "render/metadata.h"
#include "render/overlays.h"
#include "render/region.h"
#include "render/timestamp.h"
#include "tests/gdi/gdi_fixture.h"

namespace tamsk {
namespace {

using gditest::kBlack;
using gditest::kWhite;
using gditest::Str;
using gditest::TestSurface;

constexpr COLORREF kRed = RGB(255, 0, 0);
constexpr COLORREF kGreen = RGB(0, 255, 0);

// Bounding box (right and bottom exclusive) of the pixels of colour c in
// [x0, x1) x [y0, y1).
RECT InkOf(const TestSurface& s, COLORREF c, int32_t x0, int32_t y0, int32_t x1, int32_t y1) {
    RECT box{x1, y1, x0, y0};
    for (int32_t y = y0; y < y1; ++y)
        for (int32_t x = x0; x < x1; ++x)
            if (s.At(x, y) == c) {
                box.left = std::min(box.left, x);
                box.top = std::min(box.top, y);
                box.right = std::max(box.right, x + 1);
                box.bottom = std::max(box.bottom, y + 1);
            }
    return box;
}

struct LayerTest : ::testing::Test {
    ControlRecord control;
    void SetUp() override { FeedMetadata(nullptr, 0, nullptr, 0); }
    void TearDown() override { FeedMetadata(nullptr, 0, nullptr, 0); }
    void SetColor(int32_t* field, int32_t r, int32_t g, int32_t b) {
        field[0] = r;
        field[1] = g;
        field[2] = b;
    }
};

TEST_F(LayerTest, MotionGridDotsTheFlaggedCellsAndDrawsTheHoverOnce) {
    control.motionBlocks[0] = 1;
    control.motionBlocks[11] = 1;
    control.motionBlocks[5] = 2;  // not selected
    control.gridHover = 1;
    control.selStartX = 10, control.selStartY = 10, control.selEndX = 20, control.selEndY = 20;
    TestSurface s(40, 30);
    DrawMotionGrid(control, s.dc(), 10, 10);
    // Cell 0 is dotted: every other pixel of its top edge.
    EXPECT_EQ(s.Map(0, 0, 10, 1, {{kRed, 'r'}, {kWhite, '.'}}), "r.r.r.r.r.\n");
    EXPECT_EQ(Str(s.InkBox(kWhite)), "0,0,40,30");
    EXPECT_EQ(s.At(30, 20), kRed);
    // Cell 5 (value 2) shows nothing; the hover cell is green.
    EXPECT_EQ(s.At(15, 10), kGreen);
    EXPECT_EQ(s.At(19, 15), kGreen);
    EXPECT_EQ(control.gridHover, 0);

    TestSurface again(40, 30);
    DrawMotionGrid(control, again.dc(), 10, 10);
    EXPECT_TRUE(again.Pixels(kGreen).empty());
}

TEST_F(LayerTest, RegionLayerStoresTheReleasedDragAndRecounts) {
    control.player.maxRegionIndex = 1;
    control.roiRects[0] = {2, 2, 10, 10};
    control.selectionState = 1;  // a drag in progress: the rubber band
    control.selStartX = 20, control.selStartY = 4, control.selEndX = 30, control.selEndY = 12;
    TestSurface s(40, 20);
    DrawRegionLayer(control, s.dc());
    EXPECT_EQ(control.roiCount, 1);
    EXPECT_EQ(Str(s.InkBox(kWhite)), "2,2,30,12");
    EXPECT_EQ(control.roiRects[1].right, 0);

    // Released: the next paint stores it as dragged (corners unsorted).
    control.selectionState = 2;
    control.selStartX = 30, control.selEndX = 20;
    TestSurface t(40, 20);
    DrawRegionLayer(control, t.dc());
    EXPECT_EQ(control.selectionState, 0);
    const RoiRect& r = control.roiRects[1];
    EXPECT_EQ(Str(RECT{r.left, r.top, r.right, r.bottom}), "30,4,20,12");
    EXPECT_EQ(Str(t.InkBox(kWhite)), "2,2,30,12");
    EXPECT_EQ(t.At(25, 4), kRed);

    // Full (roiCount 2 > maxRegionIndex 1): a release stores nothing.
    control.selectionState = 2;
    control.selStartX = 1, control.selStartY = 1, control.selEndX = 5, control.selEndY = 15;
    TestSurface u(40, 20);
    DrawRegionLayer(control, u.dc());
    EXPECT_EQ(control.roiCount, 2);
    EXPECT_EQ(control.roiRects[2].right, 0);
    EXPECT_EQ(control.selectionState, 0);
}

TEST_F(LayerTest, RectEditorSizeRuleAndWhatItDraws) {
    SetColor(control.player.rectColor, 0, 0, 255);
    SetColor(control.player.fontColor, 255, 0, 0);
    RectEditor& ed = control.rectEditor;
    ed.Add(0, 10, 20, 100, 40);  // Min, 100 wide
    ed.Add(1, 10, 70, 80, 60);   // Max, 80 wide and higher
    ed.selectedIndex = 0;
    ed.selected = 1;
    TestSurface s(160, 140);
    ed.Draw(s.dc(), control.player);
    EXPECT_EQ(ed.Rect(0).right - ed.Rect(0).left, 75);
    EXPECT_EQ(ed.Rect(0).bottom - ed.Rect(0).top, 40);
    EXPECT_EQ(s.At(84, 40), RGB(0, 0, 255));  // the new right edge, 75 wide
    EXPECT_EQ(s.At(100, 30), kWhite);
    // The selection's handles: the box around the bottom-right corner.
    EXPECT_EQ(s.At(83, 58), RGB(0, 0, 255));
    EXPECT_EQ(s.At(88, 62), RGB(0, 0, 255));
    EXPECT_EQ(ed.Rect(0).handles[2].x, 85);
    EXPECT_EQ(ed.Rect(0).handles[6].x, 85 - 75 / 2);
    // The labels in the font colour, their baseline alignment being the
    // surface's: with the default (top) the text hangs from top - 5.
    RECT min = InkOf(s, kRed, 0, 0, 160, 40);
    EXPECT_GE(min.left, 10);
    EXPECT_GE(min.top, 15);
    EXPECT_LE(min.top, 25);
    RECT max = InkOf(s, kRed, 0, 60, 160, 90);
    EXPECT_GE(max.top, 65);

    // Max selected: the Max grows past the Min instead.
    ed.Add(0, 10, 20, 100, 40);
    ed.Add(1, 10, 70, 80, 60);
    ed.selectedIndex = 1;
    ed.Draw(s.dc(), control.player);
    EXPECT_EQ(ed.Rect(1).right - ed.Rect(1).left, 105);
    EXPECT_EQ(ed.Rect(1).bottom - ed.Rect(1).top, 60);
}

TEST_F(LayerTest, RectEditorSizeRuleNeedsBothRectangles) {
    RectEditor& ed = control.rectEditor;
    ed.Add(0, 10, 10, 100, 50);
    ed.Add(2, 10, 80, 20, 20);  // rectCount 3, Max slot empty
    ed.selectedIndex = 0;
    TestSurface s(160, 120);
    ed.Draw(s.dc(), control.player);
    EXPECT_EQ(ed.Rect(0).right, 110);
    EXPECT_EQ(ed.rectCount, 3);
    ed.DeleteAll();
    EXPECT_EQ(ed.rectCount, 0);
    EXPECT_FALSE(ed.Holds(0));
    EXPECT_EQ(ed.loaded, 1);
    // Nothing before the first Add.
    ControlRecord fresh;
    TestSurface t(40, 40);
    fresh.rectEditor.Draw(t.dc(), fresh.player);
    EXPECT_EQ(t.CountNot(kWhite), 0);
}

TEST_F(LayerTest, MetadataBoxesScaleToTheFrame) {
    SetColor(control.player.rectColor, 256, 0, 77);  // 256 draws as 0
    control.rectEditor.objtEnable = 1;
    control.player.boundingBoxEnabled = 1;
    MetaBox box{10, 20, 30, 40};
    FeedMetadata(&box, 1, nullptr, 0);
    TestSurface s(640, 480);
    DrawMetadataOverlay(control, s.dc(), 640, 480);
    EXPECT_EQ(Str(s.InkBox(kWhite)), "64,96,256,288");
    EXPECT_EQ(s.At(64, 96), RGB(0, 0, 77));
    EXPECT_EQ(PeekMetadata().boxCount, 0);
}

TEST_F(LayerTest, MetadataBoxesWaitForObjtEnableAndTracksDoNot) {
    control.player.boundingBoxEnabled = 1;
    control.player.centroidEnabled = 1;
    MetaBox box{10, 10, 20, 20};
    MetaTrack track{50, 50, 60, 50};
    FeedMetadata(&box, 1, &track, 1);
    {
        TestSurface s(100, 100);
        DrawMetadataOverlay(control, s.dc(), 100, 100);
        EXPECT_EQ(PeekMetadata().boxCount, 1);
        EXPECT_EQ(PeekMetadata().boxes[0].x, 10);  // not converted either
        EXPECT_EQ(PeekMetadata().trackCount, 0);
        EXPECT_EQ(s.At(10, 15), kWhite);
        EXPECT_EQ(s.At(55, 50), kBlack);  // the velocity line, black by default
    }
    // Boxes off: consumed without being drawn.
    control.rectEditor.objtEnable = 1;
    control.player.boundingBoxEnabled = 0;
    TestSurface s(100, 100);
    DrawMetadataOverlay(control, s.dc(), 100, 100);
    EXPECT_EQ(PeekMetadata().boxCount, 0);
    EXPECT_EQ(s.CountNot(kWhite), 0);
}

TEST_F(LayerTest, TrackHeadsByTheirShaft) {
    SetColor(control.player.centroidColor, 0, 255, 0);
    SetColor(control.player.velocityColor, 255, 0, 0);
    control.player.centroidEnabled = 1;
    // A track whose end is its centroid: two 7-pixel strokes above it.
    MetaTrack still{50, 50, 50, 50};
    FeedMetadata(nullptr, 0, &still, 1);
    TestSurface s(100, 100);
    DrawMetadataOverlay(control, s.dc(), 100, 100);
    EXPECT_EQ(s.At(47, 47), kRed);
    EXPECT_EQ(s.At(53, 47), kRed);
    EXPECT_EQ(s.At(46, 46), kRed);
    RECT red = InkOf(s, kRed, 0, 0, 100, 100);
    EXPECT_EQ(Str(red), "46,46,55,51");
    EXPECT_EQ(s.At(53, 50), kGreen);  // the outer circle

    // A vertical vector: base 5 back along y, barbs 5 to each side.
    MetaTrack down{50, 20, 50, 60};
    FeedMetadata(nullptr, 0, &down, 1);
    TestSurface t(100, 100);
    DrawMetadataOverlay(control, t.dc(), 100, 100);
    EXPECT_EQ(t.At(50, 40), kRed);
    EXPECT_EQ(t.At(47, 57), kRed);
    EXPECT_EQ(t.At(53, 57), kRed);
    EXPECT_EQ(t.At(46, 56), kRed);
    EXPECT_EQ(t.At(54, 56), kRed);
    EXPECT_EQ(t.At(47, 59), kWhite);

    // Centroids off: tracks consumed, nothing drawn.
    control.player.centroidEnabled = 0;
    FeedMetadata(nullptr, 0, &down, 1);
    TestSurface u(100, 100);
    DrawMetadataOverlay(control, u.dc(), 100, 100);
    EXPECT_EQ(PeekMetadata().trackCount, 0);
    EXPECT_EQ(u.CountNot(kWhite), 0);
}

// A feed on another thread and paints on this one: every paint and every
// look sees whole records, all of one feed.
TEST_F(LayerTest, FeedAndPaintOnTwoThreads) {
    control.rectEditor.objtEnable = 1;
    control.player.boundingBoxEnabled = 1;
    control.player.centroidEnabled = 1;
    std::atomic<bool> done{false};
    std::thread feeder([&] {
        MetaBox boxes[kMetaRecordCapacity];
        MetaTrack tracks[kMetaRecordCapacity];
        for (int32_t k = 0; k < 2000 && !done; ++k) {
            const int32_t v = k % 100;
            for (auto& b : boxes) b = {v, v, v, v};
            for (auto& t : tracks) t = {v, v, v, v};
            FeedMetadata(boxes, kMetaRecordCapacity, tracks, kMetaRecordCapacity);
        }
    });
    TestSurface s(50, 50);
    bool whole = true;
    for (int i = 0; i < 500; ++i) {
        PendingMetadata seen = PeekMetadata();
        for (int j = 0; j < seen.boxCount; ++j)
            whole = whole && seen.boxes[j].x == seen.boxes[0].x && seen.boxes[j].h == seen.boxes[0].x;
        for (int j = 0; j < seen.trackCount; ++j)
            whole = whole && seen.tracks[j].y2 == seen.tracks[0].x;
        DrawMetadataOverlay(control, s.dc(), 50, 50);
    }
    done = true;
    feeder.join();
    EXPECT_TRUE(whole);
}

ClockTime NineOFive() { return {9, 5, 7}; }

TEST_F(LayerTest, TimestampReadsTheInjectedClock) {
    ClockSource before = SetClockSource(NineOFive);
    SetColor(control.player.fontColor, 0, 0, 255);
    TestSurface s(200, 100);
    DrawTimestamp(control, s.dc(), 100);
    SetClockSource(before);

    // The same text drawn by hand with the overlay font on its baseline.
    TestSurface want(200, 100);
    SetBkMode(want.dc(), TRANSPARENT);
    SetTextColor(want.dc(), RGB(0, 0, 255));
    SetTextAlign(want.dc(), TA_BASELINE);
    {
        DrawStep step(want.dc());
        step.UseFont(step.Font("", 0));
        TextOutA(want.dc(), 10, 80, "09:05:07", 8);
    }
    EXPECT_GT(s.CountNot(kWhite), 0);
    EXPECT_EQ(s.Map({{kWhite, '.'}, {RGB(0, 0, 255), '#'}}), want.Map({{kWhite, '.'}, {RGB(0, 0, 255), '#'}}));
    RECT ink = s.InkBox(kWhite);
    EXPECT_LE(ink.bottom, 86);
    EXPECT_GE(ink.left, 10);
}

// Every layer on at once, fed host values at the ends of the 32-bit range:
// the paint stays fast, in bounds (the sanitizers watch) and leaves no
// drawing object behind.
TEST_F(LayerTest, ExtremeHostValuesAndLiveObjects) {
    ControlRecord& c = control;
    const int32_t lo = INT32_MIN, hi = INT32_MAX;
    for (int i = 0; i < 12; ++i) c.motionBlocks[i] = 1;
    c.gridHover = 1;
    c.selStartX = lo, c.selStartY = lo, c.selEndX = hi, c.selEndY = hi;
    c.selectionState = 1;
    c.player.maxRegionIndex = 2;
    c.roiRects[0] = {lo, lo, hi, hi};
    c.roiRects[1] = {hi, lo, lo, hi};
    c.roiRects[2] = {lo, 0, hi, 0};
    SetColor(c.player.rectColor, lo, hi, -1);
    SetColor(c.player.fontColor, hi, lo, 256);
    SetColor(c.player.centroidColor, lo, lo, lo);
    SetColor(c.player.velocityColor, hi, hi, hi);
    c.player.fontSize = lo;
    c.rectEditor.Add(0, 0, 0, hi, hi);
    c.rectEditor.Add(1, hi, hi, hi, hi);
    c.rectEditor.Add(2, 0, 0, 0, 0);
    c.rectEditor.selectedIndex = 0;
    c.rectEditor.selected = 1;
    c.rectEditor.objtEnable = 1;
    c.player.boundingBoxEnabled = 1;
    c.player.centroidEnabled = 1;
    MetaBox boxes[2] = {{lo, lo, hi, hi}, {hi, hi, hi, hi}};
    MetaTrack tracks[2] = {{lo, hi, hi, lo}, {hi, hi, hi, hi}};

    TestSurface s(64, 48);
    const GdiCounts before = GetGdiCounts();
    const auto start = std::chrono::steady_clock::now();
    for (int pass = 0; pass < 3; ++pass) {
        FeedMetadata(boxes, 2, tracks, 2);
        DrawMotionGrid(c, s.dc(), 16, 16);
        DrawRegionLayer(c, s.dc());
        c.rectEditor.Draw(s.dc(), c.player);
        DrawTimestamp(c, s.dc(), 48);
        DrawMetadataOverlay(c, s.dc(), 64, 48);
        FeedMetadata(boxes, 2, tracks, 2);
        DrawMetadataOverlay(c, s.dc(), hi, hi);
        FeedMetadata(boxes, 2, tracks, 2);
        DrawMetadataOverlay(c, s.dc(), lo, lo);
        DrawTimestamp(c, s.dc(), lo);
        c.rectEditor.Draw(s.dc(), c.player);
    }
    const auto took = std::chrono::steady_clock::now() - start;
    EXPECT_LT(took, std::chrono::seconds(10));
    const GdiCounts after = GetGdiCounts();
    EXPECT_EQ(after.pens, before.pens);
    EXPECT_EQ(after.brushes, before.brushes);
    EXPECT_EQ(after.fonts, before.fonts);
    EXPECT_EQ(after.bitmaps, before.bitmaps);
}

}  // namespace
}  // namespace tamsk
