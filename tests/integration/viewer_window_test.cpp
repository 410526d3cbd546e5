// The viewer on a private X server: its window, its keys, its end.
#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "tests/support/support.h"
#include "tests/support/video_support.h"
#include "tests/support/viewer_process.h"
#include "tests/support/xvfb_support.h"

// Last: Xlib's macros would clash with the names above.
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XTest.h>

namespace tamsk::testing {
namespace {

using namespace std::chrono_literals;

std::string Sample() { return std::string(TAMSK_SAMPLE_DIR) + "/sample.mp4"; }

class ViewerWindow : public ::testing::Test {
protected:
    void SetUp() override {
        if (!xvfb_.Start(24, 800, 600)) GTEST_SKIP() << "Xvfb did not start";
        peer_ = XOpenDisplay(xvfb_.display().c_str());
        ASSERT_NE(peer_, nullptr);
    }
    void TearDown() override {
        if (peer_) XCloseDisplay(peer_);
    }

    // The first top-level with WM_CLASS "tamsk-view", waited for.
    Window FindViewerWindow() {
        Window found = 0;
        WaitUntil([&] { return (found = FindTopLevel(peer_, "tamsk-view")) != 0; }, 10s);
        return found;
    }
    Window OnlyChild(Window w) {
        Window root, parent, *children = nullptr, child = 0;
        unsigned n = 0;
        if (XQueryTree(peer_, w, &root, &parent, &children, &n) && n == 1) child = children[0];
        if (children) XFree(children);
        return child;
    }
    bool HasSize(Window w, int width, int height) {
        XWindowAttributes a{};
        return XGetWindowAttributes(peer_, w, &a) && a.width == width && a.height == height;
    }
    void Key(Window w, KeySym sym) {
        // Keys go where the pointer is (no window manager here).
        XWindowAttributes a{};
        XGetWindowAttributes(peer_, w, &a);
        XTestFakeMotionEvent(peer_, 0, a.x + 20, a.y + 20, CurrentTime);
        KeyCode code = XKeysymToKeycode(peer_, sym);
        XTestFakeKeyEvent(peer_, code, True, CurrentTime);
        XTestFakeKeyEvent(peer_, code, False, CurrentTime);
        XSync(peer_, False);
    }

    XvfbServer xvfb_;
    Display* peer_ = nullptr;
};

TEST_F(ViewerWindow, NamedSizedAndClosedLikeAnyWindow) {
    ViewerProcess run({"--audio", "null", "--size", "320x240"});
    Window top = FindViewerWindow();
    ASSERT_NE(top, 0u) << run.Err();
    char* name = nullptr;
    ASSERT_TRUE(XFetchName(peer_, top, &name));
    // The address, then the state once it is known.
    const std::string title = name;
    EXPECT_EQ(title.rfind(Sample() + " - ", 0), 0u) << title;
    EXPECT_EQ(title.substr(title.size() - 13), " - tamsk-view") << title;
    XFree(name);
    Atom pidAtom = XInternAtom(peer_, "_NET_WM_PID", False), type;
    int format;
    unsigned long items, left;
    unsigned char* data = nullptr;
    ASSERT_EQ(XGetWindowProperty(peer_, top, pidAtom, 0, 1, False, XA_CARDINAL, &type, &format, &items, &left, &data),
              Success);
    ASSERT_EQ(items, 1u);
    EXPECT_EQ(static_cast<pid_t>(*reinterpret_cast<long*>(data)), run.pid());
    XFree(data);

    // The control is the window's child, at its size, and follows it.
    Window control = 0;
    ASSERT_TRUE(WaitUntil([&] { return (control = OnlyChild(top)) != 0; }, 10s));
    EXPECT_TRUE(WaitUntil([&] { return HasSize(control, 320, 240); }, 5s));
    XResizeWindow(peer_, top, 400, 300);
    XSync(peer_, False);
    EXPECT_TRUE(WaitUntil([&] { return HasSize(control, 400, 300); }, 5s));

    // Closing the window ends the viewer, with status 0.
    AskToClose(peer_, top);
    ASSERT_TRUE(run.Wait(10s));
    EXPECT_TRUE(run.ExitedWith(0)) << run.Err();
}

TEST_F(ViewerWindow, KeysSnapshotAndQuit) {
    int ev, err, major, minor;
    if (!XTestQueryExtension(peer_, &ev, &err, &major, &minor)) GTEST_SKIP() << "no XTEST";
    for (KeySym quit : {XK_q, XK_Escape}) {
        SCOPED_TRACE(quit == XK_q ? "q" : "Escape");
        ViewerProcess run({"--audio", "null"});
        Window top = FindViewerWindow();
        ASSERT_NE(top, 0u) << run.Err();
        if (quit == XK_q) {
            // s: a snapshot in the current directory, its path printed.
            ASSERT_TRUE(WaitUntil([&] { return run.Err().empty() && OnlyChild(top) != 0; }, 5s));
            std::this_thread::sleep_for(500ms);  // a picture to take
            Key(top, XK_s);
            const std::string printed = "snapshot " + run.dir() + "/tamsk-";
            EXPECT_TRUE(WaitUntil([&] { return run.Out().find(printed) != std::string::npos; }, 10s))
                << run.Out() << run.Err();
            std::vector<std::string> jpgs = FilesIn(run.dir(), ".jpg");
            ASSERT_EQ(jpgs.size(), 1u);
            EXPECT_EQ(ReadJpegInfo(jpgs[0]).width, 640);
            // Pausing, resuming and muting keep it running.
            Key(top, XK_space);
            Key(top, XK_m);
            Key(top, XK_space);
            EXPECT_FALSE(run.Wait(300ms));
        }
        Key(top, quit);
        ASSERT_TRUE(run.Wait(10s));
        EXPECT_TRUE(run.ExitedWith(0)) << run.Err();
    }
}

TEST_F(ViewerWindow, EmbedsIntoAnotherProgramsWindow) {
    Window host = XCreateSimpleWindow(peer_, DefaultRootWindow(peer_), 0, 0, 500, 400, 0, 0, 0);
    XMapWindow(peer_, host);
    XSync(peer_, False);
    ViewerProcess run({"--audio", "null", "--size", "200x100", "--parent", std::to_string(host)});
    Window control = 0;
    EXPECT_TRUE(WaitUntil([&] { return (control = OnlyChild(host)) != 0; }, 10s)) << run.Err();
    EXPECT_TRUE(HasSize(control, 200, 100));
    kill(run.pid(), SIGTERM);
    ASSERT_TRUE(run.Wait(10s));
    EXPECT_TRUE(run.ExitedWith(0)) << run.Err();
    EXPECT_EQ(OnlyChild(host), 0u);  // the control's window went with it

    // Without a size of its own, the control fills the host's window and
    // follows it when it is resized.
    ViewerProcess filling({"--audio", "null", "--parent", std::to_string(host)});
    EXPECT_TRUE(WaitUntil([&] { return (control = OnlyChild(host)) != 0; }, 10s)) << filling.Err();
    EXPECT_TRUE(HasSize(control, 500, 400));
    XResizeWindow(peer_, host, 320, 200);
    XSync(peer_, False);
    EXPECT_TRUE(WaitUntil([&] { return HasSize(control, 320, 200); }, 10s));
    kill(filling.pid(), SIGTERM);
    ASSERT_TRUE(filling.Wait(10s));
    EXPECT_TRUE(filling.ExitedWith(0)) << filling.Err();
}

// A server that goes away ends the viewer with a line that says so; a
// sanitizer build of the viewer finds nothing to report.
TEST_F(ViewerWindow, LosingTheDisplayEndsTheViewer) {
    ViewerProcess run({"--audio", "null"});
    ASSERT_NE(FindViewerWindow(), 0u) << run.Err();
    std::this_thread::sleep_for(500ms);
    XCloseDisplay(peer_);
    peer_ = nullptr;
    xvfb_.Kill();
    ASSERT_TRUE(run.Wait(10s));
    EXPECT_TRUE(run.ExitedWith(0) || run.ExitedWith(1)) << run.Err();
    std::string err = run.Err();
    EXPECT_NE(err.find("tamsk-view: lost the X display; stopping\n"), std::string::npos) << err;
    EXPECT_EQ(err.find("Sanitizer"), std::string::npos) << err;
}

// Waits for the compositor: until paints draw the frame buffer, the window
// shows its white background.
TEST_F(ViewerWindow, ScreenshotShowsThePicture) {
    ViewerProcess run({"--audio", "null", "--seconds", "3", "--screenshot", "shot.png"});
    ASSERT_TRUE(run.Wait(20s));
    EXPECT_TRUE(run.ExitedWith(0)) << run.Err();
    FrameCopy shot = ReadPngFile(run.dir() + "/shot.png");
    ASSERT_FALSE(shot.empty());
    EXPECT_EQ(shot.width, 640);
    EXPECT_EQ(MismatchedProbes(shot, BarProbes(), 28), "");
}

}  // namespace
}  // namespace tamsk::testing
