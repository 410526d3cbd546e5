// Internal: the records behind the drawing layer's handles.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>

#include "platform/gdi/gdi.h"

namespace tamsk {

namespace gdi {
struct FontFace;  // font.h
}

enum class GdiKind : uint8_t { Pen, Brush, Font, Bitmap };

struct GdiObject {
    GdiKind kind;
    bool stock = false;                // never released
    std::atomic<int32_t> selected{0};  // surfaces that hold it as current

    // Pens and brushes.
    COLORREF color = 0;
    int32_t penStyle = PS_SOLID;  // PS_SOLID, PS_DOT or PS_NULL once normalised
    int32_t penWidth = 1;
    bool hollow = false;  // NULL_BRUSH

    // Bitmaps: 24-bit top-down rows of `pitch` bytes; no pixels for the
    // stock bitmap that a fresh memory surface starts with.
    uint8_t* bits = nullptr;
    int32_t width = 0, height = 0, pitch = 0;

    // Fonts.
    std::shared_ptr<gdi::FontFace> face;

    explicit GdiObject(GdiKind k) : kind(k) {}
    ~GdiObject();
};

struct Surface {
    bool window = false;  // owns its pixels (a window's paint surface)
    uint8_t* own = nullptr;
    int32_t ownWidth = 0, ownHeight = 0, ownPitch = 0;

    GdiObject* pen = nullptr;
    GdiObject* brush = nullptr;
    GdiObject* font = nullptr;
    GdiObject* bitmap = nullptr;  // memory surfaces only

    COLORREF textColor = RGB(0, 0, 0);
    COLORREF bkColor = RGB(255, 255, 255);
    int32_t bkMode = OPAQUE;
    uint32_t textAlign = TA_LEFT | TA_TOP;
    int32_t rop2 = R2_COPYPEN;
    int32_t curX = 0, curY = 0;
};

// The shared default font (bold sans, default height); created on first use.
GdiObject* DefaultFontObject();
// A stock object: a valid handle that is never released nor counted.
GdiObject* NewStockObject(GdiKind kind);
// Registers and counts a font object made by CreateFontA.
void RegisterFont(GdiObject* font);

}  // namespace tamsk
