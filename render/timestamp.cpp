/*
 * Writes the time of day as text near the bottom left of the frame. The time comes from a
 * replaceable source, or from the local wall clock when none is set, and is formatted anew at each
 * draw.
 */
#include "render/timestamp.h"

#include <atomic>
#include <cstdio>
#include <cstring>
#include <ctime>

#include "control/control_record.h"
#include "control/exchange_text.h"
#include "control/style.h"
#include "render/overlays.h"

namespace tamsk {

namespace {

std::atomic<ClockSource> clockSource{nullptr};

}  // namespace

ClockTime LocalWallClock() {
    std::time_t now = std::time(nullptr);
    std::tm local{};
    localtime_r(&now, &local);
    return {local.tm_hour, local.tm_min, local.tm_sec};
}

// Returns the source it replaces, so a caller can put it back later; null restores the wall clock.
ClockSource SetClockSource(ClockSource source) { return clockSource.exchange(source); }

ClockTime ReadClock() {
    // Loaded once, so a swap between the test and the call cannot lead to calling null.
    ClockSource source = clockSource.load();
    return source ? source() : LocalWallClock();
}

void FormatClock(const ClockTime& t, char* out) {
    const int32_t parts[3] = {t.hour, t.minute, t.second};
    size_t used = 0;
    for (int i = 0; i < 3; ++i) {
        // Pads to two digits, so 9, 5, 30 becomes "09:05:30".
        const char* format = parts[i] >= 10 ? (i < 2 ? "%d:" : "%d") : (i < 2 ? "0%d:" : "0%d");
        int n = std::snprintf(out + used, kClockTextSize - used, format, parts[i]);
        if (n < 0) break;
        used += static_cast<size_t>(n);
        if (used >= kClockTextSize) break;
    }
}

void DrawTimestamp(ControlRecord& control, HDC dc, int32_t h) {
    const PlayerContext& player = control.player;
    SetBkMode(dc, TRANSPARENT);
    SetTextColor(dc, ColorOf(player.fontColor));
    SetTextAlign(dc, TA_BASELINE);
    char text[kClockTextSize] = {};
    FormatClock(ReadClock(), text);
    DrawStep step(dc);
    step.UseFont(step.Font(player.fontFace, player.fontSize));
    // With baseline alignment, y is where the letters stand: 460 for a height of 480.
    TextOutA(dc, 10, SaturateToInt32(int64_t{h} - 20), text, static_cast<int32_t>(std::strlen(text)));
}

}  // namespace tamsk
