/*
 * Drives a control through its life for the playback tests and runs the RTSP server they play
 * from. SetUp creates and activates the control before it connects the sink, and TearDown stops it
 * and checks the timer requests before releasing both. The waiting helpers go through WaitUntil,
 * which pumps the message loop of the calling thread.
 */
#include "tests/support/playback_support.h"

#include <sys/resource.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>

namespace tamsk::testing {

LONG PlayUrl(CVeltro* control, const std::string& url) {
    BSTR b = Utf8ToBstr(url);
    LONG v = kUntouched;
    EXPECT_EQ(control->get_Play(b, &v), S_OK);
    SysFreeString(b);
    return v;
}

LONG StopControl(CVeltro* control) {
    LONG v = kUntouched;
    EXPECT_EQ(control->get_Stop(0, &v), S_OK);
    return v;
}

double ProcessCpuSeconds() {
    rusage u{};
    getrusage(RUSAGE_SELF, &u);
    return static_cast<double>(u.ru_utime.tv_sec + u.ru_stime.tv_sec) +
           static_cast<double>(u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

long ResidentKb() {
    long pages = 0, resident = 0;
    FILE* f = std::fopen("/proc/self/statm", "r");
    if (!f) return 0;
    if (std::fscanf(f, "%ld %ld", &pages, &resident) != 2) resident = 0;
    std::fclose(f);
    // statm counts pages: 5000 resident pages of 4096 bytes give 20000 KiB.
    return resident * (sysconf(_SC_PAGESIZE) / 1024);
}

void PlaybackTest::SetUp() {
    // Sound goes nowhere unless the test run asks for a device.
    setenv("TAMSK_AUDIO", "null", 0);
    control = CVeltro::Create();
    ASSERT_NE(control, nullptr);
    ASSERT_NE(control->ActivateInPlace(160, 120), 0u);
    sink = new RecordingSink;
    ASSERT_NE(ConnectEvents(control, sink), 0u);
}

void StoppedRecordingTest::SetUp() {
    // The base has to run first, since it makes the sink that the callback is set on.
    PlaybackTest::SetUp();
    sink->onInvoke = [this](const SinkCall& c) {
        if (c.text == "stopped") {
            stoppedAt.push_back(std::chrono::steady_clock::now());
            presentedAtStop.push_back(player().videoPicturesPresented.load());
        }
    };
}

// GoogleTest calls this even after a failed assertion in SetUp, so either pointer may still be
// null.
void PlaybackTest::TearDown() {
    if (control) {
        control->get_Stop(0, nullptr);
        // Read before Release, after which the control may no longer exist.
        EXPECT_EQ(control->timerPeriodRefs, 0);
        control->Release();
    }
    if (sink) sink->Release();
    EXPECT_EQ(TimerPeriodRequests(), 0);
}

bool PlaybackTest::WaitForMessages(const std::string& message, int n, std::chrono::milliseconds timeout) {
    return WaitUntil([&] { return sink->Count(message) >= n; }, timeout);
}

void PlaybackTest::PumpFor(std::chrono::milliseconds time) {
    // The condition never holds, so WaitUntil pumps for the full time.
    WaitUntil([] { return false; }, time);
}

RtspPeer::RtspPeer(const std::string& extraArgs) : port_(FreePort()), args_(extraArgs) {}

bool RtspPeer::Start(const std::string& moreArgs) {
    // The new process is forked before the assignment destroys an earlier one, so call Kill first
    // when starting again on the same port.
    process_ = std::make_unique<Process>("exec /usr/bin/python3 " TAMSK_SOURCE_DIR "/tests/peers/rtsp_server.py --port " +
                                         std::to_string(port_) + " " + args_ + " " + moreArgs);
    return WaitForPort(port_, std::chrono::seconds(15));
}

void RtspPeer::Kill() { process_.reset(); }

void RtspPeer::Signal(int sig) {
    if (process_) process_->Signal(sig);
}

}  // namespace tamsk::testing
