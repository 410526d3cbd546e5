// The members of IVeltro whose whole effect is on fields of the control
// record, and the text conventions every member shares.
#include "media/player.h"
#include "platform/text/text.h"
#include "shell/control.h"

namespace tamsk {

// Converts text between host strings and UTF-8, and keeps the host's settings in fields of the
// control. Setters store their value and answer S_OK without rejecting any. Getters that return a
// value skip the write when pVal is null.
std::string HostText(BSTR s) { return BstrToUtf8(s); }

void ReturnText(BSTR* pVal, const std::string& text) {
    if (pVal) *pVal = Utf8ToBstr(text);
}

HRESULT CVeltro::get_Audio(LONG* pVal) {
    if (pVal) *pVal = player.audioMuted == 0 ? 1 : 0;
    return S_OK;
}

HRESULT CVeltro::put_Audio(LONG newVal) {
    // The flag is stored inverted and reduced to 0 or 1: newVal 5 gives audioMuted 0, which
    // get_Audio reports as 1.
    player.audioMuted = newVal == 0 ? 1 : 0;
    return S_OK;
}

HRESULT CVeltro::put_UIMode(LONG newVal) {
    player.uiMode = newVal;
    return S_OK;
}

HRESULT CVeltro::get_UIMode(LONG* pVal) {
    if (pVal) *pVal = player.uiMode;
    return S_OK;
}

HRESULT CVeltro::get_DisplayStatus(LONG*) { return S_OK; }

HRESULT CVeltro::get_Version(BSTR* pVal) {
    ReturnText(pVal, "2, 0, 0, 3");
    return S_OK;
}

HRESULT CVeltro::put_SetVideoRes(LONG x, LONG newVal) {
    videoResWidth = x;
    videoResHeight = newVal;
    return S_OK;
}

HRESULT CVeltro::put_TimeOut(LONG newVal) {
    // Zero and negative values become 1000, so the stored timeout stays positive.
    player.timeOutMs = newVal > 0 ? newVal : 1000;
    return S_OK;
}

HRESULT CVeltro::put_AppMode(LONG newVal) {
    appMode = newVal;
    return S_OK;
}

HRESULT CVeltro::put_Pause(LONG newVal) {
    player.paused = newVal;
    // Wake only after the store, so the woken player can find the new value.
    WakePlayer(&player);
    return S_OK;
}

HRESULT CVeltro::put_Repeat(LONG newVal) {
    player.repeat = newVal;
    return S_OK;
}

HRESULT CVeltro::put_MetaDataOverlay(LONG newVal) {
    player.metaDataOverlay = newVal;
    return S_OK;
}

HRESULT CVeltro::put_TimeStampEnable(LONG newVal) {
    player.timeStampEnable = newVal;
    return S_OK;
}

HRESULT CVeltro::put_ResetMouseFlag(LONG newVal) {
    dragState = 0;
    if (newVal != 0) {
        selectionState = 0;
    } else {
        selectionState = 2;
        // Raises roiCount to at most maxRegionIndex + 1: with an index of 3, a count of 3 becomes
        // 4 and then stays.
        if (player.maxRegionIndex >= 1 && player.maxRegionIndex <= 3 && roiCount <= player.maxRegionIndex)
            ++roiCount;
    }
    return S_OK;
}

HRESULT CVeltro::get_StopSaveAVI(LONG, LONG*) { return S_OK; }

HRESULT CVeltro::get_UpDataDisplay(LONG Type, LONG*) {
    // Other types change nothing.
    if (Type != 1) return S_FALSE;
    player.frameResizePending = 1;
    return S_OK;
}

}  // namespace tamsk
