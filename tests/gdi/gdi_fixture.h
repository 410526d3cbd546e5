// Small helpers of the drawing-layer tests: a memory surface with its own
// bitmap, pixel maps as text, ink boxes.
#pragma once

#include <png.h>

#include <algorithm>
#include <map>
#include <string>

#include "platform/gdi/gdi.h"

namespace tamsk::gditest {

constexpr COLORREF kWhite = RGB(255, 255, 255);
constexpr COLORREF kBlack = RGB(0, 0, 0);
constexpr COLORREF kRed = RGB(255, 0, 0);
constexpr COLORREF kBlue = RGB(0, 0, 255);
constexpr COLORREF kYellow = RGB(255, 255, 0);

// A memory surface of w x h pixels over a bitmap section, filled with bg.
class TestSurface {
   public:
    TestSurface(int32_t w, int32_t h, COLORREF bg = kWhite) : w_(w), h_(h) {
        dc_ = CreateCompatibleDC(nullptr);
        BITMAPINFO bi{};
        bi.bmiHeader.biSize = sizeof(BITMAPINFOHEADER);
        bi.bmiHeader.biWidth = w;
        bi.bmiHeader.biHeight = -h;
        bi.bmiHeader.biPlanes = 1;
        bi.bmiHeader.biBitCount = 24;
        bi.bmiHeader.biCompression = BI_RGB;
        void* bits = nullptr;
        bmp_ = CreateDIBSection(dc_, &bi, DIB_RGB_COLORS, &bits, nullptr, 0);
        bits_ = static_cast<uint8_t*>(bits);
        old_ = SelectObject(dc_, bmp_);
        Fill(bg);
    }
    ~TestSurface() {
        SelectObject(dc_, old_);
        DeleteObject(bmp_);
        DeleteDC(dc_);
    }
    TestSurface(const TestSurface&) = delete;
    TestSurface& operator=(const TestSurface&) = delete;

    HDC dc() const { return dc_; }
    int32_t width() const { return w_; }
    int32_t height() const { return h_; }
    int32_t pitch() const { return DibPitch(w_); }
    uint8_t* bits() const { return bits_; }

    void Fill(COLORREF c) { FillRect(0, 0, w_, h_, c); }
    void FillRect(int32_t l, int32_t t, int32_t r, int32_t b, COLORREF c) {
        for (int32_t y = t; y < b; ++y)
            for (int32_t x = l; x < r; ++x) Set(x, y, c);
    }
    void Set(int32_t x, int32_t y, COLORREF c) {
        uint8_t* p = bits_ + y * pitch() + x * 3;
        p[0] = GetBValue(c);
        p[1] = GetGValue(c);
        p[2] = GetRValue(c);
    }
    COLORREF At(int32_t x, int32_t y) const {
        const uint8_t* p = bits_ + y * pitch() + x * 3;
        return RGB(p[2], p[1], p[0]);
    }

    // The region [x0, x1) x [y0, y1) as rows of characters, one per pixel:
    // the legend's character for its colour, '?' for any other colour.
    std::string Map(int32_t x0, int32_t y0, int32_t x1, int32_t y1, const std::map<COLORREF, char>& legend) const {
        std::string out;
        for (int32_t y = y0; y < y1; ++y) {
            for (int32_t x = x0; x < x1; ++x) {
                auto it = legend.find(At(x, y));
                out += it == legend.end() ? '?' : it->second;
            }
            out += '\n';
        }
        return out;
    }
    std::string Map(const std::map<COLORREF, char>& legend) const { return Map(0, 0, w_, h_, legend); }

    // Bounding box (right and bottom exclusive) of the pixels that differ
    // from bg; empty (all zero) when there are none.
    RECT InkBox(COLORREF bg) const {
        RECT box{w_, h_, 0, 0};
        for (int32_t y = 0; y < h_; ++y)
            for (int32_t x = 0; x < w_; ++x)
                if (At(x, y) != bg) {
                    box.left = std::min(box.left, x);
                    box.top = std::min(box.top, y);
                    box.right = std::max(box.right, x + 1);
                    box.bottom = std::max(box.bottom, y + 1);
                }
        if (box.right == 0) box = {0, 0, 0, 0};
        return box;
    }
    // The pixels of colour c as "(x,y)" in row order.
    std::string Pixels(COLORREF c) const {
        std::string out;
        for (int32_t y = 0; y < h_; ++y)
            for (int32_t x = 0; x < w_; ++x)
                if (At(x, y) == c) out += "(" + std::to_string(x) + "," + std::to_string(y) + ")";
        return out;
    }
    long CountNot(COLORREF bg) const {
        long n = 0;
        for (int32_t y = 0; y < h_; ++y)
            for (int32_t x = 0; x < w_; ++x) n += At(x, y) != bg;
        return n;
    }

   private:
    int32_t w_, h_;
    HDC dc_ = nullptr;
    HBITMAP bmp_ = nullptr;
    HGDIOBJ old_ = nullptr;
    uint8_t* bits_ = nullptr;
};

// Selects an object for the guard's lifetime, then restores the previous
// one and releases the object.
class Selected {
   public:
    Selected(HDC dc, HGDIOBJ obj) : dc_(dc), obj_(obj), old_(SelectObject(dc, obj)) {}
    ~Selected() {
        SelectObject(dc_, old_);
        DeleteObject(obj_);
    }
    Selected(const Selected&) = delete;
    Selected& operator=(const Selected&) = delete;

   private:
    HDC dc_;
    HGDIOBJ obj_, old_;
};

// Writes a surface's pixels as a PNG file, for people to look at.
inline bool WritePng(const std::string& path, const SurfacePixels& px) {
    png_image image{};
    image.version = PNG_IMAGE_VERSION;
    image.width = static_cast<png_uint_32>(px.width);
    image.height = static_cast<png_uint_32>(px.height);
    image.format = PNG_FORMAT_BGR;
    return png_image_write_to_file(&image, path.c_str(), 0, px.bits, px.pitch, nullptr) != 0;
}

// "left,top,right,bottom", for readable comparisons.
inline std::string Str(const RECT& r) {
    return std::to_string(r.left) + "," + std::to_string(r.top) + "," + std::to_string(r.right) + "," +
           std::to_string(r.bottom);
}

// The live object counts, for comparing before and after in one line.
inline std::string Str(const GdiCounts& c) {
    return "pens " + std::to_string(c.pens) + ", brushes " + std::to_string(c.brushes) + ", fonts " +
           std::to_string(c.fonts) + ", bitmaps " + std::to_string(c.bitmaps) + ", surfaces " +
           std::to_string(c.surfaces);
}

}  // namespace tamsk::gditest
