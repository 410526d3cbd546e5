/*
 * Parses host text into the colour fields of the player context, and stores the overlay font with
 * its size passed through OverlayFontSize.
 */
#include "render/colours.h"

#include <cstring>

#include "control/exchange_text.h"
#include "control/player_context.h"
#include "control/style.h"
#include "platform/text/text.h"

namespace tamsk {

void PutColorTriple(int32_t rgb[3], const char* text) { ReadExchangeInts(text, rgb, 3); }

void PutZoneColors(PlayerContext& player, const char* text) {
    // Seeded with the current colours, so a field the parser leaves alone is written back
    // unchanged by the loop.
    int32_t v[6] = {player.zoneRed[0], player.zoneGreen[0], player.zoneBlue[0],
                    player.zoneRed[1], player.zoneGreen[1], player.zoneBlue[1]};
    ReadExchangeInts(text, v, 6);
    for (int i = 0; i < 2; ++i) {
        player.zoneRed[i] = v[3 * i];
        player.zoneGreen[i] = v[3 * i + 1];
        player.zoneBlue[i] = v[3 * i + 2];
    }
}

void AssignOverlayFont(PlayerContext& player, const char* face, int32_t size) {
    // A null face is stored as an empty name.
    CopyToField(player.fontFace, sizeof player.fontFace, face ? face : "");
    player.fontSize = OverlayFontSize(size);
}

}  // namespace tamsk
