// Polygon zones and the two zone sets of the control: the geometry they rest
// on, the operations on one polygon and the operations on one set. The
// record embeds the sets, so they are declared here; the operations are the
// zone editor's, in zones/ (the files named at each group below).
//
// The control record holds two sets: zoneEditorA, the two-zone pair (zone 1
// in slot 0, zone 2 in slot 1, sharing a common edge; the pair's own rules
// live in zone_pair.cpp), and zoneEditorB, up to four independent named
// zones. Everything here runs on the control's thread (mouse messages,
// automation calls and painting), without a lock; only the bounds are also
// written by the video thread, under controlLock, when it re-creates the
// frame buffer.
//
// Results follow one rule: 1 done, 0 refused with nothing changed (AddPoint
// and Click also give 2: point added and polygon closed).
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <type_traits>

#include "platform/gdi/gdi.h"

namespace tamsk {

struct PlayerContext;

struct ZonePoint {
    int32_t x, y;
};

// A zone's points are handed to Polygon as they are: ZonePoint has the
// layout of the drawing layer's POINT.
static_assert(std::is_standard_layout_v<ZonePoint> && std::is_standard_layout_v<POINT>);
static_assert(sizeof(ZonePoint) == sizeof(POINT) && alignof(ZonePoint) == alignof(POINT));
static_assert(offsetof(ZonePoint, x) == offsetof(POINT, x) && offsetof(ZonePoint, y) == offsetof(POINT, y));
static_assert(std::is_same_v<decltype(ZonePoint::x), decltype(POINT::x)> &&
              std::is_same_v<decltype(ZonePoint::y), decltype(POINT::y)>);
inline const POINT* AsPoints(const ZonePoint* points) { return reinterpret_cast<const POINT*>(points); }

constexpr int32_t kZoneMaxPoints = 16;
constexpr size_t kZoneNameSize = 68;  // at most 67 bytes and the terminator
// The largest table a set accepts; Init bounds larger requests to it.
constexpr int32_t kZoneMaxCapacity = 64;

// Segment p1-p2 against segment p3-p4: 1 when they cross properly, 2 when
// they meet exactly at end points of both, 0 otherwise (parallel, collinear,
// apart, or an end point lying inside the other segment). The numerators
// are exact integers for any 32-bit coordinates; the quotients are doubles.
int32_t SegmentsIntersect(ZonePoint p1, ZonePoint p2, ZonePoint p3, ZonePoint p4);

struct ZonePolygon;

// A set's table as the polygon operations see it: the slots from 0 up to the
// first empty one (the table always ends with an empty slot).
using ZoneSlots = const std::unique_ptr<ZonePolygon>*;

// One zone. `set` is the owning set's table and `self` this polygon's slot
// in it, skipped whenever the other zones of the set are consulted.
struct ZonePolygon {
    // independent = 1 for a non-zero mode; name may be null (empty name).
    explicit ZonePolygon(int32_t mode, const char* zoneName = nullptr);

    int32_t pointCount = 0;
    int32_t dragIndex = -1;
    int32_t dragging = 0;
    int32_t complete = 0;
    int32_t edgeStart = -1;
    int32_t edgeEnd = -1;
    int32_t independent = 0;
    int32_t enabled = 1;
    int32_t marked = 0;
    ZonePoint points[kZoneMaxPoints] = {};
    char name[kZoneNameSize] = {};

    // ---- Geometry (zone_model.cpp)
    // Even-odd rule, the open polygon tested with its closing edge.
    int32_t Contains(int32_t x, int32_t y) const;
    // Moves (x, y) onto the first vertex whose window [v - 10, v + 20] on both
    // axes holds it -> 1; otherwise 0 and unchanged.
    int32_t SnapToVertex(int32_t& x, int32_t& y) const;
    // The prospective edge from the last point to (x, y): 0 acceptable, 1 too
    // close to a vertex or crossing an edge, 2 meeting an earlier edge at its
    // end point. closing = 1 with (x, y) on point 0 skips vertex 0.
    int32_t NewEdgeHitsSelf(int32_t closing, int32_t x, int32_t y) const;
    // Segment a-b properly crosses an edge (the closing edge included; in the
    // pair, the common edge is skipped).
    int32_t CrossesEdges(ZonePoint a, ZonePoint b) const;
    int32_t SelfIntersects() const;
    // The integer mean of the points; (0, 0) for a polygon without points.
    ZonePoint Centroid() const;
    // i = -1: the last point; 0 <= i < pointCount: point i; otherwise null.
    const ZonePoint* PointAt(int32_t i) const;

    // ---- Editing (zone_model.cpp)
    int32_t AddPoint(int32_t x, int32_t y, ZoneSlots set, int32_t self);
    int32_t Click(int32_t x, int32_t y, ZoneSlots set, int32_t self);
    int32_t TruncateAt(int32_t x, int32_t y);
    int32_t CloseOrTruncate(int32_t x, int32_t y, ZoneSlots set, int32_t self);
    int32_t SelectVertexAt(int32_t x, int32_t y);
    int32_t BeginDrag(int32_t x, int32_t y);
    int32_t MoveSelectedVertex(int32_t x, int32_t y, int32_t& oldX, int32_t& oldY);
    int32_t DragTo(int32_t x, int32_t y, ZoneSlots set, int32_t self);
    // Loads at most 16 points (fewer at the first -1 or at n); complete
    // whatever the number. flag 0 makes points 0 and 1 the common edge.
    int32_t SetPoints(int32_t n, const int32_t* xs, const int32_t* ys, int32_t flag);
    // A complete polygon into two arrays of 16 (a pair polygon from its
    // common edge on), -1 after the count.
    int32_t GetPoints(int32_t& n, int32_t* xs, int32_t* ys) const;
    void Reset();
    int32_t ClearEdge(int32_t which);  // 0 edgeStart, 1 edgeEnd, 2 both
    int32_t SetEnabled(int32_t v);
    int32_t SetMarked(int32_t v);
    int32_t IsMarked() const { return marked; }
    // Copies name into the name field, cut at a character boundary.
    void SetName(const char* zoneName);

    // ---- The pair's common edge (zone_pair.cpp)
    // On zone 1: the first edge hit by (x, y) becomes the common edge -> 1.
    int32_t PickEdge(int32_t x, int32_t y);
    // On zone 2: the two points a, b, with the common edge on them.
    void SetCommonEdge(ZonePoint a, ZonePoint b);
    // On zone 2: 1 on its point 0, 3 on its point 1 (after snapping), else 0.
    int32_t WhichCommonEdgeEnd(int32_t x, int32_t y) const;

    // ---- Drawing (zone_draw.cpp)
    int32_t DrawPolygon(HDC surface, int32_t selected, int32_t showMarkers, HPEN markerPen, HPEN outlinePen,
                        HBRUSH fillBrush, COLORREF textColor, const char* face, int32_t size) const;
    void DrawVertexMarker(HDC surface, int32_t x, int32_t y, HPEN pen) const;
    void DrawEdgeLabels(HDC surface, ZonePoint p1, ZonePoint p2, COLORREF textColor, const char* face,
                        int32_t size) const;

private:
    // Whether another zone of the set contains (x, y), or is crossed by a-b.
    static bool OtherContains(ZoneSlots set, int32_t self, int32_t x, int32_t y);
    static bool OtherCrosses(ZoneSlots set, int32_t self, ZonePoint a, ZonePoint b);
};

// One zone set. A set that Init never ran on has no table: capacity 0, empty
// bounds, and every operation on it does nothing and reports 0.
class ZoneEditor {
public:
    ZoneEditor() = default;
    ~ZoneEditor() = default;
    ZoneEditor(const ZoneEditor&) = delete;
    ZoneEditor& operator=(const ZoneEditor&) = delete;

    // ---- The set (zone_model.cpp)
    void SetBounds(int32_t x, int32_t y, int32_t width, int32_t height);
    // A fresh table: the pair (multi 0) always with capacity 2 and its two
    // empty zones; the multi set with the given capacity (2 below 1, at most
    // kZoneMaxCapacity) and no zones. Bounds, active and arrows stay.
    void Init(int32_t capacity, int32_t multi);
    // Every zone goes, the table stays.
    int32_t Clear();
    int32_t AppendZone(const char* name);
    int32_t RemoveCurrent();
    int32_t SetZoneName(int32_t index, const char* name);
    // Makes slot index current. The pair's rules and prompts: zone_pair.cpp;
    // surface and settings serve only those prompts (either may be null, and
    // a prompt without a surface is not drawn).
    int32_t SelectZone(int32_t index, HDC surface = nullptr, const PlayerContext* settings = nullptr);
    int32_t IsCurrentComplete() const;
    int32_t SetCurrentEnabled(int32_t v);
    int32_t SetCurrentMarked(int32_t v);
    int32_t SetCurrentPoints(int32_t n, const int32_t* xs, const int32_t* ys);
    int32_t GetCurrentPoints(int32_t& n, int32_t* xs, int32_t* ys) const;

    // ---- The pointer (zone_model.cpp). Each does nothing and gives 0
    // without a current zone or with (x, y) outside the bounds; the caller
    // holds controlLock, under which the video thread sets the bounds.
    // A left press: the current zone's drag of the vertex at (x, y).
    int32_t BeginDrag(int32_t x, int32_t y);
    // A move: the dragged vertex of the current zone goes to (x, y).
    int32_t DragCurrent(int32_t x, int32_t y);
    // A left release: 0 refused, 1 accepted, 2 point added and zone closed.
    int32_t LeftClick(int32_t x, int32_t y);
    // A right release: closes or cuts back the current zone; the pair may
    // prompt on surface (skipped when null).
    int32_t RightClick(int32_t x, int32_t y, HDC surface);
    // Ends the current zone's drag where it is, as a release would, for a
    // release that is not handed to the set -> 1 when a drag ended.
    int32_t EndDrag();

    // The polygon in slot i, or null.
    ZonePolygon* Zone(int32_t i) const;
    ZonePolygon* CurrentZone() const { return Zone(current); }
    ZoneSlots Slots() const { return polygons.get(); }

    // ---- The pair (zone_pair.cpp)
    // Centroids of both zones and the barbs of a head at each.
    void ComputeArrows();
    // What a left release (already inside the bounds) does to the pair: adds
    // to zone 1, picks the common edge, or grows zone 2 clear of zone 1.
    // -> the polygon's result (0 while the edge is chosen).
    int32_t PairLeftClick(int32_t x, int32_t y);
    // What a right release (inside the bounds) does to the pair: closes or
    // cuts back the current zone; on a common-edge point of an open zone 2 it
    // starts the choice of the edge again and prompts for it on surface.
    // -> the polygon's result (CloseOrTruncate); the mouse handler gives 0.
    int32_t PairRightClick(int32_t x, int32_t y, HDC surface);

    // ---- Drawing (zone_draw.cpp)
    // State 1: the edge prompt, with the surface's current font -> 1.
    int32_t DrawPrompt(int32_t state, HDC surface) const;
    int32_t DrawZones(HDC surface, const PlayerContext& settings);

    int32_t left = 0, right = 0, top = 0, bottom = 0;
    int32_t current = -1;
    int32_t count = 0;
    int32_t capacity = 0;
    int32_t multiZone = 0;
    // capacity + 1 slots; 0..count-1 in use, the rest (at least the last) empty.
    std::unique_ptr<std::unique_ptr<ZonePolygon>[]> polygons;
    ZonePoint centroid1 = {}, centroid2 = {};
    ZonePoint arrow1a = {}, arrow1b = {}, arrow2a = {}, arrow2b = {};
    // Set only while DrawZones runs; the pass owns and releases them.
    HPEN markerPen = nullptr, primaryPen = nullptr, secondaryPen = nullptr;
    HBRUSH primaryBrush = nullptr, secondaryBrush = nullptr;
    int32_t active = 0;
    int32_t edgeState = -1;  // pair: -1 idle, 1 choosing the common edge, 4 chosen
    int32_t showVertices = 1;
    int32_t arrowDirection = -1;  // pair: 1 towards zone 2, 2 towards zone 1, 3 both

private:
    int32_t SelectPairZone(int32_t index, HDC surface, const PlayerContext* settings);
    int32_t SelectMultiZone(int32_t index);
    // The current zone when (x, y) lies within the bounds, else null.
    ZonePolygon* PointerZone(int32_t x, int32_t y) const;
    // Ends zone's vertex drag (zone may be null) -> 1 when one ended.
    int32_t EndDragOf(ZonePolygon* zone);
};

}  // namespace tamsk
