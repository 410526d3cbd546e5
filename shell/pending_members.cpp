// Members of IVeltro whose work is not built yet. Each answers E_NOTIMPL so
// that nobody mistakes it for done; its real body lives in the file of the
// subsystem that owns it, and its stub here goes when that lands.
#include "shell/control.h"

namespace tamsk {

HRESULT CVeltro::put_ZoneAlign(LONG) { return E_NOTIMPL; }
HRESULT CVeltro::put_ZoneArrowAlign(LONG) { return E_NOTIMPL; }
HRESULT CVeltro::put_zoneNo(LONG) { return E_NOTIMPL; }
HRESULT CVeltro::put_PolyArray(BSTR) { return E_NOTIMPL; }
HRESULT CVeltro::get_PolyArray(BSTR*) { return E_NOTIMPL; }
HRESULT CVeltro::put_noOfPoints(BSTR) { return E_NOTIMPL; }
HRESULT CVeltro::get_noOfPoints(BSTR*) { return E_NOTIMPL; }
HRESULT CVeltro::put_AddZone(BSTR) { return E_NOTIMPL; }
HRESULT CVeltro::put_DeleteZone(LONG) { return E_NOTIMPL; }
HRESULT CVeltro::put_isEnabled(LONG) { return E_NOTIMPL; }
HRESULT CVeltro::put_updateZoneName(BSTR) { return E_NOTIMPL; }
HRESULT CVeltro::get_checkIsPolyCompleted(LONG*) { return E_NOTIMPL; }

}  // namespace tamsk
