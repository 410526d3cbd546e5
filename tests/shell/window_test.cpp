// The control's window: the message map's results, mouse positions from
// real messages, paint onto the window or onto a given surface, the drawing
// description, the view-drawing path and the host's new rectangle.
#include <gtest/gtest.h>

#include <cstring>

#include "media/video.h"
#include "platform/window/window.h"
#include "shell/control.h"
#include "tests/gdi/gdi_fixture.h"
#include "tests/support/support.h"
#include "tests/support/video_support.h"

namespace tamsk {
namespace {

// Handles what is queued for this thread, paints included. A posted message or an invalidated
// window has no effect on the control until this runs.
void Pump() { MessageLoop::ForCurrentThread().Pump(); }

// Gives each test an activated control in a 160 x 120 window; the pixel and button positions below
// depend on that size. The members are initialised in the order they are declared, so control must
// stay before hwnd, which is made from it.
struct ControlWindow : ::testing::Test {
    CVeltro* control = CVeltro::Create();
    HWND hwnd = control->ActivateInPlace(160, 120);

    // Release comes last because the earlier steps still use the control. The pump lets messages
    // left in the queue be handled while it exists. Deactivate must bear a second call, since one
    // test has already made it.
    void TearDown() override {
        ReleaseFrameBuffer(control);
        control->Deactivate();
        Pump();
        control->Release();
    }
    // A frame buffer of the window's size in one colour.
    void FillFrame(COLORREF c) {
        // The buffer follows put_SetVideoRes if that was called first: after 400 x 300 it is 400
        // wide, not 160. A failed ASSERT leaves only this helper, and the calling test goes on.
        ASSERT_EQ(CreateFrameBuffer(control), 1);
        // Held over the whole fill, so that the bits, size and pitch belong to one and the same
        // buffer.
        Lock lock(control->controlLock);
        for (int32_t y = 0; y < control->frameHeight; ++y)
            for (int32_t x = 0; x < control->frameWidth; ++x) {
                // Rows are framePitch bytes apart, which may be more than three bytes times the
                // width.
                uint8_t* p = control->frameBits + y * control->framePitch + x * 3;
                // The bytes lie blue, green, red: RGB(10, 200, 30) is stored as 30, 200, 10.
                p[0] = GetBValue(c), p[1] = GetGValue(c), p[2] = GetRValue(c);
            }
    }
    COLORREF WindowPixel(int32_t x, int32_t y) {
        SurfacePixels px;
        // RGB() leaves the top byte zero, so this value equals no colour a test expects and a
        // missing surface fails the comparison.
        if (!GetSurfacePixels(GetWindowSurface(hwnd), &px)) return 0xDEADBEEF;
        const uint8_t* p = px.bits + y * px.pitch + x * 3;
        return RGB(p[2], p[1], p[0]);
    }
};

struct MapCase {
    const char* name;
    UINT msg;
    bool handled;
};

TEST_F(ControlWindow, MessageMapHandlesOrPassesOn) {
    ASSERT_NE(hwnd, 0u);
    // The reflected cases add 0x2000 to the message number, so the command arrives as 0x2111.
    const MapCase cases[] = {
        {"move", WM_MOUSEMOVE, true},
        {"left press", WM_LBUTTONDOWN, true},
        {"left release", WM_LBUTTONUP, true},
        {"double click", WM_LBUTTONDBLCLK, true},
        {"right release", WM_RBUTTONUP, true},
        {"paint", WM_PAINT, true},
        {"focus gained", WM_SETFOCUS, false},
        {"focus lost", WM_KILLFOCUS, false},
        {"mouse activation", WM_MOUSEACTIVATE, false},
        {"reflected command", 0x2000 + 0x0111, true},
        {"reflected notify", 0x2000 + 0x004E, true},
        {"reflected button colour", 0x2000 + 0x0135, true},
        {"right press", WM_RBUTTONDOWN, false},
        {"erase", WM_ERASEBKGND, false},
        {"size", WM_SIZE, false},
        {"unknown", WM_USER + 5, false},
    };
    for (const MapCase& k : cases) {
        SCOPED_TRACE(k.name);
        // The flag starts as true, so a message that is passed on must have it cleared by the map.
        // HandleMessage is called directly because SendMessage would not show the flag.
        bool handled = true;
        LRESULT r = control->HandleMessage(hwnd, k.msg, 0, MAKELPARAM(3, 4), handled);
        EXPECT_EQ(handled, k.handled);
        EXPECT_EQ(r, 0);
    }
    // The second press of a double click is no press.
    control->dragState = 0;
    // The loop above has already sent presses and releases, so both states are set to known
    // values. In uiMode 4 a press would turn each of them into 1.
    control->selectionState = 2;
    SendMessage(hwnd, WM_LBUTTONDBLCLK, MK_LBUTTON, MAKELPARAM(9, 9));
    EXPECT_EQ(control->dragState, 0);
    EXPECT_EQ(control->selectionState, 2);
}

TEST_F(ControlWindow, MousePositionsComeFromTheMessageUnsigned) {
    ASSERT_NE(hwnd, 0u);
    control->put_UIMode(4);
    // MAKELPARAM packs x and y as two 16-bit halves. Read as signed, 65535 would become -1 and
    // 40000 would become -25536.
    struct Case {
        uint32_t x, y;
    } const cases[] = {{0, 0}, {37, 41}, {159, 119}, {65535, 300}, {40000, 65535}};
    for (const Case& k : cases) {
        SCOPED_TRACE(std::to_string(k.x) + "," + std::to_string(k.y));
        // wParam (the button flags) is ignored.
        PostMessage(hwnd, WM_LBUTTONDOWN, 0xFFFF, MAKELPARAM(k.x, k.y));
        Pump();
        EXPECT_EQ(control->selStartX, static_cast<int32_t>(k.x));
        EXPECT_EQ(control->selStartY, static_cast<int32_t>(k.y));
        // A press puts the start and the end on the same point, so nothing of an earlier selection
        // remains.
        EXPECT_EQ(control->selEndX, static_cast<int32_t>(k.x));
        EXPECT_EQ(control->dragState, 1);
        EXPECT_EQ(control->selectionState, 1);
        // Both messages are queued before the pump and handled in this order. For x = 159 the move
        // gives 79 and the release 53, and 53 must remain.
        PostMessage(hwnd, WM_MOUSEMOVE, MK_LBUTTON, MAKELPARAM(k.x / 2, k.y / 2));
        PostMessage(hwnd, WM_LBUTTONUP, 0, MAKELPARAM(k.x / 3, k.y / 3));
        Pump();
        // uiMode 4: a drag follows the pointer; the release ends it.
        EXPECT_EQ(control->selEndX, static_cast<int32_t>(k.x / 3));
        EXPECT_EQ(control->selEndY, static_cast<int32_t>(k.y / 3));
        // The next case's press must bring this 2 back to 1, as the control is not reset between
        // cases.
        EXPECT_EQ(control->dragState, 2);
    }
}

TEST_F(ControlWindow, ReleaseEndsAPanPressAndClearsTheArrows) {
    ASSERT_NE(hwnd, 0u);
    control->put_UIMode(3);
    // All four are switched on by hand, so the result does not depend on which arrow the press
    // hits.
    control->panLeftActive = control->panRightActive = control->panUpActive = control->panDownActive = 1;
    SendMessage(hwnd, WM_LBUTTONDOWN, MK_LBUTTON, MAKELPARAM(20, 30));
    SendMessage(hwnd, WM_LBUTTONUP, 0, MAKELPARAM(25, 35));
    // A release in uiMode 3 goes back to 0, whereas in uiMode 4 it leaves dragState at 2.
    EXPECT_EQ(control->dragState, 0);
    EXPECT_EQ(control->selectionState, 2);
    EXPECT_EQ(control->panLeftActive + control->panRightActive + control->panUpActive + control->panDownActive, 0);
}

TEST_F(ControlWindow, HeldPanButtonStepsAtEachPaintUntilReleased) {
    ASSERT_NE(hwnd, 0u);
    control->put_UIMode(3);
    // Must come before FillFrame, which creates the buffer. The picture is 240 pixels wider than
    // the window, which leaves room for the two steps of 50.
    control->put_SetVideoRes(400, 300);
    FillFrame(RGB(10, 200, 30));
    ASSERT_EQ(control->frameWidth, 400);
    auto paint = [this] {
        // Without an invalid area the pump would have nothing to paint, and the held button steps
        // in the paint.
        InvalidateRect(hwnd, nullptr, FALSE);
        Pump();
        return control->panOffsetX;
    };
    paint();
    // The right button of a 160 x 120 window: x 110 ... 130, y 95 ... 115.
    SendMessage(hwnd, WM_LBUTTONDOWN, MK_LBUTTON, MAKELPARAM(120, 105));
    // The press itself moves nothing: one paint after it gives 50, the next 100.
    EXPECT_EQ(paint(), 50);
    EXPECT_EQ(paint(), 100);
    SendMessage(hwnd, WM_LBUTTONUP, 0, MAKELPARAM(120, 105));
    // The release stops the stepping but keeps the offset reached.
    EXPECT_EQ(paint(), 100);
    EXPECT_EQ(paint(), 100);
    EXPECT_EQ(control->panOffsetY, 0);
}

TEST_F(ControlWindow, PaintShowsTheFrameBufferInTheWindow) {
    ASSERT_NE(hwnd, 0u);
    Pump();  // the first paint, on the class background
    EXPECT_EQ(WindowPixel(80, 60), RGB(255, 255, 255));
    FillFrame(RGB(10, 200, 30));
    InvalidateRect(hwnd, nullptr, FALSE);
    Pump();
    // Opposite corners, so a picture that is shifted or a row or column short is noticed.
    EXPECT_EQ(WindowPixel(0, 0), RGB(10, 200, 30));
    EXPECT_EQ(WindowPixel(159, 119), RGB(10, 200, 30));
}

TEST_F(ControlWindow, PaintUsesTheSurfaceInWParam) {
    ASSERT_NE(hwnd, 0u);
    // Gets the first paint out of the way, so the window is plain white before the other surface
    // is drawn on.
    Pump();
    FillFrame(RGB(10, 200, 30));
    gditest::TestSurface other(160, 120, RGB(0, 0, 0));
    // SendMessage handles the paint before it returns, so no pump is needed. The device context
    // travels in wParam.
    EXPECT_EQ(SendMessage(hwnd, WM_PAINT, reinterpret_cast<WPARAM>(other.dc()), 0), 0);
    EXPECT_EQ(other.At(80, 60), RGB(10, 200, 30));
    // The window is still white, so the picture went to the given surface and not to both.
    EXPECT_EQ(WindowPixel(80, 60), RGB(255, 255, 255));
}

TEST_F(ControlWindow, HostDrawsTheControlOntoItsOwnSurface) {
    ASSERT_NE(hwnd, 0u);
    FillFrame(RGB(10, 200, 30));
    control->put_UIMode(5);
    // In uiMode 5 this press leaves something drawn over the picture, which the check at (85, 65)
    // looks for.
    SendMessage(hwnd, WM_LBUTTONDOWN, MK_LBUTTON, MAKELPARAM(60, 40));
    // Larger than the 160 x 120 picture on purpose: (250, 150) stays black, so the picture is not
    // stretched to the bounds.
    gditest::TestSurface host(300, 200, RGB(0, 0, 0));
    RECT bounds{0, 0, 300, 200};
    EXPECT_EQ(control->DrawView(host.dc(), &bounds), S_OK);
    EXPECT_EQ(host.At(5, 5), RGB(10, 200, 30));          // the picture
    EXPECT_EQ(host.At(85, 65), RGB(0, 220, 0));          // the window layer
    EXPECT_EQ(host.At(250, 150), RGB(0, 0, 0));          // beyond the picture
    EXPECT_EQ(control->DrawView(nullptr, &bounds), E_INVALIDARG);
    EXPECT_EQ(control->DrawView(host.dc(), nullptr), E_INVALIDARG);

    DrawInfo di = ContentDrawInfo(host.dc(), &bounds);
    // Compared with a literal and not with sizeof(DrawInfo), so a changed struct layout cannot
    // quietly change the expected value.
    EXPECT_EQ(di.cbSize, 60u);
    EXPECT_EQ(di.dwDrawAspect, DVASPECT_CONTENT);
    EXPECT_EQ(di.lindex, -1);
    EXPECT_EQ(di.hdcDraw, host.dc());
    // The description keeps the caller's pointer, not a copy, so the rectangle must live as long
    // as the description is used.
    EXPECT_EQ(di.prcBounds, &bounds);
    EXPECT_EQ(di.ptd, nullptr);
    EXPECT_EQ(di.hicTargetDev, nullptr);
    EXPECT_EQ(di.prcWBounds, nullptr);
    EXPECT_EQ(di.bOptimize + di.bZoomed + di.bRectInHimetric + di.ZoomNum.cx + di.ZoomDen.cy, 0);
    // Without a surface OnDrawAdvanced succeeds and does nothing, while DrawView above rejects a
    // null one.
    DrawInfo empty{};
    EXPECT_EQ(control->OnDrawAdvanced(empty), S_OK);  // nothing to draw on
}

TEST_F(ControlWindow, NewRectangleMovesAndSizesTheWindowNotTheBuffer) {
    ASSERT_NE(hwnd, 0u);
    FillFrame(RGB(10, 200, 30));
    // The rectangle holds edges, not a size: 230 - 30 gives a width of 200 and 190 - 40 a height
    // of 150.
    EXPECT_TRUE(control->MoveControlWindow(RECT{30, 40, 230, 190}));
    RECT client;
    ASSERT_TRUE(GetClientRect(hwnd, &client));
    EXPECT_EQ(client.right, 200);
    EXPECT_EQ(client.bottom, 150);
    POINT origin{};
    ASSERT_TRUE(GetWindowOrigin(hwnd, &origin));
    EXPECT_EQ(origin.x, 30);
    EXPECT_EQ(origin.y, 40);
    // The resize repaints with the old buffer size over an erased window.
    Pump();
    // Column 100 lies inside the 160-pixel buffer. Column 180 lies beyond it but inside the
    // 200-pixel window, so the background shows there.
    EXPECT_EQ(WindowPixel(100, 100), RGB(10, 200, 30));
    EXPECT_EQ(WindowPixel(180, 100), RGB(255, 255, 255));
    {
        // The braces end the lock before Deactivate is called.
        Lock lock(control->controlLock);
        EXPECT_EQ(control->frameWidth, 160);
    }
    // With the window gone there is nothing to move, and the call reports that as false.
    control->Deactivate();
    EXPECT_FALSE(control->MoveControlWindow(RECT{0, 0, 10, 10}));
}

// The window's surface in the frame buffer's form.
testing::FrameCopy CopyWindow(HWND hwnd) {
    testing::FrameCopy f;
    SurfacePixels px;
    // Without a surface the caller gets a default-constructed copy.
    if (!GetSurfacePixels(GetWindowSurface(hwnd), &px)) return f;
    f.width = px.width;
    f.height = px.height;
    f.pitch = px.pitch;
    // The bytes are copied, so later paints cannot change a picture while it is being probed. The
    // cast makes the product a size_t before it can overflow an int.
    f.bytes.assign(px.bits, px.bits + static_cast<size_t>(px.pitch) * px.height);
    return f;
}

// Paints run while the video thread converts pictures and re-creates the
// buffer (the thread sanitizer build watches the two meet under the lock).
TEST(ControlPainting, PicturesAreShownWhileTheVideoThreadConverts) {
    using namespace std::chrono_literals;
    std::string clip = testing::BarsClip("paint-interplay.avi", 160, 120, 250, "-c:v mjpeg -q:v 6");
    ASSERT_FALSE(clip.empty());
    testing::ViewerControl viewer(160, 120);
    HWND hwnd = viewer->Window();
    viewer.Play(clip);
    ASSERT_TRUE(viewer.WaitForPictures(3, 10s));
    // A converted picture reaches the window only with a later paint, so the bars are polled for
    // and not checked once.
    EXPECT_TRUE(testing::WaitUntil(
        [&] { return testing::MismatchedProbes(CopyWindow(hwnd), testing::BarProbes(), 28).empty(); }, 5s));

    // The split view of uiMode 8 over the picture, the clock asked for, the
    // buffer re-made now and then.
    viewer->put_UIMode(8);
    viewer->zoneAlign = 1;
    viewer->zoneArrowAlign = 3;
    viewer->put_TimeStampEnable(1);
    for (int i = 0; i < 20; ++i) {
        // Runs at i = 0, 5, 10 and 15. The wait for one more picture after it fails if re-making
        // the buffer stops the video.
        if (i % 5 == 0) viewer->get_UpDataDisplay(1, nullptr);
        ASSERT_TRUE(viewer.WaitForPictures(1, 10s));
    }
    // Top half tinted yellow (no blue left), bottom half cyan (no red).
    EXPECT_TRUE(testing::WaitUntil(
        [&] {
            // One copy serves both probes, so top and bottom come from the same moment. Rows 5 and
            // 115 lie near the two edges of the 120-pixel window, well away from the split.
            testing::FrameCopy f = CopyWindow(hwnd);
            int top[3], bottom[3];
            f.Rgb(5, 5, top);
            f.Rgb(5, 115, bottom);
            // Index 0 is red and 2 is blue. Asking for red above 100 in the top half keeps a black
            // window from passing as tinted.
            return top[2] == 0 && top[0] > 100 && bottom[0] == 0;
        },
        5s));
}

}  // namespace
}  // namespace tamsk
