// Pixel rules of lines, rectangles, ellipses, polygons, raster modes and
// block copies.
#include <gtest/gtest.h>

#include <climits>
#include <cstdint>

#include "tests/gdi/gdi_fixture.h"

namespace tamsk::gditest {
namespace {

// Calls the drawing functions on small in-memory surfaces and compares the resulting pixels with
// exact expectations. Results are read back as character maps through this legend, as pixel lists
// in row order, as the bounding box of the ink, or pixel by pixel against a rule computed in the
// test. Parameterised suites pair a case struct with one test body, so a new case is one more
// entry in the value list. Pens, brushes, the raster mode and the current position stay in the
// device context between calls, so the order of calls within a test matters.
const std::map<COLORREF, char> kLegend = {{kWhite, '.'}, {kBlack, '#'}, {kRed, 'o'}, {kBlue, '~'}};

// The surface starts blue so that the white of the default brush can be told from untouched
// pixels. Corners (1,1) and (6,5) cover columns 1 to 5 and rows 1 to 4; the black outline takes
// the border of that block and leaves a 3 by 2 interior.
TEST(GdiRectangle, DefaultPenAndBrushDrawOnePixelOutlineRightAndBottomExclusive) {
    TestSurface s(8, 6, kBlue);
    EXPECT_EQ(Rectangle(s.dc(), 1, 1, 6, 5), TRUE);
    EXPECT_EQ(s.Map(kLegend),
              "~~~~~~~~\n"
              "~#####~~\n"
              "~#...#~~\n"
              "~#...#~~\n"
              "~#####~~\n"
              "~~~~~~~~\n");
}

TEST(GdiRectangle, HollowBrushKeepsInteriorAndSwappedCornersAreNormalised) {
    TestSurface s(8, 6, kBlue);
    SelectObject(s.dc(), GetStockObject(NULL_BRUSH));
    // The same corners as in the test above, given in reverse. The bounds must be sorted before
    // the right and bottom edges are excluded, or the figure would shift by a pixel.
    Rectangle(s.dc(), 6, 5, 1, 1);
    EXPECT_EQ(s.Map(kLegend),
              "~~~~~~~~\n"
              "~#####~~\n"
              "~#~~~#~~\n"
              "~#~~~#~~\n"
              "~#####~~\n"
              "~~~~~~~~\n");
}

// One rectangle has no width and the other no height. Neither may leave a line behind, although a
// pen is selected.
TEST(GdiRectangle, EmptyRectangleDrawsNothing) {
    TestSurface s(8, 6);
    Rectangle(s.dc(), 2, 2, 2, 5);
    Rectangle(s.dc(), 2, 3, 6, 3);
    EXPECT_EQ(s.CountNot(kWhite), 0);
}

struct WidthCase {
    int32_t width;
    const char* map;
};

class GdiPenWidth : public testing::TestWithParam<WidthCase> {};

// A wide outline grows about the 1-pixel outline (an even width's extra
// pixel lies right or below); the brush fills what the pen leaves.
TEST_P(GdiPenWidth, RectangleOutlineAndInterior) {
    TestSurface s(11, 10);
    Selected pen(s.dc(), CreatePen(PS_SOLID, GetParam().width, kBlack));
    Selected brush(s.dc(), CreateSolidBrush(kRed));
    // The nominal block is columns 2 to 7 and rows 2 to 6. At width 2 the left side takes columns
    // 2 and 3 and the right side 7 and 8; at width 3 they take 1 to 3 and 6 to 8. The interior
    // shrinks accordingly from 4 by 3 to 3 by 2 to 2 by 1.
    Rectangle(s.dc(), 2, 2, 8, 7);
    EXPECT_EQ(s.Map(kLegend), GetParam().map);
}

INSTANTIATE_TEST_SUITE_P(Widths, GdiPenWidth,
                         testing::Values(WidthCase{1,
                                                   "...........\n"
                                                   "...........\n"
                                                   "..######...\n"
                                                   "..#oooo#...\n"
                                                   "..#oooo#...\n"
                                                   "..#oooo#...\n"
                                                   "..######...\n"
                                                   "...........\n"
                                                   "...........\n"
                                                   "...........\n"},
                                         WidthCase{2,
                                                   "...........\n"
                                                   "...........\n"
                                                   "..#######..\n"
                                                   "..#######..\n"
                                                   "..##ooo##..\n"
                                                   "..##ooo##..\n"
                                                   "..#######..\n"
                                                   "..#######..\n"
                                                   "...........\n"
                                                   "...........\n"},
                                         WidthCase{3,
                                                   "...........\n"
                                                   ".########..\n"
                                                   ".########..\n"
                                                   ".########..\n"
                                                   ".###oo###..\n"
                                                   ".########..\n"
                                                   ".########..\n"
                                                   ".########..\n"
                                                   "...........\n"
                                                   "...........\n"}));

// The expected pixels are sorted top to bottom, then left to right, whatever the direction of the
// line, so a line drawn upwards lists its last pixels first.
struct LineCase {
    POINT from, to;
    const char* pixels;  // row order
};

class GdiLine : public testing::TestWithParam<LineCase> {};

TEST_P(GdiLine, DrawsEveryStepButTheEndPoint) {
    const LineCase& c = GetParam();
    TestSurface s(8, 8);
    POINT previous{-1, -1};
    MoveToEx(s.dc(), c.from.x, c.from.y, &previous);
    EXPECT_EQ(LineTo(s.dc(), c.to.x, c.to.y), TRUE);
    EXPECT_EQ(s.Pixels(kBlack), c.pixels);
    // The current position moves to the end point even though that pixel is not drawn. Chained
    // lines depend on this: the next line starts there and draws it.
    POINT now{};
    GetCurrentPositionEx(s.dc(), &now);
    EXPECT_EQ(now.x, c.to.x);
    EXPECT_EQ(now.y, c.to.y);
}

// Reversing a line keeps its path and changes only which end is left out: (0,0) to (6,2) has (0,0)
// but not (6,2), and the way back has the opposite. The steep case steps along y and rounds x:
// from (1,7), row 6 has x = 1.33, drawn at 1, and row 5 has x = 1.67, drawn at 2. Equal end points
// draw nothing.
INSTANTIATE_TEST_SUITE_P(
    Lines, GdiLine,
    testing::Values(LineCase{{1, 1}, {5, 1}, "(1,1)(2,1)(3,1)(4,1)"}, LineCase{{5, 1}, {1, 1}, "(2,1)(3,1)(4,1)(5,1)"},
                    LineCase{{2, 6}, {2, 2}, "(2,3)(2,4)(2,5)(2,6)"}, LineCase{{0, 0}, {4, 4}, "(0,0)(1,1)(2,2)(3,3)"},
                    LineCase{{0, 0}, {6, 2}, "(0,0)(1,0)(2,1)(3,1)(4,1)(5,2)"},
                    LineCase{{6, 2}, {0, 0}, "(1,0)(2,1)(3,1)(4,1)(5,2)(6,2)"},
                    LineCase{{1, 7}, {3, 1}, "(3,2)(2,3)(2,4)(2,5)(1,6)(1,7)"}, LineCase{{3, 3}, {3, 3}, ""}));

TEST(GdiLine, ChainedLinesShareTheirCornerOnce) {
    TestSurface s(8, 6);
    SetROP2(s.dc(), R2_XORPEN);  // a pixel drawn twice would turn back to white
    Selected pen(s.dc(), CreatePen(PS_SOLID, 1, kWhite));
    MoveToEx(s.dc(), 1, 1, nullptr);
    LineTo(s.dc(), 5, 1);
    // The first line leaves out (5,1) and this one draws it as its start, so the corner is
    // inverted once, from white to black. The end (5,4) stays undrawn.
    LineTo(s.dc(), 5, 4);
    EXPECT_EQ(s.Pixels(kBlack), "(1,1)(2,1)(3,1)(4,1)(5,1)(5,2)(5,3)");
}

// The expected box reads left, top, right, bottom, with right and bottom exclusive.
struct WideLineCase {
    int32_t width;
    bool vertical;
    const char* box;
};

class GdiWideLine : public testing::TestWithParam<WideLineCase> {};

TEST_P(GdiWideLine, IsCentredOnTheIdealLine) {
    const WideLineCase& c = GetParam();
    TestSurface s(11, 10);
    Selected pen(s.dc(), CreatePen(PS_SOLID, c.width, kBlack));
    MoveToEx(s.dc(), c.vertical ? 5 : 2, c.vertical ? 2 : 5, nullptr);
    LineTo(s.dc(), c.vertical ? 5 : 8, c.vertical ? 8 : 5);
    EXPECT_EQ(Str(s.InkBox(kWhite)), c.box);
    // Six steps times the width equals the area of the expected box, so the line must be a solid
    // block with flat ends: a cap beyond the ends or a gap would change the count. At width 3 the
    // horizontal line fills rows 4 to 6, which is 18 pixels.
    EXPECT_EQ(s.CountNot(kWhite), 6 * c.width);
}

INSTANTIATE_TEST_SUITE_P(Widths, GdiWideLine,
                         testing::Values(WideLineCase{1, false, "2,5,8,6"}, WideLineCase{2, false, "2,5,8,7"},
                                         WideLineCase{3, false, "2,4,8,7"}, WideLineCase{2, true, "5,2,7,8"},
                                         WideLineCase{3, true, "4,2,7,8"}));

// Dotted pens: every other step of a line from its start; rectangles dot
// their rows by column and their sides by row, counted from the corner.
TEST(GdiDottedPen, LinesAndRectangleOutlines) {
    TestSurface s(9, 10);
    Selected pen(s.dc(), CreatePen(PS_DOT, 1, kBlack));
    SelectObject(s.dc(), GetStockObject(NULL_BRUSH));
    Rectangle(s.dc(), 0, 0, 7, 5);
    MoveToEx(s.dc(), 0, 7, nullptr);
    LineTo(s.dc(), 9, 7);
    // Drawn upwards, so the dots count from row 9: rows 9, 7 and 5 are set. Row 3 would be the
    // next dot but is the excluded end point. The dot at (8,7) coincides with the last one of the
    // horizontal line.
    MoveToEx(s.dc(), 8, 9, nullptr);
    LineTo(s.dc(), 8, 3);
    EXPECT_EQ(s.Map(kLegend),
              "#.#.#.#..\n"
              ".........\n"
              "#.....#..\n"
              ".........\n"
              "#.#.#.#..\n"
              "........#\n"
              ".........\n"
              "#.#.#.#.#\n"
              ".........\n"
              "........#\n");
}

TEST(GdiDottedPen, Style15DrawsSolid) {
    TestSurface s(12, 3);
    Selected pen(s.dc(), CreatePen(PS_STYLE15, 1, kBlack));
    MoveToEx(s.dc(), 0, 1, nullptr);
    LineTo(s.dc(), 10, 1);
    // A dotted pen would set five of these ten steps.
    EXPECT_EQ(s.CountNot(kWhite), 10);
}

struct RopCase {
    int32_t rop;
    COLORREF background, colour, expected;
};

class GdiRasterMode : public testing::TestWithParam<RopCase> {};

// Outline and interior alike pass through the raster mode.
TEST_P(GdiRasterMode, AppliesToOutlineAndFill) {
    const RopCase& c = GetParam();
    TestSurface s(6, 5, c.background);
    Selected pen(s.dc(), CreatePen(PS_SOLID, 1, c.colour));
    Selected brush(s.dc(), CreateSolidBrush(c.colour));
    // The call returns the mode it replaces, which shows that a new context starts in copy mode.
    // The second call below shows in the same way that the tested mode was really stored.
    EXPECT_EQ(SetROP2(s.dc(), c.rop), R2_COPYPEN);
    // Covers the whole surface, so the loop sees outline and interior pixels and no untouched
    // ones.
    Rectangle(s.dc(), 0, 0, 6, 5);
    EXPECT_EQ(SetROP2(s.dc(), R2_COPYPEN), c.rop);
    for (int32_t y = 0; y < 5; ++y)
        for (int32_t x = 0; x < 6; ++x) ASSERT_EQ(s.At(x, y), c.expected) << x << "," << y;
}

// The modes work bit by bit on each channel. For the mixed mask case, 200 AND 0xF0 is 192, 100 AND
// 0x0F is 4, and 50 AND 0xFF stays 50. For the XOR case, 0x0F with 0xFF gives 0xF0, 0xF0 with 0x0F
// gives 0xFF, and 0x55 with 0x50 gives 0x05.
INSTANTIATE_TEST_SUITE_P(
    Modes, GdiRasterMode,
    testing::Values(RopCase{R2_MASKPEN, kWhite, kYellow, kYellow}, RopCase{R2_MASKPEN, kBlue, kYellow, kBlack},
                    RopCase{R2_MASKPEN, RGB(200, 100, 50), RGB(0xF0, 0x0F, 0xFF), RGB(200 & 0xF0, 100 & 0x0F, 50)},
                    RopCase{R2_COPYPEN, kBlue, kYellow, kYellow},
                    RopCase{R2_XORPEN, RGB(0x0F, 0xF0, 0x55), RGB(0xFF, 0x0F, 0x50), RGB(0xF0, 0xFF, 0x05)},
                    RopCase{R2_NOP, kBlue, kYellow, kBlue}));

TEST(GdiRasterMode, MaskedLinesAndInvalidModes) {
    TestSurface s(6, 3, kBlue);
    // Columns 0 to 2 become white and the rest stay blue, so one line crosses both backgrounds.
    s.FillRect(0, 0, 3, 3, kWhite);
    Selected pen(s.dc(), CreatePen(PS_SOLID, 1, kYellow));
    SetROP2(s.dc(), R2_MASKPEN);
    EXPECT_EQ(SetROP2(s.dc(), 0), 0);  // refused, mode kept
    EXPECT_EQ(SetROP2(s.dc(), 17), 0);
    MoveToEx(s.dc(), 0, 1, nullptr);
    LineTo(s.dc(), 6, 1);
    EXPECT_EQ(s.At(1, 1), kYellow);
    // Black here also proves that the refused calls kept the mask mode: in copy mode this pixel
    // would be yellow.
    EXPECT_EQ(s.At(4, 1), kBlack);
    EXPECT_EQ(s.At(4, 0), kBlue);
}

TEST(GdiEllipse, SmallCircleOutlineAndInterior) {
    TestSurface s(6, 6);
    Selected brush(s.dc(), CreateSolidBrush(kRed));
    // The box holds 4 by 4 pixels; the outline leaves out its four corners and encloses a 2 by 2
    // interior.
    Ellipse(s.dc(), 1, 1, 5, 5);
    EXPECT_EQ(s.Map(kLegend),
              "......\n"
              "..##..\n"
              ".#oo#.\n"
              ".#oo#.\n"
              "..##..\n"
              "......\n");
}

struct EllipseCase {
    RECT box;
    int32_t width;
    const char* ink;
};

class GdiEllipseBounds : public testing::TestWithParam<EllipseCase> {};

TEST_P(GdiEllipseBounds, InkStaysInTheBoxGrownByThePen) {
    const EllipseCase& c = GetParam();
    // Large enough for the biggest case, whose ink ends at 171 and 181, so no edge of the surface
    // cuts the ink box.
    TestSurface s(200, 200);
    Selected pen(s.dc(), CreatePen(PS_SOLID, c.width, kBlack));
    Selected brush(s.dc(), CreateSolidBrush(kRed));
    Ellipse(s.dc(), c.box.left, c.box.top, c.box.right, c.box.bottom);
    EXPECT_EQ(Str(s.InkBox(kWhite)), c.ink);
    // Mirror symmetry about the box's centre lines.
    RECT ink = s.InkBox(kWhite);
    for (int32_t y = ink.top; y < ink.bottom; ++y)
        for (int32_t x = ink.left; x < ink.right; ++x) {
            // With an exclusive right edge, the mirror of column x is left + right - 1 - x: for
            // ink from 2 to 12, column 2 pairs with column 11.
            ASSERT_EQ(s.At(x, y), s.At(ink.left + ink.right - 1 - x, y)) << x << "," << y;
            ASSERT_EQ(s.At(x, y), s.At(x, ink.top + ink.bottom - 1 - y)) << x << "," << y;
        }
    // The middle row's interior is brush, its ends are pen.
    int32_t mid = (ink.top + ink.bottom) / 2;
    EXPECT_EQ(s.At(ink.left, mid), kBlack);
    // The pen takes exactly its width from the left end of the middle row, so the next pixel is
    // the first of the brush.
    EXPECT_EQ(s.At(ink.left + c.width, mid), kRed);
}

// The pen grows the ellipse as it does a rectangle: width 2 adds one pixel to the right and below,
// width 3 adds one on each side.
INSTANTIATE_TEST_SUITE_P(Boxes, GdiEllipseBounds,
                         testing::Values(EllipseCase{{2, 3, 12, 9}, 1, "2,3,12,9"},
                                         EllipseCase{{2, 3, 13, 10}, 1, "2,3,13,10"},
                                         EllipseCase{{2, 3, 12, 9}, 2, "2,3,13,10"},
                                         EllipseCase{{20, 30, 170, 180}, 3, "19,29,171,181"}));

TEST(GdiEllipse, HollowKeepsInteriorAndOutlineNeverOverlapsFill) {
    // Under the mask mode a pixel touched by both pen and brush would turn
    // green (yellow AND cyan).
    for (bool ellipse : {true, false}) {
        TestSurface s(40, 30);
        Selected pen(s.dc(), CreatePen(PS_SOLID, 3, kYellow));
        Selected brush(s.dc(), CreateSolidBrush(RGB(0, 255, 255)));
        // On a white surface the first touch in mask mode leaves the plain pen or brush colour, so
        // only a second touch by the other tool can show as green.
        SetROP2(s.dc(), R2_MASKPEN);
        if (ellipse)
            Ellipse(s.dc(), 2, 2, 38, 28);
        else
            Rectangle(s.dc(), 2, 2, 38, 28);
        EXPECT_EQ(s.Pixels(RGB(0, 255, 0)), "") << ellipse;
        EXPECT_EQ(s.At(20, 15), RGB(0, 255, 255));
        EXPECT_EQ(s.At(2, 15), kYellow);
    }

    TestSurface h(20, 20, kBlue);
    SelectObject(h.dc(), GetStockObject(NULL_BRUSH));
    Ellipse(h.dc(), 2, 2, 18, 18);
    EXPECT_EQ(h.At(10, 10), kBlue);
    EXPECT_EQ(h.At(2, 9), kBlack);
}

TEST(GdiPolygon, EvenOddFillLeavesTheHole) {
    TestSurface s(12, 12);
    SelectObject(s.dc(), GetStockObject(NULL_PEN));
    Selected brush(s.dc(), CreateSolidBrush(kRed));
    // One point list holds both squares, joined by a bridge from (1,1) to (4,4). The closing edge
    // runs back along the same bridge, so its two crossings cancel in the even-odd count. With no
    // pen, right and bottom edges are exclusive: the fill spans 1 to 10 and the hole 4 to 7.
    const POINT ring[] = {{1, 1}, {11, 1}, {11, 11}, {1, 11}, {1, 1}, {4, 4}, {8, 4}, {8, 8}, {4, 8}, {4, 4}};
    EXPECT_EQ(Polygon(s.dc(), ring, 10), TRUE);
    EXPECT_EQ(s.Map(kLegend),
              "............\n"
              ".oooooooooo.\n"
              ".oooooooooo.\n"
              ".oooooooooo.\n"
              ".ooo....ooo.\n"
              ".ooo....ooo.\n"
              ".ooo....ooo.\n"
              ".ooo....ooo.\n"
              ".oooooooooo.\n"
              ".oooooooooo.\n"
              ".oooooooooo.\n"
              "............\n");
}

TEST(GdiPolygon, StarCentreIsOutsideAndOutlineIsClosed) {
    TestSurface s(21, 21);
    Selected brush(s.dc(), CreateSolidBrush(kRed));
    const POINT star[] = {{10, 0}, {16, 19}, {0, 7}, {20, 7}, {4, 19}};
    Polygon(s.dc(), star, 5);
    // A ray from the centre crosses two edges, an even number, so the fill skips it; from a point
    // of the star it crosses one.
    EXPECT_EQ(s.At(10, 11), kWhite);  // the pentagon in the middle
    EXPECT_EQ(s.At(10, 4), kRed);     // a point
    EXPECT_EQ(s.At(3, 8), kRed);
    // Unlike a rectangle, the polygon's outline includes its largest coordinates: x reaches 20 and
    // y reaches 19, so the exclusive box ends at 21 and 20.
    EXPECT_EQ(Str(s.InkBox(kWhite)), "0,0,21,20");

    TestSurface q(14, 14);
    const POINT square[] = {{1, 1}, {11, 1}, {11, 11}, {1, 11}};
    Polygon(q.dc(), square, 4);
    EXPECT_EQ(Str(q.InkBox(kWhite)), "1,1,12,12");
    EXPECT_EQ(q.At(1, 6), kBlack);  // the closing edge back to the first point
    EXPECT_EQ(q.At(6, 6), kWhite);  // default brush
    // A single point and a null array are both refused.
    EXPECT_EQ(Polygon(q.dc(), square, 1), FALSE);
    EXPECT_EQ(Polygon(q.dc(), nullptr, 4), FALSE);
}

// Destination corner, size, then source corner.
struct BlitCase {
    int32_t x, y, w, h, sx, sy;
};

class GdiBitBlt : public testing::TestWithParam<BlitCase> {};

// Gives each pixel of the small test surfaces its own colour, so a copy from the wrong place
// shows. The largest arguments used, x = 4 and y = 3, give 170 and 190, which still fit a channel,
// and the fixed 200 keeps the result apart from the white background.
COLORREF SourceColour(int64_t x, int64_t y) {
    return RGB(static_cast<int32_t>(x * 40 + 10), static_cast<int32_t>(y * 60 + 10), 200);
}

TEST_P(GdiBitBlt, CopiesOnlyWhatBothSurfacesHold) {
    const BlitCase& c = GetParam();
    TestSurface src(4, 3);
    for (int32_t y = 0; y < 3; ++y)
        for (int32_t x = 0; x < 4; ++x) src.Set(x, y, SourceColour(x, y));
    TestSurface dst(6, 5);
    EXPECT_EQ(BitBlt(dst.dc(), c.x, c.y, c.w, c.h, src.dc(), c.sx, c.sy, SRCCOPY), TRUE);
    for (int64_t y = 0; y < 5; ++y)
        for (int64_t x = 0; x < 6; ++x) {
            // Works out in 64 bits which source pixel belongs here, since subtracting INT_MIN
            // would overflow 32 bits. With the destination at (-2,-1), pixel (0,0) is offset (2,1)
            // and so comes from source (2,1).
            const int64_t bx = x - c.x, by = y - c.y, srcX = c.sx + bx, srcY = c.sy + by;
            // Both the block and the source must hold the pixel. A zero or negative size fails the
            // range test everywhere, so nothing is copied, yet the call is still expected to
            // succeed.
            const bool copied = bx >= 0 && bx < c.w && by >= 0 && by < c.h && srcX >= 0 && srcX < 4 && srcY >= 0 &&
                                srcY < 3;
            ASSERT_EQ(dst.At(x, y), copied ? SourceColour(srcX, srcY) : kWhite) << x << "," << y;
        }
}

// The extreme cases have edges that do not fit 32 bits or just miss. A block from INT_MIN of size
// INT_MAX ends at -1 and never reaches the surface. From source (-1,-2) the first pixel copied is
// source (0,0), landing on (1,2).
INSTANTIATE_TEST_SUITE_P(Clipping, GdiBitBlt,
                         testing::Values(BlitCase{1, 1, 3, 2, 0, 0}, BlitCase{-2, -1, 4, 3, 0, 0},
                                         BlitCase{4, 3, 4, 3, 0, 0}, BlitCase{0, 0, 4, 3, -1, -2},
                                         BlitCase{0, 0, 6, 5, 2, 1}, BlitCase{0, 0, INT_MAX, INT_MAX, 0, 0},
                                         BlitCase{INT_MAX, 0, INT_MAX, 5, 0, 0},
                                         BlitCase{INT_MIN, INT_MIN, INT_MAX, INT_MAX, INT_MIN, INT_MIN},
                                         BlitCase{2, 2, INT_MAX, INT_MAX, INT_MIN, INT_MIN},
                                         BlitCase{0, 0, 0, 3, 0, 0}, BlitCase{0, 0, -4, -3, 0, 0}));

TEST(GdiBitBlt, OverlappingCopyWithinOneSurfaceAndRefusals) {
    TestSurface s(5, 4);
    for (int32_t y = 0; y < 4; ++y)
        for (int32_t x = 0; x < 5; ++x) s.Set(x, y, SourceColour(x, y));
    // One down and one right: every pixel must come from the original.
    BitBlt(s.dc(), 1, 1, 4, 3, s.dc(), 0, 0, SRCCOPY);
    // A plain copy from the top left would fail here: (1,1) would already hold the colour of (0,0)
    // when it is read for (2,2).
    for (int32_t y = 1; y < 4; ++y)
        for (int32_t x = 1; x < 5; ++x) ASSERT_EQ(s.At(x, y), SourceColour(x - 1, y - 1)) << x << "," << y;
    EXPECT_EQ(s.At(0, 0), SourceColour(0, 0));
    // And back up and left.
    BitBlt(s.dc(), 0, 0, 4, 3, s.dc(), 1, 1, SRCCOPY);
    // The block copied back still held the original shifted by one, so the upper left 4 by 3
    // pixels regain their first colours.
    for (int32_t y = 0; y < 3; ++y)
        for (int32_t x = 0; x < 4; ++x) ASSERT_EQ(s.At(x, y), SourceColour(x, y)) << x << "," << y;

    EXPECT_EQ(BitBlt(s.dc(), 0, 0, 2, 2, nullptr, 0, 0, SRCCOPY), FALSE);
    // A raster code other than SRCCOPY is refused.
    EXPECT_EQ(BitBlt(s.dc(), 0, 0, 2, 2, s.dc(), 0, 0, 0x00EE0086), FALSE);
}

// Figures far outside the surface, or reaching from one end of the
// coordinate range to the other, draw only their visible part.
TEST(GdiFarOutside, DrawsOnlyTheVisiblePart) {
    TestSurface s(10, 8);
    Selected brush(s.dc(), CreateSolidBrush(kRed));
    const HDC dc = s.dc();

    // The width, INT_MAX minus INT_MIN, does not fit 32 bits. The outline lies far outside, so
    // only the brush is visible.
    Rectangle(dc, INT_MIN, INT_MIN, INT_MAX, INT_MAX);
    EXPECT_EQ(s.CountNot(kRed), 0);

    s.Fill(kWhite);
    Ellipse(dc, INT_MIN, INT_MIN, INT_MAX, INT_MAX);
    EXPECT_EQ(s.CountNot(kRed), 0);

    s.Fill(kWhite);
    // The sides are out of view, leaving the top edge in row 2, the bottom edge in row 4 and the
    // brush between them.
    Rectangle(dc, -100000, 2, 100000, 5);
    EXPECT_EQ(s.Map(kLegend),
              "..........\n"
              "..........\n"
              "##########\n"
              "oooooooooo\n"
              "##########\n"
              "..........\n"
              "..........\n"
              "..........\n");

    s.Fill(kWhite);
    MoveToEx(dc, INT_MIN, 3, nullptr);
    LineTo(dc, INT_MAX, 3);
    // Both ends have equal coordinates, so each step keeps x equal to y; any rounding drift over
    // the long run would move the visible pixels off the diagonal.
    MoveToEx(dc, INT_MIN, INT_MIN, nullptr);
    LineTo(dc, INT_MAX, INT_MAX);
    EXPECT_EQ(s.Pixels(kBlack), "(0,0)(1,1)(2,2)(0,3)(1,3)(2,3)(3,3)(4,3)(5,3)(6,3)(7,3)(8,3)(9,3)(4,4)(5,5)(6,6)(7,7)");

    s.Fill(kWhite);
    // Near y = 0 the triangle is halfway down and spans about -2^30 to 2^30, so the whole surface
    // lies inside it.
    const POINT huge[] = {{INT_MIN, INT_MIN}, {INT_MAX, INT_MIN}, {0, INT_MAX}};
    Polygon(dc, huge, 3);
    EXPECT_EQ(s.CountNot(kRed), 0);

    // Wholly outside: nothing changes.
    s.Fill(kWhite);
    const POINT away[] = {{70000, 70000}, {80000, 70000}, {INT_MAX, INT_MAX}};
    Polygon(dc, away, 3);
    Rectangle(dc, 70000, 70000, 70010, 70010);
    Rectangle(dc, -20, -20, -10, -10);
    // Its rows overlap the surface but its columns start at 11, beyond the last column, 9.
    Ellipse(dc, 11, -5, INT_MAX, 3);
    Ellipse(dc, INT_MIN, INT_MIN, INT_MIN + 3, INT_MIN + 3);
    MoveToEx(dc, INT_MIN, -1, nullptr);
    LineTo(dc, INT_MAX, -1);
    MoveToEx(dc, INT_MIN, INT_MIN, nullptr);
    LineTo(dc, INT_MAX, INT_MIN + 3);
    MoveToEx(dc, -5, INT_MIN, nullptr);
    LineTo(dc, -5, INT_MAX);
    // Continues from (-5, INT_MAX), the position the previous line left.
    LineTo(dc, 100000, INT_MAX);
    // One check serves all the calls since the last fill, because neither the black pen nor the
    // red brush could leave a white pixel.
    EXPECT_EQ(s.CountNot(kWhite), 0);
}

}  // namespace
}  // namespace tamsk::gditest
