#include "shell/control.h"

#include "platform/debug/debug.h"
#include "shell/module.h"

namespace tamsk {

CVeltro::CVeltro() : events(this) {
    shell = this;
    LockModule();
}

CVeltro::~CVeltro() {
    UnlockModule();
    // Ends the read thread and, through it, the workers; releases the frame
    // buffer and clears the loaded editors.
    get_Stop(0, nullptr);
    Deactivate();
}

CVeltro* CVeltro::Create() {
    auto* control = new (std::nothrow) CVeltro();
    if (control) control->InternalAddRef();
    return control;
}

namespace {

// The interfaces the control answers, in the order they are looked up.
// Where two entries share a base (IPersist, IOleWindow, IViewObject), the
// first entry's path is the one handed out.
using Cast = void* (*)(CVeltro*);
struct InterfaceEntry {
    const IID* iid;
    Cast cast;
};
template <class I>
void* As(CVeltro* c) {
    return static_cast<I*>(c);
}
template <class I, class Via>
void* AsVia(CVeltro* c) {
    return static_cast<I*>(static_cast<Via*>(c));
}
void* AsContainer(CVeltro* c) { return c->events.Container(); }

const InterfaceEntry kInterfaces[] = {
    {&IID_IVeltro, As<IVeltro>},
    {&IID_IDispatch, AsVia<IDispatch, IVeltro>},
    {&IID_IViewObjectEx, As<IViewObjectEx>},
    {&IID_IViewObject2, As<IViewObject2>},
    {&IID_IViewObject, As<IViewObject>},
    {&IID_IOleInPlaceObjectWindowless, As<IOleInPlaceObjectWindowless>},
    {&IID_IOleInPlaceObject, As<IOleInPlaceObject>},
    {&IID_IOleWindow, AsVia<IOleWindow, IOleInPlaceObject>},
    {&IID_IOleInPlaceActiveObject, As<IOleInPlaceActiveObject>},
    {&IID_IOleControl, As<IOleControl>},
    {&IID_IOleObject, As<IOleObject>},
    {&IID_IPersistStreamInit, As<IPersistStreamInit>},
    {&IID_IPersist, AsVia<IPersist, IPersistStreamInit>},
    {&IID_ISupportErrorInfo, As<ISupportErrorInfo>},
    {&IID_IConnectionPointContainer, AsContainer},
    {&IID_ISpecifyPropertyPages, As<ISpecifyPropertyPages>},
    {&IID_IQuickActivate, As<IQuickActivate>},
    {&IID_IPersistStorage, As<IPersistStorage>},
    {&IID_IDataObject, As<IDataObject>},
    {&IID_IProvideClassInfo, AsVia<IProvideClassInfo, IProvideClassInfo2>},
    {&IID_IProvideClassInfo2, As<IProvideClassInfo2>},
};

}  // namespace

HRESULT CVeltro::InternalQueryInterface(REFIID riid, void** ppv) {
    if (!ppv) return E_POINTER;
    *ppv = nullptr;
    if (riid == IID_IUnknown) {
        // The identity: the inner IUnknown when aggregated, else the first
        // interface's.
        *ppv = outerUnknown ? InnerUnknown() : static_cast<IUnknown*>(static_cast<IVeltro*>(this));
        InternalAddRef();
        return S_OK;
    }
    for (const InterfaceEntry& e : kInterfaces) {
        if (*e.iid != riid) continue;
        *ppv = e.cast(this);
        if (!*ppv) return E_NOINTERFACE;
        // Handed out through the delegating IUnknown: an aggregate's outer
        // object counts it.
        AddRef();
        return S_OK;
    }
    return E_NOINTERFACE;
}

HRESULT CVeltro::QueryInterface(REFIID riid, void** ppv) {
    if (outerUnknown) return outerUnknown->QueryInterface(riid, ppv);
    return InternalQueryInterface(riid, ppv);
}

ULONG CVeltro::AddRef() { return outerUnknown ? outerUnknown->AddRef() : InternalAddRef(); }

ULONG CVeltro::Release() { return outerUnknown ? outerUnknown->Release() : InternalRelease(); }

ULONG CVeltro::InternalAddRef() { return ++refCount; }

ULONG CVeltro::InternalRelease() {
    ULONG n = --refCount;
    if (n == 0) delete this;
    return n;
}

// ---- What the record's subsystems ask of the component

void CVeltro::RequestClientMessage(const char* text) { events.RequestSendMsgToClient(text); }

void CVeltro::RaiseRegionCompleted(int32_t zoneNo, const char* text) { events.FireRegionCompleted(zoneNo, text); }

// The hold is on the control itself, never on an outer object that may
// already be gone by the time the handler returns.
void CVeltro::HoldControl() { InternalAddRef(); }

void CVeltro::ReleaseControl() { InternalRelease(); }

HWND CVeltro::ActivateInPlace(int32_t width, int32_t height, unsigned long parentXid, int32_t x, int32_t y) {
    if (window.load()) return window.load();
    HWND hwnd = parentXid ? CreateX11ChildWindow(this, parentXid, x, y, width, height)
                          : CreateHeadlessWindow(this, width, height);
    window = hwnd;
    return hwnd;
}

void CVeltro::Deactivate() {
    HWND hwnd = window.load();
    // Only the thread that owns the window can destroy it; elsewhere the
    // window (and its handler, this control) stays as it is.
    if (hwnd && !DestroyWindow(hwnd)) return;
    window = 0;
    // A request that raced the destruction posted to the old window, which
    // drops its message: its text must not wait for the next window.
    events.DropPending();
}

bool CVeltro::MoveControlWindow(const RECT& position) {
    HWND hwnd = window.load();
    if (!hwnd) return false;
    return MoveWindow(hwnd, position.left, position.top, position.right - position.left,
                      position.bottom - position.top, TRUE) != FALSE;
}

}  // namespace tamsk
