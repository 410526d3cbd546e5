// Helpers the benchmark programs share: CPU clocks, sample clips made with
// the ffmpeg program, a control playing a URL, and the per-thread scheduler
// counters of this process.
#pragma once

#include <dirent.h>
#include <signal.h>
#include <sys/wait.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "platform/com/com.h"
#include "platform/window/window.h"
#include "shell/control.h"

namespace tamsk::bench {

inline double CpuSeconds(int who) {
    rusage u;
    getrusage(who, &u);
    return u.ru_utime.tv_sec + u.ru_stime.tv_sec + (u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

inline double NowSeconds() {
    return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

// A clip made once into the build's sample folder.
inline std::string Sample(const std::string& name, const std::string& args) {
    std::string dir = TAMSK_SAMPLE_DIR;
    std::string path = dir + "/" + name;
    struct stat st;
    if (stat(path.c_str(), &st) == 0) return path;
    std::string cmd = "mkdir -p '" + dir + "' && ffmpeg -y -hide_banner -loglevel error -nostdin " + args + " '" +
                      path + ".part.' && mv '" + path + ".part.' '" + path + "'";
    // The output format comes from the arguments, not the odd name.
    if (std::system(cmd.c_str()) != 0) return "";
    return path;
}

// A windowed control of w x h, started on url.
inline CVeltro* StartControl(const std::string& url, int32_t w, int32_t h) {
    CVeltro* control = CVeltro::Create();
    control->ActivateInPlace(w, h);
    BSTR b = Utf8ToBstr(url);
    LONG v = 0;
    control->get_Play(b, &v);
    SysFreeString(b);
    return control;
}

// A control of w x h in an X top-level window of its own (*top), started on
// url: what it shows reaches the X server.
inline CVeltro* StartControlOnScreen(const std::string& url, int32_t w, int32_t h, unsigned long* top) {
    *top = CreateX11TopLevel(w, h, "tamsk bench");
    CVeltro* control = CVeltro::Create();
    control->ActivateInPlace(w, h, *top, 0, 0);
    BSTR b = Utf8ToBstr(url);
    LONG v = 0;
    control->get_Play(b, &v);
    SysFreeString(b);
    return control;
}

// Seconds Stop took.
inline double StopControl(CVeltro* control) {
    LONG v = 0;
    double t0 = NowSeconds();
    control->get_Stop(0, &v);
    double took = NowSeconds() - t0;
    control->Deactivate();
    MessageLoop::ForCurrentThread().Pump();
    control->Release();
    return took;
}

// Pumps the calling thread's messages until cond holds or seconds pass.
template <class Cond>
bool PumpUntil(Cond cond, double seconds) {
    double end = NowSeconds() + seconds;
    while (!cond()) {
        if (NowSeconds() > end) return false;
        MessageLoop::ForCurrentThread().WaitAndPump(5);
    }
    return true;
}

// Time on a CPU and context switches (each one a wakeup of a thread that
// slept, or a preemption) of every thread of this process but the calling
// one. Threads that ended in between are not counted.
struct ThreadCounters {
    double cpuSeconds = 0;
    long long switches = 0;
};

inline ThreadCounters ReadThreadCounters() {
    ThreadCounters out;
    const std::string self = std::to_string(gettid());
    DIR* d = opendir("/proc/self/task");
    if (!d) return out;
    while (dirent* e = readdir(d)) {
        std::string tid = e->d_name;
        if (tid == "." || tid == ".." || tid == self) continue;
        std::ifstream sched("/proc/self/task/" + tid + "/schedstat");
        long long runNs = 0;
        if (sched >> runNs) out.cpuSeconds += runNs / 1e9;
        std::ifstream status("/proc/self/task/" + tid + "/status");
        std::string line;
        while (std::getline(status, line)) {
            if (line.rfind("voluntary_ctxt_switches:", 0) == 0 || line.rfind("nonvoluntary_ctxt_switches:", 0) == 0)
                out.switches += std::atoll(line.substr(line.find(':') + 1).c_str());
        }
    }
    closedir(d);
    return out;
}

// Resident memory of this process in KiB.
inline long ResidentKiB() {
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line))
        if (line.rfind("VmRSS:", 0) == 0) return std::atol(line.substr(6).c_str());
    return 0;
}

// Proportional set size of this process (/proc/self/smaps_rollup).
inline long PssKiB(const std::string& pid = "self") {
    std::ifstream f("/proc/" + pid + "/smaps_rollup");
    std::string line;
    while (std::getline(f, line))
        if (line.rfind("Pss:", 0) == 0) return std::atol(line.substr(4).c_str());
    return 0;
}

// Starts an Xvfb of 1920 x 1080 x 24 and points DISPLAY at it; its pid, or
// -1 when none could be started.
inline pid_t StartXvfb() {
    int fds[2];
    if (pipe(fds) != 0) return -1;
    pid_t pid = fork();
    if (pid == 0) {
        close(fds[0]);
        std::string fd = std::to_string(fds[1]);
        execlp("Xvfb", "Xvfb", "-displayfd", fd.c_str(), "-nolisten", "tcp", "-screen", "0", "1920x1080x24",
               static_cast<char*>(nullptr));
        _exit(127);
    }
    close(fds[1]);
    // The number comes once the server is ready, ended by a newline.
    char number[16] = {};
    size_t got = 0;
    while (got < sizeof number - 1 && !std::strchr(number, '\n')) {
        ssize_t n = read(fds[0], number + got, sizeof number - 1 - got);
        if (n <= 0) break;
        got += static_cast<size_t>(n);
    }
    close(fds[0]);
    if (!std::strchr(number, '\n')) return -1;
    number[strcspn(number, "\n")] = 0;
    setenv("DISPLAY", (std::string(":") + number).c_str(), 1);
    return pid;
}

// A display to show on: DISPLAY when set (0), else an Xvfb of this
// process's own (its pid, for EndXvfb); -1 with a message when neither.
inline pid_t EnsureDisplay(const char* who) {
    const char* display = getenv("DISPLAY");
    if (display && *display) return 0;
    pid_t xvfb = StartXvfb();
    if (xvfb <= 0) {
        std::fprintf(stderr, "%s: no DISPLAY and no Xvfb\n", who);
        return -1;
    }
    return xvfb;
}

// command with every key of fills replaced by its value.
inline std::string FillIn(std::string command, const std::vector<std::pair<std::string, std::string>>& fills) {
    for (const auto& [key, value] : fills)
        for (size_t at; (at = command.find(key)) != std::string::npos;) command.replace(at, key.size(), value);
    return command;
}

// Starts a shell command line (exec'd, so the pid is the program's own).
inline pid_t SpawnShell(const std::string& command) {
    pid_t pid = fork();
    if (pid == 0) {
        execl("/bin/sh", "sh", "-c", ("exec " + command).c_str(), static_cast<char*>(nullptr));
        _exit(127);
    }
    return pid;
}

// Sends sig and waits up to 5 s for the process to end, then kills it.
inline void EndProcess(pid_t pid, int sig = SIGTERM) {
    if (pid <= 0) return;
    kill(pid, sig);
    for (int i = 0; i < 50; ++i) {
        if (waitpid(pid, nullptr, WNOHANG) == pid) return;
        usleep(100000);
    }
    kill(pid, SIGKILL);
    waitpid(pid, nullptr, 0);
}

// CPU seconds (user + system, all its threads, ended ones included) a
// process has used so far, from /proc/PID/stat; -1 when it is gone.
inline double ProcessCpuSeconds(pid_t pid) {
    std::ifstream f("/proc/" + std::to_string(pid) + "/stat");
    std::string stat;
    if (!std::getline(f, stat)) return -1;
    // The name in parentheses may hold spaces: fields are counted after it.
    size_t close = stat.rfind(')');
    if (close == std::string::npos) return -1;
    std::istringstream rest(stat.substr(close + 2));
    std::string field;
    unsigned long long utime = 0, stime = 0;
    for (int i = 3; i <= 15 && rest >> field; ++i) {
        if (i == 14) utime = std::strtoull(field.c_str(), nullptr, 10);
        if (i == 15) stime = std::strtoull(field.c_str(), nullptr, 10);
    }
    return static_cast<double>(utime + stime) / static_cast<double>(sysconf(_SC_CLK_TCK));
}

// The "rendered: R" counts of fpsdisplaysink's lines in a gst-launch -v
// log, in order.
inline std::vector<long> GstRendered(const std::string& log) {
    std::ifstream f(log);
    std::string line;
    std::vector<long> rendered;
    while (std::getline(f, line)) {
        size_t at = line.find("rendered: ");
        if (at != std::string::npos) rendered.push_back(std::atol(line.c_str() + at + 10));
    }
    return rendered;
}

inline void EndXvfb(pid_t xvfb) {
    if (xvfb <= 0) return;
    kill(xvfb, SIGTERM);
    waitpid(xvfb, nullptr, 0);
}

}  // namespace tamsk::bench
