#include "control/style.h"

#include <gtest/gtest.h>

#include <climits>

namespace tamsk {
namespace {

struct ArrowCase {
    POINT tip, tail, e1, e2;
};

TEST(ArrowHead, BarbsByTheDominantAxis) {
    const ArrowCase cases[] = {
        // Horizontal shafts: the base 5 pixels back toward the tail.
        {{10, 0}, {0, 0}, {5, 5}, {5, -5}},
        {{0, 0}, {10, 0}, {5, -5}, {5, 5}},
        // Vertical shafts (slope taken as 0).
        {{0, 10}, {0, 0}, {-5, 5}, {5, 5}},
        {{0, 0}, {0, 10}, {5, 5}, {-5, 5}},
        // Tip on the tail: base above the tip.
        {{50, 50}, {50, 50}, {45, 45}, {55, 45}},
        // A diagonal: dy wins the tie, x from the line.
        {{10, 10}, {0, 0}, {0, 10}, {10, 0}},
        // A shallow slope truncates toward zero: B = (15, 2) from y = 0.2x - 1.
        {{20, 3}, {0, -1}, {14, 7}, {16, -3}},
    };
    for (const auto& c : cases) {
        ArrowBarbs b = ArrowHead(c.tip, c.tail);
        EXPECT_EQ(b.e1.x, c.e1.x) << c.tip.x << "," << c.tip.y << " <- " << c.tail.x << "," << c.tail.y;
        EXPECT_EQ(b.e1.y, c.e1.y) << c.tip.x << "," << c.tip.y << " <- " << c.tail.x << "," << c.tail.y;
        EXPECT_EQ(b.e2.x, c.e2.x) << c.tip.x << "," << c.tip.y << " <- " << c.tail.x << "," << c.tail.y;
        EXPECT_EQ(b.e2.y, c.e2.y) << c.tip.x << "," << c.tip.y << " <- " << c.tail.x << "," << c.tail.y;
    }
}

TEST(ArrowHead, ExtremeCoordinatesSaturate) {
    ArrowBarbs b = ArrowHead({INT32_MAX, INT32_MIN}, {INT32_MIN, INT32_MAX});
    (void)b;  // no overflow under the sanitizers is the point
    b = ArrowHead({INT32_MAX, 0}, {INT32_MAX - 1, 0});
    EXPECT_EQ(b.e1.x, INT32_MAX - 5);
}

TEST(DrawStep, PutsBackSelectionsAndReleasesItsObjects) {
    HDC dc = CreateWindowSurface(32, 32);
    ASSERT_NE(dc, nullptr);
    HPEN hostPen = CreatePen(PS_SOLID, 1, RGB(1, 2, 3));
    HGDIOBJ before = SelectObject(dc, hostPen);
    SetROP2(dc, R2_COPYPEN);
    GdiCounts start = GetGdiCounts();
    {
        DrawStep step(dc);
        step.UsePen(step.Pen(PS_SOLID, 1, RGB(255, 0, 0)));
        step.UsePen(step.Pen(PS_DOT, 1, RGB(0, 255, 0)));
        step.UseBrush(step.Brush(RGB(0, 0, 255)));
        step.HollowBrush();
        step.UseFont(step.Font("", 0));
        step.RasterMode(R2_MASKPEN);
        Rectangle(dc, 2, 2, 20, 20);
    }
    GdiCounts end = GetGdiCounts();
    EXPECT_EQ(end.pens, start.pens);
    EXPECT_EQ(end.brushes, start.brushes);
    EXPECT_EQ(end.fonts, start.fonts);
    EXPECT_EQ(SetROP2(dc, R2_COPYPEN), R2_COPYPEN);
    // The host's pen is current again: selecting it hands itself back.
    EXPECT_EQ(SelectObject(dc, hostPen), hostPen);
    SelectObject(dc, before);
    DeleteObject(hostPen);
    DeleteDC(dc);
}

}  // namespace
}  // namespace tamsk
