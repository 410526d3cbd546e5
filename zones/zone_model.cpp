/*
 * Builds, loads, reshapes and exports polygon zones of at most kZoneMaxPoints points. ZoneEditor
 * owns the zones in a slot array that ends in a null slot and passes actions on to the current
 * one; ZonePolygon does the geometry and receives the array with its own index, so that it can
 * test itself against its neighbours. Init must run before zones can be appended, and a zone must
 * be selected before points, marks or drags reach it. A zone takes single points while open, and
 * is dragged and exported once complete. multiZone chooses between two linked zones and a list of
 * independent ones.
 */
#include "control/zone_model.h"

#include <cstring>

#include "platform/text/text.h"

namespace tamsk {

namespace {

// Host coordinates are any 32-bit values: their differences take 33 bits
// and the products of two differences 66, so the exact numerators are wider
// than 64 bits.
using Wide = __int128;

bool SamePoint(const ZonePoint& p, int32_t x, int32_t y) { return p.x == x && p.y == y; }

// Widened before subtracting: INT32_MAX and INT32_MIN lie 4294967295 apart, which 32 bits cannot
// hold.
int64_t Distance(int32_t a, int32_t b) {
    int64_t d = int64_t{a} - b;
    return d < 0 ? -d : d;
}

}  // namespace

// Solves for the fractions ua and ub along the two segments where their lines meet. Gives 1 when
// both lie strictly between 0 and 1, 2 when the segments meet end to end, and 0 otherwise, which
// includes parallel segments and an end resting inside the other segment. Example: (0,0)-(10,10)
// and (0,10)-(10,0) give d = -200, ua = -100 / -200 = 0.5 and ub = 0.5, so 1.
int32_t SegmentsIntersect(ZonePoint p1, ZonePoint p2, ZonePoint p3, ZonePoint p4) {
    const Wide ax = int64_t{p2.x} - p1.x, ay = int64_t{p2.y} - p1.y;
    const Wide bx = int64_t{p4.x} - p3.x, by = int64_t{p4.y} - p3.y;
    const Wide cx = int64_t{p1.x} - p3.x, cy = int64_t{p1.y} - p3.y;
    const Wide d = by * ax - bx * ay;
    if (d == 0) return 0;
    // The numerators and d are exact integers, so a shared end point yields exactly 0.0 or 1.0 and
    // the equality tests below can find it.
    const double ua = static_cast<double>(bx * cy - by * cx) / static_cast<double>(d);
    const double ub = static_cast<double>(ax * cy - ay * cx) / static_cast<double>(d);
    if ((ua == 0.0 || ua == 1.0) && (ub == 0.0 || ub == 1.0)) return 2;
    if (ua > 0.0 && ua < 1.0 && ub > 0.0 && ub < 1.0) return 1;
    return 0;
}

// ------------------------------------------------------------- ZonePolygon

ZonePolygon::ZonePolygon(int32_t mode, const char* zoneName) : independent(mode != 0 ? 1 : 0) {
    SetName(zoneName);
}

// A null name leaves the name empty. The old name is wiped first, so zoneName must not point into
// name itself; the cut at sizeof name - 1 keeps a final zero byte.
void ZonePolygon::SetName(const char* zoneName) {
    std::memset(name, 0, sizeof name);
    if (!zoneName) return;
    const size_t n = Utf8Prefix(zoneName, std::strlen(zoneName), sizeof name - 1);
    std::memcpy(name, zoneName, n);
}

// Even-odd test: each edge crossed to the right of the point flips the result. The half-open y
// ranges count a vertex shared by two edges once. In the square (0,0)-(10,10), the point (5,5)
// meets edges at x = 0 and x = 10; only 10 > 5 flips, so it is inside. A point on the right side,
// x = 10, is outside, while one on the left side is inside.
int32_t ZonePolygon::Contains(int32_t x, int32_t y) const {
    int32_t inside = 0;
    for (int32_t i = 0, j = pointCount - 1; i < pointCount; j = i++) {
        const ZonePoint& pi = points[i];
        const ZonePoint& pj = points[j];
        if (!((pi.y <= y && y < pj.y) || (pj.y <= y && y < pi.y))) continue;
        // The quotient's magnitude stays below |xj - xi|: it fits in 64 bits.
        const Wide num = static_cast<Wide>(int64_t{pj.x} - pi.x) * (int64_t{y} - pi.y);
        const int64_t cross = static_cast<int64_t>(num / (int64_t{pj.y} - pi.y)) + pi.x;
        if (cross > x) inside ^= 1;
    }
    return inside;
}

// The box around a vertex is lopsided: a vertex at (100,100) catches x and y from 90 to 120. The
// first match in point order wins, even if a later vertex is nearer; without a match x and y stay
// as they were.
int32_t ZonePolygon::SnapToVertex(int32_t& x, int32_t& y) const {
    for (int32_t i = 0; i < pointCount; ++i) {
        const int64_t vx = points[i].x, vy = points[i].y;
        if (vx - 10 <= x && x <= vx + 20 && vy - 10 <= y && y <= vy + 20) {
            x = points[i].x;
            y = points[i].y;
            return 1;
        }
    }
    return 0;
}

// Tests the edge from the last point to (x, y) against the zone's own points and edges; 0 means it
// is clear. A target within 10 of a tested point in both directions is refused, the last point
// included, which also stops edges that are too short.
int32_t ZonePolygon::NewEdgeHitsSelf(int32_t closing, int32_t x, int32_t y) const {
    if (pointCount <= 0) return 0;
    const ZonePoint last = points[pointCount - 1];
    const ZonePoint target{x, y};
    // A closing edge ends on point 0, whose distance of zero would otherwise refuse it.
    const int32_t start = closing == 1 && SamePoint(points[0], x, y) ? 1 : 0;
    for (int32_t j = start; j < pointCount; ++j) {
        if (Distance(x, points[j].x) <= 10 && Distance(y, points[j].y) <= 10) return 1;
        if (j < pointCount - 1) {
            const int32_t r = SegmentsIntersect(points[j], points[j + 1], last, target);
            if (r == 2 && j + 1 != pointCount - 1) return 2;  // the last edge shares the last point
            if (r == 1) return 1;
        }
    }
    return 0;
}

// Treats the points as a closed ring, even while the zone is open. In a linked zone the edge
// between edgeStart and edgeEnd is passed over, so crossing that one is allowed. Touching end to
// end (2) is no crossing.
int32_t ZonePolygon::CrossesEdges(ZonePoint a, ZonePoint b) const {
    for (int32_t i = 0; i < pointCount; ++i) {
        const int32_t j = (i + 1) % pointCount;
        if (independent == 0 && ((i == edgeStart && j == edgeEnd) || (i == edgeEnd && j == edgeStart))) continue;
        if (SegmentsIntersect(points[i], points[j], a, b) == 1) return 1;
    }
    return 0;
}

// Neighbouring edges need no exception: they share an end point, which gives 2 or, when parallel,
// 0.
int32_t ZonePolygon::SelfIntersects() const {
    for (int32_t i = 0; i < pointCount; ++i) {
        for (int32_t j = 0; j < pointCount; ++j) {
            if (i == j) continue;
            if (SegmentsIntersect(points[i], points[(i + 1) % pointCount], points[j], points[(j + 1) % pointCount]) ==
                1)
                return 1;
        }
    }
    return 0;
}

// The mean of the vertices, not of the area, truncated toward zero: (0,0), (10,0), (0,10) give
// (3,3).
ZonePoint ZonePolygon::Centroid() const {
    if (pointCount <= 0) return {0, 0};
    int64_t sx = 0, sy = 0;
    for (int32_t i = 0; i < pointCount; ++i) {
        sx += points[i].x;
        sy += points[i].y;
    }
    return {static_cast<int32_t>(sx / pointCount), static_cast<int32_t>(sy / pointCount)};
}

const ZonePoint* ZonePolygon::PointAt(int32_t i) const {
    if (i == -1) return pointCount > 0 ? &points[pointCount - 1] : nullptr;
    if (i >= 0 && i < pointCount) return &points[i];
    return nullptr;
}

// The walk stops at the first null slot, so the array must have no gaps and must end in a null.
bool ZonePolygon::OtherContains(ZoneSlots set, int32_t self, int32_t x, int32_t y) {
    for (int32_t i = 0; set[i]; ++i)
        if (i != self && set[i]->Contains(x, y)) return true;
    return false;
}

bool ZonePolygon::OtherCrosses(ZoneSlots set, int32_t self, ZonePoint a, ZonePoint b) {
    for (int32_t i = 0; set[i]; ++i)
        if (i != self && set[i]->CrossesEdges(a, b)) return true;
    return false;
}

// Returns 0 when refused, 1 when the point was added and 2 when it also completed the zone. The
// first point has no edge yet, so it is tested for lying inside another zone; later points are
// tested by their new edge.
int32_t ZonePolygon::AddPoint(int32_t x, int32_t y, ZoneSlots set, int32_t self) {
    if (complete || pointCount >= kZoneMaxPoints || !set) return 0;
    if (pointCount == 0) {
        if (OtherContains(set, self, x, y)) return 0;
    } else if (OtherCrosses(set, self, points[pointCount - 1], {x, y})) {
        return 0;
    }
    points[pointCount++] = {x, y};
    // The last possible point closes the zone if the closing edge is clear. If not, the zone stays
    // open and full, and takes no more points until TruncateAt shortens it.
    if (pointCount == kZoneMaxPoints && NewEdgeHitsSelf(1, points[0].x, points[0].y) == 0 &&
        !OtherCrosses(set, self, points[kZoneMaxPoints - 1], points[0])) {
        dragging = 0;
        complete = 1;
        return 2;
    }
    return 1;
}

// On a complete zone a click only ends a running drag. On an open one, snapping widens the refusal
// around existing points: with a vertex at (100,100), a click at (115,115) becomes (100,100), has
// distance 0 and is refused.
int32_t ZonePolygon::Click(int32_t x, int32_t y, ZoneSlots set, int32_t self) {
    if (!enabled) return 0;
    if (complete) {
        if (!dragging) return 0;
        dragIndex = -1;
        dragging = 0;
        return 1;
    }
    SnapToVertex(x, y);
    if (NewEdgeHitsSelf(0, x, y) != 0) return 0;
    return AddPoint(x, y, set, self);
}

// Drops the vertex hit and all points after it: hitting index 3 of six points leaves indexes 0 to
// 2.
int32_t ZonePolygon::TruncateAt(int32_t x, int32_t y) {
    if (complete) return 0;
    SnapToVertex(x, y);
    for (int32_t i = 0; i < pointCount; ++i) {
        if (SamePoint(points[i], x, y)) {
            pointCount = i;
            return 1;
        }
    }
    return 0;
}

// A hit on a vertex truncates; anywhere else closes the zone, and the position no longer matters.
// Both return 1, so the caller must look at complete to tell them apart.
int32_t ZonePolygon::CloseOrTruncate(int32_t x, int32_t y, ZoneSlots set, int32_t self) {
    if (!enabled || complete) return 0;
    if (TruncateAt(x, y) == 1) return 1;
    if (pointCount < 3) return 0;
    if (NewEdgeHitsSelf(1, points[0].x, points[0].y) != 0) return 0;
    if (set && OtherCrosses(set, self, points[pointCount - 1], points[0])) return 0;
    dragging = 0;
    complete = 1;
    return 1;
}

// In a linked zone the vertices at edgeStart and edgeEnd cannot be picked, which holds the shared
// edge in place.
int32_t ZonePolygon::SelectVertexAt(int32_t x, int32_t y) {
    SnapToVertex(x, y);
    for (int32_t i = 0; i < pointCount; ++i) {
        if (!SamePoint(points[i], x, y)) continue;
        if (independent == 0 && (i == edgeStart || i == edgeEnd)) return 0;
        dragIndex = i;
        return 1;
    }
    return 0;
}

int32_t ZonePolygon::BeginDrag(int32_t x, int32_t y) {
    if (!enabled || !complete || SelectVertexAt(x, y) != 1) return 0;
    dragging = 1;
    return 1;
}

int32_t ZonePolygon::MoveSelectedVertex(int32_t x, int32_t y, int32_t& oldX, int32_t& oldY) {
    if (dragIndex < 0 || dragIndex >= pointCount) return 0;
    oldX = points[dragIndex].x;
    oldY = points[dragIndex].y;
    points[dragIndex] = {x, y};
    return 1;
}

// Moves the vertex first, because the tests read points, and puts it back if the new shape is
// refused. Against other zones, only the two edges that meet at the vertex are tested, as the
// others did not move.
int32_t ZonePolygon::DragTo(int32_t x, int32_t y, ZoneSlots set, int32_t self) {
    int32_t oldX = 0, oldY = 0;
    if (!enabled || !complete || !dragging || MoveSelectedVertex(x, y, oldX, oldY) != 1) return 0;
    const int32_t k = dragIndex;
    bool refused = SelfIntersects() != 0;
    if (!refused && set) {
        const int32_t prev = k == 0 ? pointCount - 1 : k - 1;
        const int32_t next = (k + 1) % pointCount;
        refused = OtherCrosses(set, self, points[prev], points[k]) || OtherCrosses(set, self, points[k], points[next]);
    }
    if (refused) {
        points[k] = {oldX, oldY};
        return 0;
    }
    return 1;
}

// Loads without any geometry test and marks the zone complete whatever the count. Copying ends at
// n, at kZoneMaxPoints or at the first -1 in either array: xs 10, 20, -1 with n = 4 loads two
// points. A linked zone gets points 0 and 1 as its shared edge.
int32_t ZonePolygon::SetPoints(int32_t n, const int32_t* xs, const int32_t* ys, int32_t flag) {
    if (!xs || !ys) return 0;
    int32_t copied = 0;
    while (copied < n && copied < kZoneMaxPoints && xs[copied] != -1 && ys[copied] != -1) {
        points[copied] = {xs[copied], ys[copied]};
        ++copied;
    }
    pointCount = copied;
    complete = 1;
    dragging = 0;
    dragIndex = -1;
    independent = flag != 0 ? 1 : 0;
    edgeStart = independent ? -1 : 0;
    edgeEnd = independent ? -1 : 1;
    return 1;
}

// Both arrays need room for kZoneMaxPoints values, as the tail is filled with -1, the mark at
// which SetPoints stops. A linked zone is written starting from edgeStart: with edgeStart 2 and
// five points the order is 2, 3, 4, 0, 1. An open zone returns 0 and leaves n and the arrays
// alone.
int32_t ZonePolygon::GetPoints(int32_t& n, int32_t* xs, int32_t* ys) const {
    if (!xs || !ys || !complete) return 0;
    const bool fromEdge = independent == 0 && edgeStart != -1;
    for (int32_t i = 0; i < pointCount; ++i) {
        // edgeStart is at most 15, so the sum cannot overflow.
        const ZonePoint& p = points[fromEdge ? (edgeStart + i) % pointCount : i];
        xs[i] = p.x;
        ys[i] = p.y;
    }
    for (int32_t i = pointCount; i < kZoneMaxPoints; ++i) xs[i] = ys[i] = -1;
    n = pointCount;
    return 1;
}

// The name, enabled, marked and independent survive a reset.
void ZonePolygon::Reset() {
    pointCount = 0;
    complete = 0;
    dragging = 0;
    dragIndex = -1;
    edgeStart = 0;
    edgeEnd = 0;
}

int32_t ZonePolygon::ClearEdge(int32_t which) {
    switch (which) {
        case 0: edgeStart = -1; return 1;
        case 1: edgeEnd = -1; return 1;
        case 2: edgeStart = edgeEnd = -1; return 1;
        default: return 0;
    }
}

int32_t ZonePolygon::SetEnabled(int32_t v) {
    if (v != 0 && v != 1) return 0;
    enabled = v;
    return 1;
}

int32_t ZonePolygon::SetMarked(int32_t v) {
    if (v != 0 && v != 1) return 0;
    marked = v;
    return 1;
}

// -------------------------------------------------------------- ZoneEditor

void ZoneEditor::SetBounds(int32_t x, int32_t y, int32_t width, int32_t height) {
    // Computed wide and kept in range: the frame size is at most 16384.
    auto sum = [](int32_t a, int32_t b) {
        const int64_t s = int64_t{a} + b;
        return static_cast<int32_t>(s > INT32_MAX ? INT32_MAX : s < INT32_MIN ? INT32_MIN : s);
    };
    left = x;
    right = sum(x, width);
    top = y;
    bottom = sum(y, height);
}

// Destroys the previous zones, so pointers obtained from Zone no longer hold. A pair has capacity
// 2 whatever was asked for and starts with two unnamed zones; Init(4, 1) gives four free slots and
// none filled.
void ZoneEditor::Init(int32_t newCapacity, int32_t multi) {
    polygons.reset();
    edgeState = -1;
    current = -1;
    arrowDirection = -1;
    count = 0;
    showVertices = 1;
    multiZone = multi != 0 ? 1 : 0;
    capacity = newCapacity < 1 || multiZone == 0 ? 2 : newCapacity > kZoneMaxCapacity ? kZoneMaxCapacity : newCapacity;
    // The extra slot stays null and ends the walks over the set when it is full.
    polygons = std::make_unique<std::unique_ptr<ZonePolygon>[]>(static_cast<size_t>(capacity) + 1);
    if (multiZone == 0) {
        AppendZone(nullptr);
        AppendZone(nullptr);
    }
}

// Keeps the capacity and the mode. A cleared pair has no zones until Init runs again.
int32_t ZoneEditor::Clear() {
    if (!polygons || !polygons[0]) return 0;
    for (int32_t i = 0; i <= capacity; ++i) polygons[i].reset();
    count = 0;
    edgeState = -1;
    current = -1;
    return 1;
}

// Does not select the new zone; the caller does that with SelectZone.
int32_t ZoneEditor::AppendZone(const char* name) {
    if (!polygons || count >= capacity) return 0;
    polygons[count] = std::make_unique<ZonePolygon>(multiZone, name);
    ++count;
    return 1;
}

// Later zones move down one slot, so their indexes change and the selection is dropped. Moving out
// of a slot leaves it null: removing index 0 of three fills slots 0 and 1 and makes slot 2 the new
// end.
int32_t ZoneEditor::RemoveCurrent() {
    if (!CurrentZone()) return 0;
    std::unique_ptr<ZonePolygon> removed = std::move(polygons[current]);
    for (int32_t i = current; i < count - 1; ++i) polygons[i] = std::move(polygons[i + 1]);
    --count;
    edgeState = -1;
    current = -1;
    return 1;
}

int32_t ZoneEditor::SetZoneName(int32_t index, const char* name) {
    ZonePolygon* zone = Zone(index);
    if (!zone || !name) return 0;
    zone->SetName(name);
    return 1;
}

ZonePolygon* ZoneEditor::Zone(int32_t i) const {
    if (!polygons || i < 0 || i >= capacity) return nullptr;
    return polygons[i].get();
}

int32_t ZoneEditor::SelectZone(int32_t index, HDC surface, const PlayerContext* settings) {
    if (index == -1) return 0;
    const int32_t before = current;
    const int32_t r = multiZone == 0 ? SelectPairZone(index, surface, settings) : SelectMultiZone(index);
    // A zone that stops being current mid-drag lets its vertex go: the
    // drag's release would reach another zone, and later moves would drag
    // the vertex with no button down once it is current again.
    if (current != before) EndDragOf(Zone(before));
    return r;
}

// Choosing the open zone again is refused too. Loading several zones works because
// SetCurrentPoints completes each one before the next is selected.
int32_t ZoneEditor::SelectMultiZone(int32_t index) {
    if (index < 0 || index >= count || !Zone(index)) return 0;
    // A zone is closed before another one is chosen.
    const ZonePolygon* open = CurrentZone();
    if (open && !open->complete) return 0;
    current = index;
    return 1;
}

int32_t ZoneEditor::IsCurrentComplete() const {
    const ZonePolygon* zone = CurrentZone();
    return zone && zone->complete ? 1 : 0;
}

int32_t ZoneEditor::SetCurrentEnabled(int32_t v) {
    ZonePolygon* zone = CurrentZone();
    return zone ? zone->SetEnabled(v) : 0;
}

int32_t ZoneEditor::SetCurrentMarked(int32_t v) {
    ZonePolygon* zone = CurrentZone();
    return zone ? zone->SetMarked(v) : 0;
}

// For a pair, the arrows are computed after loading zone 2, so zone 1 should be loaded first, as
// PutPairZones does.
int32_t ZoneEditor::SetCurrentPoints(int32_t n, const int32_t* xs, const int32_t* ys) {
    ZonePolygon* zone = CurrentZone();
    if (!xs || !ys || !zone) return 0;
    zone->SetPoints(n, xs, ys, multiZone);
    if (multiZone == 0 && current == 1) {
        edgeState = 4;
        ComputeArrows();
    }
    return 1;
}

int32_t ZoneEditor::GetCurrentPoints(int32_t& n, int32_t* xs, int32_t* ys) const {
    const ZonePolygon* zone = CurrentZone();
    if (!xs || !ys || !zone) return 0;
    return zone->GetPoints(n, xs, ys);
}

// ------------------------------------------------------------- the pointer

ZonePolygon* ZoneEditor::PointerZone(int32_t x, int32_t y) const {
    // All four borders count as inside.
    if (x < left || x > right || y < top || y > bottom) return nullptr;
    return CurrentZone();
}

int32_t ZoneEditor::BeginDrag(int32_t x, int32_t y) {
    ZonePolygon* zone = PointerZone(x, y);
    return zone ? zone->BeginDrag(x, y) : 0;
}

int32_t ZoneEditor::DragCurrent(int32_t x, int32_t y) {
    ZonePolygon* zone = PointerZone(x, y);
    return zone ? zone->DragTo(x, y, Slots(), current) : 0;
}

int32_t ZoneEditor::LeftClick(int32_t x, int32_t y) {
    ZonePolygon* zone = PointerZone(x, y);
    if (!zone) return 0;
    if (multiZone != 0) return zone->Click(x, y, Slots(), current);
    return PairLeftClick(x, y);
}

int32_t ZoneEditor::RightClick(int32_t x, int32_t y, HDC surface) {
    ZonePolygon* zone = PointerZone(x, y);
    if (!zone) return 0;
    if (multiZone != 0) return zone->CloseOrTruncate(x, y, Slots(), current);
    // The pair answers for zone 1 with the polygon's result, for zone 2
    // with 0 whatever happened.
    const bool secondZone = current == 1;
    // secondZone is taken before this call, so the answer follows the zone that was clicked even
    // if current changes during it.
    const int32_t r = PairRightClick(x, y, surface);
    return secondZone ? 0 : r;
}

int32_t ZoneEditor::EndDrag() { return EndDragOf(CurrentZone()); }

// Takes the zone as an argument because SelectZone ends the drag of a zone that is no longer
// current. The vertex stays where the last accepted move put it.
int32_t ZoneEditor::EndDragOf(ZonePolygon* zone) {
    if (!zone || !zone->dragging) return 0;
    zone->dragIndex = -1;
    zone->dragging = 0;
    // The pair's arrows follow the moved vertex, as after a release.
    const ZonePolygon* zone1 = Zone(0);
    const ZonePolygon* zone2 = Zone(1);
    if (multiZone == 0 && zone1 && zone2 && zone1->complete && zone2->complete) ComputeArrows();
    return 1;
}

}  // namespace tamsk
