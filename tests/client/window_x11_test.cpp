// The control in a host's X window on a private server: attached without
// the host syncing its connection, following the window's size, showing
// the clip, taking a click, detached and attached again; then the example
// hosts (GTK in C, Qt, Python GTK) showing the picture and seeing a click
// change the motion grid.
#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <memory>
#include <thread>

#include "tests/client/client_fixture.h"
#include "tests/support/xvfb_support.h"

// Xlib's macros (None, Bool, True) after the test framework's headers.
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XTest.h>

using namespace tamsk_test;
using namespace std::chrono_literals;

namespace {

struct Rgb {
    int r, g, b;
};

Rgb PixelAt(Display* d, Window w, int x, int y) {
    XImage* img = XGetImage(d, w, x, y, 1, 1, AllPlanes, ZPixmap);
    if (!img) return {-1, -1, -1};
    unsigned long p = XGetPixel(img, 0, 0);
    XDestroyImage(img);
    return {static_cast<int>((p >> 16) & 0xFF), static_cast<int>((p >> 8) & 0xFF), static_cast<int>(p & 0xFF)};
}

bool NearColour(const Rgb& c) { return std::abs(c.r - 0x20) < 16 && std::abs(c.g - 0x50) < 16 && std::abs(c.b - 0xd0) < 16; }

void Click(Display* d, int x, int y) {
    XTestFakeMotionEvent(d, 0, x, y, 0);
    XTestFakeButtonEvent(d, 1, True, 0);
    XTestFakeButtonEvent(d, 1, False, 0);
    XSync(d, False);
}

class ClientX11 : public ::testing::Test {
protected:
    void SetUp() override {
        clip_ = ColourClip();
        ASSERT_FALSE(clip_.empty());
        if (!server_.Start(24, 800, 600)) GTEST_SKIP() << "no Xvfb";
        display_ = XOpenDisplay(nullptr);
        ASSERT_TRUE(display_);
    }
    void TearDown() override {
        if (display_) XCloseDisplay(display_);
    }
    tamsk::testing::XvfbServer server_;
    Display* display_ = nullptr;
    std::string clip_;
};

TEST_F(ClientX11, AttachUnsyncedFollowTheSizeShowClickDetachAndAttachAgain) {
    Window parent = XCreateSimpleWindow(display_, DefaultRootWindow(display_), 0, 0, 320, 240, 0, 0, 0);
    XMapWindow(display_, parent);
    // Nothing sent to the server yet: the library has to wait for it.
    Handle h;
    ASSERT_EQ(tamsk_attach_x11(h, parent, 0), 0);
    std::this_thread::sleep_for(200ms);
    XSync(display_, False);
    Event e;
    ASSERT_TRUE(h.WaitFor([](const Event& e) { return e.kind == TAMSK_EVENT_WINDOW; }, 10s, &e));
    ASSERT_EQ(e.number, 1);
    EXPECT_EQ(e.width, 320);
    std::vector<uint8_t> px(16 * 16 * 4);
    EXPECT_EQ(tamsk_render_sw(h, 16, 16, 64, TAMSK_FORMAT_BGRA, px.data()), TAMSK_ERROR_ATTACHED);
    EXPECT_EQ(tamsk_attach_x11(h, parent, 0), TAMSK_ERROR_ATTACHED);

    ASSERT_EQ(tamsk_set_int(h, "AppMode", 2), 0);
    ASSERT_EQ(tamsk_set_int(h, "UIMode", 1), 0);
    ASSERT_EQ(tamsk_observe(h, 1, "MotionBlock"), 0);
    tamsk_value url = tamsk_str(clip_.c_str());
    ASSERT_EQ(tamsk_call(h, "Play", &url, 1, nullptr), 0);
    ASSERT_TRUE(h.WaitFor([](const Event& e) { return e.kind == TAMSK_EVENT_STATE && e.number == TAMSK_STATE_PLAYING; },
                          10s));
    bool shown = false;
    for (int k = 0; k < 100 && !shown; ++k) {
        std::this_thread::sleep_for(50ms);
        // The middle of the picture, clear of the grid's lines.
        shown = NearColour(PixelAt(display_, parent, 120, 100));
    }
    EXPECT_TRUE(shown) << "the clip's colour never reached the window";

    // The window grows; the control follows with no call of the host's.
    XResizeWindow(display_, parent, 480, 360);
    XSync(display_, False);
    bool followed = false;
    for (int k = 0; k < 100 && !followed; ++k) {
        std::this_thread::sleep_for(50ms);
        Window root, *children = nullptr;
        unsigned n = 0;
        XQueryTree(display_, parent, &root, &root, &children, &n);
        if (n > 0) {
            XWindowAttributes a;
            XGetWindowAttributes(display_, children[0], &a);
            followed = a.width == 480 && a.height == 360;
        }
        if (children) XFree(children);
    }
    EXPECT_TRUE(followed);

    // A click in the top left cell of the grid.
    h.Drain(100ms);
    Click(display_, 40, 40);
    ASSERT_TRUE(h.WaitFor([](const Event& e) { return e.id == 1 && e.Arg(1) != "0&0&0&0&0&0&0&0&0&0&0&0"; }, 5s, &e));
    EXPECT_EQ(e.Arg(1), "1&0&0&0&0&0&0&0&0&0&0&0");

    ASSERT_EQ(tamsk_detach(h), 0);
    EXPECT_EQ(tamsk_detach(h), TAMSK_ERROR_NOT_ATTACHED);
    EXPECT_EQ(tamsk_render_sw(h, 16, 16, 64, TAMSK_FORMAT_BGRA, px.data()), 0);
    Window other = XCreateSimpleWindow(display_, DefaultRootWindow(display_), 400, 0, 200, 150, 0, 0, 0);
    XMapWindow(display_, other);
    XSync(display_, False);
    ASSERT_EQ(tamsk_attach_x11(h, other, 0), 0);
    ASSERT_TRUE(h.WaitFor([](const Event& e) { return e.kind == TAMSK_EVENT_WINDOW && e.number == 1; }, 10s, &e));
    EXPECT_EQ(e.width, 200);
}

TEST_F(ClientX11, AWindowThatNeverComesIsReported) {
    Handle h;
    // An id no client has made.
    ASSERT_EQ(tamsk_attach_x11(h, 0x3fffff, 0), 0);
    Event e;
    ASSERT_TRUE(h.WaitFor([](const Event& e) { return e.kind == TAMSK_EVENT_WINDOW; }, 15s, &e));
    EXPECT_LT(e.number, 0);
    std::vector<uint8_t> px(16 * 16 * 4);
    EXPECT_EQ(tamsk_render_sw(h, 16, 16, 64, TAMSK_FORMAT_BGRA, px.data()), 0);
}

// A host program with its output read line by line.
class HostProgram {
public:
    explicit HostProgram(const std::vector<std::string>& argv) {
        int out[2];
        if (pipe(out) != 0) return;
        pid_ = fork();
        if (pid_ == 0) {
            dup2(out[1], 1);
            int null = open("/dev/null", O_WRONLY);
            dup2(null, 2);
            close(out[0]);
            setpgid(0, 0);
            std::vector<char*> args;
            for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
            args.push_back(nullptr);
            execv(args[0], args.data());
            _exit(127);
        }
        close(out[1]);
        out_ = fdopen(out[0], "r");
        fcntl(out[0], F_SETFL, O_NONBLOCK);
    }
    ~HostProgram() {
        if (pid_ > 0) {
            kill(-pid_, SIGKILL);
            kill(pid_, SIGKILL);
            waitpid(pid_, nullptr, 0);
        }
        if (out_) fclose(out_);
    }
    // Lines so far, read without waiting.
    bool Saw(const std::string& text) {
        char line[1024];
        while (out_ && fgets(line, sizeof line, out_)) output_ += line;
        clearerr(out_);
        return output_.find(text) != std::string::npos;
    }
    const std::string& output() const { return output_; }

private:
    pid_t pid_ = -1;
    FILE* out_ = nullptr;
    std::string output_;
};

// A "MotionBlock ..." line of the host with a cell set.
bool GridChanged(const std::string& output) {
    for (size_t at = output.find("MotionBlock "); at != std::string::npos; at = output.find("MotionBlock ", at + 1)) {
        size_t end = output.find('\n', at);
        if (output.substr(at, end - at).find('1') != std::string::npos) return true;
    }
    return false;
}

// The top-level window of the host (the only one mapped on this server).
Window HostTopLevel(Display* d) {
    Window root, parent, *children = nullptr;
    unsigned n = 0;
    Window found = 0;
    XQueryTree(d, DefaultRootWindow(d), &root, &parent, &children, &n);
    for (unsigned k = 0; k < n; ++k) {
        XWindowAttributes a;
        if (XGetWindowAttributes(d, children[k], &a) && a.map_state == IsViewable && a.width >= 320) found = children[k];
    }
    if (children) XFree(children);
    return found;
}

TEST_F(ClientX11, ExampleHostsShowThePictureAndSeeAClick) {
    struct Host {
        const char* name;
        std::vector<std::string> argv;
    };
    std::vector<Host> hosts;
#ifdef TAMSK_GTK_HOST
    hosts.push_back({"gtk", {TAMSK_GTK_HOST, clip_, "1"}});
#endif
#ifdef TAMSK_QT_HOST
    hosts.push_back({"qt", {TAMSK_QT_HOST, clip_, "1"}});
#endif
#ifndef TAMSK_NO_PYTHON_HOST
    if (access("/usr/bin/python3", X_OK) == 0)
        hosts.push_back({"python", {"/usr/bin/python3", TAMSK_SOURCE_DIR "/examples/python-gtk-host/host.py", clip_, "1"}});
#endif
    if (hosts.empty()) GTEST_SKIP() << "no example host was built";
    setenv("GDK_BACKEND", "x11", 1);
    setenv("QT_QPA_PLATFORM", "xcb", 1);
    setenv("PYTHONPATH", TAMSK_SOURCE_DIR "/bindings/python", 1);
    setenv("TAMSK_CLIENT_LIBRARY", TAMSK_CLIENT_LIBRARY, 1);
    setenv("TAMSK_AUDIO", "null", 1);
    for (const Host& host : hosts) {
        SCOPED_TRACE(host.name);
        HostProgram p(host.argv);
        Window top = 0;
        for (int k = 0; k < 200 && !top; ++k) {
            std::this_thread::sleep_for(50ms);
            top = HostTopLevel(display_);
        }
        ASSERT_TRUE(top) << "no window";
        // Somewhere in the upper part of the video, away from the grid's lines.
        XWindowAttributes a;
        XGetWindowAttributes(display_, top, &a);
        bool shown = false;
        int px = 0, py = 0;
        for (int k = 0; k < 200 && !shown; ++k) {
            std::this_thread::sleep_for(50ms);
            for (int y = 30; y < a.height / 2 && !shown; y += 17)
                for (int x = 20; x < a.width / 4 && !shown; x += 13)
                    if (NearColour(PixelAt(display_, top, x, y))) {
                        shown = true;
                        px = a.x + x;
                        py = a.y + y;
                    }
        }
        ASSERT_TRUE(shown) << "the clip's colour never showed; output: " << p.output();
        bool seen = false;
        for (int k = 0; k < 100 && !seen; ++k) {
            if (k % 20 == 0) Click(display_, px, py);
            std::this_thread::sleep_for(50ms);
            p.Saw("");
            seen = GridChanged(p.output());
        }
        EXPECT_TRUE(seen) << p.output();
    }
}

}  // namespace
