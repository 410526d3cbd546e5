/*
 * Checks how a control delivers its events to connected sinks, first with fires made directly on
 * the test's thread, then with requests made on another thread. The fixture creates a control,
 * finds its event connection point and connects recording sinks through it; the tests fire events
 * and read back what those sinks saw. Much of the checking is of lifetime: reference counts must
 * come back to one, string counts to where they began, and handlers may disconnect, connect or
 * release in the middle of a fire. Cross-thread requests need an active window and a pumping
 * control thread to arrive.
 */
#include "shell/events.h"

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "shell/control.h"
#include "shell/interfaces.h"
#include "tests/support/event_sink.h"
#include "tests/support/support.h"

namespace tamsk {
namespace {

using testing::ConnectEvents;
using testing::DisconnectEvents;
using testing::RecordingSink;
using testing::SinkCall;

class EventSourceTest : public ::testing::Test {
protected:
    // The string count is taken last, so strings still alive after creating the control belong to
    // the baseline and not to the test.
    void SetUp() override {
        control = CVeltro::Create();
        ASSERT_NE(control, nullptr);
        ASSERT_EQ(control->QueryInterface(IID_IConnectionPointContainer, reinterpret_cast<void**>(&cpc)), S_OK);
        ASSERT_EQ(cpc->FindConnectionPoint(DIID__IVeltroEvents, &cp), S_OK);
        bstrsAtStart = LiveBstrCount();
    }
    // The null checks let a test release these pointers early, provided it also nulls them. The
    // string count is compared only after the control's references are gone.
    void TearDown() override {
        if (cp) cp->Release();
        if (cpc) cpc->Release();
        if (control) control->Release();
        // Every string an event made has been freed again.
        EXPECT_EQ(LiveBstrCount(), bstrsAtStart);
    }
    // Connecting leaves the caller's own reference in place, so a test must still release each
    // sink it created. A refused connection is reported but does not stop the test, because
    // gtest's ASSERT macros cannot be used in a function that returns a value.
    DWORD Advise(IUnknown* sink) {
        DWORD cookie = 0;
        EXPECT_EQ(cp->Advise(sink, &cookie), S_OK);
        return cookie;
    }

    // Each of these three pointers owns one reference.
    CVeltro* control = nullptr;
    IConnectionPointContainer* cpc = nullptr;
    IConnectionPoint* cp = nullptr;
    long bstrsAtStart = 0;
};

TEST_F(EventSourceTest, ContainerHoldsTwoPointsInOrder) {
    IEnumConnectionPoints* e = nullptr;
    ASSERT_EQ(cpc->EnumConnectionPoints(&e), S_OK);
    IConnectionPoint* points[3] = {};
    ULONG got = 0;
    // Asking for three when two exist makes the enumerator run out: S_FALSE with a count of 2
    // shows that there is no third point.
    EXPECT_EQ(e->Next(3, points, &got), S_FALSE);
    ASSERT_EQ(got, 2u);
    IID iid;
    points[0]->GetConnectionInterface(&iid);
    EXPECT_EQ(iid, IID_IPropertyNotifySink);
    points[1]->GetConnectionInterface(&iid);
    EXPECT_EQ(iid, DIID__IVeltroEvents);
    // Pointer equality matters here: enumeration and lookup must hand out the same object, or a
    // sink connected through one would be missing from the other.
    EXPECT_EQ(points[1], cp);
    IConnectionPointContainer* back = nullptr;
    ASSERT_EQ(points[1]->GetConnectionPointContainer(&back), S_OK);
    EXPECT_EQ(back, cpc);
    back->Release();
    points[0]->Release();
    points[1]->Release();
    e->Release();

    // A non-null start value shows that the failed lookup itself writes null. The pointer is never
    // dereferenced.
    IConnectionPoint* none = reinterpret_cast<IConnectionPoint*>(1);
    EXPECT_EQ(cpc->FindConnectionPoint(IID_IDispatch, &none), CONNECT_E_NOCONNECTION);
    EXPECT_EQ(none, nullptr);
    EXPECT_EQ(cpc->FindConnectionPoint(DIID__IVeltroEvents, nullptr), E_POINTER);
    EXPECT_EQ(cpc->EnumConnectionPoints(nullptr), E_POINTER);
}

TEST_F(EventSourceTest, AdviseRefusals) {
    auto* plain = new RecordingSink(/*offerEvents=*/false);
    // Starting at 77 makes the later zero proof that a refused Advise clears the cookie. The
    // sink's count of 1 shows that the refusal kept no reference to it.
    DWORD cookie = 77;
    EXPECT_EQ(cp->Advise(plain, &cookie), CONNECT_E_CANNOTCONNECT);
    EXPECT_EQ(cookie, 0u);
    EXPECT_EQ(plain->Refs(), 1u);
    cookie = 77;
    EXPECT_EQ(cp->Advise(nullptr, &cookie), E_POINTER);
    EXPECT_EQ(cookie, 0u);
    EXPECT_EQ(cp->Advise(plain, nullptr), E_POINTER);
    plain->Release();
}

TEST_F(EventSourceTest, CookiesAreSlotNumbersAndFreedSlotsAreReused) {
    auto* a = new RecordingSink;
    auto* b = new RecordingSink;
    // The same sink twice: two connections, two cookies, two calls per event.
    EXPECT_EQ(Advise(a), 1u);
    EXPECT_EQ(Advise(a), 2u);
    EXPECT_EQ(Advise(b), 3u);
    control->events.FireSendMsgToClient("x");
    EXPECT_EQ(a->calls.size(), 2u);
    EXPECT_EQ(b->calls.size(), 1u);

    EXPECT_EQ(cp->Unadvise(1), S_OK);
    // Zero is never handed out, 1 was freed on the line above, 4 is one past the last slot and
    // 1000 is far outside. Slot 1 is then the free one, so the next Advise returns 1 again and not
    // 4.
    for (DWORD bad : {0u, 1u, 4u, 1000u}) EXPECT_EQ(cp->Unadvise(bad), CONNECT_E_NOCONNECTION) << bad;
    EXPECT_EQ(Advise(b), 1u);

    IEnumConnections* e = nullptr;
    ASSERT_EQ(cp->EnumConnections(&e), S_OK);
    CONNECTDATA cd[4] = {};
    ULONG got = 0;
    // Enumeration follows slot order, not the order of connecting: b was connected last but sits
    // in slot 1, giving b, a, b.
    EXPECT_EQ(e->Next(4, cd, &got), S_FALSE);
    ASSERT_EQ(got, 3u);
    EXPECT_EQ(cd[0].dwCookie, 1u);
    EXPECT_EQ(cd[0].pUnk, static_cast<IUnknown*>(b));
    EXPECT_EQ(cd[1].dwCookie, 2u);
    EXPECT_EQ(cd[1].pUnk, static_cast<IUnknown*>(a));
    EXPECT_EQ(cd[2].dwCookie, 3u);
    // Each returned entry carries its own reference, which must be dropped or the final counts of
    // 1 would not hold.
    for (ULONG i = 0; i < got; ++i) cd[i].pUnk->Release();
    e->Release();

    // The list lets go of its sinks with the control.
    control->Release();
    // Nulling each pointer after its release keeps TearDown from releasing it a second time.
    control = nullptr;
    cp->Release();
    cp = nullptr;
    cpc->Release();
    cpc = nullptr;
    EXPECT_EQ(a->Refs(), 1u);
    EXPECT_EQ(b->Refs(), 1u);
    a->Release();
    b->Release();
}

TEST_F(EventSourceTest, ArgumentLayoutOfBothEvents) {
    auto* sink = new RecordingSink;
    Advise(sink);
    control->events.FireRegionCompleted(7, "checkIsPolyCompleted");
    control->events.FireSendMsgToClient("stopped");
    // This must stop the test on failure, since the code below indexes both calls.
    ASSERT_EQ(sink->calls.size(), 2u);
    for (const SinkCall& c : sink->calls) {
        EXPECT_TRUE(c.iidNull);
        EXPECT_EQ(c.lcid, LOCALE_USER_DEFAULT);
        EXPECT_EQ(c.flags, DISPATCH_METHOD);
        EXPECT_EQ(c.cNamedArgs, 0u);
        EXPECT_TRUE(c.namedArgsNull);
        EXPECT_TRUE(c.outPointersNull);
    }
    const SinkCall& region = sink->calls[0];
    EXPECT_EQ(region.dispid, DISPID_RegionCompleted);
    EXPECT_EQ(region.cArgs, 2u);
    // The zone number in rgvarg[0], the text in rgvarg[1].
    EXPECT_EQ(region.vt[0], VT_I4);
    EXPECT_EQ(region.zone, 7);
    EXPECT_EQ(region.vt[1], VT_BSTR);
    EXPECT_EQ(region.text, "checkIsPolyCompleted");
    const SinkCall& msg = sink->calls[1];
    EXPECT_EQ(msg.dispid, DISPID_SendMsgToClient);
    EXPECT_EQ(msg.cArgs, 1u);
    EXPECT_EQ(msg.vt[0], VT_BSTR);
    EXPECT_EQ(msg.text, "stopped");
    sink->Release();
}

TEST_F(EventSourceTest, NoSinkAndFailingSinks) {
    // With no sink connected, both fires must simply return.
    control->events.FireSendMsgToClient("nobody");
    control->events.FireRegionCompleted(1, "nobody");
    auto* failing = new RecordingSink;
    // A failing result from one sink must not end the loop: the sink connected after it still gets
    // its call, with the text unchanged.
    failing->invokeResult = E_FAIL;
    auto* later = new RecordingSink;
    Advise(failing);
    Advise(later);
    control->events.FireRegionCompleted(3, "a&b");
    EXPECT_EQ(failing->calls.size(), 1u);
    ASSERT_EQ(later->calls.size(), 1u);
    EXPECT_EQ(later->calls[0].text, "a&b");
    failing->Release();
    later->Release();
}

// Handlers that re-enter the control. Run under the address checker, these
// catch a fire loop that keeps using freed sinks, lists or the control.
TEST_F(EventSourceTest, HandlerThatUnadvisesALaterSinkKeepsItFromBeingCalled) {
    auto* first = new RecordingSink;
    auto* second = new RecordingSink;
    Advise(first);
    DWORD secondCookie = Advise(second);
    second->Release();  // the connection holds the only reference now
    // The handler runs inside the fire, before the loop reaches the second slot. Removing that
    // connection drops the last outside reference to the second sink, so the test does not touch
    // it afterwards.
    first->onInvoke = [&](const SinkCall&) { EXPECT_EQ(cp->Unadvise(secondCookie), S_OK); };
    control->events.FireSendMsgToClient("x");
    EXPECT_EQ(first->calls.size(), 1u);
    first->Release();
}

TEST_F(EventSourceTest, HandlerThatUnadvisesItselfOrAdvisesMoreSinks) {
    auto* self = new RecordingSink;
    DWORD selfCookie = Advise(self);
    RecordingSink* added[8] = {};
    int n = 0;
    // Disconnecting itself makes this handler run only once. A second run would write past the
    // eight entries of the array.
    self->onInvoke = [&](const SinkCall&) {
        // Enough new connections to make the list grow under the loop.
        for (int i = 0; i < 8; ++i) {
            added[n] = new RecordingSink;
            Advise(added[n++]);
        }
        EXPECT_EQ(cp->Unadvise(selfCookie), S_OK);
    };
    self->Release();  // only the fire's own reference keeps it alive now
    control->events.FireSendMsgToClient("grow");
    ASSERT_EQ(n, 8);
    // Those that landed beyond the list's old extent are first called by
    // the next fire; all of them by that one.
    EXPECT_EQ(added[7]->calls.size(), 0u);
    control->events.FireSendMsgToClient("again");
    for (RecordingSink* s : added) {
        ASSERT_FALSE(s->Messages().empty());
        // Only the last message is compared, because a sink placed within the list's old extent
        // may already have received "grow".
        EXPECT_EQ(s->Messages().back(), "again");
        s->Release();
    }
}

TEST_F(EventSourceTest, HandlerThatReleasesTheControl) {
    auto* sink = new RecordingSink;
    auto* after = new RecordingSink;
    Advise(sink);
    Advise(after);
    // Both interface pointers go first, so that the handler's Release gives up the last reference
    // the test holds on the control.
    cp->Release();
    cp = nullptr;
    cpc->Release();
    cpc = nullptr;
    CVeltro* victim = control;
    control = nullptr;
    sink->onInvoke = [victim](const SinkCall&) { victim->Release(); };
    // The fire holds the control until it is done; then it goes.
    victim->events.FireSendMsgToClient("bye");
    // The loop carries on to the next sink even though the first one released the control. Counts
    // of 1 afterwards show that the connections were dropped, which happens when the control goes.
    EXPECT_EQ(after->calls.size(), 1u);
    EXPECT_EQ(sink->Refs(), 1u);
    EXPECT_EQ(after->Refs(), 1u);
    sink->Release();
    after->Release();
}

// ---- The hand-over from another thread

class EventHandOverTest : public EventSourceTest {
protected:
    // The base must run first, because connecting the sink needs the connection point it finds.
    void SetUp() override {
        EventSourceTest::SetUp();
        sink = new RecordingSink;
        Advise(sink);
    }
    void TearDown() override {
        sink->Release();
        EventSourceTest::TearDown();
    }
    void RequestFromOtherThread(const char* text) { RequestFromOtherThread(control, text); }
    // Takes the control as a parameter so that a test which has already nulled the fixture's
    // pointer can still use it.
    static void RequestFromOtherThread(CVeltro* target, const char* text) {
        std::thread t([target, text] { target->events.RequestSendMsgToClient(text); });
        // Joining fixes the order of successive requests. It also means a request cannot wait for
        // its delivery: this thread is blocked here and not pumping, so such a wait would never
        // end.
        t.join();
    }
    RecordingSink* sink = nullptr;
};

TEST_F(EventHandOverTest, RequestsArriveInOrderOnTheControlThreadWhenItPumps) {
    ASSERT_NE(control->ActivateInPlace(64, 48), 0u);
    RequestFromOtherThread("stopped");
    RequestFromOtherThread("FileErr");
    // Nothing is called from the requesting thread itself.
    EXPECT_TRUE(sink->calls.empty());
    // The calls are made on this thread while it waits, which is why the condition can read the
    // list without a lock.
    ASSERT_TRUE(testing::WaitUntil([&] { return sink->calls.size() >= 2; }, std::chrono::seconds(5)));
    EXPECT_EQ(sink->Messages(), (std::vector<std::string>{"stopped", "FileErr"}));
    for (const SinkCall& c : sink->calls) EXPECT_EQ(c.thread, std::this_thread::get_id());
    control->Deactivate();
}

TEST_F(EventHandOverTest, RequestsAreDroppedWithoutAWindowOrWhenItGoes) {
    // Of three requests, the first finds no window, the second loses its window before anything is
    // pumped, and only the third arrives, although a new window is active by then.
    RequestFromOtherThread("no window yet");
    ASSERT_NE(control->ActivateInPlace(64, 48), 0u);
    RequestFromOtherThread("window goes first");
    control->Deactivate();
    ASSERT_NE(control->ActivateInPlace(64, 48), 0u);
    RequestFromOtherThread("delivered");
    ASSERT_TRUE(testing::WaitUntil([&] { return !sink->calls.empty(); }, std::chrono::seconds(5)));
    // A condition that is never true makes this run for the full 50 ms, giving a stray delivery
    // time to show up before the list is compared.
    testing::WaitUntil([] { return false; }, std::chrono::milliseconds(50));
    EXPECT_EQ(sink->Messages(), (std::vector<std::string>{"delivered"}));
    control->Deactivate();
}

TEST_F(EventHandOverTest, ControlReleasedWithARequestOnItsWay) {
    ASSERT_NE(control->ActivateInPlace(64, 48), 0u);
    RequestFromOtherThread("late");
    cp->Release();
    cp = nullptr;
    cpc->Release();
    cpc = nullptr;
    // The control is released while still active, with the request undelivered. The sink can be
    // read afterwards because the fixture holds its own reference.
    control->Release();
    control = nullptr;
    testing::WaitUntil([] { return false; }, std::chrono::milliseconds(50));
    EXPECT_TRUE(sink->calls.empty());
}

TEST_F(EventHandOverTest, HandlerThatReleasesTheControlDuringDelivery) {
    ASSERT_NE(control->ActivateInPlace(64, 48), 0u);
    cp->Release();
    cp = nullptr;
    cpc->Release();
    cpc = nullptr;
    CVeltro* victim = control;
    control = nullptr;
    // The flag keeps an unexpected second delivery from releasing the control twice; it would show
    // up in the message list instead.
    sink->onInvoke = [victim, released = false](const SinkCall&) mutable {
        if (!released) victim->Release();
        released = true;
    };
    // Both requests are waiting before any pumping starts, so the second is still undelivered when
    // the first one's handler releases the control.
    RequestFromOtherThread(victim, "first");
    RequestFromOtherThread(victim, "second");
    ASSERT_TRUE(testing::WaitUntil([&] { return !sink->calls.empty(); }, std::chrono::seconds(5)));
    testing::WaitUntil([] { return false; }, std::chrono::milliseconds(50));
    // The control went after the first delivery, its window and the second
    // request with it.
    EXPECT_EQ(sink->Messages(), (std::vector<std::string>{"first"}));
}

}  // namespace
}  // namespace tamsk
