// The drawing layer: a software raster over 24-bit top-down BGR bitmaps.
//
// Surfaces (HDC) are memory surfaces that a bitmap is selected into, or the
// surface of a window (made by the window layer through
// CreateWindowSurface). A surface keeps its current pen, brush, font, text
// colour, background mode, text alignment, raster mode and current position
// from one drawing step to the next. Objects are handles that their users
// create and release; releasing a selected object fails.
#pragma once

#include <cstdint>

namespace tamsk {

using BOOL = int32_t;
// tamsk-internal-begin
// The control's own spelling of the two values. Toolkits define TRUE and
// FALSE as macros, so hosts never see these: the installed header leaves
// them out.
constexpr BOOL TRUE = 1;
constexpr BOOL FALSE = 0;
// tamsk-internal-end
using COLORREF = uint32_t;  // 0x00BBGGRR
using BYTE = uint8_t;

struct RECT {
    int32_t left, top, right, bottom;
};
struct POINT {
    int32_t x, y;
};

struct GdiObject;  // pens, brushes, fonts and bitmaps
struct Surface;
using HGDIOBJ = GdiObject*;
using HPEN = GdiObject*;
using HBRUSH = GdiObject*;
using HFONT = GdiObject*;
using HBITMAP = GdiObject*;
using HDC = Surface*;

// The colour of an r, g, b triple from the low 8 bits of each.
constexpr COLORREF RGB(int32_t r, int32_t g, int32_t b) {
    return (static_cast<COLORREF>(b & 0xFF) << 16) | (static_cast<COLORREF>(g & 0xFF) << 8) |
           static_cast<COLORREF>(r & 0xFF);
}
constexpr BYTE GetRValue(COLORREF c) { return c & 0xFF; }
constexpr BYTE GetGValue(COLORREF c) { return (c >> 8) & 0xFF; }
constexpr BYTE GetBValue(COLORREF c) { return (c >> 16) & 0xFF; }

// Pen styles, raster modes, background modes, text alignment.
constexpr int32_t PS_SOLID = 0;
constexpr int32_t PS_DOT = 2;
constexpr int32_t PS_NULL = 5;      // draws nothing
constexpr int32_t PS_STYLE15 = 15;  // drawn solid
constexpr int32_t R2_MASKPEN = 9;
constexpr int32_t R2_COPYPEN = 13;
constexpr int32_t R2_XORPEN = 7;
constexpr int32_t R2_NOP = 11;
constexpr int32_t TRANSPARENT = 1;
constexpr int32_t OPAQUE = 2;
constexpr uint32_t TA_LEFT = 0;
constexpr uint32_t TA_TOP = 0;
constexpr uint32_t TA_RIGHT = 2;
constexpr uint32_t TA_CENTER = 6;
constexpr uint32_t TA_BOTTOM = 8;
constexpr uint32_t TA_BASELINE = 24;
constexpr int32_t WHITE_BRUSH = 0;
constexpr int32_t BLACK_BRUSH = 4;
constexpr int32_t NULL_BRUSH = 5;
constexpr int32_t WHITE_PEN = 6;
constexpr int32_t BLACK_PEN = 7;
constexpr int32_t NULL_PEN = 8;
constexpr int32_t SYSTEM_FONT = 13;  // the default bold sans face
constexpr uint32_t SRCCOPY = 0x00CC0020;
constexpr uint32_t DIB_RGB_COLORS = 0;
constexpr uint32_t BI_RGB = 0;
constexpr uint32_t GDI_ERROR = 0xFFFFFFFF;

// Font parameters the control uses.
constexpr int32_t FW_NORMAL = 400;
constexpr int32_t FW_BOLD = 700;
constexpr uint32_t DEFAULT_CHARSET = 1;
constexpr uint32_t OUT_OUTLINE_PRECIS = 8;
constexpr uint32_t CLIP_DEFAULT_PRECIS = 0;
constexpr uint32_t DEFAULT_QUALITY = 0;

struct BITMAPINFOHEADER {
    uint32_t biSize;  // 40
    int32_t biWidth;
    int32_t biHeight;  // negative: rows top to bottom
    uint16_t biPlanes;
    uint16_t biBitCount;
    uint32_t biCompression;
    uint32_t biSizeImage;
    int32_t biXPelsPerMeter;
    int32_t biYPelsPerMeter;
    uint32_t biClrUsed;
    uint32_t biClrImportant;
};
struct BITMAPINFO {
    BITMAPINFOHEADER bmiHeader;
    uint32_t bmiColors[1];
};

// Bytes per row of a 24-bit bitmap: 3 per pixel, padded to a multiple of 4.
constexpr int32_t DibPitch(int32_t width) { return (width * 3 + 3) & ~3; }

// ---- Surfaces and bitmaps
HDC CreateCompatibleDC(HDC reference);  // reference may be null
BOOL DeleteDC(HDC dc);
// A 24-bit top-down section (biHeight < 0); *bits receives its pixels.
// Width or height of 0 or less, or too large, fail with null.
HBITMAP CreateDIBSection(HDC dc, const BITMAPINFO* info, uint32_t usage, void** bits, void* section,
                         uint32_t offset);
HGDIOBJ SelectObject(HDC dc, HGDIOBJ obj);  // returns the previous object
BOOL DeleteObject(HGDIOBJ obj);             // fails while selected anywhere
HGDIOBJ GetStockObject(int32_t which);      // the *_BRUSH, *_PEN, SYSTEM_FONT above; never released

// ---- Drawing objects
// PS_DOT draws every other pixel, PS_NULL nothing, every other style solid.
// Widths below 1 draw 1 pixel wide, widths above 64 are 64.
HPEN CreatePen(int32_t style, int32_t width, COLORREF color);
HBRUSH CreateSolidBrush(COLORREF color);
// height > 0: cell height in pixels (ascent + descent); height < 0: em size
// in pixels; 0: a 16-pixel cell. An empty or null face is the sans face, a
// face that is not installed falls back to it. Weight 600 and more is bold.
// The default font of a surface is this font with height 0, weight 700 and
// no face. The width and angle parameters are not used.
HFONT CreateFontA(int32_t height, int32_t width, int32_t escapement, int32_t orientation, int32_t weight,
                  uint32_t italic, uint32_t underline, uint32_t strikeOut, uint32_t charSet,
                  uint32_t outPrecision, uint32_t clipPrecision, uint32_t quality, uint32_t pitchAndFamily,
                  const char* faceName);

// ---- Surface state
// Modes 1 to 16 (others are refused with 0); returns the previous mode. The
// mode applies to what pens and brushes draw; text and BitBlt always copy.
int32_t SetROP2(HDC dc, int32_t mode);
int32_t SetBkMode(HDC dc, int32_t mode);
COLORREF SetTextColor(HDC dc, COLORREF color);
uint32_t SetTextAlign(HDC dc, uint32_t align);
COLORREF SetBkColor(HDC dc, COLORREF color);  // the box of OPAQUE text
BOOL GetCurrentPositionEx(HDC dc, POINT* point);

// ---- Drawing
BOOL MoveToEx(HDC dc, int32_t x, int32_t y, POINT* previous);
BOOL LineTo(HDC dc, int32_t x, int32_t y);  // end point not drawn
BOOL Rectangle(HDC dc, int32_t left, int32_t top, int32_t right, int32_t bottom);
BOOL Ellipse(HDC dc, int32_t left, int32_t top, int32_t right, int32_t bottom);
BOOL Polygon(HDC dc, const POINT* points, int32_t count);
BOOL TextOutA(HDC dc, int32_t x, int32_t y, const char* text, int32_t length);
// SRCCOPY only; the parts of the block outside either surface are skipped.
BOOL BitBlt(HDC dst, int32_t x, int32_t y, int32_t w, int32_t h, HDC src, int32_t sx, int32_t sy,
            uint32_t rop);

// ---- For the window layer, hosts and tests
// A surface with its own 24-bit pixels of the given size, used as a window's
// paint surface; it keeps its content and state across paints.
HDC CreateWindowSurface(int32_t width, int32_t height);
// Resizes a window surface (content of the overlapping area is kept).
BOOL ResizeWindowSurface(HDC dc, int32_t width, int32_t height);
// The pixels of whatever the surface draws into (its selected bitmap, or its
// own pixels for a window surface); false when it has none.
struct SurfacePixels {
    uint8_t* bits;
    int32_t width;
    int32_t height;
    int32_t pitch;
};
bool GetSurfacePixels(HDC dc, SurfacePixels* out);

// Live objects of the process, by kind, for leak checks.
struct GdiCounts {
    long pens, brushes, fonts, bitmaps, surfaces;
};
GdiCounts GetGdiCounts();

}  // namespace tamsk
