// The mouse handlers. A press records the point for every mode (the pan
// buttons and the test figures read it at the next paint); the motion grid
// (uiMode 1), the regions and the pan release (uiModes 2 and 3), the test
// polyline's drag (uiMode 4) and the rectangle editor (uiMode 6) take their
// steps from the overlays (render/overlay_input.h); the pair (uiMode 9) and
// the multi set (uiMode 12) take theirs from the zone sets.
//
// Threads and locks: the handlers run on the control's thread. The video
// thread re-creates the frame buffer under controlLock, and with it sets
// the bounds of both zone sets and replaces frameDC, so every step of a zone
// set (which tests the bounds, and may prompt into frameDC) runs under
// controlLock. RegionCompleted is raised with no lock held: a sink may call
// Stop, which joins the threads that take that lock.
//
// Lifetimes: a RegionCompleted sink may release the control, Stop it, change
// zoneNo, read or load the zones or delete one before the handler goes on.
// The window's message map holds the control across the whole message; the
// handlers keep nothing of the zone sets across the event and look at them
// afresh afterwards.
#include "render/mouse_input.h"

#include "control/control_record.h"
#include "platform/sync/sync.h"
#include "render/overlay_input.h"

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

// The zone set a uiMode edits, or null.
ZoneEditor* EditedSet(ControlRecord& c, int32_t uiMode) {
    if (uiMode == 9) return &c.zoneEditorA;
    if (uiMode == 12) return &c.zoneEditorB;
    return nullptr;
}

// uiMode 12 tells the host of every release it hands to the set, before the
// set sees it, so that a host asking checkIsPolyCompleted from its handler
// sees the zone as it was.
void RaiseReleaseEvent(ControlRecord& c) {
    if (c.shell) c.shell->RaiseRegionCompleted(c.zoneNo, "checkIsPolyCompleted");
}

void EndPan(ControlRecord& c) { c.panUpActive = c.panDownActive = c.panLeftActive = c.panRightActive = 0; }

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
    if (OverlayDragMove(c, p.x, p.y)) return;
    if (ZoneEditor* set = EditedSet(c, uiMode)) {
        c.selEndX = p.x;
        c.selEndY = p.y;
        Lock lock(c.controlLock);
        set->DragCurrent(p.x, p.y);
    }
}

void OnLButtonDown(ControlRecord& c, LPARAM lParam) {
    const MousePoint p = PointOf(lParam);
    const int32_t uiMode = c.player.uiMode;
    RecordPress(c, p.x, p.y);
    if (ZoneEditor* set = EditedSet(c, uiMode)) {
        Lock lock(c.controlLock);
        set->BeginDrag(p.x, p.y);
    } else if (uiMode == 6) {
        RectEditorPress(c, p.x, p.y);
    }
}

void OnLButtonUp(ControlRecord& c, LPARAM lParam) {
    const MousePoint p = PointOf(lParam);
    const int32_t uiMode = c.player.uiMode;
    ZoneEditor* set = EditedSet(c, uiMode);
    if (uiMode == 1) {
        const MousePoint client = ClientSize(c);
        GridRelease(c, p.x, p.y, client.x, client.y);
    } else if (RegionRelease(c, p.x, p.y)) {
        // uiMode 2 while a region may still be made, or uiMode 3.
    } else if (c.roiCount > 2) {
        // Three regions made: the release goes to no editor. The drag its
        // press began ends all the same, or the vertex (or rectangle) would
        // follow the pointer with the button up.
        c.selectionState = 0;
        if (set) {
            Lock lock(c.controlLock);
            set->EndDrag();
        } else if (uiMode == 6) {
            c.rectEditor.EndDrag();
        }
    } else if (uiMode == 4) {
        if (c.dragState == 1) {
            c.selEndX = p.x;
            c.selEndY = p.y;
            c.dragState = 2;
        }
    } else if (uiMode == 6) {
        RectEditorRelease(c);
    } else if (set) {
        c.selEndX = p.x;
        c.selEndY = p.y;
        if (uiMode == 12) RaiseReleaseEvent(c);
        Lock lock(c.controlLock);
        set->LeftClick(p.x, p.y);
    }
    EndPan(c);
}

void OnRButtonUp(ControlRecord& c, LPARAM lParam) {
    const MousePoint p = PointOf(lParam);
    const int32_t uiMode = c.player.uiMode;
    ZoneEditor* set = EditedSet(c, uiMode);
    if (!set) return;
    c.selEndX = p.x;
    c.selEndY = p.y;
    if (uiMode == 12) RaiseReleaseEvent(c);
    // The pair's prompt goes into the frame buffer as it is now (none
    // without one).
    Lock lock(c.controlLock);
    set->RightClick(p.x, p.y, c.frameDC);
}

void OnLButtonDblClk(ControlRecord&, LPARAM) {
    // The second press of a double click starts nothing.
}

}  // namespace tamsk
