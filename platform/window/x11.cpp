// The X11 backend: child windows of a host's X window, driven by the loop of
// the thread that made them.
//
// Each loop opens its own display connection on first use and only its
// thread talks to it; the connection's descriptor is part of the loop's Fd().
// Pointer and exposure events become the window's messages; the paint
// surface is a back buffer of the client size that EndPaint pushes to the
// window, so an exposed window shows its last picture at once and then gets
// a WM_PAINT.
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/cursorfont.h>
#include <poll.h>
#include <sys/epoll.h>

#include <algorithm>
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

struct TopLevel {
    int32_t width = 0, height = 0;
    bool closed = false;
    bool gone = false;  // destroyed by someone else
    unsigned long resizeSerial = 0;  // request number of our last resize
    HWND filledBy = 0;  // our window that keeps filling it and owns it
};

}  // namespace

struct X11Loop {
    Display* dpy = nullptr;
    int fd = -1;
    bool dead = false;  // the connection broke; nothing more is sent
    Atom wmProtocols = 0, wmDelete = 0;
    std::unordered_map<Window, HWND> byXid;
    std::unordered_map<Window, TopLevel> tops;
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
    XImage* image = nullptr;
    bool gone = false;              // destroyed by the server (its parent went)
    int32_t xw = 0, xh = 0;         // the X window's size as last known or asked
    unsigned long resizeSerial = 0;  // request number of our last resize
    HCURSOR shown = 0;
};

namespace {

std::once_flag g_setupOnce;
XErrorHandler g_previousErrorHandler = nullptr;
XIOErrorHandler g_previousIoErrorHandler = nullptr;
std::mutex g_displaysMutex;
std::vector<Display*> g_displays;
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

int OnXError(Display* dpy, XErrorEvent* e) {
    if (IsOurDisplay(dpy)) {
        t_xError = e->error_code;
        return 0;
    }
    return g_previousErrorHandler ? g_previousErrorHandler(dpy, e) : 0;
}

// A broken connection of ours ends neither the process nor the host: the
// loop marks it dead (in the exit handler, which Xlib calls next) and
// sends nothing more. Other connections keep their usual handling.
int OnIoError(Display* dpy) {
    if (IsOurDisplay(dpy)) return 0;
    return g_previousIoErrorHandler ? g_previousIoErrorHandler(dpy) : 0;
}
void OnIoErrorExit(Display*, void* user) {
    static_cast<X11Loop*>(user)->dead = true;
    DebugPrintf("tamsk: the X display connection broke; its windows show nothing more\n");
}

void SetUp() {
    XInitThreads();
    g_previousErrorHandler = XSetErrorHandler(OnXError);
    g_previousIoErrorHandler = XSetIOErrorHandler(OnIoError);
}

X11Loop* EnsureDisplay(LoopCore& loop) {
    if (loop.x11 && loop.x11->dead && loop.x11->byXid.empty() && loop.x11->tops.empty())
        X11CloseLoop(loop);  // a server that went away; try a fresh one
    if (loop.x11) return loop.x11->dead ? nullptr : loop.x11;
    std::call_once(g_setupOnce, SetUp);
    Display* dpy = XOpenDisplay(nullptr);
    if (!dpy) return nullptr;
    {
        std::lock_guard<std::mutex> g(g_displaysMutex);
        g_displays.push_back(dpy);
    }
    auto* x = new X11Loop;
    x->dpy = dpy;
    x->fd = ConnectionNumber(dpy);
    XSetIOErrorExitHandler(dpy, OnIoErrorExit, x);
    x->wmProtocols = XInternAtom(dpy, "WM_PROTOCOLS", False);
    x->wmDelete = XInternAtom(dpy, "WM_DELETE_WINDOW", False);
    epoll_event ev{};
    ev.events = EPOLLIN;
    ev.data.fd = x->fd;
    epoll_ctl(loop.epollFd, EPOLL_CTL_ADD, x->fd, &ev);
    loop.x11 = x;
    return x;
}

// Runs an Xlib call and tells whether the server refused it.
template <typename F>
bool Trapped(X11Loop* x, F&& call) {
    t_xError = 0;
    call();
    XSync(x->dpy, False);
    return t_xError != 0 || x->dead;
}

std::shared_ptr<WindowRec> RecOf(X11Loop* x, Window xid) {
    auto it = x->byXid.find(xid);
    return it == x->byXid.end() ? nullptr : FindWindow(it->second);
}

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

// 24-bit BGR rows into the image's pixel format.
void Convert(const SurfacePixels& px, XImage* img, int32_t w, int32_t h) {
    const bool rgb888 = img->red_mask == 0xFF0000 && img->green_mask == 0xFF00 && img->blue_mask == 0xFF;
    for (int32_t y = 0; y < h; ++y) {
        const uint8_t* src = px.bits + static_cast<size_t>(y) * px.pitch;
        auto* dst = reinterpret_cast<uint8_t*>(img->data) + static_cast<size_t>(y) * img->bytes_per_line;
        if (rgb888 && img->bits_per_pixel == 32) {
            const bool lsb = img->byte_order == LSBFirst;
            for (int32_t i = 0; i < w; ++i, src += 3, dst += 4) {
                if (lsb) {
                    dst[0] = src[0];
                    dst[1] = src[1];
                    dst[2] = src[2];
                    dst[3] = 0xFF;
                } else {
                    dst[0] = 0xFF;
                    dst[1] = src[2];
                    dst[2] = src[1];
                    dst[3] = src[0];
                }
            }
            continue;
        }
        for (int32_t i = 0; i < w; ++i, src += 3) {
            unsigned long pixel = Channel(src[2], img->red_mask) | Channel(src[1], img->green_mask) |
                                  Channel(src[0], img->blue_mask);
            XPutPixel(img, i, y, pixel);
        }
    }
}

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
    if (e.button != Button1 && e.button != Button3) return;
    // The control does not capture the pointer: what happens outside the
    // window (during X's implicit grab) is not reported.
    if (!Inside(*rec, e.x, e.y)) return;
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
    if (XEventsQueued(x->dpy, QueuedAlready) > 0) {
        XEvent next;
        XPeekEvent(x->dpy, &next);
        if (next.type == MotionNotify && next.xmotion.window == e.window && Inside(*rec, next.xmotion.x, next.xmotion.y))
            return;
    }
    LPARAM pos = MAKELPARAM(static_cast<uint32_t>(e.x), static_cast<uint32_t>(e.y));
    loop.Post(rec->id, WM_MOUSEMOVE, KeyState(e.state, 0, false), pos, MsgKind::Input);
}

void OnConfigure(X11Loop* x, const XConfigureEvent& e) {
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
    switch (ev.type) {
    case Expose:
        if (ev.xexpose.count == 0) {
            if (std::shared_ptr<WindowRec> rec = RecOf(x, ev.xexpose.window)) {
                X11Present(*rec);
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
    a.event_mask = ExposureMask | ButtonPressMask | ButtonReleaseMask | PointerMotionMask | StructureNotifyMask |
                   FocusChangeMask;
    Window xid = 0;
    if (Trapped(x, [&] {
            xid = XCreateWindow(x->dpy, parent, px, py, xw, xh, 0, pa.depth, InputOutput, pa.visual,
                                CWBackPixmap | CWBitGravity | CWEventMask, &a);
        })) {
        if (xid) XDestroyWindow(x->dpy, xid);
        XFlush(x->dpy);
        return 0;
    }
    auto* w = new X11Window;
    w->x = x;
    w->xid = xid;
    w->gc = XCreateGC(x->dpy, xid, 0, nullptr);
    w->visual = pa.visual;
    w->depth = pa.depth;
    w->xw = xw;
    w->xh = xh;

    auto rec = std::make_shared<WindowRec>();
    rec->handler = handler;
    rec->loop = CurrentLoopShared();
    rec->width = width;
    rec->height = height;
    rec->x11 = w;
    if (!SyncSurface(*rec)) {
        X11ReleaseWindow(*rec);
        return 0;
    }
    HWND hwnd = RegisterWindow(rec);
    x->byXid[xid] = hwnd;
    if (loop.cursor) X11ShowCursor(*rec, loop.cursor);
    XMapWindow(x->dpy, xid);
    XFlush(x->dpy);
    Invalidate(*rec, nullptr, true);
    return hwnd;
}

}  // namespace

// ---- Backend hooks

void X11Translate(LoopCore& loop) {
    X11Loop* x = loop.x11;
    if (x && !x->dead) {
        // A server that went away is noticed here, before Xlib trips over it.
        pollfd p{x->fd, POLLIN, 0};
        if (poll(&p, 1, 0) == 1 && (p.revents & (POLLHUP | POLLERR))) OnIoErrorExit(x->dpy, x);
    }
    while (x && !x->dead && XPending(x->dpy) > 0) {
        XEvent ev;
        XNextEvent(x->dpy, &ev);
        Handle(loop, x, ev);
        x = loop.x11;
    }
}

bool X11HasQueued(LoopCore& loop) {
    X11Loop* x = loop.x11;
    return x && !x->dead && XEventsQueued(x->dpy, QueuedAfterFlush) > 0;
}

void X11Present(WindowRec& rec) {
    X11Window* w = rec.x11;
    X11Loop* x = w->x;
    if (x->dead || w->gone || !rec.surface) return;
    SurfacePixels px;
    if (!GetSurfacePixels(rec.surface, &px)) return;
    int32_t cw, ch;
    ClientSize(rec, &cw, &ch);
    int32_t width = std::min(px.width, cw), height = std::min(px.height, ch);
    if (width <= 0 || height <= 0) return;
    if (!w->image || w->image->width != width || w->image->height != height) {
        if (w->image) XDestroyImage(w->image);
        w->image = XCreateImage(x->dpy, w->visual, w->depth, ZPixmap, 0, nullptr, width, height, 32, 0);
        if (!w->image) return;
        w->image->data = static_cast<char*>(std::malloc(static_cast<size_t>(w->image->bytes_per_line) * height));
        if (!w->image->data) {
            XDestroyImage(w->image);
            w->image = nullptr;
            return;
        }
    }
    Convert(px, w->image, width, height);
    XPutImage(x->dpy, w->xid, w->gc, w->image, 0, 0, 0, 0, width, height);
    XFlush(x->dpy);
}

void X11FollowSize(WindowRec& rec) {
    X11Window* w = rec.x11;
    X11Loop* x = w->x;
    if (x->dead || w->gone) return;
    int32_t cw, ch;
    ClientSize(rec, &cw, &ch);
    int32_t xw = XSide(cw), xh = XSide(ch);
    if (xw == w->xw && xh == w->xh) return;
    w->resizeSerial = NextRequest(x->dpy);
    XResizeWindow(x->dpy, w->xid, xw, xh);
    if (w->ownedTop) {
        auto top = x->tops.find(w->ownedTop);
        if (top != x->tops.end() && !top->second.gone && (top->second.width != xw || top->second.height != xh)) {
            top->second.resizeSerial = NextRequest(x->dpy);
            XResizeWindow(x->dpy, w->ownedTop, xw, xh);
            top->second.width = xw;
            top->second.height = xh;
        }
    }
    w->xw = xw;
    w->xh = xh;
    XFlush(x->dpy);
}

void X11ShowCursor(WindowRec& rec, HCURSOR cursor) {
    X11Window* w = rec.x11;
    X11Loop* x = w->x;
    if (x->dead || w->gone || w->shown == cursor) return;
    Cursor c = None;  // no shape of our own: the parent's shows
    if (cursor >= 1 && cursor <= kCursorCount) {
        Cursor& slot = x->cursors[cursor - 1];
        if (!slot) slot = XCreateFontCursor(x->dpy, kCursorShapes[cursor - 1]);
        c = slot;
    }
    XDefineCursor(x->dpy, w->xid, c);
    XFlush(x->dpy);
    w->shown = cursor;
}

void X11ReleaseWindow(WindowRec& rec) {
    X11Window* w = rec.x11;
    if (!w) return;
    X11Loop* x = w->x;
    x->byXid.erase(w->xid);
    if (w->image) XDestroyImage(w->image);
    // Frees the client side also on a broken connection.
    if (w->gc) XFreeGC(x->dpy, w->gc);
    if (!x->dead) {
        if (!w->gone) XDestroyWindow(x->dpy, w->xid);
        if (w->ownedTop) {
            auto top = x->tops.find(w->ownedTop);
            if (top != x->tops.end() && !top->second.gone) XDestroyWindow(x->dpy, w->ownedTop);
            x->tops.erase(w->ownedTop);
        }
        XFlush(x->dpy);
    } else if (w->ownedTop) {
        x->tops.erase(w->ownedTop);
    }
    delete w;
    rec.x11 = nullptr;
}

void X11CloseLoop(LoopCore& loop) {
    X11Loop* x = loop.x11;
    if (!x) return;
    epoll_ctl(loop.epollFd, EPOLL_CTL_DEL, x->fd, nullptr);
    if (!x->dead) {
        for (auto& t : x->tops)
            if (!t.second.gone) XDestroyWindow(x->dpy, t.first);
        for (Cursor c : x->cursors)
            if (c) XFreeCursor(x->dpy, c);
    }
    XCloseDisplay(x->dpy);
    {
        std::lock_guard<std::mutex> g(g_displaysMutex);
        g_displays.erase(std::remove(g_displays.begin(), g_displays.end(), x->dpy), g_displays.end());
    }
    delete x;
    loop.x11 = nullptr;
}

HWND X11CreateInOwnTopLevel(WindowHandler* handler, int32_t width, int32_t height) {
    unsigned long top = CreateX11TopLevel(std::max(width, 1), std::max(height, 1), "tamsk");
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

unsigned long CreateX11TopLevel(int32_t width, int32_t height, const char* title) {
    if (width <= 0 || height <= 0) return 0;
    LoopCore& loop = CurrentLoop();
    X11Loop* x = EnsureDisplay(loop);
    if (!x) return 0;
    Display* dpy = x->dpy;
    int screen = DefaultScreen(dpy);
    Window xid = 0;
    if (Trapped(x, [&] {
            xid = XCreateSimpleWindow(dpy, RootWindow(dpy, screen), 0, 0, width, height, 0,
                                      BlackPixel(dpy, screen), BlackPixel(dpy, screen));
        })) {
        if (xid) XDestroyWindow(dpy, xid);
        XFlush(dpy);
        return 0;
    }
    XStoreName(dpy, xid, title ? title : "");
    XSetWMProtocols(dpy, xid, &x->wmDelete, 1);
    XSelectInput(dpy, xid, StructureNotifyMask);
    XMapWindow(dpy, xid);
    XFlush(dpy);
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

BOOL DestroyX11TopLevel(unsigned long xid) {
    X11Loop* x = CurrentLoop().x11;
    if (!x) return FALSE;
    auto it = x->tops.find(xid);
    if (it == x->tops.end()) return FALSE;
    HWND filledBy = it->second.filledBy;
    if (filledBy) return DestroyWindow(filledBy);  // takes the top-level with it
    bool gone = it->second.gone;
    x->tops.erase(it);
    if (!x->dead && !gone) {
        XDestroyWindow(x->dpy, xid);
        XFlush(x->dpy);
    }
    return TRUE;
}

unsigned long GetX11WindowId(HWND hwnd) {
    std::shared_ptr<WindowRec> rec = FindWindow(hwnd);
    if (!rec || !OnOwnerThread(*rec) || !rec->x11) return 0;
    return rec->x11->xid;
}

}  // namespace tamsk
