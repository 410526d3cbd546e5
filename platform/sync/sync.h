// Threads and synchronisation for the control and its pipeline threads.
//
// Thread        a joinable thread that runs one routine with one pointer and
//               keeps the routine's exit code.
// ManualResetEvent  stays signalled from Set until Reset; Wait with a time-out,
//               Poll is a zero-wait test.
// CriticalSection   re-entrant lock.
// Condition     wakes threads that wait for a test of atomics to hold: who
//               changes what they test calls Notify afterwards.
// Sleep         sleeps at least the given number of milliseconds.
// InterruptibleSleep  sleeps up to the given time but returns early once the
//               flag it watches becomes non-zero; used wherever a stopping
//               control must not wait out a long pause.
// timeBeginPeriod/timeEndPeriod  a request counter with the usual pairing
//               rules; Linux timers need no resolution change.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <thread>

namespace tamsk {

// Exit code reported while a thread still runs.
constexpr uint32_t STILL_ACTIVE = 259;

using ThreadRoutine = uint32_t (*)(void* param);

class Thread {
public:
    Thread() = default;
    ~Thread();                 // joins a thread that is still running
    Thread(const Thread&) = delete;
    Thread& operator=(const Thread&) = delete;

    // Starts the routine; returns false when no thread could be created.
    bool Start(ThreadRoutine routine, void* param);
    // Waits until the routine has returned. Safe to call more than once.
    void Join();
    // Waits at most timeoutMs; returns true once the routine has returned.
    bool JoinFor(uint32_t timeoutMs);
    bool IsActive() const { return started_ && !finished_.load(); }
    // The routine's result, or STILL_ACTIVE while it runs.
    uint32_t ExitCode() const;
    // A small number that identifies the thread (0 before Start).
    uint32_t Id() const { return id_; }

private:
    std::thread thread_;
    bool started_ = false;
    std::atomic<bool> finished_{false};
    std::atomic<uint32_t> exitCode_{STILL_ACTIVE};
    uint32_t id_ = 0;
    std::mutex doneMutex_;
    std::condition_variable doneCv_;
};

class ManualResetEvent {
public:
    explicit ManualResetEvent(bool initiallySet = false) : set_(initiallySet) {}
    void Set();
    void Reset();
    // Returns true when the event is (or becomes) signalled within timeoutMs.
    bool Wait(uint32_t timeoutMs);
    bool Poll() const { return set_.load(); }

private:
    std::mutex mutex_;
    std::condition_variable cv_;
    std::atomic<bool> set_;
};

constexpr uint32_t INFINITE = 0xFFFFFFFFu;

class CriticalSection {
public:
    void Enter() { mutex_.lock(); }
    void Leave() { mutex_.unlock(); }
    bool TryEnter() { return mutex_.try_lock(); }

private:
    std::recursive_mutex mutex_;
};

// Holds a CriticalSection for one scope.
class Lock {
public:
    explicit Lock(CriticalSection& cs) : cs_(cs) { cs_.Enter(); }
    ~Lock() { cs_.Leave(); }
    Lock(const Lock&) = delete;
    Lock& operator=(const Lock&) = delete;

private:
    CriticalSection& cs_;
};

// A waiter tests its predicate under the condition's mutex and a notifier
// takes that mutex between its change and the wakeup, so no change made
// before Notify is missed; the predicate may read atomics and take other
// locks, but Notify must not be called with a lock the predicate takes.
class Condition {
public:
    void Notify() {
        { std::lock_guard<std::mutex> g(mutex_); }
        cv_.notify_all();
    }
    // Waits until done() holds or timeoutMs passes (INFINITE: no limit);
    // returns done().
    template <class Pred>
    bool WaitFor(uint32_t timeoutMs, Pred done) {
        std::unique_lock<std::mutex> g(mutex_);
        if (timeoutMs == 0xFFFFFFFFu) {
            cv_.wait(g, done);
            return true;
        }
        return cv_.wait_for(g, std::chrono::milliseconds(timeoutMs), done);
    }

private:
    std::mutex mutex_;
    std::condition_variable cv_;
};

void Sleep(uint32_t ms);

// Sleeps up to ms milliseconds, returning early (within about 5 ms) once
// *stopFlag is non-zero. Returns true when it was cut short by the flag.
bool InterruptibleSleep(uint32_t ms, const std::atomic<int32_t>& stopFlag);

// Timer-resolution requests (1 ms). Returns 0 (no error) for a period of
// at least 1; timeEndPeriod without a matching request returns 97.
uint32_t timeBeginPeriod(uint32_t periodMs);
uint32_t timeEndPeriod(uint32_t periodMs);
// Outstanding requests of the whole process.
int32_t TimerPeriodRequests();

}  // namespace tamsk
