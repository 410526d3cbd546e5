// The framework parts of the control: view drawing, windowed in-place
// activation, the control and object interfaces, quick activation, data
// object and class info. Everything runs on the control's thread.
#include "shell/framework.h"

#include <cstdlib>

#include "platform/com/registry.h"
#include "platform/text/text.h"
#include "platform/window/window.h"
#include "shell/control.h"
#include "shell/type_library.h"

namespace tamsk {

namespace {

// Swaps a held interface pointer for another, moving one reference with it. A null argument on
// either side is fine, so the same helper sets, changes and clears a slot.
template <class T>
void Replace(T*& slot, T* with) {
    // AddRef comes before the old pointer's Release: if both are the same object and the slot
    // holds its last reference, releasing first would destroy it.
    if (with) with->AddRef();
    T* old = slot;
    slot = with;
    // Released last, once the slot already holds the new value, because Release can run foreign
    // code that calls back into the control.
    if (old) old->Release();
}

// Builds the key path below the classes root that both registry lookups extend.
std::string ClassKey(REFCLSID clsid) { return "CLSID\\" + GuidToString(clsid); }

}  // namespace

// Short and application names are looked up first under AuxUserType, so form 2
// (USERCLASSTYPE_SHORT) reads AuxUserType\2. If that value is missing, or for another form, the
// default value of the class key is used.
HRESULT RegistryUserType(REFCLSID clsid, DWORD form, std::string* name) {
    std::string key = ClassKey(clsid);
    if (form == USERCLASSTYPE_SHORT || form == USERCLASSTYPE_APPNAME) {
        if (ReadClassesRootValue(key + "\\AuxUserType\\" + std::to_string(form), "", name)) return S_OK;
    }
    return ReadClassesRootValue(key, "", name) ? S_OK : REGDB_E_CLASSNOTREG;
}

// Prefers the value for the aspect, so DVASPECT_CONTENT (1) reads MiscStatus\1, then falls back to
// the default value of MiscStatus itself. On failure *status is left untouched, so callers set it
// beforehand.
HRESULT RegistryMiscStatus(REFCLSID clsid, DWORD aspect, DWORD* status) {
    std::string key = ClassKey(clsid) + "\\MiscStatus";
    std::string text;
    if (!ReadClassesRootValue(key + "\\" + std::to_string(aspect), "", &text) &&
        !ReadClassesRootValue(key, "", &text))
        return REGDB_E_CLASSNOTREG;
    *status = static_cast<DWORD>(std::strtoul(text.c_str(), nullptr, 10));
    // Text that does not start with a number still succeeds, with a status of 0, since strtoul
    // reports no error here.
    return S_OK;
}

// The inner unknown has no state but this back pointer, which must be set before anyone can use
// InnerUnknown().
ControlFramework::ControlFramework() { inner_.owner = this; }

// Drops the references still held, without telling the sites or sinks anything. Self() must not be
// used here: the CVeltro part is already destroyed when this base destructor runs.
ControlFramework::~ControlFramework() {
    Replace(viewSink, static_cast<IAdviseSink*>(nullptr));
    for (IAdviseSink*& s : oleSinks) Replace(s, static_cast<IAdviseSink*>(nullptr));
    Replace(inPlaceSite, static_cast<IOleInPlaceSite*>(nullptr));
    Replace(clientSite, static_cast<IOleClientSite*>(nullptr));
}

// Valid because CVeltro derives from this class and CreateInstance makes a CVeltro. The cast is
// unchecked, so a ControlFramework created on its own would break it.
CVeltro* ControlFramework::Self() { return static_cast<CVeltro*>(this); }

// The three inner methods go to the control's Internal functions, not to its public IUnknown, so
// that an outer object holding this pointer reaches the control itself.
HRESULT ControlFramework::Inner::QueryInterface(REFIID riid, void** ppv) {
    return owner->Self()->InternalQueryInterface(riid, ppv);
}
ULONG ControlFramework::Inner::AddRef() { return owner->Self()->InternalAddRef(); }
ULONG ControlFramework::Inner::Release() { return owner->Self()->InternalRelease(); }

// ---- IViewObject, IViewObject2, IViewObjectEx

HRESULT ControlFramework::Draw(DWORD dwDrawAspect, LONG, void*, DVTARGETDEVICE*, HDC, HDC hdcDraw,
                               const RECTL* lprcBounds, const RECTL*, BOOL (*)(ULONG_PTR), ULONG_PTR) {
    if (dwDrawAspect != DVASPECT_CONTENT) return DV_E_DVASPECT;
    if (!hdcDraw || !lprcBounds) return E_INVALIDARG;
    // DrawView takes a RECT while the interface passes a RECTL, so the edges are copied one by
    // one. The target device, the window bounds and the continue callback are ignored.
    RECT bounds{lprcBounds->left, lprcBounds->top, lprcBounds->right, lprcBounds->bottom};
    return Self()->DrawView(hdcDraw, &bounds);
}

HRESULT ControlFramework::GetColorSet(DWORD, LONG, void*, DVTARGETDEVICE*, HDC, LOGPALETTE** ppColorSet) {
    // Out pointers are cleared even when the call is not implemented, so a host that ignores the
    // result does not release garbage. The other unimplemented getters do the same.
    if (ppColorSet) *ppColorSet = nullptr;
    return E_NOTIMPL;
}
HRESULT ControlFramework::Freeze(DWORD, LONG, void*, DWORD*) { return E_NOTIMPL; }
HRESULT ControlFramework::Unfreeze(DWORD) { return E_NOTIMPL; }

// There is one view sink: a new one replaces the old, and null ends the connection. Aspects and
// flags are stored as given, for GetAdvise to return.
HRESULT ControlFramework::SetAdvise(DWORD aspects, DWORD advf, IAdviseSink* pAdvSink) {
    Replace(viewSink, pAdvSink);
    viewSinkAspects = aspects;
    viewSinkFlags = advf;
    return S_OK;
}

HRESULT ControlFramework::GetAdvise(DWORD* pAspects, DWORD* pAdvf, IAdviseSink** ppAdvSink) {
    // Each out pointer is optional here, so a host may ask for just one of the values.
    if (pAspects) *pAspects = viewSinkAspects;
    if (pAdvf) *pAdvf = viewSinkFlags;
    if (ppAdvSink) {
        *ppAdvSink = viewSink;
        // The caller receives its own reference and must release it.
        if (viewSink) viewSink->AddRef();
    }
    return S_OK;
}

// The view interface's overload reports the same extent as IOleObject's, but does not look at the
// aspect.
HRESULT ControlFramework::GetExtent(DWORD, LONG, DVTARGETDEVICE*, SIZEL* lpsizel) {
    if (!lpsizel) return E_POINTER;
    *lpsizel = extent;
    return S_OK;
}

HRESULT ControlFramework::GetRect(DWORD, RECTL*) { return E_NOTIMPL; }

HRESULT ControlFramework::GetViewStatus(DWORD* pdwStatus) {
    if (!pdwStatus) return E_POINTER;
    *pdwStatus = kViewStatus;
    return S_OK;
}

HRESULT ControlFramework::QueryHitPoint(DWORD dwAspect, const RECT* bounds, POINT pt, LONG, DWORD* hit) {
    if (!bounds || !hit) return E_POINTER;
    if (dwAspect != DVASPECT_CONTENT) return E_FAIL;
    // Left and top edges are inside, right and bottom edges outside. With bounds from 0 to 100, x
    // = 99 is a hit and x = 100 is not.
    bool in = pt.x >= bounds->left && pt.x < bounds->right && pt.y >= bounds->top && pt.y < bounds->bottom;
    *hit = in ? HITRESULT_HIT : HITRESULT_OUTSIDE;
    return S_OK;
}

HRESULT ControlFramework::QueryHitRect(DWORD dwAspect, const RECT* bounds, const RECT* loc, LONG, DWORD* hit) {
    if (!bounds || !loc || !hit) return E_POINTER;
    if (dwAspect != DVASPECT_CONTENT) return E_FAIL;
    // The rectangles must share some area; touching edges do not count. Bounds ending at 100 and a
    // location starting at 100 fail bounds->left < ... only in the mirrored test, here loc->left <
    // bounds->right is 100 < 100, so the result is outside.
    bool meet = loc->left < bounds->right && bounds->left < loc->right && loc->top < bounds->bottom &&
                bounds->top < loc->bottom;
    *hit = meet ? HITRESULT_HIT : HITRESULT_OUTSIDE;
    return S_OK;
}

HRESULT ControlFramework::GetNaturalExtent(DWORD dwAspect, LONG, DVTARGETDEVICE*, HDC, DVEXTENTINFO* info,
                                           SIZEL* pSizel) {
    if (!info || !pSizel) return E_POINTER;
    // Only content sizing is answered. The integral mode, where the host proposes a size, gets
    // E_NOTIMPL.
    if (dwAspect != DVASPECT_CONTENT || info->dwExtentMode != DVEXTENT_CONTENT) return E_NOTIMPL;
    *pSizel = naturalExtent;
    return S_OK;
}

// ---- IOleWindow, IOleInPlaceObject, IOleInPlaceObjectWindowless

HRESULT ControlFramework::GetWindow(HWND* phwnd) {
    if (!phwnd) return E_POINTER;
    *phwnd = Self()->Window();
    // Before activation there is no window: the caller then gets a null handle together with
    // E_FAIL.
    return *phwnd ? S_OK : E_FAIL;
}

HRESULT ControlFramework::ContextSensitiveHelp(BOOL) { return E_NOTIMPL; }

// Undoes ActivateInPlaceFor in reverse: UI state first, then the window, then the site. Calling it
// while inactive does nothing, so Close can call it unconditionally.
HRESULT ControlFramework::InPlaceDeactivate() {
    if (!inPlaceActive) return S_OK;
    // Must run while inPlaceSite is still set, since UIDeactivate notifies through it.
    UIDeactivate();
    // Cleared before the calls below, so that a nested call to this method returns at once, and
    // focus messages sent while the window goes away are ignored.
    inPlaceActive = false;
    Self()->Deactivate();
    if (inPlaceSite) {
        // The member is emptied before the site is called, so code re-entered from
        // OnInPlaceDeactivate no longer finds it. The local keeps the reference until the
        // notification is over.
        IOleInPlaceSite* site = inPlaceSite;
        inPlaceSite = nullptr;
        site->OnInPlaceDeactivate();
        site->Release();
    }
    return S_OK;
}

HRESULT ControlFramework::UIDeactivate() {
    if (!uiActive) return S_OK;
    // The flag drops before the site hears of it, so a nested call cannot notify twice.
    uiActive = false;
    if (inPlaceSite) inPlaceSite->OnUIDeactivate(FALSE);
    return S_OK;
}

// Moves the window if there is one. Without a window the call succeeds and the rectangle is not
// remembered.
HRESULT ControlFramework::SetObjectRects(const RECT* lprcPosRect, const RECT*) {
    if (!lprcPosRect) return E_POINTER;
    // The clip rectangle is the host's: the child window is clipped by its
    // parent already.
    if (Self()->Window() && !Self()->MoveControlWindow(*lprcPosRect)) return E_FAIL;
    return S_OK;
}

HRESULT ControlFramework::ReactivateAndUndo() { return E_NOTIMPL; }
HRESULT ControlFramework::OnWindowMessage(UINT, WPARAM, LPARAM, LRESULT*) { return E_NOTIMPL; }
HRESULT ControlFramework::GetDropTarget(IDropTarget** ppDropTarget) {
    if (ppDropTarget) *ppDropTarget = nullptr;
    return E_NOTIMPL;
}

// ---- IOleInPlaceActiveObject

HRESULT ControlFramework::TranslateAccelerator(MSG*) { return S_FALSE; }
HRESULT ControlFramework::OnFrameWindowActivate(BOOL) { return S_OK; }
HRESULT ControlFramework::OnDocWindowActivate(BOOL) { return S_OK; }
HRESULT ControlFramework::ResizeBorder(const RECT*, IOleInPlaceUIWindow*, BOOL) { return S_OK; }
HRESULT ControlFramework::EnableModeless(BOOL) { return S_OK; }

// ---- IOleControl

HRESULT ControlFramework::GetControlInfo(CONTROLINFO*) { return E_NOTIMPL; }
HRESULT ControlFramework::OnMnemonic(MSG*) { return E_NOTIMPL; }
HRESULT ControlFramework::OnAmbientPropertyChange(DISPID) { return S_OK; }

// An extra unfreeze is ignored, so the count never goes below zero.
HRESULT ControlFramework::FreezeEvents(BOOL bFreeze) {
    // Counted for the host's pairing; events keep flowing either way.
    if (bFreeze) ++freezeCount;
    else if (freezeCount > 0) --freezeCount;
    return S_OK;
}

// ---- IOleObject

HRESULT ControlFramework::SetClientSite(IOleClientSite* pClientSite) {
    // Takes a reference to the new site and drops the one to the old; null detaches the control
    // from its host.
    Replace(clientSite, pClientSite);
    return S_OK;
}

HRESULT ControlFramework::GetClientSite(IOleClientSite** ppClientSite) {
    if (!ppClientSite) return E_POINTER;
    *ppClientSite = clientSite;
    if (clientSite) clientSite->AddRef();
    return S_OK;
}

HRESULT ControlFramework::SetHostNames(LPCOLESTR, LPCOLESTR) { return S_OK; }

// Deactivates first, so that sinks hear OnClose after the window is gone. The save option is not
// consulted.
HRESULT ControlFramework::Close(DWORD) {
    InPlaceDeactivate();
    for (IAdviseSink* s : oleSinks)
        if (s) s->OnClose();
    return S_OK;
}

HRESULT ControlFramework::SetMoniker(DWORD, IMoniker*) { return E_NOTIMPL; }
HRESULT ControlFramework::GetMoniker(DWORD, DWORD, IMoniker** ppmk) {
    if (ppmk) *ppmk = nullptr;
    return E_NOTIMPL;
}
HRESULT ControlFramework::InitFromData(IDataObject*, BOOL, DWORD) { return E_NOTIMPL; }
HRESULT ControlFramework::GetClipboardData(DWORD, IDataObject** ppDataObject) {
    if (ppDataObject) *ppDataObject = nullptr;
    return E_NOTIMPL;
}

// Brings the control in place and, when asked, makes it UI-active. If it is already in place, only
// the position and UI state can change. Without an in-place site, the caller's parent and
// rectangle are used as they stand.
HRESULT ControlFramework::ActivateInPlaceFor(IOleClientSite* site, HWND hwndParent, const RECT* posRect,
                                             bool uiActivate) {
    RECT pos = posRect ? *posRect : RECT{0, 0, 0, 0};
    bool havePos = posRect != nullptr;
    if (!inPlaceActive) {
        IOleInPlaceSite* ips = nullptr;
        if (site) site->QueryInterface(IID_IOleInPlaceSite, reinterpret_cast<void**>(&ips));
        if (ips) {
            // Compared with S_OK because a refusal comes as S_FALSE, which SUCCEEDED would accept.
            if (ips->CanInPlaceActivate() != S_OK) {
                ips->Release();
                return E_FAIL;
            }
            // From here on, each failure path must call OnInPlaceDeactivate, so that the site sees
            // matched notifications.
            ips->OnInPlaceActivate();
            HWND parent = 0;
            // The site's own window takes precedence over the parent passed in, which stays in use
            // if the site cannot name one.
            if (SUCCEEDED(ips->GetWindow(&parent))) hwndParent = parent;
            IOleInPlaceFrame* frame = nullptr;
            IOleInPlaceUIWindow* doc = nullptr;
            RECT sitePos{0, 0, 0, 0}, clip{0, 0, 0, 0};
            OLEINPLACEFRAMEINFO frameInfo{};
            frameInfo.cb = sizeof frameInfo;
            if (SUCCEEDED(ips->GetWindowContext(&frame, &doc, &sitePos, &clip, &frameInfo))) {
                // The site's rectangle overrides the caller's. For example {10, 20, 330, 260}
                // makes a window of 320 by 240 at (10, 20).
                pos = sitePos;
                havePos = true;
            }
            // Frame and document windows are the host's: nothing here uses them.
            if (frame) frame->Release();
            if (doc) doc->Release();
        }
        // Neither caller nor site gave a rectangle. An empty one that was given does count as a
        // position.
        if (!havePos) {
            if (ips) {
                ips->OnInPlaceDeactivate();
                ips->Release();
            }
            return E_INVALIDARG;
        }
        // Windowed only: activation always makes the control's own window,
        // a child of the host's window (an X window id) or, without one, an
        // offscreen window.
        CVeltro* self = Self();
        // Made at the site's position, so that it never shows elsewhere.
        HWND hwnd = self->ActivateInPlace(pos.right - pos.left, pos.bottom - pos.top, hwndParent, pos.left, pos.top);
        if (!hwnd) {
            if (ips) {
                ips->OnInPlaceDeactivate();
                ips->Release();
            }
            return E_FAIL;
        }
        inPlaceSite = ips;  // takes the reference
        // State is set only once the window exists, so a failed activation leaves the control
        // inactive and free to try again.
        inPlaceActive = true;
    } else if (havePos) {
        Self()->MoveControlWindow(pos);
    }
    if (uiActivate && !uiActive) {
        // Set before the site is told, so an activation nested in OnUIActivate does not announce
        // it a second time.
        uiActive = true;
        if (inPlaceSite) inPlaceSite->OnUIActivate();
    }
    return S_OK;
}

// ---- Focus and activation through the window

bool ControlFramework::AmbientUserMode() {
    IDispatch* ambient = nullptr;
    if (!clientSite || FAILED(clientSite->QueryInterface(IID_IDispatch, reinterpret_cast<void**>(&ambient))) ||
        !ambient)
        return true;
    DISPPARAMS none{nullptr, nullptr, 0, 0};
    VARIANT v;
    VariantInit(&v);
    HRESULT hr = ambient->Invoke(DISPID_AMBIENT_USERMODE, IID_NULL, 0, DISPATCH_PROPERTYGET, &none, &v, nullptr,
                                 nullptr);
    ambient->Release();
    const bool designing = SUCCEEDED(hr) && v.vt == VT_BOOL && v.boolVal == VARIANT_FALSE;
    VariantClear(&v);
    return !designing;
}

// Silent when there is no client site or it lacks IOleControlSite. The queried reference lasts
// only for the one call.
void ControlFramework::TellSiteOfFocus(BOOL got) {
    IOleControlSite* site = nullptr;
    if (!clientSite || FAILED(clientSite->QueryInterface(IID_IOleControlSite, reinterpret_cast<void**>(&site))) ||
        !site)
        return;
    site->OnFocus(got);
    site->Release();
}

void ControlFramework::OnFocusMessage(UINT msg, WPARAM) {
    // Focus messages can arrive while the window is being created or destroyed, when the flag is
    // false; acting on them would start a nested activation.
    if (!inPlaceActive) return;
    switch (msg) {
    case WM_SETFOCUS:
        // The control is already in place and no rectangle is passed, so this only switches the UI
        // state, and does nothing if that is set.
        DoVerb(OLEIVERB_UIACTIVATE, nullptr, clientSite, 0, 0, nullptr);
        TellSiteOfFocus(TRUE);
        break;
    case WM_KILLFOCUS:
        // The control's window has no children of its own: wherever the
        // focus went, it left the control.
        TellSiteOfFocus(FALSE);
        break;
    case WM_MOUSEACTIVATE:
        // A click activates the control only in a running container; in design mode the click
        // leaves its UI state alone.
        if (AmbientUserMode()) DoVerb(OLEIVERB_UIACTIVATE, nullptr, clientSite, 0, 0, nullptr);
        break;
    default:
        break;
    }
}

HRESULT ControlFramework::DoVerb(LONG iVerb, MSG*, IOleClientSite* pActiveSite, LONG, HWND hwndParent,
                                 const RECT* lprcPosRect) {
    // The site passed with the verb wins; the stored one is the fallback, and both may be null.
    IOleClientSite* site = pActiveSite ? pActiveSite : clientSite;
    switch (iVerb) {
    case OLEIVERB_PRIMARY:
    case OLEIVERB_SHOW:
    case OLEIVERB_INPLACEACTIVATE:
        return ActivateInPlaceFor(site, hwndParent, lprcPosRect, false);
    case OLEIVERB_UIACTIVATE:
        return ActivateInPlaceFor(site, hwndParent, lprcPosRect, true);
    case OLEIVERB_HIDE:
        return UIDeactivate();
    case OLEIVERB_OPEN:
    case OLEIVERB_DISCARDUNDOSTATE:
        return S_OK;
    default:
        return E_NOTIMPL;
    }
}

HRESULT ControlFramework::EnumVerbs(IEnumOLEVERB** ppEnumOleVerb) {
    if (!ppEnumOleVerb) return E_POINTER;
    *ppEnumOleVerb = nullptr;
    // The registry names no verbs for the class.
    return OLEOBJ_E_NOVERBS;
}

HRESULT ControlFramework::Update() { return S_OK; }
HRESULT ControlFramework::IsUpToDate() { return S_OK; }

HRESULT ControlFramework::GetUserClassID(CLSID* pClsid) {
    if (!pClsid) return E_POINTER;
    *pClsid = CLSID_Veltro;
    return S_OK;
}

HRESULT ControlFramework::GetUserType(DWORD dwFormOfType, LPOLESTR* pszUserType) {
    if (!pszUserType) return E_POINTER;
    *pszUserType = nullptr;
    std::string name;
    HRESULT hr = RegistryUserType(CLSID_Veltro, dwFormOfType, &name);
    if (FAILED(hr)) return hr;
    // The registry text is UTF-8 here, while COM strings are UTF-16.
    std::u16string wide = Utf8ToUtf16(name.data(), name.size());
    // One extra character holds the terminator. The buffer comes from the COM allocator because
    // the caller frees it with CoTaskMemFree.
    auto* out = static_cast<OLECHAR*>(CoTaskMemAlloc((wide.size() + 1) * sizeof(OLECHAR)));
    if (!out) return E_OUTOFMEMORY;
    std::memcpy(out, wide.c_str(), (wide.size() + 1) * sizeof(OLECHAR));
    *pszUserType = out;
    return S_OK;
}

// Records the size in HIMETRIC units and marks the control as changed. The window is not resized
// here; that goes through SetObjectRects or activation.
HRESULT ControlFramework::SetExtent(DWORD dwDrawAspect, SIZEL* psizel) {
    if (dwDrawAspect != DVASPECT_CONTENT) return DV_E_DVASPECT;
    if (!psizel) return E_POINTER;
    extent = *psizel;
    dirty = true;
    return S_OK;
}

HRESULT ControlFramework::GetExtent(DWORD dwDrawAspect, SIZEL* psizel) {
    if (dwDrawAspect != DVASPECT_CONTENT) return DV_E_DVASPECT;
    if (!psizel) return E_POINTER;
    *psizel = extent;
    return S_OK;
}

// Uses the first free slot, and the cookie is its index plus one, keeping 0 for no connection.
// With slots 0 and 1 taken, the sink goes to slot 2 and gets cookie 3. A freed slot, and so its
// cookie, is used again.
HRESULT ControlFramework::Advise(IAdviseSink* pAdvSink, DWORD* pdwConnection) {
    if (pdwConnection) *pdwConnection = 0;
    if (!pAdvSink || !pdwConnection) return E_INVALIDARG;
    for (int i = 0; i < kMaxOleSinks; ++i) {
        if (oleSinks[i]) continue;
        Replace(oleSinks[i], pAdvSink);
        *pdwConnection = static_cast<DWORD>(i + 1);
        return S_OK;
    }
    return E_OUTOFMEMORY;
}

HRESULT ControlFramework::Unadvise(DWORD dwConnection) {
    // The range test must come before the array access: cookie 0 would otherwise index slot -1.
    if (dwConnection == 0 || dwConnection > kMaxOleSinks || !oleSinks[dwConnection - 1]) return OLE_E_NOCONNECTION;
    Replace(oleSinks[dwConnection - 1], static_cast<IAdviseSink*>(nullptr));
    return S_OK;
}

HRESULT ControlFramework::EnumAdvise(IEnumSTATDATA** ppenumAdvise) {
    if (ppenumAdvise) *ppenumAdvise = nullptr;
    return E_NOTIMPL;
}

HRESULT ControlFramework::GetMiscStatus(DWORD dwAspect, DWORD* pdwStatus) {
    if (!pdwStatus) return E_POINTER;
    *pdwStatus = 0;
    return RegistryMiscStatus(CLSID_Veltro, dwAspect, pdwStatus);
}

HRESULT ControlFramework::SetColorScheme(LOGPALETTE*) { return E_NOTIMPL; }

// ---- ISupportErrorInfo, ISpecifyPropertyPages, IQuickActivate

HRESULT ControlFramework::InterfaceSupportsErrorInfo(REFIID riid) {
    // S_FALSE is the defined way to say no; it is a success code, so callers must compare with
    // S_OK.
    return riid == IID_IVeltro ? S_OK : S_FALSE;
}

HRESULT ControlFramework::GetPages(CAUUID* pPages) {
    if (!pPages) return E_POINTER;
    // A count of zero with a null array is a valid empty list, so the host has nothing to free.
    pPages->cElems = 0;
    pPages->pElems = nullptr;
    return S_OK;
}

// Does in one call what a host otherwise does in several: sets the site, connects the sinks and
// reads the status values.
HRESULT ControlFramework::QuickActivate(QACONTAINER* qc, QACONTROL* qa) {
    if (!qc || !qa) return E_POINTER;
    // The sizes are checked before any other field is read or written, as a smaller structure
    // would not hold them all.
    if (qc->cbSize < sizeof(QACONTAINER) || qa->cbSize < sizeof(QACONTROL)) return E_INVALIDARG;
    SetClientSite(qc->pClientSite);
    if (qc->pAdviseSink) SetAdvise(DVASPECT_CONTENT, 0, qc->pAdviseSink);
    IConnectionPointContainer* cpc = Self()->events.Container();
    // Connects one sink and returns its cookie. A null sink, an unknown connection point or a
    // refused Advise leaves 0, and the activation as a whole still succeeds.
    auto connect = [cpc](const IID& iid, IUnknown* sink) -> DWORD {
        DWORD cookie = 0;
        IConnectionPoint* cp = nullptr;
        if (sink && SUCCEEDED(cpc->FindConnectionPoint(iid, &cp))) {
            cp->Advise(sink, &cookie);
            cp->Release();
        }
        return cookie;
    };
    qa->dwEventCookie = connect(DIID__IVeltroEvents, qc->pUnkEventSink);
    qa->dwPropNotifyCookie = connect(IID_IPropertyNotifySink, reinterpret_cast<IUnknown*>(qc->pPropertyNotifySink));
    DWORD misc = 0;
    // A class without a registered status reports 0 rather than failing the activation.
    if (FAILED(RegistryMiscStatus(CLSID_Veltro, DVASPECT_CONTENT, &misc))) misc = 0;
    qa->dwMiscStatus = misc;
    qa->dwViewStatus = kViewStatus;
    qa->dwPointerActivationPolicy = 0;
    return S_OK;
}

HRESULT ControlFramework::SetContentExtent(SIZEL* pSizel) { return SetExtent(DVASPECT_CONTENT, pSizel); }
HRESULT ControlFramework::GetContentExtent(SIZEL* pSizel) { return GetExtent(DVASPECT_CONTENT, pSizel); }

// ---- IDataObject: the control offers no data formats.

HRESULT ControlFramework::GetData(FORMATETC*, STGMEDIUM*) { return E_NOTIMPL; }
HRESULT ControlFramework::GetDataHere(FORMATETC*, STGMEDIUM*) { return E_NOTIMPL; }
HRESULT ControlFramework::QueryGetData(FORMATETC*) { return E_NOTIMPL; }
HRESULT ControlFramework::GetCanonicalFormatEtc(FORMATETC*, FORMATETC*) { return E_NOTIMPL; }
HRESULT ControlFramework::SetData(FORMATETC*, STGMEDIUM*, BOOL) { return E_NOTIMPL; }
HRESULT ControlFramework::EnumFormatEtc(DWORD, IEnumFORMATETC** ppenumFormatEtc) {
    if (ppenumFormatEtc) *ppenumFormatEtc = nullptr;
    return E_NOTIMPL;
}
HRESULT ControlFramework::DAdvise(FORMATETC*, DWORD, IAdviseSink*, DWORD* pdwConnection) {
    if (pdwConnection) *pdwConnection = 0;
    return E_NOTIMPL;
}
HRESULT ControlFramework::DUnadvise(DWORD) { return E_NOTIMPL; }
HRESULT ControlFramework::EnumDAdvise(IEnumSTATDATA** ppenumAdvise) {
    if (ppenumAdvise) *ppenumAdvise = nullptr;
    return E_NOTIMPL;
}

// ---- IProvideClassInfo, IProvideClassInfo2

HRESULT ControlFramework::GetClassInfo(ITypeInfo** ppTI) {
    if (!ppTI) return E_POINTER;
    *ppTI = nullptr;
    ITypeLib* lib = nullptr;
    HRESULT hr = GetTamskTypeLib(&lib);
    if (FAILED(hr)) return hr;
    hr = lib->GetTypeInfoOfGuid(CLSID_Veltro, ppTI);
    // The library is released whether or not the lookup worked; on success the caller owns the
    // type info.
    lib->Release();
    return hr;
}

HRESULT ControlFramework::GetGUID(DWORD dwGuidKind, GUID* pGUID) {
    if (!pGUID) return E_POINTER;
    // The default event interface is the only kind known; others get a null GUID and an error.
    if (dwGuidKind != GUIDKIND_DEFAULT_SOURCE_DISP_IID) {
        *pGUID = IID_NULL;
        return E_INVALIDARG;
    }
    *pGUID = DIID__IVeltroEvents;
    return S_OK;
}

// ---- Creation

HRESULT CVeltro::CreateInstance(IUnknown* outer, REFIID riid, void** ppv) {
    if (!ppv) return E_POINTER;
    *ppv = nullptr;
    // An aggregating outer object must ask for IUnknown first, as it needs the control's own
    // unknown to manage its lifetime.
    if (outer && riid != IID_IUnknown) return CLASS_E_NOAGGREGATION;
    auto* control = new (std::nothrow) CVeltro();
    if (!control) return E_OUTOFMEMORY;
    // Stored without AddRef: the outer object holds the control, and a counted reference back
    // would keep both alive forever.
    control->outerUnknown = outer;
    HRESULT hr = control->InternalQueryInterface(riid, ppv);
    // Nothing holds the new control when the request fails.
    if (FAILED(hr)) delete control;
    return hr;
}

}  // namespace tamsk
