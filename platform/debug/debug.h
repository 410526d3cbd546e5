// The debugger-output channel. Silent unless TAMSK_DEBUG=1 (then standard
// error); a test can capture everything written while it watches.
#pragma once

#include <functional>
#include <string>

namespace tamsk {

void OutputDebugStringA(const char* text);
// Formats into a 4096-byte buffer (longer text is cut) and writes it.
void DebugPrintf(const char* format, ...) __attribute__((format(printf, 1, 2)));

// Every text written while a capture is installed is handed to it as well.
// Pass an empty function to remove it.
void SetDebugCapture(std::function<void(const std::string&)> capture);

// Any number of further captures beside that one (a library and its host
// may each keep one). AddDebugCapture returns a token (> 0) for
// RemoveDebugCapture, which returns once no call of that capture is under
// way; unknown tokens are ignored. Captures are called on the writing
// thread, one at a time, and must not write to the channel themselves.
int AddDebugCapture(std::function<void(const std::string&)> capture);
void RemoveDebugCapture(int token);

}  // namespace tamsk
