/*
 * Handles the rectangles a user draws or edits over the picture, along with their exchange text.
 * For the size editor, a put fills a slot, a press selects a rectangle and perhaps a handle, moves
 * resize or shift it, and a release reports the sizes to the host. For regions, press, move and
 * release only record points and set selectionState; the following paint stores the finished
 * rectangle in roiRects. Painting therefore changes state too: it applies the editor's size rule,
 * refreshes its handles and recounts the regions.
 */
#include "render/region.h"

#include <cstdio>
#include <cstring>

#include "control/control_record.h"
#include "control/exchange_text.h"
#include "control/style.h"
#include "platform/debug/debug.h"
#include "platform/window/window.h"
#include "render/overlay_input.h"
#include "render/overlays.h"
#include "zones/zone_exchange.h"

namespace tamsk {

// ------------------------------------------------------------- RectEditor

namespace {

// Widened before subtracting, because the difference of two far-apart 32-bit edges may not fit in
// 32 bits.
int64_t Width(const EditRect& r) { return int64_t{r.right} - r.left; }
int64_t Height(const EditRect& r) { return int64_t{r.bottom} - r.top; }

void SetShape(const char* shape) { SetCursor(LoadCursorA(nullptr, shape)); }

}  // namespace

// The order is a contract with PointerMove, which picks edges and cursor by index: 0 to 3 are the
// corners clockwise from top left, 4 to 7 the middles of the top, right, bottom and left edges.
// With an odd width of 5 the top middle lies at l + 2 and the bottom one at l + 3.
void ComputeHandles(EditRect& r) {
    const int64_t l = r.left, t = r.top, w = Width(r), h = Height(r);
    const int64_t points[8][2] = {
        {l, t},         {l + w, t},     {l + w, t + h},         {l, t + h},
        {l + w / 2, t}, {l + w, t + h / 2}, {l + w - w / 2, t + h}, {l, t + h - h / 2},
    };
    for (int i = 0; i < 8; ++i) r.handles[i] = {SaturateToInt32(points[i][0]), SaturateToInt32(points[i][1])};
}

void RectEditor::Add(int64_t index, int32_t x, int32_t y, int32_t w, int32_t h) {
    // Set before the checks, so even a refused rectangle marks the editor as loaded.
    loaded = 1;
    if (x < 0 || y < 0 || w < 0 || h < 0 || index < 0 || index >= kSlots) return;
    EditRect& r = slots[index];
    r = EditRect{};
    r.left = x;
    r.top = y;
    r.right = SaturateToInt32(int64_t{x} + w);
    r.bottom = SaturateToInt32(int64_t{y} + h);
    // The handles are hit-tested before the first paint may have drawn them.
    ComputeHandles(r);
    used[index] = true;
    // Grows to the highest slot filled so far; refilling a lower slot leaves it alone.
    if (rectCount < index + 1) rectCount = static_cast<int32_t>(index + 1);
}

// Empties the slots but leaves loaded, selected, dragging and selectedIndex as they were.
void RectEditor::DeleteAll() {
    for (int i = 0; i < kSlots; ++i) {
        used[i] = false;
        slots[i] = EditRect{};
    }
    rectCount = 0;
}

void RectEditor::ApplySizeRule() {
    // Min must stay smaller than Max: the one being edited gives way. Only
    // when both are there.
    if (!used[0] || !used[1]) return;
    EditRect& mn = slots[0];
    EditRect& mx = slots[1];
    if (selectedIndex == 0) {
        // With Min selected, a Min 120 wide against a Max 100 wide is cut to 95: its left edge
        // stays and the right edge moves. With Max selected, Max would grow to 125 instead. Equal
        // sizes are left alone.
        if (Width(mx) < Width(mn)) mn.right = SaturateToInt32(mn.left + Width(mx) - 5);
        if (Height(mx) < Height(mn)) mn.bottom = SaturateToInt32(mn.top + Height(mx) - 5);
    } else if (selectedIndex == 1) {
        if (Width(mx) < Width(mn)) mx.right = SaturateToInt32(mx.left + Width(mn) + 5);
        if (Height(mx) < Height(mn)) mx.bottom = SaturateToInt32(mx.top + Height(mn) + 5);
    }
}

void RectEditor::Draw(HDC dc, const PlayerContext& player) {
    if (loaded == 0) return;
    const COLORREF color = ColorOf(player.rectColor);
    // Stops at the first empty slot, so a Max without a Min is not drawn. The size rule runs here
    // rather than during the drag, so the stored edges are corrected by the paint.
    for (int i = 0; i < kSlots && used[i]; ++i) {
        ApplySizeRule();
        const EditRect& r = slots[i];
        // A rectangle with a negative edge loses its outline, but its label is still written.
        if (r.left >= 0 && r.top >= 0 && r.right >= 0 && r.bottom >= 0) {
            DrawStep step(dc);
            step.HollowBrush();
            step.UsePen(step.Pen(PS_SOLID, 1, color));
            DrawBox(dc, r.left, r.top, r.right, r.bottom);
        }
        SetBkMode(dc, TRANSPARENT);
        SetTextColor(dc, ColorOf(player.fontColor));
        DrawStep step(dc);
        step.UseFont(step.Font(player.fontFace, player.fontSize));
        TextOutA(dc, r.left, SaturateToInt32(int64_t{r.top} - 5), i == 0 ? "Min" : "Max", 3);
    }
    if (selected != 1 || !Holds(selectedIndex)) return;
    EditRect& r = slots[selectedIndex];
    // PointerMove changes edges without touching the handles, so this refresh is what lets the
    // next press find them where they are drawn.
    ComputeHandles(r);
    DrawStep step(dc);
    step.HollowBrush();
    step.UsePen(step.Pen(PS_SOLID, 1, color));
    for (const POINT& p : r.handles) DrawBox(dc, int64_t{p.x} - 2, int64_t{p.y} - 2, int64_t{p.x} + 4, int64_t{p.y} + 4);
}

// Reaches 2 pixels past every edge, so that a press on the border itself counts.
bool RectEditor::Hits(const EditRect& r, int32_t x, int32_t y) const {
    return int64_t{r.left} - 2 <= x && x <= int64_t{r.right} + 2 && int64_t{r.top} - 2 <= y &&
           y <= int64_t{r.bottom} + 2;
}

void RectEditor::ButtonDown(int32_t x, int32_t y) {
    bool found = false;
    // The current selection is tried first, so where two rectangles overlap the selected one keeps
    // the press. Clearing offsetsCaptured makes the next shift measure its distances afresh.
    if (Holds(selectedIndex)) {
        EditRect& current = slots[selectedIndex];
        current.offsetsCaptured = 0;
        if (Hits(current, x, y)) {
            selected = 1;
            dragging = 1;
            found = true;
        }
    }
    // Runs only if the current selection was missed. Missing every filled slot it visits ends with
    // nothing selected.
    for (int i = 0; !found && i < kSlots && used[i]; ++i) {
        if (Hits(slots[i], x, y)) {
            selectedIndex = i;
            selected = 1;
            dragging = 1;
            found = true;
        } else {
            selected = 0;
            dragging = 0;
        }
    }
    if (selected != 1 || !Holds(selectedIndex)) return;
    const EditRect& r = slots[selectedIndex];
    handleGrabbed = 0;
    for (int i = 0; i < 8; ++i) {
        const POINT& p = r.handles[i];
        // The same box that Draw paints, from 2 before to 4 after the point. The first match wins,
        // so on a tiny rectangle the corners take precedence over the edge middles.
        if (int64_t{p.x} - 2 <= x && x <= int64_t{p.x} + 4 && int64_t{p.y} - 2 <= y && y <= int64_t{p.y} + 4) {
            handleGrabbed = 1;
            handleIndex = i;
            break;
        }
    }
}

void RectEditor::PointerMove(int32_t x, int32_t y, int32_t w, int32_t h) {
    if (selected != 1 || !Holds(selectedIndex)) return;
    EditRect& r = slots[selectedIndex];
    if (handleGrabbed == 1 && dragging == 1) {
        // Each handle moves its own edges, never past the opposite edge.
        const bool moveLeft = handleIndex == 0 || handleIndex == 3 || handleIndex == 7;
        const bool moveRight = handleIndex == 1 || handleIndex == 2 || handleIndex == 5;
        const bool moveTop = handleIndex == 0 || handleIndex == 1 || handleIndex == 4;
        const bool moveBottom = handleIndex == 2 || handleIndex == 3 || handleIndex == 6;
        // Equality is allowed, so a rectangle can be squeezed to zero width or height but not
        // turned inside out by the drag.
        if (moveLeft && x <= r.right) r.left = x;
        if (moveRight && x >= r.left) r.right = x;
        if (moveTop && y <= r.bottom) r.top = y;
        if (moveBottom && y >= r.top) r.bottom = y;
        static const char* const kShapes[8] = {IDC_SIZENWSE, IDC_SIZENESW, IDC_SIZENWSE, IDC_SIZENESW,
                                               IDC_SIZENS,   IDC_SIZEWE,   IDC_SIZENS,   IDC_SIZEWE};
        if (handleIndex >= 0 && handleIndex < 8) SetShape(kShapes[handleIndex]);
        return;
    }
    if (dragging != 1) return;
    // A move keeps the size and stays inside 0..w x 0..h.
    const int64_t L = r.left, T = r.top, R = r.right, B = r.bottom;
    // The distances from pointer to edges are taken once, at the first move after the press, and
    // reused for the rest of the drag; this keeps the rectangle from jumping to the pointer.
    if (r.offsetsCaptured == 0) {
        dragOffsets[0] = SaturateToInt32(x - L);
        dragOffsets[1] = SaturateToInt32(R - x);
        dragOffsets[2] = SaturateToInt32(y - T);
        dragOffsets[3] = SaturateToInt32(B - y);
        r.offsetsCaptured = 1;
    }
    const int64_t dl = dragOffsets[0], dr = dragOffsets[1], dt = dragOffsets[2], db = dragOffsets[3];
    // Take edges 10 and 60 grabbed at 30, so dl is 20 and dr is 30. At x 15 the left edge would be
    // -5, so the result is 0 to 50. At x 390 with w 400 the right edge would be 420, so the result
    // is 350 to 400.
    const int64_t newRight = x - dl < 0 ? R - L : x + dr;
    const int64_t newBottom = y - dt < 0 ? B - T : y + db;
    r.left = SaturateToInt32(w < newRight ? w + L - R : x - dl < 0 ? 0 : x - dl);
    r.top = SaturateToInt32(h < newBottom ? h + T - B : y - dt < 0 ? 0 : y - dt);
    r.right = SaturateToInt32(w < newRight ? w : newRight);
    r.bottom = SaturateToInt32(h < newBottom ? h : newBottom);
    SetShape(IDC_SIZEALL);
}

void RectEditor::ReportSizes(int32_t out[4]) const {
    // Zeros stand for a missing rectangle. The order is Min width, Min height, Max width, Max
    // height.
    for (int i = 0; i < 4; ++i) out[i] = 0;
    if (loaded != 1) return;
    for (int i = 0; i < 2; ++i) {
        if (!used[i]) continue;
        out[2 * i] = SaturateToInt32(Width(slots[i]));
        out[2 * i + 1] = SaturateToInt32(Height(slots[i]));
    }
}

// ------------------------------------------------------------- uiMode-2 regions

bool PutRegion(RoiRect rects[3], const char* text) {
    int32_t n = 0;
    // Reads the number alone first, because the region it names supplies the defaults for the full
    // read below.
    if (ReadExchangeInts(text, &n, 1) != 1 || n < 1 || n > 3) return false;
    RoiRect& r = rects[n - 1];
    int32_t v[5] = {n, r.left, r.top, r.right, r.bottom};
    ReadExchangeInts(text, v, 5);
    r.left = v[1];
    r.top = v[2];
    // "1&10&20&100&50" gives 10, 20, 110, 70. With fields missing, the old right edge serves as
    // the width: "2&50" on 10, 20, 110, 220 gives 50, 20, 160, 240.
    r.right = SaturateToInt32(int64_t{v[3]} + v[1]);
    r.bottom = SaturateToInt32(int64_t{v[4]} + v[2]);
    return true;
}

void FormatRegions(const RoiRect rects[3], char* out, size_t outSize) {
    if (!out || outSize == 0) return;
    out[0] = '\0';
    size_t used = 0;
    // snprintf returns the length it wanted, so after a cut used can pass outSize; testing it
    // first keeps outSize - used from wrapping around.
    for (int i = 0; i < 3 && used < outSize; ++i) {
        const RoiRect& r = rects[i];
        int n = std::snprintf(out + used, outSize - used, "%s%d&%d&%d&%d&%d", i == 0 ? "" : "|", i + 1, r.left,
                              r.top, r.right, r.bottom);
        if (n < 0) break;
        used += static_cast<size_t>(n);
    }
}

void PutRegionOfInterest(ControlRecord& control, const char* text) {
    if (!text) text = "";
    switch (control.player.uiMode.load()) {
    case 2:
        PutRegion(control.roiRects, text);
        break;
    case 6:
        // rectSpec persists between puts, so fields the text lacks repeat the previous ones. The
        // sixth value is the event id that RectEditorRelease raises.
        ReadExchangeInts(text, control.rectSpec, 6);
        // Slots are numbered from 1 in the text. Widening before the subtraction avoids overflow
        // at the lowest 32-bit value, and Add refuses the negative index.
        control.rectEditor.Add(int64_t{control.rectSpec[0]} - 1, control.rectSpec[1], control.rectSpec[2],
                               control.rectSpec[3], control.rectSpec[4]);
        break;
    case 9:
        // An empty pair again: both zones there, nothing drawn yet.
        if (text[0] == '0') StartFreshPair(control);
        break;
    default:
        break;
    }
}

bool GetRegionOfInterest(const ControlRecord& control, char* out, size_t outSize) {
    // Read once, so that both tests below see the same mode even if it changes meanwhile.
    const int32_t mode = control.player.uiMode.load();
    if (mode == 0 || mode == 1) return false;
    if (mode == 6) WriteExchangeInts(out, outSize, control.rectReport, 8);
    else FormatRegions(control.roiRects, out, outSize);
    return true;
}

namespace {

// Four zeros mark a free slot, so a put such as "2&0&0&0&0" frees region 2.
bool IsEmpty(const RoiRect& r) { return r.left == 0 && r.top == 0 && r.right == 0 && r.bottom == 0; }

}  // namespace

void DrawRegionLayer(ControlRecord& control, HDC dc) {
    DrawStep step(dc);
    step.HollowBrush();
    step.UsePen(step.Pen(PS_SOLID, 1, RGB(255, 0, 0)));
    if (control.selectionState == 1)
        DrawBox(dc, control.selStartX, control.selStartY, control.selEndX, control.selEndY);
    int32_t count = 0;
    while (count < 3 && !IsEmpty(control.roiRects[count])) ++count;
    // Replaces the provisional count made by RegionRelease with the number of filled slots before
    // the first gap. A rectangle stored just below is counted from the next paint on.
    control.roiCount = count;
    if (control.selectionState == 2) {
        // With maxRegionIndex 1, counts 0 and 1 may still store, making two regions. Corners are
        // stored as dragged, so a drag to the left leaves right smaller than left.
        if (count <= control.player.maxRegionIndex && count < 3 && control.selStartX != control.selEndX &&
            control.selStartY != control.selEndY)
            control.roiRects[count] = {control.selStartX, control.selStartY, control.selEndX, control.selEndY};
        // Cleared even when the rectangle was refused, so one release is handled only once.
        control.selectionState = 0;
    }
    for (int i = 0; i < 3; ++i) {
        const RoiRect& r = control.roiRects[i];
        if (!IsEmpty(r)) DrawBox(dc, r.left, r.top, r.right, r.bottom);
    }
}

// ------------------------------------------------------------- pointer steps

void RecordPress(ControlRecord& control, int32_t x, int32_t y) {
    control.dragState = 1;
    control.selectionState = 1;
    control.selStartX = control.selEndX = x;
    control.selStartY = control.selEndY = y;
}

bool OverlayDragMove(ControlRecord& control, int32_t x, int32_t y) {
    const int32_t mode = control.player.uiMode.load();
    if (control.dragState != 1) return false;
    if (!(mode == 2 && control.roiCount <= control.player.maxRegionIndex) && mode != 4 && mode != 6) return false;
    control.selEndX = x;
    control.selEndY = y;
    DebugPrintf("%d,%d\n", x, y);
    int32_t w, h;
    {
        // The frame size changes under this lock on the video thread. It is released before
        // PointerMove, which needs only the copied numbers.
        Lock hold(control.controlLock);
        w = control.frameWidth;
        h = control.frameHeight;
    }
    control.rectEditor.PointerMove(x, y, w, h);
    return true;
}

bool RegionRelease(ControlRecord& control, int32_t x, int32_t y) {
    const int32_t mode = control.player.uiMode.load();
    if (!(mode == 2 && control.roiCount <= control.player.maxRegionIndex) && mode != 3) return false;
    control.dragState = 0;
    ++control.polylineCount;
    control.selEndX = x;
    control.selEndY = y;
    control.selectionState = 2;
    // Counted ahead of the paint, so the limit already holds for input arriving before it: with
    // maxRegionIndex 0, a second release is refused at once.
    if (x != control.selStartX && y != control.selStartY) ++control.roiCount;
    return true;
}

void RectEditorPress(ControlRecord& control, int32_t x, int32_t y) { control.rectEditor.ButtonDown(x, y); }

void RectEditorRelease(ControlRecord& control) {
    int32_t sizes[4];
    // Sizes are taken before the event, so the text describes the rectangles as the drag left
    // them, whatever the sink changes.
    control.rectEditor.ReportSizes(sizes);
    char text[64];
    std::snprintf(text, sizeof text, "%d&%d&%d&%d", sizes[0], sizes[1], sizes[2], sizes[3]);
    if (control.shell) control.shell->RaiseRegionCompleted(control.rectSpec[5], text);
    control.rectEditor.EndDrag();
}

}  // namespace tamsk
