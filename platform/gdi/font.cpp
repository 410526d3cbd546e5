// Font faces: fontconfig finds the file, FreeType renders the glyphs.
//
// Height rule (CreateFontA): a positive height is the cell height in pixels,
// ascent plus descent of the face's line metrics, so a 16-pixel font is 16
// pixels from the top of its tallest accent to the bottom of its deepest
// descender; a negative height is the em size in pixels; 0 means a cell
// height of kDefaultFontHeight. Heights are capped at 1024 pixels.
// An empty face name asks for the sans face; a name that is not installed
// falls back to the sans face as well. Weights of 600 and more are bold
// (a face without a bold style is emboldened), italic picks the slanted style.
#include "platform/gdi/font.h"

#include <fontconfig/fontconfig.h>
#include <ft2build.h>
#include FT_FREETYPE_H
#include FT_SYNTHESIS_H
#include FT_TRUETYPE_TABLES_H

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <cstring>
#include <string>

namespace tamsk::gdi {

namespace {

// Guards the FreeType library (face creation and release), fontconfig and
// the table of shared faces.
std::mutex g_lock;
FT_Library g_library = nullptr;
bool g_initTried = false;

// Faces shared between fonts of the same parameters; never released (a
// paint creates and releases its fonts every time, the faces stay).
constexpr size_t kMaxSharedFaces = 64;
std::unordered_map<std::string, std::shared_ptr<FontFace>>& SharedFaces() {
    static auto* faces = new std::unordered_map<std::string, std::shared_ptr<FontFace>>;
    return *faces;
}

#ifdef TAMSK_SANITIZED
bool g_fontconfigReleased = false;

// Sanitizer builds run only in this project's tests, where the leak checker
// is to see the control's leaks alone: fontconfig keeps memory that only
// FcFini gives back, so it is given back when the test ends (unless a font
// is being made at that very moment).
void ReleaseFontconfig() {
    if (!g_lock.try_lock()) return;
    FcFini();
    g_fontconfigReleased = true;
    g_lock.unlock();
}
#endif

bool InitLocked() {
    if (!g_initTried) {
        g_initTried = true;
        // fontconfig is the process's: the host may use it too, up to its
        // very end, so FcFini is left to the host.
#ifdef TAMSK_SANITIZED
        if (FcInit()) std::atexit(ReleaseFontconfig);
#else
        FcInit();
#endif
        if (FT_Init_FreeType(&g_library) != 0) g_library = nullptr;
    }
#ifdef TAMSK_SANITIZED
    if (g_fontconfigReleased) return false;
#endif
    return g_library != nullptr;
}

struct Match {
    std::string file;
    int index = 0;
    bool embolden = false;
};

bool MatchLocked(const std::string& name, int32_t weight, bool italic, Match* out) {
    FcPattern* pattern = FcPatternCreate();
    if (!pattern) return false;
    if (!name.empty()) FcPatternAddString(pattern, FC_FAMILY, reinterpret_cast<const FcChar8*>(name.c_str()));
    // A face that is not installed falls back to sans rather than to
    // whatever the configuration would rank next.
    FcPatternAddString(pattern, FC_FAMILY, reinterpret_cast<const FcChar8*>("sans-serif"));
    int fcWeight = weight >= 1 && weight <= 1000 ? FcWeightFromOpenType(weight) : FC_WEIGHT_REGULAR;
    FcPatternAddInteger(pattern, FC_WEIGHT, fcWeight);
    FcPatternAddInteger(pattern, FC_SLANT, italic ? FC_SLANT_ITALIC : FC_SLANT_ROMAN);
    FcPatternAddBool(pattern, FC_SCALABLE, FcTrue);
    FcConfigSubstitute(nullptr, pattern, FcMatchPattern);
    FcDefaultSubstitute(pattern);
    FcResult result = FcResultNoMatch;
    FcPattern* found = FcFontMatch(nullptr, pattern, &result);
    FcPatternDestroy(pattern);
    if (!found) return false;
    FcChar8* file = nullptr;
    bool ok = FcPatternGetString(found, FC_FILE, 0, &file) == FcResultMatch && file;
    if (ok) {
        out->file = reinterpret_cast<const char*>(file);
        int index = 0;
        if (FcPatternGetInteger(found, FC_INDEX, 0, &index) == FcResultMatch) out->index = index;
        FcBool embolden = FcFalse;
        if (FcPatternGetBool(found, FC_EMBOLDEN, 0, &embolden) == FcResultMatch) out->embolden = embolden;
    }
    FcPatternDestroy(found);
    return ok;
}

// Sizes the face; fills ascent and descent.
bool SizeFace(FT_Face f, int32_t height, FontFace* out) {
    if (!FT_IS_SCALABLE(f)) {
        if (f->num_fixed_sizes <= 0) return false;
        // The strike nearest to the height asked for.
        int64_t want = height < 0 ? -int64_t{height} : height;
        int best = 0;
        for (int i = 1; i < f->num_fixed_sizes; ++i)
            if (std::llabs(f->available_sizes[i].height - want) < std::llabs(f->available_sizes[best].height - want))
                best = i;
        if (FT_Select_Size(f, best) != 0) return false;
        out->ascent = static_cast<int32_t>((f->size->metrics.ascender + 63) >> 6);
        out->descent = static_cast<int32_t>((-f->size->metrics.descender + 63) >> 6);
        return true;
    }
    int64_t upem = f->units_per_EM > 0 ? f->units_per_EM : 2048;
    int64_t asc = f->ascender, desc = -static_cast<int64_t>(f->descender);
    const TT_OS2* os2 = static_cast<const TT_OS2*>(FT_Get_Sfnt_Table(f, FT_SFNT_OS2));
    if (os2 && os2->version != 0xFFFF && os2->usWinAscent + os2->usWinDescent > 0) {
        asc = os2->usWinAscent;
        desc = os2->usWinDescent;
    }
    if (asc + desc <= 0) {
        asc = upem * 4 / 5;
        desc = upem - asc;
    }
    // Em size in 26.6 pixels.
    int64_t em = height < 0 ? -int64_t{height} * 64 : int64_t{height} * 64 * upem / (asc + desc);
    em = std::max<int64_t>(em, 64);
    if (FT_Set_Char_Size(f, 0, static_cast<FT_F26Dot6>(em), 72, 72) != 0) return false;
    out->ascent = static_cast<int32_t>((asc * em + upem * 32) / (upem * 64));
    if (height > 0)
        out->descent = height - out->ascent;
    else
        out->descent = static_cast<int32_t>((desc * em + upem * 32) / (upem * 64));
    return true;
}

}  // namespace

std::shared_ptr<FontFace> OpenFace(int32_t height, int32_t weight, bool italic, const char* faceName) {
    int32_t h = height == 0 ? kDefaultFontHeight : std::clamp(height, -1024, 1024);
    std::string name = faceName ? faceName : "";
    std::string key = name;
    std::transform(key.begin(), key.end(), key.begin(), [](unsigned char ch) { return std::tolower(ch); });
    key += '\x1f' + std::to_string(h) + '/' + std::to_string(weight) + (italic ? "i" : "r");

    std::lock_guard<std::mutex> guard(g_lock);
    auto& shared = SharedFaces();
    auto it = shared.find(key);
    if (it != shared.end()) return it->second;

    auto face = std::make_shared<FontFace>();
    Match match;
    if (InitLocked() && MatchLocked(name, weight, italic, &match)) {
        FT_Face f = nullptr;
        if (FT_New_Face(g_library, match.file.c_str(), match.index, &f) == 0) {
            if (SizeFace(f, h, face.get())) {
                face->ftFace = f;
                face->embolden = match.embolden;
            } else {
                FT_Done_Face(f);
            }
        }
    }
    if (shared.size() < kMaxSharedFaces) shared.emplace(key, face);
    return face;
}

FontFace::~FontFace() {
    if (!ftFace) return;
    std::lock_guard<std::mutex> guard(g_lock);
    FT_Done_Face(static_cast<FT_Face>(ftFace));
}

const Glyph& FontFace::GlyphFor(uint32_t codePoint) {
    if (codePoint < 128) {
        if (!asciiReady_[codePoint]) {
            Render(codePoint, &ascii_[codePoint]);
            asciiReady_[codePoint] = true;
        }
        return ascii_[codePoint];
    }
    auto it = others_.find(codePoint);
    if (it != others_.end()) return it->second;
    // Keep the cache bounded: beyond its size a glyph is rendered into a
    // scratch slot that serves until the next look-up.
    constexpr size_t kMaxCached = 4096;
    Glyph* slot = others_.size() < kMaxCached ? &others_[codePoint] : &others_[0xFFFFFFFFu];
    Render(codePoint, slot);
    return *slot;
}

void FontFace::Render(uint32_t codePoint, Glyph* out) {
    *out = Glyph{};
    FT_Face f = static_cast<FT_Face>(ftFace);
    if (!f) return;
    FT_UInt index = FT_Get_Char_Index(f, codePoint);
    if (FT_Load_Glyph(f, index, FT_LOAD_DEFAULT) != 0) return;
    FT_GlyphSlot slot = f->glyph;
    if (embolden && slot->format == FT_GLYPH_FORMAT_OUTLINE) FT_GlyphSlot_Embolden(slot);
    if (slot->format != FT_GLYPH_FORMAT_BITMAP && FT_Render_Glyph(slot, FT_RENDER_MODE_NORMAL) != 0) return;
    const FT_Bitmap& bm = slot->bitmap;
    out->advance = static_cast<int32_t>((slot->advance.x + 32) >> 6);
    out->left = slot->bitmap_left;
    out->top = slot->bitmap_top;
    if (bm.pixel_mode != FT_PIXEL_MODE_GRAY && bm.pixel_mode != FT_PIXEL_MODE_MONO) return;
    out->width = static_cast<int32_t>(bm.width);
    out->rows = static_cast<int32_t>(bm.rows);
    out->cover.assign(static_cast<size_t>(out->width) * out->rows, 0);
    const int pitch = bm.pitch < 0 ? -bm.pitch : bm.pitch;
    for (int32_t r = 0; r < out->rows; ++r) {
        const uint8_t* src = bm.buffer + static_cast<ptrdiff_t>(bm.pitch < 0 ? out->rows - 1 - r : r) * pitch;
        uint8_t* dst = out->cover.data() + static_cast<size_t>(r) * out->width;
        if (bm.pixel_mode == FT_PIXEL_MODE_GRAY) {
            const unsigned levels = bm.num_grays > 1 ? bm.num_grays - 1 : 255;
            for (int32_t x = 0; x < out->width; ++x) dst[x] = static_cast<uint8_t>(src[x] * 255u / levels);
        } else {
            for (int32_t x = 0; x < out->width; ++x) dst[x] = (src[x >> 3] & (0x80 >> (x & 7))) ? 255 : 0;
        }
    }
}

}  // namespace tamsk::gdi
