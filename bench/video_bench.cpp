// What the control's video path costs beside decoding alone: a 1920 x 1080
// H.264 file and a 1280 x 720 MJPEG file are played through the control
// (frame buffer at the stream's size), and the CPU seconds per presented
// picture are set beside those of `ffmpeg -threads 1 -i FILE -f null -`.
// The control's figure is the whole process: reading, decoding, converting
// into the frame buffer, painting and the threads' waits.
#include <sys/resource.h>
#include <sys/stat.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "platform/com/com.h"
#include "platform/window/window.h"
#include "shell/control.h"

using namespace tamsk;

namespace {

double CpuSeconds(int who) {
    rusage u;
    getrusage(who, &u);
    return u.ru_utime.tv_sec + u.ru_stime.tv_sec + (u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

std::string Sample(const std::string& name, const std::string& args) {
    std::string dir = TAMSK_SAMPLE_DIR;
    std::string path = dir + "/" + name;
    struct stat st;
    if (stat(path.c_str(), &st) == 0) return path;
    std::string cmd = "mkdir -p '" + dir + "' && ffmpeg -y -hide_banner -loglevel error -nostdin " + args + " '" +
                      path + ".part.' && mv '" + path + ".part.' '" + path + "'";
    // The output format comes from the arguments, not the odd name.
    if (std::system(cmd.c_str()) != 0) return "";
    return path;
}

// CPU seconds per picture of plain decoding by the ffmpeg program.
double DecodeOnly(const std::string& file, int pictures) {
    double before = CpuSeconds(RUSAGE_CHILDREN);
    std::string cmd = "ffmpeg -hide_banner -loglevel error -nostdin -threads 1 -i '" + file + "' -an -f null -";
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

}  // namespace

int main() {
    setenv("TAMSK_AUDIO", "null", 1);
    struct Case {
        const char* name;
        const char* args;
        int32_t w, h;
        int pictures;
    } cases[] = {
        {"bench-1080p.mp4",
         "-f lavfi -i testsrc2=size=1920x1080:rate=25 -frames:v 250 -c:v libx264 -pix_fmt yuv420p -preset fast "
         "-f mp4",
         1920, 1080, 250},
        {"bench-720p-mjpeg.avi",
         "-f lavfi -i testsrc2=size=1280x720:rate=25 -frames:v 250 -c:v mjpeg -pix_fmt yuvj422p -q:v 3 -f avi",
         1280, 720, 250},
    };
    std::printf("%-22s %12s %12s %8s %10s\n", "file", "control s/p", "decode s/p", "ratio", "pictures");
    int status = 0;
    for (const Case& c : cases) {
        std::string file = Sample(c.name, c.args);
        if (file.empty()) {
            std::printf("%-22s could not be made\n", c.name);
            status = 1;
            continue;
        }
        // The least of a few runs: other work on the machine only adds.
        double decode = -1, control = -1;
        for (int run = 0; run < 3; ++run) {
            double d = DecodeOnly(file, c.pictures);
            if (d > 0 && (decode < 0 || d < decode)) decode = d;
        }
        int64_t presented = 0;
        for (int run = 0; run < 2; ++run) {
            double t = ThroughControl(file, c.w, c.h, c.pictures, &presented);
            if (t > 0 && (control < 0 || t < control)) control = t;
        }
        if (decode <= 0 || control <= 0) {
            std::printf("%-22s failed (decode %.6f, control %.6f)\n", c.name, decode, control);
            status = 1;
            continue;
        }
        std::printf("%-22s %12.6f %12.6f %8.3f %10lld\n", c.name, control, decode, control / decode,
                    static_cast<long long>(presented));
    }
    return status;
}
