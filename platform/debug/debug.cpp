/*
 * Text from DebugPrintf or OutputDebugStringA goes to standard error when enabled, then to the
 * single replaceable capture, then to the subscribers in the order they were added. One mutex
 * guards the capture, the subscriber list and the token counter. It stays held while callbacks
 * run, so a callback must not add, remove or replace captures either.
 */
#include "platform/debug/debug.h"

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <vector>

namespace tamsk {

namespace {
std::mutex captureMutex;
std::function<void(const std::string&)> captureFn;
struct Subscriber {
    int token;
    std::function<void(const std::string&)> fn;
};
std::vector<Subscriber> subscribers;
int lastToken = 0;

bool ToStderr() {
    // The environment is read once, at the first write; later changes to TAMSK_DEBUG have no
    // effect.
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
    // Skips building the string when nobody listens.
    if (!captureFn && subscribers.empty()) return;
    const std::string line(text);
    if (captureFn) captureFn(line);
    for (const Subscriber& s : subscribers) s.fn(line);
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

int AddDebugCapture(std::function<void(const std::string&)> capture) {
    // Zero is not handed out as a token, so it can signal that an empty function was refused.
    if (!capture) return 0;
    std::lock_guard<std::mutex> g(captureMutex);
    // Tokens are never reused while the process lives (they wrap after 2^31).
    if (++lastToken <= 0) lastToken = 1;
    subscribers.push_back({lastToken, std::move(capture)});
    return lastToken;
}

void RemoveDebugCapture(int token) {
    std::lock_guard<std::mutex> g(captureMutex);
    for (auto it = subscribers.begin(); it != subscribers.end(); ++it) {
        if (it->token != token) continue;
        subscribers.erase(it);
        return;
    }
}

}  // namespace tamsk
