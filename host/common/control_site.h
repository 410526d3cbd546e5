// A host's site for one control: what in-place activation asks of the host.
// It gives the control its parent window (an X window id, or 0 for an
// offscreen window) and its rectangle in that window, answers the ambient
// user mode (run, unless `designing`), and notes the activation and focus
// calls it gets in `log`. Header only, so that any program that hosts a
// control through the module can use it, tests included.
//
// Lifetime: the host owns the site; the control holds references to it
// while it is in place, and gives them back when deactivated or closed.
// Single-threaded, like the control: every call comes on the host's thread.
#pragma once

#include <string>

#include "platform/com/ole.h"

namespace tamsk {

class ControlSite final : public IOleInPlaceSite, public IOleClientSite, public IOleControlSite, public IDispatch {
public:
    ControlSite(HWND parent, const RECT& position) : parent_(parent), position_(position) {}

    // The rectangle the next activation asks for.
    void SetPosition(const RECT& position) { position_ = position; }

    HRESULT QueryInterface(REFIID riid, void** ppv) override {
        if (!ppv) return E_POINTER;
        if (riid == IID_IUnknown || riid == IID_IOleClientSite) {
            *ppv = static_cast<IOleClientSite*>(this);
        } else if (riid == IID_IOleInPlaceSite || riid == IID_IOleWindow) {
            *ppv = static_cast<IOleInPlaceSite*>(this);
        } else if (riid == IID_IOleControlSite) {
            *ppv = static_cast<IOleControlSite*>(this);
        } else if (riid == IID_IDispatch) {
            *ppv = static_cast<IDispatch*>(this);
        } else {
            *ppv = nullptr;
            return E_NOINTERFACE;
        }
        ++refs;
        return S_OK;
    }
    // The host's object is not freed through its count.
    ULONG AddRef() override { return ++refs; }
    ULONG Release() override { return --refs; }

    // IOleWindow
    HRESULT GetWindow(HWND* h) override {
        if (!h) return E_POINTER;
        *h = parent_;
        return S_OK;
    }
    HRESULT ContextSensitiveHelp(BOOL) override { return E_NOTIMPL; }

    // IOleInPlaceSite
    HRESULT CanInPlaceActivate() override { return S_OK; }
    HRESULT OnInPlaceActivate() override {
        log += "activate ";
        return S_OK;
    }
    HRESULT OnUIActivate() override {
        log += "ui ";
        return S_OK;
    }
    HRESULT GetWindowContext(IOleInPlaceFrame** frame, IOleInPlaceUIWindow** doc, RECT* pos, RECT* clip,
                             OLEINPLACEFRAMEINFO*) override {
        if (frame) *frame = nullptr;
        if (doc) *doc = nullptr;
        if (pos) *pos = position_;
        if (clip) *clip = position_;
        return S_OK;
    }
    HRESULT Scroll(SIZEL) override { return E_NOTIMPL; }
    HRESULT OnUIDeactivate(BOOL) override {
        log += "ui-off ";
        return S_OK;
    }
    HRESULT OnInPlaceDeactivate() override {
        log += "deactivate ";
        return S_OK;
    }
    HRESULT DiscardUndoState() override { return E_NOTIMPL; }
    HRESULT DeactivateAndUndo() override { return E_NOTIMPL; }
    HRESULT OnPosRectChange(const RECT*) override { return S_OK; }

    // IOleClientSite
    HRESULT SaveObject() override { return E_NOTIMPL; }
    HRESULT GetMoniker(DWORD, DWORD, IMoniker**) override { return E_NOTIMPL; }
    HRESULT GetContainer(IOleContainer**) override { return E_NOINTERFACE; }
    HRESULT ShowObject() override { return S_OK; }
    HRESULT OnShowWindow(BOOL) override { return S_OK; }
    HRESULT RequestNewObjectLayout() override { return E_NOTIMPL; }

    // IOleControlSite
    HRESULT OnControlInfoChanged() override { return S_OK; }
    HRESULT LockInPlaceActive(BOOL) override { return E_NOTIMPL; }
    HRESULT GetExtendedControl(IDispatch** disp) override {
        if (disp) *disp = nullptr;
        return E_NOTIMPL;
    }
    HRESULT TransformCoords(POINTL*, POINTF*, DWORD) override { return E_NOTIMPL; }
    HRESULT TranslateAccelerator(MSG*, DWORD) override { return S_FALSE; }
    HRESULT OnFocus(BOOL got) override {
        log += got ? "focus " : "focus-off ";
        return S_OK;
    }
    HRESULT ShowPropertyFrame() override { return E_NOTIMPL; }

    // IDispatch: the ambient properties; only the user mode is known.
    HRESULT GetTypeInfoCount(UINT* n) override {
        if (n) *n = 0;
        return S_OK;
    }
    HRESULT GetTypeInfo(UINT, LCID, ITypeInfo**) override { return E_NOTIMPL; }
    HRESULT GetIDsOfNames(REFIID, const OLECHAR**, UINT, LCID, DISPID*) override { return E_NOTIMPL; }
    HRESULT Invoke(DISPID id, REFIID, LCID, uint16_t flags, DISPPARAMS*, VARIANT* result, EXCEPINFO*,
                   UINT*) override {
        if (id != DISPID_AMBIENT_USERMODE || !(flags & DISPATCH_PROPERTYGET)) return DISP_E_MEMBERNOTFOUND;
        if (result) {
            VariantInit(result);
            result->vt = VT_BOOL;
            result->boolVal = designing ? VARIANT_FALSE : VARIANT_TRUE;
        }
        return S_OK;
    }

    ULONG refs = 1;
    std::string log;
    bool designing = false;

private:
    HWND parent_;
    RECT position_;
};

}  // namespace tamsk
