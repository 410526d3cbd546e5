/*
 * Runs a display server for the life of one object. Start waits for the server's number before it
 * changes DISPLAY, so a failed start leaves the environment alone.
 */
#include "tests/support/xvfb_server.h"

#include <signal.h>
#include <stdlib.h>

#include <chrono>
#include <fstream>

namespace tamsk::testing {

using namespace std::chrono_literals;

bool XvfbServer::Start(const std::string& screen, std::string* why) {
    if (RunCommand("command -v Xvfb >/dev/null") != 0) {
        *why = "no Xvfb";
        return false;
    }
    // Xvfb writes the display number it took to descriptor 3.
    const std::string file = dir_.path() + "/display";
    server_ = std::make_unique<Process>("exec Xvfb -displayfd 3 -nolisten tcp -screen 0 " + screen + " 3>'" + file +
                                        "'");
    std::string number;
    WaitUntil(
        [&] {
            // Polling also stops when the server has died, which saves waiting out the ten
            // seconds.
            std::ifstream in(file);
            std::getline(in, number);
            return !number.empty() || !server_->Running();
        },
        10s);
    if (number.empty()) {
        *why = "Xvfb did not start";
        return false;
    }
    display_ = ":" + number;
    if (const char* old = getenv("DISPLAY")) {
        // Copied before setenv, which may invalidate the pointer from getenv.
        oldDisplay_ = old;
        hadDisplay_ = true;
    }
    setenv("DISPLAY", display_.c_str(), 1);
    return true;
}

XvfbServer::~XvfbServer() {
    if (server_) {
        // SIGTERM lets Xvfb remove its lock file and socket.
        server_->Signal(SIGTERM);
        WaitUntil([&] { return !server_->Running(); }, 5s);
    }
    // Empty means Start never changed DISPLAY.
    if (display_.empty()) return;
    if (hadDisplay_) setenv("DISPLAY", oldDisplay_.c_str(), 1);
    else unsetenv("DISPLAY");
}

}  // namespace tamsk::testing
