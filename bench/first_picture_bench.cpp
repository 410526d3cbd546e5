// Time from Play to the first presented picture on loopback: an RTSP
// camera (a live 1280 x 720 H.264 pattern from the tests' RTSP peer), an HTTP
// MJPEG camera (ffmpeg serving 1280 x 720 MJPEG) and a file, each set
// beside `ffmpeg -analyzeduration 1000 -i URL -frames:v 1 -f null -` (its
// whole run, process start included). Medians of 3 runs (5 for RTSP).
//   taskset -c 2,3 bench_first_picture_bench
#include <algorithm>
#include <memory>
#include <vector>

#include "bench/bench_support.h"
#include "tests/support/playback_support.h"
#include "tests/support/video_support.h"

using namespace tamsk;
using namespace tamsk::bench;

namespace {

double Median(std::vector<double> v) {
    if (v.empty()) return -1;
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

double ControlFirstPicture(const std::string& url) {
    double t0 = NowSeconds();
    CVeltro* c = StartControl(url, 640, 360);
    bool ok = PumpUntil([&] { return c->player.videoPicturesPresented.load() >= 1; }, 20);
    double t = NowSeconds() - t0;
    StopControl(c);
    return ok ? t : -1;
}

double FfmpegFirstPicture(const std::string& url) {
    double t0 = NowSeconds();
    std::string cmd = "ffmpeg -hide_banner -loglevel error -nostdin -analyzeduration 1000 -i '" + url +
                      "' -an -frames:v 1 -f null - </dev/null";
    if (std::system(cmd.c_str()) != 0) return -1;
    return NowSeconds() - t0;
}

}  // namespace

int main() {
    setenv("TAMSK_AUDIO", "null", 1);
    std::string clip = Sample("bench-first-720p.mp4",
                              "-f lavfi -i testsrc2=size=1280x720:rate=25 -t 20 -c:v libx264 -preset veryfast "
                              "-g 25 -pix_fmt yuv420p -f mp4");
    if (clip.empty()) return 1;
    std::printf("ms from Play to the first picture (median of 3); ratio = control / ffmpeg\n");
    std::printf("%-12s %10s %10s %8s\n", "source", "control", "ffmpeg", "ratio");
    int status = 0;
    auto row = [&](const char* name, const std::vector<double>& c, const std::vector<double>& f) {
        double mc = Median(c), mf = Median(f);
        if (mc <= 0 || mf <= 0) {
            std::printf("%-12s failed\n", name);
            status = 1;
            return;
        }
        std::printf("%-12s %10.1f %10.1f %8.3f\n", name, mc * 1e3, mf * 1e3, mc / mf);
        std::fflush(stdout);
    };
    {
        // A live 1280 x 720 pattern, one encoding shared by every client.
        std::vector<double> c, f;
        tamsk::testing::RtspPeer peer("--size 1280x720 --bitrate 3000");
        // Its key frames come once a second: a picture waits for the next.
        bool up = peer.Start();
        for (int run = 0; up && run < 5; ++run) {
            c.push_back(ControlFirstPicture(peer.url()));
            f.push_back(FfmpegFirstPicture(peer.url()));
        }
        row("RTSP", c, f);
    }
    {
        // The camera serves one client: a fresh one for every run.
        std::vector<double> c, f;
        for (int run = 0; run < 3; ++run) {
            auto a = std::make_unique<tamsk::testing::MjpegCamera>(1280, 720);
            if (a->ready()) c.push_back(ControlFirstPicture(a->url()));
            auto b = std::make_unique<tamsk::testing::MjpegCamera>(1280, 720);
            if (b->ready()) f.push_back(FfmpegFirstPicture(b->url()));
        }
        row("HTTP MJPEG", c, f);
    }
    {
        std::vector<double> c, f;
        for (int run = 0; run < 3; ++run) {
            c.push_back(ControlFirstPicture(clip));
            f.push_back(FfmpegFirstPicture(clip));
        }
        row("file", c, f);
    }
    return status;
}
