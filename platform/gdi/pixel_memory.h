// Memory for pixels that a conversion library writes (swscale, libyuv).
//
// Their vector code stores whole vectors, so the last row of a destination
// is overrun by up to a vector's width whenever the row length is not a
// multiple of it (42 bytes were measured). Every buffer such a library
// writes comes from here: its start is aligned to a page (to
// kPixelAlignment under the guard of the tests) and it extends at least
// kPixelTailPadding bytes past the size asked for. The
// pitch a caller uses and reports is its own business; only the
// allocation grows.
#pragma once

#include <cstddef>
#include <cstdint>

namespace tamsk {

constexpr size_t kPixelAlignment = 64;
constexpr size_t kPixelTailPadding = 64;

// Zeroed memory of at least bytes + kPixelTailPadding bytes; null for 0
// bytes or when memory runs out. Freed with FreePixelMemory only.
uint8_t* AllocPixelMemory(size_t bytes);
void FreePixelMemory(uint8_t* pixels);

// rowBytes rounded up to the row alignment the libraries' vector code
// prefers for rows that belong to no drawing surface.
constexpr int32_t AlignedRowBytes(int32_t rowBytes) {
    return static_cast<int32_t>((static_cast<size_t>(rowBytes) + kPixelAlignment - 1) & ~(kPixelAlignment - 1));
}

// Tests: while on, every allocation ends exactly at an inaccessible page
// (the padding included), so that a write past the padded end faults at
// once instead of corrupting the heap. Off by default.
void SetPixelMemoryGuard(bool on);

}  // namespace tamsk
