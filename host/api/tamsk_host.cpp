/*
 * Forwards a host's create, activate and deactivate calls to CVeltro, and reports the version text
 * set at build time.
 */
#include "host/api/tamsk_host.h"

#include "shell/control.h"

#ifndef TAMSK_VERSION
#define TAMSK_VERSION "unknown"
#endif

namespace tamsk {

IVeltro* CreateControl() { return CVeltro::Create(); }

// Every IVeltro this library hands out is a CVeltro.
HWND ActivateControl(IVeltro* control, int32_t width, int32_t height, unsigned long parentXid) {
    // A zero width or height passes; a null control or negative size returns 0 before any window
    // is tried.
    if (!control || width < 0 || height < 0) return 0;
    return static_cast<CVeltro*>(control)->ActivateInPlace(width, height, parentXid);
}

void DeactivateControl(IVeltro* control) {
    // A null control is ignored.
    if (control) static_cast<CVeltro*>(control)->Deactivate();
}

const char* LibraryVersion() { return TAMSK_VERSION; }

}  // namespace tamsk
