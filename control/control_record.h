// ControlRecord: every piece of one control's state that is not the component
// framework. The media pipeline, the rendering and the zone editor work on
// this record and the drawing layer alone; the component (CVeltro, shell/
// control.h) derives from it and adds the interfaces, the reference count and
// the event source. Nothing here may include the component model.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>

#include "control/player_context.h"
#include "control/rect_editor.h"
#include "control/zone_model.h"
#include "platform/gdi/gdi.h"
#include "platform/sync/sync.h"
#include "platform/window/window.h"

namespace tamsk {

// What the subsystems ask of the component that owns the record.
class ControlShell {
public:
    // Any thread: hands a copy of text to the control's thread, which raises
    // SendMsgToClient with it. Never waits.
    virtual void RequestClientMessage(const char* text) = 0;
    // Control's thread: raises RegionCompleted to every sink before it
    // returns. A sink may release the control or call any member meanwhile:
    // the caller holds the control (HoldControl) across the whole message.
    virtual void RaiseRegionCompleted(int32_t zoneNo, const char* text) = 0;
    // Control's thread: keep the control alive across a handler that raises
    // events, and let it go afterwards (the release may destroy it).
    virtual void HoldControl() = 0;
    virtual void ReleaseControl() = 0;

protected:
    ~ControlShell() = default;
};

// The frame buffer takes the SetVideoRes size (when the client area is
// smaller) and the view can be panned in these modes.
constexpr bool UsesVideoResSize(int32_t uiMode) {
    return uiMode == 3 || uiMode == 8 || uiMode == 10 || uiMode == 11;
}

// The modes that show the two-zone pair (zoneEditorA) and those that show
// the multi-zone set (zoneEditorB); uiMode 6 may show either, by zoneView.
constexpr bool IsPairZoneMode(int32_t uiMode) { return uiMode == 9 || uiMode == 10; }
constexpr bool IsMultiZoneMode(int32_t uiMode) { return uiMode == 11 || uiMode == 12; }

struct ControlRecord {
    ControlRecord();
    ~ControlRecord() = default;
    ControlRecord(const ControlRecord&) = delete;
    ControlRecord& operator=(const ControlRecord&) = delete;

    HWND Window() const { return window.load(); }

    // ---- Set once by the component before any thread starts.
    ControlShell* shell = nullptr;

    // ---- Written by the control's thread (activation, deactivation, the
    // window's last message); read by any thread (repaint requests).
    std::atomic<HWND> window{0};

    // ---- The control-wide lock. Re-entrant; never held while a thread is
    // joined, never held together with a queue's lock.
    CriticalSection controlLock;

    // ---- Control's thread only (Play and Stop).
    uint32_t readThreadId = 0xFFFFFFFFu;
    std::unique_ptr<Thread> readThread;
    int32_t timerPeriodRefs = 0;

    // ---- Playback state shared with the worker threads. Its own comments
    // say who writes what; the flags are atomics polled by the workers.
    PlayerContext player;

    // ---- Frame buffer and conversion: any thread, under controlLock.
    // Created and re-sized by Play (control's thread) and by the video thread
    // (UpDataDisplay); drawn into and copied by the compositor.
    int32_t frameWidth = 0, frameHeight = 0;
    uint8_t* frameBits = nullptr;
    HBITMAP frameBitmap = nullptr;
    HDC frameDC = nullptr;
    int32_t viewport[4] = {};
    uint8_t* cropPlanes[4] = {};
    // The row pitch the bitmap was created with, the bitmap a fresh frameDC
    // held (selected back before the frame bitmap is deleted), the viewport
    // as the host set it in buffer pixels (viewport itself holds it converted
    // to picture pixels while the scalers live), and the picture size and
    // pixel format the scalers were made for.
    int32_t framePitch = 0;
    HGDIOBJ frameOldBitmap = nullptr;
    int32_t viewportSet[4] = {};
    int32_t scalerWidth = 0, scalerHeight = 0, scalerFormat = -1;
    // The planar pictures shown whole: the planes scaled to the buffer size
    // (null while the picture already has it), converted from there in one
    // step; yuvLayout is 0 while the general scaler does the whole work.
    // planeConverter converts the scaled planes for the matrices the plane
    // path cannot convert exactly itself (at the buffer size, no scaling);
    // reducedPlane is the plane scaler's scratch: one plane averaged down by
    // 2 or 4 on the way to a buffer less than half the picture's size, or
    // the row sums of the scaling by area.
    uint8_t* scaledPlanes[3] = {};
    int32_t yuvLayout = 0, yuvMatrix = 0;
    SwsContext* planeConverter = nullptr;
    uint8_t* reducedPlane = nullptr;
    // Pictures converted into the buffer so far (counted under controlLock).
    int64_t picturesConverted = 0;
    // The client size and overflow flags the buffer was sized with: written
    // with the buffer under controlLock, read by the compositor under it.
    int32_t clientWidth = 0, clientHeight = 0;
    int32_t videoLargerThanClient = 0, verticalOverflow = 0, horizontalOverflow = 0;

    // ---- Written by the control's thread (SetVideoRes), read by the video
    // thread when it sizes the buffer.
    std::atomic<int32_t> videoResWidth{0}, videoResHeight{0};

    // ---- Control's thread only: mouse, regions, pan, grid and the
    // properties that only members, handlers and paints use.
    int32_t roiCount = 0;
    RoiRect roiRects[4] = {};
    ZonePoint polylinePoints[16] = {};
    int32_t polylineCount = 0;
    int32_t panOffsetX = 0, panOffsetY = 0;
    // Paints that showed a picture no paint showed before (read by
    // benchmarks from other threads), and the picturesConverted of the last.
    std::atomic<int64_t> picturesPainted{0};
    int64_t lastPaintedPicture = 0;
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
    // Scratch of PolyArray put and get: per zone, 16 x and 16 y values.
    struct ZoneExchange {
        int32_t xs[16];
        int32_t ys[16];
    } zoneExchange[4] = {};
    int32_t zonePointCounts[4] = {};
    int32_t rectReport[8] = {};
    int32_t rectSpec[6] = {};
    char newZoneName[36] = {};
    int32_t numOfPolygon = 0;

    // ---- The editors. Control's thread, except that the bounds of both
    // zone sets are set with the frame buffer under controlLock: a
    // control-thread reader of the bounds takes controlLock too.
    ZoneEditor zoneEditorA;
    ZoneEditor zoneEditorB;
    RectEditor rectEditor;
};

}  // namespace tamsk
