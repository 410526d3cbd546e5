// What a control costs while it shows nothing new, and how long Stop takes
// in each state. Idle: CPU share of one core and wakeups (context switches)
// per second of the control's threads over 5 s, for a paused file, a paused
// RTSP camera, a camera that went away (waiting to reconnect) and a missing
// file (retrying its open). Stop: the time get_Stop takes while playing,
// paused, waiting to reconnect, retrying and connecting to a server that
// accepts the connection but never answers. There is no ffmpeg counterpart
// to either: the figures are absolute, beside the aim in the last column.
//   taskset -c 2 bench_idle_bench
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <thread>

#include "bench/bench_support.h"
#include "tests/support/playback_support.h"

using namespace tamsk;
using namespace tamsk::bench;

namespace {

constexpr double kMeasureSeconds = 5;

struct Idle {
    double coreShare = 0;  // fraction of one core
    double wakeupsPerSecond = 0;
};

// Measured with the calling thread asleep: only the control's threads run.
Idle MeasureIdle() {
    ThreadCounters a = ReadThreadCounters();
    double t0 = NowSeconds();
    std::this_thread::sleep_for(std::chrono::duration<double>(kMeasureSeconds));
    ThreadCounters b = ReadThreadCounters();
    double t = NowSeconds() - t0;
    return {(b.cpuSeconds - a.cpuSeconds) / t, (b.switches - a.switches) / t};
}

// A TCP listener that never accepts: the connection completes in the
// kernel and the client then waits for an answer that never comes.
int SilentServer(int* port) {
    int s = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = 0;
    socklen_t len = sizeof a;
    if (bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || listen(s, 8) != 0 ||
        getsockname(s, reinterpret_cast<sockaddr*>(&a), &len) != 0) {
        close(s);
        return -1;
    }
    *port = ntohs(a.sin_port);
    return s;
}

void Row(const char* state, const Idle* idle, double stopSeconds) {
    if (idle)
        std::printf("%-34s %9.3f %%  %9.1f /s", state, idle->coreShare * 100, idle->wakeupsPerSecond);
    else
        std::printf("%-34s %11s  %11s", state, "-", "-");
    std::printf("  %9.1f ms\n", stopSeconds * 1e3);
    std::fflush(stdout);
}

}  // namespace

int main() {
    setenv("TAMSK_AUDIO", "null", 1);
    std::string clip = Sample("bench-idle-720p.mp4",
                              "-f lavfi -i testsrc2=size=1280x720:rate=25 -f lavfi -i sine=f=440:r=48000 -t 30 "
                              "-c:v libx264 -preset veryfast -pix_fmt yuv420p -c:a aac -shortest -f mp4");
    if (clip.empty()) return 1;
    std::printf("aims: idle under 0.05 %% of a core and 10 wakeups/s; Stop within 25 ms (a connect aside)\n");
    std::printf("%-34s %13s  %13s  %12s\n", "state", "core share", "wakeups", "Stop takes");
    auto presented = [](CVeltro* c, int n) {
        return PumpUntil([&] { return c->player.videoPicturesPresented.load() >= n; }, 20);
    };

    {
        CVeltro* c = StartControl(clip, 640, 360);
        presented(c, 10);
        PumpUntil([] { return false; }, 1);
        Row("playing a file", nullptr, StopControl(c));
    }
    {
        CVeltro* c = StartControl(clip, 640, 360);
        presented(c, 10);
        c->put_Pause(1);
        PumpUntil([] { return false; }, 1);
        Idle idle = MeasureIdle();
        Row("paused file", &idle, StopControl(c));
    }
    {
        tamsk::testing::RtspPeer peer;
        if (peer.Start()) {
            CVeltro* c = StartControl(peer.url(), 640, 360);
            presented(c, 10);
            c->put_Pause(1);
            PumpUntil([] { return false; }, 1);
            Idle idle = MeasureIdle();
            Row("paused RTSP camera (reads on)", &idle, StopControl(c));
        }
    }
    {
        tamsk::testing::RtspPeer peer;
        if (peer.Start()) {
            CVeltro* c = StartControl(peer.url(), 640, 360);
            presented(c, 10);
            peer.Kill();
            PumpUntil([&] { return c->player.stats.readErrors.load() >= 1; }, 15);
            PumpUntil([] { return false; }, 0.5);
            Idle idle = MeasureIdle();
            Row("RTSP camera gone, reconnecting", &idle, StopControl(c));
        }
    }
    {
        CVeltro* c = StartControl(std::string(TAMSK_SAMPLE_DIR) + "/no-such-clip.mp4", 640, 360);
        PumpUntil([] { return false; }, 1.5);
        Idle idle = MeasureIdle();
        Row("missing file, retrying", &idle, StopControl(c));
    }
    {
        int port = 0;
        int s = SilentServer(&port);
        if (s >= 0) {
            CVeltro* c = StartControl("rtsp://127.0.0.1:" + std::to_string(port) + "/x", 640, 360);
            PumpUntil([] { return false; }, 1);
            Row("connecting to a silent server", nullptr, StopControl(c));
            close(s);
        }
    }
    return 0;
}
