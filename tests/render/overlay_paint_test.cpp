// The overlays in a real paint of the control: which surface each layer
// lands on, and what a paint with every layer on leaves behind.
#include <gtest/gtest.h>

#include <memory>

#include "control/control_record.h"
#include "render/compositor.h"
#include "render/metadata.h"
#include "render/timestamp.h"
#include "tests/gdi/gdi_fixture.h"

namespace tamsk {
namespace {

using gditest::TestSurface;

// Neither colour is one that a layer draws in these tests, so a pixel in pure red, green or blue
// can only come from an overlay.
constexpr COLORREF kGrey = RGB(100, 100, 100);
constexpr COLORREF kWhite = RGB(255, 255, 255);

// The control record borrows the frame surface through raw pointers, and a paint copies that
// picture to the window. The two surfaces start in different colours, so a sampled pixel shows
// whether a layer landed on the picture or on the window.
struct OverlayPaint : ::testing::Test {
    ControlRecord c;
    TestSurface frame{200, 100, kGrey};
    TestSurface window{200, 100, kWhite};

    void SetUp() override {
        // FeedMetadata takes no control, so what it stores is shared between tests. The empty feed
        // here and in TearDown keeps one test's boxes and tracks out of the next.
        FeedMetadata(nullptr, 0, nullptr, 0);
        c.frameDC = frame.dc();
        c.frameBits = frame.bits();
        c.frameWidth = 200;
        c.frameHeight = 100;
        c.clientWidth = 200;
        c.clientHeight = 100;
    }
    void TearDown() override {
        // Members are destroyed in reverse order, so the frame goes before c. Clearing the
        // pointers first keeps the record from holding a destroyed surface.
        c.frameDC = nullptr;
        c.frameBits = nullptr;
        FeedMetadata(nullptr, 0, nullptr, 0);
    }
    void Paint() { PaintControl(c, window.dc(), RECT{0, 0, 200, 100}); }
};

TEST_F(OverlayPaint, GridAndRegionsOnTheWindow) {
    c.player.uiMode = 1;
    c.player.streamOpenState = 1;  // the picture part draws no grid then
    // Index 5 is 1 * 4 + 1. A cell is 200 / 4 = 50 wide and 100 / 3 = 33 high, which gives the
    // corner sampled below.
    c.motionBlocks[5] = 1;         // row 1, column 1: (50, 33) - (100, 66)
    Paint();
    EXPECT_EQ(window.At(50, 33), RGB(255, 0, 0));
    EXPECT_EQ(frame.At(50, 33), kGrey);

    c.player.uiMode = 2;
    c.roiRects[0] = {10, 10, 60, 40};
    Paint();
    EXPECT_EQ(window.At(30, 10), RGB(255, 0, 0));
    EXPECT_EQ(frame.At(30, 10), kGrey);
}

TEST_F(OverlayPaint, EditorClockAndMetadataInThePicture) {
    c.player.uiMode = 6;
    c.player.rectColor[2] = 255;
    c.rectEditor.Add(0, 20, 20, 60, 40);
    c.player.timeStampEnable = 1;
    c.player.centroidEnabled = 1;
    c.player.velocityColor[1] = 255;
    MetaTrack t{50, 50, 90, 50};
    FeedMetadata(nullptr, 0, &t, 1);
    Paint();
    EXPECT_EQ(frame.At(79, 45), RGB(0, 0, 255));  // the right edge, clear of the label
    EXPECT_EQ(window.At(79, 45), RGB(0, 0, 255));  // copied with the picture
    EXPECT_EQ(frame.At(120, 50), RGB(0, 255, 0));
    // A paint uses up the fed tracks, which is why the next test feeds again for each mode.
    EXPECT_EQ(PeekMetadata().trackCount, 0);
}

TEST_F(OverlayPaint, EveryLayerOnLeavesNoDrawingObjectBehind) {
    for (int i = 0; i < 12; ++i) c.motionBlocks[i] = 1;
    c.roiRects[0] = {10, 10, 60, 40};
    c.player.maxRegionIndex = 2;
    c.rectEditor.Add(0, 20, 20, 60, 40);
    c.rectEditor.Add(1, 10, 10, 40, 30);
    c.rectEditor.selected = 1;
    c.rectEditor.selectedIndex = 0;
    c.rectEditor.objtEnable = 1;
    c.player.timeStampEnable = 1;
    c.player.boundingBoxEnabled = 1;
    c.player.centroidEnabled = 1;
    MetaBox b{10, 10, 20, 20};
    MetaTrack t{50, 50, 60, 40};
    for (int32_t mode : {1, 2, 6}) {
        c.player.uiMode = mode;
        c.gridHover = 1;
        c.selectionState = 1;
        FeedMetadata(&b, 1, &t, 1);
        // Counted after the feed, so that only the two paints lie between the snapshots. An object
        // left behind by either of them changes the text.
        const std::string before = gditest::Str(GetGdiCounts());
        Paint();
        Paint();
        EXPECT_EQ(gditest::Str(GetGdiCounts()), before) << mode;
    }
}

}  // namespace
}  // namespace tamsk
