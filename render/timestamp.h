// The clock stamped into the picture: its text and the time source it reads.
#pragma once

#include <cstddef>
#include <cstdint>

namespace tamsk {

struct ClockTime {
    int32_t hour, minute, second;
};
// Any thread. Returns the local wall-clock time.
using ClockSource = ClockTime (*)();

// The local wall clock (the default source).
ClockTime LocalWallClock();
// Replaces the source DrawTimestamp reads, process-wide (null: the local
// wall clock); returns the one it replaces. For tests.
ClockSource SetClockSource(ClockSource source);
ClockTime ReadClock();

// "hh:mm:ss": each part as "%d" from 10 up and "0%d" below. out holds at
// least kClockTextSize bytes (room for three 11-character numbers).
constexpr size_t kClockTextSize = 40;
void FormatClock(const ClockTime& t, char* out);

}  // namespace tamsk
