// The zone geometry, the polygon operations and the zone sets, as tables.
#include "control/zone_model.h"

#include <gtest/gtest.h>

#include <climits>
#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "control/control_record.h"
#include "media/player.h"
#include "tests/zones/zone_fixture.h"

namespace tamsk {
namespace {

using zonetest::Loaded;
using zonetest::PointsOf;

// The 32-bit extremes feed the overflow cases of the geometry; kMax also stands for an oversized
// capacity in InitCapacities.
constexpr int32_t kMax = INT32_MAX, kMin = INT32_MIN;

// A multi set of the given polygons, each complete.
void LoadSet(ZoneEditor& set, const std::vector<std::vector<ZonePoint>>& zones) {
    // Init has to come first: a set without a capacity refuses AppendZone. Four slots limit this
    // helper to four polygons, and a fifth would trip the ASSERT below, which leaves the helper
    // but not the calling test.
    set.Init(4, 1);
    for (size_t k = 0; k < zones.size(); ++k) {
        ASSERT_EQ(set.AppendZone(nullptr), 1);
        // Zone() hands out the set's own polygon, not a copy, so the assignment below fills the
        // slot itself. Loaded's default flag makes the polygon independent and complete.
        ZonePolygon* z = set.Zone(static_cast<int32_t>(k));
        *z = Loaded(zones[k]);
    }
}

// ------------------------------------------------------------- geometry

TEST(SegmentsIntersect, EndPointsCrossingsAndTouches) {
    // The result has three values: 1 for a proper crossing, 2 for a shared end point of two lines
    // with different directions, 0 for the rest. A T-junction gives 0 whichever segment is named
    // first, and so do collinear segments, even where they share (10,0). Callers can therefore let
    // edges meet at a vertex without taking that for a crossing. At the extremes each coordinate
    // difference is 4294967295, and the product of two of them no longer fits a signed 64-bit
    // integer.
    struct Case {
        const char* what;
        ZonePoint p1, p2, p3, p4;
        int32_t expected;
    } cases[] = {
        {"shared end point", {0, 0}, {10, 10}, {10, 10}, {20, 0}, 2},
        {"start on the other's end", {0, 0}, {10, 0}, {-10, 5}, {0, 0}, 2},
        {"T-junction", {0, 0}, {10, 0}, {5, 0}, {5, 10}, 0},
        {"T-junction, stem first", {5, 10}, {5, 0}, {0, 0}, {10, 0}, 0},
        {"collinear overlap", {0, 0}, {10, 0}, {5, 0}, {15, 0}, 0},
        {"collinear, end to end", {0, 0}, {10, 0}, {10, 0}, {20, 0}, 0},
        {"parallel", {0, 0}, {10, 0}, {0, 5}, {10, 5}, 0},
        {"proper crossing", {0, 0}, {10, 10}, {0, 10}, {10, 0}, 1},
        {"lines cross beyond the segments", {0, 0}, {10, 0}, {20, -5}, {20, 5}, 0},
        {"crossing at the 32-bit extremes", {kMin, kMin}, {kMax, kMax}, {kMin, kMax}, {kMax, kMin}, 1},
        {"shared end at the extremes", {kMin, kMin}, {kMax, kMax}, {kMax, kMax}, {kMin, kMax}, 2},
    };
    for (const auto& c : cases) EXPECT_EQ(SegmentsIntersect(c.p1, c.p2, c.p3, c.p4), c.expected) << c.what;
}

// A point is inside when a ray from it crosses the outline an odd number of times. On row 20 the U
// has edges at x 0, 10, 20 and 30: from x 5 three lie to the right (inside), from x 15 two
// (outside). Left and top edges belong to the zone, right and bottom ones do not, so a point on an
// upright edge between two neighbours falls in just one of them.
TEST(ZoneContains, EvenOddOnConcaveShapesAndEdges) {
    // A U: two legs joined at the top, the notch open at the bottom.
    const ZonePolygon u = Loaded({{0, 0}, {30, 0}, {30, 30}, {20, 30}, {20, 10}, {10, 10}, {10, 30}, {0, 30}});
    // An arrow-head pointing right, with its notch on the left.
    const ZonePolygon dart = Loaded({{0, 0}, {40, 20}, {0, 40}, {15, 20}});
    const ZonePolygon empty(1);
    // The dart's row 20 runs exactly through its vertices (15,20) and (40,20); each must count as
    // one crossing although two edges meet there. The barb at (5,35) is inside because the outline
    // crosses row 35 at x 3.75 and x 10.
    struct Case {
        const char* what;
        const ZonePolygon* zone;
        int32_t x, y, expected;
    } cases[] = {
        {"U: left leg", &u, 5, 20, 1},
        {"U: right leg", &u, 25, 20, 1},
        {"U: top bar", &u, 15, 5, 1},
        {"U: in the notch", &u, 15, 20, 0},
        {"U: below the notch's roof", &u, 15, 10, 0},
        {"U: beside it", &u, 35, 20, 0},
        {"U: on the left edge (counts inside)", &u, 0, 15, 1},
        {"U: on the top edge (counts inside)", &u, 15, 0, 1},
        {"U: on the right edge (outside)", &u, 30, 15, 0},
        {"U: on the bottom edge (outside)", &u, 5, 30, 0},
        {"dart: body", &dart, 25, 20, 1},
        {"dart: in the notch", &dart, 5, 20, 0},
        {"dart: a barb", &dart, 5, 35, 1},
        {"empty polygon", &empty, 0, 0, 0},
    };
    for (const auto& c : cases) EXPECT_EQ(c.zone->Contains(c.x, c.y), c.expected) << c.what;

    // An open polygon is tested with its closing edge.
    ZonePolygon open(1);
    // The points are written straight into the array because SetPoints would mark the polygon
    // complete. The edge not yet drawn runs from (0,100) back to (0,0).
    open.points[0] = {0, 0};
    open.points[1] = {100, 0};
    open.points[2] = {0, 100};
    open.pointCount = 3;
    EXPECT_EQ(open.Contains(20, 20), 1);
    // Extreme coordinates: no overflow in the crossing abscissa.
    const ZonePolygon huge = Loaded({{kMin, kMin}, {kMax, 0}, {kMin, kMax}});
    // The triangle is 4294967295 wide, so width times height needs 64 bits. On row kMax - 1 its
    // slanted edge is already back within about 2 of kMin, which leaves the second point far
    // outside.
    EXPECT_EQ(huge.Contains(0, 0), 1);
    EXPECT_EQ(huge.Contains(kMax, kMax - 1), 0);
}

// A position snaps when it lies from 10 before to 20 after a vertex on both axes, ends included.
// For the vertex (100,100) that is 90 to 120, so 111 snaps and 89 does not. The case at kMax
// guards the comparison itself: adding a margin to that position would overflow 32 bits.
TEST(ZoneSnap, WindowReachesTenBeforeAndTwentyAfter) {
    const ZonePolygon z = Loaded({{100, 100}, {200, 100}, {200, 200}});
    struct Case {
        int32_t x, y, snapped, toX, toY;
    } cases[] = {
        {111, 100, 1, 100, 100},  // 11 right: inside the window
        {89, 100, 0, 89, 100},    // 11 left: outside
        {90, 90, 1, 100, 100},    // the window's top-left corner
        {120, 120, 1, 100, 100},  // its bottom-right corner
        {121, 100, 0, 121, 100},
        {100, 121, 0, 100, 121},
        {205, 95, 1, 200, 100},  // the first vertex in index order wins
        {kMax, kMax, 0, kMax, kMax},
    };
    for (const auto& c : cases) {
        // SnapToVertex writes the vertex back through its two arguments, so it gets copies;
        // without a snap they must come back unchanged.
        int32_t x = c.x, y = c.y;
        EXPECT_EQ(z.SnapToVertex(x, y), c.snapped) << c.x << "," << c.y;
        EXPECT_EQ(x, c.toX) << c.x << "," << c.y;
        EXPECT_EQ(y, c.toY) << c.x << "," << c.y;
    }
}

// Two things refuse a new edge: an end within 10 pixels of a vertex, and a crossing with an edge
// already drawn. The edge from (200,200) to (150,50) passes y 100 at about x 167, between 100 and
// 200, and so cuts the first edge. With the closing flag set, landing on point 0 is the purpose of
// the edge and is not held against it.
TEST(ZoneNewEdge, CloseVerticesAndCrossingsRefused) {
    // Open: (100,100) (200,100) (200,200); new edges start at (200,200).
    ZonePolygon z(1);
    z.points[0] = {100, 100};
    z.points[1] = {200, 100};
    z.points[2] = {200, 200};
    z.pointCount = 3;
    struct Case {
        const char* what;
        int32_t closing, x, y, expected;
    } cases[] = {
        {"clear of everything", 0, 100, 250, 0},
        {"10 pixels from a vertex", 0, 110, 110, 1},
        {"11 pixels from it", 0, 89, 100, 0},
        {"crossing the first edge", 0, 150, 50, 1},
        {"onto the first edge's end (not closing)", 0, 100, 100, 1},
        {"closing onto point 0", 1, 100, 100, 0},
    };
    for (const auto& c : cases) EXPECT_EQ(z.NewEdgeHitsSelf(c.closing, c.x, c.y), c.expected) << c.what;
    // Without points there is no last point to start an edge from, so nothing can be hit.
    ZonePolygon none(1);
    EXPECT_EQ(none.NewEdgeHitsSelf(0, 5, 5), 0);
}

TEST(ZoneCrossesEdges, ClosingEdgeCountsAndThePairsCommonEdgeIsSkipped) {
    ZonePolygon open(1);  // open L: the closing edge (0,100)-(0,0) is tested too
    open.points[0] = {0, 0};
    open.points[1] = {100, 0};
    open.points[2] = {100, 100};
    open.points[3] = {0, 100};
    open.pointCount = 4;
    // The segment meets the closing edge at (0,50); no stored pair of consecutive points forms
    // that edge.
    EXPECT_EQ(open.CrossesEdges({-10, 50}, {10, 50}), 1);
    EXPECT_EQ(open.CrossesEdges({0, 0}, {-50, -50}), 0);  // touching at a vertex
    // A segment wholly inside crosses no edge, so a 0 here does not mean that the segment is
    // outside; that is the question Contains answers.
    EXPECT_EQ(open.CrossesEdges({50, 50}, {60, 60}), 0);

    // Both zones of a pair use the common edge, so crossing it must not count against either. Here
    // it is the top edge, which the test segment meets at (50,0).
    ZonePolygon pair = Loaded({{0, 0}, {100, 0}, {100, 100}, {0, 100}}, 0);  // common edge 0-1
    EXPECT_EQ(pair.CrossesEdges({50, -10}, {50, 10}), 0);
    pair.edgeStart = 1;  // the same edge named the other way round
    pair.edgeEnd = 0;
    EXPECT_EQ(pair.CrossesEdges({50, -10}, {50, 10}), 0);
    // The exemption covers the common edge alone: the left edge still counts.
    EXPECT_EQ(pair.CrossesEdges({-10, 50}, {10, 50}), 1);
    // edgeStart and edgeEnd still name the top edge, but an independent zone ignores them and the
    // same segment now crosses.
    pair.independent = 1;
    EXPECT_EQ(pair.CrossesEdges({50, -10}, {50, 10}), 1);
    EXPECT_EQ(ZonePolygon(1).CrossesEdges({0, 0}, {1, 1}), 0);
}

// The centroid is the mean of the vertices, not of the area, with the fraction dropped: 20 / 3
// gives 6 and 11 / 3 gives 3. For negative sums this differs from rounding down: -7 / 2 gives -3,
// not -4. Two vertices at kMax already add up to more than 32 bits hold, and an empty polygon must
// not divide by its count of zero.
TEST(ZoneCentroidAndPointAt, MeansAndIndices) {
    const ZonePolygon z = Loaded({{0, 0}, {10, 0}, {10, 11}});
    EXPECT_EQ(z.Centroid().x, 6);
    EXPECT_EQ(z.Centroid().y, 3);
    const ZonePolygon neg = Loaded({{-3, -3}, {-4, -4}});
    EXPECT_EQ(neg.Centroid().x, -3);  // truncated toward zero
    EXPECT_EQ(neg.Centroid().y, -3);
    const ZonePolygon huge = Loaded({{kMax, kMin}, {kMax, kMin}});
    EXPECT_EQ(huge.Centroid().x, kMax);
    EXPECT_EQ(huge.Centroid().y, kMin);
    const ZonePolygon empty = Loaded({});
    EXPECT_EQ(empty.Centroid().x, 0);
    EXPECT_EQ(empty.Centroid().y, 0);

    // Index -1 stands for the last point, which lets a loop over the edges ask for the predecessor
    // of point 0. Other indices outside the stored points give nullptr, and so does -1 when there
    // are no points.
    EXPECT_EQ(z.PointAt(-1), &z.points[2]);
    EXPECT_EQ(z.PointAt(1), &z.points[1]);
    EXPECT_EQ(z.PointAt(3), nullptr);
    EXPECT_EQ(z.PointAt(-2), nullptr);
    EXPECT_EQ(empty.PointAt(-1), nullptr);
}

// ------------------------------------------------------------- editing

// A multi set with one empty zone being drawn, and maybe complete others.
struct ZoneEditing : ::testing::Test {
    ZoneEditor set;
    // Points into the set, at the slot Start fills; it is null until a test has called Start.
    ZonePolygon* zone = nullptr;
    // The other zones take slots 0 upward and the drawn one the slot after them, so its index
    // equals their number. LoadSet's capacity of 4 leaves room for three others at most.
    void Start(const std::vector<std::vector<ZonePoint>>& others = {}) {
        LoadSet(set, others);
        set.AppendZone("drawn");
        zone = set.Zone(static_cast<int32_t>(others.size()));
        set.current = static_cast<int32_t>(others.size());
    }
    // Click and Right call the polygon directly and not through the set's LeftClick and
    // RightClick, which check the bounds. The set here has no bounds, so positions such as
    // (500,500) would be refused there. The slots and the index give the polygon the other zones
    // to test against.
    int32_t Click(int32_t x, int32_t y) { return zone->Click(x, y, set.Slots(), set.current); }
    int32_t Right(int32_t x, int32_t y) { return zone->CloseOrTruncate(x, y, set.Slots(), set.current); }
};

TEST_F(ZoneEditing, ClicksInAndBesideTheSnapWindow) {
    Start();
    EXPECT_EQ(Click(100, 100), 1);
    EXPECT_EQ(Click(200, 100), 1);
    EXPECT_EQ(Click(200, 200), 1);
    EXPECT_EQ(Click(111, 100), 0);  // snapped onto vertex 0, then too close
    // The new edge from (200,200) reaches y 100 only at x 89, to the left of the first edge's end
    // at x 100, so it does not cross that edge either.
    EXPECT_EQ(Click(89, 100), 1);   // neither snapped nor too close
    EXPECT_EQ(PointsOf(*zone), "(100,100)(200,100)(200,200)(89,100)");
}

TEST_F(ZoneEditing, SixteenthPointClosesWhenTheClosingEdgeIsClean) {
    Start();
    // 16 points around a circle: convex, every edge clean.
    for (int k = 0; k < 16; ++k) {
        // At radius 150 neighbouring points are about 58 pixels apart, clear of the snap window
        // and of the 10 pixel limit.
        const double a = k * 3.14159265358979 / 8;
        const int32_t r = Click(300 + static_cast<int32_t>(std::lround(150 * std::cos(a))),
                                300 + static_cast<int32_t>(std::lround(150 * std::sin(a))));
        // A click returns 1 when it stored a point and 2 when that point also closed the zone.
        EXPECT_EQ(r, k == 15 ? 2 : 1) << k;
    }
    EXPECT_EQ(zone->complete, 1);
    EXPECT_EQ(zone->pointCount, 16);
}

TEST_F(ZoneEditing, SixteenthPointStaysOpenWhenTheClosingEdgeCrosses) {
    Start();
    // A zigzag; the closing edge from its last point to (0, 0) cuts through it.
    for (int k = 0; k < 15; ++k) ASSERT_EQ(Click(k * 20, k % 2 ? 100 : 0), 1) << k;
    // The sixteenth point is stored although the zone cannot close, hence 1 and not 2. The edge
    // from (330,50) back to (0,0) rises slowly through the zigzag and cuts its steep strokes.
    EXPECT_EQ(Click(330, 50), 1);
    EXPECT_EQ(zone->complete, 0);
    EXPECT_EQ(zone->pointCount, 16);
    EXPECT_EQ(Click(400, 200), 0);  // full: refused until closed or cut
    EXPECT_EQ(Right(400, 200), 0);  // the closing edge still crosses
    // A cut at vertex i removes it and the points after it, so i points remain: here 2 of 16.
    EXPECT_EQ(Right(40, 0), 1);     // cut back onto vertex 2
    EXPECT_EQ(zone->pointCount, 2);
}

TEST_F(ZoneEditing, RightClicksCutBackOrClose) {
    Start();
    const ZonePoint six[] = {{100, 100}, {200, 80}, {300, 100}, {320, 200}, {200, 300}, {90, 200}};
    for (const auto& p : six) ASSERT_EQ(Click(p.x, p.y), 1);
    // Vertex 3 is (320,200), with a window of 310 to 340 by 190 to 220. A right release on a
    // vertex cuts; away from the vertices it tries to close.
    EXPECT_EQ(Right(325, 205), 1);  // on vertex 3 (snapped)
    EXPECT_EQ(PointsOf(*zone), "(100,100)(200,80)(300,100)");
    EXPECT_EQ(zone->complete, 0);

    EXPECT_EQ(Right(300, 100), 1);  // vertex 2: two points left
    EXPECT_EQ(Right(500, 500), 0);  // two points never close
    EXPECT_EQ(zone->complete, 0);
    EXPECT_EQ(Click(250, 250), 1);
    // The release position is not added as a point: pointCount is still 3 below.
    EXPECT_EQ(Right(500, 500), 1);  // three close when the closing edge is clean
    EXPECT_EQ(zone->complete, 1);
    EXPECT_EQ(Right(100, 100), 0);  // a complete zone is neither cut nor closed
    EXPECT_EQ(Click(400, 400), 0);
    EXPECT_EQ(zone->pointCount, 3);
}

TEST_F(ZoneEditing, ClosingRefusedWhenTheClosingEdgeCrossesTheZone) {
    Start();
    // A Z: every new edge is clean, the closing one cuts the diagonal.
    for (ZonePoint p : {ZonePoint{100, 100}, {300, 100}, {100, 300}, {300, 300}}) ASSERT_EQ(Click(p.x, p.y), 1);
    // The closing edge from (300,300) to (100,100) meets the diagonal at (200,200). The refusal
    // leaves the four points as they were, so the zone can still be cut back or continued.
    EXPECT_EQ(Right(500, 500), 0);
    EXPECT_EQ(zone->complete, 0);
    EXPECT_EQ(zone->pointCount, 4);
}

TEST_F(ZoneEditing, OtherZonesBlockFirstPointsEdgesAndClosing) {
    Start({{{100, 100}, {200, 100}, {200, 200}, {100, 200}}});
    EXPECT_EQ(Click(150, 150), 0);  // first point inside the other zone
    EXPECT_EQ(Click(50, 150), 1);
    // A refused click stores nothing, so the next edge starts at (50,150) again.
    EXPECT_EQ(Click(250, 150), 0);  // the edge would cut through it
    EXPECT_EQ(Click(50, 300), 1);
    EXPECT_EQ(Click(250, 250), 1);
    EXPECT_EQ(Click(250, 50), 1);
    // The closing edge would enter the square at (150,100) and leave it at (100,125). The zone's
    // own edges are clear of it; the other zone alone prevents the closing.
    EXPECT_EQ(Right(500, 500), 0);  // closing (250,50)-(50,150) crosses it
    EXPECT_EQ(zone->complete, 0);
}

TEST_F(ZoneEditing, DisabledZoneIsFrozen) {
    Start();
    ASSERT_EQ(Click(100, 100), 1);
    EXPECT_EQ(zone->SetEnabled(0), 1);
    EXPECT_EQ(Click(200, 200), 0);
    // On an enabled zone this right release would cut at vertex 0 and leave no points.
    EXPECT_EQ(Right(100, 100), 0);
    EXPECT_EQ(zone->pointCount, 1);
    // The two flags take 0 or 1; another value returns 0 and leaves the flag as it was. Marking
    // still works while the zone is disabled.
    EXPECT_EQ(zone->SetEnabled(2), 0);
    EXPECT_EQ(zone->enabled, 0);
    EXPECT_EQ(zone->SetMarked(1), 1);
    EXPECT_EQ(zone->SetMarked(-1), 0);
    EXPECT_EQ(zone->IsMarked(), 1);
}

TEST_F(ZoneEditing, DraggedVertexStaysWhenItWouldCross) {
    Start({{{300, 0}, {400, 0}, {400, 100}, {300, 100}}});
    *zone = Loaded({{0, 0}, {100, 0}, {100, 100}, {0, 100}});
    // Vertex 2 at (100,100) catches positions from 90 to 120, so 150 is too far and 105 close
    // enough.
    EXPECT_EQ(zone->BeginDrag(150, 150), 0);  // no vertex there
    EXPECT_EQ(zone->BeginDrag(105, 105), 1);  // snapped onto vertex 2
    EXPECT_EQ(zone->dragIndex, 2);
    // The steps build on each other: a refused move leaves the vertex at the last accepted
    // position and the drag goes on. At (-50,50) the edge from (100,0) would cross the left edge
    // near y 33; at (350,50) it would enter the other zone at (300,40).
    struct Step {
        const char* what;
        int32_t x, y, result;
        ZonePoint at;
    } steps[] = {
        {"a clean move", 120, 130, 1, {120, 130}},
        {"across its own edges (a bow-tie)", -50, 50, 0, {120, 130}},
        {"an edge across the other zone", 350, 50, 0, {120, 130}},
        {"unsnapped, past the vertex window", 161, 142, 1, {161, 142}},
    };
    for (const auto& s : steps) {
        EXPECT_EQ(zone->DragTo(s.x, s.y, set.Slots(), set.current), s.result) << s.what;
        EXPECT_EQ(zone->points[2].x, s.at.x) << s.what;
        EXPECT_EQ(zone->points[2].y, s.at.y) << s.what;
    }
    // While a drag is going, a click counts as its release and returns 1 instead of adding a
    // point. The same click below, with no drag left, meets a complete zone and returns 0.
    EXPECT_EQ(Click(0, 0), 1);  // the release ends the drag
    EXPECT_EQ(zone->dragging, 0);
    EXPECT_EQ(zone->dragIndex, -1);
    EXPECT_EQ(zone->DragTo(10, 10, set.Slots(), set.current), 0);
    EXPECT_EQ(Click(0, 0), 0);
}

// ------------------------------------------------------- points in and out

TEST(ZonePoints, SetPointsStopsAtMinusOneTheCountOrSixteen) {
    // Loading stops at whichever comes first: n points, a -1 in either array, or 16 points. A
    // coordinate of -1 can therefore not be loaded. The zone becomes complete in each case, even
    // with no points.
    struct Case {
        const char* what;
        int32_t n;
        std::vector<int32_t> xs, ys;
        int32_t loaded;
    } cases[] = {
        {"-1 after two points, n 5", 5, {10, 20, -1, 40, 50}, {1, 2, 3, 4, 5}, 2},
        {"-1 in ys", 5, {10, 20, 30, 40, 50}, {1, 2, 3, -1, 5}, 3},
        {"count first", 2, {10, 20, 30}, {1, 2, 3}, 2},
        {"zero", 0, {10}, {1}, 0},
        {"negative", -4, {10}, {1}, 0},
        {"20 without a -1 loads 16", 20, std::vector<int32_t>(20, 7), std::vector<int32_t>(20, 8), 16},
    };
    for (const auto& c : cases) {
        ZonePolygon z(1);
        EXPECT_EQ(z.SetPoints(c.n, c.xs.data(), c.ys.data(), 1), 1) << c.what;
        EXPECT_EQ(z.pointCount, c.loaded) << c.what;
        EXPECT_EQ(z.complete, 1) << c.what;
    }
    ZonePolygon z(1);
    // The arrays are shorter than the 5 passed below. The -1 has to end the loading before a
    // fourth element is read.
    const int32_t xs[] = {10, 20, -1}, ys[] = {30, 40, 0};
    EXPECT_EQ(z.SetPoints(5, xs, ys, 1), 1);
    EXPECT_EQ(PointsOf(z), "(10,30)(20,40)");
    EXPECT_EQ(z.edgeStart, -1);
    EXPECT_EQ(z.SetPoints(5, xs, ys, 0), 1);  // a pair zone: the common edge on points 0 and 1
    EXPECT_EQ(z.independent, 0);
    EXPECT_EQ(z.edgeStart, 0);
    EXPECT_EQ(z.edgeEnd, 1);
    EXPECT_EQ(z.SetPoints(5, nullptr, ys, 1), 0);
    EXPECT_EQ(z.SetPoints(5, xs, nullptr, 1), 0);
}

TEST(ZonePoints, GetPointsListsAPairZoneFromItsCommonEdge) {
    ZonePolygon z = Loaded({{0, 10}, {1, 11}, {2, 12}, {3, 13}, {4, 14}}, 0);
    // Moves the common edge away from points 0 and 1, where Loaded put it, so that the listing has
    // to start at point 3 and wrap round after point 4.
    z.edgeStart = 3;
    z.edgeEnd = 4;
    int32_t n = 0, xs[16], ys[16];
    ASSERT_EQ(z.GetPoints(n, xs, ys), 1);
    EXPECT_EQ(n, 5);
    // The whole arrays are compared because GetPoints fills the entries after the last point with
    // -1. Callers must pass room for 16 values, and the result can go back into SetPoints, which
    // stops at -1.
    const std::vector<int32_t> gotX(xs, xs + 16), gotY(ys, ys + 16);
    std::vector<int32_t> wantX = {3, 4, 0, 1, 2}, wantY = {13, 14, 10, 11, 12};
    wantX.resize(16, -1);
    wantY.resize(16, -1);
    EXPECT_EQ(gotX, wantX);
    EXPECT_EQ(gotY, wantY);

    z.independent = 1;  // an independent zone is listed as stored
    ASSERT_EQ(z.GetPoints(n, xs, ys), 1);
    EXPECT_EQ(xs[0], 0);

    ZonePolygon open(1);
    open.pointCount = 1;
    // The odd values show up any write: a refused call must leave the caller's count and arrays
    // alone.
    n = 77;
    xs[0] = 55;
    EXPECT_EQ(open.GetPoints(n, xs, ys), 0);  // nothing touched
    EXPECT_EQ(n, 77);
    EXPECT_EQ(xs[0], 55);
    EXPECT_EQ(z.GetPoints(n, nullptr, ys), 0);
}

TEST(ZonePolygonState, ConstructionResetClearEdgeAndNames) {
    ZonePolygon pair(0);
    EXPECT_EQ(pair.independent, 0);
    EXPECT_EQ(pair.dragIndex, -1);
    EXPECT_EQ(pair.edgeStart, -1);
    EXPECT_EQ(pair.edgeEnd, -1);
    EXPECT_EQ(pair.enabled, 1);
    EXPECT_EQ(pair.marked, 0);
    EXPECT_STREQ(pair.name, "");
    // A nonzero flag is stored as 1, so 7 does not survive as 7.
    ZonePolygon named(7, "Gate");
    EXPECT_EQ(named.independent, 1);
    EXPECT_STREQ(named.name, "Gate");

    // 66 ASCII bytes and a two-byte character: cut before the character.
    std::string longName(66, 'a');
    // The name holds 67 bytes and its terminator. After 66 letters one byte is free, but the next
    // character needs two, and half of it would be broken UTF-8. The escape \xA9 ends before the x
    // because x is no hex digit; a letter from a to f there would change the string.
    longName += "\xC3\xA9xyz";
    ZonePolygon cut(1, longName.c_str());
    EXPECT_EQ(std::string(cut.name), std::string(66, 'a'));
    ZonePolygon exact(1, std::string(80, 'b').c_str());
    EXPECT_EQ(std::strlen(exact.name), 67u);

    ZonePolygon z = Loaded({{1, 1}, {50, 1}, {50, 50}}, 0);
    z.SetEnabled(0);
    z.SetMarked(1);
    z.SetName("kept");
    // Reset drops the drawing and keeps what the host has set: enabled, marked and the name. It
    // leaves both edge indices at 0, while a new polygon has them at -1.
    z.Reset();
    EXPECT_EQ(z.pointCount, 0);
    EXPECT_EQ(z.complete, 0);
    EXPECT_EQ(z.dragIndex, -1);
    EXPECT_EQ(z.edgeStart, 0);
    EXPECT_EQ(z.edgeEnd, 0);
    EXPECT_EQ(z.enabled, 0);
    EXPECT_EQ(z.marked, 1);
    EXPECT_STREQ(z.name, "kept");

    // The argument picks the index to clear to -1: 0 the start, 1 the end, 2 both. Another value
    // returns 0 and changes nothing.
    EXPECT_EQ(z.ClearEdge(1), 1);
    EXPECT_EQ(z.edgeStart, 0);
    EXPECT_EQ(z.edgeEnd, -1);
    EXPECT_EQ(z.ClearEdge(0), 1);
    EXPECT_EQ(z.edgeStart, -1);
    z.edgeStart = z.edgeEnd = 5;
    EXPECT_EQ(z.ClearEdge(3), 0);
    EXPECT_EQ(z.edgeStart, 5);
    EXPECT_EQ(z.ClearEdge(2), 1);
    EXPECT_EQ(z.edgeStart, -1);
    EXPECT_EQ(z.edgeEnd, -1);
}

// ------------------------------------------------------------ the sets

TEST(ZoneSet, InitCapacities) {
    // A capacity below 2 becomes 2, and one above kZoneMaxCapacity is cut to it. A pair has
    // capacity 2 whatever is asked for and starts with its two empty zones; a multi set starts
    // with none.
    struct Case {
        int32_t capacity, multi;
        int32_t expectCapacity, expectMulti, expectCount;
    } cases[] = {
        {0, 1, 2, 1, 0},  {4, 0, 2, 0, 2},  {4, 1, 4, 1, 0},
        {-3, 1, 2, 1, 0}, {1, 0, 2, 0, 2},  {kMax, 1, kZoneMaxCapacity, 1, 0},
    };
    for (const auto& c : cases) {
        ZoneEditor set;
        // Set before Init to show that it keeps them: the right bound is 10 + 640 = 650, the
        // bottom 20 + 480 = 500.
        set.SetBounds(10, 20, 640, 480);
        set.active = 1;
        set.arrow1a = {3, 4};
        set.Init(c.capacity, c.multi);
        const std::string what = std::to_string(c.capacity) + "," + std::to_string(c.multi);
        EXPECT_EQ(set.capacity, c.expectCapacity) << what;
        EXPECT_EQ(set.multiZone, c.expectMulti) << what;
        EXPECT_EQ(set.count, c.expectCount) << what;
        // The loop goes one slot past the capacity on purpose: Zone must answer nullptr there and
        // not read beyond the table.
        for (int32_t i = 0; i <= set.capacity; ++i) {
            EXPECT_EQ(set.Zone(i) != nullptr, i < c.expectCount) << what << " slot " << i;
            if (set.Zone(i)) {
                EXPECT_EQ(set.Zone(i)->independent, 0);
                EXPECT_EQ(set.Zone(i)->pointCount, 0);
            }
        }
        EXPECT_EQ(set.current, -1);
        EXPECT_EQ(set.edgeState, -1);
        EXPECT_EQ(set.arrowDirection, -1);
        // Bounds, active and the arrows stay.
        EXPECT_EQ(set.right, 650);
        EXPECT_EQ(set.bottom, 500);
        EXPECT_EQ(set.active, 1);
        EXPECT_EQ(set.arrow1a.x, 3);
    }
}

TEST(ZoneSet, NeverInitialisedSetDoesNothing) {
    ZoneEditor set;
    EXPECT_EQ(set.capacity, 0);
    EXPECT_EQ(set.left, 0);
    EXPECT_EQ(set.right, 0);
    const int32_t xs[16] = {1, 2, 3}, ys[16] = {1, 2, 3};
    int32_t n = -5, out[16] = {}, outY[16] = {};
    EXPECT_EQ(set.Clear(), 0);
    EXPECT_EQ(set.AppendZone("x"), 0);
    EXPECT_EQ(set.RemoveCurrent(), 0);
    EXPECT_EQ(set.SetZoneName(0, "x"), 0);
    EXPECT_EQ(set.SelectZone(0), 0);
    EXPECT_EQ(set.IsCurrentComplete(), 0);
    EXPECT_EQ(set.SetCurrentEnabled(0), 0);
    EXPECT_EQ(set.SetCurrentMarked(1), 0);
    EXPECT_EQ(set.SetCurrentPoints(3, xs, ys), 0);
    EXPECT_EQ(set.GetCurrentPoints(n, out, outY), 0);
    EXPECT_EQ(n, -5);
    // current is a plain field that can be written from outside, so a value of 0 must not be taken
    // as proof that a zone exists.
    set.current = 0;  // even with a stray current slot
    EXPECT_EQ(set.SetCurrentPoints(3, xs, ys), 0);
    EXPECT_EQ(set.IsCurrentComplete(), 0);
}

TEST(ZoneSet, RemoveCurrentMovesLaterZonesDown) {
    ZoneEditor set;
    set.Init(4, 1);
    for (const char* name : {"a", "b", "c"}) set.AppendZone(name);
    // Kept to show below that removal moves the later zones to lower slots without copying them: a
    // pointer to such a zone stays good, but its slot number changes.
    ZonePolygon* third = set.Zone(2);
    set.current = 1;
    set.edgeState = 4;
    // Removal leaves no zone selected, so neither the next zone nor an old edge choice is picked
    // up by accident, and a second call has nothing to remove.
    EXPECT_EQ(set.RemoveCurrent(), 1);
    EXPECT_EQ(set.count, 2);
    EXPECT_EQ(set.current, -1);
    EXPECT_EQ(set.edgeState, -1);
    EXPECT_STREQ(set.Zone(0)->name, "a");
    EXPECT_EQ(set.Zone(1), third);
    EXPECT_EQ(set.Zone(2), nullptr);
    EXPECT_EQ(set.RemoveCurrent(), 0);
    EXPECT_EQ(set.AppendZone("d"), 1);
    EXPECT_EQ(set.AppendZone("e"), 1);
    EXPECT_EQ(set.AppendZone("f"), 0);  // full at capacity 4
    EXPECT_EQ(set.Zone(4), nullptr);    // the last slot stays empty
}

TEST(ZoneSet, MultiSelectionWaitsForTheOpenZone) {
    ZoneEditor set;
    set.Init(4, 1);
    set.AppendZone("a");
    set.AppendZone("b");
    EXPECT_EQ(set.SelectZone(-1), 0);
    EXPECT_EQ(set.SelectZone(2), 0);  // no zone there
    EXPECT_EQ(set.SelectZone(0), 1);
    EXPECT_EQ(set.SelectZone(1), 0);  // zone 0 is open
    // An open current zone blocks any selection, its own included. SetCurrentPoints below
    // completes zone 0 and so lifts the block.
    EXPECT_EQ(set.SelectZone(0), 0);  // also re-selecting it
    const int32_t xs[] = {0, 50, 50}, ys[] = {0, 0, 50};
    EXPECT_EQ(set.SetCurrentPoints(3, xs, ys), 1);
    EXPECT_EQ(set.IsCurrentComplete(), 1);
    EXPECT_EQ(set.Zone(0)->independent, 1);
    EXPECT_EQ(set.edgeState, -1);  // only the pair's zone 2 chooses an edge
    EXPECT_EQ(set.SelectZone(0), 1);
    EXPECT_EQ(set.SelectZone(1), 1);
    EXPECT_EQ(set.current, 1);
    EXPECT_EQ(set.IsCurrentComplete(), 0);

    EXPECT_EQ(set.SetCurrentMarked(1), 1);
    EXPECT_EQ(set.Zone(1)->marked, 1);
    EXPECT_EQ(set.SetCurrentEnabled(3), 0);
    EXPECT_EQ(set.SetCurrentEnabled(0), 1);
    EXPECT_EQ(set.Zone(1)->enabled, 0);
    EXPECT_EQ(set.SetZoneName(1, "North"), 1);
    EXPECT_STREQ(set.Zone(1)->name, "North");
    EXPECT_EQ(set.SetZoneName(1, nullptr), 0);
    // Slot 3 lies within the capacity of 4 but holds no zone, so there is nothing to name.
    EXPECT_EQ(set.SetZoneName(3, "x"), 0);

    int32_t n = 0, outX[16], outY[16];
    // Written directly because zone 1 is current and still open, and SelectZone(0) would be
    // refused.
    set.current = 0;
    EXPECT_EQ(set.GetCurrentPoints(n, outX, outY), 1);
    EXPECT_EQ(n, 3);
    EXPECT_EQ(outX[1], 50);
    EXPECT_EQ(outX[3], -1);
    EXPECT_EQ(set.GetCurrentPoints(n, nullptr, outY), 0);
}

TEST(ZoneSet, ClearEmptiesTheTableAndKeepsTheRest) {
    ZoneEditor pair;
    pair.Init(2, 0);
    pair.active = 1;
    // Values that differ from what Init leaves: Init would put arrowDirection back to -1, while
    // Clear must keep the 3.
    pair.arrowDirection = 3;
    pair.showVertices = 0;
    pair.SelectZone(0);
    pair.edgeState = 4;
    EXPECT_EQ(pair.Clear(), 1);
    EXPECT_EQ(pair.count, 0);
    EXPECT_EQ(pair.current, -1);
    EXPECT_EQ(pair.edgeState, -1);
    EXPECT_EQ(pair.capacity, 2);
    EXPECT_EQ(pair.active, 1);
    EXPECT_EQ(pair.arrowDirection, 3);
    EXPECT_EQ(pair.showVertices, 0);
    EXPECT_EQ(pair.Zone(0), nullptr);
    // Capacity is still 2 but the slots are empty, so even the pair's usual 0 and 1 are refused. A
    // second Clear finds nothing and returns 0; Init is what brings the two zones back.
    for (int32_t i : {-1, 0, 1, 2}) EXPECT_EQ(pair.SelectZone(i), 0) << i;
    EXPECT_EQ(pair.Clear(), 0);
    pair.Init(2, 0);
    EXPECT_EQ(pair.SelectZone(0), 1);
}

TEST(ZoneSet, BoundsIncludeTheFrameSize) {
    ZoneEditor set;
    // The far bounds are origin plus size, 5 + 320 and 7 + 240, without subtracting 1. As both
    // ends count as inside, a frame 320 wide accepts 321 positions across.
    set.SetBounds(5, 7, 320, 240);
    EXPECT_EQ(set.left, 5);
    EXPECT_EQ(set.right, 325);
    EXPECT_EQ(set.top, 7);
    EXPECT_EQ(set.bottom, 247);
}

TEST(ZoneSet, StopClearsOnlyTheActiveSets) {
    ControlRecord control;
    control.zoneEditorA.Init(2, 0);
    control.zoneEditorB.Init(4, 1);
    control.zoneEditorB.AppendZone("kept");
    // Set A alone is made active. Stopping empties its table but leaves the active flag at 1,
    // while the zone in set B survives.
    control.zoneEditorA.active = 1;
    control.player.playing = 1;  // Stop acts only on a playing control
    EXPECT_EQ(StopStream(&control), 1);
    EXPECT_EQ(control.zoneEditorA.Zone(0), nullptr);
    EXPECT_EQ(control.zoneEditorA.active, 1);
    EXPECT_NE(control.zoneEditorB.Zone(0), nullptr);
}

}  // namespace
}  // namespace tamsk
