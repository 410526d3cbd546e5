/*
 * Allocates, measures, converts and frees length-prefixed UTF-16 strings, and formats GUIDs as
 * text. Creation ends in SysAllocStringLen, which raises a shared atomic count that SysFreeString
 * lowers, so the count shows strings still held.
 */
#include "platform/com/com.h"

#include <atomic>
#include <cstdio>
#include <cstdlib>

#include "platform/text/text.h"

namespace tamsk {

namespace {
std::atomic<long> liveBstrs{0};

// A BSTR points just past a 32-bit byte count; the text ends in a zero unit
// that is not counted.
uint32_t* Header(BSTR s) { return reinterpret_cast<uint32_t*>(s) - 1; }
}  // namespace

std::string GuidToString(const GUID& g) {
    // The braced form takes 38 characters plus the terminator, 39 of the 40 bytes.
    char buf[40];
    std::snprintf(buf, sizeof buf, "{%08X-%04X-%04X-%02X%02X-%02X%02X%02X%02X%02X%02X}", g.Data1, g.Data2,
                  g.Data3, g.Data4[0], g.Data4[1], g.Data4[2], g.Data4[3], g.Data4[4], g.Data4[5], g.Data4[6],
                  g.Data4[7]);
    return buf;
}

BSTR SysAllocStringLen(const OLECHAR* s, UINT len) {
    // Keeps the byte count, two per unit, within 32 bits.
    if (len > 0x3FFFFFF0u) return nullptr;
    // Two units need 4 + 3 * 2 = 10 bytes; the header then holds 4.
    size_t bytes = sizeof(uint32_t) + (static_cast<size_t>(len) + 1) * sizeof(OLECHAR);
    auto* block = static_cast<uint32_t*>(std::malloc(bytes));
    if (!block) return nullptr;
    block[0] = len * sizeof(OLECHAR);
    BSTR text = reinterpret_cast<BSTR>(block + 1);
    if (s)
        std::memcpy(text, s, len * sizeof(OLECHAR));
    else
        std::memset(text, 0, len * sizeof(OLECHAR));
    text[len] = 0;
    liveBstrs.fetch_add(1);
    return text;
}

// Stops at the first zero unit; text with embedded zeros needs SysAllocStringLen.
BSTR SysAllocString(const OLECHAR* s) {
    if (!s) return nullptr;
    UINT n = 0;
    while (s[n]) ++n;
    return SysAllocStringLen(s, n);
}

void SysFreeString(BSTR s) {
    if (!s) return;
    liveBstrs.fetch_sub(1);
    std::free(Header(s));
}

UINT SysStringLen(BSTR s) { return s ? *Header(s) / sizeof(OLECHAR) : 0; }

std::string BstrToUtf8(BSTR s) { return Utf16ToUtf8(s, SysStringLen(s)); }

// An empty string yields an allocated BSTR of length 0, which the caller must still free.
BSTR Utf8ToBstr(const std::string& s) {
    std::u16string w = Utf8ToUtf16(s);
    return SysAllocStringLen(w.data(), static_cast<UINT>(w.size()));
}

long LiveBstrCount() { return liveBstrs.load(); }

}  // namespace tamsk
