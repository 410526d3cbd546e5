#include "media/video.h"

#include "media/packet_queue.h"
#include "media/player.h"
#include "shell/control.h"

namespace tamsk {

// The loop skeleton: takes every packet and frees it.
uint32_t RunVideoThread(void* param) {
    auto* player = static_cast<PlayerContext*>(param);
    while (player->stopRequested == 0) {
        if (player->paused == 1) {
            Sleep(5);
            continue;
        }
        if (player->videoStopEvent && player->videoStopEvent->Poll()) break;
        void* item = nullptr;
        int32_t size = 0;
        if (Get(player->videoQueue, &item, &size, 1) == 0 || !item || size < 1) break;
        FreeQueuedPacket(static_cast<QueuedPacket*>(item));
        player->videoPacketsDone++;
    }
    return 0;
}

int PresentFrame(PlayerContext*, AVFrame*) { return -1; }
int ConvertFrame(CVeltro*, AVFrame*) { return 0; }
int CreateFrameBuffer(CVeltro*) { return 0; }
void ReleaseFrameBuffer(CVeltro*) {}
void SetViewport(CVeltro*, int32_t, int32_t, int32_t, int32_t) {}
int CopyCropPlanes(CVeltro*, AVFrame*) { return -1; }

}  // namespace tamsk
