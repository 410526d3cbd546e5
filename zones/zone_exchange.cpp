#include "zones/zone_exchange.h"

#include <cstdio>
#include <cstring>

#include "control/control_record.h"
#include "control/exchange_text.h"
#include "platform/text/text.h"

namespace tamsk {

namespace {

constexpr int32_t kCoordsPerZone = 2 * kZoneMaxPoints;

bool IsMultiMode(int32_t uiMode) { return uiMode == 11 || uiMode == 12; }

bool IsWhite(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r'; }

// The exchange area of zones first .. first + zones - 1 as one run of
// numbers (x then y per zone), and back.
void GatherCoords(const ControlRecord& c, int32_t* out, int first, int zones) {
    for (int k = 0; k < zones; ++k) {
        std::memcpy(out + k * kCoordsPerZone, c.zoneExchange[first + k].xs, sizeof c.zoneExchange[0].xs);
        std::memcpy(out + k * kCoordsPerZone + kZoneMaxPoints, c.zoneExchange[first + k].ys,
                    sizeof c.zoneExchange[0].ys);
    }
}

void ScatterCoords(ControlRecord& c, const int32_t* in, int first, int zones) {
    for (int k = 0; k < zones; ++k) {
        std::memcpy(c.zoneExchange[first + k].xs, in + k * kCoordsPerZone, sizeof c.zoneExchange[0].xs);
        std::memcpy(c.zoneExchange[first + k].ys, in + k * kCoordsPerZone + kZoneMaxPoints,
                    sizeof c.zoneExchange[0].ys);
    }
}

void ZeroCoords(ControlRecord& c, int zone) {
    std::memset(&c.zoneExchange[zone], 0, sizeof c.zoneExchange[zone]);
}

// Reads `fields` numbers at *p over `values` (which hold the previous
// contents). True when all of them were read.
bool ReadFields(const char** p, int32_t* values, int fields) {
    return ReadExchangeIntsAt(p, values, fields) == fields;
}

// The names text after the last number of a multi write: "&", then one
// word (leading white space skipped, up to the next white space), cut at
// every "&" into at most four names of at most kPolyArrayNameLimit bytes.
struct ZoneNames {
    char name[4][kPolyArrayNameLimit + 1] = {};
};

ZoneNames ReadNames(const char* p) {
    ZoneNames names;
    if (*p != '&') return names;
    ++p;
    while (IsWhite(*p)) ++p;
    const char* end = p;
    while (*end && !IsWhite(*end)) ++end;
    for (int k = 0; k < 4 && p <= end; ++k) {
        const char* cut = static_cast<const char*>(std::memchr(p, '&', static_cast<size_t>(end - p)));
        if (!cut) cut = end;
        const size_t n = Utf8Prefix(p, static_cast<size_t>(cut - p), kPolyArrayNameLimit);
        std::memcpy(names.name[k], p, n);
        p = cut + 1;
    }
    return names;
}

// Selections made by the host: a refused pair selection draws its prompt
// into the frame buffer, so the buffer's lock is held by the caller.
int32_t Select(ControlRecord& c, ZoneEditor& set, int32_t index) {
    return set.SelectZone(index, c.frameDC, &c.player);
}

void PutPairZones(ControlRecord& c, const char* text) {
    int32_t values[2 * kCoordsPerZone];
    GatherCoords(c, values, 0, 2);
    ReadFields(&text, values, 2 * kCoordsPerZone);
    ScatterCoords(c, values, 0, 2);

    ZoneEditor& pair = c.zoneEditorA;
    pair.Init(2, 0);
    Select(c, pair, 0);
    pair.SetCurrentPoints(BoundedPointCount(c.zonePointCounts[0]), c.zoneExchange[0].xs, c.zoneExchange[0].ys);
    Select(c, pair, 1);
    pair.SetCurrentPoints(BoundedPointCount(c.zonePointCounts[1]), c.zoneExchange[1].xs, c.zoneExchange[1].ys);
    Select(c, pair, 0);
    c.zoneView = 0;
    pair.active = 1;
}

void PutMultiZones(ControlRecord& c, const char* text) {
    // Counts come from the text; a zone whose count the text does not reach
    // is not loaded.
    int32_t counts[4] = {};
    ZoneNames names;
    if (c.numOfPolygon == 1) {
        int32_t values[kCoordsPerZone + 1];
        GatherCoords(c, values, 0, 1);
        values[kCoordsPerZone] = 0;
        const bool whole = ReadFields(&text, values, kCoordsPerZone + 1);
        ScatterCoords(c, values, 0, 1);
        counts[0] = values[kCoordsPerZone];
        if (whole) names = ReadNames(text);
    } else {
        int32_t values[4 * kCoordsPerZone + 4];
        GatherCoords(c, values, 0, 4);
        std::memset(values + 4 * kCoordsPerZone, 0, sizeof counts);
        const bool whole = ReadFields(&text, values, 4 * kCoordsPerZone + 4);
        ScatterCoords(c, values, 0, 4);
        std::memcpy(counts, values + 4 * kCoordsPerZone, sizeof counts);
        if (whole) names = ReadNames(text);
    }

    ZoneEditor& set = c.zoneEditorB;
    set.Init(4, 1);
    set.active = 1;
    for (int k = 0; k < 4; ++k) {
        if (counts[k] <= 0) continue;
        set.AppendZone(names.name[k]);
        Select(c, set, k);
        set.SetCurrentPoints(BoundedPointCount(counts[k]), c.zoneExchange[k].xs, c.zoneExchange[k].ys);
    }
}

// The current zone of set into zone `zone` of the exchange area and its
// count, zeros first; a zone that cannot be read leaves zeros and the
// previous count.
void ReadZone(ControlRecord& c, ZoneEditor& set, int zone) {
    ZeroCoords(c, zone);
    set.GetCurrentPoints(c.zonePointCounts[zone], c.zoneExchange[zone].xs, c.zoneExchange[zone].ys);
}

void GetMultiZones(ControlRecord& c, char* out, size_t outSize) {
    ZoneEditor& set = c.zoneEditorB;
    const int zones = BoundedZoneCount(c.numOfPolygon);
    for (int k = 0; k < zones; ++k) {
        if (Select(c, set, k) == 1) ReadZone(c, set, k);
        else ZeroCoords(c, k);
    }
    if (c.numOfPolygon == 1) {
        int32_t values[kCoordsPerZone + 1];
        GatherCoords(c, values, 0, 1);
        // The stored count, also without a zone in slot 0 (it then keeps
        // what noOfPoints or the last read left); such a zone has no name.
        const ZonePolygon* first = set.Zone(0);
        values[kCoordsPerZone] = c.zonePointCounts[0];
        WriteExchangeInts(out, outSize, values, kCoordsPerZone + 1);
        const size_t used = std::strlen(out);
        if (used < outSize) std::snprintf(out + used, outSize - used, "&%s", first ? first->name : "");
    } else {
        int32_t values[4 * kCoordsPerZone];
        GatherCoords(c, values, 0, 4);
        WriteExchangeInts(out, outSize, values, 4 * kCoordsPerZone);
    }
}

void GetPairZones(ControlRecord& c, char* out, size_t outSize) {
    ZoneEditor& pair = c.zoneEditorA;
    Select(c, pair, 0);
    ReadZone(c, pair, 0);
    Select(c, pair, 1);
    ReadZone(c, pair, 1);
    int32_t values[2 * kCoordsPerZone];
    GatherCoords(c, values, 0, 2);
    WriteExchangeInts(out, outSize, values, 2 * kCoordsPerZone);
}

}  // namespace

void PutPolyArray(ControlRecord& c, const char* text) {
    if (!text) text = "";
    Lock lock(c.controlLock);
    if (IsMultiMode(c.player.uiMode)) PutMultiZones(c, text);
    else PutPairZones(c, text);
}

void GetPolyArray(ControlRecord& c, char* out, size_t outSize) {
    if (!out || outSize == 0) return;
    out[0] = '\0';
    Lock lock(c.controlLock);
    if (c.player.uiMode == 12) GetMultiZones(c, out, outSize);
    else GetPairZones(c, out, outSize);
}

void PutPointCounts(ControlRecord& c, const char* text) {
    char leading[kPointCountsTextLimit + 1];
    CopyToField(leading, sizeof leading, text ? text : "");
    ReadExchangeInts(leading, c.zonePointCounts, c.player.uiMode == 12 ? 4 : 2);
}

void GetPointCounts(ControlRecord& c, char* out, size_t outSize) {
    for (int32_t& n : c.zonePointCounts)
        if (n < 0) n = 0;
    WriteExchangeInts(out, outSize, c.zonePointCounts, c.player.uiMode == 12 ? 4 : 2);
}

void StartFreshPair(ControlRecord& c) {
    c.zoneEditorA.Clear();
    c.zoneEditorA.Init(2, 0);
}

void PutZoneNo(ControlRecord& c, int32_t n) {
    const int32_t uiMode = c.player.uiMode;
    if (n == -1 && uiMode != 11) {
        StartFreshPair(c);
        return;
    }
    if (n == -1 || n == -2) {
        if (n == -2) c.zoneView = 2;
        c.zoneEditorB.showVertices = 0;
        c.player.zoneHighlight = -1;
        return;
    }
    c.zoneNo = n;
    Lock lock(c.controlLock);
    if (uiMode == 9 && (n == 0 || n == 1)) Select(c, c.zoneEditorA, n);
    if (uiMode == 12) {
        Select(c, c.zoneEditorB, n);
        c.player.zoneHighlight = 0;
        c.zoneEditorB.showVertices = 1;
    }
    c.zoneEditorA.showVertices = 1;
}

void PutAddZone(ControlRecord& c, const char* text) {
    // The name keeps its blanks; newZoneName's size is the tighter limit.
    static_assert(sizeof c.newZoneName - 1 <= kAddZoneTextLimit);
    CopyToField(c.newZoneName, sizeof c.newZoneName, text ? text : "");
    c.zoneEditorB.AppendZone(c.newZoneName);
}

void PutDeleteZone(ControlRecord& c, int32_t v) {
    ZoneEditor& set = c.zoneEditorB;
    switch (v) {
    case 0:
        set.SetCurrentMarked(1);
        break;
    case 1:
        set.SetCurrentMarked(0);
        break;
    case -1:
        set.RemoveCurrent();
        set.SelectZone(0);
        break;
    case -2:
        set.Clear();
        break;
    default:
        break;
    }
}

void PutZoneEnabled(ControlRecord& c, int32_t v) {
    if (v == 0 || v == 1) c.zoneEditorB.SetCurrentEnabled(v);
}

void PutZoneRename(ControlRecord& c, const char* text) {
    char leading[kZoneRenameTextLimit + 1];
    CopyToField(leading, sizeof leading, text ? text : "");
    const char* p = leading;
    int32_t index = 0;
    if (ReadExchangeIntsAt(&p, &index, 1) != 1 || *p != '&') return;
    ++p;
    while (IsWhite(*p)) ++p;
    size_t n = 0;
    while (p[n] && !IsWhite(p[n])) ++n;
    char name[kZoneRenameNameLimit + 1] = {};
    std::memcpy(name, p, Utf8Prefix(p, n, kZoneRenameNameLimit));
    ZoneEditor& set = c.zoneEditorB;
    if (index >= 0 && index < set.count) set.SetZoneName(index, name);
}

int32_t CurrentZoneComplete(const ControlRecord& c) { return c.zoneEditorB.IsCurrentComplete(); }

void PutZoneAlign(ControlRecord& c, int32_t v) {
    if (c.player.uiMode == 8) c.zoneAlign = v;
    c.zoneView = 1;
}

void PutZoneArrowAlign(ControlRecord& c, int32_t v) {
    const int32_t uiMode = c.player.uiMode;
    if (uiMode == 8) c.zoneArrowAlign = v;
    else if (uiMode == 9) c.zoneEditorA.arrowDirection = v;
}

}  // namespace tamsk
