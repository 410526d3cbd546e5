// One paint of the control: the layers of each uiMode in their order, the
// copy at the pan offset, the pan rule, the test figures, and the drawing
// objects a paint leaves behind.
#include "render/compositor.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "control/control_record.h"
#include "tests/gdi/gdi_fixture.h"

namespace tamsk {
namespace {

using gditest::TestSurface;

constexpr COLORREF kGrey = RGB(100, 100, 100);
constexpr COLORREF kWhite = RGB(255, 255, 255);
constexpr COLORREF kPanButton = RGB(115, 115, 185);

// A control record with a frame buffer of its own (when given one) and a
// paint surface standing in for the window.
struct Compositor : ::testing::Test {
    ControlRecord c;
    std::unique_ptr<TestSurface> frame;
    std::unique_ptr<TestSurface> window = std::make_unique<TestSurface>(200, 100, kWhite);

    ~Compositor() override {
        c.frameDC = nullptr;
        c.frameBits = nullptr;
    }

    void GiveFrame(int32_t w, int32_t h, COLORREF fill) {
        frame = std::make_unique<TestSurface>(w, h, fill);
        c.frameDC = frame->dc();
        c.frameBits = frame->bits();
        c.frameWidth = w;
        c.frameHeight = h;
        c.clientWidth = window->width();
        c.clientHeight = window->height();
    }
    // A frame buffer of the SetVideoRes size, larger than the client area.
    void GiveFixedFrame(int32_t w, int32_t h, COLORREF fill) {
        GiveFrame(w, h, fill);
        c.videoLargerThanClient = 1;
        c.verticalOverflow = h > c.clientHeight;
        c.horizontalOverflow = w > c.clientWidth;
    }
    void Paint() { PaintControl(c, window->dc(), RECT{0, 0, window->width(), window->height()}); }
    void Press(int32_t x, int32_t y) {
        c.dragState = 1;
        c.selectionState = 1;
        c.selStartX = c.selEndX = x;
        c.selStartY = c.selEndY = y;
    }
};

std::string Hex(COLORREF v) {
    char s[16];
    snprintf(s, sizeof s, "%06X", v);
    return s;
}

// ---------------------------------------------------------------- layers

struct Probe {
    int32_t x, y;
    COLORREF colour;
};
struct SplitCase {
    const char* name;
    int32_t uiMode, zoneView, zoneAlign, zoneArrowAlign;
    bool labels;
    std::vector<Probe> probes;
};

TEST_F(Compositor, SplitViewTintsLabelsAndArrowsByMode) {
    // A 200 x 100 grey picture: the tint leaves grey AND yellow above (or
    // left of) the split and grey AND cyan below it; the white arrows, drawn
    // first, come out as the pure tint. cx = 100, cy = 50, half-length 25.
    constexpr COLORREF top = RGB(100, 100, 0), bottom = RGB(0, 100, 100);
    constexpr COLORREF yellow = RGB(255, 255, 0), cyan = RGB(0, 255, 255);
    const SplitCase cases[] = {
        {"uiMode 8, split 1, no arrow", 8, 0, 1, 0, true,
         {{5, 5, top}, {0, 0, top}, {5, 95, bottom}, {100, 60, bottom}, {95, 30, top}}},
        {"uiMode 8, split 1, first arrow", 8, 0, 1, 1, true,
         {{100, 60, cyan}, {95, 30, yellow}, {105, 30, yellow}, {95, 70, bottom}}},
        {"uiMode 8, split 1, second arrow", 8, 0, 1, 2, true, {{100, 40, yellow}, {95, 30, top}, {95, 70, cyan}}},
        {"uiMode 8, split 1, both arrows", 8, 0, 1, 3, true, {{95, 30, yellow}, {95, 70, cyan}}},
        {"uiMode 8, split 2, both arrows", 8, 0, 2, 3, true,
         {{5, 95, top}, {195, 5, bottom}, {80, 45, yellow}, {120, 45, cyan}}},
        {"uiMode 8, split 2, arrow value 4 draws none", 8, 0, 2, 4, true, {{80, 45, top}, {120, 45, bottom}}},
        {"uiMode 6, zoneView 1", 6, 1, 1, 1, true, {{5, 5, top}, {5, 95, bottom}, {95, 30, yellow}}},
        {"uiMode 6, zoneView 1, split 3: no tint, labels or arrows", 6, 1, 3, 3, false,
         {{5, 5, kGrey}, {100, 60, kGrey}, {95, 30, kGrey}}},
        {"uiMode 6, zoneView 0: the pair, no split", 6, 0, 1, 3, false, {{5, 5, kGrey}, {95, 30, kGrey}}},
        {"uiMode 6, zoneView 2: the multi set, no split", 6, 2, 1, 3, false, {{5, 5, kGrey}}},
        {"uiMode 10: the pair only", 10, 1, 1, 3, false, {{5, 5, kGrey}, {95, 30, kGrey}}},
        {"uiMode 12: the multi set only", 12, 1, 1, 3, false, {{5, 5, kGrey}}},
    };
    constexpr COLORREF label = RGB(255, 0, 255);
    for (const SplitCase& k : cases) {
        SCOPED_TRACE(k.name);
        GiveFrame(200, 100, kGrey);
        window->Fill(kWhite);
        c.player.uiMode = k.uiMode;
        c.zoneView = k.zoneView;
        c.zoneAlign = k.zoneAlign;
        c.zoneArrowAlign = k.zoneArrowAlign;
        c.player.fontColor[0] = 255, c.player.fontColor[1] = 0, c.player.fontColor[2] = 255;
        Paint();
        for (const Probe& p : k.probes)
            EXPECT_EQ(Hex(window->At(p.x, p.y)), Hex(p.colour)) << "at " << p.x << "," << p.y;
        // "Zone 1" sits on the baseline y = H / 5 + 10 from x = W / 6, "Zone 2"
        // on y = H / 2 + H / 4 from x = W / 2 + W / 5; text is not tinted.
        TestSurface& w = *window;
        long zone1 = 0, zone2 = 0, elsewhere = 0;
        for (int32_t y = 0; y < 100; ++y)
            for (int32_t x = 0; x < 200; ++x) {
                if (w.At(x, y) != label) continue;
                if (x >= 33 && y > 14 && y <= 34) ++zone1;
                else if (x >= 140 && y > 59 && y <= 79) ++zone2;
                else ++elsewhere;
            }
        EXPECT_EQ(zone1 > 0, k.labels);
        EXPECT_EQ(zone2 > 0, k.labels);
        EXPECT_EQ(elsewhere, 0);
    }
}

TEST_F(Compositor, SplitViewRestoresTheRasterModeAndSelections) {
    GiveFrame(40, 30, kGrey);
    HDC fb = frame->dc();
    SetROP2(fb, R2_XORPEN);
    HPEN pen = CreatePen(PS_SOLID, 1, RGB(1, 2, 3));
    HGDIOBJ before = SelectObject(fb, pen);
    DrawSplitView(fb, 1, 40, 30, c.player);
    EXPECT_EQ(SetROP2(fb, R2_COPYPEN), R2_XORPEN);
    EXPECT_EQ(SelectObject(fb, before), pen);
    DeleteObject(pen);
}

TEST_F(Compositor, FrameBufferIsCopiedAtThePanOffsetUnderTheWindowLayers) {
    // A 300 x 200 picture with one marked pixel; the window shows the part
    // that starts at the pan offset.
    GiveFixedFrame(300, 200, kGrey);
    frame->Set(60, 40, RGB(1, 2, 3));
    c.player.uiMode = 3;
    c.panOffsetX = 50;
    c.panOffsetY = 30;
    Paint();
    EXPECT_EQ(Hex(window->At(10, 10)), Hex(RGB(1, 2, 3)));
    EXPECT_EQ(Hex(window->At(11, 10)), Hex(kGrey));
    // The pan buttons are drawn over the copy, on both axes.
    EXPECT_EQ(Hex(window->At(178, 22)), Hex(kPanButton));  // up
    EXPECT_EQ(Hex(window->At(8, 78)), Hex(kPanButton));    // left

    // Only the vertical buttons when the picture is as wide as the window.
    GiveFixedFrame(200, 300, kGrey);
    window->Fill(kWhite);
    Paint();
    EXPECT_EQ(Hex(window->At(178, 22)), Hex(kPanButton));
    EXPECT_EQ(Hex(window->At(8, 78)), Hex(kGrey));

    // No buttons when the buffer fits the window.
    c.videoLargerThanClient = 0;
    c.panOffsetX = c.panOffsetY = 0;
    window->Fill(kWhite);
    Paint();
    EXPECT_EQ(Hex(window->At(178, 22)), Hex(kGrey));
}

TEST_F(Compositor, APanStepShowsAtTheNextPaint) {
    GiveFixedFrame(400, 100, kGrey);
    for (int32_t y = 0; y < 100; ++y) frame->Set(50, y, RGB(9, 9, 9));
    c.player.uiMode = 11;
    Press(160, 85);  // the right button (cw - 50 ... cw - 30, ch - 25 ... ch - 5)
    c.selectionState = 2;
    Paint();
    EXPECT_EQ(c.panOffsetX, 50);
    EXPECT_EQ(Hex(window->At(50, 10)), Hex(RGB(9, 9, 9)));  // copied before the step
    Paint();
    EXPECT_EQ(Hex(window->At(0, 10)), Hex(RGB(9, 9, 9)));
}

TEST_F(Compositor, WithoutAFrameBufferOnlyTheWindowLayersDrawOverTheOldContent) {
    for (int32_t uiMode : {0, 1, 2, 3, 6, 8, 9, 10, 11, 12}) {
        SCOPED_TRACE(uiMode);
        window->Fill(kGrey);
        c.player.uiMode = uiMode;
        c.videoLargerThanClient = 1;
        c.verticalOverflow = c.horizontalOverflow = 1;
        c.clientWidth = 200;
        c.clientHeight = 100;
        c.zoneView = 1;
        c.zoneAlign = 1;
        c.zoneArrowAlign = 3;
        Paint();
        RECT ink = window->InkBox(kGrey);
        if (UsesVideoResSize(uiMode)) {
            // Only the pan buttons, in the corners.
            EXPECT_EQ(Hex(window->At(178, 22)), Hex(kPanButton));
            EXPECT_EQ(Hex(window->At(100, 50)), Hex(kGrey));
        } else {
            EXPECT_EQ(gditest::Str(ink), "0,0,0,0");
        }
    }
    // The test ellipse is a window layer too.
    window->Fill(kGrey);
    c.player.uiMode = 5;
    Press(60, 40);
    Paint();
    EXPECT_EQ(Hex(window->At(85, 65)), Hex(RGB(0, 220, 0)));
    EXPECT_EQ(Hex(window->At(5, 5)), Hex(kGrey));
}

// ---------------------------------------------------------------- panning

// One pan step from a pending press; cw = 200, ch = 150.
enum Button { kUp, kDown, kLeft, kRight, kNowhere };
POINT Where(Button b) {
    switch (b) {
    case kUp: return {185, 15};
    case kDown: return {185, 110};
    case kLeft: return {15, 135};
    case kRight: return {160, 135};
    default: return {100, 75};
    }
}

PanState PanAt(int32_t rx, int32_t ry) {
    PanState s{};
    s.clientWidth = 200;
    s.clientHeight = 150;
    s.overhangX = rx;
    s.overhangY = ry;
    s.selectionState = -1;
    return s;
}

// A press and its release before the next paint: one step.
void Click(PanState& s, Button b) {
    POINT p = Where(b);
    s.pressX = p.x;
    s.pressY = p.y;
    s.dragState = 1;
    s.selectionState = 2;
    StepPanRule(s);
}

struct PanCase {
    const char* name;
    int32_t rx, ry;
    std::vector<Button> presses;
    std::vector<int32_t> offsets;  // after each press: ox for left/right, oy for up/down
};

TEST(PanRule, OffsetsStepByButtonAndOverhang) {
    const PanCase cases[] = {
        {"rx 100: right moves 50 and no further", 100, 0, {kRight, kRight, kRight}, {50, 50, 50}},
        {"rx 120: right moves 50, then to the end", 120, 0, {kRight, kRight, kRight}, {50, 120, 120}},
        {"rx 250: right 50, 100, 150, then to the end", 250, 0, {kRight, kRight, kRight, kRight}, {50, 100, 150, 250}},
        {"rx 120: left steps back to 0", 120, 0, {kRight, kRight, kLeft, kLeft, kLeft}, {50, 120, 70, 20, 0}},
        {"ry 100: down moves 50, then 100", 100, 100, {kDown, kDown, kDown}, {50, 100, 100}},
        {"ry 30: down 30, up back to 0", 0, 30, {kDown, kDown, kUp, kUp}, {30, 30, 0, 0}},
        {"rx 30: right 30, left back to 0", 30, 0, {kRight, kLeft}, {30, 0}},
        {"rx < 0: right never moves", -40, 0, {kRight, kRight}, {0, 0}},
        {"rx < 0: left never moves", -40, 0, {kLeft}, {0}},
        {"ry < 0: down never moves", 0, -10, {kDown, kDown}, {0, 0}},
        {"ry 0: down changes nothing", 0, 0, {kDown}, {0}},
    };
    for (const PanCase& k : cases) {
        SCOPED_TRACE(k.name);
        PanState s = PanAt(k.rx, k.ry);
        std::vector<int32_t> got;
        for (Button b : k.presses) {
            Click(s, b);
            got.push_back(b == kUp || b == kDown ? s.offsetY : s.offsetX);
            EXPECT_EQ(s.dragState, 0);
            EXPECT_GE(s.offsetX, 0);
            EXPECT_GE(s.offsetY, 0);
        }
        EXPECT_EQ(got, k.offsets);
    }
}

TEST(PanRule, ArrowStatesFollowTheOffsets) {
    // A press outside the buttons moves nothing, and the arrows are still
    // recomputed from the offsets.
    PanState s = PanAt(200, 120);
    s.offsetX = 60;
    s.offsetY = 0;
    s.upActive = s.downActive = s.leftActive = s.rightActive = 0;
    Click(s, kNowhere);
    EXPECT_EQ(s.offsetX, 60);
    EXPECT_EQ(s.offsetY, 0);
    EXPECT_EQ(s.upActive, 0);
    EXPECT_EQ(s.downActive, 1);   // 120 - 0 > 50
    EXPECT_EQ(s.leftActive, 1);   // 60 > 0
    EXPECT_EQ(s.rightActive, 1);  // 200 - 60 > 50
    EXPECT_EQ(RGB(s.arrowRed, s.arrowGreen, s.arrowBlue), RGB(255, 0, 0));

    // No pending press: still recomputed. At the right end the right arrow
    // keeps what it had (rx <= ox); with nothing active the colour is green.
    s = PanAt(100, 0);
    s.offsetX = 100;
    s.rightActive = 0;
    StepPanRule(s);
    EXPECT_EQ(s.leftActive, 1);
    EXPECT_EQ(s.rightActive, 0);
    s = PanAt(100, 0);
    s.offsetX = 50;
    s.leftActive = 1;
    s.offsetX = 0;
    StepPanRule(s);
    EXPECT_EQ(s.leftActive, 0);
    EXPECT_EQ(s.rightActive, 1);  // 100 - 0 > 50
    s = PanAt(40, 40);
    StepPanRule(s);
    EXPECT_EQ(s.upActive + s.downActive + s.leftActive + s.rightActive, 0);
    EXPECT_EQ(RGB(s.arrowRed, s.arrowGreen, s.arrowBlue), RGB(0, 190, 0));
}

TEST(PanRule, AHeldPressStepsOncePerPaint) {
    PanState s = PanAt(400, 0);
    POINT p = Where(kRight);
    s.pressX = p.x;
    s.pressY = p.y;
    s.dragState = 1;
    s.selectionState = 1;  // the button is still down
    std::vector<int32_t> got;
    for (int paint = 0; paint < 4; ++paint) {
        StepPanRule(s);
        got.push_back(s.offsetX);
        EXPECT_EQ(s.dragState, 1);
    }
    EXPECT_EQ(got, (std::vector<int32_t>{50, 100, 150, 200}));
    s.selectionState = 2;  // released: one last step
    StepPanRule(s);
    StepPanRule(s);
    EXPECT_EQ(s.offsetX, 250);
    EXPECT_EQ(s.dragState, 0);
}

TEST_F(Compositor, PanArrowsShowTheirStates) {
    // 200 x 100 window over a 400 x 300 picture, panned to the right end
    // of x: left active, right grey, up grey, down active.
    GiveFixedFrame(400, 300, kGrey);
    c.player.uiMode = 3;
    c.panOffsetX = 200;
    Paint();
    EXPECT_EQ(c.panLeftActive, 1);
    EXPECT_EQ(c.panDownActive, 1);
    EXPECT_EQ(c.panUpActive, 0);
    const COLORREF red = RGB(255, 0, 0), grey = RGB(110, 110, 110);
    EXPECT_EQ(Hex(window->At(18, 85)), Hex(red));    // left arrow's stem (18, ch - 20 ... ch - 10)
    EXPECT_EQ(Hex(window->At(155, 85)), Hex(grey));  // right arrow's stem (cw - 45)
    EXPECT_EQ(Hex(window->At(183, 18)), Hex(grey));  // up arrow's base (y 18)
    EXPECT_EQ(Hex(window->At(183, 57)), Hex(red));   // down arrow's base (ch - 43)
}

// ------------------------------------------------------------ test figures

TEST_F(Compositor, PolylineClosesAtTheSixteenthPressAndTakesNoMore) {
    c.player.uiMode = 4;
    // Sixteen points on a wide zigzag, none on an axis.
    ZonePoint pts[17];
    for (int i = 0; i < 17; ++i) pts[i] = ZonePoint{10 + i * 11, i % 2 ? 80 : 20};
    const COLORREF red = RGB(255, 0, 0);
    auto redNear = [this, red](int32_t x, int32_t y) {
        for (int32_t dy = -1; dy <= 1; ++dy)
            for (int32_t dx = -1; dx <= 1; ++dx)
                if (window->At(x + dx, y + dy) == red) return true;
        return false;
    };
    for (int i = 0; i < 17; ++i) {
        SCOPED_TRACE(i);
        window->Fill(kWhite);
        Press(pts[i].x, pts[i].y);
        Paint();
        EXPECT_EQ(c.dragState, 0);
        EXPECT_EQ(c.polylineCount, i < 16 ? i : 16);
        // Each edge so far, seen at its middle.
        for (int j = 1; j <= std::min(i, 14); ++j)
            EXPECT_TRUE(redNear((pts[j - 1].x + pts[j].x) / 2, (pts[j - 1].y + pts[j].y) / 2)) << j;
        EXPECT_EQ(redNear((pts[14].x + pts[0].x) / 2, (pts[14].y + pts[0].y) / 2), i >= 15);
    }
    // Point 16 closed the outline from point 15 to point 1; it has no edge
    // of its own, and the seventeenth press was not stored.
    EXPECT_TRUE(redNear((pts[14].x + pts[0].x) / 2, (pts[14].y + pts[0].y) / 2));
    EXPECT_FALSE(redNear((pts[14].x + pts[15].x) / 2, (pts[14].y + pts[15].y) / 2));
    for (int i = 0; i < 16; ++i) {
        EXPECT_EQ(c.polylinePoints[i].x, pts[i].x);
        EXPECT_EQ(c.polylinePoints[i].y, pts[i].y);
    }
    // A paint without a press draws the outline again and stores nothing.
    window->Fill(kWhite);
    Paint();
    EXPECT_EQ(c.polylineCount, 0);
    EXPECT_TRUE(redNear((pts[14].x + pts[0].x) / 2, (pts[14].y + pts[0].y) / 2));
}

TEST_F(Compositor, EllipseBoxIsDrawnAtEveryPaintUntilCleared) {
    c.player.uiMode = 5;
    Press(80, 30);
    for (int paint = 0; paint < 2; ++paint) {
        window->Fill(kWhite);
        Paint();
        // The box (x - 50, y - 50, x + 100, y + 100), clipped by the window
        // at the top: 150 wide, its centre 25 right of and below the press
        // (the 3-pixel pen straddles the outline by a pixel).
        RECT ink = window->InkBox(kWhite);
        EXPECT_NEAR(ink.left, 30, 1);
        EXPECT_NEAR(ink.right, 180, 1);
        EXPECT_EQ(ink.top, 0);
        EXPECT_EQ(Hex(window->At(105, 55)), Hex(RGB(0, 220, 0)));
        EXPECT_EQ(c.dragState, 1);
    }
    c.dragState = 0;
    window->Fill(kWhite);
    Paint();
    EXPECT_EQ(window->CountNot(kWhite), 0);
}

// ------------------------------------------------------------- resources

TEST_F(Compositor, EveryPaintReleasesWhatItMade) {
    for (int32_t uiMode = -1; uiMode <= 13; ++uiMode) {
        for (bool withFrame : {false, true}) {
            SCOPED_TRACE(std::to_string(uiMode) + (withFrame ? " with a frame buffer" : ""));
            if (withFrame) GiveFixedFrame(300, 200, kGrey);
            else c.frameDC = nullptr, c.frameBits = nullptr;
            c.videoLargerThanClient = 1;
            c.verticalOverflow = c.horizontalOverflow = 1;
            c.clientWidth = 200;
            c.clientHeight = 100;
            c.player.uiMode = uiMode;
            c.player.timeStampEnable = 1;
            c.zoneView = uiMode == 6 ? 1 : 0;
            c.zoneAlign = 1;
            c.zoneArrowAlign = 3;
            Press(185, 15);
            std::string before = gditest::Str(GetGdiCounts());
            Paint();
            Paint();
            EXPECT_EQ(gditest::Str(GetGdiCounts()), before);
        }
    }
}

}  // namespace
}  // namespace tamsk
