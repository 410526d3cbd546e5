// Polygon zones and the two zone sets of the control.
#pragma once

#include <cstdint>

namespace tamsk {

struct ZonePoint {
    int32_t x, y;
};

// One zone set (the two-zone pair or the multi-zone set). Only the parts that
// the rest of the control already uses are here; the editor grows with the
// zone work.
class ZoneEditor {
public:
    ZoneEditor() = default;
    ~ZoneEditor() = default;
    ZoneEditor(const ZoneEditor&) = delete;
    ZoneEditor& operator=(const ZoneEditor&) = delete;

    // Deletes all polygons of the set.
    void Clear();
    // The accepted area: left/top and the frame size.
    void SetBounds(int32_t left, int32_t top, int32_t width, int32_t height);

    int32_t left = 0, right = 0, top = 0, bottom = 0;
    int32_t current = -1;
    int32_t count = 0;
    int32_t capacity = 0;
    int32_t multiZone = 0;
    int32_t active = 0;
    int32_t edgeState = -1;
    int32_t showVertices = 1;
    int32_t arrowDirection = -1;
};

}  // namespace tamsk
