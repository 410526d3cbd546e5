// Glass-to-glass on one machine: a camera (bench/latency_camera.py) burns
// the time each 1280 x 720 picture was made into it, as 32 blocks along its
// top; a player shows the stream in a 1280 x 720 window at the top left of
// the X screen, and a sampler reads that row back from the screen every
// millisecond. The latency of a picture is the time it was first seen on
// the screen less the time it carries. Printed per player: median and 95th
// percentile over 15 s, and the pictures seen. Players, one after another:
// the control, mpv --profile=low-latency --untimed and ffplay -fflags
// nobuffer -flags low_delay -framedrop.
//   bench_latency_bench [control|mpv|ffplay]   (DISPLAY, or an Xvfb of its own)
#include <signal.h>
#include <sys/wait.h>

#include <algorithm>
#include <atomic>
#include <thread>
#include <vector>

#include "bench/bench_support.h"
#include "tests/support/support.h"
#include "tests/support/video_support.h"

#include <X11/Xlib.h>
#include <X11/Xutil.h>

using namespace tamsk;
using namespace tamsk::bench;

namespace {

constexpr int kBlock = 40, kBits = 32;
constexpr double kWarmSeconds = 3, kCountSeconds = 15;

uint32_t NowMs32() {
    return static_cast<uint32_t>(
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
            .count());
}

// Samples the top row of blocks until stop; the latency in ms of every new
// value seen.
std::vector<double> Sample(std::atomic<bool>* stop) {
    std::vector<double> out;
    Display* d = XOpenDisplay(nullptr);
    if (!d) return out;
    Window root = DefaultRootWindow(d);
    uint32_t last = 0;
    while (!stop->load()) {
        XImage* img = XGetImage(d, root, 0, kBlock / 2, kBits * kBlock, 1, AllPlanes, ZPixmap);
        if (img) {
            uint32_t v = 0;
            for (int bit = 0; bit < kBits; ++bit) {
                unsigned long p = XGetPixel(img, bit * kBlock + kBlock / 2, 0);
                int g = static_cast<int>((p >> 8) & 0xff);
                v = v << 1 | (g > 128 ? 1u : 0u);
            }
            XDestroyImage(img);
            uint32_t age = NowMs32() - v;
            // A picture, not a screen of something else: plausibly recent.
            if (v != last && age < 3000) out.push_back(age);
            last = v;
        }
        usleep(1000);
    }
    XCloseDisplay(d);
    return out;
}

// Runs a player for the warm-up and the count, sampling during the count.
template <class Start, class Stop>
std::vector<double> Measure(Start start, Stop stop) {
    start();
    PumpUntil([] { return false; }, kWarmSeconds);
    std::atomic<bool> done{false};
    std::vector<double> seen;
    std::thread sampler([&] { seen = Sample(&done); });
    PumpUntil([] { return false; }, kCountSeconds);
    done = true;
    sampler.join();
    stop();
    return seen;
}

pid_t Spawn(const std::string& cmd) { return SpawnShell(cmd + " >/dev/null 2>&1"); }

void End(pid_t pid) { EndProcess(pid); }

}  // namespace

int main(int argc, char** argv) {
    setenv("TAMSK_AUDIO", "null", 1);
    std::string only = argc > 1 ? argv[1] : "";
    pid_t xvfb = EnsureDisplay("latency_bench");
    if (xvfb < 0) return 1;
    XInitThreads();
    struct Player {
        const char* name;
        const char* command;  // null: the control in this process
    } players[] = {
        {"control", nullptr},
        {"mpv", "mpv --no-config --vo=x11 --hwdec=no --no-audio --profile=low-latency --untimed --no-border "
                "--geometry=1280x720+0+0 @URL@"},
        {"ffplay", "ffplay -hide_banner -loglevel quiet -fflags nobuffer -flags low_delay -framedrop -an "
                   "-noborder -left 0 -top 0 -x 1280 -y 720 @URL@"},
    };
    std::printf("ms from a picture being made to its first sight on the screen, %g s per player\n", kCountSeconds);
    std::printf("%-8s %8s %8s %8s\n", "player", "median", "p95", "seen");
    for (const Player& p : players) {
        if (!only.empty() && only != p.name) continue;
        // A fresh camera per player, so every one starts at a key picture.
        int port = tamsk::testing::FreePort();
        pid_t camera = Spawn(std::string("/usr/bin/python3 ") + TAMSK_SOURCE_DIR + "/bench/latency_camera.py --port " +
                             std::to_string(port));
        if (!tamsk::testing::WaitForListen(port, std::chrono::seconds(10))) {
            std::printf("%-8s camera did not start\n", p.name);
            End(camera);
            continue;
        }
        std::string url = "rtsp://127.0.0.1:" + std::to_string(port) + "/x";
        std::vector<double> seen;
        if (!p.command) {
            // In an X window of its own at the top left of the screen.
            CVeltro* control = nullptr;
            unsigned long top = 0;
            seen = Measure(
                [&] { control = StartControlOnScreen(url, 1280, 720, &top); },
                [&] {
                    StopControl(control);
                    if (top) DestroyX11TopLevel(top);
                });
        } else {
            std::string cmd = p.command;
            cmd.replace(cmd.find("@URL@"), 5, url);
            pid_t pid = 0;
            seen = Measure([&] { pid = Spawn(cmd); }, [&] { End(pid); });
        }
        End(camera);
        if (seen.size() < 10) {
            std::printf("%-8s %8s %8s %8zu\n", p.name, "-", "-", seen.size());
            continue;
        }
        std::sort(seen.begin(), seen.end());
        std::printf("%-8s %8.0f %8.0f %8zu\n", p.name, seen[seen.size() / 2], seen[seen.size() * 95 / 100],
                    seen.size());
        std::fflush(stdout);
    }
    EndXvfb(xvfb);
    return 0;
}
