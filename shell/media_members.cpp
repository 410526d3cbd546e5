// The members of IVeltro that drive the media pipeline: each converts the
// host's text, calls the pipeline's operation and maps its result.
#include "media/avi_recorder.h"
#include "media/jpeg_snapshot.h"
#include "media/player.h"
#include "media/video.h"
#include "shell/control.h"

namespace tamsk {

HRESULT CVeltro::get_Play(BSTR Url, LONG* pVal) {
    if (PlayStream(this, HostText(Url)) == -3 && pVal) *pVal = -3;
    return S_OK;
}

HRESULT CVeltro::get_Stop(LONG, LONG* pVal) {
    if (StopStream(this) == 1 && pVal) *pVal = 0;
    return S_OK;
}

HRESULT CVeltro::get_ViewPort(LONG x, LONG y, LONG w, LONG h, LONG*) {
    SetViewport(this, x, y, w, h);
    return S_OK;
}

HRESULT CVeltro::get_SaveJPG(BSTR Url, LONG*) { return RequestSnapshot(this, HostText(Url)) ? S_OK : S_FALSE; }

HRESULT CVeltro::get_SaveAVI(BSTR Url, LONG*) { return RequestRecording(this, HostText(Url)) == 0 ? S_FALSE : S_OK; }

}  // namespace tamsk
