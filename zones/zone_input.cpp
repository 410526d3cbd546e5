// The mouse handlers, first version: what painting needs. A press records
// the point for every mode (the pan buttons and the test figures read it at
// the next paint); the region and pan release (uiModes 2 and 3) and the
// test polyline's drag (uiMode 4) are here. The rest of mouse editing (the
// motion grid of uiMode 1, the rectangle editor of uiMode 6, the zone sets
// of uiModes 9 and 12) grows in this file, each in its place in the order
// of the cases below.
#include "zones/zone_input.h"

#include "platform/debug/debug.h"
#include "shell/control_record.h"

namespace tamsk {

namespace {

struct MousePoint {
    int32_t x, y;
};

MousePoint PointOf(LPARAM lParam) {
    return MousePoint{static_cast<int32_t>(LOWORD(lParam)), static_cast<int32_t>(HIWORD(lParam))};
}

}  // namespace

void OnMouseMove(ControlRecord& c, LPARAM lParam) {
    const MousePoint p = PointOf(lParam);
    const int32_t uiMode = c.player.uiMode;
    // The motion grid's hover (uiMode 1) comes here.
    bool regionDrag = uiMode == 2 && c.dragState == 1 && c.roiCount <= c.player.maxRegionIndex;
    bool figureDrag = (uiMode == 4 || uiMode == 6) && c.dragState == 1;
    if (regionDrag || figureDrag) {
        c.selEndX = p.x;
        c.selEndY = p.y;
        DebugPrintf("%d,%d\n", p.x, p.y);
        // The rectangle editor's drag step comes here.
    }
}

void OnLButtonDown(ControlRecord& c, LPARAM lParam) {
    const MousePoint p = PointOf(lParam);
    c.dragState = 1;
    c.selectionState = 1;
    c.selStartX = c.selEndX = p.x;
    c.selStartY = c.selEndY = p.y;
    // The zone sets' drags (uiModes 9 and 12) and the rectangle editor's
    // press (uiMode 6) come here.
}

void OnLButtonUp(ControlRecord& c, LPARAM lParam) {
    const MousePoint p = PointOf(lParam);
    const int32_t uiMode = c.player.uiMode;
    // The motion grid's toggle (uiMode 1) comes first.
    if ((uiMode == 2 && c.roiCount <= c.player.maxRegionIndex) || uiMode == 3) {
        c.dragState = 0;
        ++c.polylineCount;
        c.selEndX = p.x;
        c.selEndY = p.y;
        c.selectionState = 2;
        if (p.x != c.selStartX && p.y != c.selStartY) ++c.roiCount;
    } else if (c.roiCount > 2) {
        c.selectionState = 0;
    } else if (uiMode == 4) {
        if (c.dragState == 1) {
            c.selEndX = p.x;
            c.selEndY = p.y;
            c.dragState = 2;
        }
    }
    // The rectangle editor's release (uiMode 6) and the zone sets' clicks
    // (uiModes 9 and 12) come here, after uiMode 4.
    c.panUpActive = c.panDownActive = c.panLeftActive = c.panRightActive = 0;
}

void OnRButtonUp(ControlRecord&, LPARAM) {
    // Only the zone sets (uiModes 9 and 12) answer a right release.
}

void OnLButtonDblClk(ControlRecord&, LPARAM) {
    // The second press of a double click starts nothing.
}

}  // namespace tamsk
