// Double-click recognition for real pointer input. The second left press
// of a pair is a double click when it comes within kTimeMs of the first and
// lands inside the kBoxPx x kBoxPx box centred on the first. A press that
// completes a double click starts no new pair, so a triple click is press,
// double click, press.
#pragma once

#include <cstdint>

namespace tamsk {

class DoubleClickTracker {
public:
    static constexpr uint32_t kTimeMs = 500;
    static constexpr int32_t kBoxPx = 4;

    // A left press at timeMs (a wrapping millisecond clock) and client x, y;
    // true when it completes a double click.
    bool Press(uint32_t timeMs, int32_t x, int32_t y) {
        if (armed_) {
            uint32_t elapsed = timeMs - time_;
            int32_t dx = x > x_ ? x - x_ : x_ - x;
            int32_t dy = y > y_ ? y - y_ : y_ - y;
            if (elapsed <= kTimeMs && dx <= kBoxPx / 2 && dy <= kBoxPx / 2) {
                armed_ = false;
                return true;
            }
        }
        armed_ = true;
        time_ = timeMs;
        x_ = x;
        y_ = y;
        return false;
    }
    // Any other button press breaks a pair.
    void Reset() { armed_ = false; }

private:
    bool armed_ = false;
    uint32_t time_ = 0;
    int32_t x_ = 0, y_ = 0;
};

}  // namespace tamsk
