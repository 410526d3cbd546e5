/*
 * Gathers what FFmpeg logs into whole lines for the debug channel, and puts error codes into
 * words. Once RouteMediaLibraryLog has installed the callback, each logging thread fills a line
 * buffer of its own. One mutex guards the two flags that say who owns the callback, so whichever
 * of routing and keeping comes first holds for the rest of the process.
 */
#include "media/library_log.h"

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>

extern "C" {
#include <libavutil/error.h>
#include <libavutil/log.h>
}

#include "platform/debug/debug.h"

namespace tamsk {

namespace {

// The library writes a line in several calls; each thread gathers its own
// until the newline.
struct LineBuffer {
    char text[1024];
    size_t used = 0;
    int printPrefix = 1;
};

void EmitLine(LineBuffer& b) {
    if (b.used == 0) return;
    b.text[b.used] = 0;
    DebugPrintf("ffmpeg: %s%s", b.text, b.text[b.used - 1] == '\n' ? "" : "\n");
    b.used = 0;
}

void OnLibraryLog(void* object, int level, const char* format, va_list args) {
    // FFmpeg applies its log level inside its default callback, so a replacement has to filter by
    // itself.
    if (level > av_log_get_level()) return;
    thread_local LineBuffer b;
    char part[1024];
    va_list copy;
    va_copy(copy, args);
    av_log_format_line2(object, level, format, copy, part, sizeof part, &b.printPrefix);
    va_end(copy);
    for (const char* p = part; *p; ++p) {
        // One byte stays free for the closing zero: a line longer than 1023 bytes goes out in
        // pieces.
        b.text[b.used++] = *p;
        if (*p == '\n' || b.used == sizeof b.text - 1) EmitLine(b);
    }
}

}  // namespace

const char* MediaErrorText(int err, char* buf, size_t size) {
    if (!buf || size == 0) return "";
    if (av_strerror(err, buf, size) < 0) std::snprintf(buf, size, "error %d", err);
    return buf;
}

namespace {

std::mutex routeMutex;
bool routed = false;
bool keptByHost = false;

bool HostKeepsCallback() {
    if (keptByHost) return true;
    const char* v = std::getenv("TAMSK_FFMPEG_LOG");
    return v && std::strcmp(v, "keep") == 0;
}

}  // namespace

void RouteMediaLibraryLog() {
    std::lock_guard<std::mutex> g(routeMutex);
    if (routed || HostKeepsCallback()) return;
    av_log_set_callback(OnLibraryLog);
    routed = true;
}

bool KeepMediaLibraryLog() {
    std::lock_guard<std::mutex> g(routeMutex);
    if (routed) return false;
    keptByHost = true;
    return true;
}

}  // namespace tamsk
