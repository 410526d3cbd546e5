// The compositor: one paint of the control. It draws the picture overlays
// into the frame buffer, copies the frame buffer onto the paint surface at
// the pan offset, and then draws the window's own aids (grid, regions, pan
// buttons, test figures) straight onto the paint surface.
//
// Threads: the control's thread only. The frame-buffer part of a paint runs
// under controlLock, so no conversion or re-sizing of the buffer by the
// video thread runs in its middle; the window part touches the paint surface
// and fields only the control's thread writes, plus a copy of the buffer's
// geometry taken under the lock.
#pragma once

#include <cstdint>

#include "platform/gdi/gdi.h"

namespace tamsk {

struct ControlRecord;
struct PlayerContext;

// One paint onto dc, whose paint rectangle is bounds (only its width and
// height count). Reports nothing; a null dc draws nothing.
void PaintControl(ControlRecord& control, HDC dc, const RECT& bounds);

// The two-zone split of a w x h frame buffer: split 1 tints the top half
// yellow and the bottom half cyan, split 2 the left and right halves; both
// label "Zone 1" and "Zone 2" in the overlay font. Other splits draw nothing.
void DrawSplitView(HDC dc, int32_t split, int32_t w, int32_t h, const PlayerContext& player);
// The direction arrows across the split line: first towards "Zone 1",
// second towards "Zone 2".
void DrawSplitArrows(HDC dc, int32_t w, int32_t h, bool first, bool second, int32_t split);

// ---- Panning in the fixed-resolution modes (UsesVideoResSize).

// Everything one pan step reads and writes, apart from the record, so the
// rule can be checked as a table.
struct PanState {
    // In: the client size, how far the frame buffer overhangs it (frame
    // size minus client size, per axis), the pending press.
    int32_t clientWidth, clientHeight;
    int32_t overhangX, overhangY;
    int32_t pressX, pressY;
    int32_t selectionState;
    // In and out.
    int32_t dragState;
    int32_t offsetX, offsetY;
    int32_t upActive, downActive, leftActive, rightActive;
    // Out: the colour of active arrows.
    int32_t arrowRed, arrowGreen, arrowBlue;
};

// Applies a pending press on a pan button (one step per call while the
// button stays held) and recomputes which arrows show as active. A button
// only moves the view along an axis the frame buffer overhangs.
void StepPanRule(PanState& s);

// The geometry of the frame buffer as the window part of a paint sees it.
struct PanGeometry {
    int32_t frameWidth, frameHeight;
    int32_t clientWidth, clientHeight;
    int32_t verticalOverflow, horizontalOverflow;
};
// StepPanRule on the control's fields, then the buttons and their arrows
// on the paint surface.
void StepPan(ControlRecord& control, const PanGeometry& g);
void DrawPanButtons(const ControlRecord& control, HDC dc, const PanGeometry& g);

// The test figures of uiModes 4 and 5, on the paint surface.
void DrawTestPolyline(ControlRecord& control, HDC dc);
void DrawTestEllipse(const ControlRecord& control, HDC dc);

}  // namespace tamsk
