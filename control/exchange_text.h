// Reading and writing the "&"-separated integer strings the host exchanges
// with the overlays.
#pragma once

#include <cstddef>
#include <cstdint>

namespace tamsk {

// Reads up to count decimal integers separated by single '&' into out, in
// order, the way a "%d&%d&..." scan does: blanks before a number are
// skipped, a sign is allowed, and reading stops at the first field that is
// missing or malformed; out[i] keeps its value from there on. Numbers
// beyond the 32-bit range are taken as its nearest end. Returns how many
// values were stored.
int ReadExchangeInts(const char* text, int32_t* out, int count);
// The same from *p, which is left just past the last value stored (where a
// name or a further "&" field may follow); *p unchanged when none was.
int ReadExchangeIntsAt(const char** p, int32_t* out, int count);

// Writes values joined by '&' into out (always zero-terminated); room for
// 12 characters a value is enough.
void WriteExchangeInts(char* out, size_t outSize, const int32_t* values, int count);

// v clamped to the 32-bit range, for arithmetic done in 64 bits.
constexpr int32_t SaturateToInt32(int64_t v) {
    return v > INT32_MAX ? INT32_MAX : v < INT32_MIN ? INT32_MIN : static_cast<int32_t>(v);
}

}  // namespace tamsk
