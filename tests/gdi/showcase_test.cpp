// Draws every operation of the drawing layer onto one surface and writes it
// as gdi-showcase.png next to the build's samples folder: the quickest way
// to look at the layer.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <filesystem>
#include <string>

#include "tests/gdi/gdi_fixture.h"

namespace tamsk::gditest {
namespace {

HFONT Font(int32_t height, int32_t weight = FW_BOLD, const char* face = "") {
    return CreateFontA(height, 0, 0, 0, weight, 0, 0, 0, DEFAULT_CHARSET, OUT_OUTLINE_PRECIS, CLIP_DEFAULT_PRECIS,
                       DEFAULT_QUALITY, 0, face);
}

void Line(HDC dc, int32_t x0, int32_t y0, int32_t x1, int32_t y1) {
    MoveToEx(dc, x0, y0, nullptr);
    LineTo(dc, x1, y1);
}

void Text(HDC dc, int32_t x, int32_t y, const std::string& text) {
    TextOutA(dc, x, y, text.c_str(), static_cast<int32_t>(text.size()));
}

// Top left: a picture of colour bars, tinted by masked halves as the split
// view does, with its labels.
void PaintPicture(HDC dc) {
    const COLORREF bars[] = {kWhite, kYellow, RGB(0, 255, 255), RGB(0, 255, 0), RGB(255, 0, 255), kRed, kBlue,
                             RGB(40, 40, 40)};
    SelectObject(dc, GetStockObject(NULL_PEN));
    for (int i = 0; i < 8; ++i) {
        Selected brush(dc, CreateSolidBrush(bars[i]));
        Rectangle(dc, i * 30, 0, (i + 1) * 30, 180);
    }
    int32_t previous = SetROP2(dc, R2_MASKPEN);
    {
        Selected brush(dc, CreateSolidBrush(kYellow));
        Rectangle(dc, 0, 90, 120, 180);
    }
    {
        Selected brush(dc, CreateSolidBrush(RGB(0, 255, 255)));
        Rectangle(dc, 120, 90, 240, 180);
    }
    SetROP2(dc, previous);
    SelectObject(dc, GetStockObject(BLACK_PEN));
    Selected font(dc, Font(0));
    SetBkMode(dc, TRANSPARENT);
    SetTextColor(dc, kBlack);
    SetTextAlign(dc, TA_BASELINE);
    Text(dc, 240 / 6, 180 / 5 + 10, "Zone 1");
    SetTextColor(dc, kWhite);
    Text(dc, 120 + 240 / 5 - 40, 90 + 45, "Zone 2");
}

// Top right: lines of each width and style, a dotted grid, arrows.
void PaintLines(HDC dc) {
    SelectObject(dc, GetStockObject(NULL_PEN));
    {
        Selected brush(dc, CreateSolidBrush(RGB(30, 30, 60)));
        Rectangle(dc, 240, 0, 481, 181);
    }
    SelectObject(dc, GetStockObject(NULL_BRUSH));
    const int32_t cx = 300, cy = 90;
    for (int i = 0; i < 24; ++i) {
        const double a = i * 3.14159265358979 / 12;
        const int32_t width = 1 + i % 3;
        const int32_t style = i % 4 == 3 ? PS_DOT : (i % 4 == 2 ? PS_STYLE15 : PS_SOLID);
        Selected pen(dc, CreatePen(style, width, RGB(255, 128 + i * 5, i * 10)));
        Line(dc, cx + static_cast<int32_t>(std::lround(15 * std::cos(a))),
             cy + static_cast<int32_t>(std::lround(15 * std::sin(a))),
             cx + static_cast<int32_t>(std::lround(55 * std::cos(a))),
             cy + static_cast<int32_t>(std::lround(55 * std::sin(a))));
    }
    {
        // The motion grid: hollow cells, dotted red outline.
        Selected pen(dc, CreatePen(PS_DOT, 1, kRed));
        const int cells[3][4] = {{1, 0, 1, 1}, {0, 1, 1, 0}, {1, 1, 0, 1}};
        for (int k = 0; k < 3; ++k)
            for (int j = 0; j < 4; ++j)
                if (cells[k][j]) Rectangle(dc, 370 + j * 25, 15 + k * 20, 370 + (j + 1) * 25, 15 + (k + 1) * 20);
    }
    {
        // Arrows: 2-pixel white shafts with 10-pixel barbs.
        Selected pen(dc, CreatePen(PS_SOLID, 2, kWhite));
        Line(dc, 420, 170, 420, 100);
        Line(dc, 420, 100, 410, 110);
        Line(dc, 420, 100, 430, 110);
        Line(dc, 380, 135, 460, 135);
        Line(dc, 460, 135, 450, 125);
        Line(dc, 460, 135, 450, 145);
    }
    {
        Selected pen(dc, CreatePen(PS_SOLID, 3, RGB(0, 200, 255)));
        Rectangle(dc, 250, 150, 290, 175);  // 3-pixel outline, hollow
    }
}

// Bottom left: ellipses and polygons, plain and masked.
void PaintShapes(HDC dc) {
    SelectObject(dc, GetStockObject(NULL_PEN));
    {
        Selected brush(dc, CreateSolidBrush(RGB(200, 200, 200)));
        Rectangle(dc, 0, 180, 241, 361);
    }
    {
        // The test ellipse.
        Selected pen(dc, CreatePen(PS_SOLID, 3, RGB(0, 255, 0)));
        Selected brush(dc, CreateSolidBrush(RGB(0, 220, 0)));
        Ellipse(dc, 10, 190, 110, 260);
    }
    {
        // Centroid circles, hollow.
        Selected pen(dc, CreatePen(PS_SOLID, 1, kBlue));
        SelectObject(dc, GetStockObject(NULL_BRUSH));
        for (int i = 0; i < 4; ++i) {
            const int32_t x = 130 + i * 25, y = 205;
            Ellipse(dc, x - 2, y - 2, x + 2, y + 2);
            Ellipse(dc, x - 4, y - 4, x + 4, y + 4);
            Ellipse(dc, x - 8, y - 8, x + 8, y + 8);
        }
    }
    {
        // A zone: the even-odd star, tinted with the mask mode.
        Selected pen(dc, CreatePen(PS_SOLID, 2, kRed));
        Selected brush(dc, CreateSolidBrush(RGB(255, 120, 120)));
        int32_t previous = SetROP2(dc, R2_MASKPEN);
        const POINT star[] = {{60, 265}, {95, 350}, {5, 295}, {115, 295}, {25, 350}};
        Polygon(dc, star, 5);
        SetROP2(dc, previous);
    }
    {
        // A square with a square hole, and a plain triangle.
        Selected pen(dc, CreatePen(PS_SOLID, 1, kBlack));
        Selected brush(dc, CreateSolidBrush(RGB(255, 200, 0)));
        const POINT ring[] = {{130, 240}, {190, 240}, {190, 300}, {130, 300}, {130, 240},
                              {145, 255}, {175, 255}, {175, 285}, {145, 285}, {145, 255}};
        Polygon(dc, ring, 10);
        const POINT triangle[] = {{200, 240}, {235, 350}, {150, 340}};
        int32_t previous = SetROP2(dc, R2_MASKPEN);
        Polygon(dc, triangle, 3);
        SetROP2(dc, previous);
    }
}

// Bottom right: text in each alignment and size, and a block copy.
void PaintText(HDC dc, HDC picture) {
    SelectObject(dc, GetStockObject(NULL_PEN));
    {
        Selected brush(dc, CreateSolidBrush(RGB(20, 20, 20)));
        Rectangle(dc, 240, 180, 481, 361);
    }
    SetBkMode(dc, TRANSPARENT);
    {
        Selected pen(dc, CreatePen(PS_DOT, 1, RGB(120, 120, 120)));
        Line(dc, 250, 215, 470, 215);  // baseline guide
        Line(dc, 360, 190, 360, 275);  // centre guide
    }
    SetTextColor(dc, RGB(255, 255, 255));
    SetTextAlign(dc, TA_BASELINE | TA_CENTER);
    {
        Selected font(dc, Font(28));
        Text(dc, 360, 215, "Centred");
    }
    SetTextAlign(dc, TA_BASELINE);
    {
        Selected font(dc, Font(12, FW_NORMAL, "DejaVu Serif"));
        Text(dc, 250, 240, "serif 12, \xC3\xA9t\xC3\xA9 \xE2\x86\x92 \xC3\x9C");
    }
    {
        Selected font(dc, Font(0, FW_BOLD, "Arial"));
        SetTextColor(dc, RGB(255, 220, 0));
        Text(dc, 250, 262, "09:05:07  default bold");
    }
    {
        Selected font(dc, Font(-20));
        SetBkMode(dc, OPAQUE);
        SetBkColor(dc, RGB(0, 90, 160));
        SetTextColor(dc, kWhite);
        Text(dc, 250, 290, "opaque gjpq");
        SetBkMode(dc, TRANSPARENT);
    }
    // A piece of the picture, clipped at the surface's right and bottom edges.
    BitBlt(dc, 400, 300, 200, 200, picture, 60, 60, SRCCOPY);
}

TEST(GdiShowcase, EveryOperationOnOneSurfaceWrittenAsPng) {
    const GdiCounts before = GetGdiCounts();
    // Next to the samples folder, in the build tree.
    const std::string path = (std::filesystem::path(TAMSK_SAMPLE_DIR).parent_path() / "gdi-showcase.png").string();
    {
        TestSurface s(480, 360);
        TestSurface picture(240, 180);
        PaintPicture(picture.dc());
        BitBlt(s.dc(), 0, 0, 240, 180, picture.dc(), 0, 0, SRCCOPY);
        PaintLines(s.dc());
        PaintShapes(s.dc());
        PaintText(s.dc(), picture.dc());
        // Spot checks of the composition (the picture is for people).
        EXPECT_EQ(s.At(15, 40), kWhite);                 // untinted bar
        EXPECT_EQ(s.At(15, 170), kYellow);               // white AND yellow
        EXPECT_EQ(s.At(195, 170), RGB(0, 0, 255));       // blue AND cyan
        EXPECT_EQ(s.At(60, 225), RGB(0, 220, 0));        // ellipse interior
        EXPECT_EQ(s.At(160, 270), RGB(200, 200, 200));   // the ring's hole
        EXPECT_EQ(s.At(479, 359), picture.At(139, 119)); // clipped block copy
        SurfacePixels px{};
        ASSERT_TRUE(GetSurfacePixels(s.dc(), &px));
        ASSERT_TRUE(WritePng(path, px)) << path;
    }
    EXPECT_EQ(GetGdiCounts().pens, before.pens);
    EXPECT_EQ(GetGdiCounts().brushes, before.brushes);
    EXPECT_EQ(GetGdiCounts().fonts, before.fonts);
    std::FILE* f = std::fopen(path.c_str(), "rb");
    ASSERT_NE(f, nullptr);
    std::fclose(f);
}

}  // namespace
}  // namespace tamsk::gditest
