// A private Xvfb server for the tests that need a display: started on a
// free display number (Xvfb picks it), DISPLAY pointed at it while the
// object lives, and the server stopped and DISPLAY put back at the end.
#pragma once

#include <memory>
#include <string>

#include "tests/support/support.h"

namespace tamsk::testing {

class XvfbServer {
public:
    XvfbServer() = default;
    ~XvfbServer();
    XvfbServer(const XvfbServer&) = delete;
    XvfbServer& operator=(const XvfbServer&) = delete;

    // False with *why set when Xvfb is missing or did not start (the test
    // should skip).
    bool Start(const std::string& screen, std::string* why);
    const std::string& display() const { return display_; }

private:
    TempDir dir_;
    std::unique_ptr<Process> server_;
    std::string display_, oldDisplay_;
    bool hadDisplay_ = false;
};

}  // namespace tamsk::testing
