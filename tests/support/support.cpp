/*
 * Gives the tests their outside resources: sample media made by ffmpeg and kept between runs,
 * child processes, local ports and temporary directories. SamplePath runs ffmpeg through
 * RunCommand, which waits for the command to end, while Process leaves its command running in a
 * group of its own until Kill. WaitForPort polls for a server to come up, and WaitUntil polls a
 * condition while pumping the calling thread's message loop.
 */
#include "tests/support/support.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <thread>

#include "platform/window/window.h"

namespace tamsk::testing {

namespace fs = std::filesystem;

std::string SamplePath(const std::string& name, const std::string& ffmpegArgs) {
    // Keeps threads of this process from making the same sample twice; the rename below covers
    // other processes.
    static std::mutex mutex;
    std::lock_guard<std::mutex> g(mutex);
    fs::path dir = TAMSK_SAMPLE_DIR;
    std::error_code ec;
    fs::create_directories(dir, ec);
    fs::path target = dir / name;
    // An existing file is returned whatever ffmpegArgs says, so different arguments need a
    // different name.
    if (fs::exists(target)) return target.string();
    // Made under a unique temporary name, then renamed, so that test programs
    // running side by side never see half a file.
    std::string ext = target.extension().string();
    fs::path tmp = dir / (".tmp-" + std::to_string(getpid()) + "-" + name);
    // The format is named explicitly from the extension, with the bare extension as the fallback:
    // ".flac" gives "flac".
    std::string cmd = "ffmpeg -y -hide_banner -loglevel error -nostdin " + ffmpegArgs + " -f " +
                      (ext == ".mp4" || ext == ".mov" ? std::string("mp4")
                       : ext == ".ts"                 ? std::string("mpegts")
                       : ext == ".avi"                ? std::string("avi")
                       : ext == ".mkv"                ? std::string("matroska")
                       : ext == ".webm"               ? std::string("webm")
                       : ext == ".wav"                ? std::string("wav")
                       : ext == ".mp3"                ? std::string("mp3")
                       : ext == ".aac"                ? std::string("adts")
                       : ext == ".mjpeg"              ? std::string("mjpeg")
                       : ext == ".h264"               ? std::string("h264")
                                                      : ext.substr(ext.empty() ? 0 : 1)) +
                      " '" + tmp.string() + "' </dev/null";
    if (RunCommand(cmd) != 0) {
        fs::remove(tmp, ec);
        return "";
    }
    fs::rename(tmp, target, ec);
    if (ec) return "";
    return target.string();
}

// Collects standard output only. A command ended by a signal gives -1, like one that couldn't be
// started.
int RunCommand(const std::string& command, std::string* output) {
    FILE* p = popen(command.c_str(), "r");
    if (!p) return -1;
    char buf[4096];
    size_t n;
    // Read to the end even when no output is wanted, so the command can't block on a full pipe.
    while ((n = fread(buf, 1, sizeof buf, p)) > 0)
        if (output) output->append(buf, n);
    int status = pclose(p);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

Process::Process(const std::string& command) {
    pid_ = fork();
    if (pid_ == 0) {
        // Parent and child both set the group, so it exists whichever of them runs first. Signal
        // and Kill rely on it to reach what the shell starts as well.
        setpgid(0, 0);
        int devnull = open("/dev/null", O_RDWR);
        if (devnull >= 0) {
            dup2(devnull, 0);
            if (!getenv("TAMSK_PEER_OUTPUT")) {
                dup2(devnull, 1);
                dup2(devnull, 2);
            }
        }
        execl("/bin/sh", "sh", "-c", command.c_str(), static_cast<char*>(nullptr));
        // Reached only if execl fails; _exit skips the exit handlers and buffers copied from the
        // test process.
        _exit(127);
    }
    if (pid_ > 0) setpgid(pid_, pid_);
}

Process::~Process() { Kill(); }

bool Process::Running() {
    if (pid_ <= 0) return false;
    int status;
    pid_t r = waitpid(pid_, &status, WNOHANG);
    if (r == pid_) {
        // waitpid has reaped the child, so its id may be reused; clearing it keeps Signal and Kill
        // away from a stranger.
        pid_ = -1;
        return false;
    }
    return true;
}

void Process::Signal(int sig) {
    if (pid_ > 0) kill(-pid_, sig);
}

void Process::Kill() {
    if (pid_ <= 0) return;
    kill(-pid_, SIGCONT);
    kill(-pid_, SIGKILL);
    int status;
    waitpid(pid_, &status, 0);
    pid_ = -1;
}

int FreePort() {
    int s = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // Port 0 lets the kernel choose, and getsockname reads the choice back.
    a.sin_port = 0;
    bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a);
    socklen_t len = sizeof a;
    getsockname(s, reinterpret_cast<sockaddr*>(&a), &len);
    int port = ntohs(a.sin_port);
    close(s);
    return port;
}

bool WaitForPort(int port, std::chrono::milliseconds timeout) {
    auto end = std::chrono::steady_clock::now() + timeout;
    while (std::chrono::steady_clock::now() < end) {
        int s = socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        a.sin_port = htons(port);
        // A successful probe is a real connection that closes at once, so the server sees one
        // extra client.
        int r = connect(s, reinterpret_cast<sockaddr*>(&a), sizeof a);
        close(s);
        if (r == 0) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return false;
}

bool WaitUntil(const std::function<bool()>& cond, std::chrono::milliseconds timeout) {
    auto end = std::chrono::steady_clock::now() + timeout;
    while (true) {
        // Pumped before the test, so events already waiting count. The condition is checked at
        // least once, even with a timeout of zero, and once more after the last wait.
        MessageLoop::ForCurrentThread().Pump();
        if (cond()) return true;
        if (std::chrono::steady_clock::now() >= end) return false;
        MessageLoop::ForCurrentThread().WaitAndPump(5);
    }
}

TempDir::TempDir() {
    fs::path base = fs::path(TAMSK_SAMPLE_DIR).parent_path() / "tmp";
    std::error_code ec;
    fs::create_directories(base, ec);
    std::string templ = (base / "t-XXXXXX").string();
    // mkdtemp overwrites the X characters in place, so it needs a writable, terminated buffer. On
    // failure path_ stays empty and the destructor removes nothing.
    std::vector<char> buf(templ.begin(), templ.end());
    buf.push_back(0);
    if (mkdtemp(buf.data())) path_ = buf.data();
}

TempDir::~TempDir() {
    std::error_code ec;
    if (!path_.empty()) {
        // A test may have made it read-only.
        chmod(path_.c_str(), 0755);
        fs::remove_all(path_, ec);
    }
}

}  // namespace tamsk::testing
