// The mouse handlers. A press records the point for every mode (the pan
// buttons and the test figures read it at the next paint); the motion grid
// (uiMode 1), the regions and the pan release (uiModes 2 and 3), the test
// polyline's drag (uiMode 4) and the rectangle editor (uiMode 6) take their
// steps from the overlays (render/overlay_input.h). The zone sets of uiModes
// 9 and 12 grow in this file, each in its place in the order of the cases
// below.
#include "zones/zone_input.h"

#include "render/overlay_input.h"
#include "shell/control_record.h"

namespace tamsk {

namespace {

struct MousePoint {
    int32_t x, y;
};

MousePoint PointOf(LPARAM lParam) {
    return MousePoint{static_cast<int32_t>(LOWORD(lParam)), static_cast<int32_t>(HIWORD(lParam))};
}

// The client area's size (0 x 0 without a window).
MousePoint ClientSize(const ControlRecord& c) {
    RECT rc{0, 0, 0, 0};
    GetClientRect(c.Window(), &rc);
    return MousePoint{rc.right - rc.left, rc.bottom - rc.top};
}

}  // namespace

void OnMouseMove(ControlRecord& c, LPARAM lParam) {
    const MousePoint p = PointOf(lParam);
    const int32_t uiMode = c.player.uiMode;
    if (uiMode == 1) {
        const MousePoint client = ClientSize(c);
        GridPointerMove(c, p.x, p.y, client.x, client.y);
        return;
    }
    // The rubber band and the rectangle editor's drag (uiModes 2, 4, 6).
    OverlayDragMove(c, p.x, p.y);
    // The zone sets' drags (uiModes 9 and 12) come here.
}

void OnLButtonDown(ControlRecord& c, LPARAM lParam) {
    const MousePoint p = PointOf(lParam);
    RecordPress(c, p.x, p.y);
    if (c.player.uiMode == 6) RectEditorPress(c, p.x, p.y);
    // The zone sets' drags (uiModes 9 and 12) come here.
}

void OnLButtonUp(ControlRecord& c, LPARAM lParam) {
    const MousePoint p = PointOf(lParam);
    const int32_t uiMode = c.player.uiMode;
    if (uiMode == 1) {
        const MousePoint client = ClientSize(c);
        GridRelease(c, p.x, p.y, client.x, client.y);
    } else if (RegionRelease(c, p.x, p.y)) {
        // uiMode 2 while a region may still be made, or uiMode 3.
    } else if (c.roiCount > 2) {
        c.selectionState = 0;
    } else if (uiMode == 4) {
        if (c.dragState == 1) {
            c.selEndX = p.x;
            c.selEndY = p.y;
            c.dragState = 2;
        }
    } else if (uiMode == 6) {
        RectEditorRelease(c);
    }
    // The zone sets' clicks (uiModes 9 and 12) come here, after uiMode 6.
    c.panUpActive = c.panDownActive = c.panLeftActive = c.panRightActive = 0;
}

void OnRButtonUp(ControlRecord&, LPARAM) {
    // Only the zone sets (uiModes 9 and 12) answer a right release.
}

void OnLButtonDblClk(ControlRecord&, LPARAM) {
    // The second press of a double click starts nothing.
}

}  // namespace tamsk
