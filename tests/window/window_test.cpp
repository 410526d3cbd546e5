// Windows: lifetime and stale ids, re-entrant handlers, painting and its
// coalescing, the default procedure, the client size across threads.
#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "platform/window/window.h"

namespace tamsk {
namespace {

struct Msg {
    UINT msg;
    WPARAM w;
    LPARAM l;
};

// Logs every message into a log that may outlive it. Messages without a
// hook are passed on to the default procedure.
struct Handler final : WindowHandler {
    std::shared_ptr<std::vector<Msg>> log = std::make_shared<std::vector<Msg>>();
    std::map<UINT, std::function<LRESULT(HWND, WPARAM, LPARAM, bool&)>> on;

    LRESULT HandleMessage(HWND hwnd, UINT msg, WPARAM w, LPARAM l, bool& handled) override {
        log->push_back({msg, w, l});
        LRESULT r = 0;
        auto it = on.find(msg);
        if (it != on.end()) r = it->second(hwnd, w, l, handled);
        else handled = false;
        return r;
    }
    int Count(UINT msg) const {
        int n = 0;
        for (auto& m : *log) n += m.msg == msg;
        return n;
    }
};

void Pump() { MessageLoop::ForCurrentThread().Pump(); }

void FillSurface(HWND hwnd, uint8_t value) {
    SurfacePixels px;
    ASSERT_TRUE(GetSurfacePixels(GetWindowSurface(hwnd), &px));
    std::memset(px.bits, value, static_cast<size_t>(px.pitch) * px.height);
}

// The B, G, R bytes of one pixel of the window's surface, as 0xBBGGRR.
uint32_t PixelAt(HWND hwnd, int x, int y) {
    SurfacePixels px;
    if (!GetSurfacePixels(GetWindowSurface(hwnd), &px)) return 0xDEAD;
    const uint8_t* p = px.bits + y * px.pitch + x * 3;
    return p[0] << 16 | p[1] << 8 | p[2];
}

TEST(Window, StaleIdsFailHarmlessly) {
    auto* h = new Handler;
    auto log = h->log;
    HWND hwnd = CreateHeadlessWindow(h, 32, 24);
    ASSERT_NE(hwnd, 0u);
    Pump();
    log->clear();
    PostMessage(hwnd, WM_USER, 1, 1);
    InvalidateRect(hwnd, nullptr, FALSE);
    ASSERT_TRUE(DestroyWindow(hwnd));
    delete h;  // the owner goes first; what is still queued must not reach it
    Pump();

    ASSERT_EQ(log->size(), 2u);
    EXPECT_EQ((*log)[0].msg, WM_DESTROY);
    EXPECT_EQ((*log)[1].msg, WM_NCDESTROY);
    for (HWND id : {hwnd, HWND(0)}) {
        RECT r{1, 2, 3, 4};
        PAINTSTRUCT ps;
        EXPECT_FALSE(IsWindow(id));
        EXPECT_FALSE(PostMessage(id, WM_USER, 0, 0));
        EXPECT_FALSE(InvalidateRect(id, nullptr, FALSE));
        EXPECT_FALSE(GetClientRect(id, &r));
        EXPECT_FALSE(SetClientSize(id, 5, 5));
        EXPECT_EQ(SendMessage(id, WM_USER, 0, 0), 0);
        EXPECT_EQ(BeginPaint(id, &ps), nullptr);
        EXPECT_EQ(GetDC(id), nullptr);
        EXPECT_FALSE(DestroyWindow(id));
    }
    // A new window never takes the id of the old one.
    Handler other;
    HWND next = CreateHeadlessWindow(&other, 4, 4);
    EXPECT_NE(next, hwnd);
    DestroyWindow(next);
}

TEST(Window, PostsRacingWithDestroyAreDroppedSafely) {
    // Another thread keeps posting, invalidating and reading the size while
    // the window is destroyed and its handler freed, again and again.
    for (int round = 0; round < 50; ++round) {
        auto* h = new Handler;
        HWND hwnd = CreateHeadlessWindow(h, 64, 48);
        ASSERT_NE(hwnd, 0u);
        std::atomic<bool> go{true};
        std::thread poster([&] {
            RECT r;
            while (go) {
                PostMessage(hwnd, WM_USER, 0, 0);
                InvalidateRect(hwnd, nullptr, FALSE);
                GetClientRect(hwnd, &r);
            }
        });
        Pump();
        DestroyWindow(hwnd);
        delete h;
        Pump();
        go = false;
        poster.join();
        Pump();
    }
}

// Sends to itself while handling, makes another window, and destroys its
// own window (deleting itself on the final message) from two levels down.
// What it learns goes to a record outside it.
struct SelfDestroying final : WindowHandler {
    struct Seen {
        std::vector<UINT> order;
        LRESULT nested = -1, deeper = -1, sentAfter = -1;
        BOOL aliveAfter = TRUE, destroyed = FALSE, destroyAgain = TRUE;
        HWND made = 0;
        Handler second;
    };
    Seen* seen;
    explicit SelfDestroying(Seen* s) : seen(s) {}

    LRESULT HandleMessage(HWND self, UINT msg, WPARAM, LPARAM, bool& handled) override {
        Seen* s = seen;  // this object may be gone further down
        s->order.push_back(msg);
        switch (msg) {
        case WM_USER:
            s->nested = SendMessage(self, WM_USER + 1, 0, 0);
            s->aliveAfter = IsWindow(self);
            s->sentAfter = SendMessage(self, WM_USER + 3, 0, 0);
            return 0;
        case WM_USER + 1:
            s->deeper = SendMessage(self, WM_USER + 2, 0, 0);
            s->made = CreateHeadlessWindow(&s->second, 8, 8);
            PostMessage(self, WM_USER + 4, 0, 0);  // comes up after the window is gone
            s->destroyed = DestroyWindow(self);
            return 5;
        case WM_USER + 2:
            return 7;
        case WM_DESTROY:
            s->destroyAgain = DestroyWindow(self);  // already on its way
            return 0;
        case WM_NCDESTROY:
            delete this;
            return 0;
        default:
            handled = false;
            return 0;
        }
    }
};

TEST(Window, HandlersMayReenterSendAndDestroyTheirOwnWindow) {
    SelfDestroying::Seen seen;
    HWND hwnd = CreateHeadlessWindow(new SelfDestroying(&seen), 16, 16);
    Pump();
    seen.order.clear();
    PostMessage(hwnd, WM_USER, 0, 0);
    Pump();
    Pump();

    EXPECT_EQ(seen.order, (std::vector<UINT>{WM_USER, WM_USER + 1, WM_USER + 2, WM_DESTROY, WM_NCDESTROY}));
    EXPECT_EQ(seen.nested, 5);
    EXPECT_EQ(seen.deeper, 7);
    EXPECT_EQ(seen.sentAfter, 0);
    EXPECT_FALSE(seen.aliveAfter);
    EXPECT_TRUE(seen.destroyed);
    EXPECT_FALSE(seen.destroyAgain);
    EXPECT_TRUE(IsWindow(seen.made));
    DestroyWindow(seen.made);
}

TEST(Window, OnlyTheOwningThreadDispatchesAndDestroys) {
    Handler h;
    HWND hwnd = CreateHeadlessWindow(&h, 16, 16);
    Pump();
    std::thread([&] {
        PAINTSTRUCT ps;
        EXPECT_EQ(SendMessage(hwnd, WM_USER, 0, 0), 0);
        EXPECT_EQ(BeginPaint(hwnd, &ps), nullptr);
        EXPECT_FALSE(DestroyWindow(hwnd));
        EXPECT_TRUE(PostMessage(hwnd, WM_USER, 0, 0));
        MessageLoop::ForCurrentThread().Pump();  // a loop of its own: nothing of ours
    }).join();
    EXPECT_TRUE(IsWindow(hwnd));
    EXPECT_EQ(h.Count(WM_USER), 0);
    Pump();
    EXPECT_EQ(h.Count(WM_USER), 1);
    DestroyWindow(hwnd);
}

TEST(Paint, RequestsFromManyThreadsCoalesceIntoOnePaint) {
    Handler h;
    int paintsInsidePaint = 0;
    h.on[WM_PAINT] = [&](HWND self, WPARAM, LPARAM, bool&) {
        PAINTSTRUCT ps;
        if (paintsInsidePaint > 0) {
            --paintsInsidePaint;
            InvalidateRect(self, nullptr, FALSE);  // asked while painting
        }
        if (BeginPaint(self, &ps)) EndPaint(self, &ps);
        return LRESULT(0);
    };
    HWND hwnd = CreateHeadlessWindow(&h, 64, 48);
    Pump();
    EXPECT_EQ(h.Count(WM_PAINT), 1);  // a new window paints once

    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t)
        threads.emplace_back([&] {
            for (int i = 0; i < 2000; ++i) InvalidateRect(hwnd, nullptr, FALSE);
        });
    for (auto& t : threads) t.join();
    Pump();
    EXPECT_EQ(h.Count(WM_PAINT), 2);
    Pump();
    EXPECT_EQ(h.Count(WM_PAINT), 2);

    paintsInsidePaint = 1;
    InvalidateRect(hwnd, nullptr, FALSE);
    InvalidateRect(hwnd, nullptr, FALSE);
    Pump();
    EXPECT_EQ(h.Count(WM_PAINT), 3);
    Pump();
    EXPECT_EQ(h.Count(WM_PAINT), 4);  // the request made during the paint
    Pump();
    EXPECT_EQ(h.Count(WM_PAINT), 4);
    DestroyWindow(hwnd);
}

TEST(Paint, PaintRectangleIsTheUnionOfRequestsWithinTheClient) {
    Handler h;
    RECT got{-1, -1, -1, -1};
    h.on[WM_PAINT] = [&](HWND self, WPARAM, LPARAM, bool&) {
        PAINTSTRUCT ps;
        if (BeginPaint(self, &ps)) {
            got = ps.rcPaint;
            EndPaint(self, &ps);
        }
        return LRESULT(0);
    };
    HWND hwnd = CreateHeadlessWindow(&h, 100, 80);
    Pump();
    EXPECT_EQ(got.right, 100);
    EXPECT_EQ(got.bottom, 80);
    RECT a{10, 10, 20, 20}, b{50, 5, 200, 30};
    InvalidateRect(hwnd, &a, FALSE);
    InvalidateRect(hwnd, &b, FALSE);
    Pump();
    EXPECT_EQ(got.left, 10);
    EXPECT_EQ(got.top, 5);
    EXPECT_EQ(got.right, 100);
    EXPECT_EQ(got.bottom, 30);
    InvalidateRect(hwnd, &a, FALSE);
    InvalidateRect(hwnd, nullptr, FALSE);
    Pump();
    EXPECT_EQ(got.left, 0);
    EXPECT_EQ(got.right, 100);
    DestroyWindow(hwnd);
}

TEST(Paint, DefaultProcedureAnswersWhatHandlersPassOn) {
    // Each case: how the handler answers WM_ERASEBKGND and what a message
    // then returns and leaves on the surface (filled black beforehand).
    struct Case {
        const char* name;
        bool passOn;
        LRESULT handlerResult;
        UINT msg;
        LRESULT expected;
        uint32_t pixel;
    };
    const Case cases[] = {
        {"erase passed on fills white", true, 0, WM_ERASEBKGND, 1, 0xFFFFFF},
        {"erase handled stays as drawn", false, 0, WM_ERASEBKGND, 0, 0x000000},
        {"handled result is returned", false, 42, WM_USER, 42, 0x000000},
        {"unknown message passed on gives 0", true, 42, WM_USER, 0, 0x000000},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Handler h;
        h.on[c.msg] = [&](HWND, WPARAM, LPARAM, bool& handled) {
            handled = !c.passOn;
            return c.handlerResult;
        };
        HWND hwnd = CreateHeadlessWindow(&h, 20, 10);
        Pump();
        FillSurface(hwnd, 0);
        WPARAM dc = c.msg == WM_ERASEBKGND ? reinterpret_cast<WPARAM>(GetDC(hwnd)) : 0;
        EXPECT_EQ(SendMessage(hwnd, c.msg, dc, 0), c.expected);
        EXPECT_EQ(PixelAt(hwnd, 19, 9), c.pixel);
        DestroyWindow(hwnd);
    }
}

TEST(Paint, EraseRequestReachesBeginPaint) {
    // fErase says whether the background still needs erasing after
    // WM_ERASEBKGND: false when the default procedure did it.
    for (bool handlerErases : {false, true}) {
        SCOPED_TRACE(handlerErases ? "handler answers erase with 0" : "default erase");
        Handler h;
        std::vector<BOOL> fErase;
        h.on[WM_PAINT] = [&](HWND self, WPARAM, LPARAM, bool&) {
            PAINTSTRUCT ps;
            if (BeginPaint(self, &ps)) {
                fErase.push_back(ps.fErase);
                EndPaint(self, &ps);
            }
            return LRESULT(0);
        };
        if (handlerErases) h.on[WM_ERASEBKGND] = [](HWND, WPARAM, LPARAM, bool&) { return LRESULT(0); };
        HWND hwnd = CreateHeadlessWindow(&h, 8, 8);
        Pump();
        FillSurface(hwnd, 0);
        InvalidateRect(hwnd, nullptr, FALSE);
        Pump();
        EXPECT_EQ(PixelAt(hwnd, 3, 3), 0u);  // no erase asked: the picture stays
        InvalidateRect(hwnd, nullptr, TRUE);
        Pump();
        EXPECT_EQ(PixelAt(hwnd, 3, 3), handlerErases ? 0u : 0xFFFFFFu);
        EXPECT_EQ(h.Count(WM_ERASEBKGND), 2);  // at creation and when asked
        BOOL expect = handlerErases ? TRUE : FALSE;
        EXPECT_EQ(fErase, (std::vector<BOOL>{expect, FALSE, expect}));
        DestroyWindow(hwnd);
    }
}

TEST(Paint, SurfaceFollowsTheClientSizeAndKeepsItsPicture) {
    Handler h;
    HWND hwnd = CreateHeadlessWindow(&h, 10, 6);
    Pump();
    EXPECT_EQ(PixelAt(hwnd, 9, 5), 0xFFFFFFu);  // starts in the window colour
    FillSurface(hwnd, 0x40);
    ASSERT_TRUE(SetClientSize(hwnd, 20, 8));
    SurfacePixels px;
    ASSERT_TRUE(GetSurfacePixels(GetWindowSurface(hwnd), &px));
    EXPECT_EQ(px.width, 20);
    EXPECT_EQ(px.height, 8);
    EXPECT_EQ(PixelAt(hwnd, 9, 5), 0x404040u);
    EXPECT_EQ(PixelAt(hwnd, 15, 2), 0xFFFFFFu);
    EXPECT_EQ(PixelAt(hwnd, 3, 7), 0xFFFFFFu);
    EXPECT_EQ(GetDC(hwnd), GetWindowSurface(hwnd));

    // A window of no size still has a surface to paint on.
    ASSERT_TRUE(SetClientSize(hwnd, 0, 0));
    PAINTSTRUCT ps;
    HDC dc = BeginPaint(hwnd, &ps);
    ASSERT_NE(dc, nullptr);
    EXPECT_EQ(ps.rcPaint.right, 0);
    EXPECT_FALSE(GetSurfacePixels(dc, &px));
    EndPaint(hwnd, &ps);
    EXPECT_FALSE(SetClientSize(hwnd, -1, 5));
    DestroyWindow(hwnd);
}

TEST(Window, ClientSizeReadsAreWholeWhileAnotherThreadResizes) {
    Handler h;
    HWND hwnd = CreateHeadlessWindow(&h, 2, 1);
    std::atomic<bool> go{true};
    std::atomic<int> torn{0}, reads{0};
    std::thread reader([&] {
        RECT r;
        while (go) {
            if (!GetClientRect(hwnd, &r) || r.left != 0 || r.top != 0 || r.right != 2 * r.bottom) ++torn;
            ++reads;
        }
    });
    // Resizes until the reader has had plenty of chances to see a torn pair.
    int32_t last = 0;
    for (int i = 1; i <= 2000 || reads < 5000; ++i) {
        last = 1 + i % 3000;
        SetClientSize(hwnd, 2 * last, last);
    }
    go = false;
    reader.join();
    EXPECT_EQ(torn.load(), 0);
    EXPECT_GT(reads.load(), 0);

    Pump();
    ASSERT_GT(h.Count(WM_SIZE), 0);
    const Msg& lastSize = *std::find_if(h.log->rbegin(), h.log->rend(), [](const Msg& m) { return m.msg == WM_SIZE; });
    EXPECT_EQ(LOWORD(lastSize.l), uint32_t(2 * last));
    EXPECT_EQ(HIWORD(lastSize.l), uint32_t(last));
    EXPECT_EQ(h.Count(WM_PAINT), 1);
    SetClientSize(hwnd, 2 * last, last);  // unchanged: no WM_SIZE
    int sizes = h.Count(WM_SIZE);
    Pump();
    EXPECT_EQ(h.Count(WM_SIZE), sizes);
    DestroyWindow(hwnd);
}

TEST(Cursor, NamesMapToShapesAndSetCursorKeepsTheCurrentOne) {
    const char* names[] = {IDC_ARROW,    IDC_CROSS,  IDC_SIZEALL, IDC_SIZENWSE,
                           IDC_SIZENESW, IDC_SIZEWE, IDC_SIZENS,  IDC_HAND};
    std::vector<HCURSOR> seen;
    for (const char* n : names) {
        char copy[32];
        std::strcpy(copy, n);  // names compare as text, not as pointers
        HCURSOR c = LoadCursorA(nullptr, copy);
        EXPECT_NE(c, 0u) << n;
        EXPECT_EQ(std::count(seen.begin(), seen.end(), c), 0) << n;
        seen.push_back(c);
    }
    EXPECT_EQ(LoadCursorA(nullptr, "nope"), 0u);
    EXPECT_EQ(LoadCursorA(nullptr, nullptr), 0u);

    HCURSOR before = SetCursor(seen[2]);
    EXPECT_EQ(GetCursor(), seen[2]);
    EXPECT_EQ(SetCursor(seen[0]), seen[2]);
    SetCursor(before);
}

// The host's new rectangle: a new size is told and repainted whole, a
// plain move repaints only when asked, and only the owning thread moves.
TEST(Window, MoveWindowTakesTheHostsRectangle) {
    Handler h;
    HWND hwnd = CreateHeadlessWindow(&h, 100, 80);
    ASSERT_NE(hwnd, 0u);
    Pump();
    h.log->clear();
    struct Step {
        int32_t x, y, w, h;
        BOOL repaint;
        int sizes, paints;
    } steps[] = {
        {10, 20, 100, 80, FALSE, 0, 0},  // moved only
        {10, 20, 100, 80, TRUE, 0, 1},   // nothing changes, a repaint is asked for
        {10, 20, 160, 90, FALSE, 1, 1},  // resized: told and repainted anyway
        {0, 0, 0, 0, TRUE, 1, 1},        // down to nothing
    };
    for (const Step& st : steps) {
        SCOPED_TRACE(std::to_string(st.w) + "x" + std::to_string(st.h));
        h.log->clear();
        ASSERT_TRUE(MoveWindow(hwnd, st.x, st.y, st.w, st.h, st.repaint));
        Pump();
        EXPECT_EQ(h.Count(WM_SIZE), st.sizes);
        EXPECT_EQ(h.Count(WM_PAINT), st.paints);
        RECT r{};
        POINT at{};
        ASSERT_TRUE(GetClientRect(hwnd, &r));
        ASSERT_TRUE(GetWindowOrigin(hwnd, &at));
        EXPECT_EQ(r.right, st.w);
        EXPECT_EQ(r.bottom, st.h);
        EXPECT_EQ(at.x, st.x);
        EXPECT_EQ(at.y, st.y);
    }
    EXPECT_FALSE(MoveWindow(hwnd, 0, 0, -1, 10, FALSE));
    BOOL fromElsewhere = TRUE;
    std::thread([&] { fromElsewhere = MoveWindow(hwnd, 0, 0, 10, 10, FALSE); }).join();
    EXPECT_FALSE(fromElsewhere);
    DestroyWindow(hwnd);
    EXPECT_FALSE(MoveWindow(hwnd, 0, 0, 10, 10, FALSE));
}

TEST(X11, CreationFailsCleanlyWithoutADisplay) {
    // On a thread of its own, so that its loop opens (and fails) afresh.
    std::thread([] {
        const char* old = getenv("DISPLAY");
        std::string saved = old ? old : "";
        setenv("DISPLAY", "unix:59999", 1);
        Handler h;
        EXPECT_EQ(CreateX11TopLevel(100, 100, "t"), 0u);
        EXPECT_EQ(CreateX11ChildWindow(&h, 0x1234, 0, 0, 10, 10), 0u);
        EXPECT_EQ(h.log->size(), 0u);
        if (old) setenv("DISPLAY", saved.c_str(), 1);
        else unsetenv("DISPLAY");
    }).join();
}

}  // namespace
}  // namespace tamsk
