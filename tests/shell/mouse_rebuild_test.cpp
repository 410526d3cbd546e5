// Mouse editing while a clip plays: the video thread re-creates the frame
// buffer (and with it the zone sets' bounds and frameDC) as the client size
// changes, while presses, moves and releases edit the sets and draw the
// pair's prompt into the frame buffer. Meant for TSan and ASan; the plain
// build checks that the script still edits. A sink may also stop the
// playback from inside RegionCompleted.
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <vector>

#include "platform/window/window.h"
#include "shell/control.h"
#include "tests/support/event_sink.h"
#include "tests/support/support.h"
#include "tests/support/video_support.h"

namespace tamsk::testing {
namespace {

using namespace std::chrono_literals;

struct Step {
    UINT msg;
    int32_t x, y;
};

// The script of one mode. Coordinates stay inside the smaller client size.
void Arm(CVeltro* c, int32_t uiMode) {
    c->put_UIMode(uiMode);
    c->roiCount = 0;
    if (uiMode == 12) {
        c->zoneEditorB.Init(4, 1);
        c->zoneEditorB.AppendZone("zone");
        c->zoneNo = 0;
        c->zoneEditorB.SelectZone(0);
    } else if (uiMode == 9) {
        c->zoneEditorA.Init(2, 0);
        c->zoneNo = 0;
        c->zoneEditorA.SelectZone(0);
    } else if (uiMode == 6) {
        c->rectEditor.DeleteAll();
        c->rectEditor.Add(0, 20, 20, 60, 60);
    }
}

const std::vector<Step>& Script(int32_t uiMode) {
    static const std::vector<Step> multi = {
        {WM_LBUTTONDOWN, 100, 60}, {WM_LBUTTONUP, 100, 60},  {WM_LBUTTONDOWN, 200, 60}, {WM_LBUTTONUP, 200, 60},
        {WM_LBUTTONDOWN, 150, 160}, {WM_LBUTTONUP, 150, 160}, {WM_RBUTTONUP, 150, 100},  {WM_LBUTTONDOWN, 200, 60},
        {WM_MOUSEMOVE, 220, 70},    {WM_MOUSEMOVE, 400, 70},  {WM_LBUTTONUP, 220, 70},
    };
    // Zone 1, the edge, two points of zone 2, then back to the edge choice
    // (which prompts into the frame buffer) and the edge again.
    static const std::vector<Step> pair = {
        {WM_LBUTTONUP, 60, 120},  {WM_LBUTTONUP, 160, 120}, {WM_LBUTTONUP, 160, 220}, {WM_RBUTTONUP, 110, 170},
        {WM_PAINT, 1, 0},         {WM_LBUTTONUP, 110, 121}, {WM_LBUTTONUP, 170, 50},  {WM_RBUTTONUP, 60, 120},
        {WM_LBUTTONUP, 110, 121}, {WM_LBUTTONUP, 170, 50},  {WM_LBUTTONUP, 50, 50},   {WM_RBUTTONUP, 110, 80},
        {WM_LBUTTONDOWN, 170, 50}, {WM_MOUSEMOVE, 180, 45}, {WM_LBUTTONUP, 180, 45},
    };
    static const std::vector<Step> rects = {
        {WM_LBUTTONDOWN, 40, 40}, {WM_MOUSEMOVE, 50, 50}, {WM_MOUSEMOVE, 70, 60}, {WM_LBUTTONUP, 70, 60},
        {WM_LBUTTONDOWN, 79, 79}, {WM_MOUSEMOVE, 90, 95}, {WM_LBUTTONUP, 90, 95},
    };
    return uiMode == 12 ? multi : uiMode == 9 ? pair : rects;
}

void RunStep(CVeltro* c, HWND hwnd, const Step& s) {
    if (s.msg == WM_PAINT) {
        // The pair moves on to the edge at a paint with zoneNo 1.
        c->zoneNo = s.x;
        SendMessage(hwnd, WM_PAINT, 0, 0);
        return;
    }
    SendMessage(hwnd, s.msg, 0, MAKELPARAM(s.x, s.y));
}

TEST(MouseWhileRebuilding, AHundredRebuildsUnderAScriptOfEdits) {
    std::string clip = BarsClip("mouse-rebuild.avi", 160, 120, 250, "-c:v mjpeg -q:v 6");
    ASSERT_FALSE(clip.empty());
    ViewerControl control(320, 240);
    CVeltro* c = control.get();
    RecordingSink* sink = new RecordingSink;
    ASSERT_NE(ConnectEvents(c, sink), 0u);
    const HWND hwnd = c->Window();
    ASSERT_EQ(control.Play(clip), S_OK);
    ASSERT_TRUE(control.WaitForPictures(2, 20s));

    const int32_t modes[] = {12, 9, 6};
    int rebuilds = 0, steps = 0, completedPairs = 0, closedZones = 0;
    size_t mode = 0, step = 0;
    Arm(c, modes[0]);
    const auto deadline = std::chrono::steady_clock::now() + 120s;
    bool pending = false;
    while (rebuilds < 100 && std::chrono::steady_clock::now() < deadline) {
        if (!pending) {
            // The next rebuild: a new client size, then UpDataDisplay 1.
            SetClientSize(hwnd, rebuilds % 2 ? 320 : 336, rebuilds % 2 ? 240 : 256);
            LONG v = 0;
            c->get_UpDataDisplay(1, &v);
            pending = true;
        } else if (c->player.frameResizePending.load() == 0) {
            ++rebuilds;
            pending = false;
        }
        const std::vector<Step>& script = Script(modes[mode]);
        RunStep(c, hwnd, script[step]);
        ++steps;
        if (++step == script.size()) {
            if (modes[mode] == 9 && c->zoneEditorA.Zone(1) && c->zoneEditorA.Zone(1)->complete) ++completedPairs;
            if (modes[mode] == 12 && c->zoneEditorB.IsCurrentComplete()) ++closedZones;
            step = 0;
            mode = (mode + 1) % 3;
            Arm(c, modes[mode]);
        }
        MessageLoop::ForCurrentThread().Pump();
    }
    EXPECT_EQ(rebuilds, 100) << "steps " << steps;
    // The script edited as it should while the buffer came and went.
    EXPECT_GT(completedPairs, 0);
    EXPECT_GT(closedZones, 0);
    EXPECT_GT(sink->calls.size(), 0u);
    control.Stop();
    sink->Release();
}

TEST(MouseWhileRebuilding, ASinkStopsThePlaybackInsideTheEvent) {
    std::string clip = BarsClip("mouse-rebuild.avi", 160, 120, 250, "-c:v mjpeg -q:v 6");
    ASSERT_FALSE(clip.empty());
    ViewerControl control(320, 240);
    CVeltro* c = control.get();
    RecordingSink* sink = new RecordingSink;
    ASSERT_NE(ConnectEvents(c, sink), 0u);
    const HWND hwnd = c->Window();
    struct Case {
        UINT msg;
    } cases[] = {{WM_LBUTTONUP}, {WM_RBUTTONUP}};
    for (const Case& k : cases) {
        ASSERT_EQ(control.Play(clip), S_OK);
        ASSERT_TRUE(control.WaitForPictures(2, 20s));
        Arm(c, 12);
        c->zoneEditorB.active = 1;  // loaded by the host: Stop clears it
        for (const Step& s : Script(12)) {
            if (s.msg == WM_RBUTTONUP) break;
            RunStep(c, hwnd, s);
        }
        ASSERT_EQ(c->zoneEditorB.Zone(0)->pointCount, 3);
        sink->onInvoke = [&](const SinkCall&) { control.Stop(); };
        SendMessage(hwnd, k.msg, 0, MAKELPARAM(150, 100));
        sink->onInvoke = nullptr;
        EXPECT_EQ(c->player.playing.load(), 0);
        EXPECT_EQ(c->zoneEditorB.Zone(0), nullptr);  // cleared before the release applied
        EXPECT_EQ(c->frameDC, nullptr);
        // The control goes on answering the mouse.
        SendMessage(hwnd, WM_LBUTTONDOWN, 0, MAKELPARAM(20, 20));
        SendMessage(hwnd, WM_LBUTTONUP, 0, MAKELPARAM(20, 20));
        SendMessage(hwnd, WM_RBUTTONUP, 0, MAKELPARAM(20, 20));
    }
    sink->Release();
}

}  // namespace
}  // namespace tamsk::testing
