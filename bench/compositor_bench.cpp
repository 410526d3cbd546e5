// The cost of one paint of the control at 1280 x 720 and 1920 x 1080: the
// picture layers drawn into the frame buffer, the copy onto the window's
// surface and the window layers, for the busiest set-ups of uiModes 6 and
// 12 (and the split view and panning of uiModes 8 and 3 beside them).
// Layers whose overlays are not built yet cost what their empty calls cost.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <functional>
#include <vector>

#include "control/control_record.h"
#include "render/compositor.h"

using namespace tamsk;

namespace {

struct FrameBuffer {
    HDC dc = nullptr;
    HBITMAP bmp = nullptr;
    HGDIOBJ old = nullptr;
    uint8_t* bits = nullptr;
    FrameBuffer(int32_t w, int32_t h) {
        dc = CreateCompatibleDC(nullptr);
        BITMAPINFO bi{};
        bi.bmiHeader = {40, w, -h, 1, 24, BI_RGB, static_cast<uint32_t>(DibPitch(w) * h), 0, 0, 0, 0};
        void* p = nullptr;
        bmp = CreateDIBSection(dc, &bi, DIB_RGB_COLORS, &p, nullptr, 0);
        old = SelectObject(dc, bmp);
        bits = static_cast<uint8_t*>(p);
    }
    ~FrameBuffer() {
        SelectObject(dc, old);
        DeleteObject(bmp);
        DeleteDC(dc);
    }
};

struct Setup {
    const char* name;
    std::function<void(ControlRecord&)> apply;
};

// Paints until about 0.5 s have passed; prints the median and the 95th
// percentile of one paint in milliseconds.
void Measure(int32_t w, int32_t h, const Setup& setup) {
    ControlRecord c;
    FrameBuffer frame(w, h);
    HDC window = CreateWindowSurface(w, h);
    c.frameDC = frame.dc;
    c.frameBits = frame.bits;
    c.frameWidth = w;
    c.frameHeight = h;
    c.clientWidth = w;
    c.clientHeight = h;
    c.player.timeStampEnable = 1;
    c.player.fontSize = 24;
    c.player.fontColor[0] = 255;
    setup.apply(c);
    const RECT bounds{0, 0, w, h};

    using Clock = std::chrono::steady_clock;
    std::vector<double> ms;
    const auto start = Clock::now();
    do {
        // A fresh picture each time, as the video thread would leave it.
        std::memset(frame.bits, 0x80, static_cast<size_t>(DibPitch(w)) * h);
        auto t0 = Clock::now();
        PaintControl(c, window, bounds);
        ms.push_back(std::chrono::duration<double, std::milli>(Clock::now() - t0).count());
    } while (std::chrono::duration<double>(Clock::now() - start).count() < 0.5);
    std::sort(ms.begin(), ms.end());
    std::printf("%4d x %-4d  %-52s %7.3f ms median  %7.3f ms p95  (%zu paints)\n", w, h, setup.name,
                ms[ms.size() / 2], ms[ms.size() * 95 / 100], ms.size());
    c.frameDC = nullptr;
    c.frameBits = nullptr;
    DeleteDC(window);
}

}  // namespace

int main() {
    const Setup setups[] = {
        {"uiMode 6, zoneView 1: split view, arrows, rectangles",
         [](ControlRecord& c) {
             c.player.uiMode = 6;
             c.zoneView = 1;
             c.zoneAlign = 1;
             c.zoneArrowAlign = 3;
         }},
        {"uiMode 6, zoneView 2: multi zones, rectangles",
         [](ControlRecord& c) {
             c.player.uiMode = 6;
             c.zoneView = 2;
         }},
        {"uiMode 6, zoneView 0: zone pair, rectangles",
         [](ControlRecord& c) { c.player.uiMode = 6; }},
        {"uiMode 12: multi zones", [](ControlRecord& c) { c.player.uiMode = 12; }},
        {"uiMode 8: split view, arrows",
         [](ControlRecord& c) {
             c.player.uiMode = 8;
             c.zoneAlign = 2;
             c.zoneArrowAlign = 3;
         }},
        {"uiMode 3: pan buttons over a larger picture",
         [](ControlRecord& c) {
             c.player.uiMode = 3;
             c.clientWidth = c.frameWidth - 200;
             c.clientHeight = c.frameHeight - 100;
             c.videoLargerThanClient = c.verticalOverflow = c.horizontalOverflow = 1;
         }},
        {"uiMode 0: the copy alone", [](ControlRecord&) {}},
    };
    std::printf("one paint (picture layers, copy, window layers); clock and metadata switched on\n");
    for (auto [w, h] : {std::pair{1280, 720}, std::pair{1920, 1080}})
        for (const Setup& s : setups) Measure(w, h, s);
    return 0;
}
