// Zone drawing: both zone sets into the frame buffer at every paint.
#pragma once

#include "platform/gdi/gdi.h"

namespace tamsk {

struct ControlRecord;
struct PlayerContext;

// The pair of zoneEditorA (uiModes 9 and 10, and 6 with zoneView 0) and the
// several zones of zoneEditorB (uiModes 11 and 12, and 6 with zoneView 2),
// drawn on the control's frameDC. The caller holds controlLock.
void PaintPairZones(ControlRecord& control);
void PaintMultiZones(ControlRecord& control);

// A prompt of the pair's selection at (10, 20): baseline-aligned, no
// background, in the overlay font and text colour of settings.
void DrawSelectionPrompt(HDC surface, const PlayerContext& settings, const char* text);

}  // namespace tamsk
