#include "shell/events.h"

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <mutex>
#include <new>
#include <string>

#include "platform/text/text.h"
#include "shell/control.h"
#include "shell/interfaces.h"

namespace tamsk {

namespace {

// Keeps the control alive across a fire: a sink may release the control's
// last outside reference from inside its handler. A control whose count is
// already 0 is being destroyed and is not revived.
class ControlHold {
public:
    explicit ControlHold(CVeltro* control) : control_(control->refCount.load() > 0 ? control : nullptr) {
        if (control_) control_->InternalAddRef();
    }
    // Must be the last thing the holder does: the control and everything in
    // it may be gone afterwards.
    void Release() {
        if (control_) control_->InternalRelease();
        control_ = nullptr;
    }
    bool Holds() const { return control_ != nullptr; }
    ~ControlHold() { Release(); }
    ControlHold(const ControlHold&) = delete;
    ControlHold& operator=(const ControlHold&) = delete;

private:
    CVeltro* control_;
};

// How an enumerated item is referenced: a connection through its sink, a
// point through itself (which counts with the control that owns it).
IUnknown* ItemUnknown(const CONNECTDATA& c) { return c.pUnk; }
IUnknown* ItemUnknown(IConnectionPoint* p) { return p; }

// An enumerator over a snapshot of items, each holding a reference while
// the enumerator lives.
template <class Interface, class Item, const IID& kIid>
class ListEnum final : public SingleInterfaceObject<Interface, kIid> {
public:
    static ListEnum* Create(const Item* items, ULONG n, ULONG pos) {
        auto* e = new (std::nothrow) ListEnum;
        if (!e) return nullptr;
        if (n) {
            e->items_ = static_cast<Item*>(std::calloc(n, sizeof(Item)));
            if (!e->items_) {
                delete e;
                return nullptr;
            }
        }
        for (ULONG i = 0; i < n; ++i) {
            e->items_[i] = items[i];
            ItemUnknown(e->items_[i])->AddRef();
        }
        e->count_ = n;
        e->pos_ = pos;
        return e;
    }

    HRESULT Next(ULONG c, Item* out, ULONG* pcFetched) override {
        if (pcFetched) *pcFetched = 0;
        if (!out || (!pcFetched && c != 1)) return E_POINTER;
        ULONG got = 0;
        while (got < c && pos_ < count_) {
            out[got] = items_[pos_++];
            ItemUnknown(out[got])->AddRef();
            ++got;
        }
        if (pcFetched) *pcFetched = got;
        return got == c ? S_OK : S_FALSE;
    }
    HRESULT Skip(ULONG c) override {
        ULONG left = count_ - pos_;
        pos_ += c < left ? c : left;
        return c <= left ? S_OK : S_FALSE;
    }
    HRESULT Reset() override {
        pos_ = 0;
        return S_OK;
    }
    HRESULT Clone(Interface** ppEnum) override {
        if (!ppEnum) return E_POINTER;
        *ppEnum = Create(items_, count_, pos_);
        return *ppEnum ? S_OK : E_OUTOFMEMORY;
    }

private:
    ~ListEnum() override {
        for (ULONG i = 0; i < count_; ++i) ItemUnknown(items_[i])->Release();
        std::free(items_);
    }

    Item* items_ = nullptr;
    ULONG count_ = 0;
    ULONG pos_ = 0;
};

using ConnectionEnum = ListEnum<IEnumConnections, CONNECTDATA, IID_IEnumConnections>;
using PointEnum = ListEnum<IEnumConnectionPoints, IConnectionPoint*, IID_IEnumConnectionPoints>;

// One connection point: a list of sinks, one slot per connection. The
// cookie of a connection is its slot number counted from 1; a freed slot
// is taken by the next connection. Used on the control's thread only.
class ConnectionPoint final : public IConnectionPoint {
public:
    ConnectionPoint(CVeltro* owner, IConnectionPointContainer* container, const IID& iid)
        : owner_(owner), container_(container), iid_(iid) {}
    ~ConnectionPoint() {
        for (uint32_t i = 0; i < capacity_; ++i) {
            IUnknown* sink = slots_[i];
            slots_[i] = nullptr;
            if (sink) sink->Release();
        }
        std::free(slots_);
    }
    ConnectionPoint(const ConnectionPoint&) = delete;
    ConnectionPoint& operator=(const ConnectionPoint&) = delete;

    // The point lives inside the control and counts with it.
    HRESULT QueryInterface(REFIID riid, void** ppv) override {
        if (!ppv) return E_POINTER;
        *ppv = nullptr;
        if (riid != IID_IUnknown && riid != IID_IConnectionPoint) return E_NOINTERFACE;
        *ppv = static_cast<IConnectionPoint*>(this);
        AddRef();
        return S_OK;
    }
    ULONG AddRef() override { return owner_->AddRef(); }
    ULONG Release() override { return owner_->Release(); }

    HRESULT GetConnectionInterface(IID* pIID) override {
        if (!pIID) return E_POINTER;
        *pIID = iid_;
        return S_OK;
    }
    HRESULT GetConnectionPointContainer(IConnectionPointContainer** ppCPC) override {
        if (!ppCPC) return E_POINTER;
        *ppCPC = container_;
        container_->AddRef();
        return S_OK;
    }
    HRESULT Advise(IUnknown* pUnkSink, DWORD* pdwCookie) override {
        if (pdwCookie) *pdwCookie = 0;
        if (!pUnkSink || !pdwCookie) return E_POINTER;
        IUnknown* sink = nullptr;
        if (FAILED(pUnkSink->QueryInterface(iid_, reinterpret_cast<void**>(&sink))) || !sink)
            return CONNECT_E_CANNOTCONNECT;
        uint32_t slot = 0;
        while (slot < capacity_ && slots_[slot]) ++slot;
        if (slot == capacity_ && !Grow()) {
            sink->Release();
            return CONNECT_E_ADVISELIMIT;
        }
        slots_[slot] = sink;
        *pdwCookie = slot + 1;
        return S_OK;
    }
    HRESULT Unadvise(DWORD dwCookie) override {
        if (dwCookie == 0 || dwCookie > capacity_ || !slots_[dwCookie - 1]) return CONNECT_E_NOCONNECTION;
        IUnknown* sink = slots_[dwCookie - 1];
        slots_[dwCookie - 1] = nullptr;
        sink->Release();
        return S_OK;
    }
    HRESULT EnumConnections(IEnumConnections** ppEnum) override {
        if (!ppEnum) return E_POINTER;
        *ppEnum = nullptr;
        uint32_t n = 0;
        for (uint32_t i = 0; i < capacity_; ++i)
            if (slots_[i]) ++n;
        CONNECTDATA* items = nullptr;
        if (n) {
            items = static_cast<CONNECTDATA*>(std::calloc(n, sizeof(CONNECTDATA)));
            if (!items) return E_OUTOFMEMORY;
        }
        uint32_t k = 0;
        for (uint32_t i = 0; i < capacity_; ++i)
            if (slots_[i]) items[k++] = CONNECTDATA{slots_[i], i + 1};
        *ppEnum = ConnectionEnum::Create(items, n, 0);
        std::free(items);
        return *ppEnum ? S_OK : E_OUTOFMEMORY;
    }

    // Slots are walked by index: a handler may advise (the list may move)
    // or unadvise (a slot not reached yet is then skipped) while a fire runs.
    uint32_t Capacity() const { return capacity_; }
    IUnknown* Slot(uint32_t i) const { return i < capacity_ ? slots_[i] : nullptr; }

private:
    bool Grow() {
        uint32_t next = capacity_ ? capacity_ * 2 : 4;
        if (next > 0x10000u) return false;
        auto* grown = static_cast<IUnknown**>(std::realloc(slots_, next * sizeof(IUnknown*)));
        if (!grown) return false;
        for (uint32_t i = capacity_; i < next; ++i) grown[i] = nullptr;
        slots_ = grown;
        capacity_ = next;
        return true;
    }

    CVeltro* owner_;
    IConnectionPointContainer* container_;
    IID iid_;
    IUnknown** slots_ = nullptr;
    uint32_t capacity_ = 0;
};

class PointContainer final : public IConnectionPointContainer {
public:
    explicit PointContainer(CVeltro* owner) : owner_(owner) {}

    // The container is one face of the control: its identity is the
    // control's.
    HRESULT QueryInterface(REFIID riid, void** ppv) override { return owner_->QueryInterface(riid, ppv); }
    ULONG AddRef() override { return owner_->AddRef(); }
    ULONG Release() override { return owner_->Release(); }

    HRESULT EnumConnectionPoints(IEnumConnectionPoints** ppEnum) override {
        if (!ppEnum) return E_POINTER;
        *ppEnum = PointEnum::Create(points, 2, 0);
        return *ppEnum ? S_OK : E_OUTOFMEMORY;
    }
    HRESULT FindConnectionPoint(REFIID riid, IConnectionPoint** ppCP) override {
        if (!ppCP) return E_POINTER;
        *ppCP = nullptr;
        for (IConnectionPoint* point : points) {
            IID iid;
            point->GetConnectionInterface(&iid);
            if (iid == riid) {
                point->AddRef();
                *ppCP = point;
                return S_OK;
            }
        }
        return CONNECT_E_NOCONNECTION;
    }

    IConnectionPoint* points[2] = {};

private:
    CVeltro* owner_;
};

}  // namespace

struct EventSource::Impl {
    explicit Impl(CVeltro* owner)
        : container(owner),
          propertyNotify(owner, &container, IID_IPropertyNotifySink),
          events(owner, &container, DIID__IVeltroEvents) {
        container.points[0] = &propertyNotify;
        container.points[1] = &events;
    }

    PointContainer container;
    ConnectionPoint propertyNotify;  // never used to notify
    ConnectionPoint events;

    // SendMsgToClient texts handed over by the read thread.
    std::mutex pendingMutex;
    std::deque<std::string> pending;
};

EventSource::EventSource(CVeltro* owner) : owner_(owner), impl_(new Impl(owner)) {}

EventSource::~EventSource() { delete impl_; }

IConnectionPointContainer* EventSource::Container() { return &impl_->container; }

namespace {

// Calls every sink of the point with one event. The argument array is made
// once and filled anew for each sink (a sink may change what it was given);
// results are ignored. Sinks advised during the fire into slots beyond the
// list's extent at its start are first called by the next fire.
void Fire(ConnectionPoint& point, DISPID dispid, UINT cArgs, LONG zoneNo, const char* text) {
    std::u16string wide = Utf8ToUtf16(text ? text : "", text ? std::strlen(text) : 0);
    VARIANT args[2];
    VariantInit(&args[0]);
    VariantInit(&args[1]);
    const uint32_t extent = point.Capacity();
    for (uint32_t i = 0; i < extent; ++i) {
        IUnknown* slot = point.Slot(i);
        if (!slot) continue;
        // Advise stored the sink's answer for the dispinterface: an IDispatch.
        auto* sink = static_cast<IDispatch*>(slot);
        sink->AddRef();
        VariantClear(&args[0]);
        VariantClear(&args[1]);
        BSTR bstr = SysAllocStringLen(wide.data(), static_cast<UINT>(wide.size()));
        if (bstr) {
            // The text goes last in the array, so a sink receives it first.
            VARIANT& textArg = cArgs == 2 ? args[1] : args[0];
            textArg.vt = VT_BSTR;
            textArg.bstrVal = bstr;
            if (cArgs == 2) {
                args[0].vt = VT_I4;
                args[0].lVal = zoneNo;
            }
            DISPPARAMS params{args, nullptr, cArgs, 0};
            sink->Invoke(dispid, IID_NULL, LOCALE_USER_DEFAULT, DISPATCH_METHOD, &params, nullptr, nullptr,
                         nullptr);
        }
        sink->Release();
    }
    VariantClear(&args[0]);
    VariantClear(&args[1]);
}

}  // namespace

void EventSource::FireRegionCompleted(LONG zoneNo, const char* text) {
    ControlHold hold(owner_);
    Fire(impl_->events, DISPID_RegionCompleted, 2, zoneNo, text);
    hold.Release();
}

void EventSource::FireSendMsgToClient(const char* text) {
    ControlHold hold(owner_);
    Fire(impl_->events, DISPID_SendMsgToClient, 1, 0, text);
    hold.Release();
}

void EventSource::RequestSendMsgToClient(const char* text) {
    HWND hwnd = owner_->Window();
    if (!hwnd) return;
    try {
        std::lock_guard<std::mutex> g(impl_->pendingMutex);
        impl_->pending.emplace_back(text ? text : "");
    } catch (...) {
        return;  // no memory for the copy: the request is not delivered
    }
    if (!PostMessage(hwnd, WM_TAMSK_NOTIFY, 0, 0)) {
        // The window has just gone: nothing queued here can reach the host.
        DropPending();
    }
}

void EventSource::DeliverPending() {
    ControlHold hold(owner_);
    while (true) {
        std::string text;
        {
            std::lock_guard<std::mutex> g(impl_->pendingMutex);
            if (impl_->pending.empty()) break;
            text.swap(impl_->pending.front());
            impl_->pending.pop_front();
        }
        FireSendMsgToClient(text.c_str());
        // A handler let go of the control's last reference: it goes once this
        // delivery ends, and what is still on its way goes with it.
        if (hold.Holds() && owner_->refCount.load() == 1) {
            DropPending();
            break;
        }
    }
    hold.Release();
}

void EventSource::DropPending() {
    std::lock_guard<std::mutex> g(impl_->pendingMutex);
    impl_->pending.clear();
}

}  // namespace tamsk
