/*
 * Runs a private Xvfb as a child process, points DISPLAY at it, and offers two Xlib helpers that
 * find a window by class and ask it to close. Start learns the display number from a file the
 * server writes through descriptor 3, so no number has to be agreed beforehand. The first
 * successful Start saves the caller's DISPLAY and only the destructor gives it back, so Stop and
 * Start can alternate in between.
 */
#include "tests/support/xvfb_support.h"

#include <signal.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <thread>

#include <X11/Xlib.h>
#include <X11/Xutil.h>

namespace tamsk::testing {

using namespace std::chrono_literals;

void AskToClose(_XDisplay* peer, unsigned long topLevel) {
    XEvent ev{};
    ev.xclient.type = ClientMessage;
    ev.xclient.window = topLevel;
    ev.xclient.message_type = XInternAtom(peer, "WM_PROTOCOLS", False);
    ev.xclient.format = 32;
    ev.xclient.data.l[0] = static_cast<long>(XInternAtom(peer, "WM_DELETE_WINDOW", False));
    XSendEvent(peer, topLevel, False, NoEventMask, &ev);
    // XSendEvent only queues the request; the sync flushes it and waits until the server has
    // processed it.
    XSync(peer, False);
}

unsigned long FindTopLevel(_XDisplay* peer, const char* wmClass) {
    Window found = 0, root, parent, *children = nullptr;
    unsigned n = 0;
    if (XQueryTree(peer, DefaultRootWindow(peer), &root, &parent, &children, &n))
        for (unsigned i = 0; i < n && !found; ++i) {
            XClassHint hint{};
            if (XGetClassHint(peer, children[i], &hint)) {
                if (hint.res_class && std::string(hint.res_class) == wmClass) found = children[i];
                XFree(hint.res_name);
                XFree(hint.res_class);
            }
        }
    if (children) XFree(children);
    return found;
}

bool XvfbServer::Start(int depth, int width, int height) {
    Stop();
    std::string file = dir_.path() + "/display";
    // A number left by an earlier server would otherwise be read before the new one has written
    // its own.
    std::remove(file.c_str());
    server_ = std::make_unique<Process>("exec Xvfb -displayfd 3 -nolisten tcp -screen 0 " + std::to_string(width) +
                                        "x" + std::to_string(height) + "x" + std::to_string(depth) + " 3>'" + file +
                                        "' 2>/dev/null");
    std::string number;
    auto end = std::chrono::steady_clock::now() + 10s;
    // The server's death ends the loop too, so a missing Xvfb fails at once instead of after 10 s.
    while (number.empty() && std::chrono::steady_clock::now() < end && server_->Running()) {
        std::ifstream in(file);
        std::getline(in, number);
        if (number.empty()) std::this_thread::sleep_for(20ms);
    }
    if (number.empty()) {
        server_.reset();
        return false;
    }
    display_ = ":" + number;
    // On a later Start, DISPLAY already holds this object's own server, so saving it again would
    // lose the caller's value.
    if (!displaySet_) {
        const char* old = getenv("DISPLAY");
        hadDisplay_ = old != nullptr;
        if (old) oldDisplay_ = old;
        displaySet_ = true;
    }
    setenv("DISPLAY", display_.c_str(), 1);
    return true;
}

void XvfbServer::Kill() {
    if (server_) server_->Kill();
}

void XvfbServer::Stop() {
    if (!server_) return;
    server_->Signal(SIGTERM);
    auto end = std::chrono::steady_clock::now() + 5s;
    while (server_->Running() && std::chrono::steady_clock::now() < end) std::this_thread::sleep_for(10ms);
    server_.reset();
}

bool XvfbServer::Running() { return server_ && server_->Running(); }

XvfbServer::~XvfbServer() {
    Stop();
    if (displaySet_) {
        if (hadDisplay_) setenv("DISPLAY", oldDisplay_.c_str(), 1);
        else unsetenv("DISPLAY");
    }
}

}  // namespace tamsk::testing
