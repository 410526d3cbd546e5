// Sound from files through the whole control: Play a tone, let one pass run
// to "stopped", and read what the WAV backend wrote for that pass.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>

#include "media/player.h"
#include "tests/support/playback_support.h"
#include "tests/support/sound_support.h"

namespace tamsk {
namespace {

using namespace std::chrono_literals;
using testing::PlaybackTest;
using testing::ReadWav;
using testing::SamplePath;
using testing::ScopedBackend;
using testing::TempDir;
using testing::WavFile;

class AudioFileTest : public PlaybackTest {
protected:
    // Plays the file to its end once and returns that pass's WAV file.
    WavFile PlayOnePass(const std::string& path) {
        ScopedBackend backend(ScopedBackend::Spec("wav:" + dir.path() + "/pass-%d.wav"));
        const int stopped = sink->Count("stopped");
        EXPECT_EQ(Play(path), testing::kUntouched);
        EXPECT_TRUE(WaitForMessages("stopped", stopped + 1, 30s));
        Stop();
        std::vector<std::string> files = testing::PassWavFiles(dir.path());
        if (files.empty()) return {};
        return ReadWav(files.front());
    }

    TempDir dir;
};

TEST_F(AudioFileTest, ToneComesOutAtItsPitchAndLength) {
    struct Case {
        const char* name;
        const char* args;
        int channels;  // on the device
        int rate;
    };
    const Case cases[] = {
        {"audio-aac-stereo-48k.mp4", "-f lavfi -i sine=frequency=440:sample_rate=48000 -t 2 -ac 2 -c:a aac", 2, 48000},
        {"audio-mp3-44k.mp3", "-f lavfi -i sine=frequency=440:sample_rate=44100 -t 2 -ac 2 -c:a libmp3lame", 2,
         44100},
        {"audio-mulaw-mono-8k.wav", "-f lavfi -i sine=frequency=440:sample_rate=8000 -t 2 -c:a pcm_mulaw", 1, 8000},
        {"audio-aac-48k.ts", "-f lavfi -i sine=frequency=440:sample_rate=48000 -t 2 -ac 2 -c:a aac", 2, 48000},
        {"audio-aac-5.1-48k.mp4", "-f lavfi -i sine=frequency=440:sample_rate=48000 -t 2 -ac 6 -c:a aac", 2, 48000},
        // A picture track beside the sound changes nothing for the sound.
        {"audio-with-video.mp4",
         "-f lavfi -i testsrc=size=160x120:rate=25 -f lavfi -i sine=frequency=440:sample_rate=44100 -t 2 "
         "-c:v libx264 -preset ultrafast -pix_fmt yuv420p -c:a aac -ac 1",
         1, 44100},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string path = SamplePath(c.name, c.args);
        ASSERT_FALSE(path.empty());
        for (const auto& f : testing::PassWavFiles(dir.path())) std::filesystem::remove(f);

        WavFile w = PlayOnePass(path);
        ASSERT_TRUE(w.ok);
        EXPECT_EQ(w.fmtSize, 16u);
        EXPECT_EQ(w.bits, 16);
        EXPECT_EQ(w.channels, c.channels);
        EXPECT_EQ(w.rate, static_cast<uint32_t>(c.rate));
        EXPECT_EQ(w.dataSize, w.data.size());
        EXPECT_NEAR(testing::ToneFrequency(w.data, w.channels, w.rate), 440, 5);
        // Nothing lost on the way: the whole two seconds were played.
        EXPECT_NEAR(testing::Seconds(w.data.size(), w.channels, w.rate), 2.0, 0.1);
        EXPECT_EQ(player().audioBlocksDropped.load(), 0);
    }
}

// Audio the container does not name plays as G.711 mu-law, one channel at
// 16000 Hz: a WAV whose format tag nobody knows.
TEST_F(AudioFileTest, UnnamedCodecPlaysAsMulaw) {
    const std::string mulaw = SamplePath("audio-mulaw-mono-8k.wav",
                                         "-f lavfi -i sine=frequency=440:sample_rate=8000 -t 2 -c:a pcm_mulaw");
    ASSERT_FALSE(mulaw.empty());
    const std::string unnamed = dir.path() + "/unnamed.wav";
    {
        std::ifstream in(mulaw, std::ios::binary);
        std::vector<char> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        ASSERT_GT(bytes.size(), 44u);
        bytes[20] = 0x77;  // the format tag
        bytes[21] = 0x77;
        std::ofstream(unnamed, std::ios::binary).write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    }
    WavFile w = PlayOnePass(unnamed);
    ASSERT_TRUE(w.ok);
    EXPECT_EQ(w.channels, 1);
    EXPECT_EQ(w.rate, 16000u);
    EXPECT_EQ(w.bits, 16);
    EXPECT_EQ(w.blockAlign, 2);
    EXPECT_EQ(w.avgBytes, 32000u);
    // 16000 bytes of 8 kHz mu-law, played at 16 kHz: one second an octave up.
    EXPECT_NEAR(testing::ToneFrequency(w.data, 1, 16000), 880, 10);
    EXPECT_NEAR(testing::Seconds(w.data.size(), 1, 16000), 1.0, 0.05);
}

// A sound output that dies after a second: the blocks keep coming back at
// the real-time rate, so the pictures go on at their own pace and the pass
// ends in about the clip's length.
TEST_F(AudioFileTest, DeadOutputKeepsVideoAtSpeed) {
    const std::string clip = SamplePath(
        "audio-clip-4s.mp4",
        "-f lavfi -i testsrc=size=160x120:rate=25 -f lavfi -i sine=frequency=440:sample_rate=48000 -t 4 "
        "-c:v libx264 -preset ultrafast -pix_fmt yuv420p -c:a aac -ac 2");
    ASSERT_FALSE(clip.empty());
    auto capture = std::make_shared<testing::SoundCapture>();
    ScopedBackend backend(ScopedBackend::Recording(capture, {.failAfter = 1s}));
    auto start = std::chrono::steady_clock::now();
    Play(clip);
    ASSERT_TRUE(WaitForMessages("stopped", 1, 30s));
    auto took = std::chrono::steady_clock::now() - start;
    EXPECT_LT(took, 8s) << "the pass took twice the clip's length";
    EXPECT_GE(player().videoPicturesPresented.load(), 90);
    // The output did fail: only about its first second reached it.
    EXPECT_LT(testing::Seconds(capture->Bytes().size(), 2, 48000), 1.5);
}

}  // namespace
}  // namespace tamsk
