// Helpers of the playback tests: a control with a window and a recording
// event sink, the members that take text, and what the process uses.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "shell/control.h"
#include "tests/support/event_sink.h"
#include "tests/support/support.h"
#include "tests/support/thread_count.h"

namespace tamsk::testing {

constexpr LONG kUntouched = 12345;

// Play with a UTF-8 url; returns what Play left in pVal (kUntouched when
// it wrote nothing).
LONG PlayUrl(CVeltro* control, const std::string& url);
// Stop; returns what it left in pVal.
LONG StopControl(CVeltro* control);

// CPU time (user + system) this process has used, in seconds.
double ProcessCpuSeconds();
// Resident memory of this process, in KiB.
long ResidentKb();

// A control activated in place with a headless window and a sink connected
// to its events; stopped and released at the end of the test.
class PlaybackTest : public ::testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;

    LONG Play(const std::string& url) { return PlayUrl(control, url); }
    LONG Stop() { return StopControl(control); }
    PlayerContext& player() { return control->player; }
    // Waits (pumping events) until n SendMsgToClient(message) arrived.
    bool WaitForMessages(const std::string& message, int n, std::chrono::milliseconds timeout);
    // Pumps events for the given time.
    void PumpFor(std::chrono::milliseconds time);

    CVeltro* control = nullptr;
    RecordingSink* sink = nullptr;
};

// A PlaybackTest that notes, for every "stopped", when it came and how
// many pictures had been presented by then.
class StoppedRecordingTest : public PlaybackTest {
protected:
    void SetUp() override;
    std::vector<std::chrono::steady_clock::time_point> stoppedAt;
    std::vector<int64_t> presentedAtStop;
};

// The RTSP peer (tests/peers/rtsp_server.py) on a port of its own. Kill
// and Start again bring it back on the same port.
class RtspPeer {
public:
    // extraArgs go to the script as they are (e.g. "--audio").
    explicit RtspPeer(const std::string& extraArgs = "");
    // Starts the server and waits until it accepts connections.
    bool Start(const std::string& moreArgs = "");
    void Kill();
    void Signal(int sig);
    int port() const { return port_; }
    std::string url() const { return "rtsp://127.0.0.1:" + std::to_string(port_) + "/x"; }

private:
    int port_;
    std::string args_;
    std::unique_ptr<Process> process_;
};

}  // namespace tamsk::testing
