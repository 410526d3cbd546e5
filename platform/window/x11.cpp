// The X11 backend: child windows of a host's X window, driven by the loop of
// the thread that made them.
//
// Each loop opens its own display connection on first use and only its
// thread talks to it; the connection's descriptor is part of the loop's Fd().
// Pointer and exposure events become the window's messages; the paint
// surface is pushed at the end of each paint to a back buffer of the client
// size, so an exposed window shows its last picture at once and then gets a
// WM_PAINT.
//
// The back buffer is an XImage in the server's own pixel format, in shared
// memory where the server offers MIT-SHM (TAMSK_X11_SHM=0 turns that off):
// a paint converts only its rectangle from the 24-bit surface, and an
// exposure pushes the image as it is.
//
// A server that goes away: Xlib reports a broken connection through its I/O
// error handlers and, if they return, carries on inside the call that found
// it, on a connection it has half torn down. So every Xlib call of this file
// runs inside Guarded, and the exit handler jumps from there straight back
// to the Guarded that made the call. From then on the loop's display is
// dead: no Xlib call is made on it again and what Xlib holds for it stays
// allocated (kept reachable, so a leak checker does not count it).
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/cursorfont.h>
#include <X11/extensions/XShm.h>
#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
#endif
#include <poll.h>
#include <setjmp.h>
#include <sys/epoll.h>
#include <sys/ipc.h>
#include <sys/shm.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <bit>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <unordered_map>
#include <vector>

#include "platform/debug/debug.h"
#include "platform/window/double_click.h"
#include "platform/window/window.h"
#include "platform/window/window_internal.h"

namespace tamsk {
namespace windowing {

namespace {

constexpr size_t kCursorCount = 8;
const unsigned int kCursorShapes[kCursorCount] = {
    XC_left_ptr,              // arrow
    XC_crosshair,             // cross
    XC_fleur,                 // size all
    XC_bottom_right_corner,   // size north-west / south-east
    XC_bottom_left_corner,    // size north-east / south-west
    XC_sb_h_double_arrow,     // size west / east
    XC_sb_v_double_arrow,     // size north / south
    XC_hand2,                 // hand
};
constexpr size_t kMaxQueuedKeys = 64;

struct TopLevel {
    int32_t width = 0, height = 0;
    bool closed = false;
    bool gone = false;  // destroyed by someone else
    unsigned long resizeSerial = 0;  // request number of our last resize
    HWND filledBy = 0;  // our window that keeps filling it and owns it
    std::vector<unsigned long> keys;  // key symbols pressed, oldest first
};

// Where the exit handler jumps to: the innermost Guarded of the loop.
struct Guard {
    sigjmp_buf jump;
};

}  // namespace

struct X11Loop {
    Display* dpy = nullptr;
    int fd = -1;
    bool dead = false;  // the connection broke; no Xlib call is made on it any more
    Guard* guard = nullptr;
    int shm = 0;                  // 1 MIT-SHM works, -1 it does not, 0 not tried yet
    int shmCompletionType = -1;   // the event type of a finished shared-memory put
    Atom wmProtocols = 0, wmDelete = 0, netWmPid = 0;
    std::unordered_map<Window, HWND> byXid;
    std::unordered_map<Window, TopLevel> tops;
    // Other programs' windows whose size we follow: their latest size.
    std::unordered_map<Window, std::pair<int32_t, int32_t>> watched;
    Cursor cursors[kCursorCount] = {};
    DoubleClickTracker clicks;
    Window clickWindow = 0;
};

struct X11Window {
    X11Loop* x = nullptr;
    Window xid = 0;
    Window ownedTop = 0;
    GC gc = nullptr;
    Visual* visual = nullptr;
    int depth = 0;
    // The back buffer, in the server's pixel format; valid once a paint has
    // filled it at its present size.
    XImage* image = nullptr;
    bool imageValid = false;
    bool shmImage = false;
    bool putPending = false;  // the server may still be reading the shared image
    XShmSegmentInfo shmInfo{};
    bool gone = false;              // destroyed by the server (its parent went)
    int32_t xw = 0, xh = 0;         // the X window's size as last known or asked
    unsigned long resizeSerial = 0;  // request number of our last resize
    HCURSOR shown = 0;
};

namespace {

// Read by the handlers on any thread that meets an error.
std::atomic<XErrorHandler> g_previousErrorHandler{nullptr};
std::atomic<XIOErrorHandler> g_previousIoErrorHandler{nullptr};
std::mutex g_displaysMutex;
std::vector<Display*> g_displays;
// What Xlib still holds for displays that died (never freed, see above;
// the list itself is never destroyed either, so it still points at them
// when a leak checker looks at the end).
std::vector<void*>* const g_lostLeftovers = new std::vector<void*>;
// Errors of our connections: each is used by one thread only, which is also
// the thread that reads its error replies.
thread_local int t_xError = 0;

// X windows are 1 to 32767 pixels a side; a client size of 0 keeps a
// 1-pixel window.
int32_t XSide(int32_t side) { return std::clamp(side, 1, 32767); }

bool IsOurDisplay(Display* dpy) {
    std::lock_guard<std::mutex> g(g_displaysMutex);
    return std::find(g_displays.begin(), g_displays.end(), dpy) != g_displays.end();
}

void KeepLeftover(void* p) {
    if (!p) return;
    std::lock_guard<std::mutex> g(g_displaysMutex);
    g_lostLeftovers->push_back(p);
}

int OnXError(Display* dpy, XErrorEvent* e) {
    if (IsOurDisplay(dpy)) {
        t_xError = e->error_code;
        return 0;
    }
    XErrorHandler previous = g_previousErrorHandler.load();
    return previous ? previous(dpy, e) : 0;
}

void MarkDead(X11Loop* x) {
    if (x->dead) return;
    x->dead = true;
    DebugPrintf("tamsk: the X display connection broke; its windows show nothing more\n");
}

// A broken connection of ours ends neither the process nor the host: the
// exit handler, which Xlib calls next, marks the loop dead and leaves Xlib
// for good. Other connections keep their usual handling.
int OnIoError(Display* dpy) {
    if (IsOurDisplay(dpy)) return 0;
    XIOErrorHandler previous = g_previousIoErrorHandler.load();
    return previous ? previous(dpy) : 0;
}
void OnIoErrorExit(Display*, void* user) {
    auto* x = static_cast<X11Loop*>(user);
    MarkDead(x);
    if (x->guard) siglongjmp(x->guard->jump, 1);
}

// Runs Xlib calls; false when the connection is (or just became) dead. The
// call may be left half way by the exit handler's jump, so it must hold
// nothing that needs undoing: Xlib calls and plain values only.
template <typename F>
bool Guarded(X11Loop* x, F&& call) {
    if (x->dead) return false;
    Guard here;
    Guard* const outer = x->guard;
    if (sigsetjmp(here.jump, 0) != 0) {
        x->guard = outer;
        return false;
    }
    x->guard = &here;
    call();
    x->guard = outer;
    return !x->dead;
}

// Xlib's error handlers are process-wide. Ours go in with the first
// display connection of the control and the host's come back when the
// last one closes, which is when the last window of the control has gone
// (X11CloseIfIdle). A handler the host set in between stays: only ours is
// taken out. Called under g_displaysMutex.
void HoldErrorHandlersLocked() {
    if (g_displays.size() != 1) return;
    g_previousErrorHandler = XSetErrorHandler(OnXError);
    g_previousIoErrorHandler = XSetIOErrorHandler(OnIoError);
}

void ReleaseErrorHandlersLocked() {
    if (!g_displays.empty()) return;
    if (XErrorHandler now = XSetErrorHandler(g_previousErrorHandler.load()); now != OnXError) XSetErrorHandler(now);
    if (XIOErrorHandler now = XSetIOErrorHandler(g_previousIoErrorHandler.load()); now != OnIoError)
        XSetIOErrorHandler(now);
}

// Runs Xlib calls and tells whether the server refused one of them.
template <typename F>
bool Trapped(X11Loop* x, F&& call) {
    t_xError = 0;
    bool alive = Guarded(x, [&] {
        call();
        XSync(x->dpy, False);
    });
    return !alive || t_xError != 0;
}

void Flush(X11Loop* x) {
    Guarded(x, [&] { XFlush(x->dpy); });
}

// Xlib must know of threads before any other call in the process: the
// library does it as it loads, before the host's main runs when the host
// is linked with it. A host that loads the control later (dlopen) and uses
// Xlib from several threads calls XInitThreads itself first, as Xlib asks
// of every such program; Xlib 1.8 and later also do it in XOpenDisplay.
__attribute__((constructor)) void InitXlibThreads() { XInitThreads(); }

X11Loop* EnsureDisplay(LoopCore& loop) {
    if (loop.x11 && loop.x11->dead && loop.x11->byXid.empty() && loop.x11->tops.empty())
        X11CloseLoop(loop);  // a server that went away; try a fresh one
    if (loop.x11) return loop.x11->dead ? nullptr : loop.x11;
    XInitThreads();  // a no-op after the constructor's
    Display* dpy = XOpenDisplay(nullptr);
    if (!dpy) return nullptr;
    {
        std::lock_guard<std::mutex> g(g_displaysMutex);
        g_displays.push_back(dpy);
        HoldErrorHandlersLocked();
    }
    auto* x = new X11Loop;
    x->dpy = dpy;
    x->fd = ConnectionNumber(dpy);
    XSetIOErrorExitHandler(dpy, OnIoErrorExit, x);
    loop.x11 = x;
    if (!Guarded(x, [&] {
            x->wmProtocols = XInternAtom(dpy, "WM_PROTOCOLS", False);
            x->wmDelete = XInternAtom(dpy, "WM_DELETE_WINDOW", False);
            x->netWmPid = XInternAtom(dpy, "_NET_WM_PID", False);
        })) {
        X11CloseLoop(loop);
        return nullptr;
    }
    epoll_event ev{};
    ev.events = EPOLLIN;
    ev.data.fd = x->fd;
    epoll_ctl(loop.epollFd, EPOLL_CTL_ADD, x->fd, &ev);
    return x;
}

std::shared_ptr<WindowRec> RecOf(X11Loop* x, Window xid) {
    auto it = x->byXid.find(xid);
    return it == x->byXid.end() ? nullptr : FindWindow(it->second);
}

// ---- The back buffer

int MaskShift(unsigned long mask) {
    int s = 0;
    while (mask && !(mask & 1)) {
        mask >>= 1;
        ++s;
    }
    return s;
}
int MaskBits(unsigned long mask) {
    mask >>= MaskShift(mask);
    int n = 0;
    while (mask & 1) {
        mask >>= 1;
        ++n;
    }
    return n;
}
unsigned long Channel(uint8_t v, unsigned long mask) {
    int bits = MaskBits(mask);
    if (bits == 0) return 0;
    unsigned long max = (1ul << bits) - 1;
    return ((v * max + 127) / 255) << MaskShift(mask);
}

// One row of 24-bit BGR into 32-bit pixels 0xFFRRGGBB, four pixels (three
// words in, four out) at a time.
void BgrRowToXrgbPlain(const uint8_t* src, uint32_t* dst, int32_t n) {
    int32_t i = 0;
    for (; i + 4 <= n; i += 4, src += 12) {
        uint32_t a, b, c;
        std::memcpy(&a, src, 4);
        std::memcpy(&b, src + 4, 4);
        std::memcpy(&c, src + 8, 4);
        dst[i] = a | 0xFF000000u;
        dst[i + 1] = (a >> 24) | (b << 8) | 0xFF000000u;
        dst[i + 2] = (b >> 16) | (c << 16) | 0xFF000000u;
        dst[i + 3] = (c >> 8) | 0xFF000000u;
    }
    for (; i < n; ++i, src += 3)
        dst[i] = 0xFF000000u | static_cast<uint32_t>(src[2]) << 16 | static_cast<uint32_t>(src[1]) << 8 | src[0];
}

#if defined(__x86_64__) || defined(__i386__)
// Sixteen pixels a step: four overlapping 16-byte loads of four pixels each,
// spread to 32 bits by one byte shuffle. The last load of a step reads four
// bytes past its 48, so a step runs only while 18 pixels remain.
__attribute__((target("ssse3"))) void BgrRowToXrgbSsse3(const uint8_t* src, uint32_t* dst, int32_t n) {
    const __m128i spread = _mm_setr_epi8(0, 1, 2, -1, 3, 4, 5, -1, 6, 7, 8, -1, 9, 10, 11, -1);
    const __m128i alpha = _mm_set1_epi32(static_cast<int>(0xFF000000u));
    int32_t i = 0;
    for (; i + 18 <= n; i += 16, src += 48) {
        for (int k = 0; k < 4; ++k) {
            __m128i four = _mm_loadu_si128(reinterpret_cast<const __m128i*>(src + 12 * k));
            _mm_storeu_si128(reinterpret_cast<__m128i*>(dst + i + 4 * k),
                             _mm_or_si128(_mm_shuffle_epi8(four, spread), alpha));
        }
    }
    BgrRowToXrgbPlain(src, dst + i, n - i);
}
#endif

void BgrRowToXrgb(const uint8_t* src, uint32_t* dst, int32_t n) {
#if defined(__x86_64__) || defined(__i386__)
    static const bool ssse3 = __builtin_cpu_supports("ssse3");
    if (ssse3) return BgrRowToXrgbSsse3(src, dst, n);
#endif
    BgrRowToXrgbPlain(src, dst, n);
}

// The rectangle r of the 24-bit surface into the image's pixel format.
void Convert(const SurfacePixels& px, XImage* img, const RECT& r) {
    const bool xrgb = img->red_mask == 0xFF0000 && img->green_mask == 0xFF00 && img->blue_mask == 0xFF &&
                      img->bits_per_pixel == 32 &&
                      img->byte_order == (std::endian::native == std::endian::little ? LSBFirst : MSBFirst);
    for (int32_t y = r.top; y < r.bottom; ++y) {
        const uint8_t* src = px.bits + static_cast<size_t>(y) * px.pitch + static_cast<size_t>(r.left) * 3;
        if (xrgb) {
            auto* row = reinterpret_cast<uint32_t*>(img->data + static_cast<size_t>(y) * img->bytes_per_line);
            BgrRowToXrgb(src, row + r.left, r.right - r.left);
            continue;
        }
        for (int32_t i = r.left; i < r.right; ++i, src += 3) {
            unsigned long pixel = Channel(src[2], img->red_mask) | Channel(src[1], img->green_mask) |
                                  Channel(src[0], img->blue_mask);
            XPutPixel(img, i, y, pixel);
        }
    }
}

bool ShmWanted() {
    const char* v = getenv("TAMSK_X11_SHM");
    return !(v && std::strcmp(v, "0") == 0);
}

void FreeImage(X11Window* w) {
    X11Loop* x = w->x;
    XImage* img = w->image;
    if (!img) return;
    w->image = nullptr;
    w->imageValid = false;
    w->putPending = false;
    if (w->shmImage) {
        Guarded(x, [&] { XShmDetach(x->dpy, &w->shmInfo); });
        shmdt(w->shmInfo.shmaddr);
        // Neither the pixels (shared memory) nor the segment record (ours)
        // belong to Xlib.
        img->data = nullptr;
        img->obdata = nullptr;
        w->shmImage = false;
    }
    XDestroyImage(img);  // client memory only
}

// A shared-memory image, or null when the server cannot use one of ours
// (a remote display, no segments left).
XImage* MakeShmImage(X11Window* w, int32_t width, int32_t height) {
    X11Loop* x = w->x;
    XImage* img = nullptr;
    if (!Guarded(x, [&] {
            img = XShmCreateImage(x->dpy, w->visual, w->depth, ZPixmap, nullptr, &w->shmInfo, width, height);
        }) ||
        !img)
        return nullptr;
    size_t bytes = static_cast<size_t>(img->bytes_per_line) * height;
    int id = shmget(IPC_PRIVATE, bytes, IPC_CREAT | 0600);
    void* addr = id >= 0 ? shmat(id, nullptr, 0) : reinterpret_cast<void*>(-1);
    if (addr == reinterpret_cast<void*>(-1)) {
        if (id >= 0) shmctl(id, IPC_RMID, nullptr);
        img->obdata = nullptr;
        XDestroyImage(img);
        return nullptr;
    }
    w->shmInfo.shmid = id;
    w->shmInfo.shmaddr = img->data = static_cast<char*>(addr);
    w->shmInfo.readOnly = False;
    bool refused = Trapped(x, [&] { XShmAttach(x->dpy, &w->shmInfo); });
    // The segment goes away once both sides have let go of it.
    shmctl(id, IPC_RMID, nullptr);
    if (refused) {
        shmdt(addr);
        img->data = nullptr;
        img->obdata = nullptr;
        XDestroyImage(img);
        return nullptr;
    }
    return img;
}

XImage* MakePlainImage(X11Window* w, int32_t width, int32_t height) {
    X11Loop* x = w->x;
    XImage* img = nullptr;
    if (!Guarded(x, [&] {
            img = XCreateImage(x->dpy, w->visual, w->depth, ZPixmap, 0, nullptr, width, height, 32, 0);
        }) ||
        !img)
        return nullptr;
    img->data = static_cast<char*>(std::malloc(static_cast<size_t>(img->bytes_per_line) * height));
    if (!img->data) {
        XDestroyImage(img);
        return nullptr;
    }
    return img;
}

// The back buffer at the given size; a new one is not valid yet.
bool EnsureImage(X11Window* w, int32_t width, int32_t height) {
    if (w->image && w->image->width == width && w->image->height == height) return true;
    FreeImage(w);
    X11Loop* x = w->x;
    if (x->shm == 0) {
        bool offered = false;
        if (ShmWanted()) {
            Guarded(x, [&] { offered = XShmQueryExtension(x->dpy); });
            if (offered) Guarded(x, [&] { x->shmCompletionType = XShmGetEventBase(x->dpy) + ShmCompletion; });
        }
        x->shm = offered ? 1 : -1;
    }
    if (x->shm == 1) {
        w->image = MakeShmImage(w, width, height);
        if (w->image) {
            w->shmImage = true;
        } else if (!x->dead) {
            x->shm = -1;
            DebugPrintf("tamsk: the X server cannot share memory with us; paints go through the socket\n");
        }
    }
    if (!w->image) w->image = MakePlainImage(w, width, height);
    return w->image != nullptr;
}

// ---- Input

WPARAM KeyState(unsigned int state, unsigned int button, bool press) {
    WPARAM k = 0;
    if (state & Button1Mask) k |= MK_LBUTTON;
    if (state & Button2Mask) k |= MK_MBUTTON;
    if (state & Button3Mask) k |= MK_RBUTTON;
    if (state & ShiftMask) k |= MK_SHIFT;
    if (state & ControlMask) k |= MK_CONTROL;
    // The state is the one before the event; the message tells the one after.
    WPARAM b = button == Button1 ? MK_LBUTTON : button == Button2 ? MK_MBUTTON : button == Button3 ? MK_RBUTTON : 0;
    return press ? (k | b) : (k & ~b);
}

bool Inside(WindowRec& rec, int x, int y) {
    int32_t w, h;
    ClientSize(rec, &w, &h);
    return x >= 0 && y >= 0 && x < w && y < h;
}

void OnButton(LoopCore& loop, X11Loop* x, const XButtonEvent& e) {
    std::shared_ptr<WindowRec> rec = RecOf(x, e.window);
    if (!rec) return;
    const bool press = e.type == ButtonPress;
    if (press && (e.button != Button1 || x->clickWindow != e.window)) x->clicks.Reset();
    // The control does not capture the pointer: what happens outside the
    // window (during X's implicit grab) is not reported.
    if (!Inside(*rec, e.x, e.y)) return;
    // A click gives the window the keyboard focus, as a click into a child
    // window does on the desktop. Keys it does not take go on to its
    // parents.
    if (press) {
        const Window xid = e.window;
        const Time time = e.time;
        Guarded(x, [&] { XSetInputFocus(x->dpy, xid, RevertToParent, time); });
    }
    if (e.button != Button1 && e.button != Button3) return;
    LPARAM pos = MAKELPARAM(static_cast<uint32_t>(e.x), static_cast<uint32_t>(e.y));
    UINT msg;
    if (e.button == Button1) {
        if (press) {
            x->clickWindow = e.window;
            msg = x->clicks.Press(static_cast<uint32_t>(e.time), e.x, e.y) ? WM_LBUTTONDBLCLK : WM_LBUTTONDOWN;
        } else {
            msg = WM_LBUTTONUP;
        }
    } else {
        msg = press ? WM_RBUTTONDOWN : WM_RBUTTONUP;
    }
    if (press) loop.Post(rec->id, WM_MOUSEACTIVATE, 0, MAKELPARAM(HTCLIENT, msg), MsgKind::Posted);
    loop.Post(rec->id, msg, KeyState(e.state, e.button, press), pos, MsgKind::Input);
}

void OnMotion(LoopCore& loop, X11Loop* x, const XMotionEvent& e) {
    std::shared_ptr<WindowRec> rec = RecOf(x, e.window);
    if (!rec || !Inside(*rec, e.x, e.y)) return;
    // Of a run of moves inside the window only the latest matters.
    XEvent next;
    bool peeked = false;
    Guarded(x, [&] {
        if (XEventsQueued(x->dpy, QueuedAlready) > 0) {
            XPeekEvent(x->dpy, &next);
            peeked = true;
        }
    });
    if (peeked && next.type == MotionNotify && next.xmotion.window == e.window &&
        Inside(*rec, next.xmotion.x, next.xmotion.y))
        return;
    LPARAM pos = MAKELPARAM(static_cast<uint32_t>(e.x), static_cast<uint32_t>(e.y));
    loop.Post(rec->id, WM_MOUSEMOVE, KeyState(e.state, 0, false), pos, MsgKind::Input);
}

void OnKey(X11Loop* x, XKeyEvent& e) {
    auto top = x->tops.find(e.window);
    if (top == x->tops.end()) return;
    KeySym sym = NoSymbol;
    Guarded(x, [&] { sym = XLookupKeysym(&e, 0); });
    if (sym != NoSymbol && top->second.keys.size() < kMaxQueuedKeys) top->second.keys.push_back(sym);
}

void OnConfigure(X11Loop* x, const XConfigureEvent& e) {
    auto seen = x->watched.find(e.window);
    if (seen != x->watched.end()) {
        seen->second = {e.width, e.height};
        return;
    }
    auto top = x->tops.find(e.window);
    if (top != x->tops.end()) {
        if (e.serial < top->second.resizeSerial) return;
        top->second.width = e.width;
        top->second.height = e.height;
        if (top->second.filledBy)
            if (std::shared_ptr<WindowRec> rec = FindWindow(top->second.filledBy)) SetSize(*rec, e.width, e.height);
        return;
    }
    std::shared_ptr<WindowRec> rec = RecOf(x, e.window);
    if (!rec) return;
    X11Window* w = rec->x11;
    // A size from before our latest resize request is already out of date.
    if (e.serial < w->resizeSerial) return;
    w->xw = e.width;
    w->xh = e.height;
    int32_t cw, ch;
    ClientSize(*rec, &cw, &ch);
    if (XSide(cw) != e.width || XSide(ch) != e.height) SetSize(*rec, e.width, e.height);
}

void OnDestroyed(X11Loop* x, Window xid) {
    x->watched.erase(xid);
    auto top = x->tops.find(xid);
    if (top != x->tops.end()) {
        top->second.closed = true;
        top->second.gone = true;
        return;
    }
    std::shared_ptr<WindowRec> rec = RecOf(x, xid);
    if (!rec) return;
    rec->x11->gone = true;
    // Its parent went away: the window goes with it, as a destroyed parent's
    // children do.
    if (!rec->destroying) DestroyWindow(rec->id);
}

void Handle(LoopCore& loop, X11Loop* x, XEvent& ev) {
    if (ev.type == x->shmCompletionType) {
        const auto& done = reinterpret_cast<const XShmCompletionEvent&>(ev);
        if (std::shared_ptr<WindowRec> rec = RecOf(x, done.drawable)) rec->x11->putPending = false;
        return;
    }
    switch (ev.type) {
    case Expose:
        if (ev.xexpose.count == 0) {
            if (std::shared_ptr<WindowRec> rec = RecOf(x, ev.xexpose.window)) {
                X11Present(*rec, nullptr, !rec->x11->imageValid);
                Invalidate(*rec, nullptr, false);
            }
        }
        break;
    case ConfigureNotify:
        OnConfigure(x, ev.xconfigure);
        break;
    case ButtonPress:
    case ButtonRelease:
        OnButton(loop, x, ev.xbutton);
        break;
    case MotionNotify:
        OnMotion(loop, x, ev.xmotion);
        break;
    case KeyPress:
        OnKey(x, ev.xkey);
        break;
    case FocusIn:
    case FocusOut: {
        const XFocusChangeEvent& f = ev.xfocus;
        if (f.mode == NotifyGrab || f.mode == NotifyUngrab) break;
        if (f.detail == NotifyPointer || f.detail == NotifyPointerRoot || f.detail == NotifyDetailNone) break;
        if (std::shared_ptr<WindowRec> rec = RecOf(x, f.window))
            loop.Post(rec->id, ev.type == FocusIn ? WM_SETFOCUS : WM_KILLFOCUS, 0, 0, MsgKind::Posted);
        break;
    }
    case DestroyNotify:
        OnDestroyed(x, ev.xdestroywindow.window);
        break;
    case ClientMessage:
        if (ev.xclient.message_type == x->wmProtocols &&
            static_cast<Atom>(ev.xclient.data.l[0]) == x->wmDelete) {
            auto top = x->tops.find(ev.xclient.window);
            if (top != x->tops.end()) {
                top->second.closed = true;
                if (top->second.filledBy) DestroyWindow(top->second.filledBy);
            }
        }
        break;
    default:
        break;
    }
}

HWND CreateChild(WindowHandler* handler, Window parent, int32_t px, int32_t py, int32_t width,
                 int32_t height) {
    if (!parent || width < 0 || height < 0) return 0;
    LoopCore& loop = CurrentLoop();
    X11Loop* x = EnsureDisplay(loop);
    if (!x) return 0;
    XWindowAttributes pa;
    Status ok = 0;
    if (Trapped(x, [&] { ok = XGetWindowAttributes(x->dpy, parent, &pa); }) || !ok) return 0;
    if (pa.c_class != InputOutput) return 0;
    if (pa.visual->c_class != TrueColor && pa.visual->c_class != DirectColor) return 0;
    int32_t xw = XSide(width), xh = XSide(height);
    XSetWindowAttributes a{};
    a.background_pixmap = None;  // we paint every pixel ourselves
    a.bit_gravity = NorthWestGravity;
    // No key events: keys go on to the parent, the host's window.
    a.event_mask = ExposureMask | ButtonPressMask | ButtonReleaseMask | PointerMotionMask | StructureNotifyMask |
                   FocusChangeMask;
    Window xid = 0;
    if (Trapped(x, [&] {
            xid = XCreateWindow(x->dpy, parent, px, py, xw, xh, 0, pa.depth, InputOutput, pa.visual,
                                CWBackPixmap | CWBitGravity | CWEventMask, &a);
        })) {
        if (xid) Guarded(x, [&] {
                XDestroyWindow(x->dpy, xid);
                XFlush(x->dpy);
            });
        return 0;
    }
    auto* w = new X11Window;
    w->x = x;
    w->xid = xid;
    w->visual = pa.visual;
    w->depth = pa.depth;
    w->xw = xw;
    w->xh = xh;
    Guarded(x, [&] { w->gc = XCreateGC(x->dpy, xid, 0, nullptr); });

    auto rec = std::make_shared<WindowRec>();
    rec->handler = handler;
    rec->loop = CurrentLoopShared();
    rec->x = px;
    rec->y = py;
    rec->width = width;
    rec->height = height;
    rec->x11 = w;
    if (!w->gc || !SyncSurface(*rec)) {
        X11ReleaseWindow(*rec);
        return 0;
    }
    HWND hwnd = RegisterWindow(rec);
    x->byXid[xid] = hwnd;
    if (loop.cursor) X11ShowCursor(*rec, loop.cursor);
    Guarded(x, [&] {
        XMapWindow(x->dpy, xid);
        XFlush(x->dpy);
    });
    Invalidate(*rec, nullptr, true);
    return hwnd;
}

}  // namespace

// ---- Backend hooks

void X11Translate(LoopCore& loop) {
    X11Loop* x = loop.x11;
    if (x && !x->dead) {
        // A server that went away is mostly noticed here, before Xlib trips
        // over it.
        pollfd p{x->fd, POLLIN, 0};
        if (poll(&p, 1, 0) == 1 && (p.revents & (POLLHUP | POLLERR))) MarkDead(x);
    }
    while (x && !x->dead) {
        XEvent ev;
        bool got = false;
        Guarded(x, [&] {
            if (XPending(x->dpy) > 0) {
                XNextEvent(x->dpy, &ev);
                got = true;
            }
        });
        if (!got) break;
        Handle(loop, x, ev);
        x = loop.x11;
    }
}

bool X11HasQueued(LoopCore& loop) {
    X11Loop* x = loop.x11;
    int n = 0;
    if (x) Guarded(x, [&] { n = XEventsQueued(x->dpy, QueuedAfterFlush); });
    return n > 0;
}

void X11Present(WindowRec& rec, const RECT* area, bool convert) {
    X11Window* w = rec.x11;
    X11Loop* x = w->x;
    if (x->dead || w->gone || !rec.surface) return;
    SurfacePixels px;
    if (!GetSurfacePixels(rec.surface, &px)) return;
    int32_t cw, ch;
    ClientSize(rec, &cw, &ch);
    int32_t width = std::min(px.width, cw), height = std::min(px.height, ch);
    if (width <= 0 || height <= 0) return;
    if (!EnsureImage(w, width, height)) return;
    RECT r{0, 0, width, height};
    if (area && w->imageValid) {
        r.left = std::max(area->left, 0);
        r.top = std::max(area->top, 0);
        r.right = std::min(area->right, width);
        r.bottom = std::min(area->bottom, height);
        if (r.right <= r.left || r.bottom <= r.top) return;
    }
    if (!w->imageValid) convert = true;
    XImage* img = w->image;
    if (convert) {
        // The server reads a shared image when it gets to the put: wait for
        // the last one before writing over it.
        if (w->putPending) {
            Guarded(x, [&] { XSync(x->dpy, False); });
            w->putPending = false;
        }
        Convert(px, img, r);
        w->imageValid = true;
    }
    const Window xid = w->xid;
    const GC gc = w->gc;
    const bool shm = w->shmImage;
    Guarded(x, [&] {
        if (shm)
            XShmPutImage(x->dpy, xid, gc, img, r.left, r.top, r.left, r.top, r.right - r.left, r.bottom - r.top, True);
        else
            XPutImage(x->dpy, xid, gc, img, r.left, r.top, r.left, r.top, r.right - r.left, r.bottom - r.top);
        XFlush(x->dpy);
    });
    if (shm) w->putPending = true;
}

void X11FollowSize(WindowRec& rec) {
    X11Window* w = rec.x11;
    X11Loop* x = w->x;
    if (x->dead || w->gone) return;
    int32_t cw, ch;
    ClientSize(rec, &cw, &ch);
    int32_t xw = XSide(cw), xh = XSide(ch);
    if (xw == w->xw && xh == w->xh) return;
    Guarded(x, [&] {
        w->resizeSerial = NextRequest(x->dpy);
        XResizeWindow(x->dpy, w->xid, xw, xh);
    });
    if (w->ownedTop) {
        auto top = x->tops.find(w->ownedTop);
        if (top != x->tops.end() && !top->second.gone && (top->second.width != xw || top->second.height != xh)) {
            TopLevel& t = top->second;
            const Window topXid = w->ownedTop;
            Guarded(x, [&] {
                t.resizeSerial = NextRequest(x->dpy);
                XResizeWindow(x->dpy, topXid, xw, xh);
            });
            t.width = xw;
            t.height = xh;
        }
    }
    w->xw = xw;
    w->xh = xh;
    Flush(x);
}

void X11MoveResize(WindowRec& rec, int32_t left, int32_t top) {
    X11Window* w = rec.x11;
    X11Loop* x = w->x;
    if (x->dead || w->gone) return;
    int32_t cw, ch;
    ClientSize(rec, &cw, &ch);
    const int32_t xw = XSide(cw), xh = XSide(ch);
    // One request, so that no size from before it (the move's own
    // notification included) reads as a resize from outside.
    Guarded(x, [&] {
        w->resizeSerial = NextRequest(x->dpy);
        XMoveResizeWindow(x->dpy, w->xid, left, top, xw, xh);
        XFlush(x->dpy);
    });
    w->xw = xw;
    w->xh = xh;
}

void X11ShowCursor(WindowRec& rec, HCURSOR cursor) {
    X11Window* w = rec.x11;
    X11Loop* x = w->x;
    if (x->dead || w->gone || w->shown == cursor) return;
    Cursor c = None;  // no shape of our own: the parent's shows
    if (cursor >= 1 && cursor <= kCursorCount) {
        Cursor& slot = x->cursors[cursor - 1];
        if (!slot) Guarded(x, [&] { slot = XCreateFontCursor(x->dpy, kCursorShapes[cursor - 1]); });
        c = slot;
    }
    if (Guarded(x, [&] {
            XDefineCursor(x->dpy, w->xid, c);
            XFlush(x->dpy);
        }))
        w->shown = cursor;
}

void X11ReleaseWindow(WindowRec& rec) {
    X11Window* w = rec.x11;
    if (!w) return;
    X11Loop* x = w->x;
    x->byXid.erase(w->xid);
    FreeImage(w);
    if (w->gc) {
        if (x->dead) KeepLeftover(w->gc);
        else Guarded(x, [&] { XFreeGC(x->dpy, w->gc); });
    }
    if (!x->dead) {
        Guarded(x, [&] {
            if (!w->gone) XDestroyWindow(x->dpy, w->xid);
        });
        if (w->ownedTop) {
            auto top = x->tops.find(w->ownedTop);
            if (top != x->tops.end() && !top->second.gone) {
                const Window topXid = w->ownedTop;
                Guarded(x, [&] { XDestroyWindow(x->dpy, topXid); });
            }
        }
        Flush(x);
    }
    if (w->ownedTop) x->tops.erase(w->ownedTop);
    delete w;
    rec.x11 = nullptr;
}

void X11CloseLoop(LoopCore& loop) {
    X11Loop* x = loop.x11;
    if (!x) return;
    epoll_ctl(loop.epollFd, EPOLL_CTL_DEL, x->fd, nullptr);
    if (!x->dead) {
        for (auto& t : x->tops) {
            const Window topXid = t.first;
            if (!t.second.gone) Guarded(x, [&] { XDestroyWindow(x->dpy, topXid); });
        }
        for (Cursor c : x->cursors)
            if (c) Guarded(x, [&] { XFreeCursor(x->dpy, c); });
    }
    // A dead display is not closed: closing flushes, one more trip into
    // Xlib's error path.
    if (!Guarded(x, [&] { XCloseDisplay(x->dpy); })) KeepLeftover(x->dpy);
    {
        std::lock_guard<std::mutex> g(g_displaysMutex);
        g_displays.erase(std::remove(g_displays.begin(), g_displays.end(), x->dpy), g_displays.end());
        ReleaseErrorHandlersLocked();
    }
    delete x;
    loop.x11 = nullptr;
}

void X11CloseIfIdle(LoopCore& loop) {
    X11Loop* x = loop.x11;
    if (x && x->byXid.empty() && x->tops.empty() && x->watched.empty()) X11CloseLoop(loop);
}

HWND X11CreateInOwnTopLevel(WindowHandler* handler, int32_t width, int32_t height) {
    unsigned long top = CreateX11TopLevel(std::max(width, 1), std::max(height, 1), "tamsk", nullptr);
    if (!top) return 0;
    HWND hwnd = CreateChild(handler, top, 0, 0, width, height);
    if (!hwnd) {
        DestroyX11TopLevel(top);
        return 0;
    }
    std::shared_ptr<WindowRec> rec = FindWindow(hwnd);
    rec->x11->ownedTop = top;
    rec->x11->x->tops[top].filledBy = hwnd;
    return hwnd;
}

}  // namespace windowing

using namespace windowing;

// ---- Public X11 entry points

HWND CreateX11ChildWindow(WindowHandler* handler, unsigned long parentXid, int32_t x, int32_t y, int32_t width,
                          int32_t height) {
    return CreateChild(handler, parentXid, x, y, width, height);
}

unsigned long CreateX11TopLevel(int32_t width, int32_t height, const char* title, const char* wmClass) {
    if (width <= 0 || height <= 0) return 0;
    LoopCore& loop = CurrentLoop();
    X11Loop* x = EnsureDisplay(loop);
    if (!x) return 0;
    Display* dpy = x->dpy;
    Window xid = 0;
    if (Trapped(x, [&] {
            int screen = DefaultScreen(dpy);
            xid = XCreateSimpleWindow(dpy, RootWindow(dpy, screen), 0, 0, width, height, 0,
                                      BlackPixel(dpy, screen), BlackPixel(dpy, screen));
        })) {
        if (xid) Guarded(x, [&] {
                XDestroyWindow(dpy, xid);
                XFlush(dpy);
            });
        return 0;
    }
    // Who we are, for the window manager: the class, our process and the
    // machine it runs on.
    char host[256] = {};
    if (gethostname(host, sizeof host - 1) != 0) host[0] = 0;
    char* hostList[1] = {host};
    const char* cls = wmClass && *wmClass ? wmClass : "tamsk";
    char classText[256];
    std::snprintf(classText, sizeof classText, "%s", cls);
    const long pid = static_cast<long>(getpid());
    bool alive = Guarded(x, [&] {
        XStoreName(dpy, xid, title ? title : "");
        XClassHint hint;
        hint.res_name = classText;
        hint.res_class = classText;
        XSetClassHint(dpy, xid, &hint);
        XTextProperty machine;
        if (host[0] && XStringListToTextProperty(hostList, 1, &machine)) {
            XSetWMClientMachine(dpy, xid, &machine);
            XFree(machine.value);
        }
        XChangeProperty(dpy, xid, x->netWmPid, XA_CARDINAL, 32, PropModeReplace,
                        reinterpret_cast<const unsigned char*>(&pid), 1);
        XSetWMProtocols(dpy, xid, &x->wmDelete, 1);
        XSelectInput(dpy, xid, StructureNotifyMask | KeyPressMask);
        XMapWindow(dpy, xid);
        XFlush(dpy);
    });
    if (!alive) return 0;
    TopLevel& t = x->tops[xid];
    t.width = width;
    t.height = height;
    return xid;
}

BOOL GetX11TopLevelState(unsigned long xid, int32_t* width, int32_t* height, BOOL* closed) {
    X11Loop* x = CurrentLoop().x11;
    if (!x) return FALSE;
    auto it = x->tops.find(xid);
    if (it == x->tops.end()) return FALSE;
    if (width) *width = it->second.width;
    if (height) *height = it->second.height;
    if (closed) *closed = it->second.closed ? TRUE : FALSE;
    return TRUE;
}

int TakeX11TopLevelKeys(unsigned long xid, unsigned long* keysyms, int max) {
    X11Loop* x = CurrentLoop().x11;
    if (!x || !keysyms || max <= 0) return 0;
    auto it = x->tops.find(xid);
    if (it == x->tops.end()) return 0;
    std::vector<unsigned long>& keys = it->second.keys;
    int n = std::min(max, static_cast<int>(keys.size()));
    std::copy(keys.begin(), keys.begin() + n, keysyms);
    keys.erase(keys.begin(), keys.begin() + n);
    return n;
}

BOOL DestroyX11TopLevel(unsigned long xid) {
    X11Loop* x = CurrentLoop().x11;
    if (!x) return FALSE;
    auto it = x->tops.find(xid);
    if (it == x->tops.end()) return FALSE;
    HWND filledBy = it->second.filledBy;
    if (filledBy) return DestroyWindow(filledBy);  // takes the top-level with it
    bool gone = it->second.gone;
    x->tops.erase(it);
    if (!gone) Guarded(x, [&] {
            XDestroyWindow(x->dpy, xid);
            XFlush(x->dpy);
        });
    return TRUE;
}

BOOL WatchX11WindowSize(unsigned long xid) {
    LoopCore& loop = CurrentLoop();
    X11Loop* x = EnsureDisplay(loop);
    if (!x || !xid) return FALSE;
    // Our own windows are followed already, and their event masks are ours
    // to keep.
    if (x->tops.count(xid) || x->byXid.count(xid)) return FALSE;
    XWindowAttributes a{};
    Status got = 0;
    // Structure events only: this connection's mask on the window, which
    // leaves the owner's own mask alone.
    if (Trapped(x, [&] {
            got = XGetWindowAttributes(x->dpy, xid, &a);
            XSelectInput(x->dpy, xid, StructureNotifyMask);
        }) ||
        !got)
        return FALSE;
    x->watched[xid] = {a.width, a.height};
    return TRUE;
}

BOOL GetX11WatchedSize(unsigned long xid, int32_t* width, int32_t* height) {
    X11Loop* x = CurrentLoop().x11;
    if (!x) return FALSE;
    auto it = x->watched.find(xid);
    if (it == x->watched.end()) return FALSE;
    if (width) *width = it->second.first;
    if (height) *height = it->second.second;
    return TRUE;
}

unsigned long GetX11WindowId(HWND hwnd) {
    std::shared_ptr<WindowRec> rec = FindWindow(hwnd);
    if (!rec || !OnOwnerThread(*rec) || !rec->x11) return 0;
    return rec->x11->xid;
}

BOOL SyncX11Display() {
    X11Loop* x = CurrentLoop().x11;
    if (!x) return FALSE;
    return Guarded(x, [&] { XSync(x->dpy, False); }) ? TRUE : FALSE;
}

BOOL IsX11DisplayLost() {
    X11Loop* x = CurrentLoop().x11;
    return x && x->dead ? TRUE : FALSE;
}

}  // namespace tamsk
