// Overlay layers not built yet: each draws nothing until its file lands, and
// its line here goes with it.
#include "render/overlays.h"
#include "render/region.h"

namespace tamsk {

void DrawMotionGrid(ControlRecord&, HDC, int32_t, int32_t) {}
void DrawRegionLayer(ControlRecord&, HDC) {}
void DrawMetadataOverlay(ControlRecord&, HDC, int32_t, int32_t) {}
void DrawTimestamp(ControlRecord&, HDC, int32_t) {}
void RectEditor::Draw(HDC, const PlayerContext&) {}

}  // namespace tamsk
