// Drawing-layer throughput on a 1280 x 720 surface: fills, outlines, lines,
// polygons, text and block copies, in operations per second.
#include <chrono>
#include <cmath>
#include <cstdio>
#include <functional>

#include "platform/gdi/gdi.h"

using namespace tamsk;

namespace {

// A row is 1280 x 3 = 3840 bytes, already a multiple of 4, so kW * kH * 3 is the exact bitmap size
// without row padding.
constexpr int32_t kW = 1280, kH = 720;

struct Frame {
    HDC dc = nullptr;
    HBITMAP bmp = nullptr;
    HGDIOBJ old = nullptr;
    Frame() {
        dc = CreateCompatibleDC(nullptr);
        BITMAPINFO bi{};
        // The negative height makes the bitmap top-down, with row 0 first in memory.
        bi.bmiHeader = {40, kW, -kH, 1, 24, BI_RGB, static_cast<uint32_t>(kW * kH * 3), 0, 0, 0, 0};
        void* bits = nullptr;
        bmp = CreateDIBSection(dc, &bi, DIB_RGB_COLORS, &bits, nullptr, 0);
        old = SelectObject(dc, bmp);
    }
    ~Frame() {
        // The bitmap must leave the DC before it is deleted, so the DC's first bitmap is selected
        // back.
        SelectObject(dc, old);
        DeleteObject(bmp);
        DeleteDC(dc);
    }
};

// Runs op until about 0.4 s have passed; prints operations per second.
void Measure(const char* name, const std::function<void(int)>& op) {
    using Clock = std::chrono::steady_clock;
    const auto start = Clock::now();
    int n = 0;
    double seconds = 0;
    do {
        // The clock is read once per 16 operations, which keeps its cost out of fast ones. n runs
        // on across batches, so op gets 0, 1, 2 and so on and can vary its position.
        for (int i = 0; i < 16; ++i) op(n++);
        seconds = std::chrono::duration<double>(Clock::now() - start).count();
    } while (seconds < 0.4);
    std::printf("%-44s %12.0f ops/s\n", name, n / seconds);
}

// The caller owns the font and must delete it, after selecting it out of the DC.
HFONT OverlayFont(int32_t height) {
    return CreateFontA(height, 0, 0, 0, FW_BOLD, 0, 0, 0, DEFAULT_CHARSET, OUT_OUTLINE_PRECIS, CLIP_DEFAULT_PRECIS,
                       DEFAULT_QUALITY, 0, "");
}

// The steps share one DC, and each draws with the pen, brush, raster operation and text settings
// left by the lines before it. Moving a step or a SelectObject therefore changes what later steps
// measure.
void Run() {
    Frame frame, other;
    HDC dc = frame.dc;
    HPEN thin = CreatePen(PS_SOLID, 1, RGB(255, 0, 0));
    HPEN wide = CreatePen(PS_SOLID, 3, RGB(0, 255, 0));
    HPEN dotted = CreatePen(PS_DOT, 1, RGB(255, 0, 0));
    HBRUSH yellow = CreateSolidBrush(RGB(255, 255, 0));
    HBRUSH grey = CreateSolidBrush(RGB(90, 90, 90));
    HGDIOBJ oldPen = SelectObject(dc, thin);
    HGDIOBJ oldBrush = SelectObject(dc, grey);

    std::printf("surface %d x %d\n", kW, kH);
    // Reaching one pixel beyond each side puts the outline off the surface, so only the fill is
    // drawn.
    Measure("fill whole surface (grey, copy)", [&](int) { Rectangle(dc, -1, -1, kW + 1, kH + 1); });
    SelectObject(dc, yellow);
    Measure("fill whole surface (yellow, copy)", [&](int) { Rectangle(dc, -1, -1, kW + 1, kH + 1); });
    // R2_MASKPEN ANDs the colour with the pixels already there; yellow keeps red and green and
    // clears blue. It stays in force until R2_COPYPEN is set again.
    SetROP2(dc, R2_MASKPEN);
    Measure("masked half surface (split view)", [&](int) { Rectangle(dc, 0, 0, kW, kH / 2); });
    SetROP2(dc, R2_COPYPEN);
    Measure("filled rectangle 200x100, 1-px outline", [&](int i) {
        // The remainders keep the rectangle inside the surface: i = 30 gives x = 1110 % 1080 = 30
        // and y = 1590 % 620 = 350.
        const int32_t x = (i * 37) % (kW - 200), y = (i * 53) % (kH - 100);
        Rectangle(dc, x, y, x + 200, y + 100);
    });
    SelectObject(dc, wide);
    Measure("filled ellipse 150x150, 3-px outline", [&](int i) {
        const int32_t x = (i * 37) % (kW - 150), y = (i * 53) % (kH - 150);
        Ellipse(dc, x, y, x + 150, y + 150);
    });
    // With the null brush only outlines are drawn, here still with the 3-px pen. The dotted grid
    // below relies on it too.
    SelectObject(dc, GetStockObject(NULL_BRUSH));
    Measure("hollow circle 8x8 (centroid marker)", [&](int i) {
        const int32_t x = 10 + (i * 37) % (kW - 20), y = 10 + (i * 53) % (kH - 20);
        Ellipse(dc, x - 4, y - 4, x + 4, y + 4);
    });
    SelectObject(dc, dotted);
    Measure("dotted grid of 12 cells (4 x 3)", [&](int) {
        // One operation is all 12 rectangles; 4 x 320 and 3 x 240 cover the surface exactly.
        for (int k = 0; k < 3; ++k)
            for (int j = 0; j < 4; ++j) Rectangle(dc, j * 320, k * 240, (j + 1) * 320, (k + 1) * 240);
    });
    SelectObject(dc, thin);
    Measure("line 1 px, 300 long, any angle", [&](int i) {
        // Each call turns the line by 0.1 radian about the centre. Its length of 300 stays below
        // the 360 rows to the top and bottom edges.
        const double a = i * 0.1;
        MoveToEx(dc, 640, 360, nullptr);
        LineTo(dc, 640 + static_cast<int32_t>(300 * std::cos(a)), 360 + static_cast<int32_t>(300 * std::sin(a)));
    });
    SelectObject(dc, wide);
    Measure("line 3 px, 300 long, any angle", [&](int i) {
        const double a = i * 0.1;
        MoveToEx(dc, 640, 360, nullptr);
        LineTo(dc, 640 + static_cast<int32_t>(300 * std::cos(a)), 360 + static_cast<int32_t>(300 * std::sin(a)));
    });
    SelectObject(dc, thin);
    SelectObject(dc, yellow);
    POINT zone[16];
    for (int i = 0; i < 16; ++i) {
        // Radii alternate between 300 and 150, which gives an eight-pointed star: point 0 is (940,
        // 360) and point 1, at 22.5 degrees, is (778, 417).
        const double a = i * 2 * 3.14159265358979 / 16;
        const double r = i % 2 ? 150 : 300;
        zone[i] = {640 + static_cast<int32_t>(r * std::cos(a)), 360 + static_cast<int32_t>(r * std::sin(a))};
    }
    SetROP2(dc, R2_MASKPEN);
    Measure("masked 16-point zone polygon, ~600 px", [&](int) { Polygon(dc, zone, 16); });
    SetROP2(dc, R2_COPYPEN);

    SetBkMode(dc, TRANSPARENT);
    SetTextAlign(dc, TA_BASELINE);
    SetTextColor(dc, RGB(255, 255, 255));
    Measure("text \"12:00:00\", font made per step", [&](int i) {
        // Creating, selecting and deleting the font are part of the timed operation, unlike in the
        // 48 px step, whose font is made beforehand.
        HFONT font = OverlayFont(0);
        HGDIOBJ old = SelectObject(dc, font);
        TextOutA(dc, 10 + i % 500, kH - 20, "12:00:00", 8);
        SelectObject(dc, old);
        DeleteObject(font);
    });
    HFONT big = OverlayFont(48);
    HGDIOBJ oldFont = SelectObject(dc, big);
    SetTextAlign(dc, TA_BASELINE | TA_CENTER);
    Measure("text 48 px, 26 letters, centred", [&](int i) {
        TextOutA(dc, 640, 100 + i % 500, "abcdefghijklmnopqrstuvwxyz", 26);
    });
    SelectObject(dc, oldFont);
    DeleteObject(big);

    Measure("BitBlt 1280x720 between surfaces", [&](int) { BitBlt(other.dc, 0, 0, kW, kH, dc, 0, 0, SRCCOPY); });
    // The source starts at (7, 5), so only 1273 x 715 pixels of the requested block lie on the
    // source surface.
    Measure("BitBlt 1280x720 panned by (7, 5)", [&](int) { BitBlt(other.dc, 0, 0, kW, kH, dc, 7, 5, SRCCOPY); });

    // The DC's first pen and brush go back in before the ones made here are deleted, as none may
    // be deleted while selected.
    SelectObject(dc, oldPen);
    SelectObject(dc, oldBrush);
    DeleteObject(thin);
    DeleteObject(wide);
    DeleteObject(dotted);
    DeleteObject(yellow);
    DeleteObject(grey);
}

}  // namespace

int main() {
    Run();
    // Read after Run has returned, because its two Frames release their bitmaps and DCs only when
    // it ends.
    const GdiCounts left = GetGdiCounts();
    std::printf("live objects after release: pens %ld brushes %ld fonts %ld bitmaps %ld surfaces %ld\n", left.pens,
                left.brushes, left.fonts, left.bitmaps, left.surfaces);
    return 0;
}
