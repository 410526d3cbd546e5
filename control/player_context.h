// The playback state shared by the control's thread and the read, video
// and audio threads: the player embedded in the control record. The read
// thread's routines are in media/player.h.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>

#include "control/metadata_records.h"
#include "platform/sound/waveout.h"
#include "platform/sync/sync.h"

struct AVFormatContext;
struct AVCodecContext;
struct AVCodecParameters;
struct SwsContext;
struct AVBSFContext;
struct AVIOContext;

namespace tamsk {

struct ControlRecord;
struct PacketQueue;
struct InputOpen;
struct MetadataReaderThread;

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
    SharedFlag uiMode{0};  // read by the video thread when it sizes the buffer
    int32_t maxRegionIndex = 0;
    char url[512] = {};
    SwsContext* displayScaler = nullptr;
    PacketQueue* audioQueue = nullptr;
    PacketQueue* videoQueue = nullptr;
    ControlRecord* owner = nullptr;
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
    // The format the device was opened with (audio thread only).
    WAVEFORMATEX waveFormat = {};
    std::unique_ptr<Thread> videoThread;
    std::unique_ptr<Thread> audioThread;
    std::unique_ptr<ManualResetEvent> videoStopEvent;
    std::unique_ptr<ManualResetEvent> audioStopEvent;
    // Wakes the read, video and audio threads where they wait for anything
    // but a packet: room in a full queue (the queues notify it from Get and
    // Abort), the end of a pause, the retry and reconnect waits, a paced
    // picture's time. Notified by Pause, Stop and a stream's teardown too.
    Condition wake;
    AVFormatContext* recordContext = nullptr;
    SwsContext* snapshotScaler = nullptr;
    char snapshotPath[512] = {};  // under the owner's controlLock
    char recordDir[512] = {};     // under the owner's controlLock
    char recordFileName[512] = {};
    SharedFlag recording{0};  // written by the video thread; polled by tests
    int32_t recordedBytes = 0;
    SharedFlag frameResizePending{0};

    // ---- State of today's media libraries, owned by the read thread and
    // handed to the worker threads (each stream's decoder lives in its own
    // codec context now, no longer inside the demuxer's stream).
    AVCodecContext* videoCodec = nullptr;
    AVCodecContext* audioCodec = nullptr;
    // What the video thread needs of its stream, copied before it starts:
    // the demuxer may change its own stream records while it reads.
    AVCodecParameters* videoStreamParams = nullptr;
    int32_t videoTimeBase[2] = {0, 1};
    int32_t videoAvgFrameRate[2] = {0, 1};
    int32_t videoRealFrameRate[2] = {0, 1};
    // 1 while the open input is finite (a known duration, or a seekable
    // local file); live inputs keep the plain 10 ms / drop rules.
    SharedFlag finiteInput{0};
    // Monotonic milliseconds after which the open in progress is given up
    // (0 while no open is in progress). Written by the read thread, read by
    // the library's interrupt check on whatever thread does its I/O.
    std::atomic<int64_t> openDeadlineMs{0};
    // The same for a read in progress: a read that has given no packet by
    // then fails (0 while none is in progress).
    std::atomic<int64_t> readDeadlineMs{0};
    // The reader of a local input that is not a regular file (a FIFO or a
    // pipe), when the open input is one; the read thread owns it.
    AVIOContext* streamInput = nullptr;
    // The open that made inputContext; the input's interrupt check goes
    // through it, so it lives as long as the input (read thread).
    std::shared_ptr<InputOpen> inputOpen;
    // Packets each worker has finished (taken, used and freed) in this pass;
    // the read thread compares them with what it queued to drain a file.
    // The end-of-input marker counts as one finished packet once the
    // decoder has given out every picture or sample it still held.
    std::atomic<int64_t> videoPacketsDone{0};
    std::atomic<int64_t> audioPacketsDone{0};
    // Sound blocks handed to the device, and blocks dropped because the
    // device had no free block (audio thread; read by tests).
    std::atomic<int64_t> audioBlocksWritten{0};
    std::atomic<int64_t> audioBlocksDropped{0};

    // Test hooks: what the read thread did, for the tests that watch its
    // states from outside. Nothing in the control reads them.
    struct ReadStats {
        std::atomic<int32_t> openAttempts{0};  // OpenStream calls
        std::atomic<int32_t> opens{0};         // of those, successful
        std::atomic<int32_t> readErrors{0};    // passes ended by a read error
        std::atomic<int64_t> packetsQueued{0};
        std::atomic<int64_t> packetsDropped{0};  // no consumer, a live queue over its cap, or paused
        std::atomic<int32_t> videoThreadsStarted{0};
        std::atomic<int32_t> audioThreadsStarted{0};
        // The most the video queue held just after a put, over the
        // control's life: stream time and bytes.
        std::atomic<int64_t> videoQueuedPeakUs{0};
        std::atomic<int64_t> videoQueuedPeakBytes{0};
    } stats;

    // ---- Video path and recording bookkeeping (video thread, unless noted).
    // Pictures the video thread presented (read by tests and benchmarks).
    std::atomic<int64_t> videoPicturesPresented{0};
    // Packets written to recordings, over the control's life.
    std::atomic<int64_t> recordedPackets{0};
    // A file rolls over at the first key packet after more than this many
    // bytes; 128 MiB, lowered only by tests.
    int64_t recordLimitBytes = 134217728;
    // A stream whose key packets are rare (or that has a single one) rolls
    // over anyway this far past the limit; 16 MiB, lowered only by tests.
    int64_t recordRollMarginBytes = 16777216;
    // The picture size the open file's header gives.
    int32_t recordSize[2] = {};
    // True while the open file's header gives a rate that stands in for
    // one still being measured.
    bool recordRateProvisional = false;
    // Monotonic milliseconds before which a failed start is not retried.
    int64_t recordRetryAtMs = 0;
    // Number of the next packet in the open file, in its time base.
    int64_t recordPacketNumber = 0;
    int32_t recordTimeBase[2] = {0, 1};
    // Rewrites length-prefixed H.264 into start-code form for the file.
    AVBSFContext* recordFilter = nullptr;
    // The stage and error code of the last failure sent to the debug
    // channel; cleared by a start that succeeds.
    int32_t recordFailure[2] = {};
    // The frame rate measured from the arrival of the pictures, for a
    // stream that gives none (reset at the start of each video thread).
    bool recordRateMeasured = false;
    int64_t recordRateStartUs = 0;
    int64_t recordRateArrivals = 0;
    int32_t recordMeasuredRate[2] = {0, 1};

    // ---- The camera's analytics metadata (media/onvif_metadata_stream.h).
    // The reader of the open input's metadata stream; the read thread's.
    MetadataReaderThread* metadataReader = nullptr;
    MetadataLatest metadataLatest;
    MetadataStats metadataStats;
    // Objects of the latest frame while its records are published (the
    // viewer's status line).
    std::atomic<int32_t> metadataObjects{0};
};

}  // namespace tamsk
