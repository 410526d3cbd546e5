// Small helpers of the zone tests: polygons loaded from a list of points,
// points as text.
#pragma once

#include <initializer_list>
#include <string>
#include <vector>

#include "control/zone_model.h"

namespace tamsk::zonetest {

// The host's form of a zone's points: a count and two arrays of 16.
struct PointArrays {
    int32_t n = 0;
    int32_t xs[16] = {}, ys[16] = {};
};
inline PointArrays ArraysOf(const std::vector<ZonePoint>& pts) {
    PointArrays a;
    for (size_t i = 0; i < pts.size() && i < 16; ++i) {
        a.xs[i] = pts[i].x;
        a.ys[i] = pts[i].y;
    }
    a.n = static_cast<int32_t>(pts.size());
    return a;
}

// Loads pts into z as the host does (complete; flag 0 makes a pair zone
// with its common edge on points 0 and 1).
inline void LoadPoints(ZonePolygon& z, const std::vector<ZonePoint>& pts, int32_t flag) {
    const PointArrays a = ArraysOf(pts);
    z.SetPoints(a.n, a.xs, a.ys, flag);
}

inline ZonePolygon Loaded(const std::vector<ZonePoint>& pts, int32_t flag = 1) {
    ZonePolygon z(flag);
    LoadPoints(z, pts, flag);
    return z;
}

// "(x,y)(x,y)..." of the polygon's points.
inline std::string PointsOf(const ZonePolygon& z) {
    std::string s;
    for (int32_t i = 0; i < z.pointCount; ++i)
        s += "(" + std::to_string(z.points[i].x) + "," + std::to_string(z.points[i].y) + ")";
    return s;
}

}  // namespace tamsk::zonetest
