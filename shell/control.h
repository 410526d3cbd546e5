// CVeltro: the control as the host sees it. One per embedded viewer: the
// object the host talks to and the owner of the child window. Its state is
// the ControlRecord it derives from; this class adds the interfaces, the
// reference count and the event source.
#pragma once

#include "shell/shell_only.h"

#include <atomic>
#include <cstdint>
#include <memory>

#include "control/control_record.h"
#include "platform/window/window.h"
#include "shell/events.h"
#include "shell/framework.h"
#include "shell/interfaces.h"

namespace tamsk {

// The drawing description every paint hands to OnDrawAdvanced: the
// framework's draw-info record, field for field. cbSize carries the size the
// record has in the 32-bit layout it was defined for (60 bytes), whatever
// the pointer width here.
constexpr uint32_t DVASPECT_CONTENT = 1;
constexpr UINT kDrawInfoSize = 60;
struct DrawExtent {
    LONG cx, cy;
};
struct DrawInfo {
    UINT cbSize;
    uint32_t dwDrawAspect;
    LONG lindex;
    const void* ptd;
    HDC hicTargetDev;
    HDC hdcDraw;
    const RECT* prcBounds;   // the paint rectangle: its width and height count
    const RECT* prcWBounds;  // metafile bounds, unused
    BOOL bOptimize;
    BOOL bZoomed;
    BOOL bRectInHimetric;
    DrawExtent ZoomNum;
    DrawExtent ZoomDen;
};
// Content aspect, index -1, the given surface and bounds, all else zero.
DrawInfo ContentDrawInfo(HDC dc, const RECT* bounds);

class CVeltro final : public ControlRecord,
                      public IVeltro,
                      public ControlFramework,
                      public WindowHandler,
                      private ControlShell {
public:
    CVeltro();
    ~CVeltro();
    CVeltro(const CVeltro&) = delete;
    CVeltro& operator=(const CVeltro&) = delete;

    // Creates a control with one reference held by the caller.
    static CVeltro* Create();
    // Creates a control, aggregated inside outer when one is given, and
    // answers riid (with an outer object, only IID_IUnknown: the inner
    // IUnknown). On a failed request the new control is destroyed at once.
    static HRESULT CreateInstance(IUnknown* outer, REFIID riid, void** ppv);

    // ---- IUnknown: delegated to the outer object when aggregated.
    HRESULT QueryInterface(REFIID riid, void** ppv) override;
    ULONG AddRef() override;
    ULONG Release() override;
    // The control's own IUnknown: the interface list and the count that
    // decides its life.
    HRESULT InternalQueryInterface(REFIID riid, void** ppv);
    ULONG InternalAddRef();
    ULONG InternalRelease();

    // ---- IDispatch
    HRESULT GetTypeInfoCount(UINT* pctinfo) override;
    HRESULT GetTypeInfo(UINT iTInfo, LCID lcid, ITypeInfo** ppTInfo) override;
    HRESULT GetIDsOfNames(REFIID riid, const OLECHAR** names, UINT cNames, LCID lcid, DISPID* dispids) override;
    HRESULT Invoke(DISPID dispid, REFIID riid, LCID lcid, uint16_t flags, DISPPARAMS* params, VARIANT* result,
                   EXCEPINFO* excep, UINT* argErr) override;

    // ---- IVeltro
    HRESULT get_Play(BSTR Url, LONG* pVal) override;
    HRESULT get_Stop(LONG TimeOut, LONG* pVal) override;
    HRESULT get_Audio(LONG* pVal) override;
    HRESULT put_Audio(LONG newVal) override;
    HRESULT get_ViewPort(LONG x, LONG y, LONG w, LONG h, LONG* pVal) override;
    HRESULT put_UIMode(LONG newVal) override;
    HRESULT get_UIMode(LONG* pVal) override;
    HRESULT put_MotionBlock(BSTR newVal) override;
    HRESULT get_MotionBlock(BSTR* pVal) override;
    HRESULT get_DisplayStatus(LONG* pVal) override;
    HRESULT put_RegionOfInterest(BSTR newVal) override;
    HRESULT get_RegionOfInterest(BSTR* pVal) override;
    HRESULT get_Version(BSTR* pVal) override;
    HRESULT put_TotRegion(LONG newVal) override;
    HRESULT put_SetVideoRes(LONG x, LONG newVal) override;
    HRESULT put_TimeOut(LONG newVal) override;
    HRESULT put_AppMode(LONG newVal) override;
    HRESULT put_Pause(LONG newVal) override;
    HRESULT put_ZoneAlign(LONG newVal) override;
    HRESULT put_ZoneArrowAlign(LONG newVal) override;
    HRESULT put_zoneNo(LONG newVal) override;
    HRESULT put_PolyArray(BSTR newVal) override;
    HRESULT get_PolyArray(BSTR* pVal) override;
    HRESULT put_noOfPoints(BSTR newVal) override;
    HRESULT get_noOfPoints(BSTR* pVal) override;
    HRESULT put_AddZone(BSTR newVal) override;
    HRESULT put_DeleteZone(LONG newVal) override;
    HRESULT put_isEnabled(LONG newVal) override;
    HRESULT put_updateZoneName(BSTR newVal) override;
    HRESULT get_checkIsPolyCompleted(LONG* pVal) override;
    HRESULT put_SetOBJTEnable(LONG newVal) override;
    HRESULT put_Repeat(LONG newVal) override;
    HRESULT put_MetaDataOverlay(LONG newVal) override;
    HRESULT put_TimeStampEnable(LONG newVal) override;
    HRESULT put_ResetMouseFlag(LONG newVal) override;
    HRESULT put_numOfPolygon(LONG newVal) override;
    HRESULT put_RectColors(BSTR newVal) override;
    HRESULT put_ZoneColors(BSTR newVal) override;
    HRESULT put_FontColors(BSTR newVal) override;
    HRESULT put_CentriodColors(BSTR newVal) override;
    HRESULT put_VelocityColors(BSTR newVal) override;
    HRESULT put_MetadataInfo(LONG BoundingBoxstatus, LONG Centriodstatus, LONG newVal) override;
    HRESULT put_AssignFont(BSTR FontType, LONG newVal) override;
    HRESULT get_SaveJPG(BSTR Url, LONG* pVal) override;
    HRESULT get_SaveAVI(BSTR Url, LONG* pVal) override;
    HRESULT get_StopSaveAVI(LONG Type, LONG* pVal) override;
    HRESULT get_UpDataDisplay(LONG Type, LONG* pVal) override;

    // ---- The window (in-place activation by the host)
    // Creates the control's child window: headless of the given size, or an
    // X11 child of parentXid at (x, y) in it when one is given. Returns the
    // window or 0.
    HWND ActivateInPlace(int32_t width, int32_t height, unsigned long parentXid = 0, int32_t x = 0, int32_t y = 0);
    // Destroys the child window; playback goes on until Stop.
    void Deactivate();
    // The host's new rectangle for the control, in its window's
    // coordinates: the child window moves and takes the new size (the frame
    // buffer keeps its size until UpDataDisplay or the next Play). False
    // without a window or on another thread than the window's.
    bool MoveControlWindow(const RECT& position);

    // ---- Window, painting and input (shell/window.cpp)
    LRESULT HandleMessage(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam, bool& handled) override;
    // The paint: every paint path ends here. Always S_OK.
    HRESULT OnDrawAdvanced(DrawInfo& di);
    // A host's request to draw the control onto a surface of its own, with
    // its own bounds (the view-drawing path). E_INVALIDARG without a surface
    // or bounds; control's thread only.
    HRESULT DrawView(HDC dc, const RECT* bounds);

    // ---- Framework parts
    std::atomic<ULONG> refCount{0};
    EventSource events;

private:
    // ---- ControlShell
    void RequestClientMessage(const char* text) override;
    void RaiseRegionCompleted(int32_t zoneNo, const char* text) override;
    void HoldControl() override;
    void ReleaseControl() override;
};

// Text in: a host string as UTF-8 (a null BSTR is empty).
std::string HostText(BSTR s);
// Text out: a new BSTR the caller owns, stored in *pVal when pVal is given.
void ReturnText(BSTR* pVal, const std::string& text);

}  // namespace tamsk
