// Helpers shared by the tests: sample media made with the ffmpeg command,
// peer processes on 127.0.0.1, bounded waits, free ports.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <functional>
#include <string>
#include <vector>

namespace tamsk::testing {

// Path of a sample file made once (per build tree) by running
//   ffmpeg -y -hide_banner -loglevel error <ffmpegArgs> <path>
// e.g. SamplePath("bars.mp4", "-f lavfi -i testsrc=size=320x240:rate=25 -t 2 -c:v libx264").
// The file lives under the build tree's samples/ folder; an empty string
// comes back when ffmpeg failed (the test should fail on it).
std::string SamplePath(const std::string& name, const std::string& ffmpegArgs);

// Runs a shell command, returning its exit status and standard output.
int RunCommand(const std::string& command, std::string* output = nullptr);

// A child process started with /bin/sh -c, killed (SIGKILL to its process
// group) when the object goes away.
class Process {
public:
    explicit Process(const std::string& command);
    ~Process();
    Process(const Process&) = delete;
    Process& operator=(const Process&) = delete;
    pid_t pid() const { return pid_; }
    bool Running();
    void Signal(int sig);  // to the whole process group
    void Kill();           // SIGKILL and reap

private:
    pid_t pid_ = -1;
};

// A TCP port on 127.0.0.1 that was free a moment ago.
int FreePort();
// True once something accepts TCP connections on 127.0.0.1:port.
bool WaitForPort(int port, std::chrono::milliseconds timeout);

// Polls cond every few milliseconds until it holds or the time is up; while
// waiting it pumps the calling thread's message loop so that events posted
// to the control's window are delivered.
bool WaitUntil(const std::function<bool()>& cond, std::chrono::milliseconds timeout);

// A fresh empty directory under the build tree, removed by the destructor.
class TempDir {
public:
    TempDir();
    ~TempDir();
    const std::string& path() const { return path_; }

private:
    std::string path_;
};

}  // namespace tamsk::testing
