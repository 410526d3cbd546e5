/*
 * Controls and paints an X11 window created elsewhere, through a display connection of its own.
 * Open must succeed first; until then, and after Close, the calls that need the display do nothing
 * or give empty results. Fill, Frame and Text share one graphics context and only queue their
 * requests, so a round of painting ends with Flush. Input goes the other way: TakeClicks drains
 * the events that Open selected and turns them into clicks and a repaint flag.
 */
#include "host/tamsk-view/screen.h"

#include <chrono>
#include <cstring>

// Last: Xlib's macros would clash with the names above.
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>

namespace tamsk::view {

// What lives as long as the connection: drawing resources, atoms looked up once, and the last
// press, kept between calls of TakeClicks to recognise a double click.
struct Screen::Data {
    GC gc = nullptr;
    XFontStruct* font = nullptr;
    Atom netWmName = 0, utf8 = 0, netWmState = 0, fullscreen = 0, wmCheck = 0;
    Time lastPress = 0;
    // Outside the window and far from any point in it, so the first press has no near neighbour.
    int lastX = -100, lastY = -100;
};

namespace {
Display* Dpy(void* d) { return static_cast<Display*>(d); }
// A private connection's errors (a control's window that just went, say)
// are not the program's end.
int IgnoreError(Display*, XErrorEvent*) { return 0; }
}  // namespace

Screen::~Screen() { Close(); }

bool Screen::Open(unsigned long top) {
    // Opening again starts afresh, with the old connection and its resources released first.
    Close();
    Display* d = XOpenDisplay(nullptr);
    if (!d) return false;
    display_ = d;
    top_ = top;
    data_ = new Data;
    // The platform layer set its own handler for its own connection; Xlib
    // keeps one handler for the process, so the one in place stays.
    data_->gc = XCreateGC(d, top, 0, nullptr);
    const char* fonts[] = {"-*-helvetica-bold-r-normal--14-*-*-*-*-*-iso8859-1",
                           "-*-dejavu sans-bold-r-normal--14-*-*-*-*-*-*-*", "9x15bold", "fixed"};
    // The first font the server has wins. With none, the context keeps its default font and Text
    // estimates widths.
    for (const char* f : fonts)
        if (!data_->font) data_->font = XLoadQueryFont(d, f);
    if (data_->font) XSetFont(d, data_->gc, data_->font->fid);
    data_->netWmName = XInternAtom(d, "_NET_WM_NAME", False);
    data_->utf8 = XInternAtom(d, "UTF8_STRING", False);
    data_->netWmState = XInternAtom(d, "_NET_WM_STATE", False);
    data_->fullscreen = XInternAtom(d, "_NET_WM_STATE_FULLSCREEN", False);
    data_->wmCheck = XInternAtom(d, "_NET_SUPPORTING_WM_CHECK", False);
    // Event masks belong to each client, so this leaves the other connection's selection alone. X
    // lets only one client at a time select ButtonPress on a window.
    XSelectInput(d, top, ExposureMask | ButtonPressMask);
    XFlush(d);
    return true;
}

void Screen::Close() {
    if (!display_) return;
    Display* d = Dpy(display_);
    // The font and context are released while the connection they belong to is still open. The
    // window itself is not destroyed, and the cleared pointers make a second Close harmless.
    if (data_->font) XFreeFont(d, data_->font);
    if (data_->gc) XFreeGC(d, data_->gc);
    XCloseDisplay(d);
    delete data_;
    data_ = nullptr;
    display_ = nullptr;
}

void Screen::ScreenSize(int* w, int* h) const {
    *w = *h = 0;
    if (!display_) return;
    Display* d = Dpy(display_);
    *w = DisplayWidth(d, DefaultScreen(d));
    *h = DisplayHeight(d, DefaultScreen(d));
}

void Screen::Resize(int w, int h) {
    if (!display_ || w <= 0 || h <= 0) return;
    XResizeWindow(Dpy(display_), top_, w, h);
    XFlush(Dpy(display_));
}

void Screen::SetTitle(const std::string& title) {
    if (!display_) return;
    Display* d = Dpy(display_);
    // The title is set twice: the classic property for older window managers, and _NET_WM_NAME,
    // marked as UTF-8, for those that follow the newer convention.
    XStoreName(d, top_, title.c_str());
    XChangeProperty(d, top_, data_->netWmName, data_->utf8, 8, PropModeReplace,
                    reinterpret_cast<const unsigned char*>(title.data()), static_cast<int>(title.size()));
    XFlush(d);
}

void Screen::Show(unsigned long window, bool shown) {
    if (!display_ || !window) return;
    XErrorHandler old = XSetErrorHandler(IgnoreError);
    if (shown) XMapWindow(Dpy(display_), window);
    else XUnmapWindow(Dpy(display_), window);
    // Errors arrive later than the request that caused them. XSync waits until the server has
    // handled it, so an error for a vanished window reaches IgnoreError before the old handler,
    // which serves the whole process, is put back.
    XSync(Dpy(display_), False);
    XSetErrorHandler(old);
}

void Screen::TakeKeyboard() {
    if (!display_) return;
    XErrorHandler old = XSetErrorHandler(IgnoreError);
    // The server refuses focus for a window that is not viewable; that error is swallowed in the
    // same way as in Show.
    XSetInputFocus(Dpy(display_), top_, RevertToPointerRoot, CurrentTime);
    XSync(Dpy(display_), False);
    XSetErrorHandler(old);
}

void Screen::SetFullscreen(bool on) {
    // Asking twice for the same state does nothing, which also keeps restore_ from being
    // overwritten with the full screen's size.
    if (!display_ || on == fullscreen_) return;
    Display* d = Dpy(display_);
    Window root = DefaultRootWindow(d);
    Atom type;
    int format;
    // Starts at 0 because a failed query may leave it unset; one item means a window manager has
    // announced itself on the root window.
    unsigned long items = 0, left;
    unsigned char* prop = nullptr;
    bool manager = XGetWindowProperty(d, root, data_->wmCheck, 0, 1, False, XA_WINDOW, &type, &format, &items,
                                      &left, &prop) == Success &&
                   items == 1;
    if (prop) XFree(prop);
    if (manager) {
        XEvent e{};
        e.xclient.type = ClientMessage;
        e.xclient.window = top_;
        e.xclient.message_type = data_->netWmState;
        e.xclient.format = 32;
        e.xclient.data.l[0] = on ? 1 : 0;  // add, remove
        e.xclient.data.l[1] = static_cast<long>(data_->fullscreen);
        e.xclient.data.l[3] = 1;  // a normal application
        // Sent to the root with the substructure masks, which is where a window manager listens
        // for such requests.
        XSendEvent(d, root, False, SubstructureRedirectMask | SubstructureNotifyMask, &e);
    } else {
        // No one to ask: the state is noted on the window as a manager
        // would, and the window takes the screen itself.
        if (on) {
            // The position and size are read before the window is moved, as they are what leaving
            // fullscreen goes back to.
            XWindowAttributes a{};
            XGetWindowAttributes(d, top_, &a);
            restore_[0] = a.x;
            restore_[1] = a.y;
            restore_[2] = a.width;
            restore_[3] = a.height;
            XChangeProperty(d, top_, data_->netWmState, XA_ATOM, 32, PropModeReplace,
                            reinterpret_cast<const unsigned char*>(&data_->fullscreen), 1);
            XMoveResizeWindow(d, top_, 0, 0, DisplayWidth(d, DefaultScreen(d)), DisplayHeight(d, DefaultScreen(d)));
            XRaiseWindow(d, top_);
        } else {
            XDeleteProperty(d, top_, data_->netWmState);
            XMoveResizeWindow(d, top_, restore_[0], restore_[1], restore_[2], restore_[3]);
        }
    }
    XFlush(d);
    fullscreen_ = on;
}

// Returns at once when nothing is waiting. *exposed is only ever set to true, so the caller clears
// it beforehand.
std::vector<Screen::Click> Screen::TakeClicks(bool* exposed) {
    std::vector<Click> clicks;
    if (!display_) return clicks;
    Display* d = Dpy(display_);
    while (XPending(d)) {
        XEvent e;
        XNextEvent(d, &e);
        if (e.type == Expose) {
            *exposed = true;
        } else if (e.type == ButtonPress && e.xbutton.button == Button1 && e.xbutton.window == top_) {
            Click c{e.xbutton.x, e.xbutton.y, false};
            // Times are the server's milliseconds. Presses at 1000 and 1300 on the same spot give
            // a plain click and then one marked twice; lastPress goes back to 0, so a third at
            // 1500 counts as a new first click.
            c.twice = e.xbutton.time - data_->lastPress < 400 && std::abs(c.x - data_->lastX) < 6 &&
                      std::abs(c.y - data_->lastY) < 6;
            data_->lastPress = c.twice ? 0 : e.xbutton.time;
            data_->lastX = c.x;
            data_->lastY = c.y;
            clicks.push_back(c);
        }
    }
    return clicks;
}

void Screen::Fill(const Box& b, unsigned long rgb) {
    if (!display_ || b.w <= 0 || b.h <= 0) return;
    XSetForeground(Dpy(display_), data_->gc, rgb);
    XFillRectangle(Dpy(display_), top_, data_->gc, b.x, b.y, b.w, b.h);
}

void Screen::Frame(const Box& b, int thickness, unsigned long rgb) {
    // The four strips lie inside the box and overlap at its corners: with thickness 2 and a height
    // of 50, the bottom one starts 48 below the top.
    Fill(Box{b.x, b.y, b.w, thickness}, rgb);
    Fill(Box{b.x, b.y + b.h - thickness, b.w, thickness}, rgb);
    Fill(Box{b.x, b.y, thickness, b.h}, rgb);
    Fill(Box{b.x + b.w - thickness, b.y, thickness, b.h}, rgb);
}

int Screen::TextHeight() const {
    if (!data_ || !data_->font) return 14;
    return data_->font->ascent + data_->font->descent;
}

// Text too wide for the box loses characters from its end until it fits with 4 pixels to spare, or
// one is left; the rest is centred.
void Screen::Text(const Box& b, const std::string& text, unsigned long rgb) {
    if (!display_ || b.w <= 0 || b.h <= 0 || text.empty()) return;
    Display* d = Dpy(display_);
    std::string t = text;
    auto width = [&](const std::string& s) {
        return data_->font ? XTextWidth(data_->font, s.data(), static_cast<int>(s.size()))
                           : static_cast<int>(s.size()) * 6;
    };
    while (t.size() > 1 && width(t) > b.w - 4) t.pop_back();
    const int ascent = data_->font ? data_->font->ascent : 10;
    const int x = b.x + (b.w - width(t)) / 2;
    // XDrawString takes the baseline, not the top edge, hence the added ascent.
    const int y = b.y + (b.h - TextHeight()) / 2 + ascent;
    XRectangle clip{static_cast<short>(b.x), static_cast<short>(b.y), static_cast<unsigned short>(b.w),
                    static_cast<unsigned short>(b.h)};
    XSetClipRectangles(d, data_->gc, 0, 0, &clip, 1, Unsorted);
    XSetForeground(d, data_->gc, rgb);
    XDrawString(d, top_, data_->gc, x, y, t.data(), static_cast<int>(t.size()));
    // Fill uses the same context, so a clip left in place would cut off later rectangles.
    XSetClipMask(d, data_->gc, None);
}

void Screen::Flush() {
    if (display_) XFlush(Dpy(display_));
}

}  // namespace tamsk::view
