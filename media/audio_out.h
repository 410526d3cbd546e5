// The audio thread and the wave-out blocks it plays.
#pragma once

#include <cstdint>

namespace tamsk {

struct PlayerContext;

uint32_t RunAudioThread(void* param);  // param: the PlayerContext
int OpenWaveOut(PlayerContext* player, int channels, int rate);
int WriteWaveBlock(PlayerContext* player, const uint8_t* bytes, int n);
int CloseWaveOut(PlayerContext* player);

}  // namespace tamsk
