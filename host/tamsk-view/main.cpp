// tamsk-view: a small host for the control. It creates the control, gives it
// a window (headless, or a real X11 window with --x11), connects an event
// sink, plays a stream and stops cleanly at the end, on SIGINT or SIGTERM.
#include <alsa/asoundlib.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdarg>
#include <chrono>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iostream>
#include <iterator>
#include <string>
#include <vector>

#include "platform/com/com.h"
#include "platform/debug/debug.h"
#include "host/script/script.h"
#include "platform/window/window.h"
#include "shell/control.h"
#include "shell/interfaces.h"

#ifndef TAMSK_VIEW_SAMPLE
#define TAMSK_VIEW_SAMPLE ""
#endif

namespace tamsk {
namespace {

// The sound library reports every failed device lookup on standard error,
// even where the viewer simply plays without sound (no sound card): this
// host sends those reports to the debug channel instead.
void QuietSoundLibraryErrors(const char* file, int line, const char* function, int err, const char* fmt, ...) {
    char text[512];
    va_list ap;
    va_start(ap, fmt);
    std::vsnprintf(text, sizeof text, fmt, ap);
    va_end(ap);
    tamsk::DebugPrintf("sound: %s (%s:%d %s, error %d)\n", text, file, line, function, err);
}

const char kUsage[] =
    "usage: tamsk-view [--size WxH] [--seconds S] [--audio alsa|null|wav:FILE] [--events]\n"
    "                  [--frame FILE.png] [--snapshot FILE.jpg] [--record DIR]\n"
    "                  [--viewport X,Y,W,H] [--uimode N] [--video-res W,H] [--x11]\n"
    "                  [--script FILE|-] [URL]\n"
    "Plays URL (rtsp://, http:// or a file; without one, the sample clip) in the\n"
    "control, for S seconds or until interrupted; with --script, runs the script\n"
    "(- for standard input) against it instead and exits with its status.\n";

struct Options {
    int32_t width = 640, height = 480;
    double seconds = -1;  // until interrupted
    std::string audio;
    bool events = false;
    std::string frame, snapshot, record, script;
    bool viewport = false;
    int32_t vp[4] = {};
    bool uiModeSet = false;
    int32_t uiMode = 0;
    bool videoResSet = false;
    int32_t videoRes[2] = {};
    bool x11 = false;
    std::string url;
};

// Whole decimal numbers separated by sep, exactly count of them.
bool ParseInts(const char* text, char sep, int count, int32_t* out) {
    const char* p = text;
    for (int i = 0; i < count; ++i) {
        char* end = nullptr;
        errno = 0;
        long v = std::strtol(p, &end, 10);
        if (end == p || errno == ERANGE || v < INT32_MIN || v > INT32_MAX) return false;
        out[i] = static_cast<int32_t>(v);
        p = end;
        if (i + 1 < count) {
            if (*p != sep) return false;
            ++p;
        }
    }
    return *p == 0;
}

// Returns an error text, or "" when the arguments are good.
std::string ParseArguments(int argc, char** argv, Options* o) {
    for (int i = 1; i < argc; ++i) {
        std::string a = argv[i];
        auto value = [&](const char** v) {
            if (i + 1 >= argc) return false;
            *v = argv[++i];
            return true;
        };
        const char* v = nullptr;
        if (a == "--size") {
            int32_t wh[2];
            if (!value(&v) || !ParseInts(v, 'x', 2, wh) || wh[0] <= 0 || wh[1] <= 0 || wh[0] > 16384 || wh[1] > 16384)
                return "--size needs WxH, two positive numbers";
            o->width = wh[0];
            o->height = wh[1];
        } else if (a == "--seconds") {
            char* end = nullptr;
            if (!value(&v)) return "--seconds needs a number";
            errno = 0;
            double s = std::strtod(v, &end);
            if (end == v || *end || errno == ERANGE || !(s >= 0) || s > 1e9) return "--seconds needs a number of seconds";
            o->seconds = s;
        } else if (a == "--audio") {
            if (!value(&v)) return "--audio needs alsa, null or wav:FILE";
            std::string s = v;
            if (s != "alsa" && s != "null" && !(s.rfind("wav:", 0) == 0 && s.size() > 4))
                return "--audio needs alsa, null or wav:FILE";
            o->audio = s;
        } else if (a == "--events") {
            o->events = true;
        } else if (a == "--frame" || a == "--snapshot" || a == "--record") {
            if (!value(&v) || !*v) return a + " needs a name";
            (a == "--frame" ? o->frame : a == "--snapshot" ? o->snapshot : o->record) = v;
        } else if (a == "--script") {
            if (!value(&v) || !*v) return "--script needs a file (or - for standard input)";
            o->script = v;
        } else if (a == "--viewport") {
            if (!value(&v) || !ParseInts(v, ',', 4, o->vp)) return "--viewport needs X,Y,W,H";
            o->viewport = true;
        } else if (a == "--uimode") {
            if (!value(&v) || !ParseInts(v, ',', 1, &o->uiMode)) return "--uimode needs a number";
            o->uiModeSet = true;
        } else if (a == "--video-res") {
            if (!value(&v) || !ParseInts(v, ',', 2, o->videoRes)) return "--video-res needs W,H";
            o->videoResSet = true;
        } else if (a == "--x11") {
            o->x11 = true;
        } else if (a == "--help" || a == "-h") {
            return "help";
        } else if (a.size() > 1 && a[0] == '-') {
            return "unknown option " + a;
        } else if (o->url.empty()) {
            o->url = a;
        } else {
            return "more than one URL";
        }
    }
    return "";
}

// The sample clip the build makes: at its build-tree path, or next to the
// program's own build tree when the tree was moved.
std::string SampleClip() {
    if (access(TAMSK_VIEW_SAMPLE, R_OK) == 0) return TAMSK_VIEW_SAMPLE;
    char self[PATH_MAX];
    ssize_t n = readlink("/proc/self/exe", self, sizeof self - 1);
    if (n > 0) {
        self[n] = 0;
        std::string dir(self);
        dir = dir.substr(0, dir.rfind('/'));  // .../host
        std::string candidate = dir.substr(0, dir.rfind('/')) + "/samples/sample.mp4";
        if (access(candidate.c_str(), R_OK) == 0) return candidate;
    }
    return "";
}

std::atomic<int> g_signalled{0};
void OnSignal(int) { g_signalled = 1; }

// Prints each event as it arrives: its name and its arguments in the order
// of the event's declaration.
class PrintingSink final : public IDispatch {
public:
    HRESULT QueryInterface(REFIID riid, void** ppv) override {
        if (!ppv) return E_POINTER;
        *ppv = nullptr;
        if (riid == IID_IUnknown || riid == IID_IDispatch || riid == DIID__IVeltroEvents) {
            *ppv = static_cast<IDispatch*>(this);
            AddRef();
            return S_OK;
        }
        return E_NOINTERFACE;
    }
    ULONG AddRef() override { return ++refs_; }
    ULONG Release() override {
        ULONG n = --refs_;
        if (n == 0) delete this;
        return n;
    }
    HRESULT GetTypeInfoCount(UINT* n) override {
        if (n) *n = 0;
        return S_OK;
    }
    HRESULT GetTypeInfo(UINT, LCID, ITypeInfo**) override { return E_NOTIMPL; }
    HRESULT GetIDsOfNames(REFIID, const OLECHAR**, UINT, LCID, DISPID*) override { return E_NOTIMPL; }
    HRESULT Invoke(DISPID dispid, REFIID, LCID, uint16_t, DISPPARAMS* params, VARIANT*, EXCEPINFO*,
                   UINT*) override {
        std::string line = EventLine(dispid, params);
        std::printf("%s\n", line.c_str());
        std::fflush(stdout);
        return S_OK;
    }

private:
    ~PrintingSink() = default;
    std::atomic<ULONG> refs_{1};
};

IConnectionPoint* EventsPoint(CVeltro* control) {
    IConnectionPointContainer* cpc = nullptr;
    if (FAILED(control->QueryInterface(IID_IConnectionPointContainer, reinterpret_cast<void**>(&cpc))) || !cpc)
        return nullptr;
    IConnectionPoint* cp = nullptr;
    cpc->FindConnectionPoint(DIID__IVeltroEvents, &cp);
    cpc->Release();
    return cp;
}

int Run(const Options& o) {
    std::string url = o.url;
    if (url.empty()) {
        url = SampleClip();
        if (url.empty()) {
            std::fprintf(stderr, "tamsk-view: the sample clip is missing (build the project first)\n");
            return 1;
        }
    }
    if (!o.audio.empty()) setenv("TAMSK_AUDIO", o.audio.c_str(), 1);

    struct sigaction sa;
    std::memset(&sa, 0, sizeof sa);
    sa.sa_handler = OnSignal;
    sigemptyset(&sa.sa_mask);
    sigaction(SIGINT, &sa, nullptr);
    sigaction(SIGTERM, &sa, nullptr);

    unsigned long topLevel = 0;
    if (o.x11) {
        topLevel = CreateX11TopLevel(o.width, o.height, "tamsk-view");
        if (!topLevel) {
            std::fprintf(stderr, "tamsk-view: no X display to show a window on\n");
            return 1;
        }
    }
    CVeltro* control = CVeltro::Create();
    if (!control || !control->ActivateInPlace(o.width, o.height, topLevel)) {
        std::fprintf(stderr, "tamsk-view: the control's window could not be made\n");
        if (control) control->Release();
        if (topLevel) DestroyX11TopLevel(topLevel);
        return 1;
    }

    PrintingSink* sink = nullptr;
    IConnectionPoint* point = nullptr;
    DWORD cookie = 0;
    // A script prints the events itself.
    if (o.events && o.script.empty()) {
        sink = new PrintingSink;
        point = EventsPoint(control);
        if (!point || FAILED(point->Advise(sink, &cookie)))
            std::fprintf(stderr, "tamsk-view: events are not available\n");
    }

    if (o.uiModeSet) control->put_UIMode(o.uiMode);
    if (o.videoResSet) control->put_SetVideoRes(o.videoRes[0], o.videoRes[1]);
    if (!o.record.empty()) {
        BSTR dir = Utf8ToBstr(o.record);
        control->get_SaveAVI(dir, nullptr);
        SysFreeString(dir);
        if (!control->player.recordDir[0])
            std::fprintf(stderr, "tamsk-view: %s is no writable directory; not recording\n", o.record.c_str());
    }
    if (!o.snapshot.empty()) {
        BSTR name = Utf8ToBstr(o.snapshot);
        control->get_SaveJPG(name, nullptr);
        SysFreeString(name);
    }

    BSTR bUrl = Utf8ToBstr(url);
    LONG result = 0;
    control->get_Play(bUrl, &result);
    SysFreeString(bUrl);
    // The viewport is taken in frame-buffer pixels, so it follows Play.
    if (o.viewport) control->get_ViewPort(o.vp[0], o.vp[1], o.vp[2], o.vp[3], nullptr);

    int scriptStatus = -1;
    if (!o.script.empty()) {
        std::string text;
        if (o.script == "-") {
            text.assign(std::istreambuf_iterator<char>(std::cin), std::istreambuf_iterator<char>());
        } else {
            std::ifstream in(o.script, std::ios::binary);
            if (in) text.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
            else std::fprintf(stderr, "tamsk-view: cannot read the script %s\n", o.script.c_str());
            if (!in) scriptStatus = kScriptFailed;
        }
        if (scriptStatus < 0) scriptStatus = RunScriptText(control, text, stdout, stderr, &g_signalled);
    }

    auto start = std::chrono::steady_clock::now();
    int32_t shownW = o.width, shownH = o.height;
    while (!g_signalled && scriptStatus < 0) {
        if (o.seconds >= 0 &&
            std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count() >= o.seconds)
            break;
        MessageLoop::ForCurrentThread().WaitAndPump(20);
        if (topLevel) {
            int32_t w = 0, h = 0;
            BOOL closed = FALSE;
            if (!GetX11TopLevelState(topLevel, &w, &h, &closed) || closed) break;
            if (w > 0 && h > 0 && (w != shownW || h != shownH)) {
                // Follow the window: resize the control, then rebuild its buffer.
                shownW = w;
                shownH = h;
                SetClientSize(control->Window(), w, h);
                control->get_UpDataDisplay(1, nullptr);
            }
        }
    }

    int status = scriptStatus > 0 ? scriptStatus : 0;
    if (!o.frame.empty() && !WriteFramePng(control, o.frame)) {
        std::fprintf(stderr, "tamsk-view: no picture to write to %s\n", o.frame.c_str());
        status = 1;
    }
    control->get_Stop(0, nullptr);
    // Events still on their way are delivered before the sink goes.
    MessageLoop::ForCurrentThread().Pump();
    if (point) {
        if (cookie) point->Unadvise(cookie);
        point->Release();
    }
    if (sink) sink->Release();
    control->Deactivate();
    MessageLoop::ForCurrentThread().Pump();
    control->Release();
    if (topLevel) DestroyX11TopLevel(topLevel);
    return status;
}

}  // namespace
}  // namespace tamsk

int main(int argc, char** argv) {
    snd_lib_error_set_handler(tamsk::QuietSoundLibraryErrors);
    tamsk::Options options;
    std::string error = tamsk::ParseArguments(argc, argv, &options);
    if (error == "help") {
        std::fputs(tamsk::kUsage, stdout);
        return 0;
    }
    if (!error.empty()) {
        std::fprintf(stderr, "tamsk-view: %s\n%s", error.c_str(), tamsk::kUsage);
        return 2;
    }
    return tamsk::Run(options);
}
