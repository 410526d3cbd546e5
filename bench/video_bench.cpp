// CPU per presented picture: 1920 x 1080 and 1280 x 720 H.264 files
// (untagged, and tagged BT.709 limited range as cameras send them) and a
// 1280 x 720 MJPEG file are played through the control with a frame buffer
// at the stream's size, at 640 x 480 and at a 320 x 180 wall tile, and the CPU seconds per presented picture
// are set beside those of the ffmpeg program doing the same work (one
// decoding thread, scaled bilinearly and converted to BGR24 at the same
// size), once as fast as it can and once paced at real time (-re), as the
// control is, and beside GStreamer showing the file at the same size in an
// X window (decodebin ! videoscale ! videoconvert ! ximagesink, paced by
// its clock). The control's figure is the whole process: reading,
// decoding, converting into the frame buffer, painting and the threads'
// waits. Uses DISPLAY when set, or starts an Xvfb of its own.
// The MJPEG clip is then shown on that X server at 1280 x 720 and 640 x 480,
// by the control in a top-level window and by GStreamer (filesrc ! avidemux
// ! jpegdec ! videoscale ! videoconvert ! ximagesink), both at the clip's
// rate: CPU per picture of each.
//   bench_video_bench [NAME-PART]   (pin it: taskset -c 2 bench_video_bench bt709)
#include <sys/resource.h>
#include <sys/stat.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "bench/bench_support.h"
#include "platform/com/com.h"
#include "platform/window/window.h"
#include "shell/control.h"

using namespace tamsk;

namespace {

using bench::Sample;

double CpuSeconds(int who) {
    rusage u;
    getrusage(who, &u);
    return u.ru_utime.tv_sec + u.ru_stime.tv_sec + (u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

// CPU seconds per picture of the ffmpeg program decoding file and
// converting it to BGR24 at w x h.
double ThroughFfmpeg(const std::string& file, int32_t w, int32_t h, bool paced, int pictures) {
    double before = CpuSeconds(RUSAGE_CHILDREN);
    std::string cmd = std::string("ffmpeg -hide_banner -loglevel error -nostdin -threads 1 ") + (paced ? "-re " : "") +
                      "-i '" + file + "' -an -vf scale=" + std::to_string(w) + ":" + std::to_string(h) +
                      ":flags=bilinear -pix_fmt bgr24 -f null -";
    if (std::system(cmd.c_str()) != 0) return -1;
    return (CpuSeconds(RUSAGE_CHILDREN) - before) / pictures;
}

// CPU seconds per picture of GStreamer showing file at w x h in an X
// window, every picture at its time.
double ThroughGstreamer(const std::string& file, int32_t w, int32_t h, int pictures,
                        const char* decode = "decodebin") {
    double before = CpuSeconds(RUSAGE_CHILDREN);
    std::string cmd = "gst-launch-1.0 -q filesrc location='" + file + "' ! " + decode +
                      " ! videoscale ! video/x-raw,width=" + std::to_string(w) + ",height=" + std::to_string(h) +
                      " ! videoconvert ! ximagesink > /dev/null 2>&1";
    if (std::system(cmd.c_str()) != 0) return -1;
    return (CpuSeconds(RUSAGE_CHILDREN) - before) / pictures;
}

// CPU seconds of this process per picture the control presented.
double ThroughControl(const std::string& file, int32_t w, int32_t h, int pictures, int64_t* presented) {
    CVeltro* control = CVeltro::Create();
    control->ActivateInPlace(w, h);
    BSTR url = Utf8ToBstr(file);
    double before = CpuSeconds(RUSAGE_SELF);
    LONG v = 0;
    control->get_Play(url, &v);
    SysFreeString(url);
    auto end = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (control->player.videoPicturesPresented.load() < pictures - 2 && std::chrono::steady_clock::now() < end)
        MessageLoop::ForCurrentThread().WaitAndPump(10);
    *presented = control->player.videoPicturesPresented.load();
    double used = CpuSeconds(RUSAGE_SELF) - before;
    control->get_Stop(0, &v);
    control->Deactivate();
    MessageLoop::ForCurrentThread().Pump();
    control->Release();
    return *presented > 0 ? used / *presented : -1;
}

// CPU seconds of this process per picture the control presented in an X
// window of w x h.
double OnScreenThroughControl(const std::string& file, int32_t w, int32_t h, int pictures, int64_t* presented) {
    unsigned long top = 0;
    double before = CpuSeconds(RUSAGE_SELF);
    CVeltro* control = bench::StartControlOnScreen(file, w, h, &top);
    bench::PumpUntil([&] { return control->player.videoPicturesPresented.load() >= pictures - 2; }, 60);
    *presented = control->player.videoPicturesPresented.load();
    double used = CpuSeconds(RUSAGE_SELF) - before;
    bench::StopControl(control);
    DestroyX11TopLevel(top);
    return *presented > 0 ? used / *presented : -1;
}

// The MJPEG clip on screen, beside GStreamer.
int MjpegOnScreen(const std::string& file, int pictures) {
    std::printf("on screen, paced: ms per shown picture\n%-24s %-9s %9s %9s %8s %6s\n", "file", "shown at",
                "control", "gst", "ratio", "shown");
    int status = 0;
    const int32_t sizes[2][2] = {{1280, 720}, {640, 480}};
    for (const auto& size : sizes) {
        int64_t presented = 0;
        double control = OnScreenThroughControl(file, size[0], size[1], pictures, &presented);
        double gst = ThroughGstreamer(file, size[0], size[1], pictures, "avidemux ! jpegdec");
        char shown[24];
        std::snprintf(shown, sizeof shown, "%dx%d", size[0], size[1]);
        if (control <= 0 || gst <= 0) {
            std::printf("%-24s %-9s failed (control %.6f, gst %.6f)\n", "bench-720p-mjpeg.avi", shown, control, gst);
            status = 1;
            continue;
        }
        std::printf("%-24s %-9s %9.3f %9.3f %8.3f %6lld\n", "bench-720p-mjpeg.avi", shown, control * 1e3, gst * 1e3,
                    control / gst, static_cast<long long>(presented));
        std::fflush(stdout);
    }
    return status;
}

}  // namespace

int main(int argc, char** argv) {
    // An argument keeps only the clips whose name holds it.
    const char* only = argc > 1 ? argv[1] : nullptr;
    setenv("TAMSK_AUDIO", "null", 1);
    pid_t xvfb = bench::EnsureDisplay("video_bench");
    if (xvfb < 0) return 1;
    struct Clip {
        const char* name;
        const char* args;
        int32_t w, h;
        int pictures;
    } clips[] = {
        {"bench-1080p.mp4",
         "-f lavfi -i testsrc2=size=1920x1080:rate=25 -frames:v 250 -c:v libx264 -pix_fmt yuv420p -preset fast "
         "-f mp4",
         1920, 1080, 250},
        // Tagged as most HD cameras tag their streams: BT.709, limited range.
        {"bench-1080p-bt709.mp4",
         "-f lavfi -i testsrc2=size=1920x1080:rate=25 -frames:v 250 -vf scale=out_color_matrix=bt709 -c:v libx264 "
         "-pix_fmt yuv420p -colorspace bt709 -color_primaries bt709 -color_trc bt709 -color_range tv -preset fast "
         "-f mp4",
         1920, 1080, 250},
        {"bench-720p.mp4",
         "-f lavfi -i testsrc2=size=1280x720:rate=25 -frames:v 250 -c:v libx264 -pix_fmt yuv420p -preset fast "
         "-f mp4",
         1280, 720, 250},
        {"bench-720p-bt709.mp4",
         "-f lavfi -i testsrc2=size=1280x720:rate=25 -frames:v 250 -vf scale=out_color_matrix=bt709 -c:v libx264 "
         "-pix_fmt yuv420p -colorspace bt709 -color_primaries bt709 -color_trc bt709 -color_range tv -preset fast "
         "-f mp4",
         1280, 720, 250},
        {"bench-720p-mjpeg.avi",
         "-f lavfi -i testsrc2=size=1280x720:rate=25 -frames:v 250 -c:v mjpeg -pix_fmt yuvj422p -q:v 3 -f avi",
         1280, 720, 250},
    };
    std::printf("ms per presented picture; ratio = control / ffmpeg (decode + bilinear scale + bgr24), "
                "gst = GStreamer in an X window\n");
    std::printf("%-24s %-9s %9s %9s %9s %9s %8s %8s %8s %6s\n", "file", "shown at", "control", "ffmpeg",
                "ffmpeg-re", "gst", "ratio", "ratio-re", "/gst", "shown");
    int status = 0;
    std::string mjpeg;
    for (const Clip& c : clips) {
        if (only && !std::strstr(c.name, only)) continue;
        std::string file = Sample(c.name, c.args);
        if (!file.empty() && std::strstr(c.name, "mjpeg")) mjpeg = file;
        if (file.empty()) {
            std::printf("%-24s could not be made\n", c.name);
            status = 1;
            continue;
        }
        // Full size, a quarter screen and a wall tile.
        const int32_t sizes[3][2] = {{c.w, c.h}, {640, 480}, {320, 180}};
        for (const auto& size : sizes) {
            // The least of a few unpaced runs: other work on the machine
            // only adds. The paced runs take the clip's length each.
            double fast = -1;
            for (int run = 0; run < 3; ++run) {
                double d = ThroughFfmpeg(file, size[0], size[1], false, c.pictures);
                if (d > 0 && (fast < 0 || d < fast)) fast = d;
            }
            double paced = ThroughFfmpeg(file, size[0], size[1], true, c.pictures);
            double gst = ThroughGstreamer(file, size[0], size[1], c.pictures);
            int64_t presented = 0;
            double control = ThroughControl(file, size[0], size[1], c.pictures, &presented);
            char shown[24];
            std::snprintf(shown, sizeof shown, "%dx%d", size[0], size[1]);
            if (fast <= 0 || paced <= 0 || control <= 0) {
                std::printf("%-24s %-9s failed (ffmpeg %.6f, paced %.6f, control %.6f)\n", c.name, shown, fast,
                            paced, control);
                status = 1;
                continue;
            }
            std::printf("%-24s %-9s %9.3f %9.3f %9.3f %9.3f %8.3f %8.3f %8.3f %6lld\n", c.name, shown,
                        control * 1e3, fast * 1e3, paced * 1e3, gst * 1e3, control / fast, control / paced,
                        gst > 0 ? control / gst : 0.0, static_cast<long long>(presented));
            std::fflush(stdout);
        }
    }
    if (!mjpeg.empty() && MjpegOnScreen(mjpeg, 250) != 0) status = 1;
    bench::EndXvfb(xvfb);
    return status;
}
