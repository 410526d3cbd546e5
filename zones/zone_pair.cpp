/*
 * Turns mouse clicks into a pair of adjoining polygons. SelectPairZone picks the zone that later
 * clicks edit and decides when the common edge has to be chosen. While edgeState is 1, a left
 * click hit-tests the outline of zone 1 through PickEdge, and SetCommonEdge seeds zone 2 with the
 * two ends found. Further clicks extend zone 2 from there, and ComputeArrows refreshes the arrow
 * geometry once the polygons are complete.
 */
#include "zones/zone_pair.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>

#include "control/player_context.h"
#include "control/style.h"
#include "control/zone_model.h"
#include "zones/zone_draw.h"

namespace tamsk {

namespace {

// The box test of a nearly vertical or nearly horizontal edge: 3 pixels
// around the edge's bounding box.
bool InEdgeBox(int64_t x, int64_t y, const ZonePoint& a, const ZonePoint& b) {
    return std::min(a.x, b.x) - int64_t{3} <= x && x <= std::max(a.x, b.x) + int64_t{3} &&
           std::min(a.y, b.y) - int64_t{3} <= y && y <= std::max(a.y, b.y) + int64_t{3};
}

// The band of a sloped edge on one axis: from 5 pixels inside its low end to
// 10 pixels beyond its high end.
bool InEdgeBand(int64_t v, int32_t a, int32_t b) {
    return std::min(a, b) + int64_t{5} <= v && v <= std::max(a, b) + int64_t{10};
}

// Steep and flat edges take the box test, so the division below only runs with dx above 10. Sloped
// example: for (0,0)-(100,50), m is 0.5 and c is 0, so a click at (40,27) is 7 pixels off and
// hits, while (40,31) is 11 off and misses.
bool EdgeHit(int64_t x, int64_t y, const ZonePoint& a, const ZonePoint& b) {
    // Widened to 64 bits first, because the difference of two int32_t coordinates can overflow.
    const int64_t dx = std::llabs(int64_t{a.x} - b.x), dy = std::llabs(int64_t{a.y} - b.y);
    if (dx <= 10) return InEdgeBox(x, y, a, b);
    if (!InEdgeBand(x, a.x, b.x)) return false;
    if (dy <= 10) return InEdgeBox(x, y, a, b);
    if (!InEdgeBand(y, a.y, b.y)) return false;
    // Vertical distance from the line through the edge.
    const double m = static_cast<double>(int64_t{b.y} - a.y) / static_cast<double>(int64_t{b.x} - a.x);
    const double c = a.y - a.x * m;
    return std::fabs(static_cast<double>(y) - m * static_cast<double>(x) - c) < 10.0;
}

POINT ToPoint(ZonePoint p) { return {p.x, p.y}; }
ZonePoint ToZonePoint(POINT p) { return {p.x, p.y}; }

}  // namespace

// ------------------------------------------------------------- the polygons

int32_t ZonePolygon::PickEdge(int32_t x, int32_t y) {
    // The first edge hit wins, so near a shared corner the lower index is taken. A miss leaves
    // edgeStart and edgeEnd as they were.
    for (int32_t i = 0; i < pointCount; ++i) {
        // The modulo pairs the last point with point 0, which makes the closing edge selectable
        // too.
        const int32_t j = (i + 1) % pointCount;
        if (!EdgeHit(x, y, points[i], points[j])) continue;
        edgeStart = i;
        edgeEnd = j;
        return 1;
    }
    return 0;
}

// Overwrites the polygon with just the edge. Its ends must stay in slots 0 and 1, where
// WhichCommonEdgeEnd looks for them.
void ZonePolygon::SetCommonEdge(ZonePoint a, ZonePoint b) {
    pointCount = 2;
    points[0] = a;
    points[1] = b;
    edgeStart = 0;
    edgeEnd = 1;
}

int32_t ZonePolygon::WhichCommonEdgeEnd(int32_t x, int32_t y) const {
    // The comparisons below are exact, so they depend on this snap to match a click that is merely
    // near a vertex.
    SnapToVertex(x, y);
    if (pointCount <= 0 || (edgeStart == -1 && edgeEnd == -1)) return 0;
    if (points[0].x == x && points[0].y == y) return 1;
    if (pointCount >= 2 && points[1].x == x && points[1].y == y) return 3;
    return 0;
}

// ----------------------------------------------------------------- the pair

int32_t ZoneEditor::SelectPairZone(int32_t index, HDC surface, const PlayerContext* settings) {
    const ZonePolygon* zone1 = Zone(0);
    const ZonePolygon* zone2 = Zone(1);
    if (!zone1 || !zone2 || (index != 0 && index != 1)) return 0;
    if (index == 1 && !zone1->complete) {
        if (surface && settings) DrawSelectionPrompt(surface, *settings, kCompleteFirstPrompt);
        return 0;
    }
    // An open zone 2 may not be left, except while its common edge is still being chosen.
    if (index == 0 && current == 1 && !zone2->complete && edgeState != 1) {
        if (surface && settings) DrawSelectionPrompt(surface, *settings, kCompleteSecondPrompt);
        return 0;
    }
    current = index;
    // State 4 is left alone, so selecting zone 2 again keeps the edge already chosen.
    if (index == 1 && edgeState == -1) {
        edgeState = 1;  // the choice of the common edge begins
    } else if (index == 0 && edgeState == 1) {
        Zone(0)->ClearEdge(2);  // the choice is abandoned
        edgeState = -1;
    }
    return 1;
}

void ZoneEditor::ComputeArrows() {
    const ZonePolygon* zone1 = Zone(0);
    const ZonePolygon* zone2 = Zone(1);
    if (!zone1 || !zone2) return;
    centroid1 = zone1->Centroid();
    centroid2 = zone2->Centroid();
    const ArrowBarbs at1 = ArrowHead(ToPoint(centroid1), ToPoint(centroid2));
    const ArrowBarbs at2 = ArrowHead(ToPoint(centroid2), ToPoint(centroid1));
    arrow1a = ToZonePoint(at1.e1);
    arrow1b = ToZonePoint(at1.e2);
    arrow2a = ToZonePoint(at2.e1);
    arrow2b = ToZonePoint(at2.e2);
}

int32_t ZoneEditor::PairLeftClick(int32_t x, int32_t y) {
    ZonePolygon* zone1 = Zone(0);
    ZonePolygon* zone2 = Zone(1);
    if (multiZone != 0 || !zone1 || !zone2) return 0;
    if (current == 0) {
        const int32_t r = zone1->Click(x, y, Slots(), 0);
        // Editing zone 1 can move its centroid, so the arrow is recomputed here as well once both
        // zones are complete.
        if ((r == 1 || r == 2) && zone1->complete && zone2->complete) ComputeArrows();
        return r;
    }
    if (current != 1) return 0;
    if (edgeState == 1) {
        // Choosing the common edge: zone 2 starts as a copy of the edge hit.
        if (zone1->PickEdge(x, y)) {
            zone2->SetCommonEdge(zone1->points[zone1->edgeStart], zone1->points[zone1->edgeEnd]);
            edgeState = 4;
        }
        // The click that picks the edge adds no vertex, and a miss leaves the choice open for the
        // next click.
        return 0;
    }
    // Zone 2 grows on the far side of the common edge.
    if (!zone2->complete) {
        // While zone 2 is open, a point inside zone 1 is refused, as is one whose connecting
        // segment would cross an edge of zone 1.
        if (zone1->Contains(x, y)) return 0;
        const ZonePoint* last = zone2->PointAt(-1);
        if (last && zone1->CrossesEdges(*last, {x, y})) return 0;
    }
    const int32_t r = zone2->Click(x, y, Slots(), 1);
    if ((r == 1 || r == 2) && zone2->complete) ComputeArrows();
    return r;
}

int32_t ZoneEditor::PairRightClick(int32_t x, int32_t y, HDC surface) {
    ZonePolygon* zone1 = Zone(0);
    ZonePolygon* zone2 = Zone(1);
    if (multiZone != 0 || !zone1 || !zone2) return 0;
    if (current == 0) return zone1->CloseOrTruncate(x, y, Slots(), 0);
    if (current != 1) return 0;
    int32_t r = 0;
    // Must be asked before CloseOrTruncate, which may change the points being compared.
    if (zone2->WhichCommonEdgeEnd(x, y) == 0) {
        r = zone2->CloseOrTruncate(x, y, Slots(), 1);
        if (zone2->complete) ComputeArrows();
    } else if (zone2->CloseOrTruncate(x, y, Slots(), 1) == 1) {
        // Cut back onto a copied common-edge point: choose the edge again.
        r = 1;
        edgeState = 1;
        zone2->Reset();
        DrawPrompt(1, surface);
    }
    if (zone2->pointCount == 0) {
        zone2->ClearEdge(2);
    } else if (zone2->pointCount == 1) {
        zone2->ClearEdge(1);
    }
    return r;
}

}  // namespace tamsk
