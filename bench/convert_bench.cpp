// The cost of converting one decoded picture into the frame buffer, apart
// from decoding and painting: 1920 x 1080 and 1280 x 720 pictures, untagged
// (BT.601), tagged BT.709 and BT.2020 limited range as most cameras send
// them, and full-range 4:2:2 as MJPEG cameras send them, into a buffer at
// the picture's size, at 640 x 480 and at a 320 x 180 wall tile. A small
// buffer must cost less than the full-size one. Printed: microseconds per
// picture, the least of five rounds.
//   bench_convert_bench            (pin it: taskset -c 2 bench_convert_bench)
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <string>

extern "C" {
#include <libavutil/frame.h>
}

#include "media/video.h"
#include "shell/control.h"
#include "tests/support/video_support.h"

using namespace tamsk;
using namespace tamsk::testing;

namespace {

double MicrosPerPicture(AVFrame* picture, int32_t w, int32_t h) {
    ViewerControl viewer(w, h);
    CreateFrameBuffer(viewer.get());
    ConvertFrame(viewer.get(), picture);  // the scalers are made here
    double best = 1e30;
    for (int round = 0; round < 5; ++round) {
        const int n = 40;
        auto t0 = std::chrono::steady_clock::now();
        for (int i = 0; i < n; ++i) ConvertFrame(viewer.get(), picture);
        double us = std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - t0).count() / n;
        best = std::min(best, us);
    }
    return best;
}

}  // namespace

int main() {
    struct Source {
        const char* what;
        const char* format;
        AVColorSpace colorspace;
    } sources[] = {
        {"untagged 4:2:0", "yuv420p", AVCOL_SPC_UNSPECIFIED},
        {"BT.709 limited", "yuv420p", AVCOL_SPC_BT709},
        {"BT.2020 limited", "yuv420p", AVCOL_SPC_BT2020_NCL},
        {"full-range 4:2:2", "yuvj422p", AVCOL_SPC_UNSPECIFIED},
    };
    const int32_t pictures[2][2] = {{1920, 1080}, {1280, 720}};
    std::printf("microseconds per converted picture; the smaller buffers' cost beside it as a share of the "
                "full size's\n");
    std::printf("%-10s %-17s %10s %10s %10s %8s %8s\n", "picture", "stream", "full size", "640x480", "320x180",
                "/full", "/full");
    for (const auto& size : pictures) {
        for (const Source& s : sources) {
            FramePtr picture = LavfiPicture("testsrc2", size[0], size[1], s.format);
            if (!picture) {
                std::printf("%dx%d %s: no picture\n", size[0], size[1], s.what);
                continue;
            }
            picture->colorspace = s.colorspace;
            double full = MicrosPerPicture(picture.get(), size[0], size[1]);
            double vga = MicrosPerPicture(picture.get(), 640, 480);
            double tile = MicrosPerPicture(picture.get(), 320, 180);
            char name[24];
            std::snprintf(name, sizeof name, "%dx%d", size[0], size[1]);
            std::printf("%-10s %-17s %10.0f %10.0f %10.0f %8.2f %8.2f\n", name, s.what, full, vga, tile, vga / full,
                        tile / full);
            std::fflush(stdout);
        }
    }
    return 0;
}
