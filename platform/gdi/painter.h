// Internal: the painter core that does all pixel work of the drawing layer.
//
// Every pixel that any operation changes is written by WriteRun: it clips the
// run to the canvas and applies the raster mode, and nothing else writes
// pixels. The figures below only decide which runs to write.
//
// Pixel rules (coordinates are pixel indices; (x, y) is the pixel whose
// top-left corner is at x, y):
// - Lines: one pixel per step along the major axis, the minor coordinate
//   rounded to nearest (a tie rounds towards the start); the end point is not
//   drawn. A pen of width w puts w pixels across the line at each step,
//   centred on it; an even width puts its extra pixel below or to the right.
//   Dotted pens draw the steps 0, 2, 4, ... counted from the line's start.
// - Rectangles and ellipses (l, t, r, b): the figure covers columns l..r-1
//   and rows t..b-1 for a 1-pixel pen; a wider pen grows it outwards on both
//   sides as a line would be (3 pixels: one column and row beyond each
//   side). The outline is the w outermost pixels of the figure, peeled off
//   one 4-connected layer at a time; the rest is the interior, painted with
//   the brush. Outline and interior never share a pixel. With a null pen
//   the brush fills the whole figure of a 1-pixel pen.
//   Dotted outlines: a row's piece of the outline longer than the pen width
//   draws every other pixel (even distance from the figure's left column),
//   shorter pieces are drawn on every other row (even distance from the
//   figure's top row).
// - Polygons: a pixel belongs to the interior when its centre (x + 0.5,
//   y + 0.5) lies inside by the even-odd rule; the outline is then drawn as
//   lines from each vertex to the next, the last back to the first.
#pragma once

#include <cstdint>

#include "platform/gdi/gdi.h"

namespace tamsk::gdi {

struct Canvas {
    uint8_t* bits = nullptr;  // B, G, R per pixel, rows of `pitch` bytes
    int32_t width = 0, height = 0, pitch = 0;
};

// A colour with the raster mode (R2_*) it is written through.
struct Ink {
    uint8_t b = 0, g = 0, r = 0;
    uint8_t rop = R2_COPYPEN;
};
Ink MakeInk(COLORREF color, int32_t rop2);

// What a run writes: the ink, weighted by one coverage byte per pixel when
// `cover` is set (0 leaves the pixel, 255 writes it fully), or, when `pixels`
// is set, a plain copy of those B, G, R pixels.
struct Paint {
    Ink ink;
    const uint8_t* cover = nullptr;
    const uint8_t* pixels = nullptr;
};

// The one pixel-write path: pixels [x0, x1) of row y. cover and pixels, when
// set, describe the run from x0 on.
void WriteRun(const Canvas& c, int64_t y, int64_t x0, int64_t x1, const Paint& paint);

struct Stroke {
    Ink ink;
    int32_t width = 1;
    bool dotted = false;
    bool visible = true;  // false for a null pen
};

void DrawLine(const Canvas& c, int64_t x0, int64_t y0, int64_t x1, int64_t y1, const Stroke& pen);
// fill null: the interior is left untouched.
void DrawRectangle(const Canvas& c, int64_t l, int64_t t, int64_t r, int64_t b, const Stroke& pen, const Ink* fill);
void DrawEllipse(const Canvas& c, int64_t l, int64_t t, int64_t r, int64_t b, const Stroke& pen, const Ink* fill);
void FillPolygon(const Canvas& c, const POINT* points, int32_t count, const Ink& fill);
// Copies a w x h block; both canvases clip it. src may be dst.
void CopyBlock(const Canvas& dst, int64_t x, int64_t y, int64_t w, int64_t h, const Canvas& src, int64_t sx,
               int64_t sy);

}  // namespace tamsk::gdi
