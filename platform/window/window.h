// Windows and the control thread's message loop.
//
// A window is an id (HWND) looked up in a locked table, so a thread that
// holds a stale id never touches a freed window: calls on it simply fail.
// Each window belongs to the MessageLoop of the thread that created it; all
// its messages are dispatched on that thread by Pump. PostMessage and
// InvalidateRect may be called from any thread and never block; repaint
// requests coalesce into one pending WM_PAINT. No layer lock is held while
// a message is dispatched.
//
// Backends: headless (the client size is set by the host or a test; paint
// draws into an offscreen window surface that a test can read) and X11.
#pragma once

#include <cstdint>
#include <memory>

#include "platform/gdi/gdi.h"

namespace tamsk {

using HWND = uint32_t;  // 0 = no window
using UINT = uint32_t;
using WPARAM = uintptr_t;
using LPARAM = intptr_t;
using LRESULT = intptr_t;

constexpr UINT WM_DESTROY = 0x0002;
constexpr UINT WM_SIZE = 0x0005;
constexpr UINT WM_SETFOCUS = 0x0007;
constexpr UINT WM_KILLFOCUS = 0x0008;
constexpr UINT WM_PAINT = 0x000F;
constexpr UINT WM_ERASEBKGND = 0x0014;
constexpr UINT WM_MOUSEACTIVATE = 0x0021;
constexpr UINT WM_NCDESTROY = 0x0082;
constexpr UINT WM_MOUSEMOVE = 0x0200;
constexpr UINT WM_LBUTTONDOWN = 0x0201;
constexpr UINT WM_LBUTTONUP = 0x0202;
constexpr UINT WM_LBUTTONDBLCLK = 0x0203;
constexpr UINT WM_RBUTTONDOWN = 0x0204;
constexpr UINT WM_RBUTTONUP = 0x0205;
constexpr UINT WM_USER = 0x0400;
constexpr UINT WM_APP = 0x8000;

// wParam of the mouse messages: buttons and keys held.
constexpr WPARAM MK_LBUTTON = 0x0001;
constexpr WPARAM MK_RBUTTON = 0x0002;
constexpr WPARAM MK_SHIFT = 0x0004;
constexpr WPARAM MK_CONTROL = 0x0008;
constexpr WPARAM MK_MBUTTON = 0x0010;
// wParam of WM_SIZE; low word of WM_MOUSEACTIVATE's lParam.
constexpr WPARAM SIZE_RESTORED = 0;
constexpr uint32_t HTCLIENT = 1;

constexpr uint32_t WS_CHILD = 0x40000000;
constexpr uint32_t WS_VISIBLE = 0x10000000;
constexpr uint32_t WS_CLIPSIBLINGS = 0x04000000;
constexpr uint32_t WS_CLIPCHILDREN = 0x02000000;
constexpr uint32_t CS_VREDRAW = 0x0001;
constexpr uint32_t CS_HREDRAW = 0x0002;
constexpr uint32_t CS_DBLCLKS = 0x0008;

// x in the low 16 bits, y in the high 16 bits, both unsigned.
constexpr LPARAM MAKELPARAM(uint32_t lo, uint32_t hi) {
    return static_cast<LPARAM>((lo & 0xFFFF) | ((hi & 0xFFFF) << 16));
}
constexpr uint32_t LOWORD(LPARAM l) { return static_cast<uint32_t>(l) & 0xFFFF; }
constexpr uint32_t HIWORD(LPARAM l) { return (static_cast<uint32_t>(l) >> 16) & 0xFFFF; }

// What a window's owner implements. handled starts true; a handler that sets
// it to false lets the message fall through to DefWindowProc.
class WindowHandler {
public:
    virtual LRESULT HandleMessage(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam, bool& handled) = 0;

protected:
    ~WindowHandler() = default;
};

// The message loop of one thread; created on first use. When the thread
// ends, its windows are forgotten without further messages.
class MessageLoop {
public:
    static MessageLoop& ForCurrentThread();

    // Dispatches every message queued so far; returns how many.
    int Pump();
    // Waits up to timeoutMs for a message, then pumps; returns the count.
    int WaitAndPump(uint32_t timeoutMs);
    // Readable while messages are pending, for a host's own poll loop. Once
    // the thread has an X11 window this one descriptor also covers the
    // loop's display connection, so a host polls only Fd() and calls Pump
    // whenever it is readable.
    int Fd() const;

    struct Impl;
    Impl* impl() const { return impl_.get(); }
    MessageLoop();
    ~MessageLoop();

private:
    std::unique_ptr<Impl> impl_;
};

// Window creation. A headless window has the given client size; under X11
// (TAMSK_WINDOW=x11 or CreateX11ChildWindow) it is a child of parent.
// With TAMSK_WINDOW=x11 a "headless" window is shown on the display inside
// a top-level of its own (headless when there is no display). Every window
// behaves as a class with CS_HREDRAW | CS_VREDRAW | CS_DBLCLKS and a white
// background: it starts with one WM_PAINT (erase asked) pending, and each
// size change posts WM_SIZE and a full repaint with erase.
HWND CreateHeadlessWindow(WindowHandler* handler, int32_t width, int32_t height);
HWND CreateX11ChildWindow(WindowHandler* handler, unsigned long parentXid, int32_t x, int32_t y,
                          int32_t width, int32_t height);
// Sends WM_DESTROY and WM_NCDESTROY to the handler (on the owning thread),
// then forgets the window. Messages still queued for it are dropped. Fails
// on another thread and while the window is already being destroyed.
BOOL DestroyWindow(HWND hwnd);
BOOL IsWindow(HWND hwnd);

// Any thread:
BOOL GetClientRect(HWND hwnd, RECT* rect);          // a locked copy
BOOL SetClientSize(HWND hwnd, int32_t w, int32_t h);  // host or test resize; w, h >= 0
BOOL GetWindowOrigin(HWND hwnd, POINT* origin);       // the position in the parent
BOOL PostMessage(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam);
BOOL InvalidateRect(HWND hwnd, const RECT* rect, BOOL erase);

// Owning thread only:
// The host's new rectangle for a child window, in its parent's coordinates:
// moves the window there and sizes it (WM_SIZE and a full repaint when the
// size changes; a plain move repaints only with repaint set).
BOOL MoveWindow(HWND hwnd, int32_t x, int32_t y, int32_t w, int32_t h, BOOL repaint);
LRESULT SendMessage(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam);
LRESULT DefWindowProc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam);

struct PAINTSTRUCT {
    HDC hdc;
    BOOL fErase;
    RECT rcPaint;
};
HDC BeginPaint(HWND hwnd, PAINTSTRUCT* ps);  // the window's surface
BOOL EndPaint(HWND hwnd, const PAINTSTRUCT* ps);  // presents it
HDC GetDC(HWND hwnd);
int32_t ReleaseDC(HWND hwnd, HDC dc);

// Pointer shapes.
using HCURSOR = uintptr_t;
constexpr const char* IDC_ARROW = "arrow";
constexpr const char* IDC_CROSS = "cross";
constexpr const char* IDC_SIZEALL = "sizeall";
constexpr const char* IDC_SIZENWSE = "sizenwse";
constexpr const char* IDC_SIZENESW = "sizenesw";
constexpr const char* IDC_SIZEWE = "sizewe";
constexpr const char* IDC_SIZENS = "sizens";
constexpr const char* IDC_HAND = "hand";
// An IDC_* name (compared as text) gives its shape; anything else gives 0.
HCURSOR LoadCursorA(void* instance, const char* name);
// Sets the calling thread's pointer shape (shown on its X11 windows);
// returns the previous one.
HCURSOR SetCursor(HCURSOR cursor);
HCURSOR GetCursor();

// ---- For hosts and tests
// The window's persistent paint surface, brought to the client size
// (owning thread only); tests read its pixels with GetSurfacePixels.
HDC GetWindowSurface(HWND hwnd);
// How many times the window's surface was presented (EndPaint, or
// ReleaseDC after drawing through GetDC), wrapping; owning thread only, 0
// for an unknown window. A host that mirrors the surface elsewhere copies
// it whenever the count moves.
uint32_t GetWindowPresentCount(HWND hwnd);

// X11. Every thread that makes X11 windows has its own display connection
// (opened from DISPLAY on first use, closed by the loop's Pump once the
// thread has no window, top-level or watched window left). Without a
// display these return 0. The library calls XInitThreads as it loads; a
// host that loads it later (dlopen) after using Xlib from several threads
// must have called XInitThreads itself first. Xlib's error handlers are
// the control's only while one of its connections is open; the host's
// come back when the last one closes.
// A top-level window for a host to put the control into (mapped, with a
// close button that sets *closed in GetX11TopLevelState). wmClass names it
// for the window manager (WM_CLASS, "tamsk" when null); _NET_WM_PID and
// WM_CLIENT_MACHINE tell our process.
unsigned long CreateX11TopLevel(int32_t width, int32_t height, const char* title, const char* wmClass = nullptr);
BOOL GetX11TopLevelState(unsigned long xid, int32_t* width, int32_t* height, BOOL* closed);
// Key symbols (X keysyms, the unshifted ones) pressed in the top-level or in
// a child that does not take keys (the control's window), oldest first; at
// most max are taken, and at most 64 wait.
int TakeX11TopLevelKeys(unsigned long xid, unsigned long* keysyms, int max);
// Follows the size of a window of another program (a host's window the
// control is put into): WatchX11WindowSize starts, false when the window
// does not exist; GetX11WatchedSize gives its latest size, false once it is
// gone or when it is not watched.
BOOL WatchX11WindowSize(unsigned long xid);
BOOL GetX11WatchedSize(unsigned long xid, int32_t* width, int32_t* height);
// True once the calling thread's display connection broke: its windows
// stay, but show nothing more.
BOOL IsX11DisplayLost();
// Waits until the X server has carried out everything the calling thread
// sent it (one round trip); false without a live display.
BOOL SyncX11Display();
BOOL DestroyX11TopLevel(unsigned long xid);
// The X window of an X11 window, 0 for headless ones.
unsigned long GetX11WindowId(HWND hwnd);

}  // namespace tamsk
