// What every overlay shares: colours from the host's triples, the one
// overlay font, the arrow-head construction, and DrawStep, which makes each
// drawing step leave the surface's selections as it found them.
#pragma once

#include <cstdint>

#include "platform/gdi/gdi.h"

namespace tamsk {

// The colour of a host triple {r, g, b}: the low 8 bits of each.
constexpr COLORREF ColorOf(const int32_t rgb[3]) { return RGB(rgb[0], rgb[1], rgb[2]); }

// The overlay font: height size, bold, face (empty: the default face).
// The size goes through OverlayFontSize first.
HFONT CreateOverlayFont(const char* face, int32_t size);
// The font height a size stands for: a negative size is its absolute
// value, 0 and INT32_MIN are the platform's default (0), and sizes above
// kMaxOverlayFontSize pixels are taken as that.
constexpr int32_t kMaxOverlayFontSize = 1024;
constexpr int32_t OverlayFontSize(int32_t size) {
    if (size == INT32_MIN) return 0;
    if (size < 0) size = -size;
    return size > kMaxOverlayFontSize ? kMaxOverlayFontSize : size;
}

// Outlines with the current pen and brush whose corners may lie anywhere
// (host values computed in 64 bits). What lies beyond the surface is cut
// away before the raster sees it: box edges are clamped to just outside
// the surface, so an edge outside stays outside, and a shape wholly outside
// is not drawn at all.
void DrawBox(HDC dc, int64_t left, int64_t top, int64_t right, int64_t bottom);
void DrawEllipseBox(HDC dc, int64_t left, int64_t top, int64_t right, int64_t bottom);

// The two barb points of an arrow head whose tip is tip and whose barbs lie
// towards tail. Integer points, double slope and intercept, every conversion
// to an integer truncating toward zero (saturating at the 32-bit range).
struct ArrowBarbs {
    POINT e1, e2;
};
ArrowBarbs ArrowHead(POINT tip, POINT tail);

// One drawing step on a surface. The pens, brushes and fonts the step makes
// through it belong to it; whatever the step selects, the surface gets its
// previous pen, brush and font back when the step ends, the raster mode is
// restored, and the step's own objects are released. Text colour,
// background mode and alignment are not touched: they stay in force as the
// surface's state, as drawing steps expect.
class DrawStep {
public:
    explicit DrawStep(HDC dc) : dc_(dc) {}
    ~DrawStep();
    DrawStep(const DrawStep&) = delete;
    DrawStep& operator=(const DrawStep&) = delete;

    HDC dc() const { return dc_; }

    // Make an object owned by the step (not yet selected); null on failure.
    HPEN Pen(int32_t style, int32_t width, COLORREF color);
    HBRUSH Brush(COLORREF color);
    HFONT Font(const char* face, int32_t size);

    // Select an object of the step, or a stock object (GetStockObject).
    void UsePen(HPEN pen);
    void UseBrush(HBRUSH brush);
    void UseFont(HFONT font);
    void HollowBrush() { UseBrush(GetStockObject(NULL_BRUSH)); }
    // Sets the raster mode until the step ends.
    void RasterMode(int32_t mode);

private:
    HGDIOBJ Own(HGDIOBJ obj);
    void Use(HGDIOBJ obj, HGDIOBJ* original, bool* saved);

    HDC dc_;
    HGDIOBJ owned_[8] = {};
    int ownedCount_ = 0;
    HGDIOBJ oldPen_ = nullptr, oldBrush_ = nullptr, oldFont_ = nullptr;
    bool penSaved_ = false, brushSaved_ = false, fontSaved_ = false;
    int32_t oldRop_ = 0;
    bool ropSaved_ = false;
};

}  // namespace tamsk
