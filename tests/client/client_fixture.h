// What the tests of the C interface share: a handle that is destroyed at
// the end, bounded waits for events, and sample clips made with ffmpeg.
#pragma once

#include <gtest/gtest.h>
#include <tamsk/tamsk.h>

#include <chrono>
#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

namespace tamsk_test {

// One event with its texts copied (they live only until the next take).
struct Event {
    int kind = 0;
    uint64_t id = 0;
    std::vector<std::string> args;
    int64_t number = 0;
    int width = 0, height = 0;
    double rate = 0;
    std::string Arg(size_t k) const { return k < args.size() ? args[k] : ""; }
};

inline Event Copy(const tamsk_event& e) {
    Event out;
    out.kind = e.kind;
    out.id = e.id;
    for (int k = 0; k < e.arg_count; ++k) out.args.push_back(e.args[k] ? e.args[k] : "");
    out.number = e.number;
    out.width = e.width;
    out.height = e.height;
    out.rate = e.rate;
    return out;
}

class Handle {
public:
    Handle() : h_(tamsk_create()) {}
    ~Handle() { tamsk_destroy(h_); }
    Handle(const Handle&) = delete;
    Handle& operator=(const Handle&) = delete;
    tamsk_handle* get() const { return h_; }
    operator tamsk_handle*() const { return h_; }

    // Takes events until one satisfies match or timeout passes; every event
    // taken is kept in seen.
    bool WaitFor(const std::function<bool(const Event&)>& match, std::chrono::milliseconds timeout,
                 Event* found = nullptr) {
        auto end = std::chrono::steady_clock::now() + timeout;
        for (;;) {
            auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now());
            if (left.count() <= 0) return false;
            tamsk_event e;
            if (tamsk_wait_event(h_, static_cast<int>(left.count()), &e) != 1) continue;
            Event c = Copy(e);
            seen.push_back(c);
            if (match(c)) {
                if (found) *found = c;
                return true;
            }
        }
    }
    // Every event that comes within the time, taken.
    std::vector<Event> Drain(std::chrono::milliseconds within) {
        std::vector<Event> out;
        WaitFor(
            [&](const Event& e) {
                out.push_back(e);
                return false;
            },
            within);
        return out;
    }

    std::vector<Event> seen;

private:
    tamsk_handle* h_;
};

// A clip made once per build tree: ffmpeg -f lavfi -i SOURCE ... NAME, under
// a name of this shell's own first, as test programs run side by side.
inline std::string Clip(const std::string& name, const std::string& source, double seconds = 4) {
    std::string path = std::string(TAMSK_BINARY_DIR) + "/samples/" + name;
    std::string cmd = "test -s " + path + " || (mkdir -p " TAMSK_BINARY_DIR "/samples && ffmpeg -y -hide_banner "
                      "-loglevel error -nostdin -f lavfi -i " + source + " -t " + std::to_string(seconds) +
                      " -c:v libx264 -pix_fmt yuv420p -g 25 " + path + ".$$.part.mp4 && mv " + path +
                      ".$$.part.mp4 " + path + ")";
    if (std::system(cmd.c_str()) != 0) return "";
    return path;
}

// A clip of one colour, 320 x 240 at 25 pictures a second.
inline std::string ColourClip() { return Clip("client_colour.mp4", "color=c=0x2050d0:s=320x240:r=25"); }

}  // namespace tamsk_test
