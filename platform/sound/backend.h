// What the wave-out device plays into. The device owns one backend per open
// handle and calls it from the device's own thread only (Open and Close on
// the thread that opens and closes the handle, before and after that
// thread runs).
//
// Backends come from TAMSK_AUDIO, read at each open:
//   unset, "" or "alsa"  ALSA's "default" PCM ("alsa:NAME" picks another PCM)
//   "null"               discards the sound, played at the real-time rate
//   "wav:PATH"           writes the bytes played to a WAV file at PATH; a
//                        "%d" in PATH is replaced by the open's number in
//                        this process (1, 2, ...), so that each open of the
//                        device keeps its own file
// A test can install a factory instead (SetWaveOutBackendFactory).
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "platform/sound/waveout.h"

namespace tamsk {

class WaveOutBackend {
public:
    virtual ~WaveOutBackend() = default;

    // Readies the backend for the format (already checked by the device:
    // PCM, 1 to 8 channels, a non-zero rate, 8, 16, 24 or 32 bits).
    virtual MMRESULT Open(const WAVEFORMATEX& format) = 0;

    // Takes up to n bytes (whole frames). Returns how many it took (0 when
    // it could take none for now; it then waits a little, at most about
    // 20 ms, before returning), or -1 on an error it cannot recover from.
    virtual int Write(const uint8_t* data, uint32_t n) = 0;

    // Bytes taken by Write that have not been heard yet (what a sound card
    // holds in its own buffer). The device reports a block done only once
    // its last byte has left that buffer, so that a caller that waits for
    // its blocks before closing loses nothing. Asked when the device has
    // nothing more to write for now as well: a backend that waits for more
    // before it starts playing starts now.
    virtual uint64_t Unheard() { return 0; }

    // Drops whatever the backend holds that has not been heard yet.
    virtual void Discard() {}

    // After Write failed: tries to get the output back (for instance a
    // device that was unplugged and came back). True when Write may be
    // used again.
    virtual bool Reopen() { return false; }

    virtual void Close() = 0;

    // True when Write itself takes as long as the sound lasts (a real sound
    // card). Otherwise the device paces the backend at the format's rate,
    // stretched by TimeScale (1.0 plays in real time, 2.0 at half speed).
    virtual bool PacesItself() const { return false; }
    virtual double TimeScale() const { return 1.0; }
};

using WaveOutBackendFactory = std::function<std::unique_ptr<WaveOutBackend>()>;

// While a factory is installed, every waveOutOpen takes its backend from it
// instead of TAMSK_AUDIO (a null result fails the open with
// MMSYSERR_NODRIVER). An empty function removes it.
void SetWaveOutBackendFactory(WaveOutBackendFactory factory);

// The backend a TAMSK_AUDIO value names, or null for a value that names
// none.
std::unique_ptr<WaveOutBackend> MakeWaveOutBackend(const std::string& spec);

}  // namespace tamsk
