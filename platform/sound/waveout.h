// The wave-out device: PCM blocks played in order.
//
// A block (WAVEHDR) is prepared once, then written again and again: the
// device clears WHDR_DONE when it accepts the block and sets it again once
// the block has played. Backends by TAMSK_AUDIO: "alsa" (the default
// device), "null" (plays into nothing at the real-time rate) and
// "wav:PATH" (writes exactly the bytes played to a WAV file, at the
// real-time rate).
#pragma once

#include <atomic>
#include <cstdint>

namespace tamsk {

using MMRESULT = uint32_t;
constexpr MMRESULT MMSYSERR_NOERROR = 0;
constexpr MMRESULT MMSYSERR_ERROR = 1;
constexpr MMRESULT MMSYSERR_BADDEVICEID = 2;
constexpr MMRESULT MMSYSERR_INVALHANDLE = 5;
constexpr MMRESULT MMSYSERR_NODRIVER = 6;
constexpr MMRESULT MMSYSERR_NOMEM = 7;
constexpr MMRESULT MMSYSERR_INVALPARAM = 11;
constexpr MMRESULT WAVERR_BADFORMAT = 32;
constexpr MMRESULT WAVERR_STILLPLAYING = 33;
constexpr MMRESULT WAVERR_UNPREPARED = 34;

constexpr uint32_t WAVE_MAPPER = 0xFFFFFFFFu;
constexpr uint32_t CALLBACK_NULL = 0x00000000;
constexpr uint32_t CALLBACK_FUNCTION = 0x00030000;
constexpr uint16_t WAVE_FORMAT_PCM = 1;

constexpr uint32_t WHDR_DONE = 0x00000001;
constexpr uint32_t WHDR_PREPARED = 0x00000002;
constexpr uint32_t WHDR_INQUEUE = 0x00000010;

// Messages to a CALLBACK_FUNCTION callback: after open, when a block has
// played (p1 is the WAVEHDR), before close. Called on the device's thread
// for WOM_DONE; a callback must not call back into the device.
constexpr uint32_t WOM_OPEN = 0x3BB;
constexpr uint32_t WOM_CLOSE = 0x3BC;
constexpr uint32_t WOM_DONE = 0x3BD;

struct WAVEFORMATEX {
    uint16_t wFormatTag;
    uint16_t nChannels;
    uint32_t nSamplesPerSec;
    uint32_t nAvgBytesPerSec;
    uint16_t nBlockAlign;
    uint16_t wBitsPerSample;
    uint16_t cbSize;
};

struct WAVEHDR {
    char* lpData;
    uint32_t dwBufferLength;
    uint32_t dwBytesRecorded;
    uintptr_t dwUser;
    std::atomic<uint32_t> dwFlags;  // set by the device's thread, polled by the writer
    uint32_t dwLoops;
    WAVEHDR* lpNext;
    uintptr_t reserved;
};

struct WaveOutDevice;
using HWAVEOUT = WaveOutDevice*;
using WaveOutCallback = void (*)(HWAVEOUT, uint32_t msg, uintptr_t instance, uintptr_t p1, uintptr_t p2);

MMRESULT waveOutOpen(HWAVEOUT* out, uint32_t deviceId, const WAVEFORMATEX* format, uintptr_t callback,
                     uintptr_t instance, uint32_t flags);
MMRESULT waveOutPrepareHeader(HWAVEOUT dev, WAVEHDR* hdr, uint32_t size);
MMRESULT waveOutWrite(HWAVEOUT dev, WAVEHDR* hdr, uint32_t size);
MMRESULT waveOutUnprepareHeader(HWAVEOUT dev, WAVEHDR* hdr, uint32_t size);
// Stops playback and marks every queued block done; the device no longer
// reads any block when it returns.
MMRESULT waveOutReset(HWAVEOUT dev);
MMRESULT waveOutClose(HWAVEOUT dev);

}  // namespace tamsk
