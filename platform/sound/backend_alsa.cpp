// The ALSA backend: a non-blocking PCM, so that the device thread never sits
// in the library longer than one short wait and a reset is seen at once.
#include <alsa/asoundlib.h>

#include <cerrno>
#include <string>

#include "platform/debug/debug.h"
#include "platform/sound/backend.h"
#include "platform/sound/backend_internal.h"

namespace tamsk {

namespace {

constexpr unsigned kLatencyUs = 100000;  // what ALSA may hold ahead of the speaker
constexpr int kWaitMs = 20;

class AlsaBackend final : public WaveOutBackend {
public:
    explicit AlsaBackend(std::string name) : name_(std::move(name)) {}
    ~AlsaBackend() override { Close(); }

    MMRESULT Open(const WAVEFORMATEX& f) override {
        format_ = f;
        return OpenPcm(true);
    }

    int Write(const uint8_t* data, uint32_t n) override {
        if (!pcm_) return -1;
        snd_pcm_uframes_t frames = n / format_.nBlockAlign;
        snd_pcm_sframes_t r = snd_pcm_writei(pcm_, data, frames);
        if (r >= 0) return static_cast<int>(r * format_.nBlockAlign);
        if (r == -EAGAIN) {
            int w = snd_pcm_wait(pcm_, kWaitMs);
            if (w < 0 && !Recover(w)) return -1;
            return 0;
        }
        return Recover(static_cast<int>(r)) ? 0 : -1;
    }

    // What the card still holds. A sound shorter than the start threshold
    // would wait for more for ever: the card is started here instead.
    uint64_t Unheard() override {
        if (!pcm_) return 0;
        if (snd_pcm_state(pcm_) == SND_PCM_STATE_PREPARED) snd_pcm_start(pcm_);
        snd_pcm_sframes_t frames = 0;
        if (snd_pcm_delay(pcm_, &frames) < 0 || frames <= 0) return 0;  // an underrun: everything was heard
        return static_cast<uint64_t>(frames) * format_.nBlockAlign;
    }

    void Discard() override {
        if (!pcm_) return;
        snd_pcm_drop(pcm_);
        snd_pcm_prepare(pcm_);
    }

    bool Reopen() override {
        ClosePcm();
        return OpenPcm(false) == MMSYSERR_NOERROR;
    }

    void Close() override { ClosePcm(); }

    bool PacesItself() const override { return true; }

private:
    MMRESULT OpenPcm(bool report) {
        int err = snd_pcm_open(&pcm_, name_.c_str(), SND_PCM_STREAM_PLAYBACK, SND_PCM_NONBLOCK);
        if (err < 0) {
            pcm_ = nullptr;
            if (report) DebugPrintf("alsa: cannot open \"%s\": %s\n", name_.c_str(), snd_strerror(err));
            return MMSYSERR_BADDEVICEID;
        }
        snd_pcm_format_t sf = format_.wBitsPerSample == 8    ? SND_PCM_FORMAT_U8
                              : format_.wBitsPerSample == 24 ? SND_PCM_FORMAT_S24_3LE
                              : format_.wBitsPerSample == 32 ? SND_PCM_FORMAT_S32_LE
                                                             : SND_PCM_FORMAT_S16_LE;
        err = snd_pcm_set_params(pcm_, sf, SND_PCM_ACCESS_RW_INTERLEAVED, format_.nChannels,
                                 format_.nSamplesPerSec, 1, kLatencyUs);
        if (err < 0) {
            if (report)
                DebugPrintf("alsa: \"%s\" refuses %u channels at %u Hz, %u bits: %s\n", name_.c_str(),
                            format_.nChannels, format_.nSamplesPerSec, format_.wBitsPerSample, snd_strerror(err));
            ClosePcm();
            return WAVERR_BADFORMAT;
        }
        // Start as soon as one period is there (the library waits for a full
        // buffer, which a sound shorter than the buffer never fills).
        snd_pcm_uframes_t buffer = 0, period = 0;
        snd_pcm_sw_params_t* sw = nullptr;
        if (snd_pcm_get_params(pcm_, &buffer, &period) == 0 && period > 0 && snd_pcm_sw_params_malloc(&sw) == 0) {
            if (snd_pcm_sw_params_current(pcm_, sw) == 0 && snd_pcm_sw_params_set_start_threshold(pcm_, sw, period) == 0)
                snd_pcm_sw_params(pcm_, sw);
            snd_pcm_sw_params_free(sw);
        }
        return MMSYSERR_NOERROR;
    }

    void ClosePcm() {
        if (!pcm_) return;
        snd_pcm_drop(pcm_);
        snd_pcm_close(pcm_);
        pcm_ = nullptr;
    }

    // Underruns (-EPIPE), interrupted calls and suspends (-ESTRPIPE) are
    // recovered; anything else (an unplugged card: -ENODEV) is not.
    bool Recover(int err) {
        if (err == -ESTRPIPE) {
            int r = snd_pcm_resume(pcm_);
            if (r == -EAGAIN) {
                // Still waking up: come back after a short wait.
                snd_pcm_wait(pcm_, kWaitMs);
                return true;
            }
            if (r < 0) r = snd_pcm_prepare(pcm_);
            return r >= 0;
        }
        int r = snd_pcm_recover(pcm_, err, 1);
        if (r < 0) DebugPrintf("alsa: write failed: %s\n", snd_strerror(err));
        return r >= 0;
    }

    std::string name_;
    WAVEFORMATEX format_{};
    snd_pcm_t* pcm_ = nullptr;
};

}  // namespace

std::unique_ptr<WaveOutBackend> MakeAlsaBackend(const std::string& pcmName) {
    return std::make_unique<AlsaBackend>(pcmName);
}

}  // namespace tamsk
