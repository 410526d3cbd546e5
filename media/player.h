// The playback state shared by the control's thread and the read, video
// and audio threads, and the routines of the read thread.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>

#include "platform/sound/waveout.h"
#include "platform/sync/sync.h"

struct AVFormatContext;
struct AVCodecContext;
struct SwsContext;

namespace tamsk {

class CVeltro;
struct PacketQueue;

// Flags that one thread writes and others poll.
using SharedFlag = std::atomic<int32_t>;

struct PlayerContext {
    AVFormatContext* inputContext = nullptr;
    int32_t videoStreamIndex = -1;
    int32_t audioStreamIndex = -1;
    int32_t timeOutMs = 1000;
    int32_t zoneHighlight = 0;
    SharedFlag streamOpenState{0};
    SharedFlag stopRequested{0};
    SharedFlag playing{0};
    SharedFlag audioMuted{0};
    SharedFlag paused{0};
    int32_t uiMode = 0;
    int32_t maxRegionIndex = 0;
    char url[512] = {};
    SwsContext* displayScaler = nullptr;
    PacketQueue* audioQueue = nullptr;
    PacketQueue* videoQueue = nullptr;
    CVeltro* owner = nullptr;
    int32_t repeat = 1;
    int32_t metaDataOverlay = 0;
    int32_t timeStampEnable = 0;
    int32_t rectColor[3] = {};
    int32_t zoneRed[2] = {};
    int32_t zoneGreen[2] = {};
    int32_t zoneBlue[2] = {};
    int32_t fontColor[3] = {};
    int32_t centroidColor[3] = {};
    int32_t velocityColor[3] = {};
    int32_t boundingBoxEnabled = 0;
    int32_t centroidEnabled = 0;
    int32_t metadataInfoExtra = 0;
    char fontFace[512] = {};
    int32_t fontSize = 0;
    HWAVEOUT waveOut = nullptr;
    WAVEHDR waveHeaders[6] = {};
    std::unique_ptr<Thread> videoThread;
    std::unique_ptr<Thread> audioThread;
    std::unique_ptr<ManualResetEvent> videoStopEvent;
    std::unique_ptr<ManualResetEvent> audioStopEvent;
    AVFormatContext* recordContext = nullptr;
    SwsContext* snapshotScaler = nullptr;
    char snapshotPath[512] = {};  // under the owner's controlLock
    char recordDir[512] = {};     // under the owner's controlLock
    char recordFileName[512] = {};
    int32_t recording = 0;
    int32_t recordedBytes = 0;
    SharedFlag frameResizePending{0};

    // ---- State of today's media libraries, owned by the read thread and
    // handed to the worker threads (each stream's decoder lives in its own
    // codec context now, no longer inside the demuxer's stream).
    AVCodecContext* videoCodec = nullptr;
    AVCodecContext* audioCodec = nullptr;
    // 1 while the open input is finite (seekable with a known duration: a
    // local or HTTP file); live inputs keep the plain 10 ms / drop rules.
    SharedFlag finiteInput{0};
    // Packets each worker has finished (taken, used and freed) in this pass;
    // the read thread compares them with what it queued to drain a file.
    std::atomic<int64_t> videoPacketsDone{0};
    std::atomic<int64_t> audioPacketsDone{0};
};

// The read thread's routine; the parameter is the PlayerContext.
uint32_t RunReadThread(void* param);
int OpenStream(PlayerContext* player);
int OpenDecoder(PlayerContext* player, int index);
void CloseStream(PlayerContext* player);
// Requests SendMsgToClient on the control's thread: code 1 "stopped",
// code 2 "FileErr".
void NotifyClient(PlayerContext* player, int code);
void NotifyClientText(PlayerContext* player, const char* text);

// True when url begins with prefix (case-sensitive).
bool UrlBeginsWith(const PlayerContext* player, const char* prefix);

}  // namespace tamsk
