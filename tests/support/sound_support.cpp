/*
 * Stands in for the sound card and checks what reached it. A RecordingBackend, installed through
 * ScopedBackend, writes bytes, times and counters into a SoundCapture that the test reads under
 * the same mutex; the tone and beep functions then turn those bytes into frequencies and delays.
 * AudioThreadHarness runs the audio thread alone: open a file, feed packets, start, wait until the
 * done count reaches the queued count, stop. DebugLines collects debug output in storage it shares
 * with the capture callback.
 */
#include "tests/support/sound_support.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <thread>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
}

#include "media/audio_out.h"
#include "media/packet_queue.h"
#include "media/player.h"
#include "platform/debug/debug.h"
#include "platform/sync/sync.h"

namespace tamsk::testing {

// Sorting goes by the number and not the name, so pass-10 comes after pass-9. A directory that
// can't be read gives an empty list, as the error code overload doesn't throw on opening it.
std::vector<std::string> PassWavFiles(const std::string& dir) {
    std::vector<std::pair<int, std::string>> found;
    std::error_code ec;
    for (const auto& e : std::filesystem::directory_iterator(dir, ec)) {
        int n = 0;
        if (std::sscanf(e.path().filename().c_str(), "pass-%d.wav", &n) == 1) found.emplace_back(n, e.path());
    }
    std::sort(found.begin(), found.end());
    std::vector<std::string> paths;
    for (auto& f : found) paths.push_back(f.second);
    return paths;
}

// Returns a copy made under the lock, so the test can examine it while the backend goes on
// writing.
std::vector<uint8_t> SoundCapture::Bytes() {
    std::lock_guard<std::mutex> g(mutex);
    return bytes;
}

int SoundCapture::WriteCalls() {
    std::lock_guard<std::mutex> g(mutex);
    return writeCalls;
}

RecordingBackend::RecordingBackend(std::shared_ptr<SoundCapture> capture, RecordingOptions options)
    : capture_(std::move(capture)), options_(options) {}

MMRESULT RecordingBackend::Open(const WAVEFORMATEX& format) {
    // A refused open leaves the capture untouched, so opens counts successful ones only.
    if (options_.failOpen) return MMSYSERR_NODRIVER;
    std::lock_guard<std::mutex> g(capture_->mutex);
    capture_->opens++;
    capture_->format = format;
    // The failAfter clock restarts with each open. taken_ isn't reset, so failAfterBytes counts
    // over the backend's whole life.
    opened_ = std::chrono::steady_clock::now();
    played_ = opened_;
    held_ = 0;
    return MMSYSERR_NOERROR;
}

// Drains the modelled card by the time since the last call. At 176400 bytes per second and a
// timeScale of 2, 10 ms removes 882 bytes. played_ moves on even when the card is empty, so idle
// time is not credited against sound written later.
void RecordingBackend::PlayUntilNow() {
    const auto now = std::chrono::steady_clock::now();
    const double seconds = std::chrono::duration<double>(now - played_).count() / options_.timeScale;
    played_ = now;
    held_ = std::max(0.0, held_ - seconds * capture_->format.nAvgBytesPerSec);
}

uint64_t RecordingBackend::Unheard() {
    std::lock_guard<std::mutex> g(capture_->mutex);
    if (options_.deviceBuffer.count() <= 0) return 0;
    PlayUntilNow();
    return static_cast<uint64_t>(held_ + 0.5);
}

int RecordingBackend::Write(const uint8_t* data, uint32_t n) {
    std::unique_lock<std::mutex> g(capture_->mutex);
    // Counted before the failure checks, so that failed calls are included.
    capture_->writeCalls++;
    if (options_.failAfter.count() >= 0 && std::chrono::steady_clock::now() - opened_ >= options_.failAfter)
        return -1;
    // The limit is tested before taking data: with a limit of 1000, a write that goes from 900 to
    // 1100 succeeds and the next one fails.
    if (options_.failAfterBytes >= 0 && taken_ >= options_.failAfterBytes) return -1;
    if (options_.deviceBuffer.count() > 0) {
        // Room depends on what has played since the last call, so the drain must come before it is
        // computed.
        PlayUntilNow();
        const uint32_t align = std::max<uint32_t>(capture_->format.nBlockAlign, 1);
        const double capacity = capture_->format.nAvgBytesPerSec * (options_.deviceBuffer.count() / 1000.0);
        const double room = std::max(0.0, capacity - held_);
        // Rounds down to whole sample frames: with 1001 bytes of room and a block of 4, 1000 are
        // taken. A split frame would shift the channels of what follows.
        n = std::min<uint32_t>(n, static_cast<uint32_t>(room) / align * align);
        if (n == 0) {
            // Full: wait a little, as a card's write would.
            g.unlock();
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
            return 0;
        }
        held_ += n;
    }
    capture_->bytes.insert(capture_->bytes.end(), data, data + n);
    taken_ += n;
    // The total is stored after the append, so a byte offset belongs to the first entry whose
    // total is greater than it. FindBeeps depends on this.
    capture_->writes.emplace_back(
        std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count(),
        capture_->bytes.size());
    return static_cast<int>(n);
}

void RecordingBackend::Discard() {
    std::lock_guard<std::mutex> g(capture_->mutex);
    capture_->discards++;
    // Sound already played must be taken off first, or it would be counted as lost. Without a
    // modelled buffer held_ stays 0 and nothing is added.
    PlayUntilNow();
    capture_->lostBytes += static_cast<size_t>(held_ + 0.5);
    held_ = 0;
}

void RecordingBackend::Close() {
    std::lock_guard<std::mutex> g(capture_->mutex);
    capture_->closes++;
    PlayUntilNow();
    capture_->lostBytes += static_cast<size_t>(held_ + 0.5);
    held_ = 0;
}

ScopedBackend::ScopedBackend(WaveOutBackendFactory factory) { SetWaveOutBackendFactory(std::move(factory)); }

// Clears the factory instead of bringing back an earlier one, so two of these must not overlap in
// time.
ScopedBackend::~ScopedBackend() { SetWaveOutBackendFactory({}); }

WaveOutBackendFactory ScopedBackend::Recording(std::shared_ptr<SoundCapture> capture, RecordingOptions options) {
    // Each call makes a new backend on the same capture, so bytes and counters add up over several
    // opens, while format holds the latest.
    return [capture, options]() -> std::unique_ptr<WaveOutBackend> {
        return std::make_unique<RecordingBackend>(capture, options);
    };
}

WaveOutBackendFactory ScopedBackend::Spec(const std::string& spec) {
    // The spec is captured by value because the factory is called after this function has
    // returned.
    return [spec] { return MakeWaveOutBackend(spec); };
}

namespace {
uint16_t Le16(const uint8_t* p) { return static_cast<uint16_t>(p[0] | p[1] << 8); }
uint32_t Le32(const uint8_t* p) { return Le16(p) | static_cast<uint32_t>(Le16(p + 2)) << 16; }
}  // namespace

// Reads just the plain layout with a 16-byte fmt chunk and data straight after it, at fixed
// offsets. On any mismatch ok stays false and the fields keep their zeros.
WavFile ReadWav(const std::string& path) {
    WavFile w;
    std::ifstream in(path, std::ios::binary);
    if (!in) return w;
    std::vector<uint8_t> all((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (all.size() < 44) return w;
    const uint8_t* h = all.data();
    if (std::memcmp(h, "RIFF", 4) || std::memcmp(h + 8, "WAVEfmt ", 8) || std::memcmp(h + 36, "data", 4)) return w;
    w.riffSize = Le32(h + 4);
    w.fmtSize = Le32(h + 16);
    w.formatTag = Le16(h + 20);
    w.channels = Le16(h + 22);
    w.rate = Le32(h + 24);
    w.avgBytes = Le32(h + 28);
    w.blockAlign = Le16(h + 32);
    w.bits = Le16(h + 34);
    w.dataSize = Le32(h + 40);
    // Takes everything after the header, whatever dataSize says, so a test can compare the two.
    w.data.assign(all.begin() + 44, all.end());
    w.ok = true;
    return w;
}

double ToneFrequency(const std::vector<uint8_t>& s16, int channels, int rate, int channel) {
    const size_t frames = s16.size() / (2 * channels);
    auto sample = [&](size_t i) {
        const uint8_t* p = s16.data() + (i * channels + channel) * 2;
        return static_cast<int16_t>(Le16(p));
    };
    // Rising crossings only, with a little hysteresis against noise near 0.
    long first = -1, last = -1;
    int rises = 0;
    // A rise counts only after the signal has gone below -200 and then above 200; wobble between
    // those levels neither arms nor counts.
    bool low = false;
    for (size_t i = 0; i < frames; ++i) {
        int v = sample(i);
        if (v < -200) low = true;
        if (low && v > 200) {
            low = false;
            if (first < 0) first = static_cast<long>(i);
            last = static_cast<long>(i);
            rises++;
        }
    }
    // Three rises are the minimum, which makes two full periods to average over.
    if (rises < 3 || last <= first) return 0;
    // n rises enclose n - 1 periods: 5 rises over 400 frames at 44100 Hz give 4 * 44100 / 400 =
    // 441 Hz.
    return (rises - 1) * static_cast<double>(rate) / static_cast<double>(last - first);
}

std::vector<Beep> FindBeeps(SoundCapture& capture, int channels, int rate) {
    std::vector<uint8_t> bytes;
    std::vector<std::pair<double, size_t>> writes;
    {
        // Copied under the lock so that the scan below doesn't hold up the backend.
        std::lock_guard<std::mutex> g(capture.mutex);
        bytes = capture.bytes;
        writes = capture.writes;
    }
    const size_t frameBytes = 2 * static_cast<size_t>(channels);
    const size_t frames = bytes.size() / frameBytes;
    const size_t quietNeeded = static_cast<size_t>(rate) / 10;  // 100 ms without a loud sample
    std::vector<Beep> beeps;
    // A beep cut at the start of the stream does not count.
    size_t lastLoud = 0;
    bool loudSeen = false;
    // Beeps come in rising byte order, so this index only moves forward. With totals of 1000 and
    // 2000, a beep at byte 1000 belongs to the second write, since the first covers bytes 0 to
    // 999.
    size_t w = 0;
    for (size_t i = 0; i < frames; ++i) {
        // Only the first channel is examined.
        int v = static_cast<int16_t>(Le16(bytes.data() + i * frameBytes));
        if (v > -3000 && v < 3000) continue;
        // A loud sample starts a beep only after 100 ms without one, 800 frames at 8000 Hz. Quiet
        // samples near the zero crossings inside a tone therefore don't split it.
        if (!loudSeen ? i >= quietNeeded : i - lastLoud >= quietNeeded) {
            Beep b;
            b.byte = i * frameBytes;
            while (w < writes.size() && writes[w].second <= b.byte) ++w;
            b.when = w < writes.size() ? writes[w].first : 0;
            beeps.push_back(b);
        }
        loudSeen = true;
        lastLoud = i;
    }
    return beeps;
}

double LatencyGrowth(const std::vector<Beep>& beeps, double period) {
    if (beeps.empty()) return 0;
    double lo = 0, hi = 0;
    for (size_t k = 0; k < beeps.size(); ++k) {
        // With a period of 1, beeps at 10.0, 11.1 and 12.05 are 0, 0.1 and 0.05 late, so the
        // growth is 0.1. The k-th beep found is taken as the k-th in the source: a missed one
        // makes those after it a whole period late.
        double late = beeps[k].when - beeps[0].when - static_cast<double>(k) * period;
        lo = std::min(lo, late);
        hi = std::max(hi, late);
    }
    return hi - lo;
}

double Seconds(size_t bytes, int channels, int rate, int bytesPerSample) {
    // 176400 bytes of 16-bit stereo at 44100 Hz are one second.
    return static_cast<double>(bytes) / (static_cast<double>(channels) * bytesPerSample * rate);
}

}  // namespace tamsk::testing

// ---- AudioThreadHarness

namespace tamsk::testing {

AudioThreadHarness::AudioThreadHarness(const std::string& url, bool finite)
    : player_(std::make_unique<PlayerContext>()) {
    av_log_set_level(AV_LOG_ERROR);
    std::strncpy(player_->url, url.c_str(), sizeof player_->url - 1);
    player_->finiteInput = finite ? 1 : 0;
    player_->audioQueue = CreateQueue();
    player_->audioStopEvent = std::make_unique<ManualResetEvent>();
}

AudioThreadHarness::~AudioThreadHarness() {
    // The thread uses the queue and the decoder, so it must have ended before they are freed.
    Stop();
    FlushQueue(player_->audioQueue);
    Destroy(player_->audioQueue);
    avcodec_free_context(&player_->audioCodec);
    avformat_close_input(&input_);
}

bool AudioThreadHarness::Open(const std::string& path, bool decoder) {
    if (avformat_open_input(&input_, path.c_str(), nullptr, nullptr) < 0) return false;
    if (avformat_find_stream_info(input_, nullptr) < 0) return false;
    stream_ = av_find_best_stream(input_, AVMEDIA_TYPE_AUDIO, -1, -1, nullptr, 0);
    if (stream_ < 0) return false;
    player_->audioStreamIndex = stream_;
    if (!decoder) return true;
    const AVCodecParameters* par = input_->streams[stream_]->codecpar;
    const AVCodec* codec = avcodec_find_decoder(par->codec_id);
    if (!codec) return false;
    player_->audioCodec = avcodec_alloc_context3(codec);
    if (!player_->audioCodec || avcodec_parameters_to_context(player_->audioCodec, par) < 0) return false;
    // Must be set before avcodec_open2, which sets up the decoder's threading.
    player_->audioCodec->thread_count = 1;
    return avcodec_open2(player_->audioCodec, codec, nullptr) >= 0;
}

int AudioThreadHarness::Feed(int max) {
    if (!input_) return 0;
    AVPacket* pkt = av_packet_alloc();
    int n = 0;
    // The count is tested before reading, so no packet is read and then lost at the limit. The
    // file position stays where it is, and the next call carries on from there. Packets of other
    // streams are skipped and don't count.
    while (n < max && av_read_frame(input_, pkt) >= 0) {
        if (pkt->stream_index == stream_ && PutPacket(player_->audioQueue, pkt)) {
            n++;
            queued_++;
        }
        av_packet_unref(pkt);
    }
    av_packet_free(&pkt);
    return n;
}

void AudioThreadHarness::FeedEndMarker() {
    // The marker counts as queued, so WaitDone also waits until the thread has dealt with it.
    if (PutEndMarker(player_->audioQueue)) queued_++;
}

void AudioThreadHarness::Start() {
    thread_ = std::make_unique<Thread>();
    thread_->Start(RunAudioThread, player_.get());
}

bool AudioThreadHarness::WaitDone(std::chrono::milliseconds limit) {
    auto end = std::chrono::steady_clock::now() + limit;
    // Compares totals since construction, not since the last Feed. Without a running thread to
    // raise the done count, this ends at the limit.
    while (player_->audioPacketsDone.load() < queued_) {
        if (std::chrono::steady_clock::now() > end) return false;
        Sleep(2);
    }
    return true;
}

bool AudioThreadHarness::Running() { return thread_ && thread_->IsActive(); }

void AudioThreadHarness::Stop() {
    if (!thread_) return;
    // The event and the abort are set before Join, with wakes for a thread waiting on the player
    // or the queue; otherwise Join could block for good. Resetting thread_ makes a second call do
    // nothing, so the destructor may follow a test's own Stop.
    player_->audioStopEvent->Set();
    WakePlayer(player_.get());
    Abort(player_->audioQueue);
    Wake(player_->audioQueue);
    thread_->Join();
    thread_.reset();
}

DebugLines::DebugLines() : lines_(std::make_shared<std::pair<std::mutex, std::vector<std::string>>>()) {
    // The callback holds its own reference to the lines, not to this object, so a call still in
    // progress when the object is destroyed has valid storage.
    auto lines = lines_;
    SetDebugCapture([lines](const std::string& text) {
        std::lock_guard<std::mutex> g(lines->first);
        lines->second.push_back(text);
    });
}

DebugLines::~DebugLines() { SetDebugCapture({}); }

std::vector<std::string> DebugLines::Lines() {
    std::lock_guard<std::mutex> g(lines_->first);
    return lines_->second;
}

int DebugLines::Count(const std::string& text) {
    std::lock_guard<std::mutex> g(lines_->first);
    int n = 0;
    // Counts lines equal to the whole text; a line that merely contains it doesn't count.
    for (const auto& l : lines_->second) n += l == text;
    return n;
}

}  // namespace tamsk::testing
