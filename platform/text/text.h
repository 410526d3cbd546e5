// Text conversion between the host's UTF-16 strings and the single-byte
// text of the control, which is UTF-8 on this platform.
#pragma once

#include <cstddef>
#include <string>

namespace tamsk {

// Converts n UTF-16 units to UTF-8. A lone surrogate becomes U+FFFD.
std::string Utf16ToUtf8(const char16_t* s, size_t n);
std::u16string Utf8ToUtf16(const char* s, size_t n);
std::u16string Utf8ToUtf16(const std::string& s);

// Copies text into a fixed field of fieldSize bytes: at most fieldSize - 1
// bytes, never splitting a UTF-8 sequence, zero-filled after the text.
void CopyToField(char* field, size_t fieldSize, const std::string& text);

// Length of the longest prefix of s (of n bytes) that is at most limit bytes
// and does not end inside a UTF-8 sequence.
size_t Utf8Prefix(const char* s, size_t n, size_t limit);

}  // namespace tamsk
