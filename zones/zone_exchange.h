// The host's side of the zone sets: the "&" texts that load and export
// zones, and the properties that select, name, mark and delete them.
//
// Texts in are single-byte (UTF-8) and may be of any length: every rule here
// reads at most its own leading part of the text and writes only inside
// its fields. Numbers are read the "%d" way (blanks, a sign, digits) and
// saturate at the 32-bit range; reading stops at the first field that does
// not match, and the fields after it keep their values.
//
// Formats (x of points 0..15, then y of points 0..15, per zone):
//   pair       64 numbers: zones 1 and 2
//   one zone   33 numbers and a name: zone 1, its point count, "&", the name
//   four zones 128 numbers, four counts and "&" names ("a&b&c&d"); a read
//              gives the 128 numbers only
//   counts     "c1&c2" (uiMode 12: "c1&c2&c3&c4")
// A name ends at the first white space. Counts outside 0..16 are taken as
// the nearest end, numOfPolygon outside 1..4 likewise.
//
// Everything runs on the control's thread. The calls that may draw a
// pair's prompt into frameDC (PolyArray, zoneNo) take controlLock for it.
#pragma once

#include <cstddef>
#include <cstdint>

namespace tamsk {

struct ControlRecord;

// Leading parts of a host text the members read.
constexpr size_t kPointCountsTextLimit = 99;    // noOfPoints put
constexpr size_t kAddZoneTextLimit = 99;        // AddZone, before newZoneName's own limit
constexpr size_t kZoneRenameTextLimit = 511;    // updateZoneName
constexpr size_t kZoneRenameNameLimit = 63;     // the name in updateZoneName
constexpr size_t kPolyArrayNameLimit = 64;      // each name of a PolyArray write
// Room for every text a get builds: 128 numbers of at most 11 characters
// and their "&"s; a one-zone text is 33 numbers and a name of 67 bytes.
constexpr size_t kPolyArrayTextSize = 128 * 12 + 1;
constexpr size_t kPointCountsTextSize = 4 * 12 + 1;

// PolyArray put and get, by uiMode (11 and 12: the multi set, else the pair).
void PutPolyArray(ControlRecord& control, const char* text);
void GetPolyArray(ControlRecord& control, char* out, size_t outSize);

void PutPointCounts(ControlRecord& control, const char* text);
void GetPointCounts(ControlRecord& control, char* out, size_t outSize);

void PutZoneNo(ControlRecord& control, int32_t n);
// zoneEditorA emptied and made a fresh pair of two empty zones.
void StartFreshPair(ControlRecord& control);

void PutAddZone(ControlRecord& control, const char* text);
void PutDeleteZone(ControlRecord& control, int32_t v);
void PutZoneEnabled(ControlRecord& control, int32_t v);
// "index&name": renames slot index (0 <= index < count) of the multi set.
void PutZoneRename(ControlRecord& control, const char* text);
int32_t CurrentZoneComplete(const ControlRecord& control);
void PutZoneAlign(ControlRecord& control, int32_t v);
void PutZoneArrowAlign(ControlRecord& control, int32_t v);

// The bounds applied to host counts (0..16) and to numOfPolygon (1..4).
constexpr int32_t BoundedPointCount(int32_t n) { return n < 0 ? 0 : n > 16 ? 16 : n; }
constexpr int32_t BoundedZoneCount(int32_t n) { return n < 1 ? 1 : n > 4 ? 4 : n; }

}  // namespace tamsk
