// The overlay layers the compositor draws, each built in its own file of
// render/: the motion grid (motion_grid.cpp), the uiMode-2 regions
// (region.cpp), the metadata boxes and tracks (metadata.cpp) and the clock
// (timestamp.cpp). The rectangle editor draws itself (RectEditor::Draw).
#pragma once

#include <cstdint>

#include "platform/gdi/gdi.h"

namespace tamsk {

struct ControlRecord;

// The flagged grid cells (and, on the paint surface, the hover cell) with
// cells of cellW x cellH.
void DrawMotionGrid(ControlRecord& control, HDC dc, int32_t cellW, int32_t cellH);
// The uiMode-2 region layer, on the paint surface.
void DrawRegionLayer(ControlRecord& control, HDC dc);
// The metadata boxes and tracks, scaled to a w x h frame buffer and consumed.
void DrawMetadataOverlay(ControlRecord& control, HDC dc, int32_t w, int32_t h);
// The clock, into a frame buffer of height h.
void DrawTimestamp(ControlRecord& control, HDC dc, int32_t h);

}  // namespace tamsk
