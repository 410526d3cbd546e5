// What a host program needs to put a control on the screen: make one, give
// it a window, and take it back. Everything else goes through the control's
// interface (IVeltro, <tamsk/interfaces.h>), its events (the connection
// point found through IConnectionPointContainer) and the message loop of
// the thread that made it (<tamsk/window.h>): that thread pumps the loop
// and makes every call on the control.
//
// The host library is libtamsk-host.so.2 (these four functions); strings,
// variants, windows and the message loop are libtamsk-platform.so.2's,
// shared with the component module. Both are C++17 and later.
#pragma once

#if __cplusplus < 201703L
#error "the tamsk headers need C++17 or later"
#endif

#include <cstdint>

#include "platform/window/window.h"
#include "shell/interfaces.h"

namespace tamsk {

// A new control with one reference for the caller (Release when done), or
// null when out of memory.
IVeltro* CreateControl();
// Creates the control's window: a child of the X window parentXid at its
// top left corner, or, with parentXid 0, an offscreen window. Returns the
// window, or 0 when it cannot be made (no display, a parent that does not
// exist). The host moves and sizes it later with MoveWindow.
HWND ActivateControl(IVeltro* control, int32_t width, int32_t height, unsigned long parentXid);
// Destroys the control's window; playback goes on until Stop.
void DeactivateControl(IVeltro* control);

// The version of the library, "MAJOR.MINOR.PATCH.TWEAK".
const char* LibraryVersion();

}  // namespace tamsk
