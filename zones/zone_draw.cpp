// Zone drawing. Every step is a DrawStep: what it makes it releases, and what
// it selects the surface gets back. A zone over the picture is a tint: its
// outline and fill are ANDed into the pixels (R2_MASKPEN).
#include "zones/zone_draw.h"

#include <cstring>

#include "control/control_record.h"
#include "control/style.h"
#include "control/zone_model.h"
#include "zones/zone_pair.h"

namespace tamsk {

namespace {

constexpr COLORREF kYellow = RGB(255, 255, 0);
constexpr COLORREF kCyan = RGB(0, 255, 255);
constexpr COLORREF kMagenta = RGB(255, 0, 255);

// v + d, kept in the 32-bit range (host coordinates may lie at its ends).
int32_t Offset(int32_t v, int32_t d) {
    const int64_t s = int64_t{v} + d;
    return static_cast<int32_t>(s > INT32_MAX ? INT32_MAX : s < INT32_MIN ? INT32_MIN : s);
}

void Line(HDC dc, ZonePoint a, ZonePoint b) {
    MoveToEx(dc, a.x, a.y, nullptr);
    LineTo(dc, b.x, b.y);
}

void Text(HDC dc, int32_t x, int32_t y, const char* text) {
    TextOutA(dc, x, y, text, static_cast<int32_t>(std::strlen(text)));
}

// The text style of a step: no background box, the alignment and colour
// given, and, when face is not null, the overlay font made for the step.
void UseText(DrawStep& step, uint32_t align, COLORREF color, const char* face, int32_t size) {
    SetTextAlign(step.dc(), align);
    SetBkMode(step.dc(), TRANSPARENT);
    SetTextColor(step.dc(), color);
    if (face) step.UseFont(step.Font(face, size));
}

}  // namespace

void DrawSelectionPrompt(HDC surface, const PlayerContext& settings, const char* text) {
    if (!surface || !text) return;
    DrawStep step(surface);
    UseText(step, TA_BASELINE, ColorOf(settings.fontColor), settings.fontFace, settings.fontSize);
    Text(surface, 10, 20, text);
}

int32_t ZoneEditor::DrawPrompt(int32_t state, HDC surface) const {
    if (state != 1 || !surface) return 0;
    DrawStep step(surface);
    UseText(step, TA_BASELINE, kYellow, nullptr, 0);  // the surface's current font
    Text(surface, 10, 20, kSelectEdgePrompt);
    return 1;
}

void ZonePolygon::DrawVertexMarker(HDC surface, int32_t x, int32_t y, HPEN pen) const {
    if (!surface) return;
    DrawStep step(surface);
    step.UsePen(pen);
    Line(surface, {Offset(x, -5), y}, {Offset(x, 5), y});
    Line(surface, {x, Offset(y, -5)}, {x, Offset(y, 5)});
    MoveToEx(surface, x, y, nullptr);
}

void ZonePolygon::DrawEdgeLabels(HDC surface, ZonePoint p1, ZonePoint p2, COLORREF textColor, const char* face,
                                 int32_t size) const {
    if (!surface) return;
    DrawStep step(surface);
    step.UsePen(step.Pen(PS_SOLID, 1, textColor));
    UseText(step, TA_BASELINE, textColor, face ? face : "", size);
    Text(surface, Offset(p1.x, 10), Offset(p1.y, 10), "V1");
    Text(surface, Offset(p2.x, 10), Offset(p2.y, 10), "V2");
}

int32_t ZonePolygon::DrawPolygon(HDC surface, int32_t selected, int32_t showMarkers, HPEN markerPen,
                                 HPEN outlinePen, HBRUSH fillBrush, COLORREF textColor, const char* face,
                                 int32_t size) const {
    if (!surface || pointCount <= 0 || !enabled) return 0;
    if (!complete) {
        // The points placed so far, joined and marked; no closing line.
        DrawStep step(surface);
        step.RasterMode(R2_COPYPEN);
        DrawVertexMarker(surface, points[0].x, points[0].y, markerPen);
        for (int32_t i = 1; i < pointCount; ++i) {
            step.UsePen(outlinePen);
            Line(surface, points[i - 1], points[i]);
            DrawVertexMarker(surface, points[i].x, points[i].y, markerPen);
        }
        return 1;
    }
    if (showMarkers && selected) {
        for (int32_t i = 0; i < pointCount; ++i) DrawVertexMarker(surface, points[i].x, points[i].y, outlinePen);
    }
    const ZonePoint c = Centroid();
    {
        DrawStep step(surface);
        step.UsePen(outlinePen);
        step.UseBrush(fillBrush);
        step.RasterMode(R2_MASKPEN);
        // Zones of one or two points too: the layer draws what it can of them.
        Polygon(surface, AsPoints(points), pointCount);
    }
    if (independent) {
        DrawStep step(surface);
        UseText(step, TA_BASELINE | TA_CENTER, textColor, face ? face : "", size);
        Text(surface, c.x, c.y, name);
    }
    return 1;
}

int32_t ZoneEditor::DrawZones(HDC surface, const PlayerContext& settings) {
    if (!surface || current == -1 || !polygons) return 0;
    const COLORREF text = ColorOf(settings.fontColor);
    const char* face = settings.fontFace;
    const int32_t size = settings.fontSize;

    if (multiZone) {
        const int32_t own[3] = {settings.zoneRed[1], settings.zoneGreen[1], settings.zoneBlue[1]};
        for (int32_t i = 0; i < capacity && polygons[i]; ++i) {
            const ZonePolygon& zone = *polygons[i];
            DrawStep step(surface);
            markerPen = step.Pen(PS_SOLID, 2, ColorOf(own));
            primaryPen = step.Pen(PS_SOLID, 2, ColorOf(own));
            secondaryPen = step.Pen(PS_SOLID, 2, kCyan);
            primaryBrush = step.Brush(ColorOf(own));
            secondaryBrush = step.Brush(kCyan);
            const HBRUSH markedBrush = step.Brush(kMagenta);
            int32_t selected = 0;
            HPEN outline = primaryPen;
            HBRUSH fill = primaryBrush;
            if (settings.zoneHighlight != -1 && (zone.marked == 1 || i == current)) {
                selected = 1;
                outline = secondaryPen;
                fill = zone.marked == 1 ? markedBrush : secondaryBrush;
            }
            zone.DrawPolygon(surface, selected, showVertices, markerPen, outline, fill, text, face, size);
            markerPen = primaryPen = secondaryPen = nullptr;
            primaryBrush = secondaryBrush = nullptr;
        }
        return 1;
    }

    const ZonePolygon* zone1 = Zone(0);
    const ZonePolygon* zone2 = Zone(1);
    if (!zone1 || !zone2) return 0;
    {
        DrawStep step(surface);
        markerPen = step.Pen(PS_SOLID, 2, kYellow);
        primaryPen = step.Pen(PS_SOLID, 2, kYellow);
        secondaryPen = step.Pen(PS_SOLID, 2, kCyan);
        primaryBrush = step.Brush(kYellow);
        secondaryBrush = step.Brush(kCyan);
        // Zone 1 yellow with a cyan outline, zone 2 cyan with a yellow one.
        zone1->DrawPolygon(surface, current == 0, showVertices, primaryPen, secondaryPen, primaryBrush, text, face,
                           size);
        zone2->DrawPolygon(surface, current == 1, showVertices, secondaryPen, primaryPen, secondaryBrush, text, face,
                           size);
        markerPen = primaryPen = secondaryPen = nullptr;
        primaryBrush = secondaryBrush = nullptr;
    }
    // While zone 2 grows: V2 where it grows from, V1 where it will close.
    if (edgeState == 4 && !zone2->complete && zone1->edgeStart >= 0 && zone1->edgeEnd >= 0) {
        const ZonePoint* v1 = zone1->PointAt(zone1->edgeStart);
        const ZonePoint* v2 = zone1->PointAt(zone1->edgeEnd);
        if (v1 && v2) zone1->DrawEdgeLabels(surface, *v1, *v2, text, face, size);
    }
    if (zone1->complete && zone2->complete) {
        DrawStep step(surface);
        step.UsePen(step.Pen(PS_SOLID, 1, ColorOf(settings.rectColor)));
        UseText(step, TA_BASELINE, text, face, size);
        Text(surface, centroid1.x, Offset(centroid1.y, -5), "1");
        Text(surface, centroid2.x, Offset(centroid2.y, -5), "2");
        if (arrowDirection >= 1 && arrowDirection <= 3) Line(surface, centroid1, centroid2);
        if (arrowDirection == 2 || arrowDirection == 3) {
            Line(surface, centroid1, arrow1a);
            Line(surface, centroid1, arrow1b);
        }
        if (arrowDirection == 1 || arrowDirection == 3) {
            Line(surface, centroid2, arrow2a);
            Line(surface, centroid2, arrow2b);
        }
    }
    return 1;
}

void PaintPairZones(ControlRecord& control) {
    ZoneEditor& pair = control.zoneEditorA;
    pair.DrawPrompt(pair.edgeState, control.frameDC);
    // Repeated at every paint: a refused selection shows its prompt until it
    // takes effect by itself.
    pair.SelectZone(control.zoneNo, control.frameDC, &control.player);
    const int32_t uiMode = control.player.uiMode.load();
    if (uiMode == 6 || uiMode == 10) pair.showVertices = 0;
    pair.DrawZones(control.frameDC, control.player);
}

void PaintMultiZones(ControlRecord& control) { control.zoneEditorB.DrawZones(control.frameDC, control.player); }

}  // namespace tamsk
