// Handles of the drawing layer: bitmaps, surfaces, selection, release, the
// live-object counters and use from two threads.
#include <gtest/gtest.h>

#include <climits>
#include <cstring>
#include <thread>

#include "tests/gdi/gdi_fixture.h"

namespace tamsk::gditest {
namespace {

// Describes a top-down 24-bit image, so height must be negative; a positive one would wrap around
// in the unsigned size calculation. biSizeImage leaves out row padding: 5 by -3 gives 45, although
// the padded rows take 16 * 3 = 48 bytes.
BITMAPINFO Describe(int32_t width, int32_t height) {
    BITMAPINFO bi{};
    bi.bmiHeader.biSize = sizeof(BITMAPINFOHEADER);
    bi.bmiHeader.biWidth = width;
    bi.bmiHeader.biHeight = height;
    bi.bmiHeader.biPlanes = 1;
    bi.bmiHeader.biBitCount = 24;
    bi.bmiHeader.biCompression = BI_RGB;
    bi.bmiHeader.biSizeImage = static_cast<uint32_t>(width) * static_cast<uint32_t>(-height) * 3;
    return bi;
}

// Adds up all five kinds, so a test that releases everything it made ends on the total it started
// with.
long Total(const GdiCounts& c) { return c.pens + c.brushes + c.fonts + c.bitmaps + c.surfaces; }

TEST(GdiBitmap, TopDownSectionWithPaddedZeroedRows) {
    const GdiCounts before = GetGdiCounts();
    HDC dc = CreateCompatibleDC(nullptr);
    BITMAPINFO bi = Describe(5, -3);
    void* bits = nullptr;
    HBITMAP bmp = CreateDIBSection(dc, &bi, DIB_RGB_COLORS, &bits, nullptr, 0);
    ASSERT_NE(bmp, nullptr);
    ASSERT_NE(bits, nullptr);
    // Five pixels of three bytes make 15, rounded up to the next multiple of four.
    EXPECT_EQ(DibPitch(5), 16);
    const auto* p = static_cast<const uint8_t*>(bits);
    // The loop covers all 48 bytes, padding included, and stops at the first one that is not zero.
    for (int i = 0; i < 16 * 3; ++i) ASSERT_EQ(p[i], 0) << i;

    SurfacePixels px{};
    EXPECT_FALSE(GetSurfacePixels(dc, &px));  // nothing selected yet
    HGDIOBJ old = SelectObject(dc, bmp);
    ASSERT_NE(old, nullptr);
    ASSERT_TRUE(GetSurfacePixels(dc, &px));
    // The surface exposes the section's own memory, not a copy, which is why the drawing below can
    // be checked through p.
    EXPECT_EQ(px.bits, bits);
    EXPECT_EQ(px.width, 5);
    EXPECT_EQ(px.height, 3);
    EXPECT_EQ(px.pitch, 16);

    {
        // Row 1, column 4 is B, G, R at 16 + 12.
        Selected pen(dc, CreatePen(PS_SOLID, 1, RGB(10, 20, 30)));
        MoveToEx(dc, 4, 1, nullptr);
        // LineTo leaves out its end point, so going from column 4 to column 5 paints the single
        // pixel (4, 1).
        LineTo(dc, 5, 1);
        EXPECT_EQ(p[28], 30);
        EXPECT_EQ(p[29], 20);
        EXPECT_EQ(p[30], 10);
        EXPECT_EQ(p[31], 0);  // padding untouched
    }
    // The bitmap has to be deselected before DeleteObject will accept it. The pen is already gone,
    // since its guard ended with the block above.
    SelectObject(dc, old);
    EXPECT_EQ(DeleteObject(bmp), TRUE);
    EXPECT_EQ(DeleteDC(dc), TRUE);
    EXPECT_EQ(Total(GetGdiCounts()), Total(before));
}

// One refused description. The fields go into the header unchanged, so a row can hold values that
// Describe could not produce.
struct BadSection {
    const char* what;
    int32_t width, height;
    uint16_t bits;
    uint32_t usage;
};

class GdiBitmapRefused : public testing::TestWithParam<BadSection> {};

TEST_P(GdiBitmapRefused, FailsWithNullAndNoPixels) {
    const BadSection& c = GetParam();
    BITMAPINFO bi{};
    bi.bmiHeader.biSize = sizeof(BITMAPINFOHEADER);
    bi.bmiHeader.biWidth = c.width;
    bi.bmiHeader.biHeight = c.height;
    bi.bmiHeader.biPlanes = 1;
    bi.bmiHeader.biBitCount = c.bits;
    const long before = GetGdiCounts().bitmaps;
    // Starts as a non-null marker, so finding null afterwards proves that the failed call wrote to
    // it.
    void* bits = reinterpret_cast<void*>(1);
    EXPECT_EQ(CreateDIBSection(nullptr, &bi, c.usage, &bits, nullptr, 0), nullptr) << c.what;
    EXPECT_EQ(bits, nullptr);
    EXPECT_EQ(GetGdiCounts().bitmaps, before);
}

// Several rows aim at arithmetic limits. INT_MIN has no positive counterpart in int, INT_MAX * 3
// does not fit 32 bits, and 32768 by 32768 needs 98304 * 32768 = 3221225472 bytes, more than a
// signed 32-bit size can hold.
INSTANTIATE_TEST_SUITE_P(Descriptions, GdiBitmapRefused,
                         testing::Values(BadSection{"zero width", 0, -10, 24, DIB_RGB_COLORS},
                                         BadSection{"negative width", -4, -10, 24, DIB_RGB_COLORS},
                                         BadSection{"zero height", 10, 0, 24, DIB_RGB_COLORS},
                                         BadSection{"bottom-up", 10, 10, 24, DIB_RGB_COLORS},
                                         BadSection{"most negative height", 10, INT_MIN, 24, DIB_RGB_COLORS},
                                         BadSection{"too wide", 32769, -1, 24, DIB_RGB_COLORS},
                                         BadSection{"too tall", 1, -32769, 24, DIB_RGB_COLORS},
                                         BadSection{"too many bytes", 32768, -32768, 24, DIB_RGB_COLORS},
                                         BadSection{"widest int", INT_MAX, -1, 24, DIB_RGB_COLORS},
                                         BadSection{"32 bits", 10, -10, 32, DIB_RGB_COLORS},
                                         BadSection{"palette usage", 10, -10, 24, 1}));

TEST(GdiBitmap, NullDescriptionIsRefused) {
    void* bits = nullptr;
    EXPECT_EQ(CreateDIBSection(nullptr, nullptr, DIB_RGB_COLORS, &bits, nullptr, 0), nullptr);
}

TEST(GdiSelection, SelectReturnsPreviousAndSelectedObjectsCannotBeReleased) {
    TestSurface s(10, 4);
    HDC dc = s.dc();
    HPEN red = CreatePen(PS_SOLID, 1, kRed);
    HPEN blue = CreatePen(PS_SOLID, 1, kBlue);
    // A new surface already has a pen selected, so the first call returns a real handle that can
    // be put back later.
    HGDIOBJ defaultPen = SelectObject(dc, red);
    ASSERT_NE(defaultPen, nullptr);
    EXPECT_EQ(SelectObject(dc, blue), red);
    EXPECT_EQ(DeleteObject(blue), FALSE);  // current
    EXPECT_EQ(DeleteObject(red), TRUE);    // no longer selected
    // The refused release left the pen working.
    MoveToEx(dc, 0, 1, nullptr);
    LineTo(dc, 10, 1);
    // The line runs over columns 0 to 9 of row 1. Blue at column 5 shows that the refused
    // DeleteObject left the pen intact and selected.
    EXPECT_EQ(s.At(5, 1), kBlue);
    EXPECT_EQ(SelectObject(dc, defaultPen), blue);
    EXPECT_EQ(DeleteObject(blue), TRUE);
    // Releasing a handle a second time reports FALSE, so a stale handle is recognised as no longer
    // live.
    EXPECT_EQ(DeleteObject(blue), FALSE);  // already released

    HFONT font = CreateFontA(20, 0, 0, 0, FW_BOLD, 0, 0, 0, DEFAULT_CHARSET, OUT_OUTLINE_PRECIS,
                             CLIP_DEFAULT_PRECIS, DEFAULT_QUALITY, 0, "Sans");
    HGDIOBJ defaultFont = SelectObject(dc, font);
    ASSERT_NE(defaultFont, nullptr);  // the default font can be put back
    EXPECT_EQ(DeleteObject(font), FALSE);
    EXPECT_EQ(SelectObject(dc, defaultFont), font);
    EXPECT_EQ(DeleteObject(font), TRUE);

    // Nothing that is not a live object is selected.
    EXPECT_EQ(SelectObject(dc, nullptr), nullptr);
    EXPECT_EQ(SelectObject(nullptr, GetStockObject(NULL_BRUSH)), nullptr);
    EXPECT_EQ(DeleteObject(nullptr), FALSE);
}

TEST(GdiSelection, NullBrushIsStockAndNeverReleased) {
    const GdiCounts before = GetGdiCounts();
    HGDIOBJ hollow = GetStockObject(NULL_BRUSH);
    ASSERT_NE(hollow, nullptr);
    EXPECT_EQ(GetStockObject(NULL_BRUSH), hollow);
    // Reports success without releasing anything, so code that deletes whatever it had selected
    // need not treat stock objects specially. The handle is selected and used right afterwards.
    EXPECT_EQ(DeleteObject(hollow), TRUE);  // harmless
    TestSurface s(8, 8, kBlue);
    SelectObject(s.dc(), hollow);
    EXPECT_EQ(DeleteObject(hollow), TRUE);  // even while selected
    // The default black pen draws the outline while the hollow brush leaves the inside alone,
    // hence black at column 0 and blue in the middle.
    Rectangle(s.dc(), 0, 0, 8, 8);
    EXPECT_EQ(s.At(4, 4), kBlue);
    EXPECT_EQ(s.At(0, 4), kBlack);
    // The surface s is still in scope at this point, which accounts for the two extra objects; the
    // stock brush is not counted.
    EXPECT_EQ(Total(GetGdiCounts()), Total(before) + 2);  // the test surface and its bitmap
}

TEST(GdiSelection, DeletingASurfaceDeselectsItsBitmapWhichSurvives) {
    const GdiCounts before = GetGdiCounts();
    HDC dc = CreateCompatibleDC(nullptr);
    BITMAPINFO bi = Describe(4, -4);
    void* bits = nullptr;
    HBITMAP bmp = CreateDIBSection(dc, &bi, DIB_RGB_COLORS, &bits, nullptr, 0);
    SelectObject(dc, bmp);
    HBRUSH brush = CreateSolidBrush(kRed);
    SelectObject(dc, brush);
    EXPECT_EQ(DeleteObject(bmp), FALSE);

    // A bitmap belongs to one surface at a time.
    HDC other = CreateCompatibleDC(nullptr);
    // The bitmap is still selected into dc, so the second surface is refused and keeps what it
    // had.
    EXPECT_EQ(SelectObject(other, bmp), nullptr);

    SelectObject(dc, GetStockObject(NULL_PEN));
    // Without a pen the filled area stops one pixel short at the right and bottom, so 5 by 5 is
    // needed to cover the 4 by 4 bitmap.
    Rectangle(dc, 0, 0, 5, 5);
    EXPECT_EQ(DeleteDC(dc), TRUE);
    EXPECT_EQ(DeleteDC(dc), FALSE);
    // A row of four pixels takes 12 bytes, so the index is 12 + 3 + 2 = 17: row 1, column 1, the
    // red byte.
    EXPECT_EQ(static_cast<uint8_t*>(bits)[DibPitch(4) + 3 + 2], 255);  // pixels kept

    // Now free for another surface, content intact.
    EXPECT_NE(SelectObject(other, bmp), nullptr);
    SurfacePixels px{};
    ASSERT_TRUE(GetSurfacePixels(other, &px));
    EXPECT_EQ(px.bits, bits);
    // The surface goes first, because the bitmap is selected into it and could not be released
    // before.
    EXPECT_EQ(DeleteDC(other), TRUE);
    EXPECT_EQ(DeleteObject(bmp), TRUE);
    EXPECT_EQ(DeleteObject(brush), TRUE);  // deselected with its surface as well
    EXPECT_EQ(Total(GetGdiCounts()), Total(before));
}

TEST(GdiSelection, SurfaceStateSettersReturnThePreviousValue) {
    TestSurface s(4, 4);
    HDC dc = s.dc();
    // The first call of each setter also pins down the default of a new surface: opaque
    // background, black text on white, left and top alignment, and plain copy mode.
    EXPECT_EQ(SetBkMode(dc, TRANSPARENT), OPAQUE);
    // An unknown mode returns 0 and changes nothing; the next line still gets TRANSPARENT back as
    // the previous value.
    EXPECT_EQ(SetBkMode(dc, 99), 0);
    EXPECT_EQ(SetBkMode(dc, OPAQUE), TRANSPARENT);
    EXPECT_EQ(SetTextColor(dc, kRed), kBlack);
    EXPECT_EQ(SetTextColor(dc, kBlue), kRed);
    EXPECT_EQ(SetBkColor(dc, kBlack), kWhite);
    EXPECT_EQ(SetTextAlign(dc, TA_BASELINE | TA_CENTER), TA_LEFT | TA_TOP);
    EXPECT_EQ(SetTextAlign(dc, TA_BASELINE), TA_BASELINE | TA_CENTER);
    EXPECT_EQ(SetROP2(dc, R2_MASKPEN), R2_COPYPEN);
    POINT previous{};
    MoveToEx(dc, 3, 2, nullptr);
    // The position may lie outside the surface. The call hands back the point set just before it.
    MoveToEx(dc, -7, 9, &previous);
    EXPECT_EQ(previous.x, 3);
    EXPECT_EQ(previous.y, 2);
}

TEST(GdiCounters, EveryKindIsCountedWhileAlive) {
    const GdiCounts before = GetGdiCounts();
    HPEN pen = CreatePen(PS_DOT, 1, kRed);
    HBRUSH brush = CreateSolidBrush(kRed);
    HFONT font = CreateFontA(0, 0, 0, 0, FW_BOLD, 0, 0, 0, DEFAULT_CHARSET, OUT_OUTLINE_PRECIS,
                             CLIP_DEFAULT_PRECIS, DEFAULT_QUALITY, 0, "");
    HDC dc = CreateCompatibleDC(nullptr);
    HDC window = CreateWindowSurface(8, 8);
    BITMAPINFO bi = Describe(8, -8);
    // The pointer that receives the pixels is optional; the section is created and counted without
    // it.
    HBITMAP bmp = CreateDIBSection(dc, &bi, DIB_RGB_COLORS, nullptr, nullptr, 0);
    ASSERT_NE(bmp, nullptr);
    GdiCounts live = GetGdiCounts();
    EXPECT_EQ(live.pens, before.pens + 1);
    EXPECT_EQ(live.brushes, before.brushes + 1);
    EXPECT_EQ(live.fonts, before.fonts + 1);
    EXPECT_EQ(live.bitmaps, before.bitmaps + 1);
    // Memory surfaces and window surfaces share one counter, so dc and window add two.
    EXPECT_EQ(live.surfaces, before.surfaces + 2);
    // None of these objects was ever selected, so they can be released in any order. The && stops
    // at the first failure, which would then show up in the total as well.
    EXPECT_EQ(DeleteObject(pen) && DeleteObject(brush) && DeleteObject(font) && DeleteObject(bmp), TRUE);
    EXPECT_EQ(DeleteDC(dc) && DeleteDC(window), TRUE);
    GdiCounts after = GetGdiCounts();
    EXPECT_EQ(Total(after), Total(before));
}

TEST(GdiWindowSurface, OwnPixelsResizeKeepingTheOverlap) {
    const GdiCounts before = GetGdiCounts();
    EXPECT_EQ(CreateWindowSurface(-1, 5), nullptr);
    EXPECT_EQ(CreateWindowSurface(40000, 5), nullptr);
    HDC w = CreateWindowSurface(6, 4);
    ASSERT_NE(w, nullptr);
    SurfacePixels px{};
    ASSERT_TRUE(GetSurfacePixels(w, &px));
    EXPECT_EQ(px.width, 6);
    EXPECT_EQ(px.height, 4);
    // Six pixels take 18 bytes, padded to 20.
    EXPECT_EQ(px.pitch, 20);

    // It draws like any surface, and its state outlives a resize.
    HBRUSH brush = CreateSolidBrush(kRed);
    SelectObject(w, brush);
    SelectObject(w, GetStockObject(NULL_PEN));
    // With no pen, 7 by 5 fills exactly the 6 by 4 pixels.
    Rectangle(w, 0, 0, 7, 5);
    ASSERT_TRUE(ResizeWindowSurface(w, 9, 2));
    // Pixel pointer, size and pitch must be fetched again after a resize; those obtained earlier
    // describe the old buffer.
    ASSERT_TRUE(GetSurfacePixels(w, &px));
    EXPECT_EQ(px.width, 9);
    EXPECT_EQ(px.pitch, 28);
    for (int32_t x = 0; x < 9; ++x) {
        const uint8_t* p = px.bits + px.pitch + x * 3;  // row 1
        // From 6 by 4 to 9 by 2 the common part is six columns by two rows. In row 1, columns 0 to
        // 5 stay red and columns 6 to 8 start black.
        EXPECT_EQ(p[2], x < 6 ? 255 : 0) << x;          // kept, then new black pixels
    }
    Rectangle(w, 0, 0, 10, 3);
    // Column 8 was black after the resize, so red here proves that the brush selection survived
    // it. px is still valid because only drawing has happened since it was read.
    EXPECT_EQ(px.bits[8 * 3 + 2], 255);  // still the red brush

    // An empty surface is allowed, unlike a negative size. It has no pixels to hand out, but
    // drawing calls still succeed.
    ASSERT_TRUE(ResizeWindowSurface(w, 0, 0));
    EXPECT_FALSE(GetSurfacePixels(w, &px));
    EXPECT_EQ(Rectangle(w, 0, 0, 5, 5), TRUE);  // nothing to draw into, nothing breaks
    EXPECT_FALSE(ResizeWindowSurface(w, -3, 3));
    ASSERT_TRUE(ResizeWindowSurface(w, 3, 3));
    ASSERT_TRUE(GetSurfacePixels(w, &px));
    EXPECT_EQ(px.bits[0], 0);

    // A window surface draws into its own pixels, never into a bitmap.
    BITMAPINFO bi = Describe(2, -2);
    HBITMAP bmp = CreateDIBSection(nullptr, &bi, DIB_RGB_COLORS, nullptr, nullptr, 0);
    EXPECT_EQ(SelectObject(w, bmp), nullptr);
    EXPECT_EQ(DeleteObject(bmp), TRUE);
    EXPECT_FALSE(ResizeWindowSurface(nullptr, 3, 3));
    // The red brush is still selected into the window surface, so the surface must be deleted
    // before the brush can be.
    EXPECT_EQ(DeleteDC(w), TRUE);
    EXPECT_EQ(DeleteObject(brush), TRUE);
    EXPECT_EQ(Total(GetGdiCounts()), Total(before));
}

// The video thread rebuilds its frame buffer while the control thread
// paints into its own surface with fonts, pens and brushes of every paint.
TEST(GdiThreads, BuffersRebuiltWhileAnotherThreadPaints) {
    // Taken before the second thread starts, so nothing it creates can slip into the starting
    // count.
    const GdiCounts before = GetGdiCounts();
    std::thread video([] {
        for (int i = 0; i < 200; ++i) {
            HDC dc = CreateCompatibleDC(nullptr);
            // The width cycles from 64 to 70, so the pitch changes too, from 192 up to 212 bytes,
            // and the buffer keeps changing size.
            BITMAPINFO bi = Describe(64 + i % 7, -48);
            void* bits = nullptr;
            HBITMAP bmp = CreateDIBSection(dc, &bi, DIB_RGB_COLORS, &bits, nullptr, 0);
            HGDIOBJ old = SelectObject(dc, bmp);
            // Fills whole rows, padding included, straight through the section's memory, after
            // which text is drawn over the same bytes.
            std::memset(bits, i & 0xFF, static_cast<size_t>(DibPitch(64 + i % 7)) * 48);
            SetTextColor(dc, kRed);
            SetBkMode(dc, TRANSPARENT);
            TextOutA(dc, 2, 30, "12:00:00", 8);
            SelectObject(dc, old);
            DeleteObject(bmp);
            DeleteDC(dc);
        }
    });
    {
        // The inner block destroys this surface and its bitmap before the final count is read.
        TestSurface s(80, 60);
        for (int i = 0; i < 200; ++i) {
            // The counter stays below 200 and so fits a colour byte, while pen width, font size
            // and font name vary to keep different objects being created.
            HPEN pen = CreatePen(PS_SOLID, 1 + i % 3, RGB(i, 0, 0));
            HBRUSH brush = CreateSolidBrush(RGB(0, i, 0));
            HFONT font = CreateFontA(10 + i % 5, 0, 0, 0, FW_BOLD, 0, 0, 0, DEFAULT_CHARSET, OUT_OUTLINE_PRECIS,
                                     CLIP_DEFAULT_PRECIS, DEFAULT_QUALITY, 0, i % 2 ? "Sans" : "");
            HGDIOBJ oldPen = SelectObject(s.dc(), pen), oldBrush = SelectObject(s.dc(), brush),
                    oldFont = SelectObject(s.dc(), font);
            Ellipse(s.dc(), i % 20, 5, 60, 50);
            TextOutA(s.dc(), 5, 40, "Zone 1", 6);
            // All three objects must be deselected first, since a selected one is refused by
            // DeleteObject and would still be counted at the end.
            SelectObject(s.dc(), oldPen);
            SelectObject(s.dc(), oldBrush);
            SelectObject(s.dc(), oldFont);
            DeleteObject(pen);
            DeleteObject(brush);
            DeleteObject(font);
        }
    }
    // The count means something only once the other thread has finished; before that its surface
    // and bitmap could still be alive.
    video.join();
    EXPECT_EQ(Total(GetGdiCounts()), Total(before));
}

}  // namespace
}  // namespace tamsk::gditest
