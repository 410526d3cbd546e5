// Local files through the whole pipeline: played to their end, reopened,
// paused, truncated, and with a video codec outside the set.
#include <unistd.h>

#include <fstream>
#include <vector>

#include "tests/support/playback_support.h"

namespace tamsk {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using testing::PlaybackTest;
using testing::SamplePath;

// 2 s of H.264 (50 pictures, no B-frames) with an AAC tone.
std::string TwoSecondClip() {
    return SamplePath("spine_clip_2s.mp4",
                      "-f lavfi -i testsrc=size=160x120:rate=25 -f lavfi -i sine=frequency=440:sample_rate=44100 "
                      "-t 2 -c:v libx264 -preset ultrafast -bf 0 -pix_fmt yuv420p -c:a aac");
}

using PlaybackFileTest = testing::StoppedRecordingTest;

class PlaybackFileRepeatTest : public PlaybackFileTest, public ::testing::WithParamInterface<LONG> {};

// Every pass is shown to its end before "stopped" arrives, once per pass,
// and then the file starts again, whatever Repeat holds.
TEST_P(PlaybackFileRepeatTest, PlaysToItsEndRaisesStoppedOncePerPassAndStartsAgain) {
    std::string clip = TwoSecondClip();
    ASSERT_FALSE(clip.empty());
    control->put_Repeat(GetParam());
    Play(clip);
    ASSERT_TRUE(WaitForMessages("stopped", 3, 30s));
    EXPECT_TRUE(sink->Count("FileErr") == 0);
    EXPECT_GE(player().stats.opens.load(), 3);
    for (size_t i = 0; i < 3; ++i) {
        SCOPED_TRACE(i);
        // All 50 pictures of each pass had been shown.
        EXPECT_GE(presentedAtStop[i], static_cast<int64_t>(50 * (i + 1)));
        // Passes take the clip's time, not a burst of reads.
        if (i > 0) {
            EXPECT_GT(stoppedAt[i] - stoppedAt[i - 1], 1500ms);
        }
    }
}

INSTANTIATE_TEST_SUITE_P(RepeatValues, PlaybackFileRepeatTest, ::testing::Values(1, 0));

// The moov box in front, and the media data cut off shortly after it: each
// pass opens and fails within a moment.
std::string TruncatedMp4() {
    std::string full = SamplePath("spine_faststart_5s.mp4",
                                  "-f lavfi -i testsrc=size=160x120:rate=25 -t 5 -c:v libx264 -preset ultrafast "
                                  "-pix_fmt yuv420p -movflags +faststart");
    if (full.empty()) return "";
    std::ifstream in(full, std::ios::binary);
    std::vector<char> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // Walk the top-level boxes to the media data.
    size_t at = 0, mdat = 0;
    while (at + 8 <= bytes.size()) {
        uint32_t size = (uint8_t(bytes[at]) << 24) | (uint8_t(bytes[at + 1]) << 16) | (uint8_t(bytes[at + 2]) << 8) |
                        uint8_t(bytes[at + 3]);
        if (std::string(&bytes[at + 4], 4) == "mdat") {
            mdat = at;
            break;
        }
        if (size < 8) return "";
        at += size;
    }
    if (!mdat) return "";
    std::string cut = full.substr(0, full.size() - 4) + "-truncated.mp4";
    std::ofstream out(cut, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(mdat + 8 + 3000));
    return out ? cut : "";
}

TEST_F(PlaybackFileTest, TruncatedFileReopensAboutOncePerSecond) {
    std::string cut = TruncatedMp4();
    ASSERT_FALSE(cut.empty());
    const double cpuAtStart = testing::ProcessCpuSeconds();
    Play(cut);
    PumpFor(5s);
    const double cpu = testing::ProcessCpuSeconds() - cpuAtStart;
    EXPECT_GE(sink->Count("stopped"), 4);
    EXPECT_LE(sink->Count("stopped"), 6);
    // Waiting out the second, not reopening in a loop.
    EXPECT_LT(cpu, 1.0);
}

TEST_F(PlaybackFileTest, PauseUsesLittleCpuAndPlaybackResumes) {
    std::string clip = SamplePath("spine_clip_20s.mp4",
                                  "-f lavfi -i testsrc=size=320x240:rate=25 -f lavfi -i "
                                  "sine=frequency=440:sample_rate=44100 -t 20 -c:v libx264 -preset ultrafast "
                                  "-pix_fmt yuv420p -c:a aac");
    ASSERT_FALSE(clip.empty());
    Play(clip);
    ASSERT_TRUE(testing::WaitUntil([&] { return player().videoPacketsDone.load() >= 10; }, 10s));
    control->put_Pause(1);
    PumpFor(200ms);
    const int64_t videoDone = player().videoPacketsDone.load();
    const int64_t audioDone = player().audioPacketsDone.load();
    const double cpuAtStart = testing::ProcessCpuSeconds();
    PumpFor(2s);
    const double cpu = testing::ProcessCpuSeconds() - cpuAtStart;
    EXPECT_LT(cpu, 0.1) << "5% of one core over 2 s";
    EXPECT_EQ(player().videoPacketsDone.load(), videoDone);
    EXPECT_EQ(player().audioPacketsDone.load(), audioDone);
    control->put_Pause(0);
    EXPECT_TRUE(testing::WaitUntil([&] { return player().videoPacketsDone.load() > videoDone + 10; }, 5s));
    EXPECT_TRUE(sink->calls.empty());
}

TEST_F(PlaybackFileTest, VideoOutsideTheCodecSetKeepsMemoryFlat) {
    // Heavy MPEG-2 video: read ahead without a consumer, it would pile up by
    // tens of megabytes while the sound plays.
    std::string path = SamplePath("spine_mpeg2_heavy.ts",
                                  "-f lavfi -i testsrc=size=640x480:rate=25 -f lavfi -i "
                                  "sine=frequency=440:sample_rate=44100 -t 15 -c:v mpeg2video -b:v 16M -minrate 16M "
                                  "-maxrate 16M -bufsize 4M -c:a aac");
    ASSERT_FALSE(path.empty());
#ifdef TAMSK_SANITIZED
    GTEST_SKIP() << "a sanitizer's quarantine keeps freed memory resident";
#endif
    const long rssAtStart = testing::ResidentKb();
    Play(path);
    ASSERT_TRUE(testing::WaitUntil([&] { return player().audioPacketsDone.load() >= 20; }, 10s));
    PumpFor(5s);
    EXPECT_EQ(player().stats.videoThreadsStarted.load(), 0);
    EXPECT_GT(player().audioPacketsDone.load(), 200);
    // The probe's read-ahead (up to 5 MB) and the decoders come and stay;
    // the 30 MB of video must not.
    const long grownKb = testing::ResidentKb() - rssAtStart;
    EXPECT_LT(grownKb, 20 * 1024);
}

}  // namespace
}  // namespace tamsk
