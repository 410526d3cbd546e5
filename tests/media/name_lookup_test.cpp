// Stop while a host name is being looked up. The lookup goes to a DNS
// server that never answers: a socket on 127.0.0.1:53 in a private network
// and mount namespace whose resolver file names it. Skipped where the
// namespaces cannot be made.
#include <fcntl.h>
#include <net/if.h>
#include <netinet/in.h>
#include <sched.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/mount.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <string>
#include <thread>

#include "media/player.h"
#include "platform/sync/sync.h"
#include "tests/support/support.h"

namespace tamsk {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

constexpr int kSkip = 77;

bool WriteText(const std::string& path, const std::string& text) {
    int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0) return false;
    bool ok = write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size());
    close(fd);
    return ok;
}

// In the child: the namespaces, the resolver files and the silent server.
// Returns 0 when all is in place, kSkip where the system refuses a step.
int MakeSilentResolver(const std::string& dir) {
    const uid_t uid = geteuid();
    const gid_t gid = getegid();
    int flags = CLONE_NEWNS | CLONE_NEWNET;
    if (uid != 0) flags |= CLONE_NEWUSER;
    if (unshare(flags) != 0) return kSkip;
    if (uid != 0) {
        if (!WriteText("/proc/self/setgroups", "deny") ||
            !WriteText("/proc/self/uid_map", "0 " + std::to_string(uid) + " 1") ||
            !WriteText("/proc/self/gid_map", "0 " + std::to_string(gid) + " 1"))
            return kSkip;
    }
    if (mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) return kSkip;
    if (mount((dir + "/resolv.conf").c_str(), "/etc/resolv.conf", nullptr, MS_BIND, nullptr) != 0) return kSkip;
    // Names go to DNS alone (no files, no multicast lookups) where the
    // system has a switch file.
    if (access("/etc/nsswitch.conf", F_OK) == 0 &&
        mount((dir + "/nsswitch.conf").c_str(), "/etc/nsswitch.conf", nullptr, MS_BIND, nullptr) != 0)
        return kSkip;

    int s = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    ifreq ifr{};
    std::strncpy(ifr.ifr_name, "lo", IFNAMSIZ - 1);
    if (s < 0 || ioctl(s, SIOCGIFFLAGS, &ifr) != 0) return kSkip;
    ifr.ifr_flags = static_cast<short>(ifr.ifr_flags | IFF_UP);
    if (ioctl(s, SIOCSIFFLAGS, &ifr) != 0) return kSkip;
    close(s);

    // The server: a socket that takes the queries and never answers.
    int dns = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(53);
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (dns < 0 || bind(dns, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) return kSkip;
    return 0;  // the socket stays open until the child ends
}

// In the child: the read thread opening each address, stopped while the
// name is being looked up. Returns 0 when every stop was prompt.
int StopWhileResolving() {
    const char* urls[] = {"http://camera.tamsk-test:8080/video.mjpg", "rtsp://camera.tamsk-test:554/stream"};
    for (const char* url : urls) {
        PlayerContext p;
        std::snprintf(p.url, sizeof p.url, "%s", url);
        Thread reader;
        if (!reader.Start(RunReadThread, &p)) return 10;
        std::this_thread::sleep_for(300ms);
        if (!reader.IsActive() || p.stats.openAttempts.load() != 1 || p.stats.opens.load() != 0) {
            std::fprintf(stderr, "%s: the open did not wait for the name\n", url);
            return 11;
        }
        const auto start = Clock::now();
        p.stopRequested = 1;
        reader.Join();
        const auto took = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start);
        if (took >= 100ms) {
            std::fprintf(stderr, "%s: Stop took %lld ms\n", url, static_cast<long long>(took.count()));
            return 12;
        }
    }
    return 0;
}

TEST(NameLookup, StopWhileANameIsResolving) {
    testing::TempDir dir;
    ASSERT_TRUE(WriteText(dir.path() + "/resolv.conf", "nameserver 127.0.0.1\noptions timeout:10 attempts:1\n"));
    ASSERT_TRUE(WriteText(dir.path() + "/nsswitch.conf", "hosts: dns\n"));

    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        int r = MakeSilentResolver(dir.path());
        _exit(r != 0 ? r : StopWhileResolving());
    }
    // Bounded: a child still running after 30 s has hung.
    int status = 0;
    const auto end = Clock::now() + 30s;
    pid_t done = 0;
    while ((done = waitpid(child, &status, WNOHANG)) == 0 && Clock::now() < end) std::this_thread::sleep_for(10ms);
    if (done == 0) {
        kill(child, SIGKILL);
        waitpid(child, &status, 0);
        FAIL() << "the child hung";
    }
    ASSERT_TRUE(WIFEXITED(status));
    if (WEXITSTATUS(status) == kSkip) GTEST_SKIP() << "no private network and mount namespace here";
    EXPECT_EQ(WEXITSTATUS(status), 0);
}

}  // namespace
}  // namespace tamsk
