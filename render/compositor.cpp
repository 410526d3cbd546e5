/*
 * Paints the control in two stages that share one snapshot of the geometry. Under controlLock, the
 * layers belonging to the picture are drawn into the frame buffer, which is then copied to the
 * paint surface from the pan offset. With the lock released, the uiMode decides which window aids
 * go on top. Panning belongs to that second stage: a pending press is turned into a new offset by
 * a rule that works on plain values, and the buttons are drawn from its result. The control record
 * carries presses, offsets and arrow states from one paint to the next.
 */
#include "render/compositor.h"

#include "control/control_record.h"
#include "control/style.h"
#include "media/onvif_metadata_stream.h"
#include "render/metadata_feed.h"
#include "render/overlays.h"
#include "render/region.h"
#include "zones/zone_draw.h"

namespace tamsk {

namespace {

constexpr COLORREF kWhite = RGB(255, 255, 255);
constexpr COLORREF kYellow = RGB(255, 255, 0);
constexpr COLORREF kCyan = RGB(0, 255, 255);
constexpr COLORREF kPanGrey = RGB(110, 110, 110);

// The move is needed because LineTo starts wherever the previous drawing call left the current
// position.
void Line(HDC dc, int32_t x0, int32_t y0, int32_t x1, int32_t y1) {
    MoveToEx(dc, x0, y0, nullptr);
    LineTo(dc, x1, y1);
}

// The split view of uiModes 6 and 8: the arrows first, so that the tint
// covers them too.
void DrawSplitLayer(ControlRecord& c, HDC dc, int32_t w, int32_t h) {
    int32_t arrows = c.zoneArrowAlign;
    // 1 asks for the arrow towards "Zone 1", 2 for the one towards "Zone 2" and 3 for both; other
    // values leave the arrows out.
    if (arrows == 1 || arrows == 2 || arrows == 3)
        DrawSplitArrows(dc, w, h, arrows == 1 || arrows == 3, arrows == 2 || arrows == 3, c.zoneAlign);
    DrawSplitView(dc, c.zoneAlign, w, h, c.player);
}

// What goes into the frame buffer before it is copied; the caller holds
// controlLock.
void DrawPictureLayers(ControlRecord& c, int32_t uiMode, int32_t boundsW, int32_t boundsH) {
    HDC fb = c.frameDC;
    int32_t w = c.frameWidth, h = c.frameHeight;
    // This grid goes into the buffer and is therefore copied with the pan offset; PaintControl
    // draws mode 1's grid again on the window itself. Both take their spacing from the paint
    // rectangle, not from the frame size.
    if (uiMode == 1 && c.player.streamOpenState == 0) DrawMotionGrid(c, fb, boundsW / 4, boundsH / 3);
    if (IsMultiZoneMode(uiMode)) {
        PaintMultiZones(c);
    } else if (IsPairZoneMode(uiMode)) {
        PaintPairZones(c);
    } else if (uiMode == 6) {
        if (c.zoneView == 1) DrawSplitLayer(c, fb, w, h);
        else if (c.zoneView == 2) PaintMultiZones(c);
        else PaintPairZones(c);
        // Drawn after whichever zone view was chosen, so the editor's figures lie over the zones
        // and are not tinted by the split.
        c.rectEditor.Draw(fb, c.player);
    } else if (uiMode == 8) {
        DrawSplitLayer(c, fb, w, h);
    }
    if (c.player.timeStampEnable == 1) DrawTimestamp(c, fb, h);
    // Comes last so that boxes and tracks lie over the zones and the time stamp.
    DrawMetadataOverlay(c, fb, w, h);
}

// One step back towards offset 0 (up, left) on an axis overhanging by r.
int32_t StepBack(int32_t offset, int32_t r) {
    if (offset <= 0) return offset;
    // An overhang under 50 is crossed in a single step: with r 30, offset 30 goes straight to 0.
    if (r < 50) return offset - r;
    // With r 120, an offset of 120 goes to 70, then 20, then 0; the last step is cut short at the
    // edge.
    return offset < 50 ? 0 : offset - 50;
}

// One step towards the end of the axis. Down steps while offset <= r - 50,
// right only while offset < r - 50.
int32_t StepForward(int32_t offset, int32_t r, bool inclusive) {
    // The short overhang again takes one step: with r 30, offset 0 goes to 30 and then stays
    // there.
    if (r < 50) return offset <= 0 ? offset + r : offset;
    bool room = inclusive ? offset <= r - 50 : offset < r - 50;
    if (!room) return offset;
    // A remainder of 50 or less after the step is taken along with it. With r 200 the offsets run
    // 0, 50, 100, 200: from 100 a plain step would leave 50, so it goes to the end at once.
    return offset > 0 && r - offset - 50 <= 50 ? r : offset + 50;
}

// All four edges count as inside, so a range of 5 to 25 accepts 21 positions.
bool InSquare(int32_t x, int32_t y, int32_t left, int32_t right, int32_t top, int32_t bottom) {
    return x >= left && x <= right && y >= top && y <= bottom;
}

// p[0] and p[1] are the ends of the base and p[2] is the tip. The triangle is three separate
// lines, so the button's fill stays visible inside it, and an inactive arrow differs in pen colour
// alone.
void DrawPanArrow(HDC dc, bool active, COLORREF activeColor, const POINT (&p)[3]) {
    DrawStep step(dc);
    step.UsePen(step.Pen(PS_STYLE15, 2, active ? activeColor : kPanGrey));
    Line(dc, p[0].x, p[0].y, p[1].x, p[1].y);
    Line(dc, p[0].x, p[0].y, p[2].x, p[2].y);
    Line(dc, p[1].x, p[1].y, p[2].x, p[2].y);
}

void PolylineMark(HDC dc, ZonePoint p) { Line(dc, p.x, p.y, p.x + 2, p.y + 2); }

}  // namespace

void PaintControl(ControlRecord& c, HDC dc, const RECT& bounds) {
    // Leaving before the refresh and the layers means a null dc consumes no metadata records and
    // applies no pending press.
    if (!dc) return;
    // The camera's own metadata, while fresh, is what this paint draws.
    RefreshMetadata(&c.player, MetadataNowMs());
    int32_t boundsW = bounds.right - bounds.left, boundsH = bounds.bottom - bounds.top;
    int32_t uiMode = c.player.uiMode;
    PanGeometry g;
    bool larger;
    {
        // The geometry is copied in the same locked section as the blit, so the pan step and the
        // buttons match the picture just shown even if the buffer is re-sized once the lock is
        // released.
        Lock lock(c.controlLock);
        g = PanGeometry{c.frameWidth,   c.frameHeight,      c.clientWidth,
                        c.clientHeight, c.verticalOverflow, c.horizontalOverflow};
        larger = c.videoLargerThanClient == 1;
        // Without a buffer the picture layers are skipped altogether, so this paint leaves waiting
        // metadata records unconsumed.
        if (c.frameBits && c.frameDC) {
            DrawPictureLayers(c, uiMode, boundsW, boundsH);
            // The pan offset is the source origin: with panOffsetX 50, column 50 of the buffer
            // appears at the left edge of the window.
            BitBlt(dc, 0, 0, c.frameWidth, c.frameHeight, c.frameDC, c.panOffsetX, c.panOffsetY, SRCCOPY);
            // Counts a converted picture once, however often the window repaints it before the
            // next conversion.
            if (c.picturesConverted != c.lastPaintedPicture) {
                c.lastPaintedPicture = c.picturesConverted;
                c.picturesPainted++;
            }
        }
    }
    // The window's own layers, also without a frame buffer (then over
    // whatever the window showed).
    switch (uiMode) {
    case 1:
        DrawMotionGrid(c, dc, boundsW / 4, boundsH / 3);
        break;
    case 2:
        DrawRegionLayer(c, dc);
        break;
    case 4:
        DrawTestPolyline(c, dc);
        break;
    case 5:
        DrawTestEllipse(c, dc);
        break;
    default:
        if (UsesVideoResSize(uiMode) && larger) {
            // Runs after the blit, so a press handled here moves the picture at the next paint,
            // while the buttons drawn next already show the new arrow states.
            StepPan(c, g);
            DrawPanButtons(c, dc, g);
        }
        break;
    }
}

void DrawSplitView(HDC dc, int32_t split, int32_t w, int32_t h, const PlayerContext& player) {
    if (split != 1 && split != 2) return;
    {
        // Each half keeps only the colour channels of its tint; its outline
        // is drawn in the tint too, so the whole half is tinted alike.
        DrawStep step(dc);
        // R2_MASKPEN combines pen or brush with the pixel by a bitwise AND. A pixel of (200, 100,
        // 50) becomes (200, 100, 0) under yellow and (0, 100, 50) under cyan. Tinting the same
        // picture again at a repaint changes nothing further.
        step.RasterMode(R2_MASKPEN);
        step.UsePen(step.Pen(PS_SOLID, 1, kYellow));
        step.UseBrush(step.Brush(kYellow));
        if (split == 1) Rectangle(dc, 0, 0, w, h / 2);
        else Rectangle(dc, 0, 0, w / 2, h);
        step.UsePen(step.Pen(PS_SOLID, 1, kCyan));
        step.UseBrush(step.Brush(kCyan));
        // GDI leaves out a rectangle's right and bottom edges, so the first half ends just before
        // this one starts. A row or column covered by both would keep nothing but its green.
        if (split == 1) Rectangle(dc, 0, h / 2, w, h);
        else Rectangle(dc, w / 2, 0, w, h);
    }
    DrawStep step(dc);
    SetTextAlign(dc, TA_BASELINE);
    SetBkMode(dc, TRANSPARENT);
    SetTextColor(dc, ColorOf(player.fontColor));
    step.UseFont(step.Font(player.fontFace, player.fontSize));
    // The same two places serve both splits, because they lie in the upper left and lower right
    // quarters. For 600 x 400 the baselines start at (100, 90) and (420, 300).
    TextOutA(dc, w / 6, h / 5 + 10, "Zone 1", 6);
    TextOutA(dc, w / 2 + w / 5, h / 2 + h / 4, "Zone 2", 6);
}

void DrawSplitArrows(HDC dc, int32_t w, int32_t h, bool first, bool second, int32_t split) {
    if (split != 1 && split != 2) return;
    int32_t cx = w / 2, cy = h / 2;
    // A quarter of the height on either side of the centre: h 480 gives 120, so the shaft is 240
    // long.
    int32_t len = (2 * cy) / 4;  // from the height for both splits
    DrawStep step(dc);
    step.UsePen(step.Pen(PS_SOLID, 2, kWhite));
    // Shaft from tail to tip, then the two barbs from the tip.
    auto arrow = [dc](int32_t tx, int32_t ty, int32_t px, int32_t py, int32_t b1x, int32_t b1y, int32_t b2x,
                      int32_t b2y) {
        Line(dc, tx, ty, px, py);
        Line(dc, px, py, b1x, b1y);
        Line(dc, px, py, b2x, b2y);
    };
    if (split == 1) {
        // For 640 x 480 the first arrow runs from (320, 360) up to (320, 120), with barbs ending
        // at (310, 130) and (330, 130). The second uses the same shaft in reverse, so both
        // together look like one double-headed arrow.
        if (first) arrow(cx, cy + len, cx, cy - len, cx - 10, cy - len + 10, cx + 10, cy - len + 10);
        if (second) arrow(cx, cy - len, cx, cy + len, cx - 10, cy + len - 10, cx + 10, cy + len - 10);
    } else {
        if (first) arrow(cx + len, cy, cx - len, cy, cx - len + 10, cy - 10, cx - len + 10, cy + 10);
        if (second) arrow(cx - len, cy, cx + len, cy, cx + len - 10, cy - 10, cx + len - 10, cy + 10);
    }
}

// ---------------------------------------------------------------- panning

void StepPanRule(PanState& s) {
    const int32_t cw = s.clientWidth, ch = s.clientHeight;
    const int32_t rx = s.overhangX, ry = s.overhangY;
    auto red = [&s] {
        s.arrowRed = 255;
        s.arrowGreen = 0;
        s.arrowBlue = 0;
    };
    // One colour serves all four arrows. It starts green at every call, and a button step or an
    // arrow found active below turns it red.
    s.arrowRed = 0;
    s.arrowGreen = 190;
    s.arrowBlue = 0;

    if (s.dragState == 1) {
        const int32_t px = s.pressX, py = s.pressY;
        // The first square that holds the press is the button pressed; it
        // does nothing on an axis the frame buffer does not overhang.
        if (InSquare(px, py, cw - 25, cw - 5, 5, 25)) {
            // Up sets neither flag nor colour here; both follow from the new offset in the
            // recomputation below.
            if (ry > 0) s.offsetY = StepBack(s.offsetY, ry);
        } else if (InSquare(px, py, cw - 25, cw - 5, ch - 50, ch - 30)) {
            if (ry > 0) {
                s.offsetY = StepForward(s.offsetY, ry, true);
                s.downActive = 1;
                red();
            }
        } else if (InSquare(px, py, 5, 25, ch - 25, ch - 5)) {
            if (rx > 0) {
                s.offsetX = StepBack(s.offsetX, rx);
                s.leftActive = 1;
                red();
            }
        } else if (InSquare(px, py, cw - 50, cw - 30, ch - 25, ch - 5)) {
            if (rx > 0) {
                s.offsetX = StepForward(s.offsetX, rx, false);
                s.rightActive = 1;
                red();
            }
        }
        // A held press steps again at the next paint.
        if (s.selectionState != 1) s.dragState = 0;
    }

    // Read after the press was applied, so the arrow states describe the offsets just reached.
    const int32_t ox = s.offsetX, oy = s.offsetY;
    auto set = [&red](int32_t& flag, bool on) {
        flag = on ? 1 : 0;
        if (on) red();
    };
    set(s.upActive, oy > 0);
    // Active while more than 50 pixels remain below: with ry 120, offset 50 leaves 70 and counts,
    // offset 70 leaves 50 and does not.
    if (ry > oy) set(s.downActive, ry - oy > 50);
    set(s.leftActive, ox > 0);
    if (rx > ox) set(s.rightActive, rx - ox > 50);
}

void StepPan(ControlRecord& c, const PanGeometry& g) {
    // The values are matched to PanState's members by position, and all are int32_t. A member
    // added or moved there needs the same change here, since a swapped pair would still compile. A
    // frame smaller than the client gives a negative overhang, which the rule's greater-than-zero
    // tests keep from stepping.
    PanState s{g.clientWidth,
               g.clientHeight,
               g.frameWidth - g.clientWidth,
               g.frameHeight - g.clientHeight,
               c.selEndX,
               c.selEndY,
               c.selectionState,
               c.dragState,
               c.panOffsetX,
               c.panOffsetY,
               c.panUpActive,
               c.panDownActive,
               c.panLeftActive,
               c.panRightActive,
               c.panArrowRed,
               c.panArrowGreen,
               c.panArrowBlue};
    StepPanRule(s);
    // The members the rule may change go back to the record; the press position and selectionState
    // are inputs and stay untouched.
    c.dragState = s.dragState;
    c.panOffsetX = s.offsetX;
    c.panOffsetY = s.offsetY;
    c.panUpActive = s.upActive;
    c.panDownActive = s.downActive;
    c.panLeftActive = s.leftActive;
    c.panRightActive = s.rightActive;
    c.panArrowRed = s.arrowRed;
    c.panArrowGreen = s.arrowGreen;
    c.panArrowBlue = s.arrowBlue;
}

void DrawPanButtons(const ControlRecord& c, HDC dc, const PanGeometry& g) {
    const int32_t cw = g.clientWidth, ch = g.clientHeight;
    const bool vertical = g.verticalOverflow == 1, horizontal = g.horizontalOverflow == 1;
    {
        DrawStep step(dc);
        step.UseBrush(step.Brush(RGB(115, 115, 185)));
        step.UsePen(step.Pen(PS_SOLID, 2, kPanGrey));
        if (vertical) {
            // These corners and the ones below must stay equal to the squares StepPanRule tests,
            // or a press on a visible button would miss it.
            Rectangle(dc, cw - 25, 5, cw - 5, 25);
            Rectangle(dc, cw - 25, ch - 50, cw - 5, ch - 30);
        }
        if (horizontal) {
            Rectangle(dc, 5, ch - 25, 25, ch - 5);
            Rectangle(dc, cw - 50, ch - 25, cw - 30, ch - 5);
        }
    }
    const COLORREF active = RGB(c.panArrowRed, c.panArrowGreen, c.panArrowBlue);
    if (vertical) {
        DrawPanArrow(dc, c.panUpActive == 1, active, {{cw - 20, 18}, {cw - 10, 18}, {cw - 15, 10}});
        DrawPanArrow(dc, c.panDownActive == 1, active, {{cw - 20, ch - 43}, {cw - 10, ch - 43}, {cw - 15, ch - 35}});
    }
    if (horizontal) {
        DrawPanArrow(dc, c.panLeftActive == 1, active, {{18, ch - 20}, {18, ch - 10}, {11, ch - 15}});
        DrawPanArrow(dc, c.panRightActive == 1, active, {{cw - 45, ch - 20}, {cw - 45, ch - 10}, {cw - 38, ch - 15}});
    }
}

// ------------------------------------------------------------ test figures

void DrawTestPolyline(ControlRecord& c, HDC dc) {
    DrawStep step(dc);
    step.UsePen(step.Pen(PS_SOLID, 3, RGB(255, 0, 0)));
    ZonePoint* pts = c.polylinePoints;
    c.polylineCount = 0;
    if (c.dragState == 1) {
        // A point at (0, 0) marks a free slot, so the search stops at the first one, or at 16 when
        // all are taken.
        int32_t n = 0;
        while (n < 16 && !(pts[n].x == 0 && pts[n].y == 0)) ++n;
        c.polylineCount = n;
        // A full outline takes no more points.
        if (n < 16) {
            pts[n] = ZonePoint{c.selEndX, c.selEndY};
            PolylineMark(dc, pts[n]);
        }
        // Consumes the press; otherwise the next paint would add the same point again.
        c.dragState = 0;
    }
    for (int i = 0; i < 15; ++i) PolylineMark(dc, pts[i]);
    for (int j = 1; j < 16; ++j) {
        if (pts[j].x == 0 || pts[j].y == 0) continue;
        // The sixteenth point is not drawn itself: it closes the outline.
        const ZonePoint& from = pts[j == 15 ? 14 : j - 1];
        // For j from 1 to 14 the line joins point j - 1 to point j; for j 15 it leads from point
        // 14 back to point 0.
        const ZonePoint& to = pts[j == 15 ? 0 : j];
        Line(dc, from.x, from.y, to.x, to.y);
    }
}

void DrawTestEllipse(const ControlRecord& c, HDC dc) {
    // The press is not consumed here, so the ellipse is drawn again at every paint for as long as
    // dragState stays 1.
    if (c.dragState != 1) return;
    DrawStep step(dc);
    step.UseBrush(step.Brush(RGB(0, 220, 0)));
    step.UsePen(step.Pen(PS_SOLID, 3, RGB(0, 255, 0)));
    // A press at (200, 150) gives the bounding box (150, 100) to (300, 250).
    Ellipse(dc, c.selEndX - 50, c.selEndY - 50, c.selEndX + 100, c.selEndY + 100);
}

}  // namespace tamsk
