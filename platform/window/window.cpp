// The window table, the per-thread message loop, painting and the headless
// backend.
//
// Locks: the table lock guards the id -> window map only; each window's
// mutex guards its client size and paint state; each loop's mutex guards its
// queue. None of them is held while a handler runs, and no two are taken
// together except window mutex -> loop mutex (an invalidation posting its
// WM_PAINT).
#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <unordered_map>

#include "platform/debug/debug.h"
#include "platform/window/window.h"
#include "platform/window/window_internal.h"

namespace tamsk {

namespace windowing {

namespace {

struct Table {
    std::mutex mutex;
    std::unordered_map<HWND, std::shared_ptr<WindowRec>> windows;
    HWND next = 1;
};

// Never destroyed: threads that end after main must still find it.
Table& TheTable() {
    static Table* table = new Table;
    return *table;
}

void RemoveFromTable(HWND hwnd) {
    Table& t = TheTable();
    std::lock_guard<std::mutex> g(t.mutex);
    t.windows.erase(hwnd);
}

}  // namespace

LoopCore::LoopCore() : owner(std::this_thread::get_id()) {
    eventFd = eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
    epollFd = epoll_create1(EPOLL_CLOEXEC);
    if (eventFd >= 0 && epollFd >= 0) {
        epoll_event ev{};
        ev.events = EPOLLIN;
        ev.data.fd = eventFd;
        epoll_ctl(epollFd, EPOLL_CTL_ADD, eventFd, &ev);
    }
}

LoopCore::~LoopCore() {
    if (epollFd >= 0) close(epollFd);
    if (eventFd >= 0) close(eventFd);
}

bool LoopCore::Post(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam, MsgKind kind) {
    std::lock_guard<std::mutex> g(mutex_);
    if (closed_) return false;
    bool wasEmpty = queue_.empty();
    queue_.push_back(QueuedMessage{nextSeq_++, hwnd, msg, wParam, lParam, kind});
    if (wasEmpty && eventFd >= 0) {
        uint64_t one = 1;
        // Non-blocking; the counter is at most 1 here, so this cannot fail
        // for lack of room.
        [[maybe_unused]] ssize_t n = write(eventFd, &one, sizeof one);
    }
    return true;
}

bool LoopCore::Take(uint64_t limit, QueuedMessage* out) {
    std::lock_guard<std::mutex> g(mutex_);
    if (queue_.empty() || queue_.front().seq > limit) return false;
    *out = queue_.front();
    queue_.pop_front();
    if (queue_.empty() && eventFd >= 0) {
        uint64_t count;
        [[maybe_unused]] ssize_t n = read(eventFd, &count, sizeof count);
    }
    return true;
}

uint64_t LoopCore::LastSeq() {
    std::lock_guard<std::mutex> g(mutex_);
    return nextSeq_ - 1;
}

bool LoopCore::HasPending() {
    std::lock_guard<std::mutex> g(mutex_);
    return !queue_.empty();
}

void LoopCore::Close() {
    std::lock_guard<std::mutex> g(mutex_);
    closed_ = true;
    queue_.clear();
    if (eventFd >= 0) {
        uint64_t count;
        [[maybe_unused]] ssize_t n = read(eventFd, &count, sizeof count);
    }
}

std::shared_ptr<WindowRec> FindWindow(HWND hwnd) {
    if (!hwnd) return nullptr;
    Table& t = TheTable();
    std::lock_guard<std::mutex> g(t.mutex);
    auto it = t.windows.find(hwnd);
    return it == t.windows.end() ? nullptr : it->second;
}

HWND RegisterWindow(const std::shared_ptr<WindowRec>& rec) {
    Table& t = TheTable();
    {
        std::lock_guard<std::mutex> g(t.mutex);
        // Ids are not reused until the 32-bit counter wraps, so a stale id
        // held by some thread keeps failing.
        while (t.next == 0 || t.windows.count(t.next)) ++t.next;
        rec->id = t.next++;
        t.windows.emplace(rec->id, rec);
    }
    rec->loop->windows.push_back(rec->id);
    return rec->id;
}

LoopCore& CurrentLoop() { return *CurrentLoopShared(); }

bool OnOwnerThread(const WindowRec& rec) { return rec.loop->owner == std::this_thread::get_id(); }

bool Invalidate(WindowRec& rec, const RECT* rect, bool erase) {
    std::lock_guard<std::mutex> g(rec.mutex);
    if (rect) {
        const RECT& r = *rect;
        if (r.right <= r.left || r.bottom <= r.top) return true;  // nothing to repaint
        if (rec.dirtyAll) {
            // already the whole client
        } else if (rec.dirty.right <= rec.dirty.left || rec.dirty.bottom <= rec.dirty.top) {
            rec.dirty = r;
        } else {
            rec.dirty.left = std::min(rec.dirty.left, r.left);
            rec.dirty.top = std::min(rec.dirty.top, r.top);
            rec.dirty.right = std::max(rec.dirty.right, r.right);
            rec.dirty.bottom = std::max(rec.dirty.bottom, r.bottom);
        }
    } else {
        rec.dirtyAll = true;
    }
    if (erase) rec.erasePending = true;
    if (rec.paintPending) return true;
    if (!rec.loop->Post(rec.id, WM_PAINT, 0, 0, MsgKind::Paint)) return false;
    rec.paintPending = true;
    return true;
}

bool SetSize(WindowRec& rec, int32_t width, int32_t height) {
    {
        std::lock_guard<std::mutex> g(rec.mutex);
        if (rec.width == width && rec.height == height) return true;
        rec.width = width;
        rec.height = height;
    }
    // The class redraws the whole window on every size change.
    rec.loop->Post(rec.id, WM_SIZE, SIZE_RESTORED, MAKELPARAM(width, height), MsgKind::Size);
    Invalidate(rec, nullptr, true);
    return true;
}

void ClientSize(WindowRec& rec, int32_t* width, int32_t* height) {
    std::lock_guard<std::mutex> g(rec.mutex);
    *width = rec.width;
    *height = rec.height;
}

void FillWhiteRect(HDC dc, int32_t left, int32_t top, int32_t right, int32_t bottom) {
    SurfacePixels px;
    if (!dc || !GetSurfacePixels(dc, &px)) return;
    left = std::max(left, 0);
    top = std::max(top, 0);
    right = std::min(right, px.width);
    bottom = std::min(bottom, px.height);
    if (right <= left || bottom <= top) return;
    for (int32_t y = top; y < bottom; ++y)
        std::memset(px.bits + static_cast<size_t>(y) * px.pitch + static_cast<size_t>(left) * 3, 0xFF,
                    static_cast<size_t>(right - left) * 3);
}

void FillWhite(HDC dc, int32_t width, int32_t height) { FillWhiteRect(dc, 0, 0, width, height); }

HDC SyncSurface(WindowRec& rec) {
    int32_t w, h;
    ClientSize(rec, &w, &h);
    if (!rec.surface) {
        // Starts out in the class background, as if erased once.
        rec.surface = CreateWindowSurface(w, h);
        if (!rec.surface) return nullptr;
        FillWhite(rec.surface, w, h);
    } else if (rec.surfaceWidth != w || rec.surfaceHeight != h) {
        // Grown parts start white too.
        if (!ResizeWindowSurface(rec.surface, w, h)) return nullptr;
        if (w > rec.surfaceWidth) FillWhiteRect(rec.surface, rec.surfaceWidth, 0, w, h);
        if (h > rec.surfaceHeight) FillWhiteRect(rec.surface, 0, rec.surfaceHeight, w, h);
    }
    rec.surfaceWidth = w;
    rec.surfaceHeight = h;
    return rec.surface;
}

}  // namespace windowing

using namespace windowing;

namespace {

// Dispatches to the handler, falling through to DefWindowProc when the
// handler leaves handled false. rec is kept alive by the caller; the handler
// may destroy the window (and itself) meanwhile.
LRESULT Deliver(const std::shared_ptr<WindowRec>& rec, UINT msg, WPARAM wParam, LPARAM lParam) {
    HWND hwnd = rec->id;
    if (rec->destroyed) return 0;
    bool handled = true;
    LRESULT r = 0;
    if (rec->handler) r = rec->handler->HandleMessage(hwnd, msg, wParam, lParam, handled);
    else handled = false;
    if (!handled) r = DefWindowProc(hwnd, msg, wParam, lParam);
    return r;
}

bool Dispatch(LoopCore& loop, const QueuedMessage& m) {
    std::shared_ptr<WindowRec> rec = FindWindow(m.hwnd);
    if (!rec || rec->destroyed || rec->loop.get() != &loop) return false;
    switch (m.kind) {
    case MsgKind::Paint: {
        // Cleared before the handler runs: a repaint asked for while this
        // paint is drawn gives one more WM_PAINT.
        std::lock_guard<std::mutex> g(rec->mutex);
        rec->paintPending = false;
        break;
    }
    case MsgKind::Size:
        if (rec->x11) X11FollowSize(*rec);
        break;
    case MsgKind::Input:
        // Real pointer motion first shows the class cursor (the arrow);
        // the handler may pick another shape.
        if (m.msg == WM_MOUSEMOVE) loop.cursor = LoadCursorA(nullptr, IDC_ARROW);
        break;
    case MsgKind::Posted:
        break;
    }
    Deliver(rec, m.msg, m.wParam, m.lParam);
    if (m.kind == MsgKind::Input && rec->x11 && !rec->destroyed) X11ShowCursor(*rec, loop.cursor);
    return true;
}

std::shared_ptr<WindowRec> OwnedWindow(HWND hwnd) {
    std::shared_ptr<WindowRec> rec = FindWindow(hwnd);
    // The owner test comes first: only the owning thread reads destroyed.
    if (!rec || !OnOwnerThread(*rec) || rec->destroyed) return nullptr;
    return rec;
}

const char* const kCursorNames[] = {IDC_ARROW,    IDC_CROSS,  IDC_SIZEALL, IDC_SIZENWSE,
                                    IDC_SIZENESW, IDC_SIZEWE, IDC_SIZENS,  IDC_HAND};

}  // namespace

// ---- MessageLoop

struct MessageLoop::Impl {
    std::shared_ptr<LoopCore> core = std::make_shared<LoopCore>();
};

MessageLoop::MessageLoop() : impl_(std::make_unique<Impl>()) {}

MessageLoop::~MessageLoop() {
    // The thread is ending: its windows are forgotten without messages (their
    // handlers may be gone already), and posts to them fail from now on.
    LoopCore& core = *impl_->core;
    core.Close();
    std::vector<HWND> windows;
    windows.swap(core.windows);
    for (HWND hwnd : windows) {
        std::shared_ptr<WindowRec> rec = FindWindow(hwnd);
        if (!rec) continue;
        rec->destroyed = true;
        RemoveFromTable(hwnd);
        if (rec->x11) X11ReleaseWindow(*rec);
        if (rec->surface) DeleteDC(rec->surface);
        rec->surface = nullptr;
    }
    if (core.x11) X11CloseLoop(core);
}

MessageLoop& MessageLoop::ForCurrentThread() {
    thread_local MessageLoop loop;
    return loop;
}

namespace windowing {
std::shared_ptr<LoopCore> CurrentLoopShared() { return MessageLoop::ForCurrentThread().impl()->core; }
}  // namespace windowing

int MessageLoop::Pump() {
    LoopCore& core = *impl_->core;
    if (core.x11) X11Translate(core);
    uint64_t limit = core.LastSeq();
    int count = 0;
    QueuedMessage m;
    while (core.Take(limit, &m))
        if (Dispatch(core, m)) ++count;
    // Handlers may have made Xlib read events off the connection; turn them
    // into messages now so that Fd() tells the truth when we return.
    if (core.x11) X11Translate(core);
    if (core.x11) X11CloseIfIdle(core);
    return count;
}

int MessageLoop::WaitAndPump(uint32_t timeoutMs) {
    LoopCore& core = *impl_->core;
    if (!core.HasPending() && !(core.x11 && X11HasQueued(core)) && core.epollFd >= 0) {
        epoll_event ev[4];
        int timeout = timeoutMs > 0x7FFFFFFFu ? 0x7FFFFFFF : static_cast<int>(timeoutMs);
        epoll_wait(core.epollFd, ev, 4, timeout);
    }
    return Pump();
}

int MessageLoop::Fd() const { return impl_->core->epollFd; }

// ---- Windows

HWND CreateHeadlessWindow(WindowHandler* handler, int32_t width, int32_t height) {
    if (width < 0 || height < 0) return 0;
    const char* mode = getenv("TAMSK_WINDOW");
    if (mode && std::strcmp(mode, "x11") == 0) {
        // Show the window on the display, inside a top-level of its own.
        HWND hwnd = X11CreateInOwnTopLevel(handler, width, height);
        if (hwnd) return hwnd;
        DebugPrintf("tamsk: no X11 display, the window is headless\n");
    }
    auto rec = std::make_shared<WindowRec>();
    rec->handler = handler;
    rec->loop = CurrentLoopShared();
    rec->width = width;
    rec->height = height;
    if (!SyncSurface(*rec)) return 0;
    HWND hwnd = RegisterWindow(rec);
    // A new visible window is painted once, on a fresh background.
    Invalidate(*rec, nullptr, true);
    return hwnd;
}

BOOL DestroyWindow(HWND hwnd) {
    std::shared_ptr<WindowRec> rec = OwnedWindow(hwnd);
    if (!rec || rec->destroying) return FALSE;
    rec->destroying = true;
    Deliver(rec, WM_DESTROY, 0, 0);
    Deliver(rec, WM_NCDESTROY, 0, 0);
    rec->destroyed = true;
    RemoveFromTable(hwnd);
    auto& list = rec->loop->windows;
    list.erase(std::remove(list.begin(), list.end(), hwnd), list.end());
    if (rec->x11) X11ReleaseWindow(*rec);
    if (rec->surface) DeleteDC(rec->surface);
    rec->surface = nullptr;
    return TRUE;
}

BOOL IsWindow(HWND hwnd) {
    std::shared_ptr<WindowRec> rec = FindWindow(hwnd);
    return rec ? TRUE : FALSE;
}

BOOL GetClientRect(HWND hwnd, RECT* rect) {
    std::shared_ptr<WindowRec> rec = FindWindow(hwnd);
    if (!rec || !rect) return FALSE;
    int32_t w, h;
    ClientSize(*rec, &w, &h);
    *rect = RECT{0, 0, w, h};
    return TRUE;
}

BOOL SetClientSize(HWND hwnd, int32_t w, int32_t h) {
    std::shared_ptr<WindowRec> rec = FindWindow(hwnd);
    if (!rec || w < 0 || h < 0) return FALSE;
    return SetSize(*rec, w, h) ? TRUE : FALSE;
}

BOOL MoveWindow(HWND hwnd, int32_t x, int32_t y, int32_t w, int32_t h, BOOL repaint) {
    std::shared_ptr<WindowRec> rec = OwnedWindow(hwnd);
    if (!rec || w < 0 || h < 0) return FALSE;
    bool moved, resized;
    {
        std::lock_guard<std::mutex> g(rec->mutex);
        moved = rec->x != x || rec->y != y;
        resized = rec->width != w || rec->height != h;
        rec->x = x;
        rec->y = y;
    }
    // A new size repaints the whole window (the class redraws on size
    // changes); a plain move repaints only when asked.
    if (resized) SetSize(*rec, w, h);
    if ((moved || resized) && rec->x11) X11MoveResize(*rec, x, y);
    if (!resized && repaint) Invalidate(*rec, nullptr, true);
    return TRUE;
}

BOOL GetWindowOrigin(HWND hwnd, POINT* origin) {
    std::shared_ptr<WindowRec> rec = FindWindow(hwnd);
    if (!rec || !origin) return FALSE;
    std::lock_guard<std::mutex> g(rec->mutex);
    *origin = POINT{rec->x, rec->y};
    return TRUE;
}

BOOL PostMessage(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) {
    std::shared_ptr<WindowRec> rec = FindWindow(hwnd);
    if (!rec) return FALSE;
    return rec->loop->Post(hwnd, msg, wParam, lParam, MsgKind::Posted) ? TRUE : FALSE;
}

BOOL InvalidateRect(HWND hwnd, const RECT* rect, BOOL erase) {
    std::shared_ptr<WindowRec> rec = FindWindow(hwnd);
    if (!rec) return FALSE;
    return Invalidate(*rec, rect, erase != FALSE) ? TRUE : FALSE;
}

LRESULT SendMessage(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) {
    std::shared_ptr<WindowRec> rec = OwnedWindow(hwnd);
    if (!rec) return 0;
    return Deliver(rec, msg, wParam, lParam);
}

LRESULT DefWindowProc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) {
    std::shared_ptr<WindowRec> rec = OwnedWindow(hwnd);
    if (!rec) return 0;
    switch (msg) {
    case WM_ERASEBKGND: {
        // The class background is the system window colour, white.
        HDC dc = wParam ? reinterpret_cast<HDC>(wParam) : SyncSurface(*rec);
        int32_t w, h;
        ClientSize(*rec, &w, &h);
        FillWhite(dc, w, h);
        return 1;
    }
    case WM_PAINT: {
        PAINTSTRUCT ps;
        if (BeginPaint(hwnd, &ps)) EndPaint(hwnd, &ps);
        return 0;
    }
    default:
        return 0;
    }
}

// ---- Painting

HDC BeginPaint(HWND hwnd, PAINTSTRUCT* ps) {
    std::shared_ptr<WindowRec> rec = OwnedWindow(hwnd);
    if (!rec || !ps) return nullptr;
    HDC dc = SyncSurface(*rec);
    if (!dc) return nullptr;
    bool erase;
    RECT paint;
    {
        std::lock_guard<std::mutex> g(rec->mutex);
        RECT client{0, 0, rec->width, rec->height};
        if (rec->dirtyAll) {
            paint = client;
        } else {
            paint.left = std::max(rec->dirty.left, 0);
            paint.top = std::max(rec->dirty.top, 0);
            paint.right = std::min(rec->dirty.right, client.right);
            paint.bottom = std::min(rec->dirty.bottom, client.bottom);
            if (paint.right <= paint.left || paint.bottom <= paint.top) paint = RECT{0, 0, 0, 0};
        }
        erase = rec->erasePending;
        rec->erasePending = false;
        rec->dirtyAll = false;
        rec->dirty = RECT{0, 0, 0, 0};
    }
    ps->hdc = dc;
    ps->rcPaint = paint;
    // fErase tells the painter that the background still needs erasing.
    ps->fErase = FALSE;
    if (erase && !Deliver(rec, WM_ERASEBKGND, reinterpret_cast<WPARAM>(dc), 0)) ps->fErase = TRUE;
    if (rec->destroyed) return nullptr;
    return dc;
}

BOOL EndPaint(HWND hwnd, const PAINTSTRUCT* ps) {
    std::shared_ptr<WindowRec> rec = OwnedWindow(hwnd);
    if (!rec) return FALSE;
    // Only what the paint was asked for reaches the screen, as with a
    // paint clipped to its update region.
    ++rec->presents;
    if (rec->x11) X11Present(*rec, ps ? &ps->rcPaint : nullptr, true);
    return TRUE;
}

HDC GetDC(HWND hwnd) {
    std::shared_ptr<WindowRec> rec = OwnedWindow(hwnd);
    if (!rec) return nullptr;
    return SyncSurface(*rec);
}

int32_t ReleaseDC(HWND hwnd, HDC dc) {
    std::shared_ptr<WindowRec> rec = OwnedWindow(hwnd);
    if (!rec || !dc || dc != rec->surface) return 0;
    // Drawing through GetDC goes straight to the screen.
    ++rec->presents;
    if (rec->x11) X11Present(*rec, nullptr, true);
    return 1;
}

HDC GetWindowSurface(HWND hwnd) {
    std::shared_ptr<WindowRec> rec = OwnedWindow(hwnd);
    if (!rec) return nullptr;
    return SyncSurface(*rec);
}

uint32_t GetWindowPresentCount(HWND hwnd) {
    std::shared_ptr<WindowRec> rec = OwnedWindow(hwnd);
    return rec ? rec->presents : 0;
}

// ---- Pointer shapes

HCURSOR LoadCursorA(void*, const char* name) {
    if (!name) return 0;
    for (size_t i = 0; i < sizeof kCursorNames / sizeof kCursorNames[0]; ++i)
        if (std::strcmp(name, kCursorNames[i]) == 0) return i + 1;
    return 0;
}

HCURSOR SetCursor(HCURSOR cursor) {
    LoopCore& loop = CurrentLoop();
    HCURSOR previous = loop.cursor;
    loop.cursor = cursor;
    if (loop.x11) {
        for (HWND hwnd : loop.windows) {
            std::shared_ptr<WindowRec> rec = FindWindow(hwnd);
            if (rec && rec->x11) X11ShowCursor(*rec, cursor);
        }
    }
    return previous;
}

HCURSOR GetCursor() { return CurrentLoop().cursor; }

}  // namespace tamsk
