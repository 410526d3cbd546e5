/*
 * Exercises the event, thread, lock, sleep and timer-period primitives, mostly by letting a second
 * thread act on an object on the test's stack. The test joins that thread before the object goes
 * out of scope. Time checks use a steady clock with slack on the bounds, and the long waits are
 * upper limits that a passing run does not reach.
 */
#include "platform/sync/sync.h"

#include <gtest/gtest.h>

#include <chrono>
#include <vector>

namespace tamsk {
namespace {

using Clock = std::chrono::steady_clock;

long MsSince(Clock::time_point t) {
    return static_cast<long>(std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - t).count());
}

TEST(ManualResetEvent, StaysSetUntilReset) {
    ManualResetEvent e;
    EXPECT_FALSE(e.Poll());
    EXPECT_FALSE(e.Wait(0));
    e.Set();
    // A set before the wait is seen by every later wait, not consumed.
    EXPECT_TRUE(e.Wait(0));
    EXPECT_TRUE(e.Wait(100));
    EXPECT_TRUE(e.Poll());
    e.Reset();
    EXPECT_FALSE(e.Poll());
}

TEST(ManualResetEvent, WaitTimesOutAndWakesOnSet) {
    ManualResetEvent e;
    auto t0 = Clock::now();
    EXPECT_FALSE(e.Wait(50));
    // The bound lies 5 ms under the requested 50, so a wait that ends slightly early by this clock
    // still passes.
    EXPECT_GE(MsSince(t0), 45);

    Thread setter;
    ASSERT_TRUE(setter.Start(
        [](void* p) -> uint32_t {
            // The delay normally lets the main thread block in Wait first; if it does not, the
            // event stays set and the result is the same.
            Sleep(30);
            static_cast<ManualResetEvent*>(p)->Set();
            return 0;
        },
        &e));
    EXPECT_TRUE(e.Wait(10000));
    setter.Join();
}

TEST(Thread, ExitCodeAndStillActive) {
    ManualResetEvent release;
    Thread t;
    ASSERT_TRUE(t.Start(
        [](void* p) -> uint32_t {
            static_cast<ManualResetEvent*>(p)->Wait(INFINITE);
            return 42;
        },
        &release));
    EXPECT_TRUE(t.IsActive());
    EXPECT_EQ(t.ExitCode(), STILL_ACTIVE);
    // A join that times out must leave the thread joinable, since the JoinFor after the release
    // has to succeed.
    EXPECT_FALSE(t.JoinFor(20));
    EXPECT_NE(t.Id(), 0u);
    release.Set();
    EXPECT_TRUE(t.JoinFor(10000));
    EXPECT_FALSE(t.IsActive());
    EXPECT_EQ(t.ExitCode(), 42u);
    t.Join();  // a second join is harmless
}

TEST(CriticalSection, IsReentrant) {
    CriticalSection cs;
    cs.Enter();
    cs.Enter();  // the owner may take it again
    {
        Lock again(cs);
    }
    cs.Leave();
    cs.Leave();
    // Fully released: another thread can take it.
    Thread t;
    // Only another thread can show this: the owner could enter again even if a Leave were missing.
    ASSERT_TRUE(t.Start(
        [](void* p) -> uint32_t { return static_cast<CriticalSection*>(p)->TryEnter() ? (static_cast<CriticalSection*>(p)->Leave(), 1u) : 0u; },
        &cs));
    t.Join();
    EXPECT_EQ(t.ExitCode(), 1u);
}

TEST(InterruptibleSleep, RunsFullTimeOrStopsEarly) {
    std::atomic<int32_t> stop{0};
    auto t0 = Clock::now();
    EXPECT_FALSE(InterruptibleSleep(40, stop));
    EXPECT_GE(MsSince(t0), 38);

    Thread t;
    ASSERT_TRUE(t.Start(
        [](void* p) -> uint32_t {
            Sleep(20);
            static_cast<std::atomic<int32_t>*>(p)->store(1);
            return 0;
        },
        &stop));
    t0 = Clock::now();
    EXPECT_TRUE(InterruptibleSleep(10000, stop));
    EXPECT_LT(MsSince(t0), 5000);
    t.Join();
}

TEST(TimerPeriod, RequestsArePaired) {
    // Counts are compared with this starting value, because other code in the process may already
    // hold requests.
    int32_t base = TimerPeriodRequests();
    EXPECT_EQ(timeBeginPeriod(1), 0u);
    EXPECT_EQ(timeBeginPeriod(1), 0u);
    EXPECT_EQ(TimerPeriodRequests(), base + 2);
    EXPECT_EQ(timeEndPeriod(1), 0u);
    EXPECT_EQ(timeEndPeriod(1), 0u);
    EXPECT_EQ(TimerPeriodRequests(), base);
    if (base == 0) {
        EXPECT_NE(timeEndPeriod(1), 0u);  // nothing left to undo
    }
    EXPECT_NE(timeBeginPeriod(0), 0u);
}

}  // namespace
}  // namespace tamsk
