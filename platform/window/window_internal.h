// What the window core and its X11 backend share. Not for users of the layer.
#pragma once

#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "platform/window/window.h"

namespace tamsk::windowing {

struct X11Loop;
struct X11Window;

enum class MsgKind : uint8_t {
    Posted,  // PostMessage
    Paint,   // the one WM_PAINT an invalidation leaves pending
    Size,    // WM_SIZE after a size change: the backend follows first
    Input,   // mouse input from the display
};

struct QueuedMessage {
    uint64_t seq;
    HWND hwnd;
    UINT msg;
    WPARAM wParam;
    LPARAM lParam;
    MsgKind kind;
};

// The queue and wake-up descriptors of one thread's loop. Shared with every
// window of the loop, so a thread that found a window can still post to it
// while the loop is being torn down.
struct LoopCore {
    LoopCore();
    ~LoopCore();

    // Any thread. False once the loop has closed.
    bool Post(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam, MsgKind kind);
    // Takes the oldest message with a sequence number up to limit.
    bool Take(uint64_t limit, QueuedMessage* out);
    uint64_t LastSeq();
    bool HasPending();
    void Close();

    const std::thread::id owner;
    int eventFd = -1;  // readable while the queue is not empty
    int epollFd = -1;  // the loop's Fd(): eventFd and the display connection

    // Owning thread only.
    std::vector<HWND> windows;
    X11Loop* x11 = nullptr;
    HCURSOR cursor = 0;

private:
    std::mutex mutex_;
    std::deque<QueuedMessage> queue_;
    uint64_t nextSeq_ = 1;
    bool closed_ = false;
};

struct WindowRec {
    HWND id = 0;
    WindowHandler* handler = nullptr;
    std::shared_ptr<LoopCore> loop;

    // Any thread, under mutex.
    std::mutex mutex;
    int32_t x = 0, y = 0;  // the position in the parent
    int32_t width = 0, height = 0;
    bool paintPending = false;
    bool erasePending = false;
    bool dirtyAll = false;
    RECT dirty{0, 0, 0, 0};

    // Owning thread only.
    bool destroying = false;
    bool destroyed = false;
    HDC surface = nullptr;
    int32_t surfaceWidth = 0, surfaceHeight = 0;
    X11Window* x11 = nullptr;
    uint32_t presents = 0;  // paints and GetDC drawings finished
};

// The window table.
std::shared_ptr<WindowRec> FindWindow(HWND hwnd);
// Registers a new window with the calling thread's loop; returns its id.
HWND RegisterWindow(const std::shared_ptr<WindowRec>& rec);
LoopCore& CurrentLoop();
std::shared_ptr<LoopCore> CurrentLoopShared();
bool OnOwnerThread(const WindowRec& rec);
// Posts one WM_PAINT unless one is pending; erase asks for WM_ERASEBKGND.
bool Invalidate(WindowRec& rec, const RECT* rect, bool erase);
// Updates the locked client size; posts WM_SIZE and a repaint on change.
bool SetSize(WindowRec& rec, int32_t width, int32_t height);
void ClientSize(WindowRec& rec, int32_t* width, int32_t* height);
// The paint surface brought to the client size (owning thread).
HDC SyncSurface(WindowRec& rec);
// Paints the class background (white) into a surface, clipped to it.
void FillWhiteRect(HDC dc, int32_t left, int32_t top, int32_t right, int32_t bottom);
void FillWhite(HDC dc, int32_t width, int32_t height);

// ---- X11 backend hooks (x11.cpp). All run on the owning thread.
// Turns the display's queued events into messages of the loop.
void X11Translate(LoopCore& loop);
// True when the display has events that were read but not yet handled.
bool X11HasQueued(LoopCore& loop);
// Pushes the back buffer to the window: area (null: all of it), first
// converted from the paint surface when convert is set or the back buffer
// does not hold a picture yet.
void X11Present(WindowRec& rec, const RECT* area, bool convert);
void X11FollowSize(WindowRec& rec);
// Moves the X window to x, y and gives it the client size.
void X11MoveResize(WindowRec& rec, int32_t x, int32_t y);
void X11ShowCursor(WindowRec& rec, HCURSOR cursor);
// Destroys the X window (unless the server already did) and frees its data.
void X11ReleaseWindow(WindowRec& rec);
void X11CloseLoop(LoopCore& loop);
// Closes the loop's display once nothing of ours is left on it (no window,
// top-level or watched window), so that the process's Xlib error handlers
// go back to the host's; the next window opens a fresh connection.
void X11CloseIfIdle(LoopCore& loop);
// A window shown in a top-level window of its own that it keeps filling;
// closing or destroying one destroys the other.
HWND X11CreateInOwnTopLevel(WindowHandler* handler, int32_t width, int32_t height);

}  // namespace tamsk::windowing
