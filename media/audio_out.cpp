#include "media/audio_out.h"

#include "media/packet_queue.h"
#include "media/player.h"

namespace tamsk {

// The loop skeleton: takes every packet and frees it.
uint32_t RunAudioThread(void* param) {
    auto* player = static_cast<PlayerContext*>(param);
    while (player->stopRequested == 0) {
        if (player->paused == 1) {
            Sleep(5);
            continue;
        }
        if (player->audioStopEvent && player->audioStopEvent->Poll()) break;
        void* item = nullptr;
        int32_t size = 0;
        if (Get(player->audioQueue, &item, &size, 1) == 0 || !item || size < 1) break;
        FreeQueuedPacket(static_cast<QueuedPacket*>(item));
        player->audioPacketsDone++;
    }
    return 0;
}

int OpenWaveOut(PlayerContext*, int, int) { return -1; }
int WriteWaveBlock(PlayerContext*, const uint8_t*, int) { return 0; }
int CloseWaveOut(PlayerContext*) { return 1; }

}  // namespace tamsk
