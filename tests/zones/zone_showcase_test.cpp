// Draws the pair with its arrow and four named zones over a picture and
// writes zones-showcase.png next to the build's samples folder, for a person
// to look at.
#include <gtest/gtest.h>

#include <filesystem>
#include <vector>
#include <string>

#include "control/control_record.h"
#include "control/zone_model.h"
#include "tests/gdi/gdi_fixture.h"
#include "tests/zones/zone_fixture.h"
#include "zones/zone_draw.h"

namespace tamsk {
namespace {

using gditest::TestSurface;

// Loads a zone as the host does: selected, then its points.
void Load(ZoneEditor& set, int32_t slot, const std::vector<ZonePoint>& pts) {
    const zonetest::PointArrays a = zonetest::ArraysOf(pts);
    set.SelectZone(slot);
    set.SetCurrentPoints(a.n, a.xs, a.ys);
}

// A smooth picture standing in for the video: every channel varies.
void PaintPicture(TestSurface& s) {
    for (int32_t y = 0; y < s.height(); ++y)
        for (int32_t x = 0; x < s.width(); ++x)
            s.Set(x, y, RGB(60 + x * 190 / s.width(), 80 + y * 170 / s.height(), 200 - x * 120 / s.width()));
}

TEST(ZoneShowcase, PairWithArrowAndFourNamedZonesWrittenAsPng) {
    const std::string path = (std::filesystem::path(TAMSK_SAMPLE_DIR).parent_path() / "zones-showcase.png").string();
    const GdiCounts before = GetGdiCounts();
    {
        ControlRecord control;
        TestSurface frame(640, 260);
        PaintPicture(frame);
        const COLORREF picture = frame.At(120, 160);
        control.frameDC = frame.dc();
        control.player.uiMode = 9;
        control.player.fontColor[0] = control.player.fontColor[1] = control.player.fontColor[2] = 255;
        control.player.rectColor[0] = 255;
        control.player.zoneRed[1] = 255;
        control.player.zoneGreen[1] = 160;

        // Left: the pair, zone 2 grown from zone 1's top edge, arrow 1 -> 2.
        ZoneEditor& pair = control.zoneEditorA;
        pair.Init(2, 0);
        Load(pair, 0, {{40, 130}, {220, 120}, {250, 230}, {60, 240}});
        Load(pair, 1, {{40, 130}, {220, 120}, {180, 40}, {70, 50}});
        pair.SelectZone(0);
        pair.arrowDirection = 1;
        control.zoneNo = 0;
        PaintPairZones(control);

        // Right: four named zones; "Gate" marked, "Dock" current.
        ZoneEditor& set = control.zoneEditorB;
        set.Init(4, 1);
        const char* names[] = {"North", "Gate", "Dock", "Yard"};
        for (const char* name : names) set.AppendZone(name);
        Load(set, 0, {{340, 20}, {460, 30}, {450, 110}, {350, 100}});
        Load(set, 1, {{490, 20}, {620, 20}, {600, 120}, {520, 90}});
        Load(set, 2, {{350, 150}, {470, 140}, {430, 240}});
        Load(set, 3, {{500, 150}, {620, 140}, {630, 240}, {560, 200}, {490, 240}});
        set.current = 1;
        set.SetCurrentMarked(1);
        set.current = 2;
        PaintMultiZones(control);
        control.frameDC = nullptr;

        // Spot checks (the picture is for people).
        EXPECT_EQ(frame.At(120, 160), RGB(GetRValue(picture), GetGValue(picture), 0));  // AND yellow
        EXPECT_EQ(GetGValue(frame.At(520, 50)), 0);  // magenta tint of the marked zone
        EXPECT_EQ(GetRValue(frame.At(420, 200)), 0);  // cyan tint of the current zone
        SurfacePixels px{};
        ASSERT_TRUE(GetSurfacePixels(frame.dc(), &px));
        ASSERT_TRUE(gditest::WritePng(path, px)) << path;
    }
    EXPECT_EQ(GetGdiCounts().pens, before.pens);
    EXPECT_EQ(GetGdiCounts().brushes, before.brushes);
    EXPECT_EQ(GetGdiCounts().fonts, before.fonts);
}

}  // namespace
}  // namespace tamsk
