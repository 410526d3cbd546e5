/*
 * Converts between UTF-16 and UTF-8 one code point at a time and cuts UTF-8 text to a byte limit.
 * Each converter decodes and checks a sequence, then passes the code point to an append helper for
 * the other encoding. Malformed input never stops a conversion: U+FFFD takes its place and
 * decoding goes on.
 */
#include "platform/text/text.h"

#include <cstring>

namespace tamsk {

namespace {

// Expects a valid code point, which the caller ensures. U+20AC takes the three-byte branch and
// gives E2 82 AC.
void AppendUtf8(std::string& out, char32_t cp) {
    if (cp < 0x80) {
        out += static_cast<char>(cp);
    } else if (cp < 0x800) {
        out += static_cast<char>(0xC0 | (cp >> 6));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else if (cp < 0x10000) {
        out += static_cast<char>(0xE0 | (cp >> 12));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (cp >> 18));
        out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    }
}

void AppendUtf16(std::u16string& out, char32_t cp) {
    if (cp < 0x10000) {
        out += static_cast<char16_t>(cp);
    } else {
        // The 20 bits left are split in two halves: U+1F600 leaves F600, giving D83D and DE00.
        cp -= 0x10000;
        out += static_cast<char16_t>(0xD800 + (cp >> 10));
        out += static_cast<char16_t>(0xDC00 + (cp & 0x3FF));
    }
}

// Length of the UTF-8 sequence that starts with byte b, 0 for a byte that
// cannot start one.
size_t SequenceLength(unsigned char b) {
    if (b < 0x80) return 1;
    // C0 and C1 could only start overlong forms, so two-byte results need no such check later; F5
    // and above would pass U+10FFFF.
    if (b >= 0xC2 && b <= 0xDF) return 2;
    if (b >= 0xE0 && b <= 0xEF) return 3;
    if (b >= 0xF0 && b <= 0xF4) return 4;
    return 0;
}

}  // namespace

std::string Utf16ToUtf8(const char16_t* s, size_t n) {
    std::string out;
    if (!s) return out;
    // Enough for the worst case: a single unit gives at most 3 bytes, a surrogate pair 4 for two
    // units.
    out.reserve(n * 3);
    for (size_t i = 0; i < n; ++i) {
        char32_t u = s[i];
        if (u >= 0xD800 && u <= 0xDBFF) {
            if (i + 1 < n && s[i + 1] >= 0xDC00 && s[i + 1] <= 0xDFFF) {
                char32_t cp = 0x10000 + ((u - 0xD800) << 10) + (s[i + 1] - 0xDC00);
                AppendUtf8(out, cp);
                ++i;
                continue;
            }
            u = 0xFFFD;
        } else if (u >= 0xDC00 && u <= 0xDFFF) {
            u = 0xFFFD;
        }
        AppendUtf8(out, u);
    }
    return out;
}

std::u16string Utf8ToUtf16(const char* s, size_t n) {
    std::u16string out;
    if (!s) return out;
    const auto* b = reinterpret_cast<const unsigned char*>(s);
    size_t i = 0;
    while (i < n) {
        size_t len = SequenceLength(b[i]);
        // The length test also keeps the loop below from reading past n when the input ends inside
        // a sequence.
        if (len == 0 || i + len > n) {
            out += u'\uFFFD';
            ++i;
            continue;
        }
        char32_t cp = len == 1 ? b[i] : len == 2 ? (b[i] & 0x1F) : len == 3 ? (b[i] & 0x0F) : (b[i] & 0x07);
        bool ok = true;
        for (size_t k = 1; k < len; ++k) {
            if ((b[i + k] & 0xC0) != 0x80) {
                ok = false;
                break;
            }
            cp = (cp << 6) | (b[i + k] & 0x3F);
        }
        // Overlong forms, surrogates and values past U+10FFFF are invalid.
        if (ok && ((len == 3 && cp < 0x800) || (len == 4 && (cp < 0x10000 || cp > 0x10FFFF)) ||
                   (cp >= 0xD800 && cp <= 0xDFFF)))
            ok = false;
        if (!ok) {
            out += u'\uFFFD';
            // Only the first byte is skipped, so a valid character right after a broken sequence
            // survives: E2 82 41 gives U+FFFD twice, then "A".
            ++i;
            continue;
        }
        AppendUtf16(out, cp);
        i += len;
    }
    return out;
}

std::u16string Utf8ToUtf16(const std::string& s) { return Utf8ToUtf16(s.data(), s.size()); }

size_t Utf8Prefix(const char* s, size_t n, size_t limit) {
    if (n <= limit) return n;
    size_t end = limit;
    // Step back over continuation bytes to the start of the cut sequence.
    while (end > 0 && (static_cast<unsigned char>(s[end]) & 0xC0) == 0x80) --end;
    return end;
}

void CopyToField(char* field, size_t fieldSize, const std::string& text) {
    // Without this, fieldSize - 1 would wrap round to a huge limit.
    if (fieldSize == 0) return;
    size_t n = Utf8Prefix(text.data(), text.size(), fieldSize - 1);
    std::memset(field, 0, fieldSize);
    std::memcpy(field, text.data(), n);
}

}  // namespace tamsk
