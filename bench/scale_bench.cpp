// How many controls two cores carry: N controls in this process, pinned to
// two cores, each play one RTSP session of a live 25 fps H.264 pattern (the
// tests' RTSP peer, one shared encoding, left unpinned) into a 640 x 360 buffer for 20 s. A run passes when
// every control presents at least 98 % of the pictures sent in that time.
// N doubles from 4 until a run fails, then two halvings of the gap narrow
// it: at most 8 runs per clip. Printed for a 1280 x 720 and a 1920 x 1080
// clip: the largest N that passed, the resident memory per control, and
// the CPU of that run set beside N ffmpeg programs decoding the same
// sessions paced and converting to 640 x 360 BGR24 on the same two cores.
//   bench_scale_bench [CPU,CPU]      (default: the last two CPUs)
#include <sched.h>

#include <thread>
#include <vector>

#include "bench/bench_support.h"
#include "tests/support/playback_support.h"

using namespace tamsk;
using namespace tamsk::bench;

namespace {

constexpr double kRunSeconds = 20;
constexpr int kFps = 25;
constexpr int kMaxControls = 64;

struct Run {
    bool passed = false;
    int worst = 0;             // fewest pictures a control presented
    double rssPerControlMiB = 0;
    double cpuSeconds = 0;
};

Run RunControls(const std::string& url, int n) {
    Run out;
    long rssBefore = ResidentKiB();
    std::vector<CVeltro*> controls;
    for (int i = 0; i < n; ++i) controls.push_back(StartControl(url, 640, 360));
    // Every session first shows a picture (bounded), then the count starts.
    PumpUntil(
        [&] {
            for (CVeltro* c : controls)
                if (c->player.videoPicturesPresented.load() < 1) return false;
            return true;
        },
        20);
    PumpUntil([] { return false; }, 1);
    std::vector<int64_t> start;
    for (CVeltro* c : controls) start.push_back(c->player.videoPicturesPresented.load());
    double cpu0 = CpuSeconds(RUSAGE_SELF);
    PumpUntil([] { return false; }, kRunSeconds);
    out.cpuSeconds = CpuSeconds(RUSAGE_SELF) - cpu0;
    out.rssPerControlMiB = (ResidentKiB() - rssBefore) / 1024.0 / n;
    const int want = static_cast<int>(kRunSeconds * kFps * 0.98);
    out.worst = 1 << 30;
    for (size_t i = 0; i < controls.size(); ++i)
        out.worst = std::min<int>(out.worst, static_cast<int>(controls[i]->player.videoPicturesPresented.load() - start[i]));
    out.passed = out.worst >= want;
    for (CVeltro* c : controls) StopControl(c);
    return out;
}

// CPU seconds n paced ffmpeg clients of url use in the run's time on the
// same cores (they inherit this thread's affinity).
double RunFfmpeg(const std::string& url, int n) {
    double before = CpuSeconds(RUSAGE_CHILDREN);
    std::string cmd = "for i in $(seq " + std::to_string(n) +
                      "); do timeout -s INT " + std::to_string(static_cast<int>(kRunSeconds) + 2) +
                      " ffmpeg -hide_banner -loglevel quiet -nostdin -threads 1 -re -i '" + url +
                      "' -an -vf scale=640:360:flags=bilinear -pix_fmt bgr24 -f null - </dev/null & done; wait";
    std::system(cmd.c_str());
    return CpuSeconds(RUSAGE_CHILDREN) - before;
}

}  // namespace

int main(int argc, char** argv) {
    setenv("TAMSK_AUDIO", "null", 1);
    int cpus = static_cast<int>(std::thread::hardware_concurrency());
    int a = cpus - 2, b = cpus - 1;
    if (argc > 1 && std::sscanf(argv[1], "%d,%d", &a, &b) != 2) {
        std::fprintf(stderr, "usage: %s [CPU,CPU]\n", argv[0]);
        return 2;
    }
    struct Clip {
        const char* name;
        const char* args;
    } clips[] = {
        {"720p25", "--size 1280x720 --bitrate 3000"},
        {"1080p25", "--size 1920x1080 --bitrate 6000"},
    };
    cpu_set_t set, all;
    sched_getaffinity(0, sizeof all, &all);
    CPU_ZERO(&set);
    CPU_SET(a, &set);
    CPU_SET(b, &set);
    // A fresh peer for every run (one that served many sessions may stop
    // answering), started unpinned so that it runs elsewhere; the controls'
    // threads, made by this thread afterwards, inherit the pinning.
    auto runWithPeer = [&](const Clip& clip, int n, bool ffmpeg) {
        sched_setaffinity(0, sizeof all, &all);
        tamsk::testing::RtspPeer peer(clip.args);
        bool up = peer.Start();
        if (sched_setaffinity(0, sizeof set, &set) != 0) std::perror("sched_setaffinity");
        if (!up) return Run{};
        if (ffmpeg) {
            Run r;
            r.cpuSeconds = RunFfmpeg(peer.url(), n);
            return r;
        }
        return RunControls(peer.url(), n);
    };
    std::printf("into 640x360; controls on CPUs %d,%d, %g s runs, pass = every control shows >= 98 %% of %d pictures\n", a, b,
                kRunSeconds, static_cast<int>(kRunSeconds * kFps));
    int status = 0;
    for (const Clip& clip : clips) {
        int good = 0, bad = 0;
        Run best;
        int runs = 0;
        for (int n = 4; n <= kMaxControls && runs < 8; n *= 2) {
            Run r = runWithPeer(clip, n, false);
            ++runs;
            std::printf("  %s N=%d: %s (fewest %d pictures, %.1f MiB each)\n", clip.name, n,
                        r.passed ? "pass" : "fail", r.worst, r.rssPerControlMiB);
            std::fflush(stdout);
            if (!r.passed) {
                bad = n;
                break;
            }
            good = n;
            best = r;
        }
        for (int step = 0; step < 2 && bad > good + 1 && runs < 8; ++step) {
            int n = (good + bad) / 2;
            Run r = runWithPeer(clip, n, false);
            ++runs;
            std::printf("  %s N=%d: %s (fewest %d pictures, %.1f MiB each)\n", clip.name, n,
                        r.passed ? "pass" : "fail", r.worst, r.rssPerControlMiB);
            std::fflush(stdout);
            if (r.passed) {
                good = n;
                best = r;
            } else {
                bad = n;
            }
        }
        if (good == 0) {
            std::printf("%s: not even 4 controls keep up\n", clip.name);
            status = 1;
            continue;
        }
        double ffmpegCpu = runWithPeer(clip, good, true).cpuSeconds;
        std::printf("%s: largest N %d (first failing N %d), %.1f MiB per control; CPU of the run %.1f s, "
                    "%d paced ffmpeg %.1f s, ratio %.3f\n",
                    clip.name, good, bad, best.rssPerControlMiB, best.cpuSeconds, good, ffmpegCpu,
                    ffmpegCpu > 0 ? best.cpuSeconds / ffmpegCpu : 0.0);
        std::fflush(stdout);
    }
    return status;
}
