// The control's embedding interfaces as a host uses them: the interface
// list and identity, aggregation, the fixed settings, windowed in-place
// activation through a site, view drawing and the extent's persistence.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "platform/com/registry.h"
#include "platform/com/storage.h"
#include "shell/control.h"
#include "shell/module.h"
#include "tests/support/event_sink.h"
#include "host/common/control_site.h"
#include "tests/support/playback_support.h"
#include "tests/support/support.h"

namespace tamsk {
namespace {

template <class I>
I* Query(IUnknown* from, const IID& iid) {
    void* p = nullptr;
    return SUCCEEDED(from->QueryInterface(iid, &p)) ? static_cast<I*>(p) : nullptr;
}

// COM identity rests on the IUnknown pointer alone, so two interfaces belong to one object exactly
// when this gives equal addresses. The result is counted like any other.
IUnknown* Identity(IUnknown* from) { return Query<IUnknown>(from, IID_IUnknown); }

struct Iface {
    const char* name;
    const IID* iid;
};
// Base interfaces are listed beside the derived ones because a host may ask for either, and
// QueryInterface compares IIDs without knowing about inheritance.
const Iface kAnswered[] = {
    {"IVeltro", &IID_IVeltro},
    {"IDispatch", &IID_IDispatch},
    {"IViewObjectEx", &IID_IViewObjectEx},
    {"IViewObject2", &IID_IViewObject2},
    {"IViewObject", &IID_IViewObject},
    {"IOleInPlaceObjectWindowless", &IID_IOleInPlaceObjectWindowless},
    {"IOleInPlaceObject", &IID_IOleInPlaceObject},
    {"IOleWindow", &IID_IOleWindow},
    {"IOleInPlaceActiveObject", &IID_IOleInPlaceActiveObject},
    {"IOleControl", &IID_IOleControl},
    {"IOleObject", &IID_IOleObject},
    {"IPersistStreamInit", &IID_IPersistStreamInit},
    {"IPersist", &IID_IPersist},
    {"ISupportErrorInfo", &IID_ISupportErrorInfo},
    {"IConnectionPointContainer", &IID_IConnectionPointContainer},
    {"ISpecifyPropertyPages", &IID_ISpecifyPropertyPages},
    {"IQuickActivate", &IID_IQuickActivate},
    {"IPersistStorage", &IID_IPersistStorage},
    {"IDataObject", &IID_IDataObject},
    {"IProvideClassInfo", &IID_IProvideClassInfo},
    {"IProvideClassInfo2", &IID_IProvideClassInfo2},
};

// Create hands over the object with a count of 1, which TearDown gives back. Tests that compare
// refCount rely on starting from exactly that.
struct ControlFixture : ::testing::Test {
    CVeltro* control = CVeltro::Create();
    // CVeltro reaches IUnknown through several interface bases, so a direct conversion would be
    // ambiguous; going through IVeltro picks one.
    IUnknown* unk() { return static_cast<IVeltro*>(control); }
    void TearDown() override {
        if (control) control->Release();
    }
};

TEST_F(ControlFixture, EveryInterfaceIsAnsweredWithOneIdentityAndItsOwnCount) {
    IUnknown* self = Identity(unk());
    ASSERT_TRUE(self);
    for (const Iface& i : kAnswered) {
        SCOPED_TRACE(i.name);
        // The cast inside Query does not adjust the address, so p is the very pointer the control
        // returned. Calling it as IUnknown works because every COM interface starts with those
        // three methods.
        IUnknown* p = Query<IUnknown>(unk(), *i.iid);
        ASSERT_TRUE(p);
        EXPECT_EQ(control->refCount.load(), 3u);  // ours, self, p
        // For the rest of the pass the count climbs to 4 with back and 5 with again; the three
        // releases bring it down to 2 for the next entry.
        IUnknown* back = Identity(p);
        EXPECT_EQ(back, self);
        // Asking an interface for itself gives the same pointer back.
        IUnknown* again = Query<IUnknown>(p, *i.iid);
        EXPECT_EQ(again, p);
        again->Release();
        back->Release();
        p->Release();
    }
    self->Release();
    // Only the fixture's count is left. Any entry whose AddRef and Release went to different
    // counters would show up here.
    EXPECT_EQ(control->refCount.load(), 1u);

    // A non-null start value makes the later null check meaningful: a refused request must clear
    // the result, not just leave it alone.
    void* none = reinterpret_cast<void*>(1);
    const IID unknown = {0x12345678, 1, 2, {3, 4, 5, 6, 7, 8, 9, 10}};
    EXPECT_EQ(unk()->QueryInterface(unknown, &none), E_NOINTERFACE);
    EXPECT_EQ(none, nullptr);
    EXPECT_EQ(unk()->QueryInterface(IID_IVeltro, nullptr), E_POINTER);
    // Not answered: a windowless-only or stream-only host gets no half form.
    EXPECT_EQ(Query<IUnknown>(unk(), IID_IPersistStream), nullptr);
}

TEST_F(ControlFixture, SharedBasesComeFromTheEarlierEntry) {
    // IPersist through IPersistStreamInit (not IPersistStorage), IOleWindow
    // through the in-place object (not the active object), IViewObject and
    // IViewObject2 through IViewObjectEx.
    auto* psi = Query<IPersistStreamInit>(unk(), IID_IPersistStreamInit);
    auto* persist = Query<IPersist>(unk(), IID_IPersist);
    // The static_cast applies the offset known at compile time, so equal addresses show which of
    // the duplicate bases answered the request.
    EXPECT_EQ(persist, static_cast<IPersist*>(psi));
    auto* ipo = Query<IOleInPlaceObject>(unk(), IID_IOleInPlaceObject);
    auto* win = Query<IOleWindow>(unk(), IID_IOleWindow);
    EXPECT_EQ(win, static_cast<IOleWindow*>(ipo));
    auto* vx = Query<IViewObjectEx>(unk(), IID_IViewObjectEx);
    auto* v = Query<IViewObject>(unk(), IID_IViewObject);
    EXPECT_EQ(v, static_cast<IViewObject*>(vx));
    auto* disp = Query<IDispatch>(unk(), IID_IDispatch);
    // IDispatch likewise has to be the base part of IVeltro, so both requests lead to the same
    // vtable.
    EXPECT_EQ(disp, static_cast<IDispatch*>(static_cast<IVeltro*>(control)));
    // Each of the seven queries added a count, even where two pointers are equal, so each pointer
    // is released once.
    for (IUnknown* p : std::initializer_list<IUnknown*>{psi, persist, ipo, win, vx, v, disp}) p->Release();
}

// An outer object that aggregates the control: it holds the inner
// IUnknown, answers IUnknown and IPersist itself and hands everything else
// to the inner object.
class Outer final : public IPersist {
public:
    // Interfaces obtained through inner still count on this object, since the control passes their
    // AddRef and Release to its outer unknown. Only the IUnknown held in inner keeps a count of
    // its own.
    HRESULT QueryInterface(REFIID riid, void** ppv) override {
        if (!ppv) return E_POINTER;
        if (riid == IID_IUnknown || riid == IID_IPersist) {
            *ppv = static_cast<IPersist*>(this);
            AddRef();
            return S_OK;
        }
        return inner ? inner->QueryInterface(riid, ppv) : E_NOINTERFACE;
    }
    ULONG AddRef() override { return ++refs; }
    // The object sits on a test's stack, so reaching zero deletes nothing; destroyed records the
    // event and the inner object is let go.
    ULONG Release() override {
        ULONG n = --refs;
        if (n == 0) {
            ++destroyed;
            // The member is cleared before the call because refs is already 0. An AddRef and
            // Release pair coming back from the inner object's teardown would enter this branch
            // again; with inner null it cannot release twice, and destroyed would then read 2 and
            // fail the test.
            IUnknown* i = inner;
            inner = nullptr;
            if (i) i->Release();
        }
        return n;
    }
    HRESULT GetClassID(CLSID* c) override {
        *c = IID_NULL;
        return S_OK;
    }
    // Owns the single count returned by CreateInstance. It must be the control's own IUnknown, as
    // any other interface would count on this object and keep it alive in a cycle.
    IUnknown* inner = nullptr;
    // The starting count belongs to the test that declared the object, which gives it up with an
    // explicit Release.
    ULONG refs = 1;
    int destroyed = 0;
};

TEST(Aggregation, TheOuterObjectIsTheIdentityAndTheInnerGoesOnceWithIt) {
    Outer outer;
    // Taken as a starting value, so that the checks hold whatever else in the process is holding
    // the module.
    long locks = ModuleLockCount();
    void* p = nullptr;
    // IUnknown is the one interface that may be asked for together with an outer object; the
    // Creation test below shows IVeltro being refused.
    ASSERT_EQ(CVeltro::CreateInstance(&outer, IID_IUnknown, &p), S_OK);
    outer.inner = static_cast<IUnknown*>(p);
    EXPECT_EQ(ModuleLockCount(), locks + 1);
    EXPECT_EQ(outer.refs, 1u);  // creation counts on the inner object only

    auto* veltro = Query<IVeltro>(outer.inner, IID_IVeltro);
    ASSERT_TRUE(veltro);
    EXPECT_EQ(outer.refs, 2u);  // handed out interfaces count on the outer
    // Asked through an interface of the control, not through inner, so the request travels to
    // Outer and comes back with its address.
    IUnknown* id = Identity(veltro);
    EXPECT_EQ(id, static_cast<IUnknown*>(static_cast<IPersist*>(&outer)));
    // The control's IPersist is hidden behind the outer one.
    auto* persist = Query<IPersist>(veltro, IID_IPersist);
    EXPECT_EQ(persist, static_cast<IPersist*>(&outer));
    auto* cpc = Query<IConnectionPointContainer>(veltro, IID_IConnectionPointContainer);
    ASSERT_TRUE(cpc);
    // One count from the declaration plus veltro, id, persist and cpc makes 5.
    EXPECT_EQ(outer.refs, 5u);
    for (IUnknown* u : std::initializer_list<IUnknown*>{cpc, persist, id, veltro}) u->Release();
    EXPECT_EQ(outer.refs, 1u);

    // The inner unknown answers from the control's own list.
    EXPECT_EQ(outer.inner->QueryInterface(IID_IUnknown, &p), S_OK);
    // This count went to the inner object and does not show in outer.refs. It has to be released
    // through inner, or the control would outlive the outer object and the lock count would stay
    // raised.
    EXPECT_EQ(p, outer.inner);
    outer.inner->Release();

    // Takes refs from 1 to 0, which releases the inner unknown and with it the control; the lock
    // count then returns to its starting value.
    outer.Release();
    EXPECT_EQ(outer.destroyed, 1);
    EXPECT_EQ(ModuleLockCount(), locks);
}

TEST(Aggregation, ReleasingThePlayingAggregateStopsEveryThreadFirst) {
    // Set while no playback thread is running, since changing the environment beside threads that
    // read it is not safe.
    setenv("TAMSK_AUDIO", "null", 1);
    // The options describe three seconds at 25 frames a second, 75 frames, with a sine tone. Both
    // streams are needed, as the thread count below expects a video and an audio thread.
    std::string clip = testing::SamplePath(
        "server_av.mp4",
        "-f lavfi -i testsrc=size=160x120:rate=25 -f lavfi -i sine=frequency=440:sample_rate=48000 -t 3 "
        "-c:v libx264 -pix_fmt yuv420p -c:a aac -shortest");
    ASSERT_FALSE(clip.empty());
    // A sanitizer starts a thread of its own with the process's first
    // other thread: let that happen before the count.
    std::thread([] {}).join();
    int baseline = testing::ThreadCount();
    Outer outer;
    void* p = nullptr;
    ASSERT_EQ(CVeltro::CreateInstance(&outer, IID_IUnknown, &p), S_OK);
    outer.inner = static_cast<IUnknown*>(p);
    auto* veltro = Query<IVeltro>(outer.inner, IID_IVeltro);
    // A plain downcast that adds no count. The pointer is good only while the aggregate lives, so
    // nothing may use it after outer.Release().
    auto* control = static_cast<CVeltro*>(veltro);
    ASSERT_TRUE(control->ActivateInPlace(160, 120));
    testing::PlayUrl(control, clip);
    // Read, video and audio threads.
    EXPECT_TRUE(testing::WaitUntil([&] { return testing::ThreadCount() >= baseline + 3; }, std::chrono::seconds(10)));

    // This count sits on Outer and has to go first; otherwise the next Release would take refs
    // from 2 to 1 and destroy nothing. No stop call precedes it, so the final release alone has to
    // end playback.
    veltro->Release();
    outer.Release();
    EXPECT_EQ(outer.destroyed, 1);
    // Joined already; the system may list an ended thread a moment longer.
    EXPECT_TRUE(testing::WaitUntil([&] { return testing::ThreadCount() <= baseline; }, std::chrono::seconds(5)))
        << testing::ThreadCount() << " threads, " << baseline << " before";
}

// A refused creation must leave three things as they were: the module's lock count, the outer
// object's count and, apart from being set to null, the caller's result.
TEST(Creation, FailuresCreateNothing) {
    long locks = ModuleLockCount();
    Outer outer;
    void* p = reinterpret_cast<void*>(1);
    struct Case {
        const char* name;
        IUnknown* outer;
        const IID* iid;
        void** ppv;
        HRESULT expected;
    } cases[] = {
        {"aggregated, not IUnknown", &outer, &IID_IVeltro, &p, CLASS_E_NOAGGREGATION},
        {"no result pointer", nullptr, &IID_IVeltro, nullptr, E_POINTER},
        {"an interface the control lacks", nullptr, &IID_IClassFactory, &p, E_NOINTERFACE},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Reset on each pass, because the case before may have left null behind and the check
        // below would then prove nothing.
        p = reinterpret_cast<void*>(1);
        EXPECT_EQ(CVeltro::CreateInstance(c.outer, *c.iid, c.ppv), c.expected);
        // The case without a result pointer gives the control nowhere to write, so p keeps its
        // non-null start value.
        if (c.ppv) {
            EXPECT_EQ(p, nullptr);
        }
        EXPECT_EQ(ModuleLockCount(), locks);
    }
    EXPECT_EQ(outer.refs, 1u);
}

// Covers answers that do not depend on a site, a window or the registry, so the bare control from
// the fixture is enough.
TEST_F(ControlFixture, FixedSettings) {
    auto* vx = Query<IViewObjectEx>(unk(), IID_IViewObjectEx);
    auto* ole = Query<IOleObject>(unk(), IID_IOleObject);
    auto* ctl = Query<IOleControl>(unk(), IID_IOleControl);
    auto* sei = Query<ISupportErrorInfo>(unk(), IID_ISupportErrorInfo);
    auto* pages = Query<ISpecifyPropertyPages>(unk(), IID_ISpecifyPropertyPages);
    auto* pci = Query<IProvideClassInfo2>(unk(), IID_IProvideClassInfo2);
    auto* data = Query<IDataObject>(unk(), IID_IDataObject);
    auto* ipo = Query<IOleInPlaceObjectWindowless>(unk(), IID_IOleInPlaceObjectWindowless);

    DWORD status = 0;
    EXPECT_EQ(vx->GetViewStatus(&status), S_OK);
    EXPECT_EQ(status, 3u);
    SIZEL size{};
    EXPECT_EQ(ole->GetExtent(DVASPECT_CONTENT, &size), S_OK);
    // OLE extents are in hundredths of a millimetre, 2540 to the inch, so the default of 5080 is
    // two inches each way.
    EXPECT_EQ(size.cx, 5080);
    EXPECT_EQ(size.cy, 5080);
    // IOleObject and IViewObjectEx both have a GetExtent, and GetNaturalExtent is a third way to
    // ask. All three must report the same size, or a host's layout would depend on which one it
    // calls.
    EXPECT_EQ(vx->GetExtent(DVASPECT_CONTENT, -1, nullptr, &size), S_OK);
    EXPECT_EQ(size.cx, 5080);
    DVEXTENTINFO info{sizeof info, DVEXTENT_CONTENT, {0, 0}};
    EXPECT_EQ(vx->GetNaturalExtent(DVASPECT_CONTENT, -1, nullptr, nullptr, &info, &size), S_OK);
    EXPECT_EQ(size.cy, 5080);
    EXPECT_EQ(ole->GetExtent(DVASPECT_ICON, &size), DV_E_DVASPECT);

    CONTROLINFO ci{};
    MSG msg{};
    EXPECT_EQ(ctl->GetControlInfo(&ci), E_NOTIMPL);
    EXPECT_EQ(ctl->OnMnemonic(&msg), E_NOTIMPL);
    // Freezing nests: two calls make 2, and three thaws end at 0, not -1. Without that floor the
    // surplus thaw would cancel the host's next freeze.
    EXPECT_EQ(ctl->FreezeEvents(TRUE), S_OK);
    EXPECT_EQ(ctl->FreezeEvents(TRUE), S_OK);
    EXPECT_EQ(control->freezeCount, 2);
    ctl->FreezeEvents(FALSE);
    ctl->FreezeEvents(FALSE);
    ctl->FreezeEvents(FALSE);
    EXPECT_EQ(control->freezeCount, 0);

    EXPECT_EQ(sei->InterfaceSupportsErrorInfo(IID_IVeltro), S_OK);
    // S_FALSE is a success code, so a caller has to compare with S_OK; SUCCEEDED would accept both
    // answers.
    EXPECT_EQ(sei->InterfaceSupportsErrorInfo(IID_IOleObject), S_FALSE);

    // Filled with junk first, so that zero and null can only come from the call. Having no pages
    // is reported as success with an empty list.
    CAUUID cau{7, reinterpret_cast<GUID*>(8)};
    EXPECT_EQ(pages->GetPages(&cau), S_OK);
    EXPECT_EQ(cau.cElems, 0u);
    EXPECT_EQ(cau.pElems, nullptr);

    // Here a missing list is an error code, unlike the empty page list above, yet the result
    // pointer must still be cleared.
    IEnumOLEVERB* verbs = reinterpret_cast<IEnumOLEVERB*>(1);
    EXPECT_EQ(ole->EnumVerbs(&verbs), OLEOBJ_E_NOVERBS);
    EXPECT_EQ(verbs, nullptr);
    EXPECT_EQ(ole->DoVerb(7, nullptr, nullptr, -1, 0, nullptr), E_NOTIMPL);

    GUID g{};
    EXPECT_EQ(pci->GetGUID(GUIDKIND_DEFAULT_SOURCE_DISP_IID, &g), S_OK);
    EXPECT_EQ(g, DIID__IVeltroEvents);
    ITypeInfo* ti = nullptr;
    // The type information has to describe the coclass, not its default interface; the kind and
    // the GUID are both checked for that reason.
    ASSERT_EQ(pci->GetClassInfo(&ti), S_OK);
    TYPEATTR* attr = nullptr;
    ASSERT_EQ(ti->GetTypeAttr(&attr), S_OK);
    EXPECT_EQ(attr->typekind, TKIND_COCLASS);
    EXPECT_EQ(attr->guid, CLSID_Veltro);
    // The attributes belong to the type information that gave them out, so they go back to it
    // before its own release.
    ti->ReleaseTypeAttr(attr);
    ti->Release();

    EXPECT_EQ(data->GetData(nullptr, nullptr), E_NOTIMPL);
    EXPECT_EQ(ipo->OnWindowMessage(WM_PAINT, 0, 0, nullptr), E_NOTIMPL);
    EXPECT_TRUE(control->windowOnly);

    for (IUnknown* p : std::initializer_list<IUnknown*>{vx, ole, ctl, sei, pages, pci, data, ipo}) p->Release();
}

// A temporary classes root: both hives in a fresh folder.
class RegistryScope {
public:
    // The user hive, the system hive and the per-user switch are redirected together, so that
    // registering within a test cannot reach the real registry files.
    RegistryScope() {
        Save("XDG_CONFIG_HOME", dir_.path() + "/user");
        Save("TAMSK_SYSTEM_REGISTRY", dir_.path() + "/system/registry");
        Save("TAMSK_PER_USER_REGISTRATION", "1");
    }
    // A variable that was unset before is removed again, not set to an empty string; the bool in
    // each saved pair tells those two states apart.
    ~RegistryScope() {
        for (auto& [name, old] : saved_) {
            if (old.first) setenv(name.c_str(), old.second.c_str(), 1);
            else unsetenv(name.c_str());
        }
    }

private:
    void Save(const std::string& name, const std::string& value) {
        // The pointer from getenv may go stale with the next setenv on the same name, so the value
        // is copied into saved_ before the variable changes.
        const char* old = std::getenv(name.c_str());
        saved_.push_back({name, {old != nullptr, old ? old : ""}});
        setenv(name.c_str(), value.c_str(), 1);
    }
    testing::TempDir dir_;
    std::vector<std::pair<std::string, std::pair<bool, std::string>>> saved_;
};

TEST_F(ControlFixture, UserTypeAndMiscStatusComeFromTheRegistry) {
    // Has to come before the first registry request, so that the not-registered answers below come
    // from an empty classes root and not from the machine's state.
    RegistryScope scope;
    auto* ole = Query<IOleObject>(unk(), IID_IOleObject);
    LPOLESTR name = reinterpret_cast<LPOLESTR>(1);
    DWORD misc = 7;
    EXPECT_EQ(ole->GetUserType(USERCLASSTYPE_FULL, &name), REGDB_E_CLASSNOTREG);
    EXPECT_EQ(name, nullptr);
    EXPECT_EQ(ole->GetMiscStatus(DVASPECT_CONTENT, &misc), REGDB_E_CLASSNOTREG);

    // Called directly in this process. The control object already exists, and its later answers
    // show that it reads the registry at each request and does not keep the earlier failure.
    ASSERT_EQ(DllRegisterServer(), S_OK);
    for (DWORD form : {USERCLASSTYPE_FULL, USERCLASSTYPE_SHORT}) {
        ASSERT_EQ(ole->GetUserType(form, &name), S_OK);
        EXPECT_EQ(std::u16string(name), u"Norvik Class");
        // The string is allocated for the caller, so each pass of the loop frees its own copy.
        CoTaskMemFree(name);
    }
    EXPECT_EQ(ole->GetMiscStatus(DVASPECT_CONTENT, &misc), S_OK);
    EXPECT_EQ(misc, 131473u);
    // Other aspects fall back to the class's default status.
    EXPECT_EQ(ole->GetMiscStatus(DVASPECT_ICON, &misc), S_OK);
    EXPECT_EQ(misc, 0u);

    auto* qa = Query<IQuickActivate>(unk(), IID_IQuickActivate);
    // Starts with a count that belongs to the test. It is given up only after the disconnect, when
    // the control no longer needs the sink.
    auto* sink = new testing::RecordingSink;
    QACONTAINER qc{};
    qc.cbSize = sizeof qc;
    qc.pUnkEventSink = sink;
    QACONTROL qctl{};
    qctl.cbSize = sizeof qctl;
    // One call connects the sink and reports the status values that a host would otherwise fetch
    // one by one, so the numbers must equal those from GetMiscStatus above and GetViewStatus.
    ASSERT_EQ(qa->QuickActivate(&qc, &qctl), S_OK);
    EXPECT_EQ(qctl.dwMiscStatus, 131473u);
    EXPECT_EQ(qctl.dwViewStatus, 3u);
    EXPECT_EQ(qctl.dwEventCookie, 1u);
    EXPECT_EQ(testing::DisconnectEvents(control, qctl.dwEventCookie), S_OK);
    sink->Release();
    qa->Release();
    ole->Release();
}

TEST_F(ControlFixture, InPlaceActivationThroughTheSiteMakesTheWindowAndDrawsThroughTheCompositor) {
    // The rectangle is given by its edges: 330 - 10 is 320 wide and 260 - 20 is 240 high, the
    // client size expected below.
    ControlSite site(0, RECT{10, 20, 330, 260});
    auto* ole = Query<IOleObject>(unk(), IID_IOleObject);
    auto* ipo = Query<IOleInPlaceObject>(unk(), IID_IOleInPlaceObject);
    auto* view = Query<IViewObject>(unk(), IID_IViewObject);
    HWND hwnd = 0;
    // Before activation there is no window, and the request has to fail instead of succeeding with
    // a zero handle.
    EXPECT_EQ(ipo->GetWindow(&hwnd), E_FAIL);
    ASSERT_EQ(ole->SetClientSite(&site), S_OK);
    ASSERT_EQ(ole->DoVerb(OLEIVERB_INPLACEACTIVATE, nullptr, &site, -1, 0, nullptr), S_OK);
    ASSERT_EQ(ipo->GetWindow(&hwnd), S_OK);
    EXPECT_EQ(hwnd, control->Window());
    RECT client{};
    GetClientRect(hwnd, &client);
    EXPECT_EQ(client.right, 320);
    EXPECT_EQ(client.bottom, 240);
    // Activating again keeps the window.
    EXPECT_EQ(ole->DoVerb(OLEIVERB_UIACTIVATE, nullptr, &site, -1, 0, nullptr), S_OK);
    EXPECT_EQ(control->Window(), hwnd);

    RECT moved{0, 0, 200, 100};
    EXPECT_EQ(ipo->SetObjectRects(&moved, &moved), S_OK);
    GetClientRect(hwnd, &client);
    EXPECT_EQ(client.right, 200);

    // The host's own surface: the compositor paints the window's colour
    // (nothing plays) into it.
    HDC dc = CreateCompatibleDC(nullptr);
    BITMAPINFO bi{};
    bi.bmiHeader.biSize = sizeof bi.bmiHeader;
    bi.bmiHeader.biWidth = 64;
    // A negative height makes the bitmap top-down, with the first row in memory at the top of the
    // picture.
    bi.bmiHeader.biHeight = -48;
    bi.bmiHeader.biPlanes = 1;
    bi.bmiHeader.biBitCount = 24;
    void* bits = nullptr;
    HBITMAP bmp = CreateDIBSection(dc, &bi, DIB_RGB_COLORS, &bits, nullptr, 0);
    HGDIOBJ old = SelectObject(dc, bmp);
    RECTL bounds{0, 0, 64, 48};
    EXPECT_EQ(view->Draw(DVASPECT_CONTENT, -1, nullptr, nullptr, nullptr, dc, &bounds, nullptr, nullptr, 0), S_OK);
    EXPECT_EQ(view->Draw(DVASPECT_ICON, -1, nullptr, nullptr, nullptr, dc, &bounds, nullptr, nullptr, 0),
              DV_E_DVASPECT);
    EXPECT_EQ(view->Draw(DVASPECT_CONTENT, -1, nullptr, nullptr, nullptr, dc, nullptr, nullptr, nullptr, 0),
              E_INVALIDARG);
    // The old bitmap goes back first, because GDI does not properly delete a bitmap that is still
    // selected into a device context.
    SelectObject(dc, old);
    DeleteObject(bmp);
    DeleteDC(dc);

    // The UI state is still on from the second verb, so this one call has to end both states. The
    // handle kept in hwnd then shows that the window itself is destroyed, not merely forgotten.
    EXPECT_EQ(ipo->InPlaceDeactivate(), S_OK);
    EXPECT_EQ(control->Window(), 0u);
    EXPECT_FALSE(IsWindow(hwnd));
    // The order is part of the check: the site hears of the UI state ending before the in-place
    // state, the reverse of how they began.
    EXPECT_EQ(site.log, "activate ui ui-off deactivate ");
    ole->SetClientSite(nullptr);
    // Clearing the client site must drop every count the control took on it, leaving the one the
    // site was made with.
    EXPECT_EQ(site.refs, 1u);
    for (IUnknown* p : std::initializer_list<IUnknown*>{ole, ipo, view}) p->Release();
}

// The window's focus and activation messages, while in place: focus makes
// the control UI-active and is told to the site, as is its loss; a click
// UI-activates it unless the container is being designed. Out of place
// they only reach default processing.
TEST_F(ControlFixture, FocusAndClicksUiActivateTheControlAndTellTheSite) {
    ControlSite site(0, RECT{0, 0, 160, 120});
    auto* ole = Query<IOleObject>(unk(), IID_IOleObject);
    auto* ipo = Query<IOleInPlaceObject>(unk(), IID_IOleInPlaceObject);
    ASSERT_EQ(ole->SetClientSite(&site), S_OK);
    ASSERT_EQ(ole->DoVerb(OLEIVERB_INPLACEACTIVATE, nullptr, &site, -1, 0, nullptr), S_OK);
    HWND hwnd = control->Window();
    ASSERT_NE(hwnd, 0u);
    // WM_MOUSEACTIVATE carries the hit-test code in the low word and the mouse message in the high
    // word; this is a left press inside the client area.
    const LPARAM click = MAKELPARAM(HTCLIENT, WM_LBUTTONDOWN);
    // The steps build on each other and cannot be reordered. Losing focus leaves the control
    // UI-active, so the design-mode step first ends that state itself, and its click must add
    // nothing to the log. The next click activates, and the last finds nothing to do.
    struct Step {
        UINT msg;
        LPARAM lParam;
        bool designing;
        bool uiDeactivateFirst;
        const char* logged;
    } steps[] = {
        {WM_SETFOCUS, 0, false, false, "ui focus "},
        {WM_KILLFOCUS, 0, false, false, "focus-off "},
        {WM_MOUSEACTIVATE, click, true, true, "ui-off "},
        {WM_MOUSEACTIVATE, click, false, false, "ui "},
        {WM_MOUSEACTIVATE, click, false, false, ""},  // UI-active already
    };
    for (const Step& st : steps) {
        SCOPED_TRACE(st.msg);
        site.designing = st.designing;
        // Cleared before the optional UIDeactivate, so that its "ui-off " belongs to this step's
        // expected text.
        site.log.clear();
        if (st.uiDeactivateFirst) {
            EXPECT_EQ(ipo->UIDeactivate(), S_OK);
        }
        // SendMessage returns only once the window procedure has run, so the log is complete when
        // it is compared.
        SendMessage(hwnd, st.msg, 0, st.lParam);
        EXPECT_EQ(site.log, st.logged);
    }
    EXPECT_EQ(ipo->InPlaceDeactivate(), S_OK);
    ole->SetClientSite(nullptr);
    EXPECT_EQ(site.refs, 1u);

    // A window made without a site: nothing to activate or tell.
    ASSERT_NE(control->ActivateInPlace(64, 48, 0), 0u);
    site.log.clear();
    for (UINT msg : {WM_SETFOCUS, WM_MOUSEACTIVATE, WM_KILLFOCUS}) SendMessage(control->Window(), msg, 0, click);
    EXPECT_EQ(site.log, "");
    control->Deactivate();
    for (IUnknown* p : std::initializer_list<IUnknown*>{ole, ipo}) p->Release();
}

// ---- Persistence

struct Saved {
    // The two functions form a pair. Load casts the medium without a check, so it must be given
    // only what the save function of the same entry produced. The medium comes back with a count
    // that the caller releases.
    const char* how;
    HRESULT (*save)(CVeltro*, IUnknown** medium);
    HRESULT (*load)(CVeltro*, IUnknown* medium);
};

HRESULT SaveToStream(CVeltro* c, IUnknown** medium) {
    IStream* s = nullptr;
    CreateMemoryStream(&s);
    auto* p = Query<IPersistStreamInit>(static_cast<IVeltro*>(c), IID_IPersistStreamInit);
    // TRUE asks the control to clear its dirty flag along with the save, which the test reads back
    // through IsDirty.
    HRESULT hr = p->Save(s, TRUE);
    p->Release();
    *medium = s;
    return hr;
}
HRESULT LoadFromStream(CVeltro* c, IUnknown* medium) {
    auto* s = static_cast<IStream*>(medium);
    // Saving leaves the position behind the last byte written; without the rewind the load would
    // find nothing to read.
    s->Seek(LARGE_INTEGER{0}, STREAM_SEEK_SET, nullptr);
    auto* p = Query<IPersistStreamInit>(static_cast<IVeltro*>(c), IID_IPersistStreamInit);
    HRESULT hr = p->Load(s);
    p->Release();
    return hr;
}
HRESULT SaveToStorage(CVeltro* c, IUnknown** medium) {
    IStorage* s = nullptr;
    CreateMemoryStorage(&s);
    auto* p = Query<IPersistStorage>(static_cast<IVeltro*>(c), IID_IPersistStorage);
    HRESULT hr = p->Save(s, TRUE);
    p->Release();
    *medium = s;
    return hr;
}
HRESULT LoadFromStorage(CVeltro* c, IUnknown* medium) {
    auto* p = Query<IPersistStorage>(static_cast<IVeltro*>(c), IID_IPersistStorage);
    // A storage has no current position, so nothing is rewound here, unlike in the stream version.
    HRESULT hr = p->Load(static_cast<IStorage*>(medium));
    p->Release();
    return hr;
}

TEST(Persistence, SaveAndLoadMoveOnlyTheExtent) {
    const Saved ways[] = {
        {"IPersistStreamInit", SaveToStream, LoadFromStream},
        {"IPersistStorage", SaveToStorage, LoadFromStorage},
    };
    for (const Saved& w : ways) {
        SCOPED_TRACE(w.how);
        CVeltro* a = CVeltro::Create();
        auto* ole = Query<IOleObject>(static_cast<IVeltro*>(a), IID_IOleObject);
        SIZEL size{1234, 567};
        ASSERT_EQ(ole->SetExtent(DVASPECT_CONTENT, &size), S_OK);
        ole->Release();
        // These three differ from the defaults on purpose. They are changed on a only, so any of
        // them turning up in b would mean that more than the extent was stored.
        a->put_UIMode(5);
        a->put_TimeOut(250);
        a->put_Audio(0);
        EXPECT_EQ(a->IsDirty(), S_OK);
        IUnknown* medium = nullptr;
        ASSERT_EQ(w.save(a, &medium), S_OK);
        EXPECT_EQ(a->IsDirty(), S_FALSE);

        CVeltro* b = CVeltro::Create();
        ASSERT_EQ(w.load(b, medium), S_OK);
        EXPECT_EQ(b->extent.cx, 1234);
        EXPECT_EQ(b->extent.cy, 567);
        // A start value that none of the checks expect shows that the getters write their result.
        LONG v = -1;
        b->get_UIMode(&v);
        // b keeps its own defaults: 0 and not 5 here, audio 1 and not 0, and a time-out of 1000
        // and not 250.
        EXPECT_EQ(v, 0);
        b->get_Audio(&v);
        EXPECT_EQ(v, 1);
        EXPECT_EQ(b->player.timeOutMs, 1000);
        medium->Release();
        a->Release();
        b->Release();
    }
}

TEST(Persistence, TheStreamHoldsTheTwoExtentValuesAndADamagedOneChangesNothing) {
    CVeltro* c = CVeltro::Create();
    IStream* s = nullptr;
    ASSERT_EQ(CreateMemoryStream(&s), S_OK);
    ASSERT_EQ(c->Save(s, FALSE), S_OK);
    STATSTG st{};
    s->Stat(&st, STATFLAG_NONAME);
    ULARGE_INTEGER max{};
    c->GetSizeMax(&max);
    // The announced maximum is also the exact size: 4 bytes of format, then twice a 2-byte type
    // and a 4-byte value, 4 + 2 * 6 = 16.
    EXPECT_EQ(st.cbSize.QuadPart, max.QuadPart);
    EXPECT_EQ(st.cbSize.QuadPart, 16u);  // format, then _cx and _cy as VT_UI4
    uint8_t bytes[16];
    s->Seek(LARGE_INTEGER{0}, STREAM_SEEK_SET, nullptr);
    s->Read(bytes, 16, nullptr);
    EXPECT_EQ(bytes[4], VT_UI4);
    EXPECT_EQ(bytes[10], VT_UI4);
    uint32_t cx;
    // The first value starts after the format and its type, at 4 + 2 = 6. That is not a multiple
    // of four, hence the copy instead of a pointer cast.
    std::memcpy(&cx, bytes + 6, 4);
    EXPECT_EQ(cx, 5080u);

    // The damage is placed late on purpose. Ten bytes hold the format and a whole _cx but no _cy,
    // and byte 10 is the type of _cy. In both cases the first value reads well, so a loader that
    // stored it at once would leave half an extent.
    struct Damage {
        const char* name;
        ULONG length;
        int byte;  // set to 0x7F, or -1
        HRESULT expected;
    } damages[] = {
        {"cut short", 10, -1, STG_E_READFAULT},
        {"another format", 16, 0, E_FAIL},
        {"another type", 16, 10, DISP_E_TYPEMISMATCH},
    };
    for (const Damage& d : damages) {
        SCOPED_TRACE(d.name);
        uint8_t copy[16];
        std::memcpy(copy, bytes, 16);
        if (d.byte >= 0) copy[d.byte] = 0x7F;
        IStream* bad = nullptr;
        CreateMemoryStream(&bad);
        bad->Write(copy, d.length, nullptr);
        bad->Seek(LARGE_INTEGER{0}, STREAM_SEEK_SET, nullptr);
        // The saved bytes hold 5080 for _cx, so 1 and 2 can only survive if the failed load wrote
        // neither member.
        c->extent = SIZEL{1, 2};
        EXPECT_EQ(c->Load(bad), d.expected);
        EXPECT_EQ(c->extent.cx, 1);
        EXPECT_EQ(c->extent.cy, 2);
        bad->Release();
    }
    IStorage* empty = nullptr;
    CreateMemoryStorage(&empty);
    // The pointer type selects the storage overload of Load. With no stream inside, the error
    // names a missing file and not a read fault.
    EXPECT_EQ(c->Load(empty), STG_E_FILENOTFOUND);
    empty->Release();
    s->Release();
    c->Release();
}

}  // namespace
}  // namespace tamsk
