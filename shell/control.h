// CVeltro: the control record. One per embedded viewer: the object the host
// talks to, the owner of the child window, and the single record that holds
// every piece of the viewer's state.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>

#include "media/player.h"
#include "platform/gdi/gdi.h"
#include "platform/sync/sync.h"
#include "platform/window/window.h"
#include "render/region.h"
#include "shell/events.h"
#include "shell/interfaces.h"
#include "zones/zone_model.h"

namespace tamsk {

struct RoiRect {
    int32_t left, top, right, bottom;
};

class CVeltro final : public IVeltro, public WindowHandler {
public:
    CVeltro();
    ~CVeltro();
    CVeltro(const CVeltro&) = delete;
    CVeltro& operator=(const CVeltro&) = delete;

    // Creates a control with one reference held by the caller.
    static CVeltro* Create();

    // ---- IUnknown
    HRESULT QueryInterface(REFIID riid, void** ppv) override;
    ULONG AddRef() override;
    ULONG Release() override;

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
    // X11 child of parentXid when one is given. Returns the window or 0.
    HWND ActivateInPlace(int32_t width, int32_t height, unsigned long parentXid = 0);
    // Destroys the child window; playback goes on until Stop.
    void Deactivate();
    HWND Window() const { return window.load(); }
    LRESULT HandleMessage(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam, bool& handled) override;

    // ---- Framework parts
    std::atomic<ULONG> refCount{0};
    std::atomic<HWND> window{0};
    EventSource events;

    // ---- The control record, in its declared order
    CriticalSection controlLock;
    uint32_t readThreadId = 0xFFFFFFFFu;
    PlayerContext player;
    int32_t frameWidth = 0, frameHeight = 0;
    uint8_t* frameBits = nullptr;
    HBITMAP frameBitmap = nullptr;
    HDC frameDC = nullptr;
    std::unique_ptr<Thread> readThread;
    int32_t timerPeriodRefs = 0;
    int32_t viewport[4] = {};
    uint8_t* cropPlanes[4] = {};
    // Conversion bookkeeping: the row pitch the bitmap was created with, the
    // bitmap a fresh frameDC held (selected back before the frame bitmap is
    // deleted), the viewport as the host set it in buffer pixels (viewport
    // itself holds it converted to picture pixels while the scalers live),
    // and the picture size and pixel format the scalers were made for.
    int32_t framePitch = 0;
    HGDIOBJ frameOldBitmap = nullptr;
    int32_t viewportSet[4] = {};
    int32_t scalerWidth = 0, scalerHeight = 0, scalerFormat = -1;
    int32_t roiCount = 0;
    RoiRect roiRects[4] = {};
    ZonePoint polylinePoints[16] = {};
    int32_t polylineCount = 0;
    int32_t panOffsetX = 0, panOffsetY = 0;
    int32_t clientWidth = 0, clientHeight = 0;
    std::atomic<int32_t> videoResWidth{0}, videoResHeight{0};  // read by the video thread
    int32_t videoLargerThanClient = 0, verticalOverflow = 0, horizontalOverflow = 0;
    int32_t panArrowRed = 0, panArrowBlue = 0, panArrowGreen = 0;
    int32_t panUpActive = 0, panDownActive = 0, panLeftActive = 0, panRightActive = 0;
    int32_t appMode = 0;
    int32_t selectionState = -1;
    int32_t dragState = 0;
    int32_t gridHover = 0;
    int32_t selStartX = 0, selStartY = 0, selEndX = 0, selEndY = 0;
    int32_t motionBlocks[12] = {};
    int32_t zoneAlign = 0;
    int32_t zoneArrowAlign = 0;
    int32_t zoneNo = 0;
    int32_t zoneView = 0;
    ZonePoint zoneExchange[4][16] = {};
    int32_t zonePointCounts[4] = {};
    int32_t rectReport[8] = {};
    int32_t rectSpec[6] = {};
    char newZoneName[36] = {};
    int32_t numOfPolygon = 0;
    ZoneEditor zoneEditorA;
    ZoneEditor zoneEditorB;
    RectEditor rectEditor;
};

// Text in: a host string as UTF-8 (a null BSTR is empty).
std::string HostText(BSTR s);
// Text out: a new BSTR the caller owns, stored in *pVal when pVal is given.
void ReturnText(BSTR* pVal, const std::string& text);

}  // namespace tamsk
