// Cameras that try to make a control hold more than any real stream needs:
// a picture or a part that never ends, a length of a gigabyte, a playlist
// that names itself. The control's memory stays bounded while they send,
// Stop is prompt, the cause is on the debug channel, and a normal stream
// plays on the same control afterwards.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "media/player.h"
#include "platform/debug/debug.h"
#include "tests/support/playback_support.h"
#include "tests/support/video_support.h"

namespace tamsk {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using testing::PlaybackTest;
using testing::Process;
using testing::SamplePath;

std::string PeerScript() { return std::string(TAMSK_SOURCE_DIR) + "/tests/peers/hostile_server.py"; }

// Samples the process's resident memory until it is destroyed.
class ResidentPeak {
public:
    ResidentPeak() : thread_([this] {
        while (!done_) {
            long kb = testing::ResidentKb();
            if (kb > peak_) peak_ = kb;
            std::this_thread::sleep_for(5ms);
        }
    }) {}
    ~ResidentPeak() { Finish(); }
    long Finish() {
        done_ = true;
        if (thread_.joinable()) thread_.join();
        return peak_;
    }

private:
    std::atomic<bool> done_{false};
    std::atomic<long> peak_{0};
    std::thread thread_;
};

// Debug-channel lines that contain one of two texts.
class DebugWatch {
public:
    DebugWatch(std::string text, std::string other) : text_(std::move(text)), other_(std::move(other)) {
        SetDebugCapture([this](const std::string& s) {
            std::lock_guard<std::mutex> lock(m_);
            if (s.find(text_) != std::string::npos || (!other_.empty() && s.find(other_) != std::string::npos))
                ++seen_;
        });
    }
    ~DebugWatch() { SetDebugCapture({}); }
    int seen() {
        std::lock_guard<std::mutex> lock(m_);
        return seen_;
    }

private:
    std::string text_;
    std::string other_;
    std::mutex m_;
    int seen_ = 0;
};

struct GreedyCase {
    const char* name;
    const char* rtspMode;  // the RTSP camera's, or null for a path of the HTTP one
    const char* path;
    // What the debug channel says (either).
    const char* cause;
    const char* otherCause;
    // How long the camera is given to push: past the read's deadline for
    // a picture that never ends.
    std::chrono::seconds push;
};
void PrintTo(const GreedyCase& c, std::ostream* os) { *os << c.name; }

constexpr long kAimKb = 256 * 1024;
// A sanitizer keeps what is freed in quarantine, and its shadow grows with
// every byte touched: resident figures then tell nothing about the control.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
constexpr bool kResidentMeasurable = false;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
constexpr bool kResidentMeasurable = false;
#else
constexpr bool kResidentMeasurable = true;
#endif
#else
constexpr bool kResidentMeasurable = true;
#endif

class GreedyCameraTest : public PlaybackTest, public ::testing::WithParamInterface<GreedyCase> {};

TEST_P(GreedyCameraTest, MemoryStaysBoundedStopIsPromptAndANormalStreamPlaysAfter) {
    const GreedyCase& c = GetParam();
    const std::string clip = SamplePath(
        "bounds-clip.ts", "-f lavfi -i testsrc=size=320x240:rate=25 -t 2 -c:v libx264 -preset ultrafast "
                          "-pix_fmt yuv420p");
    const std::string jpeg = SamplePath("bounds-picture.mjpeg", "-f lavfi -i testsrc=size=320x240 -frames:v 1");
    const std::string h264 = SamplePath(
        "bounds-camera.h264", "-f lavfi -i testsrc=size=320x240:rate=25 -t 1 -c:v libx264 -preset ultrafast "
                              "-pix_fmt yuv420p");
    ASSERT_FALSE(clip.empty() || jpeg.empty() || h264.empty());
    // The HTTP peer also serves the normal stream played afterwards.
    const int port = testing::FreePort();
    const int rtspPort = c.rtspMode ? testing::FreePort() : 0;
    std::string args = "--http " + std::to_string(port);
    if (c.rtspMode) args += " --rtsp " + std::to_string(rtspPort) + " --mode " + c.rtspMode;
    Process peer("exec python3 '" + PeerScript() + "' " + args + " --clip '" + clip + "' --jpeg '" + jpeg +
                 "' --h264 '" + h264 + "'");
    ASSERT_TRUE(testing::WaitForPort(port, 10s));
    if (c.rtspMode) {
        ASSERT_TRUE(testing::WaitForPort(rtspPort, 10s));
    }
    const std::string url = c.rtspMode ? "rtsp://127.0.0.1:" + std::to_string(rtspPort) + c.path
                                       : "http://127.0.0.1:" + std::to_string(port) + c.path;

    DebugWatch cause(c.cause, c.otherCause);
    const long before = testing::ResidentKb();
    ResidentPeak sampler;
    Play(url);
    PumpFor(c.push);
    // On a loaded machine the camera's set-up alone can take a while, and
    // the whole suite running beside it delays the reader's own clock: give
    // the cause up to 30 s more to come.
    for (int k = 0; k < 300 && cause.seen() == 0; ++k) PumpFor(100ms);
    const auto stopAt = Clock::now();
    Stop();
    const auto stopMs = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - stopAt).count();
    const long peak = sampler.Finish();
    // An open left behind by Stop gives its memory back when it ends.
    if (kResidentMeasurable) testing::WaitUntil([&] { return testing::ResidentKb() < before + 64 * 1024; }, 5s);
    const long after = testing::ResidentKb();
    std::printf("%s: resident %ld MiB before, %ld MiB at most, %ld MiB after Stop; Stop took %lld ms\n", c.name,
                before / 1024, peak / 1024, after / 1024, static_cast<long long>(stopMs));
    RecordProperty("peak_resident_kb", static_cast<int>(peak));
    RecordProperty("stop_ms", static_cast<int>(stopMs));

    if (kResidentMeasurable) {
        EXPECT_LT(peak, kAimKb);
        EXPECT_LT(after, before + 64 * 1024) << "what the camera made the control hold is given back";
    }
    // The aim is 100 ms; the bound leaves room for a loaded machine.
    EXPECT_LT(stopMs, 1000);
    EXPECT_GE(cause.seen(), 1) << c.cause << " " << c.otherCause;

    const int64_t shown = player().videoPicturesPresented.load();
    Play("http://127.0.0.1:" + std::to_string(port) + "/clip.ts");
    EXPECT_TRUE(testing::WaitUntil([&] { return player().videoPicturesPresented.load() >= shown + 10; }, 15s));
    Stop();
}

const GreedyCase kGreedyCases[] = {
    // The read given up at its deadline hands on what the picture had
    // gathered, and that is too large.
    {"RtspFragmentThatNeverEnds", "endless-fragment", "/x", "no packet within", "larger than", 12s},
    {"RtspDescribeOfAGigabyte", "huge-describe", "/x", "cannot open", "", 4s},
    {"MjpegPartThatNeverEnds", nullptr, "/endless-part", "Cannot allocate memory: a part", "", 6s},
    {"MjpegPartOfAGigabyte", nullptr, "/huge-part", "larger than", "", 6s},
    {"PlaylistThatNamesItself", nullptr, "/self.m3u8", "addresses to open", "", 4s},
};
INSTANTIATE_TEST_SUITE_P(Peers, GreedyCameraTest, ::testing::ValuesIn(kGreedyCases),
                         [](const ::testing::TestParamInfo<GreedyCase>& info) { return info.param.name; });

}  // namespace
}  // namespace tamsk
