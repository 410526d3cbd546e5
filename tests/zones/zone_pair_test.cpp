// The two-zone pair: edge picks, the selection rules with their prompts, zone
// 2 grown on the far side of the common edge, and the arrows.
#include <gtest/gtest.h>

#include <string>

#include "control/style.h"
#include "control/zone_model.h"
#include "media/player.h"
#include "tests/gdi/gdi_fixture.h"
#include "tests/zones/zone_fixture.h"

namespace tamsk {
namespace {

using gditest::TestSurface;
using zonetest::PointsOf;

// A pair's zone 1 as drawn, before an edge is picked.
ZonePolygon Zone1(const std::vector<ZonePoint>& pts) {
    // A drawn zone carries no edge until the user picks one, so both indices go back to -1, which
    // stands for no edge throughout these tests.
    ZonePolygon z = zonetest::Loaded(pts, 0);
    z.edgeStart = z.edgeEnd = -1;
    return z;
}

// Edge i runs from point i to the next one, so in the square edge 0 is the top, 1 the right side
// and 3 the left side, running from (100,300) back to (100,100). A horizontal edge is hit 3 pixels
// off and missed at 4.
TEST(PickEdge, EachShapeOfTest) {
    ZonePolygon square = Zone1({{100, 100}, {300, 100}, {300, 300}, {100, 300}});
    ZonePolygon sloped = Zone1({{100, 100}, {200, 200}, {100, 200}});
    struct Case {
        const char* what;
        ZonePolygon* zone;
        int32_t x, y, edge;  // -1: no edge
    } cases[] = {
        {"square: nearly horizontal, in the band and the box", &square, 200, 103, 0},
        {"square: below 100 + 5 misses edge 0, the box of edge 3 takes it", &square, 102, 100, 3},
        {"square: right of edge 1", &square, 301, 200, 1},
        {"square: 4 off the top edge", &square, 200, 104, -1},
        {"square: 10 beyond the right end is still in the band", &square, 303, 97, 0},
        {"square: far inside", &square, 200, 200, -1},
        {"sloped: 8 below the line", &sloped, 150, 158, 0},
        {"sloped: 11 below it and outside the other boxes", &sloped, 150, 161, -1},
        {"sloped: 2 from the line, but x < 105 and x > 103", &sloped, 104, 106, -1},
    };
    for (const auto& c : cases) {
        // The cases share two zones, so each starts without an edge; a hit left by the case before
        // could otherwise be read as this case's result.
        c.zone->edgeStart = c.zone->edgeEnd = -1;
        EXPECT_EQ(c.zone->PickEdge(c.x, c.y), c.edge >= 0 ? 1 : 0) << c.what;
        EXPECT_EQ(c.zone->edgeStart, c.edge) << c.what;
        // The end index wraps: for edge 3 of the four-point square it is (3 + 1) % 4 = 0.
        EXPECT_EQ(c.zone->edgeEnd, c.edge >= 0 ? (c.edge + 1) % c.zone->pointCount : -1) << c.what;
    }
    // The coordinates lie at both ends of the 32-bit range, so differences between them do not fit
    // in 32 bits. Edge 0 runs along y = x and therefore passes through (0,0).
    ZonePolygon huge = Zone1({{INT32_MIN, INT32_MIN}, {INT32_MAX, INT32_MAX}, {INT32_MIN, INT32_MAX}});
    EXPECT_EQ(huge.PickEdge(0, 0), 1);  // sloped edge 0, no overflow in the bands
    EXPECT_EQ(huge.edgeStart, 0);
}

TEST(CommonEdgeEnds, CopiedPointsAndSnapping) {
    ZonePolygon z2(0);
    EXPECT_EQ(z2.WhichCommonEdgeEnd(0, 0), 0);  // no points
    // The two ends become points 0 and 1 of zone 2, which stays open so that it can grow from
    // them.
    z2.SetCommonEdge({100, 100}, {300, 100});
    EXPECT_EQ(PointsOf(z2), "(100,100)(300,100)");
    EXPECT_EQ(z2.edgeStart, 0);
    EXPECT_EQ(z2.edgeEnd, 1);
    EXPECT_EQ(z2.complete, 0);
    // The result is 1 near the first end, 3 near the second and 0 elsewhere. (110,115) is 10 and
    // 15 away from (100,100) and still matches, while (89,100) is 11 to its left and does not.
    struct Case {
        int32_t x, y, expected;
    } cases[] = {{100, 100, 1}, {110, 115, 1}, {300, 100, 3}, {295, 95, 3}, {200, 100, 0}, {89, 100, 0}};
    for (const auto& c : cases) EXPECT_EQ(z2.WhichCommonEdgeEnd(c.x, c.y), c.expected) << c.x << "," << c.y;
    z2.ClearEdge(2);
    EXPECT_EQ(z2.WhichCommonEdgeEnd(100, 100), 0);
    // Setting edgeEnd alone brings the match at (100,100) back although no point is set again, so
    // the lookup depends on that index and not just on the points.
    z2.edgeEnd = 1;
    EXPECT_EQ(z2.WhichCommonEdgeEnd(100, 100), 1);
}

// A pair being drawn by the user, with a frame surface for its prompts.
struct Pair : ::testing::Test {
    ZoneEditor pair;
    PlayerContext settings;
    TestSurface frame{400, 60, gditest::kBlack};

    void SetUp() override {
        pair.Init(2, 0);
        // White text on the black frame, so that Ink() can find a prompt.
        settings.fontColor[0] = settings.fontColor[1] = settings.fontColor[2] = 255;
    }
    ZonePolygon& zone1() { return *pair.Zone(0); }
    ZonePolygon& zone2() { return *pair.Zone(1); }
    int32_t Select(int32_t i) { return pair.SelectZone(i, frame.dc(), &settings); }
    // The release at (500,500) closes the zone without adding a point. An ASSERT that fails in
    // this helper leaves only the helper; the calling test runs on.
    void DrawSquare() {
        ASSERT_EQ(Select(0), 1);
        for (ZonePoint p : {ZonePoint{100, 100}, {300, 100}, {300, 300}, {100, 300}})
            ASSERT_EQ(pair.PairLeftClick(p.x, p.y), 1);
        ASSERT_EQ(pair.PairRightClick(500, 500, frame.dc()), 1);
        ASSERT_EQ(zone1().complete, 1);
    }
    // Selecting zone 2 after zone 1 is complete moves edgeState to 1, waiting for an edge. The
    // click that picks it returns 0 because it places no point, yet it moves the state to 4, where
    // zone 2 can grow.
    void ChooseTopEdge() {
        ASSERT_EQ(Select(1), 1);
        ASSERT_EQ(pair.edgeState, 1);
        EXPECT_EQ(pair.PairLeftClick(200, 103), 0);
        ASSERT_EQ(pair.edgeState, 4);
    }
    // Whether anything was drawn, and where.
    RECT Ink() const { return frame.InkBox(gditest::kBlack); }
};

TEST_F(Pair, ZoneTwoGrowsOutsideZoneOneAndCloses) {
    DrawSquare();
    ChooseTopEdge();
    EXPECT_EQ(zone1().edgeStart, 0);
    EXPECT_EQ(zone1().edgeEnd, 1);
    EXPECT_EQ(PointsOf(zone2()), "(100,100)(300,100)");
    struct Step {
        const char* what;
        int32_t x, y, result;
    } steps[] = {
        {"inside zone 1", 200, 200, 0},
        {"outside, but the new edge cuts zone 1", 200, 350, 0},
        {"on the far side of the edge", 250, 40, 1},
    };
    // The steps build on each other: zone 2 grows from its last point, (300,100). The line from
    // there to (200,350) crosses zone 1 and leaves it at (220,300), so the click is refused even
    // though it lands outside.
    for (const auto& s : steps) EXPECT_EQ(pair.PairLeftClick(s.x, s.y), s.result) << s.what;
    EXPECT_EQ(PointsOf(zone2()), "(100,100)(300,100)(250,40)");
    EXPECT_EQ(pair.PairRightClick(150, 20, frame.dc()), 1);
    EXPECT_EQ(zone2().complete, 1);
    // The arrows were computed from the two centroids.
    EXPECT_EQ(pair.centroid1.x, 200);
    EXPECT_EQ(pair.centroid1.y, 200);
    // The centroid is the mean of the vertices with the fraction dropped: (100 + 300 + 250) / 3
    // gives 216, and (100 + 100 + 40) / 3 gives 80. The release at (150,20) is not among them.
    EXPECT_EQ(pair.centroid2.x, 216);
    EXPECT_EQ(pair.centroid2.y, 80);
    // The tip comes first, then the point the arrow comes from; zone 2's barbs meet at its own
    // centroid.
    const ArrowBarbs at2 = ArrowHead({216, 80}, {200, 200});
    EXPECT_EQ(pair.arrow2a.x, at2.e1.x);
    EXPECT_EQ(pair.arrow2b.y, at2.e2.y);
    EXPECT_EQ(pair.edgeState, 4);
    // Both zones complete: selections only switch the current zone.
    EXPECT_EQ(Select(0), 1);
    EXPECT_EQ(pair.edgeState, 4);
    EXPECT_EQ(Select(1), 1);
    EXPECT_EQ(pair.edgeState, 4);
    EXPECT_EQ(Ink().right, 0);  // no prompt was needed
}

// Both zones hold their own copy of the common edge, so moving an end in either one would pull
// them apart. The ends are refused through both zones, and the other vertices can still be
// dragged.
TEST_F(Pair, CommonEdgeVerticesCannotBeDragged) {
    DrawSquare();
    ChooseTopEdge();
    ASSERT_EQ(pair.PairLeftClick(250, 40), 1);
    ASSERT_EQ(pair.PairRightClick(150, 20, frame.dc()), 1);
    struct Case {
        ZonePolygon* zone;
        int32_t x, y, result;
    } cases[] = {
        {&zone1(), 100, 100, 0}, {&zone1(), 300, 100, 0}, {&zone1(), 300, 300, 1}, {&zone1(), 100, 300, 1},
        {&zone2(), 100, 100, 0}, {&zone2(), 300, 100, 0}, {&zone2(), 250, 40, 1},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(c.zone->BeginDrag(c.x, c.y), c.result) << c.x << "," << c.y;
        // Ends the drag a successful case began, so that the next case starts idle.
        c.zone->dragging = 0;
    }
}

TEST_F(Pair, RefusedSelectionsDrawTheirPromptsAtTenTwenty) {
    ASSERT_EQ(Select(0), 1);
    // A single point leaves zone 1 open, which is what makes the selection of zone 2 fail.
    ASSERT_EQ(pair.PairLeftClick(100, 100), 1);
    const GdiCounts before = GetGdiCounts();
    EXPECT_EQ(Select(1), 0);  // zone 1 is open
    EXPECT_EQ(pair.current, 0);
    RECT ink = Ink();
    // The text starts at x = 10; the few extra pixels allow for the blank space before the first
    // glyph.
    EXPECT_GE(ink.left, 10);
    EXPECT_LE(ink.left, 13);
    EXPECT_LT(ink.top, 20);     // above the baseline at y = 20
    EXPECT_LE(ink.bottom, 26);  // descenders only below it
    EXPECT_GT(ink.right, 150);  // a long text
    EXPECT_EQ(GetGdiCounts().fonts, before.fonts);  // the prompt's font was released

    // No surface (or no settings): refused all the same, nothing drawn.
    frame.Fill(gditest::kBlack);
    EXPECT_EQ(pair.SelectZone(1, nullptr, &settings), 0);
    EXPECT_EQ(pair.SelectZone(1, frame.dc(), nullptr), 0);
    EXPECT_EQ(Ink().right, 0);
}

TEST_F(Pair, SelectionRulesFollowTheEdgeState) {
    DrawSquare();
    // Zone 1 selected while it is complete and nothing chosen: no prompt.
    EXPECT_EQ(Select(0), 1);
    EXPECT_EQ(pair.edgeState, -1);
    // Choosing the edge and going back abandons the choice.
    ASSERT_EQ(Select(1), 1);
    ASSERT_EQ(pair.edgeState, 1);
    EXPECT_EQ(pair.PairLeftClick(200, 200), 0);  // a miss changes nothing
    EXPECT_EQ(pair.edgeState, 1);
    // Planted by hand, since the missed click picked nothing; going back to zone 1 has to clear
    // it.
    zone1().edgeStart = 2;  // a pick left behind is forgotten too
    EXPECT_EQ(Select(0), 1);
    EXPECT_EQ(pair.edgeState, -1);
    EXPECT_EQ(zone1().edgeStart, -1);
    EXPECT_EQ(zone1().edgeEnd, -1);
    EXPECT_EQ(Ink().right, 0);

    // With the edge chosen and zone 2 open, zone 1 is refused with a prompt.
    ChooseTopEdge();
    EXPECT_EQ(Select(0), 0);
    EXPECT_EQ(pair.current, 1);
    EXPECT_GE(Ink().left, 10);
    // A pair has only slots 0 and 1, so indices outside them are refused.
    EXPECT_EQ(Select(5), 0);
    EXPECT_EQ(Select(-1), 0);
}

TEST_F(Pair, RightReleaseOnACommonEdgePointStartsTheEdgeAgain) {
    DrawSquare();
    ChooseTopEdge();
    ASSERT_EQ(pair.PairLeftClick(250, 40), 1);
    struct Case {
        const char* what;
        int32_t x, y;
    } cases[] = {{"on the copy of zone 1's edgeStart", 100, 100}, {"on the copy of its edgeEnd", 305, 105}};
    for (const auto& c : cases) {
        // The first case arrives with the edge chosen; its release returns the state to 1, so the
        // second has to pick the edge again.
        if (pair.edgeState != 4) ChooseTopEdge();
        // Wiped so that the yellow found below comes from this release.
        frame.Fill(gditest::kBlack);
        EXPECT_EQ(pair.PairRightClick(c.x, c.y, frame.dc()), 1) << c.what;
        EXPECT_EQ(pair.edgeState, 1) << c.what;
        EXPECT_EQ(zone2().pointCount, 0) << c.what;
        EXPECT_EQ(zone2().edgeStart, -1) << c.what;
        EXPECT_EQ(zone2().edgeEnd, -1) << c.what;
        EXPECT_EQ(zone1().edgeStart, 0) << c.what;  // kept until a new pick
        EXPECT_EQ(frame.Pixels(RGB(255, 255, 0)).empty(), false) << c.what;  // the yellow edge prompt
    }
    // A new pick: edge 1 this time.
    EXPECT_EQ(pair.PairLeftClick(301, 200), 0);
    EXPECT_EQ(pair.edgeState, 4);
    // Edge 1 runs from point 1 to point 2, and zone 2 starts from copies of those two, with
    // nothing left of the top edge.
    EXPECT_EQ(PointsOf(zone2()), "(300,100)(300,300)");
}

TEST_F(Pair, RightReleasesOnACompleteZoneTwoChangeNothing) {
    DrawSquare();
    ChooseTopEdge();
    ASSERT_EQ(pair.PairLeftClick(250, 40), 1);
    ASSERT_EQ(pair.PairRightClick(150, 20, frame.dc()), 1);
    // On an open zone 2 a release at this common point would start the edge choice again; once the
    // zone is complete it is refused.
    EXPECT_EQ(pair.PairRightClick(100, 100, frame.dc()), 0);
    EXPECT_EQ(pair.edgeState, 4);
    EXPECT_EQ(zone2().pointCount, 3);
    EXPECT_EQ(pair.PairLeftClick(350, 50), 0);
}

TEST_F(Pair, LoadedPairHasItsEdgeAndArrowsButNoDirection) {
    const int32_t x1[] = {0, 100, 100, 0}, y1[] = {0, 0, 100, 100};
    // The first two points repeat zone 1's first two, which is how the common edge 0-1 can be
    // found without a pick.
    const int32_t x2[] = {0, 100, 50}, y2[] = {0, 0, -60};
    // Set before Init, so the -1 expected below shows that an earlier direction does not survive
    // it.
    pair.arrowDirection = 3;
    pair.Init(2, 0);
    ASSERT_EQ(Select(0), 1);
    ASSERT_EQ(pair.SetCurrentPoints(4, x1, y1), 1);
    EXPECT_EQ(pair.edgeState, -1);
    ASSERT_EQ(Select(1), 1);
    ASSERT_EQ(pair.SetCurrentPoints(3, x2, y2), 1);
    ASSERT_EQ(Select(0), 1);
    EXPECT_EQ(pair.edgeState, 4);
    EXPECT_EQ(pair.current, 0);
    EXPECT_EQ(pair.arrowDirection, -1);
    EXPECT_EQ(zone1().edgeStart, 0);
    EXPECT_EQ(zone2().edgeEnd, 1);
    EXPECT_EQ(pair.centroid1.x, 50);
    EXPECT_EQ(pair.centroid1.y, 50);
    EXPECT_EQ(pair.centroid2.x, 50);
    // (0 + 0 - 60) / 3 = -20: centroids may be negative.
    EXPECT_EQ(pair.centroid2.y, -20);
}

TEST_F(Pair, AnEmptyZoneLeavesTheArrowsAtTheOrigin) {
    const int32_t xs[] = {100, 200, 200}, ys[] = {100, 100, 200};
    ASSERT_EQ(Select(0), 1);
    ASSERT_EQ(pair.SetCurrentPoints(3, xs, ys), 1);
    ASSERT_EQ(Select(1), 1);
    // A count of 0 leaves the zone without points even though the arrays hold some; its centroid
    // is then (0,0) rather than a division by zero.
    ASSERT_EQ(pair.SetCurrentPoints(0, xs, ys), 1);
    EXPECT_EQ(pair.centroid2.x, 0);
    EXPECT_EQ(pair.centroid2.y, 0);
    // Zone 1's centroid is (166,133), from 500 / 3 and 400 / 3 with the fractions dropped.
    const ArrowBarbs at2 = ArrowHead({0, 0}, {166, 133});
    EXPECT_EQ(pair.arrow2a.x, at2.e1.x);
    EXPECT_EQ(pair.arrow2a.y, at2.e1.y);

    // A cleared pair computes nothing and refuses every click.
    pair.Clear();
    // A marker value: if ComputeArrows wrote anything for the cleared pair, the 7 would be gone.
    pair.centroid1 = {7, 7};
    pair.ComputeArrows();
    EXPECT_EQ(pair.centroid1.x, 7);
    EXPECT_EQ(pair.PairLeftClick(10, 10), 0);
    EXPECT_EQ(pair.PairRightClick(10, 10, frame.dc()), 0);
}

}  // namespace
}  // namespace tamsk
