// A wall of cameras on two cores: N controls in this process, pinned to two
// cores, each play one RTSP session of a live 25 fps H.264 pattern (the
// tests' RTSP peer, one shared encoding, left unpinned) into a 320 x 180
// tile, an X window of its own, for 20 s. A run passes when every tile paints at least 98 % of the
// pictures sent in that time (paints that showed a new picture, not
// pictures decoded). N doubles from 4 until a run fails, then two halvings
// of the gap narrow it: at most 8 runs. Beside it, on the same two cores and
// the same sessions: N GStreamer processes (rtspsrc ! decodebin ! videoscale
// ! videoconvert ! ximagesink, counted by fpsdisplaysink) and N mpv
// processes (--vo=x11 --hwdec=no, counted by a script at every displayed
// picture). Printed per player: the largest N that passed, and PSS per
// tile at that N.
//   bench_scale_bench [CPU,CPU] [720p|1080p] [control|gst|mpv]
// (defaults: the last two CPUs, 720p, all three). Uses DISPLAY when set, or
// starts an Xvfb of its own.
#include <sched.h>
#include <signal.h>
#include <sys/wait.h>

#include <algorithm>
#include <thread>
#include <vector>

#include "bench/bench_support.h"
#include "tests/support/playback_support.h"

using namespace tamsk;
using namespace tamsk::bench;

namespace {

constexpr double kRunSeconds = 20;
constexpr double kWarmSeconds = 5;  // peers: from the start to the count
constexpr int kFps = 25;
constexpr int kMaxTiles = 64;
constexpr int kTileW = 320, kTileH = 180;

struct Run {
    bool passed = false;
    int worst = 0;  // fewest pictures a tile painted
    int worstPresented = -1;  // controls: fewest pictures a tile's video thread presented
    double pssPerTileMiB = 0;
};

int Wanted() { return static_cast<int>(kRunSeconds * kFps * 0.98); }

Run RunControls(const std::string& url, int n) {
    Run out;
    long pssBefore = PssKiB();
    std::vector<CVeltro*> controls;
    std::vector<unsigned long> tops(n);
    for (int i = 0; i < n; ++i) controls.push_back(StartControlOnScreen(url, kTileW, kTileH, &tops[i]));
    // Every session first shows a picture (bounded), then the count starts.
    PumpUntil(
        [&] {
            for (CVeltro* c : controls)
                if (c->picturesPainted.load() < 1) return false;
            return true;
        },
        20);
    PumpUntil([] { return false; }, 1);
    std::vector<int64_t> start, presented;
    for (CVeltro* c : controls) start.push_back(c->picturesPainted.load());
    for (CVeltro* c : controls) presented.push_back(c->player.videoPicturesPresented.load());
    PumpUntil([] { return false; }, kRunSeconds);
    out.pssPerTileMiB = (PssKiB() - pssBefore) / 1024.0 / n;
    out.worst = 1 << 30;
    for (size_t i = 0; i < controls.size(); ++i)
        out.worst = std::min<int>(out.worst, static_cast<int>(controls[i]->picturesPainted.load() - start[i]));
    out.worstPresented = 1 << 30;
    for (size_t i = 0; i < controls.size(); ++i)
        out.worstPresented = std::min<int>(
            out.worstPresented, static_cast<int>(controls[i]->player.videoPicturesPresented.load() - presented[i]));
    out.passed = out.worst >= Wanted();
    for (CVeltro* c : controls) StopControl(c);
    for (unsigned long top : tops)
        if (top) DestroyX11TopLevel(top);
    return out;
}

// N peer processes of command (which holds @OUT@ for its count file and
// @URL@), started together on this thread's cores; each writes the
// pictures it showed in the counted span into its file. PSS is read from
// the processes halfway.
Run RunPeers(const std::string& url, int n, const std::string& command, bool gst) {
    Run out;
    std::string dir = "/tmp/tamsk-wall-" + std::to_string(getpid());
    std::system(("rm -rf '" + dir + "' && mkdir -p '" + dir + "'").c_str());
    std::vector<pid_t> pids;
    for (int i = 0; i < n; ++i) {
        std::string file = dir + "/" + std::to_string(i);
        pids.push_back(SpawnShell(FillIn(command, {{"@OUT@", file}, {"@URL@", url}})));
    }
    double start = NowSeconds();
    PumpUntil([] { return false; }, kWarmSeconds + kRunSeconds / 2);
    long pss = 0;
    for (pid_t p : pids) pss += PssKiB(std::to_string(p));
    out.pssPerTileMiB = pss / 1024.0 / n;
    PumpUntil([&] { return NowSeconds() - start > kWarmSeconds + kRunSeconds + 0.5; }, kRunSeconds);
    for (pid_t p : pids) kill(p, SIGINT);
    // Bounded: a peer that ignores the interrupt is killed.
    for (pid_t p : pids) EndProcess(p, SIGINT);
    out.worst = 1 << 30;
    for (int i = 0; i < n; ++i) {
        std::ifstream f(dir + "/" + std::to_string(i));
        int shown = 0;
        if (gst) {
            // fpsdisplaysink's lines, one every 0.5 s: "rendered: R, dropped: D, ..."
            std::vector<long> rendered = GstRendered(dir + "/" + std::to_string(i));
            // The last kRunSeconds of lines, after a few seconds of warming up.
            const size_t span = static_cast<size_t>(kRunSeconds * 2);
            if (rendered.size() >= span + 4) {
                size_t last = rendered.size() - 1;
                shown = static_cast<int>(rendered[last] - rendered[last - span]);
            }
        } else {
            f >> shown;
        }
        out.worst = std::min(out.worst, shown);
    }
    out.passed = out.worst >= Wanted();
    std::system(("rm -rf '" + dir + "'").c_str());
    return out;
}

// The mpv script: counts the pictures shown between kWarmSeconds and
// kWarmSeconds + kRunSeconds after the first.
std::string MpvScript() {
    std::string path = "/tmp/tamsk-wall-count-" + std::to_string(getpid()) + ".lua";
    std::ofstream f(path);
    f << "local t0, n = nil, 0\n"
         "local out = mp.get_opt('tamsk-out')\n"
         "mp.register_event('tick', function()\n"
         "  local t = mp.get_time()\n"
         "  if not t0 then t0 = t end\n"
         "  if t - t0 >= "
      << kWarmSeconds << " and t - t0 < " << kWarmSeconds + kRunSeconds
      << " then n = n + 1 end\n"
         "end)\n"
         "mp.register_event('shutdown', function()\n"
         "  local f = io.open(out, 'w'); f:write(tostring(n)); f:close()\n"
         "end)\n";
    return path;
}

}  // namespace

int main(int argc, char** argv) {
    setenv("TAMSK_AUDIO", "null", 1);
    int cpus = static_cast<int>(std::thread::hardware_concurrency());
    int a = cpus - 2, b = cpus - 1;
    std::string only, player;
    for (int i = 1; i < argc; ++i) {
        std::string arg = argv[i];
        if (arg == "720p" || arg == "1080p") only = arg;
        else if (arg == "control" || arg == "gst" || arg == "mpv") player = arg;
        else if (std::sscanf(argv[i], "%d,%d", &a, &b) != 2) {
            std::fprintf(stderr, "usage: %s [CPU,CPU] [720p|1080p] [control|gst|mpv]\n", argv[0]);
            return 2;
        }
    }
    if (only.empty()) only = "720p";
    pid_t xvfb = EnsureDisplay("scale_bench");
    if (xvfb < 0) return 1;
    const std::string script = MpvScript();
    struct Player {
        const char* name;
        std::string command;  // empty: the controls in this process
        bool gst;
    } players[] = {
        {"control", "", false},
        {"gst",
         "gst-launch-1.0 -v rtspsrc location=@URL@ latency=0 ! decodebin ! videoscale ! video/x-raw,width=" +
             std::to_string(kTileW) + ",height=" + std::to_string(kTileH) +
             " ! videoconvert ! fpsdisplaysink video-sink=ximagesink text-overlay=false > '@OUT@' 2>/dev/null",
         true},
        {"mpv",
         "mpv --no-config --really-quiet --vo=x11 --hwdec=no --no-audio --geometry=" + std::to_string(kTileW) + "x" +
             std::to_string(kTileH) + " --script='" + script + "' --script-opts=tamsk-out='@OUT@' '@URL@'",
         false},
    };
    struct Clip {
        const char* name;
        const char* args;
    } clips[] = {
        {"720p", "--size 1280x720 --bitrate 3000"},
        {"1080p", "--size 1920x1080 --bitrate 6000"},
    };
    cpu_set_t set, all;
    sched_getaffinity(0, sizeof all, &all);
    CPU_ZERO(&set);
    CPU_SET(a, &set);
    CPU_SET(b, &set);
    std::printf("%dx%d tiles on CPUs %d,%d, %g s runs, pass = every tile shows >= %d of %d pictures\n", kTileW,
                kTileH, a, b, kRunSeconds, Wanted(), static_cast<int>(kRunSeconds * kFps));
    for (const Clip& clip : clips) {
        if (only != clip.name) continue;
        for (const Player& p : players) {
            if (!player.empty() && player != p.name) continue;
            // A fresh peer for every run (one that served many sessions may
            // stop answering), started unpinned so that it runs elsewhere;
            // the players, made by this thread afterwards, inherit the pinning.
            auto run = [&](int n) {
                sched_setaffinity(0, sizeof all, &all);
                tamsk::testing::RtspPeer peer(clip.args);
                bool up = peer.Start();
                if (sched_setaffinity(0, sizeof set, &set) != 0) std::perror("sched_setaffinity");
                Run r;
                if (up) r = p.command.empty() ? RunControls(peer.url(), n) : RunPeers(peer.url(), n, p.command, p.gst);
                sched_setaffinity(0, sizeof all, &all);
                std::printf("  %s %s N=%d: %s (fewest %d pictures, %.1f MiB PSS per tile)", clip.name, p.name, n,
                            r.passed ? "pass" : "fail", r.worst, r.pssPerTileMiB);
                if (r.worstPresented >= 0) std::printf(" (fewest presented %d)", r.worstPresented);
                std::printf("\n");
                std::fflush(stdout);
                return r;
            };
            int good = 0, bad = 0, runs = 0;
            Run best;
            for (int n = 4; n <= kMaxTiles && runs < 8; n *= 2) {
                Run r = run(n);
                ++runs;
                if (!r.passed) {
                    bad = n;
                    break;
                }
                good = n;
                best = r;
            }
            for (int step = 0; step < 2 && bad > good + 1 && runs < 8; ++step) {
                int n = (good + bad) / 2;
                Run r = run(n);
                ++runs;
                if (r.passed) {
                    good = n;
                    best = r;
                } else {
                    bad = n;
                }
            }
            std::printf("%s %s: largest N %d (first failing N %d), %.1f MiB PSS per tile\n", clip.name, p.name, good,
                        bad, best.pssPerTileMiB);
            std::fflush(stdout);
        }
    }
    std::remove(script.c_str());
    EndXvfb(xvfb);
    return 0;
}
