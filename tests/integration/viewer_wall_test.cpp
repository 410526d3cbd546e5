// A wall of four cameras on a private X server: one refused, one that
// refuses our password, a wide one and a tall one. The pictures keep their
// shape with black bars beside them, the title tells each camera's state
// and cause without its password, and the keys and clicks select, show one
// camera alone and take the window to full screen and back.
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

#include "tests/support/playback_support.h"
#include "tests/support/support.h"
#include "tests/support/xvfb_support.h"

// Last: Xlib's macros would clash with the names above.
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XTest.h>

namespace tamsk::testing {
namespace {

using namespace std::chrono_literals;

std::string Viewer() { return (std::filesystem::path(TAMSK_SAMPLE_DIR).parent_path() / "host/tamsk-view").string(); }

// An RTSP server that answers every request with 401, whatever the
// credentials.
constexpr const char* kLockedCamera = R"(
import socket, sys, threading
s = socket.socket()
s.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
s.bind(("127.0.0.1", int(sys.argv[1])))
s.listen(8)
def serve(c):
    buf = b""
    while True:
        d = c.recv(4096)
        if not d:
            return
        buf += d
        while b"\r\n\r\n" in buf:
            head, buf = buf.split(b"\r\n\r\n", 1)
            cseq = [l.split(b":", 1)[1].strip() for l in head.split(b"\r\n") if l.lower().startswith(b"cseq")]
            c.sendall(b"RTSP/1.0 401 Unauthorized\r\nCSeq: " + (cseq[0] if cseq else b"1") +
                      b"\r\nWWW-Authenticate: Basic realm=\"cam\"\r\nContent-Length: 0\r\n\r\n")
while True:
    c, _ = s.accept()
    threading.Thread(target=serve, args=(c,), daemon=True).start()
)";

class ViewerWall : public ::testing::Test {
protected:
    void SetUp() override {
        if (!xvfb_.Start(24, 1024, 768)) GTEST_SKIP() << "Xvfb did not start";
        peer_ = XOpenDisplay(xvfb_.display().c_str());
        ASSERT_NE(peer_, nullptr);
        int ev, err, major, minor;
        if (!XTestQueryExtension(peer_, &ev, &err, &major, &minor)) GTEST_SKIP() << "no XTEST";
    }
    void TearDown() override {
        if (peer_) XCloseDisplay(peer_);
    }

    Window FindViewerWindow() {
        Window found = 0;
        WaitUntil([&] { return (found = FindTopLevel(peer_, "tamsk-view")) != 0; }, 10s);
        return found;
    }
    // The viewer's window when there is one now, without waiting.
    Window FindTop() { return FindTopLevel(peer_, "tamsk-view"); }
    // The controls' windows that are shown, in the top-level's coordinates.
    std::vector<XWindowAttributes> ShownControls(Window top) {
        std::vector<XWindowAttributes> shown;
        Window root, parent, *children = nullptr;
        unsigned n = 0;
        if (XQueryTree(peer_, top, &root, &parent, &children, &n))
            for (unsigned i = 0; i < n; ++i) {
                XWindowAttributes a{};
                if (XGetWindowAttributes(peer_, children[i], &a) && a.map_state == IsViewable) shown.push_back(a);
            }
        if (children) XFree(children);
        return shown;
    }
    std::string Title(Window top) {
        char* name = nullptr;
        std::string t;
        if (XFetchName(peer_, top, &name) && name) t = name;
        if (name) XFree(name);
        return t;
    }
    unsigned long Pixel(int x, int y) {
        XImage* image = XGetImage(peer_, DefaultRootWindow(peer_), x, y, 1, 1, AllPlanes, ZPixmap);
        if (!image) return 0xDEAD;
        unsigned long p = XGetPixel(image, 0, 0) & 0xFFFFFF;
        XDestroyImage(image);
        return p;
    }
    bool Dark(unsigned long p) { return ((p >> 16) & 0xFF) < 24 && ((p >> 8) & 0xFF) < 24 && (p & 0xFF) < 24; }
    void Pointer(Window top, int x, int y) {
        XWindowAttributes a{};
        XGetWindowAttributes(peer_, top, &a);
        XTestFakeMotionEvent(peer_, 0, a.x + x, a.y + y, CurrentTime);
        XSync(peer_, False);
    }
    void Key(KeySym sym) {
        KeyCode code = XKeysymToKeycode(peer_, sym);
        XTestFakeKeyEvent(peer_, code, True, CurrentTime);
        XTestFakeKeyEvent(peer_, code, False, CurrentTime);
        XSync(peer_, False);
    }
    void Click() {
        XTestFakeButtonEvent(peer_, 1, True, CurrentTime);
        XTestFakeButtonEvent(peer_, 1, False, CurrentTime);
        XSync(peer_, False);
    }

    XvfbServer xvfb_;
    Display* peer_ = nullptr;
};

TEST_F(ViewerWall, FourCamerasKeepTheirShapeAndTellTheirState) {
    RtspPeer wide, tall;
    ASSERT_TRUE(wide.Start("--pattern smpte --size 320x180"));
    ASSERT_TRUE(tall.Start("--pattern smpte --size 180x320"));
    TempDir tmp;
    const int lockedPort = FreePort();
    {
        std::ofstream(tmp.path() + "/locked.py") << kLockedCamera;
    }
    Process locked("exec python3 " + tmp.path() + "/locked.py " + std::to_string(lockedPort));
    ASSERT_TRUE(WaitForPort(lockedPort, 10s));
    const std::string refusedUrl = "rtsp://127.0.0.1:" + std::to_string(FreePort()) + "/x";
    const std::string lockedUrl = "rtsp://admin:secret@127.0.0.1:" + std::to_string(lockedPort) + "/x";
    {
        std::ofstream wall(tmp.path() + "/wall.txt");
        wall << "# the yard\nrefused " << refusedUrl << "\nlocked " << lockedUrl << "\n\nwide " << wide.url()
             << "\ntall " << tall.url() << "\n";
    }
    // On a terminal of its own, for the status line.
    const std::string err = tmp.path() + "/terminal";
    Process viewer("exec script -qfec '" + Viewer() + " --audio null --size 800x600 --wall " + tmp.path() +
                   "/wall.txt' " + err + " </dev/null");
    auto terminal = [&] {
        std::ifstream in(err);
        std::stringstream text;
        text << in.rdbuf();
        return text.str();
    };
    Window top = FindViewerWindow();
    ASSERT_NE(top, 0u);

    // The two playing cameras are shown, each in its own shape inside its
    // tile (the bottom row of the 2x2 grid), with black beside it.
    std::vector<XWindowAttributes> shown;
    auto twoShown = [&] {
        shown = ShownControls(top);
        return shown.size() == 2;
    };
    ASSERT_TRUE(WaitUntil(twoShown, 20s)) << shown.size();
    std::this_thread::sleep_for(500ms);
    ASSERT_TRUE(twoShown());
    const XWindowAttributes w = shown[0].x < shown[1].x ? shown[0] : shown[1];
    const XWindowAttributes t = shown[0].x < shown[1].x ? shown[1] : shown[0];
    EXPECT_NEAR(static_cast<double>(w.width) / w.height, 16.0 / 9, 0.03);
    EXPECT_NEAR(static_cast<double>(t.width) / t.height, 9.0 / 16, 0.03);
    EXPECT_LT(w.x + w.width, 400);
    EXPECT_GE(w.y, 300);
    EXPECT_GE(t.x, 400);
    EXPECT_LE(t.x + t.width + 50, 800);  // bars left and right
    EXPECT_NEAR(t.x + t.width / 2, 600, 2);  // centred in its tile
    XWindowAttributes topA{};
    XGetWindowAttributes(peer_, top, &topA);
    Window child;
    int ox = 0, oy = 0;
    XTranslateCoordinates(peer_, top, DefaultRootWindow(peer_), 0, 0, &ox, &oy, &child);
    EXPECT_TRUE(Dark(Pixel(ox + t.x - 20, oy + t.y + t.height / 2)));  // the bar beside the tall picture
    EXPECT_TRUE(Dark(Pixel(ox + w.x + w.width / 2, oy + w.y - 8)));    // the bar above the wide one
    EXPECT_FALSE(Dark(Pixel(ox + t.x + t.width / 8, oy + t.y + t.height / 4)));  // the bars' white column

    // The title tells the selected camera's state: refused, locked, then
    // the playing ones, chosen with the arrow keys.
    Pointer(top, 200, 150);
    const char* words[] = {"refused: no signal: Connection refused", "locked: retrying: 401 Unauthorized",
                           "wide: playing", "tall: playing"};
    for (int i = 0; i < 4; ++i) {
        SCOPED_TRACE(words[i]);
        EXPECT_TRUE(WaitUntil([&] { return Title(top).find(words[i]) != std::string::npos; }, 10s)) << Title(top);
        EXPECT_EQ(Title(top).find("secret"), std::string::npos);
        Key(XK_Right);
    }
    // Back to the first; down to the wide one; Enter shows it alone.
    EXPECT_TRUE(WaitUntil([&] { return Title(top).find("refused:") != std::string::npos; }, 5s)) << Title(top);
    Key(XK_Down);
    EXPECT_TRUE(WaitUntil([&] { return Title(top).find("wide: playing") != std::string::npos; }, 5s)) << Title(top);
    // The status line tells the selected camera's real size and rate: the
    // cameras that keep failing beside it do not hold it back.
    std::this_thread::sleep_for(2500ms);
    {
        std::string text = terminal();
        size_t at = text.rfind("\rwide " + wide.url() + "  ");
        ASSERT_NE(at, std::string::npos) << text;
        std::string line = text.substr(at + 1, text.find('\r', at + 1) - at - 1);
        EXPECT_NE(line.find("  320x180 h264  "), std::string::npos) << line;
        size_t fps = line.find(" fps");
        ASSERT_NE(fps, std::string::npos) << line;
        EXPECT_GE(std::atof(line.c_str() + line.rfind(' ', fps - 1) + 1), 15.0) << line;
    }
    Key(XK_Return);
    EXPECT_TRUE(WaitUntil(
        [&] {
            shown = ShownControls(top);
            return shown.size() == 1 && shown[0].width > 700;
        },
        5s));
    Key(XK_Return);
    EXPECT_TRUE(WaitUntil(twoShown, 5s));

    // A click on a picture selects its camera; the keys act on it.
    Pointer(top, t.x + t.width / 2, t.y + t.height / 2);
    Click();
    EXPECT_TRUE(WaitUntil([&] { return Title(top).find("tall: playing") != std::string::npos; }, 5s)) << Title(top);
    Key(XK_space);
    Key(XK_m);
    EXPECT_TRUE(WaitUntil([&] { return Title(top).find("tall: playing, paused, muted") != std::string::npos; }, 5s))
        << Title(top);
    Key(XK_space);
    EXPECT_TRUE(WaitUntil([&] { return Title(top).find("tall: playing, muted -") != std::string::npos; }, 5s))
        << Title(top);

    // A click on a tile's label selects it; a double click shows it alone.
    Pointer(top, 600, 297);
    Click();
    EXPECT_TRUE(WaitUntil([&] { return Title(top).find("locked:") != std::string::npos; }, 5s)) << Title(top);
    Pointer(top, 600, 597);
    Click();
    Click();
    EXPECT_TRUE(WaitUntil(
        [&] {
            shown = ShownControls(top);
            return shown.size() == 1 && shown[0].height > 500;
        },
        5s));
    Key(XK_Return);
    EXPECT_TRUE(WaitUntil(twoShown, 5s));

    // Full screen and back (no window manager here: the viewer takes the
    // screen itself and notes the state as one would).
    Key(XK_f);
    auto sized = [&](int width, int height) {
        XWindowAttributes a{};
        return XGetWindowAttributes(peer_, top, &a) && a.width == width && a.height == height;
    };
    EXPECT_TRUE(WaitUntil([&] { return sized(1024, 768); }, 5s));
    Atom state = XInternAtom(peer_, "_NET_WM_STATE", False), full = XInternAtom(peer_, "_NET_WM_STATE_FULLSCREEN", False);
    Atom type;
    int format;
    unsigned long items = 0, left;
    unsigned char* data = nullptr;
    ASSERT_EQ(XGetWindowProperty(peer_, top, state, 0, 4, False, XA_ATOM, &type, &format, &items, &left, &data),
              Success);
    ASSERT_EQ(items, 1u);
    EXPECT_EQ(*reinterpret_cast<Atom*>(data), full);
    XFree(data);
    Pointer(top, 200, 150);
    Key(XK_f);
    EXPECT_TRUE(WaitUntil([&] { return sized(800, 600); }, 5s));

    Key(XK_q);
    EXPECT_TRUE(WaitUntil([&] { return !viewer.Running(); }, 15s));
    const std::string text = terminal();
    EXPECT_EQ(text.find("secret"), std::string::npos) << text;
    EXPECT_NE(text.find("rtsp://admin:***@127.0.0.1:"), std::string::npos) << text;
}

// One camera: the window takes the picture's size (within 80% of the
// screen) once it is known; --size sets it, and the picture keeps its shape
// in it unless --stretch.
TEST_F(ViewerWall, OneCameraTakesThePicturesSize) {
    RtspPeer tall;
    ASSERT_TRUE(tall.Start("--pattern smpte --size 180x320"));
    const struct {
        std::vector<std::string> args;
        int windowW, windowH, controlW, controlH;
    } cases[] = {
        {{}, 180, 320, 180, 320},
        {{"--size", "400x400"}, 400, 400, 225, 400},
        {{"--size", "400x400", "--stretch"}, 400, 400, 400, 400},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.windowW * 1000 + c.controlW);
        std::string args;
        for (const std::string& a : c.args) args += " " + a;
        Process viewer("exec " + Viewer() + " --audio null" + args + " " + tall.url() + " 2>/dev/null");
        Window top = FindViewerWindow();
        ASSERT_NE(top, 0u);
        std::vector<XWindowAttributes> shown;
        EXPECT_TRUE(WaitUntil(
            [&] {
                XWindowAttributes a{};
                shown = ShownControls(top);
                return XGetWindowAttributes(peer_, top, &a) && a.width == c.windowW && a.height == c.windowH &&
                       shown.size() == 1 && shown[0].width == c.controlW && shown[0].height == c.controlH;
            },
            10s))
            << (shown.empty() ? 0 : shown[0].width) << "x" << (shown.empty() ? 0 : shown[0].height);
        viewer.Signal(SIGTERM);
        EXPECT_TRUE(WaitUntil([&] { return !viewer.Running(); }, 10s));
        EXPECT_TRUE(WaitUntil([&] { return FindTop() == 0; }, 5s));
    }
}

}  // namespace
}  // namespace tamsk::testing
