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
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "host/common/control_site.h"
#include "host/common/create_control.h"
#include "host/tamsk-view/rules.h"
#include "host/tamsk-view/screen.h"
#include "host/script/script.h"
#include "media/library_log.h"
#include "media/stream_state.h"
#include "platform/com/com.h"
#include "platform/com/dispatch_table.h"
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
constexpr int32_t kPairZones = 9, kMultiZones = 12;

enum class WindowKind { Automatic, Headless, X11, Parent };

// One member put (--set NAME=VALUE) or called (--call 'NAME(ARGS)'), in
// the order given.
struct MemberStep {
    bool call = false;
    std::string text;
};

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
    std::vector<view::WallEntry> cameras;
    std::string wall;
    int32_t grid[2] = {};
    bool stretch = false;
    bool noRetry = false;
    std::vector<MemberStep> steps;
    std::string zones, saveZones;
};

struct OptionInfo {
    const char* name;
    const char* value;  // null: takes no value
    const char* help;
};
const OptionInfo kOptions[] = {
    {"--size", "WxH", "size of the window (default: the picture's, within 80% of the screen)"},
    {"--seconds", "S", "play for S seconds, then stop (default: until q, Escape or Ctrl-C)"},
    {"--audio", "OUT", "sound output: alsa, alsa:NAME, null or wav:FILE (default alsa)"},
    {"--events", nullptr, "print the control's events on standard output"},
    {"--frame", "FILE.png", "write the last decoded picture to FILE.png at the end"},
    {"--screenshot", "FILE.png", "write what the window shows to FILE.png at the end"},
    {"--snapshot", "FILE.jpg", "write the first picture to FILE.jpg"},
    {"--record", "DIR", "record the video into AVI files in DIR (DIR/NAME/ for each camera of a wall)"},
    {"--viewport", "X,Y,W,H", "show only this part of the picture"},
    {"--uimode", "MODE", "display and editing mode, by number or name (below)"},
    {"--video-res", "W,H", "picture size of the panned modes (3, 8, 10, 11)"},
    {"--wall", "FILE", "the cameras of FILE too: one address a line, or NAME URL; # comments"},
    {"--grid", "CxR", "the wall's columns and rows (default: from the count and the window)"},
    {"--stretch", nullptr, "fill the window or tile with the picture, whatever its shape"},
    {"--no-retry", nullptr, "do not play again an HTTP camera that the control gave up"},
    {"--set", "NAME=VALUE", "put a member of the control before playing (repeatable)"},
    {"--call", "NAME(ARGS)", "call a member of the control before playing, print its result (repeatable)"},
    {"--zones", "FILE", "put the members of FILE (NAME=VALUE a line), as written by --save-zones"},
    {"--save-zones", "FILE", "at the end, write the zones to FILE"},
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
    std::string u = "usage: tamsk-view [OPTION...] [URL...]\n"
                    "Plays URL (rtsp://, http:// or a file; without one, the sample clip) in the\n"
                    "control, in a window when there is an X display; several URLs make a wall.\n\n";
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
         "s saves a snapshot in the current directory; in a wall they act on the\n"
         "selected camera, chosen with the arrow keys or a click; Enter or a double\n"
         "click shows it alone and back; f full screen and back.\n\n"
         "Exit status: 0 when it ran as asked; 1 when a camera ended in failure or\n"
         "nothing could be played in the time given (or --frame, --snapshot got no\n"
         "picture); 2 for bad options or a --record folder that cannot be written.\n"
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
            o->cameras.push_back({"", a});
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
        } else if (name == "--wall") {
            if (value.empty()) return "--wall needs a file";
            o->wall = value;
        } else if (name == "--grid") {
            if (!ParseInts(v, 'x', 2, o->grid) || o->grid[0] <= 0 || o->grid[1] <= 0 || o->grid[0] > 16 ||
                o->grid[1] > 16)
                return "--grid needs CxR, two numbers from 1 to 16";
        } else if (name == "--stretch") {
            o->stretch = true;
        } else if (name == "--no-retry") {
            o->noRetry = true;
        } else if (name == "--set") {
            size_t at = value.find('=');
            if (at == 0 || at == std::string::npos) return "--set needs NAME=VALUE";
            o->steps.push_back({false, value});
        } else if (name == "--call") {
            if (value.empty() || value.back() != ')' || value.find('(') == std::string::npos)
                return "--call needs NAME(ARGS)";
            o->steps.push_back({true, value});
        } else if (name == "--zones" || name == "--save-zones") {
            if (value.empty()) return name + " needs a file";
            (name == "--zones" ? o->zones : o->saveZones) = value;
        } else if (name == "--version") {
            return "version";
        } else if (name == "--help") {
            return "help";
        }
    }
    if (!o->wall.empty()) {
        std::ifstream in{o->wall, std::ios::binary};
        if (!in) return "cannot read the wall file " + o->wall;
        std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        std::vector<view::WallEntry> more;
        std::string error;
        if (!view::ParseWallText(text, &more, &error)) return o->wall + ": " + error;
        if (more.empty()) return "the wall file " + o->wall + " names no camera";
        o->cameras.insert(o->cameras.end(), more.begin(), more.end());
    }
    if (o->cameras.size() > 64) return "at most 64 cameras";
    if (o->cameras.size() > 1) {
        if (!o->script.empty()) return "--script drives one camera";
        if (o->window == WindowKind::Parent) return "--parent takes one camera";
        for (const char* one : {"--frame", "--screenshot", "--snapshot"}) {
            const std::string& f = std::string(one) == "--frame"      ? o->frame
                                   : std::string(one) == "--snapshot" ? o->snapshot
                                                                      : o->screenshot;
            if (!f.empty()) return std::string(one) + " takes one camera";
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

// The line a stream's trouble is told with. retryIn: seconds before the
// viewer plays a camera the control gave up again, 0 when it will not.
std::string FailureText(const std::string& shownUrl, const StreamStatus& st, int retryIn) {
    const bool http = StartsWith(shownUrl, "http://");
    const bool local = shownUrl.find("://") == std::string::npos || StartsWith(shownUrl, "file:");
    const std::string opening = (local ? "cannot open " : "") + shownUrl + ": " + st.cause;
    if (st.state == StreamState::Failed)
        return opening + (retryIn > 0 ? "; trying again in " + std::to_string(retryIn) + " s" : "; giving up");
    switch (st.trouble) {
    case StreamTrouble::Refused: return shownUrl + " cannot be played; retrying every second";
    case StreamTrouble::Read:
        if (StartsWith(shownUrl, "rtsp://")) return shownUrl + ": " + st.cause + "; reconnecting in 10 seconds";
        return shownUrl + ": " + st.cause + "; starting again";
    default: return opening + (http ? "; giving up" : "; retrying every second");
    }
}

// What the window says of a camera: "connecting", "playing", "retrying:
// 401 Unauthorized", "no signal: Connection refused", then "paused",
// "muted", "recording" as they hold. A camera that answers but refuses us
// is retried; one that does not answer at all has no signal.
std::string StateWords(const StreamStatus& st, bool everPlayed, bool paused, bool muted, bool recording) {
    std::string w;
    switch (st.state) {
    case StreamState::Idle:
    case StreamState::Connecting: w = "connecting"; break;
    case StreamState::Playing:
    case StreamState::Ended: w = "playing"; break;
    case StreamState::Retrying:
    case StreamState::Failed: {
        const bool silent = !everPlayed && (st.cause.find("refused") != std::string::npos ||
                                            st.cause.find("timed out") != std::string::npos ||
                                            st.cause.find("unreachable") != std::string::npos ||
                                            st.cause.find("No such file") != std::string::npos);
        w = (silent ? "no signal: " : "retrying: ") + st.cause;
        break;
    }
    }
    if (paused) w += ", paused";
    if (muted) w += ", muted";
    if (recording) w += ", recording";
    return w;
}

// Failure lines on standard error, each once until something changes: a
// failure under the same key with the same text is not printed again until
// a success or a different failure under that key. The lines about streams
// are told by the cameras (a key each); the others are read here.
class Reporter {
public:
    // statusLine: standard error is a terminal and the status line is wanted.
    explicit Reporter(bool statusLine) : status_(statusLine) {}

    // One line of the debug channel.
    void Line(const std::string& line) {
        std::string rest;
        if (After(line, "alsa: cannot open \"", &rest)) {
            size_t q = rest.find("\": ");
            std::string name = q == std::string::npos ? rest : rest.substr(0, q);
            std::string cause = q == std::string::npos ? "" : rest.substr(q + 3);
            Fail("sound", "no sound device (\"" + name + "\": " + cause + "); playing without sound");
        } else if (After(line, "wave-out: TAMSK_AUDIO=", &rest)) {
            Fail("sound", "no sound output \"" + rest.substr(0, rest.find(' ')) + "\"; playing without sound");
        } else if (StartsWith(line, "wave-out: the audio output is back")) {
            Succeed("sound");
        } else if (After(line, "recording: writing ", &rest)) {
            Succeed("record");
            recorded_.push_back(rest);
        } else if (After(line, "recording: ", &rest)) {
            Fail("record", "not recording: " + HideUrlPassword(rest) + "; trying again");
        } else if (After(line, "jpeg: cannot create ", &rest)) {
            Fail("snapshot", "no snapshot: cannot create " + rest);
        } else if (After(line, "jpeg: wrote ", &rest)) {
            Succeed("snapshot");
            written_.push_back(rest);
        } else if (After(line, "metadata: ", &rest)) {
            objects_ = std::atoi(rest.c_str());
        } else if (StartsWith(line, "Opening audio with channels")) {
            soundOpened_ = true;
        } else if (StartsWith(line, "tamsk: the X display connection broke")) {
            Fail("display", "lost the X display; stopping");
        }
    }

    // A line of the viewer's own, printed once per distinct text.
    void Note(const std::string& text) { Fail("other", text); }
    void Fail(const std::string& key, const std::string& text) {
        std::string& last = last_[key];
        if (last == text) return;
        last = text;
        EndStatus();
        std::fprintf(stderr, "%s: %s\n", kProgram, text.c_str());
        std::fflush(stderr);
    }
    void Succeed(const std::string& key) { last_[key].clear(); }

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

    bool SoundOpened() const { return soundOpened_; }
    // The objects the camera's metadata shows now; -1 before any metadata.
    int Objects() const { return objects_; }
    void ResetObjects() { objects_ = -1; }
    // Snapshots written and recording files begun since the last call.
    std::vector<std::string> TakeWritten() { return Take(written_); }
    std::vector<std::string> TakeRecorded() { return Take(recorded_); }

private:
    static std::vector<std::string> Take(std::vector<std::string>& v) {
        std::vector<std::string> out;
        out.swap(v);
        return out;
    }
    static bool After(const std::string& line, const char* prefix, std::string* rest) {
        if (!StartsWith(line, prefix)) return false;
        *rest = line.substr(std::strlen(prefix));
        return true;
    }

    bool status_;
    bool statusShown_ = false;
    int objects_ = -1;
    bool soundOpened_ = false;
    std::map<std::string, std::string> last_;
    std::vector<std::string> written_, recorded_;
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
    // prefix: put before each line ("NAME: " in a wall).
    PrintingSink(bool print, const std::string& prefix) : print_(print), prefix_(prefix) {}
    HRESULT Invoke(DISPID dispid, REFIID, LCID, uint16_t, DISPPARAMS* params, VARIANT*, EXCEPINFO*,
                   UINT*) override {
        std::string line = EventLine(dispid, params);
        if (dispid == DISPID_SendMsgToClient && line == "SendMsgToClient FileErr") gaveUp = true;
        if (print_) {
            std::printf("%s%s\n", prefix_.c_str(), line.c_str());
            std::fflush(stdout);
        }
        return S_OK;
    }
    // Set by the control's "FileErr"; the viewer clears it when it plays
    // the camera again.
    bool gaveUp = false;

private:
    ~PrintingSink() override = default;
    bool print_;
    std::string prefix_;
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

// ---- Members by name

// Puts or calls one member through the control's IDispatch, as a page's
// script does. A value that reads as a whole number goes as a number,
// anything else as text; a call's arguments are numbers or "texts".
bool InvokeMember(IVeltro* control, const MemberStep& step, std::string* result, std::string* failure) {
    std::string name;
    std::vector<ScriptValue> args;
    ScriptValue value;
    uint16_t kind = DISPATCH_PROPERTYPUT;
    if (step.call) {
        ScriptLine line;
        bool empty = false;
        std::string error;
        if (!ParseScriptLine("call " + step.text, &line, &empty, &error) || empty) {
            *failure = "--call " + step.text + ": " + error;
            return false;
        }
        name = line.name;
        args = line.args;
        kind = DISPATCH_METHOD;
    } else {
        size_t at = step.text.find('=');
        name = step.text.substr(0, at);
        std::string text = step.text.substr(at + 1);
        int32_t n = 0;
        if (ParseInts(text.c_str(), ',', 1, &n)) {
            value.kind = ScriptValue::Int;
            value.number = n;
        } else {
            value.kind = ScriptValue::Text;
            value.text = text;
        }
    }
    ScriptValue got;
    HRESULT hr = S_OK;
    bool done = kind == DISPATCH_PROPERTYPUT
                    ? CallMemberByName(control, name, kind, {}, &value, &got, failure, &hr)
                    : CallMemberByName(control, name, kind, args, nullptr, &got, failure, &hr);
    // A member that only takes a value (AddZone, say) is called with it.
    if (!done && hr == DISP_E_MEMBERNOTFOUND && step.call && !args.empty()) {
        ScriptValue last = args.back();
        args.pop_back();
        done = CallMemberByName(control, name, DISPATCH_PROPERTYPUT, args, &last, &got, failure);
    }
    if (!done) return false;
    *result = name + " -> " + FormatScriptValue(got);
    return true;
}

std::string GetText(IVeltro* control, HRESULT (IVeltro::*member)(BSTR*)) {
    BSTR b = nullptr;
    std::string text;
    if (SUCCEEDED((control->*member)(&b)) && b) text = BstrToUtf8(b);
    SysFreeString(b);
    return text;
}

// The zones as members to put back, one NAME=VALUE a line: the pair's
// counts and points, or the multi set's points with their counts.
std::string ZonesText(IVeltro* control, int32_t uiMode) {
    // The multi set is read as all four zones, without their counts (and
    // without their names, which only a single zone's reading gives), and
    // written with them.
    if (uiMode == kMultiZones) control->put_numOfPolygon(4);
    std::string points = GetText(control, &IVeltro::get_PolyArray);
    std::string counts = GetText(control, &IVeltro::get_noOfPoints);
    if (uiMode != kMultiZones) return "noOfPoints=" + counts + "\nPolyArray=" + points + "\n";
    return "numOfPolygon=4\nPolyArray=" + points + "&" + counts + "&\n";
}

// ---- The run

// One camera: its control, its state, and where it is shown.
struct Camera {
    std::string name, url, shown;  // shown: the address without its password
    HostedControl hosted;
    std::unique_ptr<ControlSite> site;
    PrintingSink* sink = nullptr;
    IConnectionPoint* point = nullptr;
    DWORD cookie = 0;
    StreamStateReader reader;
    bool everPlayed = false, stopped = false;
    int zones = 1;  // zones of the multi set drawn or loaded
    bool paused = false, muted = false;
    std::string recordDir, recordFile;
    // The last picture size known, kept through reconnections.
    int picW = 0, picH = 0;
    // Playing again after the control gave up.
    int attempts = 0;
    bool waiting = false;
    std::chrono::steady_clock::time_point retryAt;
    // Where the control's window is and whether it is shown.
    view::Box rect{-1, -1, -1, -1};
    bool visible = true;
    size_t siteLogSeen = 0;
    // An "opened" line came since the loop last looked; the window's
    // repaints counted before and since the last opening.
    bool opened = false;
    int64_t picturesAtOpen = -1, picturesAtFirstOpen = -1;
    // A decoded picture of the stream now open.
    bool HasPicture() const {
        const StreamStatus& st = reader.Status();
        return st.picture && (st.state == StreamState::Playing || st.state == StreamState::Ended);
    }
    std::string words;
};

struct ViewerWindow {
    unsigned long topLevel = 0;
    unsigned long parent = 0;
};

// Picks and makes the viewer's window. False (with the line printed)
// when the window asked for cannot be had.
bool MakeWindow(const Options& o, int32_t w, int32_t h, const std::string& title, Reporter& report,
                ViewerWindow* win) {
    WindowKind kind = o.window;
    const char* display = getenv("DISPLAY");
    if (kind == WindowKind::Automatic) kind = display && *display ? WindowKind::X11 : WindowKind::Headless;
    if (kind == WindowKind::Parent) {
        win->parent = o.parent;
        return true;
    }
    if (kind == WindowKind::X11) {
        win->topLevel = CreateX11TopLevel(w, h, title.c_str(), kProgram);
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

// A folder the control can write its recordings into, made when missing;
// "" with *why when there is none.
bool WritableFolder(const std::string& dir, std::string* why) {
    std::error_code ec;
    std::filesystem::create_directories(dir, ec);
    if (!std::filesystem::is_directory(dir, ec)) {
        *why = ec ? ec.message() : "not a directory";
        return false;
    }
    if (access(dir.c_str(), W_OK | X_OK) != 0) {
        *why = std::strerror(errno);
        return false;
    }
    return true;
}

constexpr unsigned long kLabelColour = 0xE0E0E0, kTextColour = 0xFFFFFF, kSelectedColour = 0xFFC000;
constexpr int kFrame = 3;

int Run(Options o) {
    if (o.cameras.empty()) {
        std::string sample = SampleClip();
        if (sample.empty()) {
            std::fprintf(stderr, "%s: the sample clip is missing (build the project first)\n", kProgram);
            return 1;
        }
        o.cameras.push_back({"", sample});
    }
    view::NameCameras(&o.cameras);
    const bool wall = o.cameras.size() > 1;
    // A script's output stands alone on the terminal.
    const bool statusLine = !o.quiet && o.script.empty() && isatty(STDERR_FILENO);
    Reporter report(statusLine);
    for (const view::WallEntry& e : o.cameras)
        if (e.url.size() > kMaxAddress) {
            report.Note(wall ? HideUrlPassword(e.url).substr(0, 60) + "...: the address is longer than 511 bytes"
                             : "the address is longer than 511 bytes and cannot be played");
            return 1;
        }
    // Recordings go where they can be written, or nothing starts.
    std::vector<std::string> recordDirs(o.cameras.size());
    if (!o.record.empty()) {
        for (size_t i = 0; i < o.cameras.size(); ++i) {
            std::string dir = wall ? (std::filesystem::path(o.record) / o.cameras[i].name).string() : o.record;
            std::string why;
            if (!WritableFolder(dir, &why)) {
                report.Note("cannot record into " + dir + ": " + why);
                return 2;
            }
            recordDirs[i] = dir.back() == '/' ? dir : dir + "/";
        }
    }
    std::vector<std::string> zoneLines;
    if (!o.zones.empty()) {
        std::ifstream in{o.zones, std::ios::binary};
        if (!in) {
            report.Note("cannot read the zones file " + o.zones);
            return 2;
        }
        for (std::string line; std::getline(in, line);) {
            if (!line.empty() && line.back() == '\r') line.pop_back();
            if (line.empty() || line[0] == '#') continue;
            if (line.find('=') == std::string::npos || line[0] == '=') {
                report.Note(o.zones + ": a line is no NAME=VALUE: " + line);
                return 2;
            }
            zoneLines.push_back(line);
        }
    }
    if (!o.audio.empty()) setenv("TAMSK_AUDIO", o.audio.c_str(), 1);

    // Closing the terminal ends the viewer as an interrupt does: the
    // recordings are closed with their index.
    struct sigaction sa;
    std::memset(&sa, 0, sizeof sa);
    sa.sa_handler = OnSignal;
    sigemptyset(&sa.sa_mask);
    for (int sig : {SIGINT, SIGTERM, SIGHUP}) sigaction(sig, &sa, nullptr);

    DebugLines debug;
    debug.Install();
    RouteMediaLibraryLog();

    std::vector<std::unique_ptr<Camera>> cams;
    for (size_t i = 0; i < o.cameras.size(); ++i) {
        auto c = std::make_unique<Camera>();
        c->name = o.cameras[i].name;
        c->url = o.cameras[i].url;
        c->shown = HideUrlPassword(c->url);
        c->recordDir = recordDirs[i];
        c->reader = StreamStateReader(c->url);
        cams.push_back(std::move(c));
    }
    size_t selected = 0;
    bool solo = false;

    const bool retry = !o.noRetry;
    auto drain = [&] {
        for (const std::string& line : debug.Take()) {
            report.Line(line);
            for (auto& c : cams) {
                // What an open cut short by Stop says is no failure.
                if (c->stopped) continue;
                const StreamState before = c->reader.Status().state;
                if (!c->reader.Line(line)) continue;
                const StreamStatus& st = c->reader.Status();
                if (st.width > 0 && st.height > 0) {
                    c->picW = st.width;
                    c->picH = st.height;
                }
                if (st.state == StreamState::Playing) {
                    if (before != StreamState::Playing) {
                        report.ResetObjects();
                        c->opened = true;
                    }
                    report.Succeed("stream " + c->name);
                } else if (st.state == StreamState::Retrying ||
                           (st.state == StreamState::Failed && !retry)) {
                    report.Fail("stream " + c->name, FailureText(c->shown, st, 0));
                }
            }
        }
    };
    std::string title0 = (wall ? std::to_string(cams.size()) + " cameras" : cams[0]->shown) + " - " + kProgram;

    // The window starts at the size asked for, or at the usual one until
    // the picture's own is known.
    ViewerWindow win;
    if (!MakeWindow(o, o.width, o.height, title0, report, &win)) {
        debug.Remove();
        return 1;
    }
    view::Screen screen;
    if (win.topLevel && !screen.Open(win.topLevel)) report.Note("cannot draw on the window; showing pictures only");
    bool sizedToPicture = o.sizeSet || !win.topLevel || wall;

    int32_t shownW = o.width, shownH = o.height;
    const bool followParent = win.parent && !win.topLevel && !o.sizeSet && WatchX11WindowSize(win.parent) &&
                              GetX11WatchedSize(win.parent, &shownW, &shownH);

    auto releaseAll = [&] {
        for (auto& c : cams) {
            if (c->point) {
                if (c->cookie) c->point->Unadvise(c->cookie);
                c->point->Release();
                c->point = nullptr;
            }
            if (c->sink) c->sink->Release();
            c->sink = nullptr;
            ReleaseControl(&c->hosted);
        }
        screen.Close();
        if (win.topLevel) DestroyX11TopLevel(win.topLevel);
    };
    auto end = [&](int status) {
        releaseAll();
        debug.Remove();
        return status;
    };

    for (auto& c : cams) {
        std::string error;
        if (!MakeControl(o, &c->hosted, &error)) {
            drain();
            report.Note("cannot make the control: " + error + "; stopping");
            return end(1);
        }
        c->site = std::make_unique<ControlSite>(win.parent, RECT{0, 0, shownW, shownH});
        if (!ActivateControl(&c->hosted, c->site.get())) {
            drain();
            report.Note(win.parent && !win.topLevel
                            ? "cannot put the control into window " + std::to_string(win.parent) + "; stopping"
                            : "the control's window could not be made; stopping");
            return end(1);
        }
        c->siteLogSeen = c->site->log.size();
        // A script prints the events itself.
        c->sink = new PrintingSink(o.events && o.script.empty(), wall ? c->name + ": " : "");
        c->point = FindEventsPoint(c->hosted.unknown, DIID__IVeltroEvents);
        if (!c->point || FAILED(c->point->Advise(c->sink, &c->cookie))) report.Note("events are not available");
    }

    // The controls' settings, before anything plays.
    int status = 0;
    for (auto& c : cams) {
        IVeltro* control = c->hosted.veltro;
        if (o.uiModeSet) control->put_UIMode(o.uiMode);
        if (o.videoResSet) control->put_SetVideoRes(o.videoRes[0], o.videoRes[1]);
        std::vector<MemberStep> steps;
        // What the editing modes need before the mouse can draw: a fresh
        // pair with its first zone chosen, or a multi set with one empty
        // zone to draw.
        const bool ownZones = !zoneLines.empty();
        if (o.uiModeSet && o.uiMode == kPairZones && !ownZones) {
            steps.push_back({false, "zoneNo=-1"});
            steps.push_back({false, "zoneNo=0"});
        }
        if (o.uiModeSet && o.uiMode == kMultiZones && !ownZones) {
            std::string none;
            for (int i = 0; i < 132; ++i) none += "0&";
            steps.push_back({false, "numOfPolygon=4"});
            steps.push_back({false, "PolyArray=" + none});
            steps.push_back({true, "AddZone(\"zone1\")"});
            steps.push_back({false, "zoneNo=0"});
        }
        for (const std::string& line : zoneLines) steps.push_back({false, line});
        if (o.uiModeSet && o.uiMode == kPairZones && ownZones) steps.push_back({false, "zoneNo=0"});
        steps.insert(steps.end(), o.steps.begin(), o.steps.end());
        for (size_t i = 0; i < steps.size(); ++i) {
            std::string result, failure;
            const bool given = i >= steps.size() - o.steps.size();
            if (!InvokeMember(control, steps[i], &result, &failure)) {
                report.Note((given ? "" : o.zones + ": ") + failure + "; stopping");
                return end(2);
            }
            if (given && steps[i].call) {
                std::printf("%s%s\n", wall ? (c->name + ": ").c_str() : "", result.c_str());
                std::fflush(stdout);
            }
        }
        if (!c->recordDir.empty()) SetBstrMember(control, &IVeltro::get_SaveAVI, c->recordDir);
        if (!o.snapshot.empty()) SetBstrMember(control, &IVeltro::get_SaveJPG, o.snapshot);
    }

    auto presents = [](Camera& c) { return static_cast<int64_t>(GetWindowPresentCount(c.hosted.window)); };
    auto play = [&](Camera& c) {
        c.reader.Start(c.url);
        c.sink->gaveUp = false;
        SetBstrMember(c.hosted.veltro, &IVeltro::get_Play, c.url);
        // The viewport is taken in frame-buffer pixels, so it follows Play.
        if (o.viewport) c.hosted.veltro->get_ViewPort(o.vp[0], o.vp[1], o.vp[2], o.vp[3], nullptr);
    };
    for (auto& c : cams) play(*c);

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
            scriptStatus = RunScriptText(cams[0]->hosted.local, text, stdout, stderr, {&g_signalled, drain});
    }

    // Lays the cameras out in the window: the grid, or the selected one
    // alone; each picture in its own shape inside its tile.
    const int labelH = wall && screen.IsOpen() ? screen.TextHeight() + 6 : 0;
    auto tileOf = [&](size_t i) {
        view::Box area{0, 0, shownW, shownH};
        if (!wall) return area;
        if (solo) return i == selected ? area : view::Box{};
        int cols = 1, rows = 1;
        view::ChooseGrid(static_cast<int>(cams.size()), shownW, shownH, o.grid[0], o.grid[1], &cols, &rows);
        if (static_cast<int>(i) >= cols * rows) return view::Box{};
        return view::TileOf(area, cols, rows, static_cast<int>(i));
    };
    auto pictureArea = [&](size_t i) {
        view::Box t = tileOf(i);
        if (!wall) return t;
        return view::Box{t.x + kFrame, t.y + kFrame, t.w - 2 * kFrame, t.h - 2 * kFrame - labelH};
    };
    auto place = [&](Camera& c, size_t i) {
        view::Box area = pictureArea(i);
        // Only the viewer's own window has bars; another program's window
        // and an offscreen one are filled as they are.
        const bool fit = win.topLevel && !o.stretch;
        view::Box r = fit ? view::FitPicture(area, c.picW, c.picH, false) : area;
        const bool visible = area.w > 0 && area.h > 0 && (c.HasPicture() || !screen.IsOpen());
        if (r.w > 0 && r.h > 0 && !(r == c.rect)) {
            c.rect = r;
            RECT rc{r.x, r.y, r.x + r.w, r.y + r.h};
            c.hosted.inPlace->SetObjectRects(&rc, &rc);
            c.hosted.veltro->get_UpDataDisplay(1, nullptr);
        }
        if (visible != c.visible && screen.IsOpen()) {
            screen.Show(GetX11WindowId(c.hosted.window), visible);
            c.visible = visible;
        }
    };
    auto words = [&](Camera& c) {
        return StateWords(c.reader.Status(), c.everPlayed, c.paused, c.muted, !c.recordFile.empty());
    };
    // What the viewer draws itself: tiles' labels, the selection, the
    // state over a tile without a picture.
    auto drawOverlay = [&] {
        if (!screen.IsOpen()) return;
        for (size_t i = 0; i < cams.size(); ++i) {
            Camera& c = *cams[i];
            view::Box t = tileOf(i);
            if (t.w <= 0 || t.h <= 0) continue;
            view::Box area = pictureArea(i);
            if (!c.visible) {
                screen.Fill(area, 0);
                screen.Text(area, c.words, kTextColour);
            }
            if (wall) {
                screen.Frame(t, kFrame, i == selected ? kSelectedColour : 0);
                view::Box label{t.x + kFrame, t.y + t.h - kFrame - labelH, t.w - 2 * kFrame, labelH};
                screen.Fill(label, 0);
                // The state first: a narrow tile cuts the address.
                screen.Text(label, c.name + ": " + c.words + "  " + c.shown, kLabelColour);
            }
        }
        screen.Flush();
    };
    auto setTitle = [&] {
        if (!screen.IsOpen()) return;
        Camera& c = *cams[selected];
        std::string t = wall && !solo ? std::to_string(cams.size()) + " cameras - " + c.name + ": " + c.words
                                      : c.shown + " - " + c.words;
        screen.SetTitle(t + " - " + kProgram);
    };

    using Clock_ = std::chrono::steady_clock;
    const auto start = Clock_::now();
    auto lastStatus = start;
    int64_t lastPictures = 0;
    double shownFps = 0;
    bool lost = false, snapshotWritten = false, layoutDirty = true, overlayDirty = true;
    while (!g_signalled && scriptStatus < 0) {
        auto now = Clock_::now();
        if (o.seconds >= 0 && std::chrono::duration<double>(now - start).count() >= o.seconds) break;
        std::vector<int64_t> before;
        for (auto& c : cams) before.push_back(presents(*c));
        MessageLoop::ForCurrentThread().WaitAndPump(20);
        drain();
        for (const std::string& f : report.TakeRecorded()) {
            for (auto& c : cams)
                if (!c->recordDir.empty() && f.rfind(c->recordDir, 0) == 0)
                    c->recordFile = std::filesystem::path(f).filename().string();
        }
        now = Clock_::now();
        for (size_t i = 0; i < cams.size(); ++i) {
            Camera& c = *cams[i];
            // A picture since the stream was opened: the "opened" line
            // comes before its first picture, so the count taken before the
            // pump that brought it holds none of that stream's pictures.
            if (c.opened) {
                c.opened = false;
                c.picturesAtOpen = before[i];
                if (c.picturesAtFirstOpen < 0) c.picturesAtFirstOpen = before[i];
            }
            if (c.HasPicture()) c.everPlayed = true;
            if (c.HasPicture() && c.attempts > 0) {
                report.Succeed("stream " + c.name);
                report.Fail("again " + c.name, c.shown + ": playing again");
                c.attempts = 0;
            }
            if (c.sink->gaveUp) c.reader.GaveUp();
            if (c.sink->gaveUp && retry) {
                report.Succeed("again " + c.name);
                c.sink->gaveUp = false;
                ++c.attempts;
                const int delay = view::RetryDelaySeconds(c.attempts);
                c.waiting = true;
                c.retryAt = now + std::chrono::seconds(delay);
                report.Fail("stream " + c.name, FailureText(c.shown, c.reader.Status(), delay));
            }
            if (c.waiting && now >= c.retryAt) {
                c.waiting = false;
                c.hosted.veltro->get_Stop(0, nullptr);
                play(c);
            }
            std::string w = words(c);
            if (w != c.words) {
                c.words = w;
                overlayDirty = true;
                if (i == selected) setTitle();
            }
        }
        // A single camera's window takes the picture's size, within 80% of
        // the screen, once it is known.
        if (!sizedToPicture && cams[0]->picW > 0 && screen.IsOpen()) {
            sizedToPicture = true;
            int sw = 0, sh = 0, w = 0, h = 0;
            screen.ScreenSize(&sw, &sh);
            view::ScaleToFit(cams[0]->picW, cams[0]->picH, sw * 8 / 10, sh * 8 / 10, &w, &h);
            if (w > 0 && h > 0 && (w != shownW || h != shownH)) screen.Resize(w, h);
        }
        bool stop = false;
        for (auto& c : cams) stop = stop || (c->sink->gaveUp && !retry && !wall);
        if (stop) break;
        if (win.parent && IsX11DisplayLost()) {
            lost = true;
            break;
        }
        auto resize = [&](int32_t w, int32_t h) {
            if (w <= 0 || h <= 0 || (w == shownW && h == shownH)) return;
            shownW = w;
            shownH = h;
            layoutDirty = overlayDirty = true;
        };
        if (followParent) {
            int32_t w = 0, h = 0;
            if (GetX11WatchedSize(win.parent, &w, &h)) resize(w, h);
        }
        if (win.topLevel) {
            int32_t w = 0, h = 0;
            BOOL closed = FALSE;
            if (!GetX11TopLevelState(win.topLevel, &w, &h, &closed) || closed) break;
            resize(w, h);
            unsigned long keys[16];
            bool quit = false;
            const size_t n = cams.size();
            int cols = 1, rows = 1;
            view::ChooseGrid(static_cast<int>(n), shownW, shownH, o.grid[0], o.grid[1], &cols, &rows);
            const size_t was = selected;
            const bool wasSolo = solo;
            for (int k = TakeX11TopLevelKeys(win.topLevel, keys, 16), i = 0; i < k; ++i) {
                Camera& c = *cams[selected];
                switch (keys[i]) {
                case XK_q:
                case XK_Escape: quit = true; break;
                case XK_space:
                    c.paused = !c.paused;
                    c.hosted.veltro->put_Pause(c.paused ? 1 : 0);
                    break;
                case XK_m:
                    c.muted = !c.muted;
                    c.hosted.veltro->put_Audio(c.muted ? 0 : 1);
                    break;
                case XK_s: SetBstrMember(c.hosted.veltro, &IVeltro::get_SaveJPG, SnapshotName()); break;
                case XK_f: screen.SetFullscreen(!screen.Fullscreen()); break;
                case XK_n:
                    // The next zone to draw: the pair's second, or a new
                    // one of the multi set (up to four).
                    if (o.uiModeSet && o.uiMode == kPairZones) {
                        c.hosted.veltro->put_zoneNo(1);
                    } else if (o.uiModeSet && o.uiMode == kMultiZones && c.zones < 4) {
                        ++c.zones;
                        std::string r, f;
                        InvokeMember(c.hosted.veltro, {true, "AddZone(\"zone" + std::to_string(c.zones) + "\")"},
                                     &r, &f);
                        c.hosted.veltro->put_zoneNo(c.zones - 1);
                    }
                    break;
                case XK_Return:
                case XK_KP_Enter: solo = wall && !solo; break;
                case XK_Left: selected = (selected + n - 1) % n; break;
                case XK_Right: selected = (selected + 1) % n; break;
                case XK_Up: selected = selected >= static_cast<size_t>(cols) ? selected - cols : selected; break;
                case XK_Down: selected = selected + cols < n ? selected + cols : selected; break;
                default: break;
                }
            }
            if (quit) break;
            // A click on a picture gives its control the focus; one on a
            // tile's frame, bars or label reaches the viewer's window.
            for (size_t i = 0; i < n; ++i) {
                ControlSite& site = *cams[i]->site;
                if (site.log.size() != cams[i]->siteLogSeen) {
                    if (site.log.find("focus ", cams[i]->siteLogSeen) != std::string::npos) {
                        selected = i;
                        screen.TakeKeyboard();
                    }
                    cams[i]->siteLogSeen = site.log.size();
                }
            }
            bool exposed = false;
            for (const view::Screen::Click& click : screen.TakeClicks(&exposed)) {
                for (size_t i = 0; i < n; ++i) {
                    view::Box t = tileOf(i);
                    if (click.x >= t.x && click.x < t.x + t.w && click.y >= t.y && click.y < t.y + t.h) {
                        selected = i;
                        if (click.twice && wall) solo = !solo;
                    }
                }
            }
            if (exposed) overlayDirty = true;
            if (was != selected || wasSolo != solo) {
                layoutDirty = overlayDirty = true;
                setTitle();
                if (wasSolo != solo) screen.Fill(view::Box{0, 0, shownW, shownH}, 0);
            }
        }
        for (size_t i = 0; i < cams.size(); ++i) {
            const bool wasVisible = cams[i]->visible;
            place(*cams[i], i);
            if (wasVisible != cams[i]->visible) overlayDirty = true;
        }
        if (layoutDirty) overlayDirty = true;
        layoutDirty = false;
        if (overlayDirty) drawOverlay();
        overlayDirty = false;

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

        // The status line, twice a second, of the selected camera.
        double since = std::chrono::duration<double>(now - lastStatus).count();
        if (statusLine && since >= 0.5) {
            Camera& c = *cams[selected];
            int64_t pictures = presents(c);
            shownFps = (pictures - lastPictures) / since;
            lastPictures = pictures;
            lastStatus = now;
            const StreamStatus& st = c.reader.Status();
            char text[512];
            std::string line = (wall ? c.name + " " : "") + c.shown;
            if (st.state == StreamState::Playing || st.state == StreamState::Ended) {
                std::snprintf(text, sizeof text, "  %dx%d %s  %.1f fps", c.picW, c.picH,
                              st.codec.empty() ? "?" : st.codec.c_str(), shownFps);
                line += text;
                if (st.durationMs > 0 && st.fps > 0 && c.picturesAtOpen >= 0)
                    line += "  " + Clock(static_cast<long long>((pictures - c.picturesAtOpen) * 1000 / st.fps)) +
                            " / " + Clock(st.durationMs);
                if (!c.recordFile.empty()) line += "  rec " + c.recordFile;
                // The camera's detections, once its metadata tells them.
                if (report.Objects() >= 0) {
                    std::snprintf(text, sizeof text, "  %d object%s", report.Objects(),
                                  report.Objects() == 1 ? "" : "s");
                    line += text;
                }
                if (c.paused) line += "  paused";
                if (c.muted) line += "  muted";
            } else {
                line += "  " + c.words;
            }
            report.Status(line);
        }
    }
    report.EndStatus();

    status = scriptStatus > 0 ? scriptStatus : 0;
    drain();
    Camera& first = *cams[0];
    const bool shown = first.picturesAtFirstOpen >= 0 && presents(first) > first.picturesAtFirstOpen;
    const bool played = shown || report.SoundOpened();
    int32_t frameW = 0, frameH = 0;
    FrameSize(o, first.rect.w > 0 ? first.rect.w : shownW, first.rect.h > 0 ? first.rect.h : shownH, &frameW,
              &frameH);
    if (!o.frame.empty() && !(shown && WriteViewPng(first.hosted.unknown, frameW, frameH, o.frame))) {
        report.Note("no picture to write to " + o.frame);
        status = 1;
    }
    if (!o.screenshot.empty() && !WriteWindowPng(first.hosted.window, o.screenshot)) {
        report.Note("cannot write the window to " + o.screenshot);
        status = 1;
    }
    if (!o.saveZones.empty()) {
        std::ofstream out{o.saveZones, std::ios::binary | std::ios::trunc};
        out << ZonesText(first.hosted.veltro, o.uiModeSet ? o.uiMode : 0);
        if (!out.flush()) {
            report.Note("cannot write the zones to " + o.saveZones);
            status = 1;
        }
    }
    // A camera that ended in failure, or one still being tried again.
    for (auto& c : cams) {
        StreamState s = c->reader.Status().state;
        if (s == StreamState::Failed || s == StreamState::Retrying || c->waiting || c->sink->gaveUp) status = 1;
    }
    for (auto& c : cams) {
        c->hosted.veltro->get_Stop(0, nullptr);
        c->stopped = true;
    }
    drain();
    if (!o.snapshot.empty()) {
        for (const std::string& w : report.TakeWritten()) snapshotWritten = snapshotWritten || w == o.snapshot;
        if (!snapshotWritten) {
            report.Note("no picture for the snapshot " + o.snapshot);
            status = 1;
        }
    }
    if (o.seconds >= 0 && !played && !g_signalled && !lost && !wall) {
        char secs[32];
        std::snprintf(secs, sizeof secs, "%g", o.seconds);
        report.Note(std::string("nothing was played in ") + secs + (o.seconds == 1 ? " second" : " seconds"));
        status = 1;
    }
    if (lost && !played) status = 1;
    // Events still on their way are delivered before the sinks go.
    MessageLoop::ForCurrentThread().Pump();
    releaseAll();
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
    return tamsk::Run(std::move(options));
}
