// CPU per shown picture, side by side: the control, GStreamer, mpv and
// ffplay, one after another, each a process of its own showing the same
// stream in an X window of the size of the row:
//   RTSP 720p25 and 1080p25 H.264 (the tests' RTSP peer) at full size and at
//   640x480, HTTP MJPEG 720p25 (the tests' MJPEG camera) at full size and at
//   640x480, and a 3840x2160 H.264 file at 1920x1080.
// A run starts a fresh camera and the player, waits kWarmSeconds, then
// counts for the given seconds: the process's CPU (/proc/PID/stat, all its
// threads), the pictures it showed, and its PSS halfway. A cell is the
// median of the runs' milliseconds per shown picture, with the pictures
// shown and the PSS of that run beside. Pictures shown are counted
//   control: paints that showed a new picture (the control in a forked
//     process through the host library, in an X top-level of its own);
//   GStreamer: fpsdisplaysink's rendered count (rtspsrc latency=0 /
//     souphttpsrc ! multipartdemux / filesrc, ! decodebin ! videoscale to
//     the size shown ! videoconvert ! ximagesink);
//   mpv (--vo=x11 --hwdec=no): a script at every displayed picture;
//   ffplay: from its status line, the clock's advance times the rate less
//     the pictures it dropped.
//   bench_table_bench [--runs N] [--seconds S] [--rows a,b] [--players a,b]
// Rows: rtsp720 rtsp720@640 rtsp1080 rtsp1080@640 mjpeg720 mjpeg720@640
// file4k; players: control gst mpv ffplay (defaults: 3 runs of 20 s, all).
// Uses DISPLAY when set, or starts an Xvfb of its own.
#include <signal.h>
#include <sys/wait.h>

#include <algorithm>
#include <memory>
#include <vector>

#include "bench/bench_support.h"
#include "tests/support/playback_support.h"
#include "tests/support/video_support.h"

using namespace tamsk;
using namespace tamsk::bench;

namespace {

constexpr double kWarmSeconds = 5;
constexpr int kFps = 25;

volatile sig_atomic_t g_stop = 0;

void OnTerm(int) { g_stop = 1; }

void Sleep(double seconds) { usleep(static_cast<useconds_t>(seconds * 1e6)); }

void WriteCount(const std::string& path, long n) {
    std::string part = path + ".part";
    if (FILE* f = std::fopen(part.c_str(), "w")) {
        std::fprintf(f, "%ld\n", n);
        std::fclose(f);
        std::rename(part.c_str(), path.c_str());
    }
}

// The forked player of the control: shows url in a w x h X window and
// writes its paints to out every 0.1 s until SIGTERM.
[[noreturn]] void ControlChild(const std::string& url, int w, int h, const std::string& out) {
    signal(SIGTERM, OnTerm);
    unsigned long top = 0;
    CVeltro* control = StartControlOnScreen(url, w, h, &top);
    while (!g_stop) {
        PumpUntil([] { return g_stop != 0; }, 0.1);
        WriteCount(out, static_cast<long>(control->picturesPainted.load()));
    }
    StopControl(control);
    if (top) DestroyX11TopLevel(top);
    _exit(0);
}

// Pictures shown so far by a peer, read from its count file.
long ReadShown(const std::string& player, const std::string& file) {
    if (player == "gst") {
        std::vector<long> rendered = GstRendered(file);
        return rendered.empty() ? 0 : rendered.back();
    }
    std::ifstream f(file);
    if (player == "ffplay") {
        // Status lines end in '\r': "  12.34 M-V: -0.001 fd=   3 aq= ..."
        std::string all((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
        size_t end = all.rfind("fd=");
        if (end == std::string::npos) return 0;
        size_t start = all.find_last_of("\r\n", end);
        start = start == std::string::npos ? 0 : start + 1;
        double clock = std::atof(all.c_str() + start);
        long dropped = std::atol(all.c_str() + end + 3);
        return static_cast<long>(clock * kFps + 0.5) - dropped;
    }
    long n = 0;
    f >> n;
    return n;
}

std::string MpvScript() {
    std::string path = "/tmp/tamsk-table-count-" + std::to_string(getpid()) + ".lua";
    std::ofstream f(path);
    f << "local n = 0\n"
         "local out = mp.get_opt('tamsk-out')\n"
         "mp.register_event('tick', function() n = n + 1 end)\n"
         "mp.add_periodic_timer(0.1, function()\n"
         "  local f = io.open(out .. '.part', 'w'); f:write(tostring(n)); f:close()\n"
         "  os.rename(out .. '.part', out)\n"
         "end)\n";
    return path;
}

struct Row {
    const char* key;
    const char* stream;
    enum Kind { kRtsp, kMjpeg, kFile } kind;
    int srcW, srcH;
    const char* rtspArgs;
    int w, h;
};

struct Cell {
    bool ok = false;
    double msPerPicture = 0;
    long shown = 0;
    double pssMiB = 0;
};

// A source for one run: a camera of its own, or the file.
struct Source {
    std::unique_ptr<tamsk::testing::RtspPeer> rtsp;
    std::unique_ptr<tamsk::testing::MjpegCamera> mjpeg;
    std::string url;
};

Source OpenSource(const Row& row, const std::string& file) {
    Source s;
    if (row.kind == Row::kRtsp) {
        s.rtsp = std::make_unique<tamsk::testing::RtspPeer>(row.rtspArgs);
        if (s.rtsp->Start()) s.url = s.rtsp->url();
    } else if (row.kind == Row::kMjpeg) {
        s.mjpeg = std::make_unique<tamsk::testing::MjpegCamera>(row.srcW, row.srcH, kFps);
        if (s.mjpeg->ready()) s.url = s.mjpeg->url();
    } else {
        s.url = file;
    }
    return s;
}

std::string PeerCommand(const std::string& player, const Row& row, const std::string& script) {
    const std::string w = std::to_string(row.w), h = std::to_string(row.h);
    if (player == "gst") {
        std::string src = row.kind == Row::kRtsp    ? "rtspsrc location='@URL@' latency=0 ! decodebin"
                          : row.kind == Row::kMjpeg ? "souphttpsrc location='@URL@' ! multipartdemux ! jpegdec"
                                                    : "filesrc location='@URL@' ! decodebin";
        return "gst-launch-1.0 -v " + src + " ! videoscale ! video/x-raw,width=" + w + ",height=" + h +
               " ! videoconvert ! fpsdisplaysink video-sink=ximagesink text-overlay=false fps-update-interval=100"
               " > '@OUT@' 2>/dev/null";
    }
    if (player == "mpv")
        return "mpv --no-config --really-quiet --vo=x11 --hwdec=no --no-audio --geometry=" + w + "x" + h +
               " --script='" + script + "' --script-opts=tamsk-out='@OUT@' '@URL@' >/dev/null 2>&1";
    return "ffplay -hide_banner -stats -an -x " + w + " -y " + h + " '@URL@' >/dev/null 2>'@OUT@'";
}

Cell RunOnce(const Row& row, const std::string& player, const std::string& file, const std::string& script,
             double seconds) {
    Cell cell;
    Source source = OpenSource(row, file);
    if (source.url.empty()) return cell;
    const std::string out = "/tmp/tamsk-table-" + std::to_string(getpid()) + ".count";
    std::remove(out.c_str());
    pid_t pid;
    if (player == "control") {
        pid = fork();
        if (pid == 0) ControlChild(source.url, row.w, row.h, out);
    } else {
        pid = SpawnShell(FillIn(PeerCommand(player, row, script), {{"@OUT@", out}, {"@URL@", source.url}}));
    }
    if (pid <= 0) return cell;
    Sleep(kWarmSeconds);
    double cpu0 = ProcessCpuSeconds(pid);
    long shown0 = ReadShown(player, out);
    Sleep(seconds / 2);
    long pss = PssKiB(std::to_string(pid));
    Sleep(seconds / 2);
    double cpu1 = ProcessCpuSeconds(pid);
    long shown1 = ReadShown(player, out);
    EndProcess(pid, player == "gst" ? SIGINT : SIGTERM);
    std::remove(out.c_str());
    cell.shown = shown1 - shown0;
    cell.pssMiB = pss / 1024.0;
    cell.ok = cpu0 >= 0 && cpu1 >= 0 && cell.shown > 0;
    if (cell.ok) cell.msPerPicture = (cpu1 - cpu0) * 1000 / static_cast<double>(cell.shown);
    return cell;
}

std::vector<std::string> Split(const std::string& list) {
    std::vector<std::string> out;
    std::stringstream in(list);
    for (std::string item; std::getline(in, item, ',');)
        if (!item.empty()) out.push_back(item);
    return out;
}

bool Wanted(const std::vector<std::string>& list, const std::string& name) {
    return list.empty() || std::find(list.begin(), list.end(), name) != list.end();
}

}  // namespace

int main(int argc, char** argv) {
    setenv("TAMSK_AUDIO", "null", 1);
    int runs = 3;
    double seconds = 20;
    std::vector<std::string> rows, players;
    for (int i = 1; i < argc; ++i) {
        std::string arg = argv[i];
        const char* value = i + 1 < argc ? argv[i + 1] : nullptr;
        if (arg == "--runs" && value) runs = std::max(1, std::atoi(argv[++i]));
        else if (arg == "--seconds" && value) seconds = std::max(1.0, std::atof(argv[++i]));
        else if (arg == "--rows" && value) rows = Split(argv[++i]);
        else if (arg == "--players" && value) players = Split(argv[++i]);
        else {
            std::fprintf(stderr,
                         "usage: %s [--runs N] [--seconds S] [--rows rtsp720,rtsp720@640,rtsp1080,rtsp1080@640,"
                         "mjpeg720,mjpeg720@640,file4k] [--players control,gst,mpv,ffplay]\n",
                         argv[0]);
            return 2;
        }
    }
    const Row table[] = {
        {"rtsp720", "RTSP 720p25 H.264", Row::kRtsp, 1280, 720, "--size 1280x720 --bitrate 3000", 1280, 720},
        {"rtsp720@640", "RTSP 720p25 H.264", Row::kRtsp, 1280, 720, "--size 1280x720 --bitrate 3000", 640, 480},
        {"rtsp1080", "RTSP 1080p25 H.264", Row::kRtsp, 1920, 1080, "--size 1920x1080 --bitrate 6000", 1920, 1080},
        {"rtsp1080@640", "RTSP 1080p25 H.264", Row::kRtsp, 1920, 1080, "--size 1920x1080 --bitrate 6000", 640, 480},
        {"mjpeg720", "HTTP MJPEG 720p", Row::kMjpeg, 1280, 720, nullptr, 1280, 720},
        {"mjpeg720@640", "HTTP MJPEG 720p", Row::kMjpeg, 1280, 720, nullptr, 640, 480},
        {"file4k", "4K H.264 file", Row::kFile, 3840, 2160, nullptr, 1920, 1080},
    };
    const char* const playerNames[] = {"control", "gst", "mpv", "ffplay"};
    const char* const playerTitles[] = {"tamsk", "GStreamer", "mpv", "ffplay"};
    for (const std::string& r : rows)
        if (std::none_of(std::begin(table), std::end(table), [&](const Row& t) { return r == t.key; })) {
            std::fprintf(stderr, "unknown row %s\n", r.c_str());
            return 2;
        }
    for (const std::string& p : players)
        if (std::none_of(std::begin(playerNames), std::end(playerNames), [&](const char* n) { return p == n; })) {
            std::fprintf(stderr, "unknown player %s\n", p.c_str());
            return 2;
        }

    // The file plays through once: long enough for the warm-up and the count
    // (made once, for the default count or longer).
    std::string file;
    if (Wanted(rows, "file4k")) {
        const int frames = static_cast<int>((kWarmSeconds + std::max(seconds, 20.0) + 5) * kFps);
        file = Sample("table-2160p-" + std::to_string(frames) + ".mp4",
                      "-f lavfi -i testsrc2=size=3840x2160:rate=25 -frames:v " + std::to_string(frames) +
                          " -c:v libx264 -pix_fmt yuv420p -preset veryfast -g 25 -f mp4");
        if (file.empty()) std::fprintf(stderr, "table_bench: the 4K clip could not be made\n");
    }
    pid_t xvfb = EnsureDisplay("table_bench");
    if (xvfb < 0) return 1;
    const std::string script = MpvScript();

    std::printf("ms of CPU per shown picture (median of %d run%s of %g s; pictures shown of %d sent; PSS)\n\n", runs,
                runs == 1 ? "" : "s", seconds, static_cast<int>(seconds * kFps));
    std::printf("| stream | shown at |");
    for (size_t p = 0; p < std::size(playerNames); ++p)
        if (Wanted(players, playerNames[p])) std::printf(" %s |", playerTitles[p]);
    std::printf("\n|---|---|");
    for (const char* p : playerNames)
        if (Wanted(players, p)) std::printf("---|");
    std::printf("\n");
    std::fflush(stdout);
    for (const Row& row : table) {
        if (!Wanted(rows, row.key)) continue;
        std::printf("| %s | %dx%d |", row.stream, row.w, row.h);
        std::fflush(stdout);
        for (const char* player : playerNames) {
            if (!Wanted(players, player)) continue;
            std::vector<Cell> cells;
            for (int r = 0; r < runs; ++r) {
                if (row.kind == Row::kFile && file.empty()) break;
                Cell c = RunOnce(row, player, file, script, seconds);
                if (c.ok) cells.push_back(c);
            }
            if (cells.empty()) {
                std::printf(" - |");
            } else {
                std::sort(cells.begin(), cells.end(),
                          [](const Cell& a, const Cell& b) { return a.msPerPicture < b.msPerPicture; });
                const Cell& m = cells[cells.size() / 2];
                std::printf(" %.2f ms (%ld, %.0f MB) |", m.msPerPicture, m.shown, m.pssMiB);
            }
            std::fflush(stdout);
        }
        std::printf("\n");
    }
    std::remove(script.c_str());
    EndXvfb(xvfb);
    return 0;
}
