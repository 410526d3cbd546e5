// Test helpers for the sound path: a backend that records what it was given
// (optionally slow or failing), a scoped way to install it, and readers for
// WAV files and their tone.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <utility>
#include <string>
#include <vector>

#include "platform/sound/backend.h"

namespace tamsk::testing {

// What one recording backend saw. Shared between the test and the backend
// (which lives inside the device).
struct SoundCapture {
    std::mutex mutex;
    std::vector<uint8_t> bytes;      // every byte taken by Write, in order
    int writeCalls = 0;              // Write calls, failed ones included
    int opens = 0;
    int closes = 0;
    int discards = 0;
    // Bytes a modelled sound card still held, unheard, when it was reset or
    // closed (RecordingOptions::deviceBuffer).
    size_t lostBytes = 0;
    WAVEFORMATEX format{};
    // For each Write that took bytes: when (steady clock, in seconds) and
    // how many bytes had been taken once it returned.
    std::vector<std::pair<double, size_t>> writes;

    std::vector<uint8_t> Bytes();
    int WriteCalls();
};

struct RecordingOptions {
    double timeScale = 1.0;       // 2.0 plays at half speed
    // Every Write fails once this much time has passed since Open (or, when
    // failAfterBytes >= 0, once that many bytes were taken).
    std::chrono::milliseconds failAfter{-1};
    int64_t failAfterBytes = -1;
    bool failOpen = false;
    // Above 0: the backend models a sound card with a buffer of this much
    // sound. Write fills the buffer at once and the buffer plays out at the
    // format's rate (stretched by timeScale); a reset or close loses what it
    // holds.
    std::chrono::milliseconds deviceBuffer{0};
};

class RecordingBackend final : public WaveOutBackend {
public:
    RecordingBackend(std::shared_ptr<SoundCapture> capture, RecordingOptions options);
    MMRESULT Open(const WAVEFORMATEX& format) override;
    int Write(const uint8_t* data, uint32_t n) override;
    uint64_t Unheard() override;
    void Discard() override;
    void Close() override;
    double TimeScale() const override { return options_.timeScale; }
    bool PacesItself() const override { return options_.deviceBuffer.count() > 0; }

private:
    // The modelled card: plays what it holds up to now (capture's lock held).
    void PlayUntilNow();
    double held_ = 0;  // bytes
    std::chrono::steady_clock::time_point played_{};

    std::shared_ptr<SoundCapture> capture_;
    RecordingOptions options_;
    std::chrono::steady_clock::time_point opened_{};
    int64_t taken_ = 0;
};

// Installs a backend factory for its lifetime (every waveOutOpen in the
// process uses it), restoring the TAMSK_AUDIO choice afterwards.
class ScopedBackend {
public:
    explicit ScopedBackend(WaveOutBackendFactory factory);
    // Shortcuts: a recording backend, or the backend a TAMSK_AUDIO value names.
    static WaveOutBackendFactory Recording(std::shared_ptr<SoundCapture> capture, RecordingOptions options = {});
    static WaveOutBackendFactory Spec(const std::string& spec);
    ~ScopedBackend();
    ScopedBackend(const ScopedBackend&) = delete;
    ScopedBackend& operator=(const ScopedBackend&) = delete;
};

// The files of a "wav:DIR/pass-%d.wav" backend, one per device open, in
// the order they were made.
std::vector<std::string> PassWavFiles(const std::string& dir);

struct WavFile {
    bool ok = false;          // the file was read and is a 44-byte-header PCM WAV
    uint32_t riffSize = 0;
    uint32_t fmtSize = 0;
    uint16_t formatTag = 0;
    uint16_t channels = 0;
    uint32_t rate = 0;
    uint32_t avgBytes = 0;
    uint16_t blockAlign = 0;
    uint16_t bits = 0;
    uint32_t dataSize = 0;    // as the header says
    std::vector<uint8_t> data;  // the bytes after the header
};

WavFile ReadWav(const std::string& path);

// Frequency of a 16-bit interleaved tone, from the zero crossings of one
// channel between its first and last crossing; 0 when there are too few.
double ToneFrequency(const std::vector<uint8_t>& s16, int channels, int rate, int channel = 0);

// Onsets of the beeps in a 16-bit interleaved stream made of short tones
// separated by silence, with the time each was handed to the output (from
// the capture's writes).
struct Beep {
    size_t byte = 0;
    double when = 0;
};
std::vector<Beep> FindBeeps(SoundCapture& capture, int channels, int rate);

// How much later than the first beep the later beeps were heard, beyond
// their spacing in the source: the growth of the latency.
double LatencyGrowth(const std::vector<Beep>& beeps, double period);

// Seconds of sound in n bytes of the format.
double Seconds(size_t bytes, int channels, int rate, int bytesPerSample = 2);

}  // namespace tamsk::testing

// ---- The audio thread on its own, fed the way the read thread feeds it.

struct AVFormatContext;
struct AVCodecContext;

namespace tamsk {
struct PlayerContext;
class Thread;
}  // namespace tamsk

namespace tamsk::testing {

class AudioThreadHarness {
public:
    // url only steers the thread's pacing rules ("rtsp://..." or a file name).
    explicit AudioThreadHarness(const std::string& url = "tone.file", bool finite = true);
    ~AudioThreadHarness();
    AudioThreadHarness(const AudioThreadHarness&) = delete;
    AudioThreadHarness& operator=(const AudioThreadHarness&) = delete;

    PlayerContext& player() { return *player_; }

    // Opens the file's first audio stream; with decoder, also its decoder
    // (as the player's audioCodec). False when the file has no audio.
    bool Open(const std::string& path, bool decoder = true);
    // Queues up to max packets of the audio stream; returns how many.
    int Feed(int max = 1 << 30);
    void FeedEndMarker();
    int64_t Queued() const { return queued_; }

    void Start();
    // Waits until the thread finished every queued packet.
    bool WaitDone(std::chrono::milliseconds limit);
    // Tears down as the read thread does: stop event, abort, wake, join.
    void Stop();
    bool Running();

private:
    std::unique_ptr<PlayerContext> player_;
    std::unique_ptr<Thread> thread_;
    AVFormatContext* input_ = nullptr;
    int stream_ = -1;
    int64_t queued_ = 0;
};

// Debug-output lines written while it lives.
class DebugLines {
public:
    DebugLines();
    ~DebugLines();
    std::vector<std::string> Lines();
    int Count(const std::string& text);

private:
    std::shared_ptr<std::pair<std::mutex, std::vector<std::string>>> lines_;
};

}  // namespace tamsk::testing
