// A private X server for a test: Xvfb on a display number it picks itself,
// named in DISPLAY while it runs.
#pragma once

#include <memory>
#include <string>

#include "tests/support/support.h"

struct _XDisplay;  // Xlib's Display

namespace tamsk::testing {

// Presses the close button of a top-level window, as a window manager
// reports it (WM_DELETE_WINDOW), from the client peer.
void AskToClose(_XDisplay* peer, unsigned long topLevel);
// The first top-level window whose WM_CLASS class is wmClass, or 0.
unsigned long FindTopLevel(_XDisplay* peer, const char* wmClass);

class XvfbServer {
public:
    XvfbServer() = default;
    ~XvfbServer();  // stops the server, gives DISPLAY back its old value
    XvfbServer(const XvfbServer&) = delete;
    XvfbServer& operator=(const XvfbServer&) = delete;

    // Starts a server with one screen of the given size and depth and sets
    // DISPLAY to it; false when none came up within 10 s (no Xvfb).
    bool Start(int depth = 24, int width = 640, int height = 480);
    // Ends the server at once (SIGKILL), as a crash would.
    void Kill();
    // Ends it gently and waits (up to 5 s) until it has gone.
    void Stop();
    bool Running();
    const std::string& display() const { return display_; }

private:
    TempDir dir_;
    std::unique_ptr<Process> server_;
    std::string display_, oldDisplay_;
    bool hadDisplay_ = false;
    bool displaySet_ = false;
};

}  // namespace tamsk::testing
