/*
 * Drawing helpers for the overlays on top of GDI: fonts, arrow heads, boxes and ellipses kept
 * within range, and the DrawStep scope. Coordinates are worked out in 64 bits or in double and
 * saturated on the way back to 32 bits. A DrawStep creates and owns its pens, brushes and fonts,
 * selects them into the device context, and on destruction restores what was there before it
 * deletes them.
 */
#include "control/style.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>

namespace tamsk {

// The caller owns the returned font; DrawStep::Font passes it to Own, which takes over the
// deletion.
HFONT CreateOverlayFont(const char* face, int32_t size) {
    return CreateFontA(OverlayFontSize(size), 0, 0, 0, FW_BOLD, 0, 0, 0, DEFAULT_CHARSET, OUT_OUTLINE_PRECIS, CLIP_DEFAULT_PRECIS,
                       DEFAULT_QUALITY, 0, face);
}

namespace {

// Truncation toward zero that saturates instead of overflowing.
int32_t Truncate(double v) {
    // Converting NaN or an out-of-range double to an integer is undefined in C++, so these cases
    // are settled before the cast.
    if (std::isnan(v)) return 0;
    if (v >= 2147483647.0) return INT32_MAX;
    if (v <= -2147483648.0) return INT32_MIN;
    return static_cast<int32_t>(v);
}

int32_t Saturate(int64_t v) {
    if (v > INT32_MAX) return INT32_MAX;
    if (v < INT32_MIN) return INT32_MIN;
    return static_cast<int32_t>(v);
}

}  // namespace

// Returns the outer ends of the two barbs for a tip p and a tail q. With p = (10, 0) and q = (0,
// 0) the base point is (5, 0), the vector from tip to base is (-5, 0), and turning it a quarter
// each way gives e1 = (5, 5) and e2 = (5, -5).
ArrowBarbs ArrowHead(POINT p, POINT q) {
    // The line through the tip and the tail.
    double m = q.x == p.x ? 0.0 : static_cast<double>(static_cast<int64_t>(q.y) - p.y) /
                                      static_cast<double>(static_cast<int64_t>(q.x) - p.x);
    double c = p.y - p.x * m;
    int64_t dx = std::llabs(static_cast<int64_t>(p.x) - q.x);
    int64_t dy = std::llabs(static_cast<int64_t>(p.y) - q.y);
    // The base point, 5 pixels back from the tip along the dominant axis.
    POINT b;
    if (dx > dy) {
        b.x = Saturate(p.x >= q.x ? static_cast<int64_t>(p.x) - 5 : static_cast<int64_t>(p.x) + 5);
        b.y = Truncate(b.x * m + c);
    } else {
        b.y = Saturate(p.y >= q.y ? static_cast<int64_t>(p.y) - 5 : static_cast<int64_t>(p.y) + 5);
        // In this branch dy is at least dx, so m is 0 only when p.x equals q.x; otherwise its
        // magnitude is 1 or more and the division is well behaved.
        b.x = m == 0.0 ? p.x : Truncate((b.y - c) / m);
    }
    int64_t vx = static_cast<int64_t>(b.x) - p.x, vy = static_cast<int64_t>(b.y) - p.y;
    ArrowBarbs out;
    out.e1 = {Saturate(b.x + vy), Saturate(b.y - vx)};
    out.e2 = {Saturate(b.x - vy), Saturate(b.y + vx)};
    return out;
}

// ------------------------------------------------------------- Box shapes

namespace {

// Beyond the widest pen of the overlays.
constexpr int64_t kClampMargin = 8;

struct ClampedBox {
    int32_t left, top, right, bottom;
};

// False when the box lies wholly outside the surface.
bool ClampToSurface(HDC dc, int64_t l, int64_t t, int64_t r, int64_t b, ClampedBox* out) {
    // The corners may come in either order; the tests below need them sorted.
    if (l > r) std::swap(l, r);
    if (t > b) std::swap(t, b);
    SurfacePixels px;
    // Without surface pixels there are no bounds to test against, so the box is only saturated and
    // still drawn.
    if (GetSurfacePixels(dc, &px)) {
        const int64_t w = px.width, h = px.height;
        if (r < -kClampMargin || l > w + kClampMargin || b < -kClampMargin || t > h + kClampMargin) return false;
        // A far edge moves to just outside the surface, where its outline stays invisible: on a
        // surface 640 wide, r = 100000 becomes 648.
        l = std::clamp(l, -kClampMargin, w + kClampMargin);
        r = std::clamp(r, -kClampMargin, w + kClampMargin);
        t = std::clamp(t, -kClampMargin, h + kClampMargin);
        b = std::clamp(b, -kClampMargin, h + kClampMargin);
    }
    *out = {Saturate(l), Saturate(t), Saturate(r), Saturate(b)};
    return true;
}

}  // namespace

void DrawBox(HDC dc, int64_t left, int64_t top, int64_t right, int64_t bottom) {
    ClampedBox box;
    if (ClampToSurface(dc, left, top, right, bottom, &box)) Rectangle(dc, box.left, box.top, box.right, box.bottom);
}

void DrawEllipseBox(HDC dc, int64_t left, int64_t top, int64_t right, int64_t bottom) {
    // An ellipse cut at the margin would change its visible arcs: only the
    // test against the surface applies, then the box as it is.
    ClampedBox box;
    if (ClampToSurface(dc, left, top, right, bottom, &box))
        Ellipse(dc, Saturate(std::min(left, right)), Saturate(std::min(top, bottom)),
                Saturate(std::max(left, right)), Saturate(std::max(top, bottom)));
}

// ------------------------------------------------------------- DrawStep

DrawStep::~DrawStep() {
    if (dc_) {
        // The original objects go back first, because a GDI object must not be deleted while it is
        // selected into a device context.
        if (penSaved_) SelectObject(dc_, oldPen_);
        if (brushSaved_) SelectObject(dc_, oldBrush_);
        if (fontSaved_) SelectObject(dc_, oldFont_);
        if (ropSaved_) SetROP2(dc_, oldRop_);
    }
    for (int i = 0; i < ownedCount_; ++i) DeleteObject(owned_[i]);
}

HGDIOBJ DrawStep::Own(HGDIOBJ obj) {
    if (!obj) return nullptr;
    // When the table is full the new object is deleted at once and null is returned; Use ignores
    // null, so the earlier selection stays in force.
    if (ownedCount_ == static_cast<int>(sizeof owned_ / sizeof owned_[0])) {
        DeleteObject(obj);
        return nullptr;
    }
    owned_[ownedCount_++] = obj;
    return obj;
}

HPEN DrawStep::Pen(int32_t style, int32_t width, COLORREF color) { return Own(CreatePen(style, width, color)); }

HBRUSH DrawStep::Brush(COLORREF color) { return Own(CreateSolidBrush(color)); }

HFONT DrawStep::Font(const char* face, int32_t size) { return Own(CreateOverlayFont(face, size)); }

void DrawStep::Use(HGDIOBJ obj, HGDIOBJ* original, bool* saved) {
    if (!dc_ || !obj) return;
    HGDIOBJ previous = SelectObject(dc_, obj);
    // Only the first selection is remembered. A second UsePen gets back a pen selected earlier in
    // this step, and saving that would lose the original.
    if (!*saved && previous) {
        *original = previous;
        *saved = true;
    }
}

void DrawStep::UsePen(HPEN pen) { Use(pen, &oldPen_, &penSaved_); }
void DrawStep::UseBrush(HBRUSH brush) { Use(brush, &oldBrush_, &brushSaved_); }
void DrawStep::UseFont(HFONT font) { Use(font, &oldFont_, &fontSaved_); }

void DrawStep::RasterMode(int32_t mode) {
    if (!dc_) return;
    int32_t previous = SetROP2(dc_, mode);
    // SetROP2 returns 0 on failure, which is no mode to restore; as with the objects, only the
    // first previous mode is kept.
    if (!ropSaved_ && previous != 0) {
        oldRop_ = previous;
        ropSaved_ = true;
    }
}

}  // namespace tamsk
