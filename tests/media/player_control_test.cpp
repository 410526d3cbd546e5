// Play and Stop, and the read thread against local sources that need no
// peer: short files, addresses that cannot be opened.
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sched.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstring>
#include <mutex>

#include "media/player.h"
#include "platform/debug/debug.h"
#include "tests/support/playback_support.h"
#include "tests/support/sound_support.h"
#include "tests/support/video_support.h"

namespace tamsk {
namespace {

using namespace std::chrono_literals;
using testing::kUntouched;
using testing::PlaybackTest;
using testing::PlayUrl;
using testing::SamplePath;
using testing::StopControl;

std::string ShortClip() {
    return SamplePath("spine_clip_0s5.mp4",
                      "-f lavfi -i testsrc=size=160x120:rate=25 -f lavfi -i sine=frequency=440:sample_rate=44100 "
                      "-t 0.5 -c:v libx264 -preset ultrafast -pix_fmt yuv420p -c:a aac");
}

// ---- Play and Stop on the control's own state

TEST(PlayStop, PlayWithoutWindowArmsTheControlUntilStop) {
    CVeltro* control = CVeltro::Create();
    EXPECT_EQ(PlayUrl(control, "first.mp4"), -3);
    EXPECT_EQ(control->player.playing.load(), 1);
    EXPECT_EQ(control->readThread, nullptr);
    EXPECT_EQ(control->timerPeriodRefs, 0);

    // With a window now, Play is still ignored: nothing written, nothing started.
    ASSERT_NE(control->ActivateInPlace(32, 32), 0u);
    EXPECT_EQ(PlayUrl(control, ShortClip()), kUntouched);
    EXPECT_STREQ(control->player.url, "first.mp4");
    EXPECT_EQ(control->readThread, nullptr);

    EXPECT_EQ(StopControl(control), 0);
    EXPECT_EQ(control->player.playing.load(), 0);
    EXPECT_EQ(PlayUrl(control, ShortClip()), kUntouched);
    EXPECT_NE(control->readThread, nullptr);
    EXPECT_EQ(control->timerPeriodRefs, 1);
    EXPECT_EQ(StopControl(control), 0);
    EXPECT_EQ(control->timerPeriodRefs, 0);
    control->Release();
    EXPECT_EQ(TimerPeriodRequests(), 0);
}

TEST(PlayStop, StopWhileIdleLeavesPvalUntouched) {
    CVeltro* control = CVeltro::Create();
    EXPECT_EQ(StopControl(control), kUntouched);
    EXPECT_EQ(control->get_Stop(0, nullptr), S_OK);
    control->Release();
}

TEST(PlayStop, UrlKeepsItsLeadingPartWithoutSplittingACharacter) {
    struct Case {
        std::string url;
        size_t keptBytes;
    } cases[] = {
        {std::string(600, 'a'), 511},
        {std::string(511, 'b'), 511},
        {std::string(510, 'c') + "\xC3\xA9", 510},  // "é" would end at byte 512
        {"", 0},
    };
    for (const Case& c : cases) {
        CVeltro* control = CVeltro::Create();
        std::memset(control->player.url, 'x', sizeof control->player.url);
        PlayUrl(control, c.url);
        EXPECT_EQ(std::strlen(control->player.url), c.keptBytes);
        EXPECT_EQ(std::string(control->player.url), c.url.substr(0, c.keptBytes));
        // The rest of the field is cleared.
        for (size_t i = c.keptBytes; i < sizeof control->player.url; ++i) ASSERT_EQ(control->player.url[i], 0) << i;
        StopControl(control);
        control->Release();
    }
}

class PlayerControlTest : public PlaybackTest {};

TEST_F(PlayerControlTest, SecondPlayWhilePlayingChangesNothing) {
    std::string clip = ShortClip();
    ASSERT_FALSE(clip.empty());
    EXPECT_EQ(Play(clip), kUntouched);
    Thread* readThread = control->readThread.get();
    ASSERT_NE(readThread, nullptr);
    EXPECT_EQ(Play("other.mp4"), kUntouched);
    EXPECT_EQ(std::string(player().url), clip);
    EXPECT_EQ(control->readThread.get(), readThread);
    EXPECT_EQ(control->timerPeriodRefs, 1);
    EXPECT_EQ(Stop(), 0);
}

TEST_F(PlayerControlTest, ManyPlayStopCyclesLeaveNothingBehind) {
    std::string clip = ShortClip();
    ASSERT_FALSE(clip.empty());
    // One round first: the process's own helper threads (the sanitizers',
    // the libraries') come up lazily and stay.
    Play(clip);
    Stop();
    const int threadsAtStart = testing::ThreadCount();
    for (int i = 0; i < 200; ++i) {
        Play(clip);
        // Stop lands in different states: opening, reading, draining.
        if (i % 4) std::this_thread::sleep_for(std::chrono::milliseconds(i % 7));
        ASSERT_EQ(Stop(), 0);
        ASSERT_EQ(control->readThread, nullptr);
        ASSERT_EQ(control->timerPeriodRefs, 0);
        ASSERT_EQ(player().playing.load(), 0);
    }
    EXPECT_EQ(TimerPeriodRequests(), 0);
    EXPECT_EQ(player().inputContext, nullptr);
    EXPECT_EQ(player().videoCodec, nullptr);
    EXPECT_EQ(player().audioCodec, nullptr);
    // A joined thread may still be listed by the kernel for a moment.
    EXPECT_TRUE(testing::WaitUntil([&] { return testing::ThreadCount() <= threadsAtStart; }, std::chrono::seconds(5)))
        << testing::ThreadCount() << " threads, " << threadsAtStart << " at the start";
}

// ---- Read-ahead of a file

// A file is read only about a second ahead of its pictures, yet it plays to
// its end at its own rate: every picture shown, none dropped, "stopped"
// after the file's four seconds. The worker's pacing keeps the reader
// waiting for most of the file.
class ReadAheadTest : public testing::StoppedRecordingTest {};

TEST_F(ReadAheadTest, AFilePlaysWholeAtItsRateReadASecondAhead) {
    std::string clip = SamplePath("read-ahead-4s.mp4", "-f lavfi -i testsrc2=size=320x240:rate=25 -frames:v 100 "
                                                       "-c:v libx264 -pix_fmt yuv420p -bf 2 -g 25");
    ASSERT_FALSE(clip.empty());
    const int64_t frames = testing::ProbeFrameCount(clip);
    ASSERT_EQ(frames, 100);
    const auto started = std::chrono::steady_clock::now();
    Play(clip);
    ASSERT_TRUE(WaitForMessages("stopped", 1, 20s));
    const double took = std::chrono::duration<double>(stoppedAt[0] - started).count();
    EXPECT_EQ(presentedAtStop[0], frames);
    EXPECT_EQ(player().stats.packetsDropped.load(), 0);
    // 99 gaps of 40 ms; a reader that fell behind would stall it far longer.
    EXPECT_GE(took, 3.9);
    EXPECT_LE(took, 8.0);
    // A second of pictures, and the one put while the worker held its own.
    EXPECT_GT(player().stats.videoQueuedPeakUs.load(), 0);
    EXPECT_LE(player().stats.videoQueuedPeakUs.load(), 1040000);
}

// A stream larger than 1920x1088 that one core cannot decode at its rate
// moves to decoder threads at a key picture; the pictures the one-thread
// decoder still held back for reordering are shown, not lost.
class DecoderSwitchTest : public testing::StoppedRecordingTest {};

TEST_F(DecoderSwitchTest, AStreamThatMovesToDecoderThreadsShowsEveryPicture) {
    cpu_set_t cpus;
    if (sched_getaffinity(0, sizeof cpus, &cpus) != 0 || CPU_COUNT(&cpus) < 2)
        GTEST_SKIP() << "decoder threads need two cores";
    // 400 pictures a second of 2048x1152 is more than a core can decode.
    // Four slices a picture: slice threads, whose hand-offs go through
    // locks a thread checker sees (frame threads sync inside the library).
    std::string clip = SamplePath("threads-switch-2k-slices.mp4",
                                  "-f lavfi -i testsrc2=size=2048x1152:rate=400 -frames:v 90 -c:v libx264 -preset "
                                  "ultrafast -pix_fmt yuv420p -bf 2 -g 30 -x264-params keyint_min=30:slices=4");
    ASSERT_FALSE(clip.empty());
    const int64_t frames = testing::ProbeFrameCount(clip);
    ASSERT_EQ(frames, 90);
    std::mutex mutex;
    bool threaded = false;
    const int token = AddDebugCapture([&](const std::string& line) {
        std::lock_guard<std::mutex> g(mutex);
        if (line.rfind("video decoding on ", 0) == 0 && line.find(" slice threads:") != std::string::npos)
            threaded = true;
    });
    Play(clip);
    const bool stopped = WaitForMessages("stopped", 1, 60s);
    RemoveDebugCapture(token);
    ASSERT_TRUE(stopped);
    {
        std::lock_guard<std::mutex> g(mutex);
        if (!threaded) GTEST_SKIP() << "this machine decoded the clip on one thread at its rate";
    }
    EXPECT_EQ(presentedAtStop[0], frames);
}

// ---- Sources that cannot be opened

// A listening socket that records whether anybody connected.
class Listener {
public:
    Listener() {
        fd_ = socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_ANY);
        a.sin_port = 0;
        bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a);
        listen(fd_, 8);
        socklen_t len = sizeof a;
        getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &len);
        port_ = ntohs(a.sin_port);
        fcntl(fd_, F_SETFL, O_NONBLOCK);
    }
    ~Listener() { close(fd_); }
    int port() const { return port_; }
    bool SomebodyConnected() {
        int c = accept(fd_, nullptr, nullptr);
        if (c < 0) return false;
        close(c);
        return true;
    }

private:
    int fd_ = -1;
    int port_ = 0;
};

TEST_F(PlayerControlTest, UnopenableSourcesAreRetriedEverySecondWithoutAnEvent) {
    // The 0.0.0.0 address is refused before any connection is tried, even
    // though something listens there; a missing file is simply retried.
    Listener listener;
    CVeltro* second = CVeltro::Create();
    ASSERT_NE(second->ActivateInPlace(32, 32), 0u);
    Play("rtsp://0.0.0.0:" + std::to_string(listener.port()) + "/x");
    PlayUrl(second, "/nonexistent/dir/none.mp4");
    PumpFor(2500ms);
    for (CVeltro* c : {control, second}) {
        EXPECT_GE(c->player.stats.openAttempts.load(), 2);
        EXPECT_LE(c->player.stats.openAttempts.load(), 4);
        EXPECT_EQ(c->player.stats.opens.load(), 0);
    }
    EXPECT_FALSE(listener.SomebodyConnected());
    EXPECT_TRUE(sink->calls.empty());

    // Stop ends the one-second wait at once.
    for (CVeltro* c : {control, second}) {
        auto t = std::chrono::steady_clock::now();
        EXPECT_EQ(StopControl(c), 0);
        EXPECT_LT(std::chrono::steady_clock::now() - t, 700ms);
    }
    second->Release();
}

TEST_F(PlayerControlTest, HttpThatCannotBeOpenedRaisesFileErrOnceAndEnds) {
    const int port = testing::FreePort();  // nothing listens there
    Play("http://127.0.0.1:" + std::to_string(port) + "/x.mjpg");
    ASSERT_TRUE(WaitForMessages("FileErr", 1, 10s));
    PumpFor(2500ms);
    EXPECT_EQ(sink->Messages(), std::vector<std::string>{"FileErr"});
    EXPECT_EQ(player().stats.openAttempts.load(), 1);
    // Ended: the read thread is gone, the control still counts as playing.
    ASSERT_NE(control->readThread, nullptr);
    EXPECT_FALSE(control->readThread->IsActive());
    EXPECT_EQ(player().playing.load(), 1);
    EXPECT_EQ(Play(ShortClip()), kUntouched);
    EXPECT_EQ(player().stats.openAttempts.load(), 1);
    EXPECT_EQ(Stop(), 0);
    EXPECT_EQ(control->readThread, nullptr);
    EXPECT_EQ(player().playing.load(), 0);
}

TEST_F(PlayerControlTest, StopIsPromptWhileAServerAcceptsAndSendsNothing) {
    // The kernel completes the connection; nobody ever answers on it.
    Listener silent;
    const std::string hostPort = "127.0.0.1:" + std::to_string(silent.port());
    for (std::string url : {"rtsp://" + hostPort + "/x", "http://" + hostPort + "/x.mjpg"}) {
        SCOPED_TRACE(url);
        Play(url);
        PumpFor(1500ms);
        EXPECT_EQ(player().stats.opens.load(), 0);
        auto t = std::chrono::steady_clock::now();
        EXPECT_EQ(Stop(), 0);
        EXPECT_LT(std::chrono::steady_clock::now() - t, 1000ms);
        // An open cut short by Stop is no failure: no "FileErr" follows.
        PumpFor(300ms);
        EXPECT_TRUE(sink->calls.empty());
    }
}

// ---- Streams whose decoder is outside the set

// Collects what the media library logs while a test watches: the control
// sends its log lines to the debug channel as "ffmpeg: ...".
class LibraryLog {
public:
    bool Contains(const std::string& s) {
        for (const std::string& line : lines_.Lines())
            if (line.rfind("ffmpeg: ", 0) == 0 && line.find(s) != std::string::npos) return true;
        return false;
    }

private:
    testing::DebugLines lines_;
};

TEST_F(PlayerControlTest, VideoOutsideTheCodecSetStartsNoVideoThreadWhileSoundFlows) {
    struct Case {
        const char* name;
        const char* args;
        const char* codec;
    } cases[] = {
        {"spine_vp9_aac.mkv",
         "-f lavfi -i testsrc=size=160x120:rate=25 -f lavfi -i sine=frequency=440:sample_rate=44100 -t 2 "
         "-c:v libvpx-vp9 -deadline realtime -cpu-used 8 -c:a aac",
         "vp9"},
        {"spine_mpeg2_aac.ts",
         "-f lavfi -i testsrc=size=160x120:rate=25 -f lavfi -i sine=frequency=440:sample_rate=44100 -t 2 "
         "-c:v mpeg2video -c:a aac",
         "mpeg2video"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::string path = SamplePath(c.name, c.args);
        ASSERT_FALSE(path.empty());
        LibraryLog log;
        const int opens = player().stats.opens.load();
        const int audioThreads = player().stats.audioThreadsStarted.load();
        Play(path);
        ASSERT_TRUE(testing::WaitUntil(
            [&] { return player().stats.opens.load() > opens && player().audioPacketsDone.load() >= 10; }, 10s));
        EXPECT_EQ(player().stats.videoThreadsStarted.load(), 0);
        EXPECT_GT(player().stats.audioThreadsStarted.load(), audioThreads);
        // Its packets are dropped, never queued for nobody.
        EXPECT_GT(player().stats.packetsDropped.load(), 0);
        // Not even probing ran the decoder.
        EXPECT_TRUE(log.Contains(std::string("Codec (") + c.codec + ") not on whitelist"));
        EXPECT_EQ(Stop(), 0);
    }
}

// ---- Event handlers that re-enter the control while it plays

TEST_F(PlayerControlTest, HandlerThatStopsTheControlFromInsideStopped) {
    std::string clip = ShortClip();
    ASSERT_FALSE(clip.empty());
    sink->onInvoke = [this](const testing::SinkCall& c) {
        if (c.text == "stopped") {
            EXPECT_EQ(StopControl(control), 0);
        }
    };
    Play(clip);
    ASSERT_TRUE(WaitForMessages("stopped", 1, 20s));
    EXPECT_EQ(player().playing.load(), 0);
    EXPECT_EQ(control->readThread, nullptr);
    PumpFor(200ms);
    EXPECT_EQ(sink->Count("stopped"), 1);
}

TEST_F(PlayerControlTest, HandlerThatReleasesTheControlWhilePlaying) {
    std::string clip = ShortClip();
    ASSERT_FALSE(clip.empty());
    Play(clip);
    CVeltro* victim = control;
    control = nullptr;  // the handler takes the test's reference
    sink->onInvoke = [victim, done = false](const testing::SinkCall&) mutable {
        if (!done) victim->Release();
        done = true;
    };
    ASSERT_TRUE(WaitForMessages("stopped", 1, 20s));
    // Its destruction stopped playback and let go of the sink.
    PumpFor(200ms);
    EXPECT_EQ(sink->Count("stopped"), 1);
    EXPECT_EQ(sink->Refs(), 1u);
}

}  // namespace
}  // namespace tamsk
