// The overlays driven through the control's window: mouse messages in,
// paints out, events to a sink.
#include <gtest/gtest.h>

#include "media/video.h"
#include "platform/window/window.h"
#include "shell/control.h"
#include "tests/support/event_sink.h"

namespace tamsk {
namespace {

using testing::ConnectEvents;
using testing::RecordingSink;

constexpr COLORREF kRed = RGB(255, 0, 0);
constexpr COLORREF kGreen = RGB(0, 255, 0);

void Pump() { MessageLoop::ForCurrentThread().Pump(); }

// A window of 162 x 122: cells of 40 x 40 and a strip of 2 pixels beyond
// the last column and row.
struct OverlayWindow : ::testing::Test {
    CVeltro* control = CVeltro::Create();
    HWND hwnd = control->ActivateInPlace(162, 122);

    void TearDown() override {
        ReleaseFrameBuffer(control);
        control->Deactivate();
        Pump();
        control->Release();
    }
    void Send(UINT msg, int32_t x, int32_t y) { SendMessage(hwnd, msg, 0, MAKELPARAM(x, y)); }
    void Drag(int32_t x0, int32_t y0, int32_t x1, int32_t y1) {
        Send(WM_LBUTTONDOWN, x0, y0);
        Send(WM_MOUSEMOVE, (x0 + x1) / 2, (y0 + y1) / 2);
        Send(WM_MOUSEMOVE, x1, y1);
        Send(WM_LBUTTONUP, x1, y1);
    }
    void Paint() { SendMessage(hwnd, WM_PAINT, 0, 0); }
    COLORREF Pixel(int32_t x, int32_t y) {
        SurfacePixels px;
        if (!GetSurfacePixels(GetWindowSurface(hwnd), &px)) return 0xDEADBEEF;
        const uint8_t* p = px.bits + y * px.pitch + x * 3;
        return RGB(p[2], p[1], p[0]);
    }
    long Count(COLORREF c) {
        long n = 0;
        for (int32_t y = 0; y < 122; ++y)
            for (int32_t x = 0; x < 162; ++x) n += Pixel(x, y) == c;
        return n;
    }
};

TEST_F(OverlayWindow, GridHoverAndToggles) {
    ASSERT_NE(hwnd, 0u);
    control->put_UIMode(1);
    Send(WM_MOUSEMOVE, 50, 90);  // column 1, row 2
    Paint();
    EXPECT_EQ(Pixel(40, 80), kGreen);
    EXPECT_EQ(Pixel(79, 100), kGreen);
    Send(WM_LBUTTONUP, 50, 90);
    EXPECT_EQ(control->motionBlocks[9], 1);
    Send(WM_LBUTTONUP, 161, 10);  // the strip right of the grid
    Send(WM_LBUTTONUP, 10, 121);  // the strip below it
    int selected = 0;
    for (int32_t cell : control->motionBlocks) selected += cell;
    EXPECT_EQ(selected, 1);
    Send(WM_MOUSEMOVE, 5, 5);
    Paint();
    EXPECT_EQ(Pixel(40, 80), kRed);  // cell 9, dotted: its first pixel
    Send(WM_LBUTTONUP, 50, 90);
    EXPECT_EQ(control->motionBlocks[9], 0);
}

TEST_F(OverlayWindow, TotRegionOneAcceptsOneDrag) {
    control->put_UIMode(2);
    control->put_TotRegion(1);
    Drag(10, 10, 60, 50);
    Paint();
    Paint();  // the next picture: the stored region is counted
    const long red = Count(kRed);
    EXPECT_GT(red, 0);
    EXPECT_EQ(Pixel(30, 10), kRed);
    // The second drag shows no rubber band and stores nothing.
    Send(WM_LBUTTONDOWN, 100, 60);
    Send(WM_MOUSEMOVE, 150, 110);
    Paint();
    EXPECT_EQ(Count(kRed), red);
    Send(WM_LBUTTONUP, 150, 110);
    Paint();
    EXPECT_EQ(Count(kRed), red);
    EXPECT_EQ(control->roiRects[1].right, 0);
    // A drag released where it began stores nothing either.
    control->put_TotRegion(3);
    Drag(120, 20, 120, 20);
    Paint();
    EXPECT_EQ(control->roiRects[1].right, 0);
}

TEST_F(OverlayWindow, RectEditorDragsAndReports) {
    auto* sink = new RecordingSink;
    ASSERT_NE(ConnectEvents(control, sink), 0u);
    ASSERT_EQ(CreateFrameBuffer(control), 1);
    control->put_UIMode(6);
    BSTR min = Utf8ToBstr("1&10&10&100&30&5"), max = Utf8ToBstr("2&10&60&80&50&6");
    control->put_RegionOfInterest(min);
    control->put_RegionOfInterest(max);
    SysFreeString(min);
    SysFreeString(max);

    // Min selected (a press inside it, then its release): the next paint
    // makes it narrower than the Max.
    Send(WM_LBUTTONDOWN, 50, 20);
    Send(WM_LBUTTONUP, 50, 20);
    ASSERT_EQ(sink->calls.size(), 1u);
    EXPECT_EQ(sink->calls[0].zone, 6);
    EXPECT_EQ(sink->calls[0].text, "100&30&80&50");
    Paint();
    EXPECT_EQ(control->rectEditor.Rect(0).right - control->rectEditor.Rect(0).left, 75);

    // Past the right edge: it stops with its right at the frame width.
    Drag(50, 20, 400, 20);
    Send(WM_MOUSEMOVE, 500, 20);
    EXPECT_EQ(control->rectEditor.Rect(0).right, control->frameWidth);
    EXPECT_EQ(control->rectEditor.Rect(0).right - control->rectEditor.Rect(0).left, 75);
    ASSERT_EQ(sink->calls.size(), 2u);
    EXPECT_EQ(sink->calls[1].vt[0], VT_I4);
    EXPECT_EQ(sink->calls[1].vt[1], VT_BSTR);
    EXPECT_EQ(sink->calls[1].text, "75&30&80&50");
    sink->Release();
}

}  // namespace
}  // namespace tamsk
