// Xlib's error handlers belong to the process: the control's are in place
// only while it has windows, errors on the host's own connection still
// reach the host's handler meanwhile, and the host's handler is back once
// the last window has gone and the loop has run. Skipped without Xvfb.
#include <gtest/gtest.h>

#include <X11/Xlib.h>

#include "platform/window/window.h"
#include "tests/support/xvfb_support.h"

namespace tamsk {
namespace {

int hostErrors = 0;
int HostHandler(Display*, XErrorEvent*) {
    ++hostErrors;
    return 0;
}
int LaterHostHandler(Display*, XErrorEvent*) { return 0; }

XErrorHandler CurrentHandler() {
    XErrorHandler now = XSetErrorHandler(nullptr);
    XSetErrorHandler(now);
    return now;
}

struct NoMessages final : WindowHandler {
    LRESULT HandleMessage(HWND, UINT, WPARAM, LPARAM, bool& handled) override {
        handled = false;
        return 0;
    }
};

TEST(X11ErrorHandlers, TheHostsHandlerWorksMeanwhileAndIsBackAfterTheLastWindow) {
    testing::XvfbServer xvfb;
    if (!xvfb.Start()) GTEST_SKIP() << "Xvfb did not start";
    struct Case {
        const char* what;
        bool hostSetsAnotherMeanwhile;
        XErrorHandler after;
    };
    const Case cases[] = {
        {"the host's handler comes back", false, HostHandler},
        {"one the host set meanwhile stays", true, LaterHostHandler},
    };
    // One connection of the host's for both cases: Xvfb now and then drops a
    // client that connects while the one before it is being closed.
    Display* host = XOpenDisplay(nullptr);
    ASSERT_NE(host, nullptr);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        XSetErrorHandler(HostHandler);

        NoMessages handler;
        unsigned long top = CreateX11TopLevel(200, 150, "handlers");
        ASSERT_NE(top, 0u);
        HWND child = CreateX11ChildWindow(&handler, top, 0, 0, 100, 100);
        ASSERT_NE(child, 0u);
        EXPECT_NE(CurrentHandler(), HostHandler);  // the control's, while it has windows

        // A request of the host's that the server refuses.
        hostErrors = 0;
        XDestroyWindow(host, 0x7FFFFF0);
        XSync(host, False);
        EXPECT_EQ(hostErrors, 1);
        // One of ours that the server refuses goes nowhere near it.
        EXPECT_FALSE(WatchX11WindowSize(0x7FFFFF1));
        EXPECT_EQ(hostErrors, 1);

        if (c.hostSetsAnotherMeanwhile) XSetErrorHandler(LaterHostHandler);
        EXPECT_TRUE(DestroyWindow(child));
        if (!c.hostSetsAnotherMeanwhile) {
            EXPECT_NE(CurrentHandler(), c.after);  // the top-level is still there
        }
        EXPECT_TRUE(DestroyX11TopLevel(top));
        MessageLoop::ForCurrentThread().Pump();  // the idle connection closes here
        EXPECT_EQ(CurrentHandler(), c.after);
        XSetErrorHandler(nullptr);
    }
    XCloseDisplay(host);
}

}  // namespace
}  // namespace tamsk
