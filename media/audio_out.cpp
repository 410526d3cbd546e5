// The audio thread: takes the audio packets, decodes them, converts the
// samples to interleaved 16-bit PCM (at most two channels) and plays them on
// the wave-out device through four 10240-byte blocks.
//
// The device is opened from the first decoded frame, whose rate and channel
// count are the real ones (a short probe often leaves them unknown, and some
// streams announce half their rate), and opened again whenever the decoded
// format changes.
//
// When all four blocks are busy, live sources drop the new sound so that it
// never lags; a file waits for a free block instead (the device then sets
// the pace), because a file read ahead of time would otherwise lose about
// half of its sound.
#include "media/audio_out.h"

#include <algorithm>
#include <chrono>
#include <cstring>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/channel_layout.h>
#include <libavutil/frame.h>
#include <libavutil/mem.h>
#include <libswresample/swresample.h>
}

#include "media/packet_queue.h"
#include "media/player.h"
#include "platform/debug/debug.h"
#include "platform/sound/waveout.h"
#include "platform/sync/sync.h"

namespace tamsk {

namespace {

constexpr int kHeaderCount = 6;  // prepared
constexpr int kHeadersUsed = 4;  // written
constexpr int kBlockBytes = 10240;
constexpr int kWorkBufferBytes = 192000;
constexpr uint32_t kPollMs = 2;

void DoNothing(HWAVEOUT, uint32_t, uintptr_t, uintptr_t, uintptr_t) {}

bool IsRtsp(const PlayerContext* player) { return std::strncmp(player->url, "rtsp://", 7) == 0; }

bool StopEventSet(const PlayerContext* player) { return player->audioStopEvent && player->audioStopEvent->Poll(); }

// Waits up to ms, returning at once (true) when the thread is told to stop.
bool WaitOrStop(PlayerContext* player, uint32_t ms) {
    if (player->stopRequested != 0) return true;
    if (player->audioStopEvent) {
        if (player->audioStopEvent->Wait(ms)) return true;
    } else {
        Sleep(ms);
    }
    return player->stopRequested != 0;
}

WAVEHDR* FreeBlock(PlayerContext* player) {
    for (int i = 0; i < kHeadersUsed; ++i)
        if (player->waveHeaders[i].dwFlags.load() & WHDR_DONE) return &player->waveHeaders[i];
    return nullptr;
}

// How long the four blocks take to play, plus a second: no wait for the
// device lasts longer than that, whatever the device does.
uint32_t DeviceWaitLimitMs(const PlayerContext* player) {
    uint32_t bytesPerSecond = std::max<uint32_t>(player->waveFormat.nAvgBytesPerSec, 1);
    uint64_t ms = uint64_t{kHeadersUsed} * kBlockBytes * 1000 / bytesPerSecond + 1000;
    return static_cast<uint32_t>(std::min<uint64_t>(ms, 10000));
}

// A free block, waiting for one when all are busy. Null when the wait was
// cut short by a stop or ran out.
WAVEHDR* WaitForFreeBlock(PlayerContext* player) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(DeviceWaitLimitMs(player));
    for (;;) {
        if (WAVEHDR* h = FreeBlock(player)) return h;
        if (WaitOrStop(player, kPollMs) || std::chrono::steady_clock::now() >= end) return nullptr;
    }
}

// Lets the blocks already written play out (the end of a file, or before
// the device is opened again for another format).
void WaitForBlocksPlayed(PlayerContext* player) {
    if (!player->waveOut) return;
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(DeviceWaitLimitMs(player));
    auto busy = [player] {
        for (int i = 0; i < kHeadersUsed; ++i) {
            uint32_t flags = player->waveHeaders[i].dwFlags.load();
            if ((flags & WHDR_PREPARED) && !(flags & WHDR_DONE)) return true;
        }
        return false;
    };
    while (busy()) {
        if (WaitOrStop(player, kPollMs) || std::chrono::steady_clock::now() >= end) return;
    }
}

// The audio thread's own state.
struct AudioState {
    AVCodecContext* codec = nullptr;
    AVFrame* frame = nullptr;
    SwrContext* converter = nullptr;
    // The decoded format the converter was made for.
    int inRate = 0;
    int inFormat = -1;
    AVChannelLayout inLayout = {};
    int outChannels = 0;
    uint8_t* work = nullptr;
    int workBytes = 0;
    bool deviceOpen = false;
    // The device would not open: packets are freed undecoded from then on.
    bool deviceFailed = false;
    // Packets were skipped (muted): the decoder starts afresh at the next one.
    bool flushBeforeNext = false;
};

void FreeState(AudioState& s) {
    swr_free(&s.converter);
    av_channel_layout_uninit(&s.inLayout);
    av_frame_free(&s.frame);
    av_freep(&s.work);
    s.workBytes = 0;
}

int MakeConverter(AudioState& s, const AVFrame* f) {
    swr_free(&s.converter);
    av_channel_layout_uninit(&s.inLayout);
    const int channels = f->ch_layout.nb_channels;
    AVChannelLayout in = {};
    if (f->ch_layout.order == AV_CHANNEL_ORDER_UNSPEC)
        av_channel_layout_default(&in, channels);
    else if (av_channel_layout_copy(&in, &f->ch_layout) < 0)
        return -1;
    AVChannelLayout out = {};
    av_channel_layout_default(&out, channels == 1 ? 1 : 2);
    int r = swr_alloc_set_opts2(&s.converter, &out, AV_SAMPLE_FMT_S16, f->sample_rate, &in,
                                static_cast<AVSampleFormat>(f->format), f->sample_rate, 0, nullptr);
    av_channel_layout_uninit(&in);
    if (r < 0 || swr_init(s.converter) < 0) {
        swr_free(&s.converter);
        av_channel_layout_uninit(&out);
        return -1;
    }
    s.outChannels = out.nb_channels;
    av_channel_layout_uninit(&out);
    s.inRate = f->sample_rate;
    s.inFormat = f->format;
    if (av_channel_layout_copy(&s.inLayout, &f->ch_layout) < 0) {
        swr_free(&s.converter);
        return -1;
    }
    return 0;
}

bool ConverterFits(const AudioState& s, const AVFrame* f) {
    return s.converter && f->sample_rate == s.inRate && f->format == s.inFormat &&
           av_channel_layout_compare(&f->ch_layout, &s.inLayout) == 0;
}

void PlayFrame(PlayerContext* player, AudioState& s, const AVFrame* f) {
    if (f->sample_rate <= 0 || f->ch_layout.nb_channels <= 0 || f->nb_samples <= 0) return;
    if (!ConverterFits(s, f) && MakeConverter(s, f) < 0) return;

    const bool sameFormat = s.deviceOpen && player->waveFormat.nSamplesPerSec == static_cast<uint32_t>(f->sample_rate) &&
                            player->waveFormat.nChannels == s.outChannels;
    if (!sameFormat) {
        if (s.deviceOpen) WaitForBlocksPlayed(player);
        s.deviceOpen = OpenWaveOut(player, s.outChannels, f->sample_rate) == 0;
        if (!s.deviceOpen) {
            s.deviceFailed = true;
            return;
        }
    }

    const int align = 2 * s.outChannels;
    const int outSamples = swr_get_out_samples(s.converter, f->nb_samples);
    if (outSamples <= 0) return;
    const int64_t need = int64_t{outSamples} * align;
    if (need > s.workBytes) {
        if (need > INT32_MAX) return;
        av_freep(&s.work);
        s.workBytes = 0;
        s.work = static_cast<uint8_t*>(av_malloc(static_cast<size_t>(need)));
        if (!s.work) return;
        s.workBytes = static_cast<int>(need);
    }
    uint8_t* out[1] = {s.work};
    const int got = swr_convert(s.converter, out, outSamples, const_cast<const uint8_t**>(f->extended_data),
                                f->nb_samples);
    if (got > 0) WriteWaveBlock(player, s.work, got * align);
}

void ReceiveFrames(PlayerContext* player, AudioState& s) {
    while (player->stopRequested == 0 && avcodec_receive_frame(s.codec, s.frame) == 0) {
        PlayFrame(player, s, s.frame);
        av_frame_unref(s.frame);
    }
    av_frame_unref(s.frame);
}

// Decodes one packet (null drains the decoder) and plays what comes out. A
// packet the decoder refuses is dropped, as is the rest of a packet when
// decoding fails.
void Decode(PlayerContext* player, AudioState& s, const AVPacket* pkt) {
    int r = avcodec_send_packet(s.codec, pkt);
    if (r == AVERROR(EAGAIN)) {
        // The decoder still holds output: take it, then offer the packet again.
        ReceiveFrames(player, s);
        r = avcodec_send_packet(s.codec, pkt);
    }
    if (r < 0 && r != AVERROR_EOF) return;
    ReceiveFrames(player, s);
}

// Returns false when the thread has to end.
bool HandlePacket(PlayerContext* player, AudioState& s, QueuedPacket* qp) {
    const bool endOfInput = !qp->data && qp->size == 0;
    const bool playable = s.codec && !s.deviceFailed && s.frame;
    if (!playable) return true;  // no decoder or no device: freed undecoded

    if (!endOfInput && !IsRtsp(player)) Sleep(10);
    if (player->audioMuted != 0) {
        s.flushBeforeNext = true;
        return true;
    }
    if (StopEventSet(player)) return false;
    if (s.flushBeforeNext) {
        avcodec_flush_buffers(s.codec);
        s.flushBeforeNext = false;
    }

    if (endOfInput) {
        Decode(player, s, nullptr);
        WaitForBlocksPlayed(player);
        avcodec_flush_buffers(s.codec);
        return true;
    }
    if (qp->packet) {
        Decode(player, s, qp->packet);
    } else if (qp->data && qp->size > 0) {
        AVPacket* pkt = av_packet_alloc();
        if (!pkt) return true;
        pkt->data = qp->data;
        pkt->size = qp->size;
        Decode(player, s, pkt);
        av_packet_free(&pkt);
    }
    return true;
}

}  // namespace

uint32_t RunAudioThread(void* param) {
    auto* player = static_cast<PlayerContext*>(param);
    AudioState s;
    if (player->audioCodec && avcodec_is_open(player->audioCodec)) s.codec = player->audioCodec;
    s.frame = av_frame_alloc();
    s.work = static_cast<uint8_t*>(av_malloc(kWorkBufferBytes));
    s.workBytes = s.work ? kWorkBufferBytes : 0;

    while (player->stopRequested == 0) {
        if (player->paused == 1) {
            // A paused stream is still torn down when its source fails.
            if (WaitWhilePaused(player, player->audioStopEvent.get())) break;
            continue;
        }
        if (StopEventSet(player)) break;
        void* item = nullptr;
        int32_t size = 0;
        if (Get(player->audioQueue, &item, &size, 1) == 0 || !item || size < 1) break;
        auto* qp = static_cast<QueuedPacket*>(item);
        bool goOn = player->stopRequested == 0 && HandlePacket(player, s, qp);
        FreeQueuedPacket(qp);
        player->audioPacketsDone++;
        if (!goOn) break;
    }

    if (player->waveOut) CloseWaveOut(player);
    FreeState(s);
    // The codec context belongs to the read thread, which frees it after
    // joining this thread; it gets it back flushed.
    if (s.codec) avcodec_flush_buffers(s.codec);
    return 0;
}

int OpenWaveOut(PlayerContext* player, int channels, int rate) {
    CloseWaveOut(player);
    DebugPrintf("Opening audio with channels %d sample rate %d\n", channels, rate);

    // Always 16-bit: every decoder's output is converted to it first.
    WAVEFORMATEX f = {};
    f.wFormatTag = WAVE_FORMAT_PCM;
    f.nChannels = static_cast<uint16_t>(std::clamp(channels, 0, 0xFFFF));
    f.nSamplesPerSec = static_cast<uint32_t>(std::max(rate, 0));
    f.wBitsPerSample = 16;
    f.nBlockAlign = static_cast<uint16_t>(f.nChannels * f.wBitsPerSample / 8);
    f.nAvgBytesPerSec = f.nSamplesPerSec * f.nBlockAlign;
    f.cbSize = 18;

    if (waveOutOpen(&player->waveOut, WAVE_MAPPER, &f, reinterpret_cast<uintptr_t>(&DoNothing),
                    reinterpret_cast<uintptr_t>(player), CALLBACK_FUNCTION) != MMSYSERR_NOERROR) {
        player->waveOut = nullptr;
        OutputDebugStringA("Failed to open waveout\n");
        return -1;
    }
    player->waveFormat = f;

    for (int i = 0; i < kHeaderCount; ++i) {
        WAVEHDR& h = player->waveHeaders[i];
        av_freep(&h.lpData);
        h.dwBytesRecorded = 0;
        h.dwUser = 0;
        h.dwLoops = 0;
        h.lpNext = nullptr;
        h.reserved = 0;
        h.dwBufferLength = kBlockBytes;
        h.lpData = static_cast<char*>(av_mallocz(kBlockBytes));
        h.dwFlags = 0;
        if (!h.lpData || waveOutPrepareHeader(player->waveOut, &h, sizeof(WAVEHDR)) != MMSYSERR_NOERROR) {
            OutputDebugStringA("Failed to prepare header\n");
            break;
        }
        h.dwFlags |= WHDR_DONE;
    }
    return 0;
}

int WriteWaveBlock(PlayerContext* player, const uint8_t* bytes, int n) {
    if (player->stopRequested != 0) return 0;
    if (!player->waveOut || !bytes || n <= 0) return 0;
    // Larger blocks go out in pieces of whole sample frames, in order.
    const int align = std::max<int>(player->waveFormat.nBlockAlign, 1);
    const int piece = kBlockBytes / align * align;
    if (piece == 0) return 0;
    const bool waitForBlock = player->finiteInput == 1 && !IsRtsp(player);

    for (int offset = 0; offset < n; offset += piece) {
        const int length = std::min(piece, n - offset);
        WAVEHDR* h = FreeBlock(player);
        if (!h && waitForBlock) h = WaitForFreeBlock(player);
        if (player->stopRequested != 0) return 0;
        if (!h) {
            player->audioBlocksDropped++;
            continue;
        }
        std::memcpy(h->lpData, bytes + offset, static_cast<size_t>(length));
        h->dwBufferLength = static_cast<uint32_t>(length);
        h->dwLoops = 0;
        h->dwUser = 0;
        h->dwBytesRecorded = 0;
        if (waveOutWrite(player->waveOut, h, sizeof(WAVEHDR)) != MMSYSERR_NOERROR)
            OutputDebugStringA("writeout failed\n");
        else
            player->audioBlocksWritten++;
    }
    return 0;
}

int CloseWaveOut(PlayerContext* player) {
    if (player->waveOut) {
        // Stop the device first: once the reset returns it reads no block,
        // so the blocks can be freed.
        waveOutReset(player->waveOut);
        for (WAVEHDR& h : player->waveHeaders) {
            waveOutUnprepareHeader(player->waveOut, &h, sizeof(WAVEHDR));
            av_freep(&h.lpData);
            h.dwFlags = 0;
        }
        waveOutClose(player->waveOut);
    }
    player->waveOut = nullptr;
    return 1;
}

}  // namespace tamsk
