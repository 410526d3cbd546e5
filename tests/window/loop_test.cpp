// The message loop: posting from many threads, the pollable descriptor and
// the bounds of one Pump.
#include <poll.h>

#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "platform/window/window.h"

namespace tamsk {
namespace {

bool Readable(int fd) {
    pollfd p{fd, POLLIN, 0};
    return poll(&p, 1, 0) == 1 && (p.revents & POLLIN);
}

// Counts every WM_USER message and keeps what it carried.
struct Recorder final : WindowHandler {
    std::vector<std::pair<WPARAM, LPARAM>> got;
    int reposts = 0;  // WM_APP posts itself again this many times
    LRESULT HandleMessage(HWND hwnd, UINT msg, WPARAM w, LPARAM l, bool& handled) override {
        if (msg == WM_USER) got.emplace_back(w, l);
        else if (msg == WM_APP && reposts-- > 0) PostMessage(hwnd, WM_APP, 0, 0);
        else handled = false;
        return 0;
    }
};

TEST(MessageLoop, PostsFromFourThreadsArriveInPerThreadOrder) {
    constexpr int kThreads = 4, kPosts = 10000;
    Recorder rec;
    HWND hwnd = CreateHeadlessWindow(&rec, 16, 16);
    ASSERT_NE(hwnd, 0u);
    std::atomic<int> failedPosts{0};
    std::vector<std::thread> posters;
    for (int t = 0; t < kThreads; ++t)
        posters.emplace_back([&, t] {
            for (int i = 0; i < kPosts; ++i)
                if (!PostMessage(hwnd, WM_USER, static_cast<WPARAM>(t), i)) ++failedPosts;
        });
    // Pump while they post, so the queue is drained and filled at once.
    auto end = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (rec.got.size() < size_t(kThreads * kPosts) && std::chrono::steady_clock::now() < end)
        MessageLoop::ForCurrentThread().WaitAndPump(20);
    for (auto& p : posters) p.join();
    MessageLoop::ForCurrentThread().Pump();

    EXPECT_EQ(failedPosts.load(), 0);
    ASSERT_EQ(rec.got.size(), size_t(kThreads * kPosts));
    std::vector<LPARAM> next(kThreads, 0);
    for (auto& [t, i] : rec.got) {
        ASSERT_LT(t, WPARAM(kThreads));
        ASSERT_EQ(i, next[t]) << "thread " << t;
        ++next[t];
    }
    DestroyWindow(hwnd);
}

TEST(MessageLoop, FdIsReadableExactlyWhileMessagesWait) {
    MessageLoop& loop = MessageLoop::ForCurrentThread();
    Recorder rec;
    HWND hwnd = CreateHeadlessWindow(&rec, 16, 16);
    ASSERT_NE(hwnd, 0u);
    loop.Pump();  // the first paint of the new window
    EXPECT_FALSE(Readable(loop.Fd()));

    PostMessage(hwnd, WM_USER, 0, 0);
    PostMessage(hwnd, WM_USER, 0, 1);
    EXPECT_TRUE(Readable(loop.Fd()));
    EXPECT_EQ(loop.Pump(), 2);
    EXPECT_FALSE(Readable(loop.Fd()));

    // A post from another thread wakes a waiting loop long before its time-out.
    std::thread poster([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        PostMessage(hwnd, WM_USER, 0, 2);
    });
    auto start = std::chrono::steady_clock::now();
    int n = loop.WaitAndPump(20000);
    auto waited = std::chrono::steady_clock::now() - start;
    poster.join();
    if (n == 0) n = loop.WaitAndPump(20000);  // woken before the post landed
    EXPECT_EQ(n, 1);
    EXPECT_LT(waited, std::chrono::seconds(10));
    EXPECT_FALSE(Readable(loop.Fd()));

    // Messages to a window that went away leave nothing readable behind.
    PostMessage(hwnd, WM_USER, 0, 3);
    DestroyWindow(hwnd);
    EXPECT_EQ(loop.Pump(), 0);
    EXPECT_FALSE(Readable(loop.Fd()));
    EXPECT_EQ(rec.got.size(), 3u);
}

TEST(MessageLoop, PumpStopsAtWhatWasQueuedWhenItBegan) {
    // A handler that posts to itself must not keep one Pump going for ever.
    MessageLoop& loop = MessageLoop::ForCurrentThread();
    Recorder rec;
    rec.reposts = 3;
    HWND hwnd = CreateHeadlessWindow(&rec, 16, 16);
    loop.Pump();
    PostMessage(hwnd, WM_APP, 0, 0);
    EXPECT_EQ(loop.Pump(), 1);
    EXPECT_EQ(loop.Pump(), 1);
    EXPECT_EQ(loop.Pump(), 1);
    EXPECT_EQ(loop.Pump(), 1);
    EXPECT_EQ(loop.Pump(), 0);
    DestroyWindow(hwnd);
}

TEST(MessageLoop, WindowsOfAnEndedThreadAreForgotten) {
    Recorder rec;
    HWND hwnd = 0;
    std::thread([&] {
        hwnd = CreateHeadlessWindow(&rec, 8, 8);
        PostMessage(hwnd, WM_USER, 0, 0);
    }).join();
    ASSERT_NE(hwnd, 0u);
    EXPECT_FALSE(IsWindow(hwnd));
    EXPECT_FALSE(PostMessage(hwnd, WM_USER, 0, 0));
    EXPECT_FALSE(InvalidateRect(hwnd, nullptr, FALSE));
    EXPECT_TRUE(rec.got.empty());
}

}  // namespace
}  // namespace tamsk
