// A host's site for a control without a parent window: in-place activation
// through it makes an offscreen window at the site's position. It notes the
// calls it gets. Header only: tests that see the control as a host does
// (through the module) use it without the test support library.
#pragma once

#include <string>

#include "platform/com/ole.h"

namespace tamsk::testing {

class HeadlessSite final : public IOleInPlaceSite, public IOleClientSite {
public:
    HRESULT QueryInterface(REFIID riid, void** ppv) override {
        if (riid == IID_IUnknown || riid == IID_IOleClientSite) *ppv = static_cast<IOleClientSite*>(this);
        else if (riid == IID_IOleInPlaceSite || riid == IID_IOleWindow) *ppv = static_cast<IOleInPlaceSite*>(this);
        else {
            *ppv = nullptr;
            return E_NOINTERFACE;
        }
        ++refs;
        return S_OK;
    }
    ULONG AddRef() override { return ++refs; }
    ULONG Release() override { return --refs; }
    HRESULT GetWindow(HWND* h) override {
        *h = 0;
        return S_OK;
    }
    HRESULT ContextSensitiveHelp(BOOL) override { return E_NOTIMPL; }
    HRESULT CanInPlaceActivate() override { return S_OK; }
    HRESULT OnInPlaceActivate() override {
        log += "activate ";
        return S_OK;
    }
    HRESULT OnUIActivate() override {
        log += "ui ";
        return S_OK;
    }
    HRESULT GetWindowContext(IOleInPlaceFrame** f, IOleInPlaceUIWindow** d, RECT* pos, RECT* clip,
                             OLEINPLACEFRAMEINFO*) override {
        *f = nullptr;
        *d = nullptr;
        *pos = RECT{10, 20, 330, 260};
        *clip = *pos;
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
    HRESULT SaveObject() override { return E_NOTIMPL; }
    HRESULT GetMoniker(DWORD, DWORD, IMoniker**) override { return E_NOTIMPL; }
    HRESULT GetContainer(IOleContainer**) override { return E_NOINTERFACE; }
    HRESULT ShowObject() override { return S_OK; }
    HRESULT OnShowWindow(BOOL) override { return S_OK; }
    HRESULT RequestNewObjectLayout() override { return E_NOTIMPL; }
    ULONG refs = 1;
    std::string log;
};

}  // namespace tamsk::testing
