// Internal: font faces of the drawing layer (FreeType outlines, faces found
// with fontconfig) and their glyph caches.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <unordered_map>
#include <vector>

namespace tamsk::gdi {

struct Glyph {
    int32_t left = 0, top = 0;        // ink box relative to the pen on the baseline
    int32_t width = 0, rows = 0;      // coverage is width bytes per row
    int32_t advance = 0;              // whole pixels
    std::vector<uint8_t> cover;
};

// One face at one pixel size. Faces are shared by every font made with the
// same parameters; `lock` guards the face and its caches while glyphs are
// looked up and drawn.
struct FontFace {
    std::mutex lock;
    void* ftFace = nullptr;  // FT_Face; null when no font file could be opened
    bool embolden = false;
    int32_t ascent = 0, descent = 0;  // pixels above and below the baseline

    // Glyph of a code point; call with `lock` held. Never null.
    const Glyph& GlyphFor(uint32_t codePoint);

    ~FontFace();

   private:
    void Render(uint32_t codePoint, Glyph* out);
    Glyph ascii_[128];
    bool asciiReady_[128] = {};
    std::unordered_map<uint32_t, Glyph> others_;
};

// Default cell height of a font asked for with height 0.
constexpr int32_t kDefaultFontHeight = 16;

// The face for CreateFontA's parameters (see there for the rules).
std::shared_ptr<FontFace> OpenFace(int32_t height, int32_t weight, bool italic, const char* faceName);

}  // namespace tamsk::gdi
