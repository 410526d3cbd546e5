/*
 * Threads, events and pauses built on the standard library, with time-outs in milliseconds. A
 * started thread runs its routine in a lambda that publishes the exit code and a finished flag
 * under a mutex, which the timed join waits on. The event works alike, while the interruptible
 * sleep polls an atomic.
 */
#include "platform/sync/sync.h"

#include <chrono>

namespace tamsk {

namespace {
std::atomic<uint32_t> nextThreadId{1};
std::atomic<int32_t> timerRequests{0};
}  // namespace

Thread::~Thread() { Join(); }

bool Thread::Start(ThreadRoutine routine, void* param) {
    if (started_) return false;
    finished_ = false;
    exitCode_ = STILL_ACTIVE;
    id_ = nextThreadId.fetch_add(1);
    try {
        thread_ = std::thread([this, routine, param] {
            uint32_t code = routine(param);
            // Setting the flag under the mutex keeps JoinFor from missing the wakeup between its
            // test and its wait. The code is stored first, so whoever sees finished_ also sees the
            // result.
            std::lock_guard<std::mutex> g(doneMutex_);
            exitCode_ = code;
            finished_ = true;
            doneCv_.notify_all();
        });
    } catch (...) {
        // started_ is still false here, so Start can be tried again.
        id_ = 0;
        return false;
    }
    started_ = true;
    return true;
}

void Thread::Join() {
    if (thread_.joinable()) thread_.join();
}

bool Thread::JoinFor(uint32_t timeoutMs) {
    if (!started_) return true;
    {
        std::unique_lock<std::mutex> g(doneMutex_);
        if (!doneCv_.wait_for(g, std::chrono::milliseconds(timeoutMs),
                              [this] { return finished_.load(); }))
            return false;
    }
    Join();
    return true;
}

uint32_t Thread::ExitCode() const { return started_ ? exitCode_.load() : STILL_ACTIVE; }

void ManualResetEvent::Set() {
    std::lock_guard<std::mutex> g(mutex_);
    set_ = true;
    cv_.notify_all();
}

void ManualResetEvent::Reset() {
    std::lock_guard<std::mutex> g(mutex_);
    set_ = false;
}

bool ManualResetEvent::Wait(uint32_t timeoutMs) {
    std::unique_lock<std::mutex> g(mutex_);
    if (timeoutMs == INFINITE) {
        cv_.wait(g, [this] { return set_.load(); });
        return true;
    }
    return cv_.wait_for(g, std::chrono::milliseconds(timeoutMs), [this] { return set_.load(); });
}

void Sleep(uint32_t ms) { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); }

bool InterruptibleSleep(uint32_t ms, const std::atomic<int32_t>& stopFlag) {
    using clock = std::chrono::steady_clock;
    auto end = clock::now() + std::chrono::milliseconds(ms);
    while (true) {
        // Tested before the time, so a set flag gives true even when ms is 0.
        if (stopFlag.load() != 0) return true;
        auto now = clock::now();
        if (now >= end) return false;
        auto step = std::min<clock::duration>(end - now, std::chrono::milliseconds(5));
        std::this_thread::sleep_for(step);
    }
}

uint32_t timeBeginPeriod(uint32_t periodMs) {
    if (periodMs < 1) return 97;
    timerRequests.fetch_add(1);
    return 0;
}

uint32_t timeEndPeriod(uint32_t periodMs) {
    if (periodMs < 1) return 97;
    int32_t cur = timerRequests.load();
    // A failed exchange reloads cur, so cur is above 0 afterwards only if the decrement succeeded:
    // a count of 1 drops to 0 while cur stays 1.
    while (cur > 0 && !timerRequests.compare_exchange_weak(cur, cur - 1)) {
    }
    return cur > 0 ? 0 : 97;
}

int32_t TimerPeriodRequests() { return timerRequests.load(); }

}  // namespace tamsk
