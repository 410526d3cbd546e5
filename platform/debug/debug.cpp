#include "platform/debug/debug.h"

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>

namespace tamsk {

namespace {
std::mutex captureMutex;
std::function<void(const std::string&)> captureFn;

bool ToStderr() {
    static const bool on = [] {
        const char* v = std::getenv("TAMSK_DEBUG");
        return v && std::strcmp(v, "1") == 0;
    }();
    return on;
}
}  // namespace

void OutputDebugStringA(const char* text) {
    if (!text) return;
    if (ToStderr()) std::fputs(text, stderr);
    std::lock_guard<std::mutex> g(captureMutex);
    if (captureFn) captureFn(text);
}

void DebugPrintf(const char* format, ...) {
    char buffer[4096];
    va_list ap;
    va_start(ap, format);
    std::vsnprintf(buffer, sizeof buffer, format, ap);
    va_end(ap);
    OutputDebugStringA(buffer);
}

void SetDebugCapture(std::function<void(const std::string&)> capture) {
    std::lock_guard<std::mutex> g(captureMutex);
    captureFn = std::move(capture);
}

}  // namespace tamsk
