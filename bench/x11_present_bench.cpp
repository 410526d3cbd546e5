// What showing a paint on an X server costs: a full window of 1280 x 720
// and of 1920 x 1080 pushed at the end of each paint, through shared memory
// and through the socket. "control" is the time EndPaint takes on the
// control's thread (conversion into the server's pixel format and the
// request); "server" is how much longer than an empty round trip the
// server then needs to have carried it out. Medians of 200 paints.
//
// Uses DISPLAY when set, or starts an Xvfb of its own.
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "bench/bench_support.h"
#include "platform/window/window.h"

using namespace tamsk;

namespace {

using Clock = std::chrono::steady_clock;

double Ms(Clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }

double Median(std::vector<double> v) {
    if (v.empty()) return 0;
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

// Paints a moving pattern over the whole window and times EndPaint.
struct Painter final : WindowHandler {
    std::vector<double> endPaintMs;
    int frame = 0;
    LRESULT HandleMessage(HWND hwnd, UINT msg, WPARAM, LPARAM, bool& handled) override {
        if (msg != WM_PAINT) {
            handled = false;
            return 0;
        }
        PAINTSTRUCT ps;
        if (HDC dc = BeginPaint(hwnd, &ps)) {
            SurfacePixels px;
            if (GetSurfacePixels(dc, &px))
                for (int y = 0; y < px.height; ++y)
                    std::memset(px.bits + static_cast<size_t>(y) * px.pitch, (y + frame) & 0xFF,
                                static_cast<size_t>(px.width) * 3);
            auto t0 = Clock::now();
            EndPaint(hwnd, &ps);
            endPaintMs.push_back(Ms(Clock::now() - t0));
        }
        ++frame;
        return 0;
    }
};

struct Figures {
    double controlMs = 0, serverMs = 0;
    bool ok = false;
};

// On a thread of its own, so that each run has a display connection of its
// own that decides afresh whether to share memory.
Figures Measure(int width, int height, bool shm) {
    Figures f;
    std::thread([&] {
        setenv("TAMSK_X11_SHM", shm ? "1" : "0", 1);
        Painter h;
        unsigned long top = CreateX11TopLevel(width, height, "present");
        HWND hwnd = top ? CreateX11ChildWindow(&h, top, 0, 0, width, height) : 0;
        if (!hwnd) return;
        for (int i = 0; i < 10; ++i) MessageLoop::ForCurrentThread().WaitAndPump(10);
        std::vector<double> empty, busy;
        h.endPaintMs.clear();
        for (int i = 0; i < 200; ++i) {
            auto t0 = Clock::now();
            SyncX11Display();
            empty.push_back(Ms(Clock::now() - t0));
            InvalidateRect(hwnd, nullptr, FALSE);
            MessageLoop::ForCurrentThread().Pump();
            t0 = Clock::now();
            SyncX11Display();
            busy.push_back(Ms(Clock::now() - t0));
        }
        f.controlMs = Median(h.endPaintMs);
        f.serverMs = std::max(0.0, Median(busy) - Median(empty));
        f.ok = h.endPaintMs.size() >= 200;
        DestroyWindow(hwnd);
        DestroyX11TopLevel(top);
    }).join();
    return f;
}

}  // namespace

int main() {
    pid_t xvfb = tamsk::bench::EnsureDisplay("x11_present_bench");
    if (xvfb < 0) return 1;
    std::printf("presenting one full paint on %s (median of 200)\n", getenv("DISPLAY"));
    std::printf("%-10s %-7s %12s %12s\n", "size", "path", "control ms", "server ms");
    for (auto [w, h] : {std::pair{1280, 720}, std::pair{1920, 1080}}) {
        for (bool shm : {true, false}) {
            Figures f = Measure(w, h, shm);
            char size[16];
            std::snprintf(size, sizeof size, "%dx%d", w, h);
            if (!f.ok)
                std::printf("%-10s %-7s %12s\n", size, shm ? "shm" : "socket", "failed");
            else
                std::printf("%-10s %-7s %12.2f %12.2f\n", size, shm ? "shm" : "socket", f.controlMs, f.serverMs);
        }
    }
    tamsk::bench::EndXvfb(xvfb);
    return 0;
}
