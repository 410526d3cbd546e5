// Fonts and text: alignment measured on the ink, heights, faces, colours and
// backgrounds, UTF-8.
#include <gtest/gtest.h>

#include <climits>
#include <cstring>

#include "tests/gdi/gdi_fixture.h"

namespace tamsk::gditest {
namespace {

HFONT MakeFont(int32_t height, int32_t weight, const char* face) {
    return CreateFontA(height, 0, 0, 0, weight, 0, 0, 0, DEFAULT_CHARSET, OUT_OUTLINE_PRECIS, CLIP_DEFAULT_PRECIS,
                       DEFAULT_QUALITY, 0, face);
}

// Draws text black on white with the given font (null: the surface's
// default) and alignment; returns the surface.
struct Drawn {
    TestSurface surface{200, 80};
    RECT ink{};
};
void Draw(Drawn* d, HFONT font, uint32_t align, int32_t x, int32_t y, const char* text) {
    HDC dc = d->surface.dc();
    HGDIOBJ old = font ? SelectObject(dc, font) : nullptr;
    SetBkMode(dc, TRANSPARENT);
    SetTextAlign(dc, align);
    EXPECT_EQ(TextOutA(dc, x, y, text, static_cast<int32_t>(std::strlen(text))), TRUE);
    if (font) {
        SelectObject(dc, old);
        DeleteObject(font);
    }
    d->ink = d->surface.InkBox(kWhite);
}

TEST(GdiText, BaselineAndHorizontalAlignmentOfTheInk) {
    Drawn left, centre, right, top;
    Draw(&left, nullptr, TA_BASELINE, 100, 50, "HHH");
    Draw(&centre, nullptr, TA_BASELINE | TA_CENTER, 100, 50, "HHH");
    Draw(&right, nullptr, TA_BASELINE | TA_RIGHT, 100, 50, "HHH");
    Draw(&top, nullptr, TA_TOP | TA_LEFT, 100, 20, "HHH");

    // The letters stand on the baseline: their last row is the one above y.
    for (const Drawn* d : {&left, &centre, &right}) EXPECT_EQ(d->ink.bottom, 50) << Str(d->ink);
    EXPECT_GE(left.ink.left, 100);
    EXPECT_LE(left.ink.left, 103);
    EXPECT_LE(right.ink.right, 100);
    EXPECT_GE(right.ink.right, 97);
    const int32_t middle2 = centre.ink.left + centre.ink.right;  // twice the ink's centre
    EXPECT_GE(middle2, 2 * 100 - 2) << Str(centre.ink);
    EXPECT_LE(middle2, 2 * 100 + 2) << Str(centre.ink);
    // Same glyphs, same size wherever they are anchored.
    EXPECT_EQ(centre.ink.right - centre.ink.left, left.ink.right - left.ink.left);
    EXPECT_EQ(centre.ink.bottom - centre.ink.top, left.ink.bottom - left.ink.top);

    // Top alignment puts the baseline one ascent below y: inside the cell.
    EXPECT_GT(top.ink.top, 20);
    EXPECT_GE(top.ink.bottom - 20, 11);
    EXPECT_LE(top.ink.bottom - 20, 16);

    Drawn descender;
    Draw(&descender, nullptr, TA_BASELINE, 10, 50, "gjpq");
    EXPECT_GT(descender.ink.bottom, 51);
}

// Height > 0 is the cell (ascent + descent), < 0 the em size; 0 is the
// default. The ink of a capital H measures the size.
TEST(GdiText, HeightRules) {
    auto capHeight = [](int32_t height) {
        Drawn d;
        Draw(&d, MakeFont(height, FW_BOLD, "Sans"), TA_BASELINE, 10, 60, "H");
        return d.ink.bottom - d.ink.top;
    };
    const int32_t h16 = capHeight(16), h32 = capHeight(32), em32 = capHeight(-32);
    EXPECT_GE(h16, 9);
    EXPECT_LE(h16, 13);
    EXPECT_GE(h32, 2 * h16 - 2);
    EXPECT_LE(h32, 2 * h16 + 2);
    EXPECT_GT(em32, h32);  // an em is smaller than the cell it sits in
    EXPECT_EQ(capHeight(0), h16);
    // Capped, not overflowed: the H fills all the rows above the baseline.
    EXPECT_EQ(capHeight(INT_MAX), 60);
    EXPECT_EQ(capHeight(INT_MIN), 60);
}

TEST(GdiText, DefaultFontIsBoldSansAndUnknownFacesFallBackToSans) {
    auto pixels = [](HFONT font, const char* text) {
        Drawn d;
        Draw(&d, font, TA_BASELINE, 10, 50, text);
        return d.surface.Map({{kWhite, '.'}, {kBlack, '#'}});
    };
    const std::string byDefault = pixels(nullptr, "Zone 1");
    EXPECT_EQ(pixels(MakeFont(0, FW_BOLD, ""), "Zone 1"), byDefault);
    EXPECT_EQ(pixels(MakeFont(16, FW_BOLD, "sans-serif"), "Zone 1"), byDefault);
    EXPECT_EQ(pixels(MakeFont(0, FW_BOLD, "NoSuchFaceAnywhere"), "Zone 1"), byDefault);
    EXPECT_EQ(pixels(MakeFont(0, FW_BOLD, nullptr), "Zone 1"), byDefault);
    EXPECT_NE(pixels(MakeFont(0, FW_NORMAL, ""), "Zone 1"), byDefault);

    Drawn bold, normal, arial;
    Draw(&bold, MakeFont(20, FW_BOLD, "Sans"), TA_BASELINE, 10, 50, "Zone 1");
    Draw(&normal, MakeFont(20, FW_NORMAL, "Sans"), TA_BASELINE, 10, 50, "Zone 1");
    EXPECT_GT(bold.surface.CountNot(kWhite), normal.surface.CountNot(kWhite) * 11 / 10);
    Draw(&arial, MakeFont(20, FW_BOLD, "Arial"), TA_BASELINE, 10, 50, "Zone 1");
    EXPECT_GT(arial.surface.CountNot(kWhite), 0);
}

TEST(GdiText, ColourTransparentAndOpaqueBackgrounds) {
    TestSurface s(120, 40, kBlue);
    HDC dc = s.dc();
    SetTextColor(dc, kRed);
    SetBkMode(dc, TRANSPARENT);
    SetTextAlign(dc, TA_BASELINE);
    SetROP2(dc, R2_MASKPEN);  // pens and brushes only
    TextOutA(dc, 5, 30, "IIII", 4);
    const RECT ink = s.InkBox(kBlue);
    EXPECT_GT(ink.right, ink.left);
    long red = 0, blue = 0;
    for (int32_t y = ink.top; y < ink.bottom; ++y)
        for (int32_t x = ink.left; x < ink.right; ++x) {
            const COLORREF c = s.At(x, y);
            red += c == kRed;
            blue += c == kBlue;
            // Edge pixels blend between the two colours, nothing else.
            ASSERT_EQ(GetGValue(c), 0) << x << "," << y;
        }
    EXPECT_GT(red, 20);
    EXPECT_GT(blue, 5);  // the gaps between the strokes keep the background

    TestSurface o(120, 40, kBlue);
    SetBkColor(o.dc(), kWhite);  // OPAQUE is the initial mode
    SetTextAlign(o.dc(), TA_BASELINE);
    TextOutA(o.dc(), 5, 30, "IIII", 4);
    const RECT box = o.InkBox(kBlue);
    for (int32_t y = box.top; y < box.bottom; ++y)
        for (int32_t x = box.left; x < box.right; ++x) ASSERT_NE(o.At(x, y), kBlue) << x << "," << y;
    EXPECT_GT(box.bottom, 30);  // the box includes the descent
    EXPECT_LT(box.top, ink.top);
}

TEST(GdiText, Utf8LengthsAndMalformedInput) {
    Drawn e, eAcute, prefix, whole, bad;
    Draw(&e, nullptr, TA_BASELINE, 10, 50, "e");
    Draw(&eAcute, nullptr, TA_BASELINE, 10, 50, "\xC3\xA9");
    EXPECT_EQ(eAcute.ink.right - eAcute.ink.left, e.ink.right - e.ink.left);
    EXPECT_LT(eAcute.ink.top, e.ink.top);  // the accent
    Draw(&whole, nullptr, TA_BASELINE, 10, 50, "HH");
    {
        HDC dc = prefix.surface.dc();
        SetBkMode(dc, TRANSPARENT);
        SetTextAlign(dc, TA_BASELINE);
        EXPECT_EQ(TextOutA(dc, 10, 50, "HHHH", 2), TRUE);
        EXPECT_EQ(TextOutA(dc, 10, 50, "HHHH", 0), TRUE);
        EXPECT_EQ(TextOutA(dc, 10, 50, "HHHH", -1), FALSE);
        EXPECT_EQ(TextOutA(dc, 10, 50, nullptr, 3), FALSE);
        EXPECT_EQ(TextOutA(nullptr, 10, 50, "H", 1), FALSE);
    }
    EXPECT_EQ(prefix.surface.Map({{kWhite, '.'}}), whole.surface.Map({{kWhite, '.'}}));
    // Cut, overlong and stray bytes each draw a replacement mark.
    Draw(&bad, nullptr, TA_BASELINE, 10, 50, "\xC3 \xE2\x82 \xC0\xAF \xFF");
    EXPECT_GT(bad.surface.CountNot(kWhite), 0);
}

TEST(GdiText, FarOutsideDrawsNothing) {
    TestSurface s(50, 30);
    SetTextAlign(s.dc(), TA_BASELINE | TA_CENTER);
    const POINT where[] = {{INT_MIN, INT_MIN}, {INT_MAX, INT_MAX}, {INT_MIN, 15}, {INT_MAX, 15},
                           {20, INT_MIN},      {20, INT_MAX},      {-500, 15},    {20, -500}};
    for (const POINT& p : where) EXPECT_EQ(TextOutA(s.dc(), p.x, p.y, "Zone 1", 6), TRUE);
    SetTextAlign(s.dc(), TA_TOP | TA_RIGHT);
    for (const POINT& p : where) EXPECT_EQ(TextOutA(s.dc(), p.x, p.y, "Zone 1", 6), TRUE);
    EXPECT_EQ(s.CountNot(kWhite), 0);
}

}  // namespace
}  // namespace tamsk::gditest
