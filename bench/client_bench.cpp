// The cost of the C interface: one tamsk_get_int from another thread (a
// hand-over to the control's thread and back) and from the control's own
// thread (inside the wakeup callback), and tamsk_render_sw at 640 x 480
// and 1920 x 1080 beside a plain memcpy of a frame of the same size.
#include <tamsk/tamsk.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <thread>
#include <vector>

namespace {

double Now() { return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count(); }

// Shared by main and the wakeup callback. A negative seconds means not measured yet; it is atomic
// because the callback stores it while main polls.
struct Inside {
    tamsk_handle* h;
    int calls;
    std::atomic<double> seconds{-1};
};

}  // namespace

int main() {
    tamsk_handle* h = tamsk_create();
    if (!h) return 1;
    const int calls = 20000;
    int32_t v = 0;
    // Untimed calls, so that first-use costs stay out of the average below.
    for (int k = 0; k < 1000; ++k) tamsk_get_int(h, "UIMode", &v);
    double t0 = Now();
    for (int k = 0; k < calls; ++k) tamsk_get_int(h, "UIMode", &v);
    double across = (Now() - t0) / calls;
    std::printf("tamsk_get_int from another thread: %8.2f us\n", across * 1e6);

    // Four threads at once.
    t0 = Now();
    std::vector<std::thread> threads;
    // Each thread makes 5000 calls with its own x, so the total is again 20000 and the division by
    // calls holds. Starting and joining the threads counts in the wall time.
    for (int t = 0; t < 4; ++t)
        threads.emplace_back([h] {
            int32_t x = 0;
            for (int k = 0; k < calls / 4; ++k) tamsk_get_int(h, "UIMode", &x);
        });
    for (auto& t : threads) t.join();
    std::printf("tamsk_get_int from 4 threads:      %8.2f us a call (wall / calls)\n", (Now() - t0) / calls * 1e6);

    Inside inside{h, calls};
    tamsk_set_wakeup_callback(
        h,
        [](void* data) {
            auto* in = static_cast<Inside*>(data);
            // Once a result is stored, later wakeups return at once instead of repeating the 20000
            // calls.
            if (in->seconds.load() >= 0) return;
            int32_t x = 0;
            double s = Now();
            for (int k = 0; k < in->calls; ++k) tamsk_get_int(in->h, "UIMode", &x);
            in->seconds = (Now() - s) / in->calls;
        },
        &inside);
    tamsk_observe(h, 1, "UIMode");
    // Waits at most 1000 x 5 ms, about 5 s. Without a wakeup, seconds stays -1 and the line prints
    // -1000000.00 us.
    for (int k = 0; k < 1000 && inside.seconds.load() < 0; ++k) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    std::printf("tamsk_get_int on the control's thread: %8.2f us\n", inside.seconds.load() * 1e6);
    // The callback holds a pointer to inside, a local of main, so it is taken off while inside
    // still exists.
    tamsk_set_wakeup_callback(h, nullptr, nullptr);
    tamsk_unobserve(h, 1);

    const int sizes[][2] = {{640, 480}, {1920, 1080}};
    for (const auto& s : sizes) {
        const int w = s[0], hgt = s[1], frames = w > 1000 ? 100 : 300;
        std::vector<uint8_t> a(static_cast<size_t>(w) * hgt * 4), b(a.size());
        double first = Now();
        // Timed alone and left out of the average of the repeated calls.
        tamsk_render_sw(h, w, hgt, w * 4, TAMSK_FORMAT_BGRA, a.data());
        first = Now() - first;
        t0 = Now();
        for (int k = 0; k < frames; ++k) tamsk_render_sw(h, w, hgt, w * 4, TAMSK_FORMAT_BGRA, a.data());
        double render = (Now() - t0) / frames;
        t0 = Now();
        for (int k = 0; k < frames; ++k) {
            std::memcpy(b.data(), a.data(), a.size());
            // Feeds one copied byte back into the source, so every copy depends on the one before
            // and the compiler can't drop the memcpy. For k = 3, a[3] takes in b[21].
            a[k % a.size()] ^= b[(k * 7) % b.size()];
        }
        double copy = (Now() - t0) / frames;
        std::printf("tamsk_render_sw %4dx%-4d: %7.3f ms (first, with its paint: %7.3f ms); memcpy %7.3f ms; "
                    "ratio %.2f\n",
                    w, hgt, render * 1e3, first * 1e3, copy * 1e3, render / copy);
    }
    tamsk_destroy(h);
    return 0;
}
