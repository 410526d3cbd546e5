// The built viewer as a child process, with its standard output and error
// in files of a directory of its own (its current directory too).
#pragma once

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/support.h"

namespace tamsk::testing {

// The viewer of this build tree.
inline std::string ViewerPath() {
    return (std::filesystem::path(TAMSK_SAMPLE_DIR).parent_path() / "host/tamsk-view").string();
}

inline std::string ReadWholeFile(const std::string& path) {
    std::ifstream in(path);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

class ViewerProcess {
public:
    // withDisplay false: the viewer runs without DISPLAY (headless).
    explicit ViewerProcess(const std::vector<std::string>& args, bool withDisplay = true) {
        std::string viewer = ViewerPath(), out = dir_.path() + "/stdout", err = dir_.path() + "/stderr";
        pid_ = fork();
        if (pid_ == 0) {
            if (!withDisplay) unsetenv("DISPLAY");
            if (chdir(dir_.path().c_str()) != 0) _exit(126);
            dup2(open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644), 1);
            dup2(open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644), 2);
            std::vector<char*> argv{const_cast<char*>(viewer.c_str())};
            for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
            argv.push_back(nullptr);
            execv(viewer.c_str(), argv.data());
            _exit(127);
        }
    }
    ~ViewerProcess() {
        if (pid_ > 0 && !ended_) {
            kill(pid_, SIGKILL);
            waitpid(pid_, &status_, 0);
        }
    }
    ViewerProcess(const ViewerProcess&) = delete;
    ViewerProcess& operator=(const ViewerProcess&) = delete;

    pid_t pid() const { return pid_; }
    // Waits for the end; false when it did not come in time.
    bool Wait(std::chrono::milliseconds timeout) {
        auto end = std::chrono::steady_clock::now() + timeout;
        while (!ended_ && std::chrono::steady_clock::now() < end) {
            ended_ = waitpid(pid_, &status_, WNOHANG) == pid_;
            if (!ended_) std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        return ended_;
    }
    // The exit status once it ended by exit, -1 otherwise.
    int Status() const { return ended_ && WIFEXITED(status_) ? WEXITSTATUS(status_) : -1; }
    bool ExitedWith(int code) const { return Status() == code; }
    void Signal(int sig) { kill(pid_, sig); }
    std::string Out() const { return ReadWholeFile(dir_.path() + "/stdout"); }
    std::string Err() const { return ReadWholeFile(dir_.path() + "/stderr"); }
    const std::string& dir() const { return dir_.path(); }

private:
    TempDir dir_;
    pid_t pid_ = -1;
    int status_ = -1;
    bool ended_ = false;
};

}  // namespace tamsk::testing
