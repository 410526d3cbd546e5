// What the control's fuzz targets share: one control with a small headless
// window and a frame buffer, made afresh for every input; host strings cut
// from the input; messages sent through the window's message map; and the
// checks every input must leave true (any failure aborts, which libFuzzer
// reports as a crash with its input).
//
// Host strings: the bytes are read as UTF-8 (a malformed byte becomes
// U+FFFD), or, when raw is asked for, as little-endian UTF-16 units, lone
// surrogates included.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include <sanitizer/lsan_interface.h>

#include "control/style.h"
#include "media/video.h"
#include "platform/com/com.h"
#include "platform/text/text.h"
#include "platform/window/window.h"
#include "shell/control.h"

namespace tamsk::fuzz {

inline void CheckAt(bool ok, const char* what, const char* file, int line) {
    if (ok) return;
    std::fprintf(stderr, "%s:%d: check failed: %s\n", file, line, what);
    std::abort();
}
#define TAMSK_FUZZ_CHECK(x) ::tamsk::fuzz::CheckAt((x), #x, __FILE__, __LINE__)

// A reader of the input: bytes, small numbers and text pieces, all bounded
// by what is left.
struct Input {
    const uint8_t* data;
    size_t size;

    bool Empty() const { return size == 0; }
    uint8_t Byte() {
        if (size == 0) return 0;
        --size;
        return *data++;
    }
    int32_t Int8() { return static_cast<int8_t>(Byte()); }
    int32_t Int16() {
        const uint32_t lo = Byte();
        return static_cast<int32_t>(lo | static_cast<uint32_t>(Byte()) << 8);
    }
    int32_t Int32() {
        uint32_t v = 0;
        for (int i = 0; i < 4; ++i) v |= static_cast<uint32_t>(Byte()) << (8 * i);
        return static_cast<int32_t>(v);
    }
    // The bytes up to the next '\n' (dropped) or the end.
    std::string Line() {
        const void* nl = std::memchr(data, '\n', size);
        const size_t n = nl ? static_cast<size_t>(static_cast<const uint8_t*>(nl) - data) : size;
        std::string s(reinterpret_cast<const char*>(data), n);
        data += nl ? n + 1 : n;
        size -= nl ? n + 1 : n;
        return s;
    }
    std::string Take(size_t n) {
        if (n > size) n = size;
        std::string s(reinterpret_cast<const char*>(data), n);
        data += n;
        size -= n;
        return s;
    }
    std::string Rest() { return Take(size); }
};

// A BSTR of the bytes; the caller frees it.
inline BSTR HostString(const std::string& bytes, bool raw) {
    if (!raw) {
        const std::u16string u = Utf8ToUtf16(bytes.data(), bytes.size());
        return SysAllocStringLen(reinterpret_cast<const OLECHAR*>(u.data()), static_cast<UINT>(u.size()));
    }
    std::u16string u;
    for (size_t i = 0; i + 1 < bytes.size(); i += 2)
        u += static_cast<char16_t>(static_cast<uint8_t>(bytes[i]) | static_cast<uint8_t>(bytes[i + 1]) << 8);
    return SysAllocStringLen(reinterpret_cast<const OLECHAR*>(u.data()), static_cast<UINT>(u.size()));
}

// Text the control keeps must be whole UTF-8 within its field.
inline void CheckText(const char* field, size_t fieldSize) {
    const size_t n = strnlen(field, fieldSize);
    TAMSK_FUZZ_CHECK(n < fieldSize);
    const auto* s = reinterpret_cast<const unsigned char*>(field);
    for (size_t i = 0; i < n;) {
        const unsigned char b = s[i];
        const size_t len = b < 0x80 ? 1 : (b & 0xE0) == 0xC0 ? 2 : (b & 0xF0) == 0xE0 ? 3 : (b & 0xF8) == 0xF0 ? 4 : 0;
        TAMSK_FUZZ_CHECK(len != 0 && i + len <= n);
        for (size_t k = 1; k < len; ++k) TAMSK_FUZZ_CHECK((s[i + k] & 0xC0) == 0x80);
        i += len;
    }
}

inline void CheckZoneSet(const ZoneEditor& set) {
    TAMSK_FUZZ_CHECK(set.count >= 0 && set.count <= set.capacity);
    TAMSK_FUZZ_CHECK(set.current >= -1 && set.current < (set.count > 0 ? set.count : 0));
    for (int32_t i = 0; i <= set.capacity; ++i) {
        const ZonePolygon* z = set.Zone(i);
        TAMSK_FUZZ_CHECK((z != nullptr) == (i < set.count));
        if (!z) continue;
        TAMSK_FUZZ_CHECK(z->pointCount >= 0 && z->pointCount <= kZoneMaxPoints);
        TAMSK_FUZZ_CHECK(z->dragIndex >= -1 && z->dragIndex < kZoneMaxPoints);
        TAMSK_FUZZ_CHECK(z->dragging == 0 || (z->complete == 1 && z->dragIndex >= 0));
        TAMSK_FUZZ_CHECK(z->enabled == 0 || z->enabled == 1);
        TAMSK_FUZZ_CHECK(z->marked == 0 || z->marked == 1);
        CheckText(z->name, sizeof z->name);
    }
    TAMSK_FUZZ_CHECK(set.markerPen == nullptr && set.primaryPen == nullptr && set.secondaryPen == nullptr);
    TAMSK_FUZZ_CHECK(set.primaryBrush == nullptr && set.secondaryBrush == nullptr);
}

// One control, its window and frame buffer, for one input.
struct Control {
    CVeltro* c = CVeltro::Create();
    HWND hwnd = 0;

    explicit Control(int32_t width = 160, int32_t height = 120) {
        TAMSK_FUZZ_CHECK(c != nullptr);
        hwnd = c->ActivateInPlace(width, height);
        TAMSK_FUZZ_CHECK(hwnd != 0);
        TAMSK_FUZZ_CHECK(CreateFrameBuffer(c) == 1);
    }
    ~Control() {
        ReleaseFrameBuffer(c);
        c->Deactivate();
        MessageLoop::ForCurrentThread().Pump();
        c->Release();
    }
    Control(const Control&) = delete;
    Control& operator=(const Control&) = delete;

    // A string member with the bytes as its text.
    template <typename Member>
    void Put(Member member, const std::string& bytes, bool raw = false) {
        BSTR s = HostString(bytes, raw);
        TAMSK_FUZZ_CHECK((c->*member)(s) == S_OK);
        SysFreeString(s);
    }
    // A string get: the result is checked and freed.
    template <typename Member>
    void Get(Member member) {
        BSTR s = nullptr;
        TAMSK_FUZZ_CHECK((c->*member)(&s) == S_OK);
        if (s) CheckText(BstrToUtf8(s).c_str(), SIZE_MAX);
        SysFreeString(s);
    }
    // Every line of the rest of the input through put, each followed by get.
    template <typename PutMember, typename GetMember>
    void PutAndGetLines(Input& in, PutMember put, GetMember get, bool raw) {
        while (!in.Empty()) {
            Put(put, in.Line(), raw);
            Get(get);
        }
    }
    void Send(UINT msg, WPARAM wParam, int32_t x, int32_t y) {
        SendMessage(hwnd, msg, wParam, MAKELPARAM(static_cast<uint32_t>(x) & 0xFFFF, static_cast<uint32_t>(y) & 0xFFFF));
    }
    void Paint() { SendMessage(hwnd, WM_PAINT, 0, 0); }

    void CheckState() const {
        CheckZoneSet(c->zoneEditorA);
        CheckZoneSet(c->zoneEditorB);
        CheckText(c->newZoneName, sizeof c->newZoneName);
        CheckText(c->player.fontFace, sizeof c->player.fontFace);
        TAMSK_FUZZ_CHECK(c->zoneEditorA.capacity == 0 || c->zoneEditorA.capacity == 2);
        TAMSK_FUZZ_CHECK(c->zoneEditorB.capacity <= kZoneMaxCapacity);
    }
};

}  // namespace tamsk::fuzz

// Once per process: the font library loads its configuration at the first
// font and keeps losing a few bytes of it there (inside its own parser);
// that first load happens here, outside the leak checker's view, so that
// every leak it reports while fuzzing is one the inputs cause.
extern "C" int LLVMFuzzerInitialize(int*, char***) {
    __lsan_disable();
    tamsk::DeleteObject(tamsk::CreateOverlayFont("", 12));
    __lsan_enable();
    return 0;
}
