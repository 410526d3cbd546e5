// Zone drawing into a frame buffer: tints, pens by case, markers, labels,
// arrows and prompts, checked on the pixels.
#include "zones/zone_draw.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <vector>

#include "control/control_record.h"
#include "control/zone_model.h"
#include "tests/gdi/gdi_fixture.h"
#include "tests/zones/zone_fixture.h"

namespace tamsk {
namespace {

using gditest::TestSurface;

constexpr COLORREF kWhite = RGB(255, 255, 255);
constexpr COLORREF kYellow = RGB(255, 255, 0);
constexpr COLORREF kCyan = RGB(0, 255, 255);
constexpr COLORREF kMagenta = RGB(255, 0, 255);
constexpr COLORREF kGreen = RGB(0, 255, 0);
constexpr COLORREF kNavy = RGB(0, 0, 128);     // text
constexpr COLORREF kPlum = RGB(128, 0, 128);   // arrows
constexpr COLORREF kLeftPic = RGB(200, 100, 50);
constexpr COLORREF kRightPic = RGB(10, 220, 130);

void SetTriple(int32_t* rgb, COLORREF c) {
    rgb[0] = GetRValue(c);
    rgb[1] = GetGValue(c);
    rgb[2] = GetBValue(c);
}

void Load(ZoneEditor& set, int32_t slot, const std::vector<ZonePoint>& pts) {
    zonetest::LoadPoints(*set.Zone(slot), pts, set.multiZone);
}

// Colour c somewhere in the 3 x 3 pixels around (x, y).
bool Near(const TestSurface& s, int32_t x, int32_t y, COLORREF c) {
    for (int32_t dy = -1; dy <= 1; ++dy)
        for (int32_t dx = -1; dx <= 1; ++dx)
            if (s.At(x + dx, y + dy) == c) return true;
    return false;
}

// Pixels of colour c in [x0, x1) x [y0, y1).
long CountIn(const TestSurface& s, int32_t x0, int32_t y0, int32_t x1, int32_t y1, COLORREF c) {
    long n = 0;
    for (int32_t y = y0; y < y1; ++y)
        for (int32_t x = x0; x < x1; ++x) n += s.At(x, y) == c;
    return n;
}

struct ZoneDraw : ::testing::Test {
    ControlRecord control;
    TestSurface frame{320, 240, kWhite};

    void SetUp() override {
        control.frameDC = frame.dc();
        SetTriple(control.player.fontColor, kNavy);
        SetTriple(control.player.rectColor, kPlum);
        control.player.zoneRed[1] = 0;
        control.player.zoneGreen[1] = 255;
        control.player.zoneBlue[1] = 0;
        control.player.zoneRed[0] = 255;  // colour 0 is not used by the zones
    }
    void TearDown() override { control.frameDC = nullptr; }

    // Zone 1 the square (100,100)-(200,200), zone 2 grown from its top edge
    // to (150,40); both complete, zone 1 current.
    void LoadPair(int32_t uiMode) {
        control.player.uiMode = uiMode;
        ZoneEditor& pair = control.zoneEditorA;
        pair.Init(2, 0);
        pair.SelectZone(0);
        const int32_t x1[] = {100, 200, 200, 100}, y1[] = {100, 100, 200, 200};
        const int32_t x2[] = {100, 200, 150}, y2[] = {100, 100, 40};
        pair.SetCurrentPoints(4, x1, y1);
        pair.SelectZone(1);
        pair.SetCurrentPoints(3, x2, y2);
        pair.SelectZone(0);
        control.zoneNo = 0;
    }
    // The multi set with three complete zones side by side.
    void LoadMulti() {
        ZoneEditor& set = control.zoneEditorB;
        set.Init(4, 1);
        set.AppendZone("A");
        set.AppendZone("B");
        set.AppendZone("C");
        Load(set, 0, {{10, 10}, {90, 10}, {90, 90}, {10, 90}});
        Load(set, 1, {{110, 10}, {190, 10}, {190, 90}, {110, 90}});
        Load(set, 2, {{210, 10}, {290, 10}, {290, 90}, {210, 90}});
    }
};

TEST_F(ZoneDraw, PairZonesTintThePicture) {
    frame.FillRect(0, 0, 150, 240, kLeftPic);
    frame.FillRect(150, 0, 320, 240, kRightPic);
    LoadPair(10);
    PaintPairZones(control);
    struct Probe {
        const char* what;
        int32_t x, y;
        COLORREF expected;
    } probes[] = {
        {"zone 1 over the left picture: AND yellow", 120, 160, RGB(200, 100, 0)},
        {"zone 1 over the right picture", 180, 180, RGB(10, 220, 0)},
        {"zone 1's cyan outline over its fill: both ANDs", 100, 170, RGB(0, 100, 0)},
        {"zone 2 over the left picture: AND cyan", 140, 80, RGB(0, 100, 50)},
        {"zone 2 over the right picture", 160, 80, RGB(0, 220, 130)},
        {"outside both", 60, 60, kLeftPic},
        {"outside both, right", 260, 200, kRightPic},
    };
    for (const auto& p : probes) EXPECT_EQ(frame.At(p.x, p.y), p.expected) << p.what;
}

TEST_F(ZoneDraw, PairMarkersOnlyWhereVerticesAreShown) {
    struct Case {
        int32_t uiMode;
        bool markers;
    } cases[] = {{9, true}, {10, false}, {6, false}};
    for (const auto& c : cases) {
        frame.Fill(kWhite);
        LoadPair(c.uiMode);
        PaintPairZones(control);
        // Left of zone 1's vertex (100, 200), outside both zones: the cross
        // of the selected zone in its cyan outline pen.
        EXPECT_EQ(frame.At(97, 200) == kCyan, c.markers) << "uiMode " << c.uiMode;
        EXPECT_EQ(control.zoneEditorA.showVertices, c.markers ? 1 : 0) << "uiMode " << c.uiMode;
    }
}

TEST_F(ZoneDraw, OpenZoneOneIsACyanPolylineWithYellowMarkers) {
    control.player.uiMode = 9;
    ZoneEditor& pair = control.zoneEditorA;
    pair.Init(2, 0);
    pair.SelectZone(0);
    for (ZonePoint p : {ZonePoint{50, 50}, {250, 50}, {250, 200}}) ASSERT_EQ(pair.PairLeftClick(p.x, p.y), 1);
    PaintPairZones(control);
    EXPECT_TRUE(Near(frame, 150, 50, kCyan));        // edge 0-1
    EXPECT_TRUE(Near(frame, 250, 120, kCyan));       // edge 1-2
    EXPECT_EQ(frame.At(150, 125), kWhite);           // no closing line, no fill
    EXPECT_EQ(frame.At(250, 203), kYellow);          // the last vertex's marker
    EXPECT_EQ(frame.At(46, 50), kYellow);            // point 0's marker
}

TEST_F(ZoneDraw, EdgeLabelsWhileZoneTwoGrows) {
    LoadPair(9);
    ZoneEditor& pair = control.zoneEditorA;
    pair.SelectZone(1);
    pair.Zone(1)->Reset();
    pair.Zone(1)->SetCommonEdge({100, 100}, {200, 100});
    pair.Zone(1)->points[2] = {150, 40};
    pair.Zone(1)->pointCount = 3;
    control.zoneNo = 1;
    PaintPairZones(control);
    // "V1" at zone 1's edgeStart (100,100) + 10, "V2" at its edgeEnd + 10.
    EXPECT_GT(CountIn(frame, 110, 94, 140, 114, kNavy), 0);
    EXPECT_GT(CountIn(frame, 210, 94, 240, 114, kNavy), 0);
    // Zone 2 open: a yellow polyline with cyan markers, no arrow labels.
    EXPECT_TRUE(Near(frame, 175, 70, kYellow));
    EXPECT_EQ(frame.At(146, 40), kCyan);
    EXPECT_EQ(CountIn(frame, 140, 130, 170, 150, kNavy), 0);  // no "1"
}

TEST_F(ZoneDraw, CentroidLabelsAndArrowsByDirection) {
    // Centroids (150,150) and (150,80): a vertical arrow between them.
    struct Case {
        int32_t direction;
        bool line, headAtZone1, headAtZone2;
    } cases[] = {
        {-1, false, false, false}, {0, false, false, false}, {1, true, false, true},
        {2, true, true, false},    {3, true, true, true},    {4, false, false, false},
    };
    for (const auto& c : cases) {
        frame.Fill(kWhite);
        LoadPair(10);
        control.zoneEditorA.arrowDirection = c.direction;
        PaintPairZones(control);
        const std::string what = "direction " + std::to_string(c.direction);
        EXPECT_EQ(frame.At(150, 115) == kPlum, c.line) << what;
        EXPECT_EQ(Near(frame, 152, 147, kPlum), c.headAtZone1) << what;  // barbs up from (150,150)
        EXPECT_EQ(Near(frame, 152, 83, kPlum), c.headAtZone2) << what;   // barbs down from (150,80)
        // "1" and "2" start at the centroids' x, baseline 5 above them.
        EXPECT_GT(CountIn(frame, 150, 130, 165, 146, kNavy), 0) << what;
        EXPECT_GT(CountIn(frame, 150, 60, 165, 76, kNavy), 0) << what;
        EXPECT_EQ(CountIn(frame, 150, 146, 165, 150, kNavy), 0) << what;
    }
}

TEST_F(ZoneDraw, PaintsLeaveTheSurfaceAsTheyFoundIt) {
    LoadPair(9);
    control.zoneEditorA.arrowDirection = 3;
    LoadMulti();
    control.zoneEditorB.current = 1;
    HPEN hostPen = CreatePen(PS_SOLID, 1, RGB(1, 2, 3));
    HBRUSH hostBrush = CreateSolidBrush(RGB(4, 5, 6));
    HGDIOBJ oldPen = SelectObject(frame.dc(), hostPen);
    HGDIOBJ oldBrush = SelectObject(frame.dc(), hostBrush);
    const GdiCounts before = GetGdiCounts();
    PaintPairZones(control);
    PaintMultiZones(control);
    const GdiCounts after = GetGdiCounts();
    EXPECT_EQ(after.pens, before.pens);
    EXPECT_EQ(after.brushes, before.brushes);
    EXPECT_EQ(after.fonts, before.fonts);
    EXPECT_EQ(SetROP2(frame.dc(), R2_COPYPEN), R2_COPYPEN);
    EXPECT_EQ(SelectObject(frame.dc(), hostPen), hostPen);
    EXPECT_EQ(SelectObject(frame.dc(), hostBrush), hostBrush);
    EXPECT_EQ(control.zoneEditorB.markerPen, nullptr);
    EXPECT_EQ(control.zoneEditorA.primaryBrush, nullptr);
    SelectObject(frame.dc(), oldPen);
    SelectObject(frame.dc(), oldBrush);
    DeleteObject(hostPen);
    DeleteObject(hostBrush);
}

TEST_F(ZoneDraw, MultiZonesByHighlightMarkAndCurrent) {
    LoadMulti();
    ZoneEditor& set = control.zoneEditorB;
    set.current = 0;
    set.SetCurrentMarked(1);
    set.current = 1;
    struct Case {
        int32_t highlight;
        COLORREF zone0, zone1, zone2;
    } cases[] = {
        {0, kMagenta, kCyan, kGreen},
        {-1, kGreen, kGreen, kGreen},  // all alike
    };
    for (const auto& c : cases) {
        frame.Fill(kWhite);
        control.player.zoneHighlight = c.highlight;
        PaintMultiZones(control);
        const std::string what = "zoneHighlight " + std::to_string(c.highlight);
        EXPECT_EQ(frame.At(30, 70), c.zone0) << what;
        EXPECT_EQ(frame.At(130, 70), c.zone1) << what;
        EXPECT_EQ(frame.At(230, 70), c.zone2) << what;
    }
    // Names centred on the centroids (50, 50), (150, 50), (250, 50).
    for (int32_t cx : {50, 150, 250}) {
        EXPECT_GT(CountIn(frame, cx - 8, 36, cx + 8, 51, kNavy), 0) << cx;
        EXPECT_EQ(CountIn(frame, cx - 40, 36, cx - 12, 51, kNavy), 0) << cx;
    }
}

TEST_F(ZoneDraw, MultiMarkersOfTheCurrentZone) {
    LoadMulti();
    control.zoneEditorB.current = 1;
    PaintMultiZones(control);
    EXPECT_EQ(frame.At(106, 90), kCyan);   // left of (110, 90), outside the zone
    EXPECT_EQ(frame.At(6, 90), kWhite);    // not selected: no markers
    frame.Fill(kWhite);
    control.zoneEditorB.showVertices = 0;
    PaintMultiZones(control);
    EXPECT_EQ(frame.At(106, 90), kWhite);
}

TEST_F(ZoneDraw, SmallDisabledAndEmptyZones) {
    ZoneEditor& set = control.zoneEditorB;
    set.Init(4, 1);
    for (int i = 0; i < 4; ++i) set.AppendZone("");
    Load(set, 0, {{20, 150}, {120, 150}});  // two points: a tinted line
    Load(set, 1, {{200, 150}});             // one point
    Load(set, 2, {});                       // none
    Load(set, 3, {{10, 10}, {300, 10}, {300, 100}});
    set.Zone(3)->SetEnabled(0);
    set.current = 2;
    frame.FillRect(0, 140, 320, 160, kLeftPic);
    PaintMultiZones(control);
    EXPECT_TRUE(Near(frame, 70, 150, RGB(0, 100, 0)));   // the line, ANDed with green
    EXPECT_EQ(CountIn(frame, 0, 0, 320, 140, kWhite), 320 * 140);  // the disabled zone: nothing
    EXPECT_EQ(CountIn(frame, 140, 140, 320, 160, kLeftPic), 180 * 20);

    // Each is handed on by DrawPolygon: 1 for one and two points, 0 for none
    // or disabled.
    HPEN pen = CreatePen(PS_SOLID, 2, kCyan);
    HBRUSH brush = CreateSolidBrush(kCyan);
    EXPECT_EQ(set.Zone(0)->DrawPolygon(frame.dc(), 1, 1, pen, pen, brush, kNavy, "", 0), 1);
    EXPECT_EQ(set.Zone(1)->DrawPolygon(frame.dc(), 1, 1, pen, pen, brush, kNavy, "", 0), 1);
    EXPECT_EQ(frame.At(197, 150), kCyan);  // the marker of the one point
    EXPECT_EQ(set.Zone(2)->DrawPolygon(frame.dc(), 1, 1, pen, pen, brush, kNavy, "", 0), 0);
    EXPECT_EQ(set.Zone(3)->DrawPolygon(frame.dc(), 1, 1, pen, pen, brush, kNavy, "", 0), 0);
    EXPECT_EQ(set.Zone(0)->DrawPolygon(nullptr, 1, 1, pen, pen, brush, kNavy, "", 0), 0);
    DeleteObject(pen);
    DeleteObject(brush);
}

TEST_F(ZoneDraw, NothingWithoutACurrentZoneOrAPair) {
    LoadMulti();
    control.zoneEditorB.current = -1;
    EXPECT_EQ(control.zoneEditorB.DrawZones(frame.dc(), control.player), 0);
    ZoneEditor never;
    EXPECT_EQ(never.DrawZones(frame.dc(), control.player), 0);
    LoadPair(9);
    control.zoneEditorA.Clear();
    control.zoneEditorA.current = 0;
    EXPECT_EQ(control.zoneEditorA.DrawZones(frame.dc(), control.player), 0);
    PaintPairZones(control);
    PaintMultiZones(control);
    EXPECT_EQ(frame.CountNot(kWhite), 0);
    control.frameDC = nullptr;  // no frame buffer: nothing to draw on
    LoadPair(9);
    PaintPairZones(control);
}

TEST_F(ZoneDraw, PromptsOfThePairAtTenTwenty) {
    control.player.uiMode = 9;
    ZoneEditor& pair = control.zoneEditorA;
    pair.Init(2, 0);
    control.zoneNo = 0;
    PaintPairZones(control);
    ASSERT_EQ(pair.PairLeftClick(100, 100), 1);
    // zoneNo 1 while zone 1 is open: refused at every paint, with its prompt.
    control.zoneNo = 1;
    frame.Fill(kWhite);
    PaintPairZones(control);
    EXPECT_GT(CountIn(frame, 10, 4, 300, 26, kNavy), 50);
    EXPECT_EQ(CountIn(frame, 0, 0, 10, 40, kNavy), 0);
    EXPECT_EQ(pair.current, 0);

    // Closed: the next paint moves on to choosing the edge, the one after
    // shows the yellow edge prompt in the surface's font.
    for (ZonePoint p : {ZonePoint{200, 100}, {200, 200}}) ASSERT_EQ(pair.PairLeftClick(p.x, p.y), 1);
    ASSERT_EQ(pair.PairRightClick(300, 230, frame.dc()), 1);
    frame.Fill(kWhite);
    PaintPairZones(control);
    EXPECT_EQ(pair.current, 1);
    EXPECT_EQ(pair.edgeState, 1);
    EXPECT_EQ(CountIn(frame, 10, 4, 300, 26, kYellow), 0);
    frame.Fill(kWhite);
    PaintPairZones(control);
    EXPECT_GT(CountIn(frame, 10, 4, 300, 26, kYellow), 50);
    EXPECT_EQ(CountIn(frame, 10, 4, 300, 26, kNavy), 0);
}

}  // namespace
}  // namespace tamsk
