// The audio thread and its four blocks: drop or wait when they are busy,
// splitting, mute, pause, missing decoder or device, and stopping.
#include "media/audio_out.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <numeric>
#include <thread>

#include "media/packet_queue.h"
#include "media/player.h"
#include "tests/support/sound_support.h"
#include "tests/support/support.h"

namespace tamsk {
namespace {

using namespace std::chrono_literals;
using testing::AudioThreadHarness;
using testing::DebugLines;
using testing::RecordingOptions;
using testing::SamplePath;
using testing::ScopedBackend;
using testing::SoundCapture;

bool WaitFor(const std::function<bool()>& cond, std::chrono::milliseconds limit = 10s) {
    auto end = std::chrono::steady_clock::now() + limit;
    while (!cond()) {
        if (std::chrono::steady_clock::now() > end) return false;
        std::this_thread::sleep_for(1ms);
    }
    return true;
}

bool AllBlocksDone(PlayerContext& p) {
    for (int i = 0; i < 4; ++i)
        if (!(p.waveHeaders[i].dwFlags.load() & WHDR_DONE)) return false;
    return true;
}

std::vector<uint8_t> Pattern(size_t n, int seed) {
    std::vector<uint8_t> v(n);
    for (size_t i = 0; i < n; ++i) v[i] = static_cast<uint8_t>(i * 31 + seed * 7 + i / 251);
    return v;
}

std::string MulawTone() {
    return SamplePath("unit-mulaw-440-8k.wav",
                      "-f lavfi -i sine=frequency=440:sample_rate=8000 -t 1 -c:a pcm_mulaw");
}

std::string AacTone() {
    return SamplePath("unit-aac-440-48k-stereo.mp4",
                      "-f lavfi -i sine=frequency=440:sample_rate=48000 -t 1 -ac 2 -c:a aac");
}

// ---- Blocks written directly, without the thread.

TEST(AudioBlocks, DropOrWaitWhenAllFourAreBusy) {
    struct Case {
        const char* url;
        int finite;
        bool waits;
    };
    const Case cases[] = {
        {"clip.mp4", 1, true},                   // a file waits for the device
        {"http://127.0.0.1/live.ts", 0, false},  // live: dropped, never queued
        {"rtsp://127.0.0.1/cam", 1, false},      // RTSP always keeps the drop rule
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.url);
        auto capture = std::make_shared<SoundCapture>();
        // Each 10 ms block takes 100 ms to play.
        ScopedBackend backend(ScopedBackend::Recording(capture, {.timeScale = 10}));
        PlayerContext p;
        std::strcpy(p.url, c.url);
        p.finiteInput = c.finite;
        ASSERT_EQ(OpenWaveOut(&p, 1, 8000), 0);
        std::vector<uint8_t> all;
        for (int i = 0; i < 6; ++i) {
            std::vector<uint8_t> block = Pattern(160, i);
            EXPECT_EQ(WriteWaveBlock(&p, block.data(), 160), 0);
            if (c.waits || i < 4) all.insert(all.end(), block.begin(), block.end());
        }
        EXPECT_EQ(p.audioBlocksWritten.load(), c.waits ? 6 : 4);
        EXPECT_EQ(p.audioBlocksDropped.load(), c.waits ? 0 : 2);
        ASSERT_TRUE(WaitFor([&] { return AllBlocksDone(p); }));
        EXPECT_EQ(capture->Bytes(), all);
        EXPECT_EQ(CloseWaveOut(&p), 1);
        EXPECT_EQ(p.waveOut, nullptr);
    }
}

TEST(AudioBlocks, SplitsLargeBlocksAtWholeFrames) {
    struct Case {
        int channels;
        int bytes;
        std::vector<uint32_t> pieces;
    };
    const Case cases[] = {
        {1, 6000, {6000}},
        {2, 25000, {10240, 10240, 4520}},
        {3, 21072, {10236, 10236, 600}},  // 6-byte frames: 10240 is no multiple of 6
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.bytes);
        auto capture = std::make_shared<SoundCapture>();
        ScopedBackend backend(ScopedBackend::Recording(capture, {.timeScale = 3}));
        PlayerContext p;
        std::strcpy(p.url, "clip.mp4");
        p.finiteInput = 1;
        ASSERT_EQ(OpenWaveOut(&p, c.channels, 48000), 0);
        std::vector<uint8_t> data = Pattern(c.bytes, c.channels);
        WriteWaveBlock(&p, data.data(), c.bytes);
        for (size_t i = 0; i < c.pieces.size(); ++i) EXPECT_EQ(p.waveHeaders[i].dwBufferLength, c.pieces[i]);
        ASSERT_TRUE(WaitFor([&] { return AllBlocksDone(p); }));
        EXPECT_EQ(capture->Bytes(), data);
        CloseWaveOut(&p);
    }
}

// A writer waiting for a block wakes at once on Stop, by either signal; a
// device that never returns a block holds it only for a bounded time.
TEST(AudioBlocks, WaitForABlockIsCutShortAndBounded) {
    enum How { kEvent, kFlag, kNeither };
    for (How how : {kEvent, kFlag, kNeither}) {
        SCOPED_TRACE(how);
        auto capture = std::make_shared<SoundCapture>();
        ScopedBackend backend(ScopedBackend::Recording(capture, {.timeScale = 1e6}));
        PlayerContext p;
        std::strcpy(p.url, "clip.mp4");
        p.finiteInput = 1;
        if (how == kEvent) p.audioStopEvent = std::make_unique<ManualResetEvent>();
        ASSERT_EQ(OpenWaveOut(&p, 2, 48000), 0);
        std::vector<uint8_t> block = Pattern(4000, 1);
        for (int i = 0; i < 4; ++i) WriteWaveBlock(&p, block.data(), 4000);
        ASSERT_EQ(p.audioBlocksWritten.load(), 4);

        std::atomic<bool> returned{false};
        std::thread writer([&] {
            WriteWaveBlock(&p, block.data(), 4000);
            returned = true;
        });
        std::this_thread::sleep_for(100ms);
        EXPECT_FALSE(returned.load()) << "a file must wait for a free block";
        auto start = std::chrono::steady_clock::now();
        if (how == kEvent) p.audioStopEvent->Set();
        if (how == kFlag) p.stopRequested = 1;
        WakePlayer(&p);
        writer.join();
        auto waited = std::chrono::steady_clock::now() - start;
        if (how == kNeither) {
            EXPECT_LT(waited, 10s);
            EXPECT_EQ(p.audioBlocksDropped.load(), 1);
        } else {
            EXPECT_LT(waited, 1s);
        }
        EXPECT_EQ(p.audioBlocksWritten.load(), 4);
        CloseWaveOut(&p);
    }
}

TEST(AudioBlocks, OpenRefusesAFormatWithoutRateOrChannels) {
    ScopedBackend backend(ScopedBackend::Spec("null"));
    DebugLines debug;
    PlayerContext p;
    EXPECT_EQ(OpenWaveOut(&p, 0, 8000), -1);
    EXPECT_EQ(OpenWaveOut(&p, 1, 0), -1);
    EXPECT_EQ(p.waveOut, nullptr);
    EXPECT_EQ(debug.Count("Failed to open waveout\n"), 2);
    EXPECT_EQ(debug.Count("Opening audio with channels 0 sample rate 8000\n"), 1);
    for (const WAVEHDR& h : p.waveHeaders) EXPECT_EQ(h.lpData, nullptr);
    // Nothing is written without a device.
    uint8_t bytes[64] = {};
    EXPECT_EQ(WriteWaveBlock(&p, bytes, sizeof bytes), 0);
    EXPECT_EQ(CloseWaveOut(&p), 1);
}

// ---- The thread, fed real packets.

// Packets the thread cannot play are still taken and freed, one by one,
// and the device is never fed.
TEST(AudioThread, FreesEveryPacketItCannotPlay) {
    struct Case {
        const char* what;
        bool decoder;
        bool deviceOpens;
        bool muted;
    };
    const Case cases[] = {
        {"no decoder", false, true, false},
        {"device does not open", true, false, false},
        {"muted", true, true, true},
    };
    const std::string tone = MulawTone();
    ASSERT_FALSE(tone.empty());
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        auto capture = std::make_shared<SoundCapture>();
        ScopedBackend backend(ScopedBackend::Recording(capture, {.timeScale = 0.01, .failOpen = !c.deviceOpens}));
        DebugLines debug;
        AudioThreadHarness h;
        ASSERT_TRUE(h.Open(tone, c.decoder));
        h.player().audioMuted = c.muted ? 1 : 0;
        ASSERT_GT(h.Feed(), 1);
        h.FeedEndMarker();
        h.Start();
        ASSERT_TRUE(h.WaitDone(10s));
        EXPECT_EQ(QueueCount(h.player().audioQueue), 0);
        EXPECT_TRUE(capture->Bytes().empty());
        EXPECT_EQ(h.player().audioBlocksWritten.load(), 0);
        EXPECT_EQ(debug.Count("Failed to open waveout\n"), c.deviceOpens ? 0 : 1);
        EXPECT_TRUE(h.Running()) << "the thread keeps taking packets";
        h.Stop();
        EXPECT_EQ(h.player().waveOut, nullptr);
    }
}

TEST(AudioThread, PauseTakesNoPacket) {
    ScopedBackend backend(ScopedBackend::Spec("null"));
    AudioThreadHarness h;
    ASSERT_TRUE(h.Open(MulawTone()));
    h.player().paused = 1;
    int fed = h.Feed(3);
    h.Start();
    std::this_thread::sleep_for(150ms);
    EXPECT_EQ(QueueCount(h.player().audioQueue), fed);
    EXPECT_EQ(h.player().audioPacketsDone.load(), 0);
    h.player().paused = 2;  // only 1 pauses
    WakePlayer(&h.player());
    EXPECT_TRUE(h.WaitDone(10s));
}

// A paused stream whose source fails is still torn down: the paused loop
// watches its stop event, so the read thread's join does not wait for the
// pause to end.
TEST(AudioThread, PausedThreadEndsOnItsStopEvent) {
    ScopedBackend backend(ScopedBackend::Spec("null"));
    AudioThreadHarness h;
    ASSERT_TRUE(h.Open(MulawTone()));
    h.player().paused = 1;
    h.Feed(3);
    h.Start();
    std::this_thread::sleep_for(50ms);
    ASSERT_TRUE(h.Running());
    ASSERT_TRUE(h.player().audioStopEvent);
    h.player().audioStopEvent->Set();
    WakePlayer(&h.player());
    auto end = std::chrono::steady_clock::now() + 2s;
    while (h.Running() && std::chrono::steady_clock::now() < end) std::this_thread::sleep_for(5ms);
    EXPECT_FALSE(h.Running());
    h.player().paused = 0;  // so that a thread that missed its event still ends
    WakePlayer(&h.player());
    h.Stop();
}

// Audio 0 while playing: packets go on being freed, nothing more reaches
// the device; Audio back on and the sound resumes.
TEST(AudioThread, MuteAndUnmuteWhilePlaying) {
    auto capture = std::make_shared<SoundCapture>();
    ScopedBackend backend(ScopedBackend::Recording(capture, {.timeScale = 0.01}));
    AudioThreadHarness h;
    ASSERT_TRUE(h.Open(AacTone()));
    h.Start();
    ASSERT_GT(h.Feed(10), 0);
    ASSERT_TRUE(h.WaitDone(10s));
    ASSERT_TRUE(WaitFor([&] { return AllBlocksDone(h.player()); }));
    const int64_t before = h.player().audioBlocksWritten.load();
    const size_t heard = capture->Bytes().size();
    EXPECT_GT(before, 0);

    h.player().audioMuted = 1;
    ASSERT_GT(h.Feed(10), 0);
    ASSERT_TRUE(h.WaitDone(10s));
    EXPECT_EQ(h.player().audioBlocksWritten.load(), before);
    std::this_thread::sleep_for(20ms);
    EXPECT_EQ(capture->Bytes().size(), heard);

    h.player().audioMuted = 0;
    ASSERT_GT(h.Feed(10), 0);
    ASSERT_TRUE(h.WaitDone(10s));
    EXPECT_GT(h.player().audioBlocksWritten.load(), before);
}

// The device takes the decoded format, converted to 16 bits and at most two
// channels, and the tone survives the conversion.
TEST(AudioThread, PlaysTheDecodedFormat) {
    struct Case {
        const char* name;
        const char* args;
        int channels;
        int rate;
    };
    const Case cases[] = {
        {"unit-mulaw-440-8k.wav", "-f lavfi -i sine=frequency=440:sample_rate=8000 -t 1 -c:a pcm_mulaw", 1, 8000},
        {"unit-aac-440-48k-stereo.mp4",
         "-f lavfi -i sine=frequency=440:sample_rate=48000 -t 1 -ac 2 -c:a aac", 2, 48000},
        {"unit-aac-440-44k-51.mp4",
         "-f lavfi -i sine=frequency=440:sample_rate=44100 -t 1 -ac 6 -c:a aac", 2, 44100},
        {"unit-mp3-440-22k.mp3", "-f lavfi -i sine=frequency=440:sample_rate=22050 -t 1 -ac 1 -c:a libmp3lame", 1,
         22050},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string path = SamplePath(c.name, c.args);
        ASSERT_FALSE(path.empty());
        auto capture = std::make_shared<SoundCapture>();
        ScopedBackend backend(ScopedBackend::Recording(capture, {.timeScale = 0.01}));
        DebugLines debug;
        AudioThreadHarness h;
        ASSERT_TRUE(h.Open(path));
        h.Feed();
        h.FeedEndMarker();
        h.Start();
        ASSERT_TRUE(h.WaitDone(10s));
        EXPECT_EQ(debug.Count("Opening audio with channels " + std::to_string(c.channels) + " sample rate " +
                              std::to_string(c.rate) + "\n"),
                  1);
        EXPECT_EQ(capture->format.nChannels, c.channels);
        EXPECT_EQ(capture->format.nSamplesPerSec, static_cast<uint32_t>(c.rate));
        EXPECT_EQ(capture->format.wBitsPerSample, 16);
        std::vector<uint8_t> bytes = capture->Bytes();
        // The end marker drained the decoder and let the last blocks play.
        EXPECT_NEAR(testing::Seconds(bytes.size(), c.channels, c.rate), 1.0, 0.08);
        EXPECT_NEAR(testing::ToneFrequency(bytes, c.channels, c.rate), 440, 5);
        EXPECT_EQ(h.player().audioBlocksDropped.load(), 0);
    }
}

// Half a second of 44.1 kHz mono followed by half a second of 48 kHz
// stereo, in one ADTS file in dir.
std::string FormatChangeClip(const testing::TempDir& dir) {
    const std::string a = SamplePath("unit-adts-44k-mono.adts",
                                     "-f lavfi -i sine=frequency=440:sample_rate=44100 -t 0.5 -ac 1 -c:a aac");
    const std::string b = SamplePath("unit-adts-48k-stereo.adts",
                                     "-f lavfi -i sine=frequency=440:sample_rate=48000 -t 0.5 -ac 2 -c:a aac");
    const std::string joined = dir.path() + "/joined.adts";
    if (a.empty() || b.empty() || testing::RunCommand("cat '" + a + "' '" + b + "' > '" + joined + "'") != 0)
        return "";
    return joined;
}

TEST(AudioThread, ReopensTheDeviceWhenTheFormatChanges) {
    testing::TempDir dir;
    const std::string joined = FormatChangeClip(dir);
    ASSERT_FALSE(joined.empty());

    auto capture = std::make_shared<SoundCapture>();
    ScopedBackend backend(ScopedBackend::Recording(capture, {.timeScale = 0.01}));
    DebugLines debug;
    AudioThreadHarness h;
    ASSERT_TRUE(h.Open(joined));
    h.Feed();
    h.FeedEndMarker();
    h.Start();
    ASSERT_TRUE(h.WaitDone(10s));
    EXPECT_EQ(debug.Count("Opening audio with channels 1 sample rate 44100\n"), 1);
    EXPECT_EQ(debug.Count("Opening audio with channels 2 sample rate 48000\n"), 1);
    EXPECT_EQ(capture->opens, 2);
    EXPECT_EQ(capture->closes, 1);
    EXPECT_EQ(capture->format.nChannels, 2);
}

// A sound card that holds 100 ms of its own: at the end of a file and at a
// format change it plays what it holds before the device is reset, so
// nothing of the sound is lost; a stop still cuts it at once.
TEST(AudioThread, SoundCardBufferPlaysOutBeforeTheReset) {
    testing::TempDir dir;
    const std::string clips[] = {AacTone(), FormatChangeClip(dir)};
    for (const std::string& clip : clips) {
        SCOPED_TRACE(clip);
        ASSERT_FALSE(clip.empty());
        auto capture = std::make_shared<SoundCapture>();
        ScopedBackend backend(ScopedBackend::Recording(capture, {.timeScale = 0.2, .deviceBuffer = 100ms}));
        AudioThreadHarness h;
        ASSERT_TRUE(h.Open(clip));
        h.Feed();
        h.FeedEndMarker();
        h.Start();
        ASSERT_TRUE(h.WaitDone(10s));
        h.Stop();
        EXPECT_EQ(capture->closes, capture->opens);
        EXPECT_EQ(capture->lostBytes, 0u);
        EXPECT_EQ(h.player().audioBlocksDropped.load(), 0);
    }
}

TEST(AudioThread, StopCutsTheSoundCardBufferAtOnce) {
    auto capture = std::make_shared<SoundCapture>();
    ScopedBackend backend(ScopedBackend::Recording(capture, {.deviceBuffer = 100ms}));
    AudioThreadHarness h;
    ASSERT_TRUE(h.Open(AacTone()));
    h.Feed();
    h.Start();
    ASSERT_TRUE(WaitFor([&] { return h.player().audioBlocksWritten.load() >= 3; }));
    auto start = std::chrono::steady_clock::now();
    h.player().stopRequested = 1;
    h.Stop();
    EXPECT_LT(std::chrono::steady_clock::now() - start, 1s);
    EXPECT_GT(capture->lostBytes, 0u);
}

// Stop in the middle of a file: the thread ends at once, the device is
// closed and every block freed (AddressSanitizer checks the rest).
TEST(AudioThread, StopDuringPlayback) {
    auto capture = std::make_shared<SoundCapture>();
    ScopedBackend backend(ScopedBackend::Recording(capture));
    AudioThreadHarness h;
    ASSERT_TRUE(h.Open(AacTone()));
    h.Feed();
    h.Start();
    ASSERT_TRUE(WaitFor([&] { return h.player().audioBlocksWritten.load() >= 5; }));
    auto start = std::chrono::steady_clock::now();
    h.player().stopRequested = 1;
    h.Stop();
    EXPECT_LT(std::chrono::steady_clock::now() - start, 1s);
    EXPECT_EQ(h.player().waveOut, nullptr);
    for (const WAVEHDR& hdr : h.player().waveHeaders) EXPECT_EQ(hdr.lpData, nullptr);
}

// An output that dies keeps taking blocks at the real-time rate: the thread
// gets through the file in about its length.
TEST(AudioThread, FailingOutputDoesNotStall) {
    auto capture = std::make_shared<SoundCapture>();
    ScopedBackend backend(ScopedBackend::Recording(capture, {.failAfter = 200ms}));
    AudioThreadHarness h;
    ASSERT_TRUE(h.Open(MulawTone()));
    h.Feed();
    h.FeedEndMarker();
    auto start = std::chrono::steady_clock::now();
    h.Start();
    ASSERT_TRUE(h.WaitDone(10s));
    EXPECT_LT(std::chrono::steady_clock::now() - start, 4s);
    EXPECT_EQ(h.player().audioBlocksDropped.load(), 0);
    EXPECT_LT(capture->Bytes().size(), 16000u * 0.5);
}

}  // namespace
}  // namespace tamsk
