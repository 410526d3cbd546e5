// Drawing operations: each turns the surface's state into inks and strokes
// and hands the figure to the painter.
#include <vector>

#include "platform/gdi/font.h"
#include "platform/gdi/objects.h"
#include "platform/gdi/painter.h"

namespace tamsk {

using gdi::Canvas;
using gdi::Ink;
using gdi::Stroke;

namespace {

// If the pixels cannot be fetched, the result is a default Canvas; the callers pass it on to the
// painter without checking and still report success.
Canvas CanvasOf(HDC dc) {
    SurfacePixels px{};
    if (!GetSurfacePixels(dc, &px)) return {};
    return {px.bits, px.width, px.height, px.pitch};
}

Stroke StrokeOf(HDC dc) {
    // The pen must not be null here, whereas FillOf accepts a missing brush and treats it as
    // hollow.
    const GdiObject* pen = dc->pen;
    Stroke s;
    s.ink = gdi::MakeInk(pen->color, dc->rop2);
    s.width = pen->penWidth;
    s.dotted = pen->penStyle == PS_DOT;
    s.visible = pen->penStyle != PS_NULL;
    return s;
}

// The brush's ink, or false for a hollow brush.
bool FillOf(HDC dc, Ink* ink) {
    const GdiObject* brush = dc->brush;
    if (!brush || brush->hollow) return false;
    *ink = gdi::MakeInk(brush->color, dc->rop2);
    return true;
}

// Decodes UTF-8; each byte of a malformed sequence becomes U+FFFD.
void DecodeUtf8(const char* text, int32_t length, std::vector<uint32_t>* out) {
    out->clear();
    const auto* s = reinterpret_cast<const uint8_t*>(text);
    int32_t i = 0;
    while (i < length) {
        uint32_t c = s[i];
        // The high bits of the lead byte give the number of continuation bytes: 0xE2 >> 4 is 0xE,
        // so two follow. A stray continuation byte such as 0x82 matches no pattern and gets -1.
        int extra = c < 0x80 ? 0 : (c >> 5) == 0x6 ? 1 : (c >> 4) == 0xE ? 2 : (c >> 3) == 0x1E ? 3 : -1;
        if (extra == 0) {
            out->push_back(c);
            ++i;
            continue;
        }
        // A sequence cut off by the end of the text fails here, before any byte past the end is
        // read.
        bool ok = extra > 0 && i + extra < length;
        uint32_t cp = extra == 1 ? c & 0x1F : extra == 2 ? c & 0x0F : c & 0x07;
        // Each continuation byte adds six bits. For E2 82 AC, cp goes from 0x2 to 0x82 to 0x20AC.
        for (int k = 1; ok && k <= extra; ++k) {
            uint32_t n = s[i + k];
            if ((n & 0xC0) != 0x80) ok = false;
            cp = (cp << 6) | (n & 0x3F);
        }
        static constexpr uint32_t kMin[4] = {0, 0x80, 0x800, 0x10000};
        // Rejects overlong forms, surrogates and values beyond Unicode: C0 80 decodes to 0, below
        // the two-byte minimum of 0x80. Testing ok first also keeps an extra of -1 from indexing
        // kMin.
        if (ok && (cp < kMin[extra] || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF))) ok = false;
        if (ok) {
            out->push_back(cp);
            i += extra + 1;
        } else {
            out->push_back(0xFFFD);
            // Stepping one byte lets whatever follows a broken lead be decoded afresh: C3 41 gives
            // U+FFFD and then the letter A.
            ++i;
        }
    }
}

}  // namespace

// Built on the first call and shared from then on; TextOutA falls back to it when the surface has
// no font selected.
GdiObject* DefaultFontObject() {
    static GdiObject* font = [] {
        GdiObject* f = NewStockObject(GdiKind::Font);
        f->face = gdi::OpenFace(0, FW_BOLD, false, "");
        return f;
    }();
    return font;
}

// Height and weight rules: font.cpp. Width, escapement, orientation,
// underline, strike-out, character set, precision, quality and pitch are
// accepted and not used: text is drawn upright at the face's own widths.
HFONT CreateFontA(int32_t height, int32_t width, int32_t escapement, int32_t orientation, int32_t weight,
                  uint32_t italic, uint32_t underline, uint32_t strikeOut, uint32_t charSet,
                  uint32_t outPrecision, uint32_t clipPrecision, uint32_t quality, uint32_t pitchAndFamily,
                  const char* faceName) {
    auto* f = new GdiObject(GdiKind::Font);
    f->face = gdi::OpenFace(height, weight, italic != 0, faceName);
    RegisterFont(f);
    return f;
}

BOOL LineTo(HDC dc, int32_t x, int32_t y) {
    if (!dc) return FALSE;
    gdi::DrawLine(CanvasOf(dc), dc->curX, dc->curY, x, y, StrokeOf(dc));
    // The current position moves to the end point even with an invisible pen, so successive calls
    // chain into a connected path.
    dc->curX = x;
    dc->curY = y;
    return TRUE;
}

namespace {

using BoxShape = void (*)(const Canvas&, int64_t, int64_t, int64_t, int64_t, const Stroke&, const Ink*);

// A shape in a box: corners in any order, outline with the pen, interior
// with the brush (none for a hollow brush).
BOOL DrawInBox(HDC dc, BoxShape shape, int32_t left, int32_t top, int32_t right, int32_t bottom) {
    if (!dc) return FALSE;
    if (left > right) std::swap(left, right);
    if (top > bottom) std::swap(top, bottom);
    Ink fill;
    bool filled = FillOf(dc, &fill);
    // The shape receives a pointer to a local ink, valid only during the call; null means no
    // interior.
    shape(CanvasOf(dc), left, top, right, bottom, StrokeOf(dc), filled ? &fill : nullptr);
    return TRUE;
}

}  // namespace

BOOL Rectangle(HDC dc, int32_t left, int32_t top, int32_t right, int32_t bottom) {
    return DrawInBox(dc, gdi::DrawRectangle, left, top, right, bottom);
}

BOOL Ellipse(HDC dc, int32_t left, int32_t top, int32_t right, int32_t bottom) {
    return DrawInBox(dc, gdi::DrawEllipse, left, top, right, bottom);
}

BOOL Polygon(HDC dc, const POINT* points, int32_t count) {
    if (!dc || !points || count < 2) return FALSE;
    const Canvas canvas = CanvasOf(dc);
    Ink fill;
    // The interior goes first so that the outline is drawn over it.
    if (FillOf(dc, &fill)) gdi::FillPolygon(canvas, points, count, fill);
    const Stroke pen = StrokeOf(dc);
    for (int32_t i = 0; i < count; ++i) {
        const POINT& a = points[i];
        // The last point joins back to the first, so callers need not repeat it.
        const POINT& b = points[i + 1 == count ? 0 : i + 1];
        gdi::DrawLine(canvas, a.x, a.y, b.x, b.y, pen);
    }
    return TRUE;
}

// The text colour and the box of OPAQUE text are copied: the raster mode
// applies to pens and brushes only.
BOOL TextOutA(HDC dc, int32_t x, int32_t y, const char* text, int32_t length) {
    if (!dc || length < 0 || (!text && length > 0)) return FALSE;
    GdiObject* font = dc->font ? dc->font : DefaultFontObject();
    gdi::FontFace* face = font->face.get();
    // Checked before the empty-text case, so even zero characters fail without a usable face.
    if (!face || !face->ftFace) return FALSE;
    if (length == 0) return TRUE;
    const Canvas canvas = CanvasOf(dc);
    // Kept per thread so its storage is reused between calls; DecodeUtf8 clears the old contents.
    thread_local std::vector<uint32_t> codes;
    DecodeUtf8(text, length, &codes);

    // Held through both measuring and drawing, so GlyphFor and the glyph references it returns are
    // used only under the face's lock.
    std::lock_guard<std::mutex> guard(face->lock);
    int64_t width = 0;
    for (uint32_t c : codes) width += face->GlyphFor(c).advance;
    int64_t penX = x;
    // TA_CENTER includes the TA_RIGHT bit, so it doubles as the mask for horizontal alignment.
    // Centred text 101 wide at x = 200 starts at 150.
    switch (dc->textAlign & TA_CENTER) {
        case TA_CENTER: penX = x - width / 2; break;
        case TA_RIGHT: penX = x - width; break;
        default: break;
    }
    int64_t baseline = y;
    // TA_BASELINE likewise contains the TA_BOTTOM bit. With y = 100, ascent 12 and descent 4, the
    // baseline is 112 by default, 96 for TA_BOTTOM and 100 for TA_BASELINE.
    switch (dc->textAlign & TA_BASELINE) {
        case TA_BASELINE: break;
        case TA_BOTTOM: baseline = int64_t{y} - face->descent; break;
        default: baseline = int64_t{y} + face->ascent; break;
    }
    if (dc->bkMode == OPAQUE) {
        const gdi::Paint box{gdi::MakeInk(dc->bkColor, R2_COPYPEN), nullptr, nullptr};
        // The box is filled before the glyphs, which would otherwise be covered. Baseline 112,
        // ascent 12 and descent 4 fill rows 100 to 115.
        for (int64_t row = baseline - face->ascent; row < baseline + face->descent; ++row)
            gdi::WriteRun(canvas, row, penX, penX + width, box);
    }
    const Ink ink = gdi::MakeInk(dc->textColor, R2_COPYPEN);
    for (uint32_t c : codes) {
        // The margin of 64 leaves room for glyphs whose negative left offset reaches back onto the
        // canvas.
        if (penX >= int64_t{canvas.width} + 64) break;  // the rest lies beyond the right edge
        const gdi::Glyph& g = face->GlyphFor(c);
        const int64_t gx = penX + g.left;
        // A glyph wholly left of the canvas is not drawn, but its advance still counts.
        if (gx + g.width > 0) {
            for (int32_t r = 0; r < g.rows; ++r) {
                // Coverage rows are packed g.width entries apart, without padding.
                const gdi::Paint p{ink, g.cover.data() + static_cast<size_t>(r) * g.width, nullptr};
                // g.top counts upward from the baseline: with baseline 112 and top 9, the first
                // row is 103.
                gdi::WriteRun(canvas, baseline - g.top + r, gx, gx + g.width, p);
            }
        }
        penX += g.advance;
    }
    return TRUE;
}

BOOL BitBlt(HDC dst, int32_t x, int32_t y, int32_t w, int32_t h, HDC src, int32_t sx, int32_t sy,
            uint32_t rop) {
    // SRCCOPY is the only raster operation accepted; others return FALSE and copy nothing.
    if (!dst || !src || rop != SRCCOPY) return FALSE;
    gdi::CopyBlock(CanvasOf(dst), x, y, w, h, CanvasOf(src), sx, sy);
    return TRUE;
}

}  // namespace tamsk
