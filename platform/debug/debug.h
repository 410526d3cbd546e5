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

}  // namespace tamsk
