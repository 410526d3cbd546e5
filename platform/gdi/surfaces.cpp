// Handles: objects, memory and window surfaces, selection and release, and
// the live-object counters.
#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <unordered_set>

#include "platform/gdi/objects.h"
#include "platform/gdi/pixel_memory.h"

namespace tamsk {

namespace {

// Bitmaps larger than this in either direction, or in bytes, are refused.
constexpr int64_t kMaxSide = 32768;
constexpr int64_t kMaxBytes = int64_t{512} << 20;

std::atomic<long> g_pens{0}, g_brushes{0}, g_fonts{0}, g_bitmaps{0}, g_surfaces{0};

std::atomic<long>& CounterOf(GdiKind kind) {
    switch (kind) {
        case GdiKind::Pen: return g_pens;
        case GdiKind::Brush: return g_brushes;
        case GdiKind::Font: return g_fonts;
        case GdiKind::Bitmap: break;
    }
    return g_bitmaps;
}

// Live handles, so that a released or foreign handle is refused rather than
// followed.
struct Registry {
    std::mutex lock;
    std::unordered_set<const void*> live;
};
Registry& Handles() {
    static Registry* r = new Registry;  // outlives every static destructor
    return *r;
}
void Register(const void* p) {
    Registry& r = Handles();
    std::lock_guard<std::mutex> g(r.lock);
    r.live.insert(p);
}
bool IsLive(const void* p) {
    if (!p) return false;
    Registry& r = Handles();
    std::lock_guard<std::mutex> g(r.lock);
    return r.live.count(p) != 0;
}
bool Unregister(const void* p) {
    Registry& r = Handles();
    std::lock_guard<std::mutex> g(r.lock);
    return r.live.erase(p) != 0;
}


GdiObject* MakeStock(GdiKind kind) { return NewStockObject(kind); }

GdiObject* StockBrush(COLORREF color, bool hollow) {
    GdiObject* o = MakeStock(GdiKind::Brush);
    o->color = color;
    o->hollow = hollow;
    return o;
}
GdiObject* StockPen(COLORREF color, int32_t style) {
    GdiObject* o = MakeStock(GdiKind::Pen);
    o->color = color;
    o->penStyle = style;
    return o;
}

GdiObject* WhiteBrush() {
    static GdiObject* o = StockBrush(RGB(255, 255, 255), false);
    return o;
}
GdiObject* BlackBrush() {
    static GdiObject* o = StockBrush(RGB(0, 0, 0), false);
    return o;
}
GdiObject* NullBrush() {
    static GdiObject* o = StockBrush(0, true);
    return o;
}
GdiObject* BlackPen() {
    static GdiObject* o = StockPen(RGB(0, 0, 0), PS_SOLID);
    return o;
}
GdiObject* WhitePen() {
    static GdiObject* o = StockPen(RGB(255, 255, 255), PS_SOLID);
    return o;
}
GdiObject* NullPen() {
    static GdiObject* o = StockPen(0, PS_NULL);
    return o;
}
// What a fresh memory surface draws into: nothing, until a bitmap is selected.
GdiObject* EmptyBitmap() {
    static GdiObject* o = MakeStock(GdiKind::Bitmap);
    return o;
}

void Hold(GdiObject* o) { o->selected.fetch_add(1, std::memory_order_relaxed); }
void Drop(GdiObject* o) {
    if (o) o->selected.fetch_sub(1, std::memory_order_relaxed);
}

Surface* NewSurface(bool window) {
    Surface* s = new Surface;
    s->window = window;
    s->pen = BlackPen();
    s->brush = WhiteBrush();
    s->font = nullptr;  // the default font, made when first needed
    s->bitmap = window ? nullptr : EmptyBitmap();
    Hold(s->pen);
    Hold(s->brush);
    if (s->bitmap) Hold(s->bitmap);
    Register(s);
    g_surfaces.fetch_add(1, std::memory_order_relaxed);
    return s;
}

// Pixel memory, zeroed and aligned to a page. Two buffers whose addresses
// differ by a little more than a multiple of 4 KiB make every block copy
// between them stall on false store-to-load dependencies (a 1280 x 720
// copy then takes 1.5 ms instead of 0.1 ms); aligned alike they copy at
// memory speed, whatever the allocator did before.
uint8_t* NewPixels(size_t bytes) {
    constexpr size_t kPage = 4096;
    void* p = nullptr;
    size_t rounded = (bytes + kPage - 1) & ~(kPage - 1);
    if (posix_memalign(&p, kPage, rounded) != 0) return nullptr;
    std::memset(p, 0, rounded);
    return static_cast<uint8_t*>(p);
}

bool ValidSurfaceSize(int64_t w, int64_t h) {
    return w >= 0 && h >= 0 && w <= kMaxSide && h <= kMaxSide && DibPitch(static_cast<int32_t>(w)) * h <= kMaxBytes;
}

}  // namespace

GdiObject::~GdiObject() { FreePixelMemory(bits); }

GdiObject* NewStockObject(GdiKind kind) {
    GdiObject* o = new GdiObject(kind);
    o->stock = true;
    Register(o);
    return o;
}

HDC CreateCompatibleDC(HDC reference) { return NewSurface(false); }

HDC CreateWindowSurface(int32_t width, int32_t height) {
    if (!ValidSurfaceSize(width, height)) return nullptr;
    int32_t pitch = DibPitch(width);
    uint8_t* px = nullptr;
    if (width > 0 && height > 0) {
        px = NewPixels(static_cast<size_t>(pitch) * height);
        if (!px) return nullptr;
    }
    Surface* s = NewSurface(true);
    s->own = px;
    s->ownWidth = width;
    s->ownHeight = height;
    s->ownPitch = pitch;
    return s;
}

BOOL ResizeWindowSurface(HDC dc, int32_t width, int32_t height) {
    if (!dc || !dc->window || !ValidSurfaceSize(width, height)) return FALSE;
    if (width == dc->ownWidth && height == dc->ownHeight) return TRUE;
    int32_t pitch = DibPitch(width);
    uint8_t* px = nullptr;
    if (width > 0 && height > 0) {
        px = NewPixels(static_cast<size_t>(pitch) * height);
        if (!px) return FALSE;
        if (dc->own) {
            int32_t rows = std::min(height, dc->ownHeight);
            size_t bytes = static_cast<size_t>(std::min(width, dc->ownWidth)) * 3;
            for (int32_t y = 0; y < rows; ++y)
                std::memcpy(px + static_cast<size_t>(y) * pitch, dc->own + static_cast<size_t>(y) * dc->ownPitch,
                            bytes);
        }
    }
    std::free(dc->own);
    dc->own = px;
    dc->ownWidth = width;
    dc->ownHeight = height;
    dc->ownPitch = pitch;
    return TRUE;
}

bool GetSurfacePixels(HDC dc, SurfacePixels* out) {
    if (!dc || !out) return false;
    if (dc->window) {
        if (!dc->own) return false;
        *out = {dc->own, dc->ownWidth, dc->ownHeight, dc->ownPitch};
        return true;
    }
    GdiObject* b = dc->bitmap;
    if (!b || !b->bits) return false;
    *out = {b->bits, b->width, b->height, b->pitch};
    return true;
}

BOOL DeleteDC(HDC dc) {
    if (!Unregister(dc)) return FALSE;
    Drop(dc->pen);
    Drop(dc->brush);
    Drop(dc->font);
    Drop(dc->bitmap);
    std::free(dc->own);
    delete dc;
    g_surfaces.fetch_sub(1, std::memory_order_relaxed);
    return TRUE;
}

HBITMAP CreateDIBSection(HDC dc, const BITMAPINFO* info, uint32_t usage, void** bits, void* section,
                         uint32_t offset) {
    if (bits) *bits = nullptr;
    if (!info || usage != DIB_RGB_COLORS || section) return nullptr;
    const BITMAPINFOHEADER& h = info->bmiHeader;
    if (h.biSize < sizeof(BITMAPINFOHEADER) || h.biPlanes != 1 || h.biBitCount != 24 ||
        h.biCompression != BI_RGB)
        return nullptr;
    int64_t width = h.biWidth;
    int64_t height = -static_cast<int64_t>(h.biHeight);  // only top-down sections
    if (width <= 0 || height <= 0 || !ValidSurfaceSize(width, height)) return nullptr;
    int32_t pitch = DibPitch(static_cast<int32_t>(width));
    // The video path converts straight into these pixels: the block is
    // padded past its last row for the scalers' vector stores, while the
    // section keeps the plain pitch and size.
    uint8_t* px = AllocPixelMemory(static_cast<size_t>(pitch) * height);
    if (!px) return nullptr;
    GdiObject* o = new GdiObject(GdiKind::Bitmap);
    o->bits = px;
    o->width = static_cast<int32_t>(width);
    o->height = static_cast<int32_t>(height);
    o->pitch = pitch;
    Register(o);
    g_bitmaps.fetch_add(1, std::memory_order_relaxed);
    if (bits) *bits = px;
    return o;
}

HPEN CreatePen(int32_t style, int32_t width, COLORREF color) {
    GdiObject* o = new GdiObject(GdiKind::Pen);
    switch (style & 0xF) {
        case PS_DOT: o->penStyle = PS_DOT; break;
        case PS_NULL: o->penStyle = PS_NULL; break;
        default: o->penStyle = PS_SOLID; break;  // solid, style 15 and the rest
    }
    // 0 (or less) is the thinnest pen; very wide pens are capped.
    o->penWidth = width < 1 ? 1 : (width > 64 ? 64 : width);
    o->color = color & 0x00FFFFFF;
    Register(o);
    g_pens.fetch_add(1, std::memory_order_relaxed);
    return o;
}

HBRUSH CreateSolidBrush(COLORREF color) {
    GdiObject* o = new GdiObject(GdiKind::Brush);
    o->color = color & 0x00FFFFFF;
    Register(o);
    g_brushes.fetch_add(1, std::memory_order_relaxed);
    return o;
}

// Font objects are made in font.cpp; they are registered and counted here.
void RegisterFont(GdiObject* o) {
    Register(o);
    g_fonts.fetch_add(1, std::memory_order_relaxed);
}

HGDIOBJ GetStockObject(int32_t which) {
    switch (which) {
        case WHITE_BRUSH: return WhiteBrush();
        case BLACK_BRUSH: return BlackBrush();
        case NULL_BRUSH: return NullBrush();
        case WHITE_PEN: return WhitePen();
        case BLACK_PEN: return BlackPen();
        case NULL_PEN: return NullPen();
        case SYSTEM_FONT: return DefaultFontObject();
        default: return nullptr;
    }
}

HGDIOBJ SelectObject(HDC dc, HGDIOBJ obj) {
    if (!dc || !IsLive(obj)) return nullptr;
    GdiObject** slot = nullptr;
    switch (obj->kind) {
        case GdiKind::Pen: slot = &dc->pen; break;
        case GdiKind::Brush: slot = &dc->brush; break;
        case GdiKind::Font: slot = &dc->font; break;
        case GdiKind::Bitmap:
            // A window surface has its own pixels; a bitmap with pixels
            // belongs to at most one surface at a time.
            if (dc->window) return nullptr;
            if (obj != dc->bitmap && obj->bits && obj->selected.load(std::memory_order_relaxed) > 0)
                return nullptr;
            slot = &dc->bitmap;
            break;
    }
    GdiObject* previous = *slot;
    if (!previous && obj->kind == GdiKind::Font) {
        previous = DefaultFontObject();
        if (!previous) previous = obj;  // no fonts at all: nothing to hand back
    }
    if (previous == obj) return previous;
    Hold(obj);
    Drop(*slot);
    *slot = obj;
    return previous;
}

BOOL DeleteObject(HGDIOBJ obj) {
    if (!IsLive(obj)) return FALSE;
    if (obj->stock) return TRUE;  // stock objects are never released
    if (obj->selected.load(std::memory_order_acquire) > 0) return FALSE;
    if (!Unregister(obj)) return FALSE;
    CounterOf(obj->kind).fetch_sub(1, std::memory_order_relaxed);
    delete obj;
    return TRUE;
}

GdiCounts GetGdiCounts() {
    return {g_pens.load(), g_brushes.load(), g_fonts.load(), g_bitmaps.load(), g_surfaces.load()};
}

// ---- Surface state

int32_t SetROP2(HDC dc, int32_t mode) {
    if (!dc || mode < 1 || mode > 16) return 0;
    int32_t previous = dc->rop2;
    dc->rop2 = mode;
    return previous;
}

int32_t SetBkMode(HDC dc, int32_t mode) {
    if (!dc || (mode != TRANSPARENT && mode != OPAQUE)) return 0;
    int32_t previous = dc->bkMode;
    dc->bkMode = mode;
    return previous;
}

COLORREF SetTextColor(HDC dc, COLORREF color) {
    if (!dc) return 0xFFFFFFFF;
    COLORREF previous = dc->textColor;
    dc->textColor = color & 0x00FFFFFF;
    return previous;
}

COLORREF SetBkColor(HDC dc, COLORREF color) {
    if (!dc) return 0xFFFFFFFF;
    COLORREF previous = dc->bkColor;
    dc->bkColor = color & 0x00FFFFFF;
    return previous;
}

uint32_t SetTextAlign(HDC dc, uint32_t align) {
    if (!dc) return GDI_ERROR;
    uint32_t previous = dc->textAlign;
    dc->textAlign = align;
    return previous;
}

BOOL MoveToEx(HDC dc, int32_t x, int32_t y, POINT* previous) {
    if (!dc) return FALSE;
    if (previous) *previous = {dc->curX, dc->curY};
    dc->curX = x;
    dc->curY = y;
    return TRUE;
}

BOOL GetCurrentPositionEx(HDC dc, POINT* point) {
    if (!dc || !point) return FALSE;
    *point = {dc->curX, dc->curY};
    return TRUE;
}

}  // namespace tamsk
