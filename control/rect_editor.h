// The regions the control record holds: the uiMode-2 regions of interest
// and the minimum/maximum object-size rectangle editor of uiMode 6. The
// editor's operations, the regions' exchange strings and their pointer
// steps are in render/region.cpp (render/region.h).
#pragma once

#include <cstdint>

#include "platform/gdi/gdi.h"

namespace tamsk {

struct PlayerContext;

// A uiMode-2 region: corners as stored; all four 0 is an empty region.
struct RoiRect {
    int32_t left, top, right, bottom;
};

// One rectangle of the editor, with its eight handle points (corners from
// the top left clockwise, then the edge midpoints top, right, bottom, left).
struct EditRect {
    int32_t left = 0, top = 0, right = 0, bottom = 0;
    POINT handles[8] = {};
    int32_t offsetsCaptured = 0;  // 1 once the current move took its offsets
};

class RectEditor {
public:
    static constexpr int kSlots = 3;  // slot 0 is "Min", slot 1 "Max"

    RectEditor() = default;
    ~RectEditor() = default;
    RectEditor(const RectEditor&) = delete;
    RectEditor& operator=(const RectEditor&) = delete;

    // Marks the editor loaded; stores (x, y, x + w, y + h) in slot index
    // when index is 0 to 2 and x, y, w and h are all 0 or more.
    void Add(int64_t index, int32_t x, int32_t y, int32_t w, int32_t h);
    // Draws the rectangles, their labels and the selection's handles into
    // the frame buffer (uiMode 6); nothing before the first Add.
    void Draw(HDC dc, const PlayerContext& player);
    // A press: selects the rectangle under (x, y) and grabs the handle there.
    void ButtonDown(int32_t x, int32_t y);
    // A move with the button down: resizes by the grabbed handle or moves
    // the selection inside 0..w x 0..h, and sets the pointer shape.
    void PointerMove(int32_t x, int32_t y, int32_t w, int32_t h);
    // Width and height of Min, then of Max (0 for an empty slot).
    void ReportSizes(int32_t out[4]) const;
    void EndDrag() { dragging = 0; }
    // Releases every rectangle and empties the slots.
    void DeleteAll();

    bool Holds(int32_t index) const { return index >= 0 && index < kSlots && used[index]; }
    const EditRect& Rect(int32_t index) const { return slots[index]; }

    EditRect slots[kSlots] = {};
    bool used[kSlots] = {};
    int32_t rectCount = 0;  // highest used slot + 1
    int32_t selected = 0;
    int32_t selectedIndex = -1;
    int32_t dragging = 0;
    int32_t loaded = 0;
    int32_t handleIndex = 0;
    int32_t handleGrabbed = 0;
    int32_t objtEnable = 0;      // SetOBJTEnable
    int32_t dragOffsets[4] = {};  // x - left, right - x, y - top, bottom - y

private:
    void ApplySizeRule();
    bool Hits(const EditRect& r, int32_t x, int32_t y) const;
};

}  // namespace tamsk
