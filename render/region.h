// The regions over the picture: the uiMode-2 regions of interest (their
// exchange strings and pointer steps) and the minimum/maximum object-size
// rectangle editor of uiMode 6, whose state the control record holds
// (control/rect_editor.h; its operations are in region.cpp). The uiMode-2
// layer is DrawRegionLayer (render/overlays.h).
#pragma once

#include <cstddef>
#include <cstdint>

#include "control/rect_editor.h"
#include "platform/gdi/gdi.h"

namespace tamsk {

struct ControlRecord;

// Computes the eight handle points of r from its corners.
void ComputeHandles(EditRect& r);

// ---- uiMode-2 regions of interest

// Characters of a RegionOfInterest put that are read.
constexpr size_t kRegionTextLimit = 19;
// Room for any RegionOfInterest get text (11-character numbers).
constexpr size_t kRegionTextSize = 256;

// maxRegionIndex for a TotRegion value.
constexpr int32_t MaxRegionIndexFor(int32_t total) { return total >= 1 && total <= 3 ? total - 1 : 0; }

// "n&x&y&w&h" into region n (1 to 3) of rects: left = x, top = y, right =
// w + left, bottom = h + top. Values the text lacks keep what the region
// held before the additions. Returns false (nothing changed) for another n.
bool PutRegion(RoiRect rects[3], const char* text);
// "i&left&top&right&bottom" for the three regions, joined by "|".
void FormatRegions(const RoiRect rects[3], char* out, size_t outSize);

// RegionOfInterest put and get over the record, by uiMode: 2 regions, 6 the
// editor's rectangles (rectSpec and Add), 9 a text starting with '0' clears
// the zone pair; get gives no text (false) in uiModes 0 and 1.
void PutRegionOfInterest(ControlRecord& control, const char* text);
bool GetRegionOfInterest(const ControlRecord& control, char* out, size_t outSize);

}  // namespace tamsk
