// The wave-out device: format checks, the block contract, order, the WAV
// file, and stopping a device that is still playing.
#include "platform/sound/waveout.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>

#include <chrono>
#include <mutex>
#include <numeric>
#include <thread>
#include <vector>

#include "platform/sound/backend.h"
#include "tests/support/sound_support.h"
#include "tests/support/support.h"

namespace tamsk {
namespace {

using namespace std::chrono_literals;
using testing::ReadWav;
using testing::RecordingOptions;
using testing::ScopedBackend;
using testing::SoundCapture;

// The derived fields agree with each other: Pcm(2, 22050) gets a block align of 2 * 16 / 8 = 4 and
// a byte rate of 22050 * 4 = 88200. A test that wants a contradictory format changes one field
// afterwards.
WAVEFORMATEX Pcm(uint16_t channels, uint32_t rate, uint16_t bits = 16) {
    WAVEFORMATEX f{};
    f.wFormatTag = WAVE_FORMAT_PCM;
    f.nChannels = channels;
    f.nSamplesPerSec = rate;
    f.wBitsPerSample = bits;
    f.nBlockAlign = static_cast<uint16_t>(channels * bits / 8);
    f.nAvgBytesPerSec = rate * f.nBlockAlign;
    f.cbSize = 18;
    return f;
}

// Polls about once a millisecond on the calling thread. The condition is tried before the deadline
// is looked at, so one that already holds succeeds whatever the limit. A condition that reads data
// shared with the device must do its own locking.
bool WaitFor(const std::function<bool()>& cond, std::chrono::milliseconds limit = 5s) {
    auto end = std::chrono::steady_clock::now() + limit;
    while (!cond()) {
        if (std::chrono::steady_clock::now() > end) return false;
        std::this_thread::sleep_for(1ms);
    }
    return true;
}

// An open device with a few prepared blocks; block i is filled with the
// byte value i + 1 unless a test writes its own data.
struct Device {
    HWAVEOUT handle = nullptr;
    MMRESULT openResult = MMSYSERR_ERROR;
    std::vector<std::vector<char>> memory;
    std::vector<WAVEHDR> headers;

    // Both vectors get their final size here and are not resized later, so the header and data
    // pointers given to the device stay valid. A failed open is only recorded in openResult; the
    // test decides whether that ends it.
    Device(const WAVEFORMATEX& f, int blocks, uint32_t blockBytes, WaveOutCallback cb = nullptr,
           uintptr_t instance = 0)
        : memory(blocks), headers(blocks) {
        openResult = waveOutOpen(&handle, WAVE_MAPPER, &f, reinterpret_cast<uintptr_t>(cb), instance,
                                 cb ? CALLBACK_FUNCTION : CALLBACK_NULL);
        for (int i = 0; i < blocks; ++i) {
            // A different value per block makes a swapped, lost or repeated block visible in the
            // captured bytes.
            memory[i].assign(blockBytes, static_cast<char>(i + 1));
            headers[i].lpData = memory[i].data();
            headers[i].dwBufferLength = blockBytes;
            if (handle) {
                EXPECT_EQ(waveOutPrepareHeader(handle, &headers[i], sizeof(WAVEHDR)), MMSYSERR_NOERROR);
            }
        }
    }
    // The destructor body runs before the members are destroyed, so the device is closed while the
    // headers and block memory still exist.
    ~Device() { Close(); }

    MMRESULT Write(int i) { return waveOutWrite(handle, &headers[i], sizeof(WAVEHDR)); }
    bool Done(int i) const { return (headers[i].dwFlags.load() & WHDR_DONE) != 0; }
    // Looks at the queue flag, not the done flag, so a block that was never written counts as idle
    // too.
    bool AllIdle() const {
        for (const auto& h : headers)
            if (h.dwFlags.load() & WHDR_INQUEUE) return false;
        return true;
    }
    // Clearing the handle makes a second call do nothing, so a test may close early and leave the
    // destructor to run as usual.
    void Close() {
        if (!handle) return;
        EXPECT_EQ(waveOutClose(handle), MMSYSERR_NOERROR);
        handle = nullptr;
    }
};

TEST(WaveOutOpen, RefusesWhatItCannotPlay) {
    ScopedBackend backend(ScopedBackend::Spec("null"));
    struct Case {
        const char* what;
        WAVEFORMATEX format;
        MMRESULT expected;
    };
    // Takes the format by value, so each case alters its own copy of a consistent format.
    auto with = [](WAVEFORMATEX f, auto change) {
        change(f);
        return f;
    };
    // The last two cases contradict themselves in one field: 16-bit stereo needs a block align of
    // 4, not 2, and at 8000 Hz a byte rate of 32000, not 8000.
    const Case cases[] = {
        {"mono 16 kHz", Pcm(1, 16000), MMSYSERR_NOERROR},
        {"stereo 48 kHz", Pcm(2, 48000), MMSYSERR_NOERROR},
        {"8-bit", Pcm(1, 8000, 8), MMSYSERR_NOERROR},
        {"rate 0", Pcm(1, 0), WAVERR_BADFORMAT},
        {"channels 0", with(Pcm(1, 8000), [](auto& f) { f.nChannels = 0; }), WAVERR_BADFORMAT},
        {"9 channels", Pcm(9, 8000), WAVERR_BADFORMAT},
        {"float tag", with(Pcm(2, 48000, 32), [](auto& f) { f.wFormatTag = 3; }), WAVERR_BADFORMAT},
        {"12 bits", Pcm(1, 8000, 12), WAVERR_BADFORMAT},
        {"block align off", with(Pcm(2, 8000), [](auto& f) { f.nBlockAlign = 2; }), WAVERR_BADFORMAT},
        {"byte rate off", with(Pcm(2, 8000), [](auto& f) { f.nAvgBytesPerSec = 8000; }), WAVERR_BADFORMAT},
    };
    for (const Case& c : cases) {
        // Starts as a non-null junk value, so the null check below proves that a refused open
        // clears the handle.
        HWAVEOUT h = reinterpret_cast<HWAVEOUT>(1);
        EXPECT_EQ(waveOutOpen(&h, WAVE_MAPPER, &c.format, 0, 0, CALLBACK_NULL), c.expected) << c.what;
        if (c.expected == MMSYSERR_NOERROR) {
            ASSERT_NE(h, nullptr) << c.what;
            EXPECT_EQ(waveOutClose(h), MMSYSERR_NOERROR);
        } else {
            EXPECT_EQ(h, nullptr) << c.what;
        }
    }

    WAVEFORMATEX f = Pcm(1, 8000);
    HWAVEOUT h = nullptr;
    EXPECT_EQ(waveOutOpen(nullptr, WAVE_MAPPER, &f, 0, 0, 0), MMSYSERR_INVALPARAM);
    EXPECT_EQ(waveOutOpen(&h, WAVE_MAPPER, nullptr, 0, 0, 0), MMSYSERR_INVALPARAM);
    EXPECT_EQ(waveOutOpen(&h, 7, &f, 0, 0, 0), MMSYSERR_BADDEVICEID);
}

TEST(WaveOutOpen, BackendChoice) {
    struct Case {
        const char* spec;
        bool made;
    };
    const Case cases[] = {{"", true},      {"alsa", true},  {"alsa:null", true}, {"null", true},
                          {"wav:/x.wav", true}, {"wav:", false}, {"pulse", false},    {"NULL", false}};
    // Only the making of a backend is checked here; no device is opened. Names are case-sensitive
    // ("null" passes, "NULL" does not), and "wav:" needs a path after it.
    for (const Case& c : cases) EXPECT_EQ(MakeWaveOutBackend(c.spec) != nullptr, c.made) << c.spec;

    // A backend that cannot start fails the open cleanly.
    WAVEFORMATEX f = Pcm(1, 8000);
    HWAVEOUT h = nullptr;
    {
        // A factory that returns no backend has its own error code. The two blocks after this one
        // accept any error, since there the failure comes from the file system or from ALSA.
        ScopedBackend backend([] { return std::unique_ptr<WaveOutBackend>(); });
        EXPECT_EQ(waveOutOpen(&h, WAVE_MAPPER, &f, 0, 0, 0), MMSYSERR_NODRIVER);
    }
    {
        ScopedBackend backend(ScopedBackend::Spec("wav:/nonexistent-dir/out.wav"));
        EXPECT_NE(waveOutOpen(&h, WAVE_MAPPER, &f, 0, 0, 0), MMSYSERR_NOERROR);
    }
    {
        ScopedBackend backend(ScopedBackend::Spec("alsa:tamsk_no_such_pcm"));
        EXPECT_NE(waveOutOpen(&h, WAVE_MAPPER, &f, 0, 0, 0), MMSYSERR_NOERROR);
    }
    EXPECT_EQ(h, nullptr);
}

TEST(WaveOutBlocks, HeaderContract) {
    auto capture = std::make_shared<SoundCapture>();
    // Slow enough that a written block is still queued when we look.
    ScopedBackend backend(ScopedBackend::Recording(capture, {.timeScale = 50}));
    // A block of 160 bytes lasts 10 ms at 16000 bytes a second, too short for the checks below if
    // the backend were not slowed down.
    Device d(Pcm(1, 8000), 2, 160);
    ASSERT_EQ(d.openResult, MMSYSERR_NOERROR);

    // Data and length are valid, so the missing prepare call is the only reason to refuse this
    // header.
    WAVEHDR unprepared{};
    char bytes[16] = {};
    unprepared.lpData = bytes;
    unprepared.dwBufferLength = sizeof bytes;
    EXPECT_EQ(waveOutWrite(d.handle, &unprepared, sizeof(WAVEHDR)), WAVERR_UNPREPARED);
    EXPECT_EQ(waveOutPrepareHeader(d.handle, nullptr, sizeof(WAVEHDR)), MMSYSERR_INVALPARAM);
    EXPECT_EQ(waveOutPrepareHeader(d.handle, &unprepared, 8), MMSYSERR_INVALPARAM);

    // Set by hand, so that finding the flag clear after the write shows the write cleared it.
    d.headers[0].dwFlags |= WHDR_DONE;
    ASSERT_EQ(d.Write(0), MMSYSERR_NOERROR);
    EXPECT_FALSE(d.Done(0)) << "the device clears the done flag when it accepts a block";
    // While a block is queued it can be neither written again nor unprepared.
    EXPECT_EQ(d.Write(0), WAVERR_STILLPLAYING);
    EXPECT_EQ(waveOutUnprepareHeader(d.handle, &d.headers[0], sizeof(WAVEHDR)), WAVERR_STILLPLAYING);

    ASSERT_EQ(waveOutReset(d.handle), MMSYSERR_NOERROR);
    // No waiting here: reset has to hand the block back before it returns. Only then does
    // unprepare succeed, after which the header is refused like one that was never prepared.
    EXPECT_TRUE(d.Done(0));
    EXPECT_TRUE(d.AllIdle());
    EXPECT_EQ(waveOutUnprepareHeader(d.handle, &d.headers[0], sizeof(WAVEHDR)), MMSYSERR_NOERROR);
    EXPECT_EQ(d.Write(0), WAVERR_UNPREPARED);

    // Close() clears the member, so the old value is kept to try it afterwards. Header 1 is still
    // prepared, which leaves the closed handle as the only reason for the write to fail.
    HWAVEOUT closed = d.handle;
    d.Close();
    EXPECT_EQ(waveOutWrite(closed, &d.headers[1], sizeof(WAVEHDR)), MMSYSERR_INVALHANDLE);
    EXPECT_EQ(waveOutReset(closed), MMSYSERR_INVALHANDLE);
    EXPECT_EQ(waveOutClose(closed), MMSYSERR_INVALHANDLE);
}

// Collects finished headers in the order they are reported. The object travels through the
// callback's instance value, and the mutex lets the callback run on another thread than the test.
struct DoneLog {
    std::mutex mutex;
    std::vector<WAVEHDR*> done;
    static void Callback(HWAVEOUT, uint32_t msg, uintptr_t instance, uintptr_t p1, uintptr_t) {
        if (msg != WOM_DONE) return;
        auto* self = reinterpret_cast<DoneLog*>(instance);
        std::lock_guard<std::mutex> g(self->mutex);
        self->done.push_back(reinterpret_cast<WAVEHDR*>(p1));
    }
};

TEST(WaveOutBlocks, PlaysInOrderAtTheFormatsRate) {
    auto capture = std::make_shared<SoundCapture>();
    ScopedBackend backend(ScopedBackend::Recording(capture));
    // Declared before the device and so destroyed after it: closing the device may still call back
    // into the log.
    DoneLog log;
    // Four blocks of 50 ms each (8 kHz mono, 16 bits).
    Device d(Pcm(1, 8000), 4, 800, &DoneLog::Callback, reinterpret_cast<uintptr_t>(&log));
    ASSERT_EQ(d.openResult, MMSYSERR_NOERROR);
    auto start = std::chrono::steady_clock::now();
    for (int i = 0; i < 4; ++i) ASSERT_EQ(d.Write(i), MMSYSERR_NOERROR);
    ASSERT_TRUE(WaitFor([&] { return d.Done(0) && d.Done(1) && d.Done(2) && d.Done(3); }));
    auto took = std::chrono::steady_clock::now() - start;
    // 200 ms of sound cannot have played in much less.
    EXPECT_GE(took, 180ms);

    std::vector<uint8_t> expected;
    for (int i = 0; i < 4; ++i) expected.insert(expected.end(), 800, static_cast<uint8_t>(i + 1));
    EXPECT_EQ(capture->Bytes(), expected);
    // Waits separately from the done flags, because a block can be marked done before its callback
    // has added it to the log.
    ASSERT_TRUE(WaitFor([&] {
        std::lock_guard<std::mutex> g(log.mutex);
        return log.done.size() == 4;
    }));
    for (int i = 0; i < 4; ++i) EXPECT_EQ(log.done[i], &d.headers[i]);
}

// Stopping a device that is still playing: it lets go of every block at
// once, so their memory can be freed (AddressSanitizer sees a late read).
TEST(WaveOutBlocks, ResetAndCloseWhilePlaying) {
    for (bool closeInstead : {false, true}) {
        SCOPED_TRACE(closeInstead ? "close" : "reset");
        auto capture = std::make_shared<SoundCapture>();
        ScopedBackend backend(ScopedBackend::Recording(capture, {.timeScale = 100}));
        // Held by pointer so that the blocks can be freed at a chosen moment. Each block is 2560
        // frames, about 53 ms at 48 kHz before the backend slows it down.
        auto d = std::make_unique<Device>(Pcm(2, 48000), 4, 10240);
        ASSERT_EQ(d->openResult, MMSYSERR_NOERROR);
        for (int i = 0; i < 4; ++i) ASSERT_EQ(d->Write(i), MMSYSERR_NOERROR);
        // Makes sure the stop meets a device in the middle of a block, not one that has yet to
        // start.
        ASSERT_TRUE(WaitFor([&] { return capture->WriteCalls() > 0; }));

        auto start = std::chrono::steady_clock::now();
        if (closeInstead) {
            d->Close();
        } else {
            ASSERT_EQ(waveOutReset(d->handle), MMSYSERR_NOERROR);
            for (int i = 0; i < 4; ++i) EXPECT_TRUE(d->Done(i));
            EXPECT_TRUE(d->AllIdle());
        }
        // Stopping must not wait for the slowed queue to play out.
        EXPECT_LT(std::chrono::steady_clock::now() - start, 2s);
        // Counted after the stop and before the memory goes. The sleep below gives a leftover
        // write time to show up as a higher count.
        int calls = capture->WriteCalls();
        d.reset();  // frees the blocks
        std::this_thread::sleep_for(30ms);
        EXPECT_EQ(capture->WriteCalls(), calls) << "the device went on reading after it was stopped";
        // Only a prefix of the first block was played.
        EXPECT_LT(capture->Bytes().size(), 10240u);
    }
}

TEST(WaveOutBlocks, FailingOutputStillReturnsEveryBlock) {
    auto capture = std::make_shared<SoundCapture>();
    // Fails from the second piece on, for good.
    ScopedBackend backend(ScopedBackend::Recording(capture, {.failAfterBytes = 160}));
    Device d(Pcm(1, 8000), 4, 800);
    ASSERT_EQ(d.openResult, MMSYSERR_NOERROR);
    // The second round writes to a device whose output has already failed. Each write clears the
    // done flag, so the wait cannot be satisfied by flags left from the first round.
    for (int round = 0; round < 2; ++round) {
        for (int i = 0; i < 4; ++i) ASSERT_EQ(d.Write(i), MMSYSERR_NOERROR);
        ASSERT_TRUE(WaitFor([&] { return d.Done(0) && d.Done(1) && d.Done(2) && d.Done(3); }))
            << "blocks held after the output failed";
    }
    // 6400 bytes were written in the two rounds, yet only the 160 before the failure reached the
    // output.
    EXPECT_EQ(capture->Bytes().size(), 160u);
}

TEST(WaveOutWav, WritesExactlyThePlayedBytes) {
    testing::TempDir dir;
    const std::string pattern = dir.path() + "/out-%d.wav";
    ScopedBackend backend(ScopedBackend::Spec("wav:" + pattern));

    std::vector<std::string> files;
    for (int pass = 0; pass < 2; ++pass) {
        Device d(Pcm(2, 22050), 3, 880);  // 10 ms blocks (220 frames)
        ASSERT_EQ(d.openResult, MMSYSERR_NOERROR);
        // Counts up from 0, 7 and 14, wrapping at the range of char, so that a shift within a
        // block shows up too, which a constant fill would hide.
        for (int i = 0; i < 3; ++i) std::iota(d.memory[i].begin(), d.memory[i].end(), static_cast<char>(i * 7));
        for (int i = 0; i < 3; ++i) ASSERT_EQ(d.Write(i), MMSYSERR_NOERROR);
        ASSERT_TRUE(WaitFor([&] { return d.Done(0) && d.Done(1) && d.Done(2); }));
        // Closed before the file is read, because the sizes in the header are compared exactly.
        d.Close();

        // Each open gets its own numbered file; find the newest.
        std::string out;
        ASSERT_EQ(testing::RunCommand("ls -t " + dir.path() + " | head -n 1", &out), 0);
        out.erase(out.find_last_not_of('\n') + 1);
        files.push_back(dir.path() + "/" + out);

        testing::WavFile w = ReadWav(files.back());
        ASSERT_TRUE(w.ok) << files.back();
        EXPECT_EQ(w.fmtSize, 16u);
        EXPECT_EQ(w.formatTag, WAVE_FORMAT_PCM);
        EXPECT_EQ(w.channels, 2);
        EXPECT_EQ(w.rate, 22050u);
        EXPECT_EQ(w.avgBytes, 88200u);
        EXPECT_EQ(w.blockAlign, 4);
        EXPECT_EQ(w.bits, 16);
        EXPECT_EQ(w.dataSize, 3u * 880);
        // The RIFF size leaves out its own 8-byte chunk header: 4 bytes for the form type, 24 for
        // the format chunk and 8 for the data chunk header make 36, plus 2640 of sound.
        EXPECT_EQ(w.riffSize, 36u + 3 * 880);
        std::vector<uint8_t> expected;
        for (int i = 0; i < 3; ++i) expected.insert(expected.end(), d.memory[i].begin(), d.memory[i].end());
        EXPECT_EQ(w.data, expected);
    }
    EXPECT_NE(files[0], files[1]);
}

// A process killed while it plays leaves a file whose header gives the
// sound written up to about a second before the kill.
TEST(WaveOutWav, SizesStayCurrentWhenTheProcessIsKilled) {
    testing::TempDir dir;
    const std::string path = dir.path() + "/killed.wav";
    const WAVEFORMATEX f = Pcm(1, 8000);  // 16000 bytes a second
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        // Plays 100-ms blocks until it is killed.
        SetWaveOutBackendFactory([path] { return MakeWaveOutBackend("wav:" + path); });
        HWAVEOUT dev = nullptr;
        if (waveOutOpen(&dev, WAVE_MAPPER, &f, 0, 0, CALLBACK_NULL) != MMSYSERR_NOERROR) _exit(2);
        static char memory[4][1600];
        static WAVEHDR headers[4];
        for (int i = 0; i < 4; ++i) {
            std::memset(memory[i], i + 1, sizeof memory[i]);
            headers[i].lpData = memory[i];
            headers[i].dwBufferLength = sizeof memory[i];
            waveOutPrepareHeader(dev, &headers[i], sizeof(WAVEHDR));
            // Marked done by hand so that the first turn of the loop writes all four; later turns
            // write only what the device has returned.
            headers[i].dwFlags |= WHDR_DONE;
        }
        // 3000 turns of 5 ms last at least 15 s, longer than the parent's 10 s wait, and still end
        // the child if no kill comes.
        for (int turn = 0; turn < 3000; ++turn) {
            for (WAVEHDR& h : headers)
                if (h.dwFlags.load() & WHDR_DONE) waveOutWrite(dev, &h, sizeof(WAVEHDR));
            std::this_thread::sleep_for(5ms);
        }
        _exit(3);
    }
    // 32000 bytes are two seconds of sound, so a header at most one second behind must have been
    // updated by then.
    const bool played = WaitFor([&] { return ReadWav(path).data.size() >= 16000 * 2; }, 10s);
    kill(child, SIGKILL);
    int status = 0;
    // The child is killed and reaped before the result of the wait is asserted, so a failure
    // leaves no process behind.
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(played) << "the child wrote no sound";
    // Proves that the child was still playing when killed and had not left by itself with code 2
    // or 3.
    ASSERT_TRUE(WIFSIGNALED(status));

    testing::WavFile w = ReadWav(path);
    ASSERT_TRUE(w.ok);
    EXPECT_EQ(w.rate, 8000u);
    EXPECT_GT(w.dataSize, 0u);
    // The header may lag behind the sound in the file, but must not promise more than is there.
    EXPECT_LE(w.dataSize, w.data.size());
    EXPECT_LE(w.data.size() - w.dataSize, 16000u) << "the header is more than a second behind";
    EXPECT_EQ(w.riffSize, w.dataSize + 36);
}

// ALSA's own "null" PCM exercises the ALSA backend without a sound card.
TEST(WaveOutAlsa, PlaysOnAlsasNullDevice) {
    ScopedBackend backend(ScopedBackend::Spec("alsa:null"));
    Device d(Pcm(2, 44100), 4, 4410 * 2);
    if (d.openResult != MMSYSERR_NOERROR) GTEST_SKIP() << "ALSA has no \"null\" PCM here";
    for (int round = 0; round < 3; ++round) {
        for (int i = 0; i < 4; ++i) ASSERT_EQ(d.Write(i), MMSYSERR_NOERROR);
        ASSERT_TRUE(WaitFor([&] { return d.Done(0) && d.Done(1) && d.Done(2) && d.Done(3); }));
    }
    // A last batch is reset without waiting, to cover stopping ALSA with blocks still queued.
    for (int i = 0; i < 4; ++i) ASSERT_EQ(d.Write(i), MMSYSERR_NOERROR);
    EXPECT_EQ(waveOutReset(d.handle), MMSYSERR_NOERROR);
    EXPECT_TRUE(d.AllIdle());
}

}  // namespace
}  // namespace tamsk
