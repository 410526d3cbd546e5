// tamsk-view: a small host for the control. It makes the control the way any
// host does, by its ProgID through the registry (or from a module file it is
// given): it loads the module, asks its class object for a control, and from
// then on knows the control only by its interfaces. It activates the control
// in place in a window (a top-level X window of its own when there is a
// display, a window of another program with --parent, or an offscreen one
// with --headless), connects an event sink, plays a stream and stops cleanly
// at the end, on q or Escape, on closing the window, on SIGINT or SIGTERM.
//
// A script (--script) looks into the control's frame buffer and feeds its
// metadata overlay, which no interface offers: it runs against a control
// made in this process, still activated and driven through its interfaces.
//
// What goes wrong is told on standard error, once per failure, from what the
// control writes on its debug channel; a status line shows what plays while
// standard error is a terminal.
#include <alsa/asoundlib.h>
#include <signal.h>
#include <unistd.h>

#include <X11/keysym.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <climits>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <deque>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <iterator>
#include <mutex>
#include <string>
#include <vector>

#include "host/common/control_site.h"
#include "host/common/create_control.h"
#include "host/script/script.h"
#include "media/library_log.h"
#include "platform/com/com.h"
#include "platform/debug/debug.h"
#include "platform/gdi/gdi.h"
#include "platform/window/window.h"
#include "shell/control.h"
#include "shell/interfaces.h"

#ifndef TAMSK_VIEW_SAMPLE
#define TAMSK_VIEW_SAMPLE ""
#endif
#ifndef TAMSK_VERSION
#define TAMSK_VERSION "unknown"
#endif
// The module of this build tree, and where an installed module lies from
// the installed viewer's folder.
#ifndef TAMSK_VIEW_MODULE
#define TAMSK_VIEW_MODULE ""
#endif
#ifndef TAMSK_VIEW_MODULE_FROM_BIN
#define TAMSK_VIEW_MODULE_FROM_BIN "../lib/tamsk/libtamsk.so"
#endif

namespace tamsk {
namespace {

constexpr const char* kProgram = "tamsk-view";
constexpr const char* kProgId = "Tamsk.Veltro";
constexpr size_t kMaxAddress = 511;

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

// ---- Options

struct UiModeName {
    int32_t mode;
    const char* name;
};
const UiModeName kUiModes[] = {
    {0, "plain"},          {1, "motion-blocks"},      {2, "regions"},           {3, "regions-panned"},
    {4, "test-polyline"},  {5, "test-ellipse"},       {6, "rectangles"},        {8, "split-view"},
    {9, "pair-zones"},     {10, "pair-zones-panned"}, {11, "multi-zones-panned"}, {12, "multi-zones"},
};

enum class WindowKind { Automatic, Headless, X11, Parent };

struct Options {
    int32_t width = 640, height = 480;
    bool sizeSet = false;
    double seconds = -1;  // until interrupted
    std::string audio;
    bool events = false;
    std::string frame, snapshot, record, screenshot;
    bool viewport = false;
    int32_t vp[4] = {};
    bool uiModeSet = false;
    int32_t uiMode = 0;
    bool videoResSet = false;
    int32_t videoRes[2] = {};
    WindowKind window = WindowKind::Automatic;
    unsigned long parent = 0;
    bool quiet = false;
    std::string script;
    std::string module;
    std::string url;
};

struct OptionInfo {
    const char* name;
    const char* value;  // null: takes no value
    const char* help;
};
const OptionInfo kOptions[] = {
    {"--size", "WxH", "size of the window and the picture (default 640x480)"},
    {"--seconds", "S", "play for S seconds, then stop (default: until q, Escape or Ctrl-C)"},
    {"--audio", "OUT", "sound output: alsa, alsa:NAME, null or wav:FILE (default alsa)"},
    {"--events", nullptr, "print the control's events on standard output"},
    {"--frame", "FILE.png", "write the last decoded picture to FILE.png at the end"},
    {"--screenshot", "FILE.png", "write what the window shows to FILE.png at the end"},
    {"--snapshot", "FILE.jpg", "write the first picture to FILE.jpg"},
    {"--record", "DIR", "record the video stream into AVI files in DIR (made if missing)"},
    {"--viewport", "X,Y,W,H", "show only this part of the picture"},
    {"--uimode", "MODE", "display and editing mode, by number or name (below)"},
    {"--video-res", "W,H", "picture size of the panned modes (3, 8, 10, 11)"},
    {"--headless", nullptr, "no window on the screen, even with DISPLAY set"},
    {"--x11", nullptr, "a window on the X display; fail without one"},
    {"--parent", "XID", "put the control into the X window XID of another program (filling it without --size)"},
    {"--quiet", nullptr, "no status line (failures are still told)"},
    {"--script", "FILE", "run the script FILE (- for standard input) against the control, then stop"},
    {"--module", "FILE.so", "make the control from this module, not the one registered for Tamsk.Veltro"},
    {"--version", nullptr, "print the version and exit"},
    {"--help", nullptr, "print this help and exit"},
};

std::string Usage() {
    std::string u = "usage: tamsk-view [OPTION...] [URL]\n"
                    "Plays URL (rtsp://, http:// or a file; without one, the sample clip) in the\n"
                    "control, in a window when there is an X display.\n\n";
    for (const OptionInfo& o : kOptions) {
        std::string left = std::string("  ") + o.name + (o.value ? std::string(" ") + o.value : "");
        left.resize(std::max<size_t>(left.size() + 1, 24), ' ');
        u += left + o.help + "\n";
    }
    std::string line = "\nModes (--uimode):";
    for (const UiModeName& m : kUiModes) {
        std::string item = " " + std::to_string(m.mode) + " " + m.name + (m.mode == 12 ? "" : ",");
        if (line.size() + item.size() > 78) {
            u += line + "\n";
            line = " ";
        }
        line += item;
    }
    u += line + "\n\nKeys in the window: q or Escape quit, space pauses and resumes, m mutes,\n"
         "s saves a snapshot in the current directory.\n\n"
         "Exit status: 0 when it ran as asked; 1 when nothing could be played in the\n"
         "time given (or --frame, --snapshot got no picture); 2 for bad options.\n"
         "With --script: 0 when the script ran to its end, 1 at a failed line, 2 for a\n"
         "syntax error in it.\n";
    return u;
}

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

bool ParseUiMode(const std::string& text, int32_t* mode) {
    for (const UiModeName& m : kUiModes)
        if (text == m.name) {
            *mode = m.mode;
            return true;
        }
    return ParseInts(text.c_str(), ',', 1, mode);
}

const OptionInfo* FindOption(const std::string& name) {
    for (const OptionInfo& o : kOptions)
        if (name == o.name) return &o;
    return nullptr;
}

// Returns an error text, "help", "version", or "" when the arguments are
// good. Options take their value as the next argument or after "=".
std::string ParseArguments(int argc, char** argv, Options* o) {
    bool onlyUrls = false;
    for (int i = 1; i < argc; ++i) {
        std::string a = argv[i];
        if (onlyUrls || a.size() < 2 || a[0] != '-') {
            if (!o->url.empty()) return "more than one URL";
            o->url = a;
            continue;
        }
        if (a == "--") {
            onlyUrls = true;
            continue;
        }
        if (a == "-h") a = "--help";
        std::string name = a, value;
        bool inlineValue = false;
        size_t eq = a.find('=');
        if (eq != std::string::npos) {
            name = a.substr(0, eq);
            value = a.substr(eq + 1);
            inlineValue = true;
        }
        const OptionInfo* opt = FindOption(name);
        if (!opt) return "unknown option " + name;
        if (!opt->value && inlineValue) return name + " takes no value";
        if (opt->value && !inlineValue) {
            if (i + 1 >= argc) return name + " needs " + opt->value;
            value = argv[++i];
        }
        const char* v = value.c_str();
        if (name == "--size") {
            int32_t wh[2];
            if (!ParseInts(v, 'x', 2, wh) || wh[0] <= 0 || wh[1] <= 0 || wh[0] > 16384 || wh[1] > 16384)
                return "--size needs WxH, two positive numbers";
            o->width = wh[0];
            o->height = wh[1];
            o->sizeSet = true;
        } else if (name == "--seconds") {
            char* end = nullptr;
            errno = 0;
            double s = std::strtod(v, &end);
            if (end == v || *end || errno == ERANGE || !(s >= 0) || s > 1e9)
                return "--seconds needs a number of seconds";
            o->seconds = s;
        } else if (name == "--audio") {
            if (value != "alsa" && value != "null" && !(value.rfind("wav:", 0) == 0 && value.size() > 4) &&
                !(value.rfind("alsa:", 0) == 0 && value.size() > 5))
                return "--audio needs alsa, alsa:NAME, null or wav:FILE";
            o->audio = value;
        } else if (name == "--events") {
            o->events = true;
        } else if (name == "--frame" || name == "--snapshot" || name == "--record" || name == "--screenshot") {
            if (value.empty()) return name + " needs a name";
            (name == "--frame"      ? o->frame
             : name == "--snapshot" ? o->snapshot
             : name == "--record"   ? o->record
                                    : o->screenshot) = value;
        } else if (name == "--viewport") {
            if (!ParseInts(v, ',', 4, o->vp)) return "--viewport needs X,Y,W,H";
            o->viewport = true;
        } else if (name == "--uimode") {
            if (!ParseUiMode(value, &o->uiMode)) return "--uimode needs a number or a mode's name";
            o->uiModeSet = true;
        } else if (name == "--video-res") {
            if (!ParseInts(v, ',', 2, o->videoRes)) return "--video-res needs W,H";
            o->videoResSet = true;
        } else if (name == "--headless") {
            o->window = WindowKind::Headless;
        } else if (name == "--x11") {
            o->window = WindowKind::X11;
        } else if (name == "--parent") {
            char* end = nullptr;
            errno = 0;
            unsigned long xid = std::strtoul(v, &end, 0);
            if (end == v || *end || errno == ERANGE || xid == 0) return "--parent needs an X window id";
            o->window = WindowKind::Parent;
            o->parent = xid;
        } else if (name == "--quiet") {
            o->quiet = true;
        } else if (name == "--script") {
            if (value.empty()) return "--script needs a file (or - for standard input)";
            o->script = value;
        } else if (name == "--module") {
            if (value.empty()) return "--module needs a module file";
            o->module = value;
        } else if (name == "--version") {
            return "version";
        } else if (name == "--help") {
            return "help";
        }
    }
    return "";
}

// The build's files, found from where this viewer lies first (so that an
// installed viewer never takes a build tree's), then where they were built.
std::string SampleClip() {
    return FileBesideProgram(TAMSK_VIEW_SAMPLE, "../samples/sample.mp4", "../share/tamsk/sample.mp4");
}

// The module that came with this viewer, for when none is registered.
std::string ModuleBesideViewer() {
    return FileBesideProgram(TAMSK_VIEW_MODULE, "../module/libtamsk.so", TAMSK_VIEW_MODULE_FROM_BIN);
}

std::atomic<int> g_signalled{0};
void OnSignal(int) { g_signalled = 1; }

// ---- Telling the user

// Lines from the control's debug channel, written by any thread, read by
// the main loop.
class DebugLines {
public:
    void Install() {
        SetDebugCapture([this](const std::string& text) {
            std::lock_guard<std::mutex> g(mutex_);
            pending_ += text;
            size_t nl;
            while ((nl = pending_.find('\n')) != std::string::npos) {
                lines_.push_back(pending_.substr(0, nl));
                pending_.erase(0, nl + 1);
            }
        });
    }
    void Remove() { SetDebugCapture({}); }
    std::deque<std::string> Take() {
        std::lock_guard<std::mutex> g(mutex_);
        std::deque<std::string> out;
        out.swap(lines_);
        return out;
    }

private:
    std::mutex mutex_;
    std::string pending_;
    std::deque<std::string> lines_;
};

bool StartsWith(const std::string& s, const char* prefix) { return s.rfind(prefix, 0) == 0; }

// "Server returned 404 Not Found" reads as "404 Not Found".
std::string Cause(std::string text) {
    if (StartsWith(text, "Server returned ")) text.erase(0, 16);
    return text;
}

// What the viewer knows about the stream, for the status line.
struct StreamInfo {
    std::string video = "?";
    int32_t width = 0, height = 0;
    double fps = 0;
    long long durationMs = -1;
    std::string recordFile;
};

// Failure lines on standard error, each once until something changes: a
// failure of the same kind with the same text is not printed again until a
// success or a different failure of that kind.
class Reporter {
public:
    // statusLine: standard error is a terminal and the status line is wanted.
    Reporter(const std::string& url, bool statusLine) : url_(url), status_(statusLine) {}

    // One line of the debug channel.
    void Line(const std::string& line) {
        std::string rest;
        if (After(line, "OpenStream: cannot open ", &rest) ||
            After(line, "OpenStream: cannot read the streams of ", &rest)) {
            std::string cause = Cause(TextAfterUrl(rest));
            bool local = url_.find("://") == std::string::npos || StartsWith(url_, "file:");
            std::string what = local ? "cannot open " + url_ + ": " + cause : url_ + ": " + cause;
            Fail(Kind::Stream, what + (StartsWith(url_, "http://") ? "; giving up" : "; retrying every second"));
        } else if (After(line, "OpenStream: ", &rest) && rest.find(" is refused") != std::string::npos) {
            Fail(Kind::Stream, url_ + " cannot be played; retrying every second");
        } else if (After(line, "OpenStream: opened ", &rest)) {
            Succeed(Kind::Stream);
            ParseOpened(TextAfterUrl(rest));
            opened_ = true;
            ++opens_;
            objects_ = -1;
        } else if (After(line, "ReadPackets: ", &rest)) {
            std::string cause = TextAfterUrl(rest);
            if (StartsWith(url_, "rtsp://"))
                Fail(Kind::Stream, url_ + ": " + (cause == "End of file" ? "the stream ended" : cause) +
                                       "; reconnecting in 10 seconds");
            else if (cause != "End of file")
                Fail(Kind::Stream, url_ + ": " + cause + "; starting again");
        } else if (After(line, "alsa: cannot open \"", &rest)) {
            size_t q = rest.find("\": ");
            std::string name = q == std::string::npos ? rest : rest.substr(0, q);
            std::string cause = q == std::string::npos ? "" : rest.substr(q + 3);
            Fail(Kind::Sound, "no sound device (\"" + name + "\": " + cause + "); playing without sound");
        } else if (After(line, "wave-out: TAMSK_AUDIO=", &rest)) {
            Fail(Kind::Sound, "no sound output \"" + rest.substr(0, rest.find(' ')) + "\"; playing without sound");
        } else if (StartsWith(line, "wave-out: the audio output is back")) {
            Succeed(Kind::Sound);
        } else if (After(line, "recording: writing ", &rest)) {
            Succeed(Kind::Record);
            info_.recordFile = std::filesystem::path(rest).filename().string();
        } else if (After(line, "recording: ", &rest)) {
            Fail(Kind::Record, "not recording: " + rest + "; trying again");
        } else if (After(line, "jpeg: cannot create ", &rest)) {
            Fail(Kind::Snapshot, "no snapshot: cannot create " + rest);
        } else if (After(line, "jpeg: wrote ", &rest)) {
            Succeed(Kind::Snapshot);
            written_.push_back(rest);
        } else if (After(line, "metadata: ", &rest)) {
            objects_ = std::atoi(rest.c_str());
        } else if (StartsWith(line, "Opening audio with channels")) {
            soundOpened_ = true;
        } else if (StartsWith(line, "tamsk: the X display connection broke")) {
            Fail(Kind::Display, "lost the X display; stopping");
        }
    }

    // A line of the viewer's own, printed once per distinct text.
    void Note(const std::string& text) { Fail(Kind::Other, text); }

    void Status(const std::string& text) {
        if (!status_) return;
        std::fprintf(stderr, "\r%s\033[K", text.c_str());
        std::fflush(stderr);
        statusShown_ = true;
    }
    void EndStatus() {
        if (statusShown_) std::fputs("\r\033[K", stderr);
        statusShown_ = false;
    }

    bool Opened() const { return opened_; }
    // How often the stream was opened, and whether sound ever played.
    int Opens() const { return opens_; }
    bool SoundOpened() const { return soundOpened_; }
    // The objects the camera's metadata shows now; -1 before any metadata.
    int Objects() const { return objects_; }
    const StreamInfo& Info() const { return info_; }
    // Snapshots written since the last call.
    std::vector<std::string> TakeWritten() {
        std::vector<std::string> out;
        out.swap(written_);
        return out;
    }

private:
    enum Kind { Stream, Sound, Record, Snapshot, Display, Other, kKinds };

    static bool After(const std::string& line, const char* prefix, std::string* rest) {
        if (!StartsWith(line, prefix)) return false;
        *rest = line.substr(std::strlen(prefix));
        return true;
    }
    // "URL: TEXT" with our own URL (which may hold ": " itself) -> TEXT.
    std::string TextAfterUrl(const std::string& rest) const {
        if (StartsWith(rest, url_.c_str()) && rest.compare(url_.size(), 2, ": ") == 0)
            return rest.substr(url_.size() + 2);
        size_t p = rest.rfind(": ");
        return p == std::string::npos ? rest : rest.substr(p + 2);
    }
    void ParseOpened(const std::string& d) {
        // "video h264 640x480 at 25/1 fps, audio aac, duration 10000 ms"
        char codec[64] = "";
        int w = 0, h = 0, num = 0, den = 1;
        long long ms = -1;
        std::sscanf(d.c_str(), "video %63s %dx%d at %d/%d fps", codec, &w, &h, &num, &den);
        size_t at = d.find("duration ");
        if (at != std::string::npos) ms = std::atoll(d.c_str() + at + 9);
        info_.video = codec[0] ? codec : "?";
        info_.width = w;
        info_.height = h;
        info_.fps = den > 0 ? static_cast<double>(num) / den : 0;
        info_.durationMs = ms;
    }
    void Fail(Kind kind, const std::string& text) {
        if (last_[kind] == text) return;
        last_[kind] = text;
        EndStatus();
        std::fprintf(stderr, "%s: %s\n", kProgram, text.c_str());
        std::fflush(stderr);
    }
    void Succeed(Kind kind) { last_[kind].clear(); }

    std::string url_;
    bool status_;
    bool statusShown_ = false;
    bool opened_ = false;
    int opens_ = 0;
    int objects_ = -1;
    bool soundOpened_ = false;
    std::string last_[kKinds];
    StreamInfo info_;
    std::vector<std::string> written_;
};

std::string Clock(long long ms) {
    char t[32];
    long long s = ms / 1000;
    std::snprintf(t, sizeof t, "%lld:%02lld", s / 60, s % 60);
    return t;
}

// ---- Events

// Prints each event as it arrives: its name and its arguments in the order
// of the event's declaration. Remembers whether the control gave up.
class PrintingSink final : public DispatchSink<DIID__IVeltroEvents> {
public:
    explicit PrintingSink(bool print) : print_(print) {}
    HRESULT Invoke(DISPID dispid, REFIID, LCID, uint16_t, DISPPARAMS* params, VARIANT*, EXCEPINFO*,
                   UINT*) override {
        std::string line = EventLine(dispid, params);
        if (dispid == DISPID_SendMsgToClient && line == "SendMsgToClient FileErr") gaveUp = true;
        if (print_) {
            std::printf("%s\n", line.c_str());
            std::fflush(stdout);
        }
        return S_OK;
    }
    bool gaveUp = false;

private:
    ~PrintingSink() override = default;
    bool print_;
};

// ---- The control, as the viewer holds it

// The control's interfaces, and the module that made it. Everything here
// runs on the main thread, the control's.
struct HostedControl {
    IUnknown* unknown = nullptr;
    IVeltro* veltro = nullptr;
    IOleObject* ole = nullptr;
    IOleInPlaceObject* inPlace = nullptr;
    HWND window = 0;
    ControlModule module;
    // The control made in this process for a script (see the top); its
    // reference is `unknown`'s.
    CVeltro* local = nullptr;
};

// Makes the control: in this process for a script, else from the module
// given, the one registered for the ProgID, or the one beside the viewer.
bool MakeControl(const Options& o, HostedControl* c, std::string* error) {
    if (!o.script.empty()) {
        c->local = CVeltro::Create();
        if (!c->local) {
            *error = "out of memory";
            return false;
        }
        c->unknown = static_cast<IVeltro*>(c->local);
    } else {
        if (FAILED(CreateHostControl(kProgId, o.module, ModuleBesideViewer(), "the viewer", IID_IUnknown,
                                     reinterpret_cast<void**>(&c->unknown), &c->module, error)))
            return false;
    }
    bool whole = SUCCEEDED(c->unknown->QueryInterface(IID_IVeltro, reinterpret_cast<void**>(&c->veltro))) &&
                 SUCCEEDED(c->unknown->QueryInterface(IID_IOleObject, reinterpret_cast<void**>(&c->ole))) &&
                 SUCCEEDED(c->unknown->QueryInterface(IID_IOleInPlaceObject, reinterpret_cast<void**>(&c->inPlace)));
    if (!whole) *error = "the control lacks the interfaces of an in-place control";
    return whole;
}

// In-place activation in the site's window, at the site's rectangle.
bool ActivateControl(HostedControl* c, ControlSite* site) {
    if (FAILED(c->ole->SetClientSite(site))) return false;
    if (FAILED(c->ole->DoVerb(OLEIVERB_INPLACEACTIVATE, nullptr, site, 0, 0, nullptr))) return false;
    return SUCCEEDED(c->inPlace->GetWindow(&c->window)) && c->window;
}

// Deactivates it (its window goes), lets go of every interface and, once
// the control is gone, of its module.
void ReleaseControl(HostedControl* c) {
    if (c->inPlace) c->inPlace->InPlaceDeactivate();
    if (c->ole) c->ole->SetClientSite(nullptr);
    MessageLoop::ForCurrentThread().Pump();
    for (IUnknown* i : {static_cast<IUnknown*>(c->inPlace), static_cast<IUnknown*>(c->ole),
                        static_cast<IUnknown*>(c->veltro), c->unknown})
        if (i) i->Release();
    ControlModule module = c->module;
    *c = HostedControl{};
    // The module stays when it says a control of it still lives.
    UnloadControlModule(&module);
}

// ---- Pictures out (the PNG writers are the script engine's)

// tamsk-YYYYMMDD-HHMMSS.jpg in the current directory (-N when taken).
std::string SnapshotName() {
    std::time_t now = std::time(nullptr);
    std::tm when;
    localtime_r(&now, &when);
    char stamp[32];
    std::strftime(stamp, sizeof stamp, "%Y%m%d-%H%M%S", &when);
    std::error_code ec;
    std::filesystem::path dir = std::filesystem::current_path(ec);
    for (int n = 1;; ++n) {
        std::string name = std::string("tamsk-") + stamp + (n > 1 ? "-" + std::to_string(n) : "") + ".jpg";
        std::filesystem::path p = dir / name;
        if (!std::filesystem::exists(p, ec)) return p.string();
    }
}

HRESULT SetBstrMember(IVeltro* control, HRESULT (IVeltro::*member)(BSTR, LONG*), const std::string& text) {
    BSTR b = Utf8ToBstr(text);
    HRESULT hr = (control->*member)(b, nullptr);
    SysFreeString(b);
    return hr;
}

// The picture as the control draws it into a surface of width x height, as
// a PNG.
bool WriteViewPng(IUnknown* control, int32_t width, int32_t height, const std::string& path) {
    IViewObject* view = nullptr;
    if (FAILED(control->QueryInterface(IID_IViewObject, reinterpret_cast<void**>(&view)))) return false;
    BITMAPINFO info{};
    info.bmiHeader.biSize = sizeof info.bmiHeader;
    info.bmiHeader.biWidth = width;
    info.bmiHeader.biHeight = -height;
    info.bmiHeader.biPlanes = 1;
    info.bmiHeader.biBitCount = 24;
    info.bmiHeader.biCompression = BI_RGB;
    bool written = false;
    HDC dc = CreateCompatibleDC(nullptr);
    void* bits = nullptr;
    HBITMAP bitmap = dc ? CreateDIBSection(dc, &info, DIB_RGB_COLORS, &bits, nullptr, 0) : nullptr;
    if (bitmap) {
        HGDIOBJ old = SelectObject(dc, bitmap);
        RECTL bounds{0, 0, width, height};
        SurfacePixels px{};
        if (SUCCEEDED(view->Draw(DVASPECT_CONTENT, -1, nullptr, nullptr, nullptr, dc, &bounds, nullptr, nullptr, 0)) &&
            GetSurfacePixels(dc, &px))
            written = WriteBgrPng(px.bits, px.pitch, px.width, px.height, path);
        SelectObject(dc, old);
        DeleteObject(bitmap);
    }
    if (dc) DeleteDC(dc);
    view->Release();
    return written;
}

// The size of the control's frame buffer: its window's, or in the panned
// modes the SetVideoRes size when the window is smaller.
void FrameSize(const Options& o, int32_t windowW, int32_t windowH, int32_t* w, int32_t* h) {
    *w = windowW;
    *h = windowH;
    if (o.uiModeSet && UsesVideoResSize(o.uiMode) && o.videoResSet && o.videoRes[0] > 0 && o.videoRes[1] > 0 &&
        (windowW < o.videoRes[0] || windowH < o.videoRes[1])) {
        *w = o.videoRes[0];
        *h = o.videoRes[1];
    }
}

// ---- The run

struct ViewerWindow {
    unsigned long topLevel = 0;
    unsigned long parent = 0;
};

// Picks and makes the control's window. False (with the line printed)
// when the window asked for cannot be had.
bool MakeWindow(const Options& o, const std::string& url, Reporter& report, ViewerWindow* win) {
    WindowKind kind = o.window;
    const char* display = getenv("DISPLAY");
    if (kind == WindowKind::Automatic) kind = display && *display ? WindowKind::X11 : WindowKind::Headless;
    if (kind == WindowKind::Parent) {
        win->parent = o.parent;
        return true;
    }
    if (kind == WindowKind::X11) {
        std::string title = url + " - " + kProgram;
        win->topLevel = CreateX11TopLevel(o.width, o.height, title.c_str(), kProgram);
        if (win->topLevel) {
            win->parent = win->topLevel;
            return true;
        }
        std::string which = display && *display ? std::string("the X display ") + display : "an X display";
        if (o.window == WindowKind::X11) {
            report.Note("cannot open " + which + "; stopping");
            return false;
        }
        report.Note("cannot open " + which + "; playing without a window");
    }
    return true;
}

int Run(const Options& o) {
    std::string url = o.url;
    if (url.empty()) {
        url = SampleClip();
        if (url.empty()) {
            std::fprintf(stderr, "%s: the sample clip is missing (build the project first)\n", kProgram);
            return 1;
        }
    }
    // A script's output stands alone on the terminal.
    const bool statusLine = !o.quiet && o.script.empty() && isatty(STDERR_FILENO);
    Reporter report(url, statusLine);
    if (url.size() > kMaxAddress) {
        report.Note("the address is longer than 511 bytes and cannot be played");
        return 1;
    }
    if (!o.audio.empty()) setenv("TAMSK_AUDIO", o.audio.c_str(), 1);

    struct sigaction sa;
    std::memset(&sa, 0, sizeof sa);
    sa.sa_handler = OnSignal;
    sigemptyset(&sa.sa_mask);
    sigaction(SIGINT, &sa, nullptr);
    sigaction(SIGTERM, &sa, nullptr);

    DebugLines debug;
    debug.Install();
    RouteMediaLibraryLog();
    auto drain = [&] {
        for (const std::string& line : debug.Take()) report.Line(line);
    };

    ViewerWindow win;
    if (!MakeWindow(o, url, report, &win)) {
        debug.Remove();
        return 1;
    }
    HostedControl hosted;
    std::string error;
    if (!MakeControl(o, &hosted, &error)) {
        drain();
        report.Note("cannot make the control: " + error + "; stopping");
        ReleaseControl(&hosted);
        if (win.topLevel) DestroyX11TopLevel(win.topLevel);
        debug.Remove();
        return 1;
    }
    // In another program's window without a --size, the control fills that
    // window and follows its size.
    int32_t shownW = o.width, shownH = o.height;
    const bool followParent = win.parent && !win.topLevel && !o.sizeSet && WatchX11WindowSize(win.parent) &&
                              GetX11WatchedSize(win.parent, &shownW, &shownH);
    ControlSite site(win.parent, RECT{0, 0, shownW, shownH});
    if (!ActivateControl(&hosted, &site)) {
        drain();
        report.Note(win.parent && !win.topLevel ? "cannot put the control into window " + std::to_string(win.parent) +
                                                      "; stopping"
                                                : "the control's window could not be made; stopping");
        ReleaseControl(&hosted);
        if (win.topLevel) DestroyX11TopLevel(win.topLevel);
        debug.Remove();
        return 1;
    }
    IVeltro* control = hosted.veltro;

    // A script prints the events itself.
    auto* sink = new PrintingSink(o.events && o.script.empty());
    IConnectionPoint* point = FindEventsPoint(hosted.unknown, DIID__IVeltroEvents);
    DWORD cookie = 0;
    if (!point || FAILED(point->Advise(sink, &cookie))) report.Note("events are not available");

    if (o.uiModeSet) control->put_UIMode(o.uiMode);
    if (o.videoResSet) control->put_SetVideoRes(o.videoRes[0], o.videoRes[1]);
    if (!o.record.empty()) {
        // The control takes a folder it can write into, and silently
        // nothing else.
        std::error_code ec;
        std::filesystem::create_directories(o.record, ec);
        if (!std::filesystem::is_directory(o.record, ec) || access(o.record.c_str(), W_OK | X_OK) != 0)
            report.Note("not recording: " + o.record + " is no writable directory");
        else
            SetBstrMember(control, &IVeltro::get_SaveAVI, o.record);
    }
    if (!o.snapshot.empty()) SetBstrMember(control, &IVeltro::get_SaveJPG, o.snapshot);

    SetBstrMember(control, &IVeltro::get_Play, url);
    // The viewport is taken in frame-buffer pixels, so it follows Play.
    if (o.viewport) control->get_ViewPort(o.vp[0], o.vp[1], o.vp[2], o.vp[3], nullptr);

    int scriptStatus = -1;
    if (!o.script.empty()) {
        std::string text;
        if (o.script == "-") {
            text.assign(std::istreambuf_iterator<char>(std::cin), std::istreambuf_iterator<char>());
        } else if (std::ifstream in{o.script, std::ios::binary}) {
            text.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
        } else {
            report.Note("cannot read the script " + o.script);
            scriptStatus = kScriptFailed;
        }
        if (scriptStatus < 0)
            scriptStatus = RunScriptText(hosted.local, text, stdout, stderr, {&g_signalled, drain});
    }

    using Clock_ = std::chrono::steady_clock;
    const auto start = Clock_::now();
    auto lastStatus = start;
    // The pictures shown are the window's repaints since the stream was
    // opened: a stream's "opened" line comes before its first picture, so
    // the count taken before the pump that brought the line holds none of
    // that stream's pictures.
    auto presents = [&] { return static_cast<int64_t>(GetWindowPresentCount(hosted.window)); };
    int64_t lastPictures = 0;
    int32_t lastOpens = 0;
    int64_t picturesAtOpen = 0, picturesAtFirstOpen = 0;
    double shownFps = 0;
    bool paused = false, muted = false, lost = false, snapshotWritten = false;
    // Follow the window: move the control to its new rectangle, then
    // rebuild its buffer at the new size.
    auto follow = [&](int32_t w, int32_t h) {
        if (w <= 0 || h <= 0 || (w == shownW && h == shownH)) return;
        shownW = w;
        shownH = h;
        RECT r{0, 0, w, h};
        hosted.inPlace->SetObjectRects(&r, &r);
        control->get_UpDataDisplay(1, nullptr);
    };
    while (!g_signalled && scriptStatus < 0) {
        if (o.seconds >= 0 && std::chrono::duration<double>(Clock_::now() - start).count() >= o.seconds) break;
        const int64_t beforePump = presents();
        MessageLoop::ForCurrentThread().WaitAndPump(20);
        drain();
        if (report.Opens() != lastOpens) {
            if (lastOpens == 0) picturesAtFirstOpen = beforePump;
            lastOpens = report.Opens();
            picturesAtOpen = beforePump;
        }
        if (sink->gaveUp) break;
        if (win.parent && IsX11DisplayLost()) {
            lost = true;
            break;
        }
        if (followParent) {
            int32_t w = 0, h = 0;
            if (GetX11WatchedSize(win.parent, &w, &h)) follow(w, h);
        }
        if (win.topLevel) {
            int32_t w = 0, h = 0;
            BOOL closed = FALSE;
            if (!GetX11TopLevelState(win.topLevel, &w, &h, &closed) || closed) break;
            follow(w, h);
            unsigned long keys[16];
            bool quit = false;
            for (int n = TakeX11TopLevelKeys(win.topLevel, keys, 16), i = 0; i < n; ++i) {
                switch (keys[i]) {
                case XK_q:
                case XK_Escape: quit = true; break;
                case XK_space:
                    paused = !paused;
                    control->put_Pause(paused ? 1 : 0);
                    break;
                case XK_m:
                    muted = !muted;
                    control->put_Audio(muted ? 0 : 1);
                    break;
                case XK_s: SetBstrMember(control, &IVeltro::get_SaveJPG, SnapshotName()); break;
                default: break;
                }
            }
            if (quit) break;
        }
        // Snapshots of the s key are printed; the one of --snapshot is
        // only noted.
        for (const std::string& written : report.TakeWritten()) {
            if (written == o.snapshot) {
                snapshotWritten = true;
                continue;
            }
            std::printf("snapshot %s\n", written.c_str());
            std::fflush(stdout);
        }

        // The status line, twice a second.
        auto now = Clock_::now();
        double since = std::chrono::duration<double>(now - lastStatus).count();
        if (statusLine && since >= 0.5) {
            int64_t pictures = presents();
            shownFps = (pictures - lastPictures) / since;
            lastPictures = pictures;
            lastStatus = now;
            const StreamInfo& info = report.Info();
            char text[512];
            std::string line = url;
            if (report.Opened()) {
                std::snprintf(text, sizeof text, "  %dx%d %s  %.1f fps", info.width, info.height, info.video.c_str(),
                              shownFps);
                line += text;
                if (info.durationMs > 0 && info.fps > 0)
                    line += "  " + Clock(static_cast<long long>((pictures - picturesAtOpen) * 1000 / info.fps)) +
                            " / " + Clock(info.durationMs);
                if (!info.recordFile.empty()) line += "  rec " + info.recordFile;
                // The camera's detections, once its metadata tells them.
                if (report.Objects() >= 0) {
                    std::snprintf(text, sizeof text, "  %d object%s", report.Objects(),
                                  report.Objects() == 1 ? "" : "s");
                    line += text;
                }
            } else {
                line += "  opening";
            }
            if (paused) line += "  paused";
            if (muted) line += "  muted";
            report.Status(line);
        }
    }
    report.EndStatus();

    int status = scriptStatus > 0 ? scriptStatus : 0;
    drain();
    const bool shown = report.Opened() && presents() > picturesAtFirstOpen;
    const bool played = shown || report.SoundOpened();
    int32_t frameW = 0, frameH = 0;
    FrameSize(o, shownW, shownH, &frameW, &frameH);
    if (!o.frame.empty() && !(shown && WriteViewPng(hosted.unknown, frameW, frameH, o.frame))) {
        report.Note("no picture to write to " + o.frame);
        status = 1;
    }
    if (!o.screenshot.empty() && !WriteWindowPng(hosted.window, o.screenshot)) {
        report.Note("cannot write the window to " + o.screenshot);
        status = 1;
    }
    control->get_Stop(0, nullptr);
    drain();
    if (!o.snapshot.empty()) {
        for (const std::string& w : report.TakeWritten()) snapshotWritten = snapshotWritten || w == o.snapshot;
        if (!snapshotWritten) {
            report.Note("no picture for the snapshot " + o.snapshot);
            status = 1;
        }
    }
    if (o.seconds >= 0 && !played && !g_signalled && !sink->gaveUp && !lost) {
        char secs[32];
        std::snprintf(secs, sizeof secs, "%g", o.seconds);
        report.Note(std::string("nothing was played in ") + secs + (o.seconds == 1 ? " second" : " seconds"));
        status = 1;
    }
    if ((sink->gaveUp || lost) && !played) status = 1;
    // Events still on their way are delivered before the sink goes.
    MessageLoop::ForCurrentThread().Pump();
    if (point) {
        if (cookie) point->Unadvise(cookie);
        point->Release();
    }
    sink->Release();
    ReleaseControl(&hosted);
    if (win.topLevel) DestroyX11TopLevel(win.topLevel);
    drain();
    debug.Remove();
    return status;
}

}  // namespace
}  // namespace tamsk

int main(int argc, char** argv) {
    snd_lib_error_set_handler(tamsk::QuietSoundLibraryErrors);
    tamsk::Options options;
    std::string error = tamsk::ParseArguments(argc, argv, &options);
    if (error == "help") {
        std::fputs(tamsk::Usage().c_str(), stdout);
        return 0;
    }
    if (error == "version") {
        std::printf("tamsk-view %s\n", TAMSK_VERSION);
        return 0;
    }
    if (!error.empty()) {
        std::fprintf(stderr, "tamsk-view: %s\n%s", error.c_str(), tamsk::Usage().c_str());
        return 2;
    }
    return tamsk::Run(options);
}
