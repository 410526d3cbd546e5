// A host with a window of its own on a private X server, made with Xlib,
// and the control made from the component module file: in-place
// activation puts the control's window into the host's window at the
// site's rectangle, a new rectangle moves and sizes it, a playing clip
// shows in it as the server holds it, and deactivation takes the window
// away again; the last Release ends every pipeline thread and the module
// may go.
//
// The host's side runs on a thread of its own, so that the control's
// display connection (one per thread) is closed before the server stops.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "host/common/control_site.h"
#include "host/common/create_control.h"
#include "platform/window/window.h"
#include "shell/interfaces.h"
#include "tests/support/support.h"
#include "tests/support/thread_count.h"
#include "tests/support/xvfb_support.h"

// Last: Xlib's macros would clash with the names above.
#include <X11/Xlib.h>
#include <X11/Xutil.h>

namespace tamsk {
namespace {

using namespace std::chrono_literals;
using testing::WaitUntil;

class ModuleX11 : public ::testing::Test {
protected:
    void SetUp() override {
        if (!xvfb_.Start()) GTEST_SKIP() << "Xvfb did not start";
        // The module file is given; the registry is an empty one of our own.
        setenv("XDG_CONFIG_HOME", registry_.path().c_str(), 1);
        setenv("TAMSK_SYSTEM_REGISTRY", (registry_.path() + "/system").c_str(), 1);
        setenv("TAMSK_AUDIO", "null", 1);
    }

    // Runs body on a fresh thread with the host's own display connection
    // and a mapped top-level window of the host's, 400 x 300 at the root's
    // origin; closed and destroyed afterwards.
    void AsHost(const std::function<void(Display*, Window)>& body) {
        std::thread([&] {
            Display* dpy = XOpenDisplay(xvfb_.display().c_str());
            ASSERT_NE(dpy, nullptr);
            Window top = XCreateSimpleWindow(dpy, DefaultRootWindow(dpy), 0, 0, 400, 300, 0, 0,
                                             BlackPixel(dpy, DefaultScreen(dpy)));
            XMapWindow(dpy, top);
            XSync(dpy, False);
            body(dpy, top);
            XDestroyWindow(dpy, top);
            XCloseDisplay(dpy);
        }).join();
    }

    testing::TempDir registry_;
    testing::XvfbServer xvfb_;
};

std::vector<Window> Children(Display* dpy, Window parent) {
    Window root = 0, up = 0, *list = nullptr;
    unsigned n = 0;
    std::vector<Window> out;
    if (XQueryTree(dpy, parent, &root, &up, &list, &n)) out.assign(list, list + n);
    if (list) XFree(list);
    return out;
}

// Where a window sits in its parent and how large it is, as "x,y wxh".
std::string Geometry(Display* dpy, Window xid) {
    Window root = 0;
    int x = 0, y = 0;
    unsigned w = 0, h = 0, border = 0, depth = 0;
    if (!XGetGeometry(dpy, xid, &root, &x, &y, &w, &h, &border, &depth)) return "none";
    return std::to_string(x) + "," + std::to_string(y) + " " + std::to_string(w) + "x" + std::to_string(h);
}

// True when the corners and the centre of a viewable w x h window are red;
// seen tells what they were.
bool ShowsRed(Display* dpy, Window xid, int w, int h, std::string* seen) {
    seen->clear();
    XWindowAttributes a{};
    if (!XGetWindowAttributes(dpy, xid, &a) || a.map_state != IsViewable || a.width != w || a.height != h) {
        *seen = "not viewable at its size";
        return false;
    }
    XImage* img = XGetImage(dpy, xid, 0, 0, w, h, AllPlanes, ZPixmap);
    if (!img) return false;
    auto channel = [](unsigned long p, unsigned long mask) {
        int shift = 0;
        while (mask && !(mask & 1)) mask >>= 1, ++shift;
        return mask ? int(((p >> shift) & mask) * 255 / mask) : 0;
    };
    const int probes[][2] = {{2, 2}, {w - 3, 2}, {2, h - 3}, {w - 3, h - 3}, {w / 2, h / 2}};
    bool all = true;
    for (const auto& pt : probes) {
        unsigned long p = XGetPixel(img, pt[0], pt[1]);
        int r = channel(p, img->red_mask), g = channel(p, img->green_mask), b = channel(p, img->blue_mask);
        *seen += "(" + std::to_string(pt[0]) + "," + std::to_string(pt[1]) + ") " + std::to_string(r) + "," +
                 std::to_string(g) + "," + std::to_string(b) + "; ";
        all = all && r > 200 && g < 60 && b < 60;
    }
    XDestroyImage(img);
    return all;
}

// A control made from the module file, as a host that is given the file
// makes it.
IUnknown* MakeControl(ControlModule* module) {
    std::string error;
    IUnknown* unk = nullptr;
    EXPECT_EQ(CreateControlByProgId("Tamsk.Veltro", TAMSK_MODULE_FILE, IID_IUnknown, reinterpret_cast<void**>(&unk),
                                    module, &error),
              S_OK)
        << error;
    return unk;
}

template <class T>
T* Ask(IUnknown* unk, REFIID iid) {
    T* p = nullptr;
    return unk->QueryInterface(iid, reinterpret_cast<void**>(&p)) == S_OK ? p : nullptr;
}

TEST_F(ModuleX11, ActivatedInTheHostsWindowItMovesPlaysAndGoesAwayWithItsThreads) {
    std::string clip = testing::SamplePath(
        "module_x11_red.mp4", "-f lavfi -i color=c=red:size=160x120:rate=25 -t 2 -c:v libx264 -pix_fmt yuv420p");
    ASSERT_FALSE(clip.empty());
    AsHost([&](Display* dpy, Window top) {
        int baseline = testing::ThreadCount();
        ControlModule module;
        IUnknown* unk = MakeControl(&module);
        ASSERT_NE(unk, nullptr);
        IOleObject* ole = Ask<IOleObject>(unk, IID_IOleObject);
        IOleInPlaceObject* inPlace = Ask<IOleInPlaceObject>(unk, IID_IOleInPlaceObject);
        IVeltro* veltro = Ask<IVeltro>(unk, IID_IVeltro);
        ASSERT_TRUE(ole && inPlace && veltro);

        ControlSite site(static_cast<HWND>(top), RECT{10, 20, 330, 260});
        ASSERT_EQ(ole->SetClientSite(&site), S_OK);
        ASSERT_EQ(ole->DoVerb(OLEIVERB_INPLACEACTIVATE, nullptr, &site, -1, 0, nullptr), S_OK);
        EXPECT_EQ(site.log, "activate ");
        HWND hwnd = 0;
        ASSERT_EQ(inPlace->GetWindow(&hwnd), S_OK);
        Window child = GetX11WindowId(hwnd);
        ASSERT_NE(child, 0u);
        // The control's requests come on its own connection.
        ASSERT_TRUE(SyncX11Display());
        EXPECT_EQ(Children(dpy, top), std::vector<Window>{child});
        EXPECT_EQ(Geometry(dpy, child), "10,20 320x240");

        // Sides that are multiples of 8, so that the picture fills the window.
        const RECT moved{30, 40, 286, 232};
        ASSERT_EQ(inPlace->SetObjectRects(&moved, &moved), S_OK);
        ASSERT_TRUE(SyncX11Display());
        EXPECT_EQ(Geometry(dpy, child), "30,40 256x192");

        BSTR url = Utf8ToBstr(clip);
        LONG result = 0;
        EXPECT_EQ(veltro->get_Play(url, &result), S_OK);
        SysFreeString(url);
        EXPECT_EQ(result, 0);  // -3: no window to play in
        std::string seen;
        EXPECT_TRUE(WaitUntil([&] { return ShowsRed(dpy, child, 256, 192, &seen); }, 20s)) << seen;
        // The read and video threads (the clip's end reopens it).
        EXPECT_TRUE(WaitUntil([&] { return testing::ThreadCount() >= baseline + 2; }, 10s))
            << testing::ThreadCount() << " threads, " << baseline << " before";

        // Deactivated while it plays: the window goes, the threads stay
        // until the last Release.
        EXPECT_EQ(inPlace->InPlaceDeactivate(), S_OK);
        ASSERT_TRUE(SyncX11Display());
        EXPECT_TRUE(Children(dpy, top).empty());
        EXPECT_EQ(site.log, "activate deactivate ");
        HWND none = hwnd;
        EXPECT_EQ(inPlace->GetWindow(&none), E_FAIL);
        EXPECT_EQ(none, 0u);
        EXPECT_FALSE(IsWindow(hwnd));
        EXPECT_GT(testing::ThreadCount(), baseline);

        veltro->Release();
        inPlace->Release();
        ole->Release();
        EXPECT_EQ(unk->Release(), 0u);
        // Joined already; the system may list an ended thread a moment longer.
        EXPECT_TRUE(WaitUntil([&] { return testing::ThreadCount() <= baseline; }, 5s))
            << testing::ThreadCount() << " threads, " << baseline << " before";
        EXPECT_EQ(site.refs, 1u);
        MessageLoop::ForCurrentThread().Pump();
        EXPECT_TRUE(UnloadControlModule(&module));
    });
}

// A parent the server does not know refuses the activation and leaves the
// site as it was; the control then goes into a real window all the same.
TEST_F(ModuleX11, AParentThatIsNoWindowRefusesTheActivation) {
    AsHost([&](Display* dpy, Window top) {
        Window gone = XCreateSimpleWindow(dpy, top, 0, 0, 10, 10, 0, 0, 0);
        XDestroyWindow(dpy, gone);
        XSync(dpy, False);

        ControlModule module;
        IUnknown* unk = MakeControl(&module);
        ASSERT_NE(unk, nullptr);
        IOleObject* ole = Ask<IOleObject>(unk, IID_IOleObject);
        ASSERT_NE(ole, nullptr);

        ControlSite refused(static_cast<HWND>(gone), RECT{0, 0, 100, 80});
        EXPECT_EQ(ole->DoVerb(OLEIVERB_INPLACEACTIVATE, nullptr, &refused, -1, 0, nullptr), E_FAIL);
        EXPECT_EQ(refused.log, "activate deactivate ");
        EXPECT_EQ(refused.refs, 1u);
        HWND hwnd = 0;
        IOleInPlaceObject* inPlace = Ask<IOleInPlaceObject>(unk, IID_IOleInPlaceObject);
        ASSERT_NE(inPlace, nullptr);
        EXPECT_EQ(inPlace->GetWindow(&hwnd), E_FAIL);

        ControlSite site(static_cast<HWND>(top), RECT{5, 6, 105, 86});
        ASSERT_EQ(ole->DoVerb(OLEIVERB_INPLACEACTIVATE, nullptr, &site, -1, 0, nullptr), S_OK);
        ASSERT_EQ(inPlace->GetWindow(&hwnd), S_OK);
        Window child = GetX11WindowId(hwnd);
        ASSERT_TRUE(SyncX11Display());
        EXPECT_EQ(Children(dpy, top), std::vector<Window>{child});
        EXPECT_EQ(Geometry(dpy, child), "5,6 100x80");

        // Closing deactivates too.
        EXPECT_EQ(ole->Close(OLECLOSE_NOSAVE), S_OK);
        ASSERT_TRUE(SyncX11Display());
        EXPECT_TRUE(Children(dpy, top).empty());
        EXPECT_EQ(site.log, "activate deactivate ");
        inPlace->Release();
        ole->Release();
        EXPECT_EQ(unk->Release(), 0u);
        EXPECT_EQ(site.refs, 1u);
        MessageLoop::ForCurrentThread().Pump();
        EXPECT_TRUE(UnloadControlModule(&module));
    });
}

}  // namespace
}  // namespace tamsk
