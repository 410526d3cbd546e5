// The pointer steps of the overlays, called by the window's mouse handlers
// (render/mouse_input.cpp) with the pointer in client coordinates. Control's
// thread. The steps of the grid (uiMode 1), the regions of interest
// (uiMode 2, and the pan release of uiMode 3) and the rectangle editor
// (uiMode 6), and the press every mode records.
#pragma once

#include <cstdint>

namespace tamsk {

struct ControlRecord;

// ---- uiMode 1, with the client area's size. A move makes the cell under
// the pointer the hover cell and asks for a repaint; a release toggles the
// cell under the pointer. Nothing happens when the client area is too small
// to have cells, nor (release) in the strip beyond the last column or row.
void GridPointerMove(ControlRecord& control, int32_t x, int32_t y, int32_t clientW, int32_t clientH);
void GridRelease(ControlRecord& control, int32_t x, int32_t y, int32_t clientW, int32_t clientH);

// ---- uiModes 2, 3, 4 and 6
// The press of every mode: start and end at the point, a drag pending,
// the rubber band on (the pan buttons and test figures read it too).
void RecordPress(ControlRecord& control, int32_t x, int32_t y);
// A move in uiMode 2 while a region may still be made, or in uiMode 4 or 6,
// with a drag pending: the rubber band's end follows (shown at the next
// paint) and the rectangle editor takes the move (resize or move of its
// selection within the frame buffer). Returns false when it did nothing.
bool OverlayDragMove(ControlRecord& control, int32_t x, int32_t y);
// A release in uiMode 2 while a region may still be made, or in uiMode 3:
// the rectangle is left for the next paint to store, and counted when it
// has a width and a height. Returns false (nothing done) otherwise.
bool RegionRelease(ControlRecord& control, int32_t x, int32_t y);

// ---- uiMode 6: the rectangle editor
void RectEditorPress(ControlRecord& control, int32_t x, int32_t y);
// The release: raises RegionCompleted with "minW&minH&maxW&maxH" and the
// event id of the last put, then ends the drag. The caller holds the
// control across it (a sink may release it).
void RectEditorRelease(ControlRecord& control);

}  // namespace tamsk
