#include "shell/control.h"

#include "platform/debug/debug.h"

namespace tamsk {

CVeltro::CVeltro() : events(this) { shell = this; }

CVeltro::~CVeltro() {
    // Ends the read thread and, through it, the workers; releases the frame
    // buffer and clears the loaded editors.
    get_Stop(0, nullptr);
    Deactivate();
}

CVeltro* CVeltro::Create() {
    auto* control = new (std::nothrow) CVeltro();
    if (control) control->AddRef();
    return control;
}

HRESULT CVeltro::QueryInterface(REFIID riid, void** ppv) {
    if (!ppv) return E_POINTER;
    *ppv = nullptr;
    if (riid == IID_IUnknown || riid == IID_IVeltro || riid == IID_IDispatch) {
        *ppv = static_cast<IVeltro*>(this);
    } else if (riid == IID_IConnectionPointContainer) {
        IConnectionPointContainer* cpc = events.Container();
        if (!cpc) return E_NOINTERFACE;
        *ppv = cpc;
    } else {
        return E_NOINTERFACE;
    }
    AddRef();
    return S_OK;
}

ULONG CVeltro::AddRef() { return ++refCount; }

ULONG CVeltro::Release() {
    ULONG n = --refCount;
    if (n == 0) delete this;
    return n;
}

// ---- What the record's subsystems ask of the component

void CVeltro::RequestClientMessage(const char* text) { events.RequestSendMsgToClient(text); }

void CVeltro::RaiseRegionCompleted(int32_t zoneNo, const char* text) { events.FireRegionCompleted(zoneNo, text); }

void CVeltro::HoldControl() { AddRef(); }

void CVeltro::ReleaseControl() { Release(); }

HWND CVeltro::ActivateInPlace(int32_t width, int32_t height, unsigned long parentXid) {
    if (window.load()) return window.load();
    HWND hwnd = parentXid ? CreateX11ChildWindow(this, parentXid, 0, 0, width, height)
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

bool CVeltro::SetObjectRects(const RECT& position) {
    HWND hwnd = window.load();
    if (!hwnd) return false;
    return MoveWindow(hwnd, position.left, position.top, position.right - position.left,
                      position.bottom - position.top, TRUE) != FALSE;
}

}  // namespace tamsk
