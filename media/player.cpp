// Playback control (Play, Stop) and the read thread: opening the input,
// preparing the decoders, routing packets into the two queues, the
// reconnect policy, and the teardown of an opened stream.
#include "media/player.h"

#include <malloc.h>

#include <chrono>
#include <cstring>
#include <new>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/channel_layout.h>
#include <libavutil/dict.h>
}

#include "control/control_record.h"
#include "media/audio_out.h"
#include "media/input.h"
#include "media/library_log.h"
#include "media/onvif_metadata_stream.h"
#include "media/packet_queue.h"
#include "media/video.h"
#include "platform/debug/debug.h"
#include "platform/text/text.h"

namespace tamsk {

namespace {

// The decoders the control runs. The same list goes to the demuxer, so
// that stream probing never runs a decoder outside the set either.
constexpr const char* kDecoderNames[] = {"h263", "h264",      "mjpeg",     "mjpegb",          "mpeg4",
                                         "aac",  "mp3",       "pcm_mulaw", "adpcm_ima_smjpeg"};
constexpr const char* kDecoderWhitelist = "h263,h264,mjpeg,mjpegb,mpeg4,aac,mp3,pcm_mulaw,adpcm_ima_smjpeg";

// Probing looks at no more than a millisecond of stream time.
constexpr const char* kAnalyzeDurationUs = "1000";
// A network input that delivers nothing for this long fails its read.
constexpr const char* kNetworkTimeoutUs = "5000000";

// A worker that falls behind makes its queue grow only as far as its caps
// (media/packet_queue.h: 256 pictures or 64 MiB, 512 sound packets or
// 4 MiB; 256 pictures are 10 s at 25 fps, 512 sound packets about 12 s of
// AAC at 44.1 kHz): a finite input (a file) then waits for room, so nothing
// of it is lost; a live input drops instead, the video queue as a whole
// (refilled from the next key frame, so the decoder restarts cleanly) and
// the audio queue from its oldest packet. A file's pictures are shown at
// the speed of their timestamps, so its reader needs to run only a short
// way ahead of them: its video queue holds about a second (ReadAheadCaps),
// and the reader waits for the rest. While the sound's queue is empty the
// pictures' ordinary caps hold instead: in a file whose sound lies later
// than its pictures the reader has to go on to reach the sound.

// An open (name lookup, connection, headers, probing) that has not
// completed by then fails.
constexpr int64_t kOpenDeadlineMs = 10000;
// A read that gives no packet for this long, whatever arrives (a picture
// that never ends), fails.
constexpr int64_t kPacketDeadlineMs = 10000;

constexpr uint32_t kRetryWaitMs = 1000;
constexpr uint32_t kReconnectWaitMs = 10000;
// A pass that ends sooner than this after its open waits out the rest, so a
// truncated file or a camera that closes at once does not spin.
constexpr int64_t kShortestPassMs = 1000;
// One turn of a paused read loop, and of a wait for a worker.
constexpr uint32_t kPausedTurnMs = 10;
// How often a producer waiting for room looks whether the queue's worker
// still runs (one that ended takes nothing more and notifies nobody).
constexpr uint32_t kWorkerCheckMs = 100;

int64_t NowMs() {
    using namespace std::chrono;
    return duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count();
}

// Ends a blocking library call (connect, read, probe) once the control
// stops, and an open that has run past its deadline. The library's own
// time-outs and its UDP-to-TCP fallback for RTSP stay in charge of
// everything else.
int InterruptCallback(void* opaque) {
    const auto* p = static_cast<const PlayerContext*>(opaque);
    if (p->stopRequested.load() != 0) return 1;
    const int64_t now = NowMs();
    const int64_t deadline = p->openDeadlineMs.load();
    const int64_t readDeadline = p->readDeadlineMs.load();
    return (deadline != 0 && now > deadline) || (readDeadline != 0 && now > readDeadline) ? 1 : 0;
}

bool IsLocalFile(const char* url) {
    return std::strstr(url, "://") == nullptr || std::strncmp(url, "file:", 5) == 0;
}

bool WorkerRunning(const std::unique_ptr<Thread>& t) { return t && t->IsActive(); }

// A decoder of the set for this codec, found by its name: the library's
// first choice for an id may be a variant outside the set ("mp3float").
const AVCodec* FindDecoderInSet(AVCodecID id) {
    if (id == AV_CODEC_ID_NONE) return nullptr;
    for (const char* name : kDecoderNames) {
        const AVCodec* codec = avcodec_find_decoder_by_name(name);
        if (codec && codec->id == id) return codec;
    }
    return nullptr;
}

// What one opened stream has put into each queue, and whether the video
// queue must restart at a key frame.
struct Pass {
    int64_t videoQueued = 0;
    int64_t audioQueued = 0;
    bool videoNeedsKey = false;
    // The bounds of this stream, from its picture size, and the video
    // queue's read-ahead for a finite input (videoCaps for a live one).
    QueueCaps videoCaps{};
    QueueCaps videoReadAhead{};
    QueueCaps audioCaps{};
    int64_t packetLimit = 0;
};

// Sets the pass's bounds from the picture size the open found.
void SetPassBounds(const PlayerContext* p, Pass& pass) {
    int32_t w = 0, h = 0;
    if (p->videoStreamIndex >= 0 && p->inputContext) {
        const AVCodecParameters* v = p->inputContext->streams[p->videoStreamIndex]->codecpar;
        w = v->width;
        h = v->height;
    }
    pass.videoCaps = VideoQueueCaps(w, h);
    pass.videoReadAhead = p->finiteInput.load() ? ReadAheadCaps(pass.videoCaps) : pass.videoCaps;
    pass.audioCaps = AudioQueueCaps();
    pass.packetLimit = PacketSizeLimit(w, h);
}

enum class PassEnd { Stopped, ReadError };

void DropPacket(PlayerContext* p) { p->stats.packetsDropped++; }

// A finite input waits for room in a full queue, so nothing of it is lost.
// Gives up (false) on Stop or when the queue's worker has ended. A wait
// within `caps` gives way to `wider` once widen() holds (the queues'
// takes notify the condition it is tested with).
template <class Widen>
bool WaitForRoom(PlayerContext* p, PacketQueue* q, QueueCaps caps, QueueCaps wider, Widen widen, int64_t bytes,
                 const std::unique_ptr<Thread>& worker) {
    auto stopped = [p] { return p->stopRequested.load() != 0; };
    while (!stopped() && WorkerRunning(worker) && q->aborted.load() == 0) {
        const bool wide = widen();
        auto interrupted = [&] { return stopped() || (!wide && widen()); };
        if (WaitForQueueRoom(q, wide ? wider : caps, bytes, kWorkerCheckMs, interrupted)) return true;
    }
    return false;
}

bool WaitForRoom(PlayerContext* p, PacketQueue* q, QueueCaps caps, int64_t bytes,
                 const std::unique_ptr<Thread>& worker) {
    return WaitForRoom(p, q, caps, caps, [] { return false; }, bytes, worker);
}

// True when the sound of the input has run out of packets to play: its
// worker runs, the input has a sound stream, and its queue is empty.
bool SoundRunsDry(PlayerContext* p) {
    return p->audioStreamIndex >= 0 && WorkerRunning(p->audioThread) && QueueCount(p->audioQueue) == 0;
}

// Takes packets off the front of a live queue until a packet of `bytes`
// fits its caps; returns how many it took. They count as dropped and no longer as queued
// in this pass: the worker never finishes them, and the drain at the end of
// the input must not wait for them.
int64_t DropFromFront(PlayerContext* p, PacketQueue* q, QueueCaps caps, int64_t bytes) {
    int64_t taken = 0;
    while (!QueueHasRoom(q, caps, bytes)) {
        void* item = nullptr;
        int32_t size = 0;
        if (Get(q, &item, &size, 0) == 0) break;
        FreeQueuedPacket(static_cast<QueuedPacket*>(item));
        DropPacket(p);
        ++taken;
    }
    return taken;
}

// The stream time a video packet covers, in microseconds: its own
// duration, or one picture at the stream's rate when it gives none; 0 when
// neither is known.
int64_t VideoPacketDurationUs(const PlayerContext* p, const AVPacket* pkt) {
    const AVRational us = {1, 1000000};
    if (pkt->duration > 0 && p->inputContext) {
        const AVRational tb = p->inputContext->streams[pkt->stream_index]->time_base;
        if (tb.num > 0 && tb.den > 0) return av_rescale_q(pkt->duration, tb, us);
    }
    const AVRational rate = {p->videoAvgFrameRate[0], p->videoAvgFrameRate[1]};
    if (rate.num > 0 && rate.den > 0) return av_rescale_q(1, av_inv_q(rate), us);
    return 0;
}

void QueueVideo(PlayerContext* p, AVPacket* pkt, Pass& pass) {
    if (!WorkerRunning(p->videoThread)) return DropPacket(p);
    PacketQueue* q = p->videoQueue;
    const int64_t durationUs = VideoPacketDurationUs(p, pkt);
    if (p->finiteInput.load()) {
        if (!WaitForRoom(p, q, pass.videoReadAhead, pass.videoCaps, [p] { return SoundRunsDry(p); }, pkt->size,
                         p->videoThread))
            return DropPacket(p);
    } else {
        if (!QueueHasRoom(q, pass.videoCaps, pkt->size)) {
            pass.videoQueued -= DropFromFront(p, q, QueueCaps{1, 0}, 0);
            pass.videoNeedsKey = true;
        }
        if (pass.videoNeedsKey) {
            if (!(pkt->flags & AV_PKT_FLAG_KEY)) return DropPacket(p);
            pass.videoNeedsKey = false;
        }
    }
    if (!PutPacket(q, pkt, durationUs)) return DropPacket(p);
    pass.videoQueued++;
    p->stats.packetsQueued++;
    // Only this thread writes the peaks.
    const int64_t us = QueueDurationUs(q), bytes = QueueBytes(q);
    if (us > p->stats.videoQueuedPeakUs.load()) p->stats.videoQueuedPeakUs = us;
    if (bytes > p->stats.videoQueuedPeakBytes.load()) p->stats.videoQueuedPeakBytes = bytes;
}

void QueueAudio(PlayerContext* p, AVPacket* pkt, Pass& pass) {
    if (!WorkerRunning(p->audioThread)) return DropPacket(p);
    PacketQueue* q = p->audioQueue;
    if (p->finiteInput.load()) {
        if (!WaitForRoom(p, q, pass.audioCaps, pkt->size, p->audioThread)) return DropPacket(p);
    } else {
        pass.audioQueued -= DropFromFront(p, q, pass.audioCaps, pkt->size);
    }
    if (!PutPacket(q, pkt)) return DropPacket(p);
    pass.audioQueued++;
    p->stats.packetsQueued++;
}

// Packets of a stream whose decoder did not open have no consumer and are
// dropped. Those of other streams go to the metadata reader, which takes
// what it can read. The video test comes first.
void RoutePacket(PlayerContext* p, AVPacket* pkt, Pass& pass) {
    if (!pkt->data) return;
    if (pkt->stream_index == p->videoStreamIndex)
        QueueVideo(p, pkt, pass);
    else if (pkt->stream_index == p->audioStreamIndex)
        QueueAudio(p, pkt, pass);
    else
        OfferMetadataPacket(p, pkt);
}

// Reads until Stop or a read error. While paused nothing of a finite input
// is read. A live input is read and discarded: that keeps an RTSP session
// and its keep-alives going however long the pause lasts, and leaves no
// stale backlog in a camera's connection to be shown at speed afterwards;
// the video restarts at a key frame.
PassEnd ReadPackets(PlayerContext* p, Pass& pass) {
    AVPacket* pkt = av_packet_alloc();
    if (!pkt) return PassEnd::ReadError;
    const bool finite = p->finiteInput.load() != 0;
    SetPassBounds(p, pass);
    PassEnd end = PassEnd::Stopped;
    while (p->stopRequested.load() == 0) {
        const bool paused = p->paused.load() == 1;
        if (paused && finite) {
            WaitWhilePaused(p, nullptr);
            continue;
        }
        p->readDeadlineMs = NowMs() + kPacketDeadlineMs;
        int r = av_read_frame(p->inputContext, pkt);
        const bool late = NowMs() > p->readDeadlineMs.load();
        p->readDeadlineMs = 0;
        if (r == AVERROR(EAGAIN)) {
            WaitForStop(p, kPausedTurnMs);
            continue;
        }
        if (r < 0) {
            // A read cut short by Stop is no read error.
            if (p->stopRequested.load() == 0) {
                char why[256];
                MediaErrorText(r, why, sizeof why);
                if (late)
                    DebugPrintf("ReadPackets: %s: no packet within %d s\n", p->url,
                                static_cast<int>(kPacketDeadlineMs / 1000));
                else if (r == AVERROR(ENOMEM))
                    DebugPrintf("ReadPackets: %s: %s: a part of the stream needs more than the %d MiB the "
                                "control lets the media library allocate at once\n",
                                p->url, why, static_cast<int>(kLibraryAllocLimit >> 20));
                else
                    DebugPrintf("ReadPackets: %s: %s\n", p->url, why);
                end = PassEnd::ReadError;
            }
            break;
        }
        // A packet no camera sends is a broken stream.
        if (pkt->size > pass.packetLimit) {
            DebugPrintf("ReadPackets: %s: a packet of %d bytes is larger than the %lld MiB a packet of this "
                        "stream may hold\n",
                        p->url, pkt->size, static_cast<long long>(pass.packetLimit >> 20));
            av_packet_unref(pkt);
            end = PassEnd::ReadError;
            break;
        }
        if (paused) {
            pass.videoNeedsKey = true;
            DropPacket(p);
        } else {
            RoutePacket(p, pkt, pass);
        }
        av_packet_unref(pkt);
    }
    av_packet_free(&pkt);
    return end;
}

// At the end of an input: hands each worker the end marker and waits until
// both have finished everything queued, so what arrived is shown and heard
// to its end before the teardown (and before the host hears "stopped"). A
// worker that does not run counts as done. A live input that ends while
// paused is not waited for: what it queued before the pause is stale.
void DrainWorkers(PlayerContext* p, Pass& pass) {
    const bool live = p->finiteInput.load() == 0;
    if (WorkerRunning(p->videoThread) && PutEndMarker(p->videoQueue)) pass.videoQueued++;
    if (WorkerRunning(p->audioThread) && PutEndMarker(p->audioQueue)) pass.audioQueued++;
    while (p->stopRequested.load() == 0) {
        if (live && p->paused.load() == 1) return;
        bool videoDone = !WorkerRunning(p->videoThread) || p->videoPacketsDone.load() >= pass.videoQueued;
        bool audioDone = !WorkerRunning(p->audioThread) || p->audioPacketsDone.load() >= pass.audioQueued;
        if (videoDone && audioDone) return;
        InterruptibleSleep(kPausedTurnMs, p->stopRequested);
    }
}

void SignalStopEvents(PlayerContext* p) {
    // An event that was never created (its decoder did not open) is skipped.
    if (p->videoStopEvent) p->videoStopEvent->Set();
    if (p->audioStopEvent) p->audioStopEvent->Set();
    WakePlayer(p);
}

// Starts one worker with its stop event; on failure neither is kept.
void StartWorker(PlayerContext* p, std::unique_ptr<Thread>& thread, std::unique_ptr<ManualResetEvent>& stop,
                 ThreadRoutine routine, std::atomic<int32_t>& started) {
    stop.reset(new (std::nothrow) ManualResetEvent(false));
    if (!stop) return;
    thread.reset(new (std::nothrow) Thread);
    if (thread && thread->Start(routine, p)) {
        started++;
        return;
    }
    thread.reset();
    stop.reset();
}

// Joins one worker and releases what belongs to it. Every step copes with
// a part that was never made.
void CloseWorker(PacketQueue*& queue, std::unique_ptr<Thread>& thread, std::unique_ptr<ManualResetEvent>& stop,
                 AVCodecContext*& codec) {
    if (queue) {
        Abort(queue);
        Wake(queue);
    }
    if (thread) {
        thread->Join();
        thread.reset();
    }
    if (stop) {
        stop->Reset();
        stop.reset();
    }
    if (queue) {
        FlushQueue(queue);
        Destroy(queue);
        queue = nullptr;
    }
    // The decoder is the worker's until it has been joined.
    avcodec_free_context(&codec);
}

// One line for whoever follows the debug channel: what was opened.
void DescribeOpenedStream(PlayerContext* p, int videoResult, int audioResult) {
    const AVFormatContext* ic = p->inputContext;
    const AVCodecParameters* v = p->videoStreamIndex >= 0 ? ic->streams[p->videoStreamIndex]->codecpar : nullptr;
    const AVCodecParameters* a = p->audioStreamIndex >= 0 ? ic->streams[p->audioStreamIndex]->codecpar : nullptr;
    long long durationMs = ic->duration > 0 && ic->duration != AV_NOPTS_VALUE ? ic->duration / 1000 : -1;
    DebugPrintf("OpenStream: opened %s: video %s %dx%d%s at %d/%d fps, audio %s%s, duration %lld ms\n", p->url,
                v ? avcodec_get_name(v->codec_id) : "none", v ? v->width : 0, v ? v->height : 0,
                v && videoResult != 0 ? " (no decoder)" : "", p->videoAvgFrameRate[0], p->videoAvgFrameRate[1],
                a ? avcodec_get_name(a->codec_id) : "none", a && audioResult != 0 ? " (no decoder)" : "",
                durationMs);
}

}  // namespace

bool UrlBeginsWith(const PlayerContext* player, const char* prefix) {
    return std::strncmp(player->url, prefix, std::strlen(prefix)) == 0;
}

int OpenDecoder(PlayerContext* player, int index) {
    AVFormatContext* ic = player->inputContext;
    if (!ic || index < 0 || static_cast<unsigned>(index) >= ic->nb_streams) return -1;
    AVStream* st = ic->streams[index];
    AVCodecContext* c = avcodec_alloc_context3(nullptr);
    if (!c) return -1;
    if (avcodec_parameters_to_context(c, st->codecpar) < 0) {
        avcodec_free_context(&c);
        return -1;
    }
    c->pkt_timebase = st->time_base;
    // Audio the container does not name is taken as G.711 mu-law.
    if (c->codec_type == AVMEDIA_TYPE_AUDIO && c->codec_id == AV_CODEC_ID_NONE) {
        c->codec_id = AV_CODEC_ID_PCM_MULAW;
        av_channel_layout_uninit(&c->ch_layout);
        av_channel_layout_default(&c->ch_layout, 1);
        c->sample_rate = 16000;
        c->bit_rate = 128;
    }
    const AVCodec* codec = FindDecoderInSet(c->codec_id);
    c->flags2 |= AV_CODEC_FLAG2_FAST;
    c->idct_algo = FF_IDCT_AUTO;
    c->skip_loop_filter = AVDISCARD_DEFAULT;
    c->skip_idct = AVDISCARD_DEFAULT;
    c->skip_frame = AVDISCARD_DEFAULT;
    c->error_concealment = FF_EC_GUESS_MVS | FF_EC_DEBLOCK;
    // Each decoder runs on its worker thread alone.
    c->thread_count = 1;
    if (!codec || avcodec_open2(c, codec, nullptr) < 0) {
        avcodec_free_context(&c);
        return -1;
    }
    st->discard = AVDISCARD_DEFAULT;
    AVCodecContext*& slot = c->codec_type == AVMEDIA_TYPE_VIDEO ? player->videoCodec : player->audioCodec;
    avcodec_free_context(&slot);
    slot = c;
    return 0;
}

int OpenStream(PlayerContext* player) {
    player->videoThread.reset();
    player->videoStopEvent.reset();
    player->audioStopEvent.reset();
    player->finiteInput = 0;
    player->videoPacketsDone = 0;
    player->audioPacketsDone = 0;
    if (UrlBeginsWith(player, "rtsp://0.0.0.0")) {
        DebugPrintf("OpenStream: %s is refused\n", player->url);
        return -1;
    }
    RouteMediaLibraryLog();
    LimitMediaLibraryAllocations();

    AVDictionary* options = nullptr;
    av_dict_set(&options, "protocol_whitelist", ProtocolWhitelistFor(player->url), 0);
    av_dict_set(&options, "format_whitelist", kFormatWhitelist, 0);
    av_dict_set(&options, "codec_whitelist", kDecoderWhitelist, 0);
    av_dict_set(&options, "analyzeduration", kAnalyzeDurationUs, 0);
    if (UrlBeginsWith(player, "rtsp://"))
        av_dict_set(&options, "timeout", kNetworkTimeoutUs, 0);  // socket I/O, microseconds
    else if (!IsLocalFile(player->url))
        av_dict_set(&options, "rw_timeout", kNetworkTimeoutUs, 0);
    // The open runs on a helper that Stop and the deadline leave behind: the
    // library's host-name lookup heeds no interrupt. A FIFO or a pipe is
    // read through polls that a stop cuts short.
    player->openDeadlineMs = NowMs() + kOpenDeadlineMs;
    OpenedInput opened;
    const bool completed = OpenInput(player->url, &options, {InterruptCallback, player}, &player->inputOpen, &opened);
    player->openDeadlineMs = 0;
    if (!completed) {
        if (player->stopRequested.load() == 0)
            DebugPrintf("OpenStream: cannot open %s: no answer within %d s\n", player->url,
                        static_cast<int>(kOpenDeadlineMs / 1000));
        return -1;
    }
    AVFormatContext* ic = opened.ic;
    player->streamInput = opened.streamInput;
    options = opened.unusedOptions;
    int r = opened.openResult;
    // Unknown keys are ignored silently by the library: say so here.
    const AVDictionaryEntry* left = nullptr;
    while ((left = av_dict_get(options, "", left, AV_DICT_IGNORE_SUFFIX)))
        DebugPrintf("OpenStream: option %s was not used\n", left->key);
    av_dict_free(&options);
    char why[256];
    if (r < 0) {
        // The library has freed the context (but not a reader of ours).
        player->inputContext = nullptr;
        if (!opened.refused)  // a refusal has written its cause
            DebugPrintf("OpenStream: cannot open %s: %s\n", player->url, MediaErrorText(r, why, sizeof why));
        CloseStreamInput(&player->streamInput);
        player->inputOpen.reset();
        return -1;
    }
    player->inputContext = ic;
    if (opened.probeResult < 0) {
        DebugPrintf("OpenStream: cannot read the streams of %s: %s\n", player->url,
                    MediaErrorText(opened.probeResult, why, sizeof why));
        avformat_close_input(&player->inputContext);
        CloseStreamInput(&player->streamInput);
        player->inputOpen.reset();
        return -1;
    }

    player->videoStreamIndex = -1;
    player->audioStreamIndex = -1;
    player->streamOpenState = 0;
    for (unsigned i = 0; i < ic->nb_streams; ++i) {
        AVMediaType type = ic->streams[i]->codecpar->codec_type;
        if (type == AVMEDIA_TYPE_VIDEO && player->videoStreamIndex < 0) player->videoStreamIndex = static_cast<int32_t>(i);
        if (type == AVMEDIA_TYPE_AUDIO && player->audioStreamIndex < 0) player->audioStreamIndex = static_cast<int32_t>(i);
    }
    // Finite: a known length, whether or not the input can seek (an HTTP
    // file from a server without byte ranges is still a file). A seekable
    // local file whose length the container does not give counts too, and
    // so does an input of a known size in bytes whose packets come from it
    // (an HTTP clip whose duration the short probe cannot find, as with
    // MPEG-TS; a live HTTP stream has no size). A playlist's or a session
    // description's size says nothing of the stream's. Finite inputs are
    // shown at the speed of their timestamps. An RTSP session keeps its
    // own live rules, whatever range it announces.
    bool seekable = ic->pb && (ic->pb->seekable & AVIO_SEEKABLE_NORMAL);
    bool knownLength = ic->duration > 0 && ic->duration != AV_NOPTS_VALUE;
    bool describesOthers = std::strcmp(ic->iformat->name, "hls") == 0 || std::strcmp(ic->iformat->name, "sdp") == 0;
    bool knownSize = ic->pb && !describesOthers && avio_size(ic->pb) > 0;
    bool rtsp = UrlBeginsWith(player, "rtsp://");
    player->finiteInput = !rtsp && (knownLength || knownSize || (seekable && IsLocalFile(player->url))) ? 1 : 0;

    // A missing stream counts as a decoder that opened: its worker idles.
    int audioResult = player->audioStreamIndex >= 0 ? OpenDecoder(player, player->audioStreamIndex) : 0;
    int videoResult = player->videoStreamIndex >= 0 ? OpenDecoder(player, player->videoStreamIndex) : 0;

    player->audioQueue = CreateQueue(&player->wake);
    player->videoQueue = CreateQueue(&player->wake);
    if (!player->audioQueue || !player->videoQueue) {
        CloseStream(player);
        return -1;
    }
    if (audioResult == 0)
        StartWorker(player, player->audioThread, player->audioStopEvent, RunAudioThread,
                    player->stats.audioThreadsStarted);
    if (videoResult == 0 && player->videoCodec) {
        const AVStream* vs = ic->streams[player->videoStreamIndex];
        player->videoStreamParams = avcodec_parameters_alloc();
        if (player->videoStreamParams && avcodec_parameters_copy(player->videoStreamParams, vs->codecpar) < 0)
            avcodec_parameters_free(&player->videoStreamParams);
        player->videoTimeBase[0] = vs->time_base.num;
        player->videoTimeBase[1] = vs->time_base.den;
        player->videoAvgFrameRate[0] = vs->avg_frame_rate.num;
        player->videoAvgFrameRate[1] = vs->avg_frame_rate.den;
        player->videoRealFrameRate[0] = vs->r_frame_rate.num;
        player->videoRealFrameRate[1] = vs->r_frame_rate.den;
    }
    if (videoResult == 0)
        StartWorker(player, player->videoThread, player->videoStopEvent, RunVideoThread,
                    player->stats.videoThreadsStarted);
    DescribeOpenedStream(player, videoResult, audioResult);
    OpenMetadataReader(player);
    return 1;
}

void CloseStream(PlayerContext* player) {
    CloseMetadataReader(player);
    CloseWorker(player->videoQueue, player->videoThread, player->videoStopEvent, player->videoCodec);
    CloseWorker(player->audioQueue, player->audioThread, player->audioStopEvent, player->audioCodec);
    avcodec_parameters_free(&player->videoStreamParams);
    player->videoTimeBase[0] = player->videoAvgFrameRate[0] = player->videoRealFrameRate[0] = 0;
    player->videoTimeBase[1] = player->videoAvgFrameRate[1] = player->videoRealFrameRate[1] = 1;
    if (player->inputContext) avformat_close_input(&player->inputContext);
    CloseStreamInput(&player->streamInput);
    player->inputOpen.reset();
    player->finiteInput = 0;
}

void NotifyClient(PlayerContext* player, int code) {
    if (code == 1)
        NotifyClientText(player, "stopped");
    else if (code == 2)
        NotifyClientText(player, "FileErr");
}

void NotifyClientText(PlayerContext* player, const char* text) {
    if (player->owner && player->owner->shell) player->owner->shell->RequestClientMessage(text);
}

uint32_t RunReadThread(void* param) {
    auto* p = static_cast<PlayerContext*>(param);
    p->inputContext = nullptr;
    p->streamOpenState = -1;
    while (p->stopRequested.load() == 0) {
        // Opening
        const int64_t openedAt = NowMs();
        p->stats.openAttempts++;
        if (OpenStream(p) < 0) {
            // An open cut short by Stop is no failure to report.
            if (p->stopRequested.load() != 0) break;
            if (UrlBeginsWith(p, "http://")) {
                NotifyClient(p, 2);
                p->stopRequested = 1;
                SignalStopEvents(p);
                CloseStream(p);
                break;
            }
            // RetryWait
            WaitForStop(p, kRetryWaitMs);
            continue;
        }
        p->stats.opens++;

        // Reading / Paused
        Pass pass;
        bool shortPass = false;
        if (ReadPackets(p, pass) == PassEnd::ReadError) {
            p->stats.readErrors++;
            DrainWorkers(p, pass);
            if (UrlBeginsWith(p, "rtsp://")) {
                // ReconnectWait
                WaitForStop(p, kReconnectWaitMs);
            } else {
                if (p->stopRequested.load() == 0) NotifyClient(p, 1);
                shortPass = NowMs() - openedAt < kShortestPassMs;
            }
        }

        // Teardown
        SignalStopEvents(p);
        CloseStream(p);
        if (shortPass) {
            int64_t rest = kShortestPassMs - (NowMs() - openedAt);
            if (rest > 0) WaitForStop(p, static_cast<uint32_t>(rest));
        }
    }
    // What a stream's open and reads took in many small pieces (a
    // playlist of many entries) goes back to the system, not only to the
    // heap, once the playback ends.
#ifndef TAMSK_SANITIZED  // a sanitizer's allocator keeps its memory whatever the heap does
    malloc_trim(0);
#endif
    return 0;
}

void WakePlayer(PlayerContext* player) { player->wake.Notify(); }

bool WaitWhilePaused(PlayerContext* player, const ManualResetEvent* streamStop) {
    auto ended = [streamStop] { return streamStop && streamStop->Poll(); };
    player->wake.WaitFor(INFINITE, [&] {
        return player->paused.load() != 1 || player->stopRequested.load() != 0 || ended();
    });
    return ended();
}

bool WaitForStop(PlayerContext* player, uint32_t ms) {
    return player->wake.WaitFor(ms, [player] { return player->stopRequested.load() != 0; });
}

// ---- Play and Stop

int PlayStream(ControlRecord* control, const std::string& url) {
    PlayerContext& player = control->player;
    control->controlLock.Enter();
    if (player.playing.load() != 0) {
        // Already started, or armed without a window and not yet stopped.
        control->controlLock.Leave();
        return 1;
    }
    player.playing = 1;
    player.stopRequested = 0;
    control->controlLock.Leave();

    CopyToField(player.url, sizeof player.url, url);
    if (!control->Window()) return -3;
    CreateFrameBuffer(control);
    ++control->timerPeriodRefs;
    timeBeginPeriod(1);
    if (!control->readThread) {
        control->readThread.reset(new (std::nothrow) Thread);
        if (control->readThread && control->readThread->Start(RunReadThread, &player))
            control->readThreadId = control->readThread->Id();
        else
            control->readThread.reset();
    }
    return 0;
}

int StopStream(ControlRecord* control) {
    PlayerContext& player = control->player;
    control->controlLock.Enter();
    if (player.playing.load() == 0) {
        control->controlLock.Leave();
        return 0;
    }
    player.stopRequested = 1;
    control->controlLock.Leave();
    WakePlayer(&player);

    if (control->readThread) {
        // Prompt in every state: sleeps watch stopRequested and blocked
        // library calls are interrupted.
        control->readThread->Join();
        control->readThread.reset();
    }
    // Also when the read thread could not be started: the buffer Play made
    // must not outlive the playback.
    ReleaseFrameBuffer(control);
    while (control->timerPeriodRefs > 0) {
        --control->timerPeriodRefs;
        timeEndPeriod(1);
    }
    player.playing = 0;
    if (control->zoneEditorA.active == 1) control->zoneEditorA.Clear();
    if (control->zoneEditorB.active == 1) control->zoneEditorB.Clear();
    if (control->rectEditor.loaded == 1) control->rectEditor.DeleteAll();
    return 1;
}

}  // namespace tamsk
