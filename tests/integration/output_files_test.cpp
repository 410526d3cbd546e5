// What the host names as a snapshot file or recording directory never
// reaches beyond it: a FIFO there never holds up the control, a symlink is
// never followed, and a recording is written only through the file it
// created, whatever is swapped in under its name.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <ctime>
#include <fstream>
#include <sstream>
#include <thread>

#include "media/player.h"
#include "shell/control.h"
#include "tests/support/support.h"
#include "tests/support/video_support.h"

namespace tamsk::testing {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

#ifdef TAMSK_SANITIZED
constexpr auto kStopBound = 400ms;
#else
constexpr auto kStopBound = 100ms;
#endif

std::string Clip() { return BarsClip("outputs-mjpeg.avi", 320, 240, 500, "-c:v mjpeg -q:v 6"); }

std::string ReadAll(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

bool IsFifo(const std::string& path) {
    struct stat st;
    return lstat(path.c_str(), &st) == 0 && S_ISFIFO(st.st_mode);
}

// How long Stop took.
Clock::duration TimedStop(ViewerControl& viewer) {
    auto start = Clock::now();
    viewer.Stop();
    return Clock::now() - start;
}

// The recording names of this minute and the next, plus the numbered ones
// a clash gives, each a FIFO.
void PlantFifos(const std::string& dir, int perMinute) {
    std::time_t now = std::time(nullptr);
    for (std::time_t t : {now, now + 60}) {
        std::tm when;
        localtime_r(&t, &when);
        for (int n = 1; n <= perMinute; ++n) {
            char name[64];
            if (n == 1)
                std::strftime(name, sizeof name, "%Y%m%d%H%M.avi", &when);
            else
                std::snprintf(name, sizeof name, "%04d%02d%02d%02d%02d-%d.avi", when.tm_year + 1900, when.tm_mon + 1,
                              when.tm_mday, when.tm_hour, when.tm_min, n);
            mkfifo((dir + "/" + name).c_str(), 0644);
        }
    }
}

// A snapshot name that is a FIFO, with and without a reader holding it
// open, or a symlink to a file elsewhere: nothing is written there, the
// request is dropped, the pictures keep coming and Stop is prompt.
TEST(SnapshotPath, ThatIsNoRegularFileIsLeftAloneAndNeverBlocks) {
    std::string clip = Clip();
    ASSERT_FALSE(clip.empty());
    TempDir tmp;
    std::string fifo = tmp.path() + "/still.jpg";
    ASSERT_EQ(mkfifo(fifo.c_str(), 0644), 0);
    std::string outside = tmp.path() + "/outside.txt";
    std::ofstream(outside) << "not a snapshot";
    std::string link = tmp.path() + "/link.jpg";
    ASSERT_EQ(symlink(outside.c_str(), link.c_str()), 0);

    struct Case {
        std::string path;
        bool reader;
        const char* what;
    } cases[] = {
        {fifo, false, "a FIFO without a reader"},
        {fifo, true, "a FIFO with a reader"},
        {link, false, "a symlink"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        int reader = c.reader ? open(fifo.c_str(), O_RDONLY | O_NONBLOCK) : -1;
        ViewerControl viewer(320, 240);
        viewer.Play(clip);
        ASSERT_TRUE(viewer.WaitForPictures(3, 10s));
        HostString name(c.path);
        viewer->get_SaveJPG(name, nullptr);
        EXPECT_TRUE(viewer.WaitForPictures(10, 5s)) << "the video thread is held up";
        EXPECT_STREQ(viewer->player.snapshotPath, "");
        EXPECT_LT(TimedStop(viewer), kStopBound);
        if (reader >= 0) {
            char b[16];
            EXPECT_LE(read(reader, b, sizeof b), 0) << "bytes reached the FIFO";
            close(reader);
        }
        EXPECT_TRUE(IsFifo(fifo));
        EXPECT_EQ(ReadAll(outside), "not a snapshot");
    }
}

// FIFOs under every name a recording of this minute or the next could
// take first: none is opened, the recording goes under the next free name
// and Stop is prompt.
TEST(RecordingDirectory, WithFifosUnderItsNamesNeverBlocks) {
    std::string clip = Clip();
    ASSERT_FALSE(clip.empty());
    TempDir tmp;
    PlantFifos(tmp.path(), 3);
    ViewerControl viewer(320, 240);
    HostString dir(tmp.path());
    viewer->get_SaveAVI(dir, nullptr);
    viewer.Play(clip);
    ASSERT_TRUE(viewer.WaitForPictures(25, 10s));
    EXPECT_EQ(viewer->player.recording, 1);
    EXPECT_LT(TimedStop(viewer), kStopBound);
    int fifos = 0, recordings = 0;
    for (const std::string& f : FilesIn(tmp.path(), ".avi")) {
        if (IsFifo(f))
            ++fifos;
        else
            ++recordings;
    }
    EXPECT_EQ(fifos, 6);
    EXPECT_EQ(recordings, 1);
}

// Replaces every recording the moment it appears by a symlink to a file
// outside the directory, as a hostile process with write access to the
// directory could.
class SymlinkSwapper {
public:
    SymlinkSwapper(const std::string& dir, const std::string& target) : dir_(dir), target_(target) {
        fd_ = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
        if (fd_ >= 0) inotify_add_watch(fd_, dir.c_str(), IN_CREATE);
        thread_ = std::thread([this] { Run(); });
    }
    ~SymlinkSwapper() {
        stop_ = true;
        thread_.join();
        if (fd_ >= 0) close(fd_);
    }
    int swaps() const { return swaps_.load(); }
    bool watching() const { return fd_ >= 0; }

private:
    void Run() {
        alignas(inotify_event) char buf[4096];
        auto end = Clock::now() + 60s;
        while (!stop_ && Clock::now() < end) {
            // Woken the moment a name appears: the swap has to fall between
            // the recorder's create and whatever it does next.
            pollfd p = {fd_, POLLIN, 0};
            if (fd_ < 0 || poll(&p, 1, 10) <= 0) continue;
            ssize_t n = read(fd_, buf, sizeof buf);
            if (n <= 0) continue;
            for (char* p = buf; p < buf + n;) {
                auto* e = reinterpret_cast<inotify_event*>(p);
                std::string name = e->len ? e->name : "";
                p += sizeof(inotify_event) + e->len;
                if (name.size() < 4 || name.compare(name.size() - 4, 4, ".avi") != 0) continue;
                std::string temp = dir_ + "/.swap";
                unlink(temp.c_str());
                if (symlink(target_.c_str(), temp.c_str()) == 0 && rename(temp.c_str(), (dir_ + "/" + name).c_str()) == 0)
                    swaps_++;
            }
        }
    }
    std::string dir_, target_;
    int fd_ = -1;
    std::atomic<bool> stop_{false};
    std::atomic<int> swaps_{0};
    std::thread thread_;
};

TEST(RecordingDirectory, SymlinksSwappedInAtTheStartReachNothingOutside) {
    std::string clip = Clip();
    ASSERT_FALSE(clip.empty());
    TempDir tmp;
    std::string dir = tmp.path() + "/rec";
    ASSERT_EQ(mkdir(dir.c_str(), 0755), 0);
    std::string outside = tmp.path() + "/precious.dat";
    std::ofstream(outside) << "nothing may change this";
    struct stat before;
    ASSERT_EQ(stat(outside.c_str(), &before), 0);

    ViewerControl viewer(320, 240);
    viewer->player.recordLimitBytes = 1;  // a new file at every key packet
    HostString d(dir);
    viewer->get_SaveAVI(d, nullptr);
    {
        SymlinkSwapper swapper(dir, outside);
        ASSERT_TRUE(swapper.watching());
        viewer.Play(clip);
        ASSERT_TRUE(viewer.WaitForPictures(50, 20s));
        viewer.Stop();
        EXPECT_GE(swapper.swaps(), 10) << "the race was not run";
    }
    struct stat after;
    ASSERT_EQ(stat(outside.c_str(), &after), 0);
    EXPECT_EQ(ReadAll(outside), "nothing may change this");
    EXPECT_EQ(after.st_mtim.tv_sec, before.st_mtim.tv_sec);
    EXPECT_EQ(after.st_mtim.tv_nsec, before.st_mtim.tv_nsec);
    EXPECT_EQ(after.st_size, before.st_size);
}

}  // namespace
}  // namespace tamsk::testing
