// The overlay style settings the host puts: colour triples, the two zone
// colours and the overlay font.
#pragma once

#include <cstddef>
#include <cstdint>

namespace tamsk {

struct PlayerContext;

// Characters of a colour text that are read.
constexpr size_t kColorTextLimit = 511;

// "%d&%d&%d" into rgb; fields from the first bad one on keep their values.
// Values are stored as they are: only their low 8 bits count when drawn.
void PutColorTriple(int32_t rgb[3], const char* text);
// "%d&%d&%d&%d&%d&%d": zone colour 0 (r, g, b), then zone colour 1.
void PutZoneColors(PlayerContext& player, const char* text);
// The face (at most 511 bytes of it) and the size (through OverlayFontSize).
void AssignOverlayFont(PlayerContext& player, const char* face, int32_t size);

}  // namespace tamsk
