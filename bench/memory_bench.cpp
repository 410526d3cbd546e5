// Memory one control costs while it plays: a 3840 x 2160 H.264 file shown
// at 1920 x 1080 and at 640 x 360, live RTSP cameras (the tests' peer) of
// 3840 x 2160 at the same two sizes and of 1280 x 720 and 1920 x 1080 at
// their own size (a file is read about a second ahead into the packet queue, a
// camera is not), and a 1280 x 720 file at 320 x 180 (a wall tile).
// Printed: the growth of the proportional set size (PSS,
// /proc/self/smaps_rollup) after three seconds of playing, and the whole
// process's PSS then; beside them where it lies: the most the video queue
// held (its packets' bytes) and the heap in use at the end (mallinfo2:
// allocated blocks and mapped pieces, the decoder's pictures among them).
// Each case runs in a process of its own, forked before anything is loaded.
//   bench_memory_bench [N]
// With N, case N (from 1) alone runs, in this process, unforked: what a
// heap profiler started on the bench then sees.
#include <malloc.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <string>

#include "bench/bench_support.h"
#include "tests/support/playback_support.h"

using namespace tamsk;
using namespace tamsk::bench;

namespace {

void Pump(double seconds) {
    double end = NowSeconds() + seconds;
    while (NowSeconds() < end) MessageLoop::ForCurrentThread().WaitAndPump(10);
}

double HeapInUseMB() {
    struct mallinfo2 m = mallinfo2();
    return static_cast<double>(m.uordblks + m.hblkhd) / (1 << 20);
}

}  // namespace

int main(int argc, char** argv) {
    const int only = argc > 1 ? std::atoi(argv[1]) : 0;
    setenv("TAMSK_AUDIO", "null", 1);
    struct Case {
        const char* clip;
        const char* args;
        int32_t w, h;
    } cases[] = {
        {"bench-2160p-g25.mp4",
         "-f lavfi -i testsrc2=size=3840x2160:rate=25 -frames:v 150 -c:v libx264 -pix_fmt yuv420p -preset veryfast "
         "-g 25 -f mp4",
         1920, 1080},
        {"bench-2160p-g25.mp4", nullptr, 640, 360},
        // A camera's args are its peer's.
        {"rtsp 2160p25", "--size 3840x2160 --bitrate 16000", 1920, 1080},
        {"rtsp 2160p25", "--size 3840x2160 --bitrate 16000", 640, 360},
        {"rtsp 720p25", "--size 1280x720 --bitrate 2000", 1280, 720},
        {"rtsp 1080p25", "--size 1920x1080 --bitrate 4000", 1920, 1080},
        {"bench-720p-bt709.mp4",
         "-f lavfi -i testsrc2=size=1280x720:rate=25 -frames:v 250 -vf scale=out_color_matrix=bt709 -c:v libx264 "
         "-pix_fmt yuv420p -colorspace bt709 -color_primaries bt709 -color_trc bt709 -color_range tv -preset fast "
         "-f mp4",
         320, 180},
    };
    std::printf("%-22s %-10s %14s %14s %8s %12s %12s\n", "clip", "shown at", "PSS growth", "process PSS", "shown",
                "queue peak", "heap");
    std::fflush(stdout);
    int number = 0;
    for (const Case& k : cases) {
        if (only && ++number != only) continue;
        // The live camera runs outside the measured process.
        std::unique_ptr<tamsk::testing::RtspPeer> peer;
        std::string file;
        if (std::string(k.clip).rfind("rtsp", 0) == 0) {
            peer = std::make_unique<tamsk::testing::RtspPeer>(k.args);
            if (peer->Start()) file = peer->url();
        } else {
            file = Sample(k.clip, k.args ? k.args : "");
        }
        if (file.empty()) {
            std::printf("%-22s could not be made\n", k.clip);
            continue;
        }
        pid_t child = only ? 0 : fork();
        if (child < 0) return 1;
        if (child == 0) {
            long before = PssKiB();
            CVeltro* control = StartControl(file, k.w, k.h);
            Pump(3);
            const int64_t queuePeak = control->player.stats.videoQueuedPeakBytes.load();
            long playing = PssKiB();
            double heap = HeapInUseMB();
            long shown = control->player.videoPicturesPresented.load();
            StopControl(control);
            char size[24];
            std::snprintf(size, sizeof size, "%dx%d", k.w, k.h);
            std::printf("%-22s %-10s %11.1f MB %11.1f MB %8ld %9.1f MB %9.1f MB\n", k.clip, size,
                        (playing - before) / 1024.0, playing / 1024.0, shown, queuePeak / 1048576.0, heap);
            std::fflush(stdout);
            if (only) return 0;
            _exit(0);
        }
        int status = 0;
        waitpid(child, &status, 0);
    }
    return 0;
}
