// Recording onto a disk that fills up and frees again: a small tmpfs the
// test mounts in a mount namespace of its own (skipped where that is
// refused, as it is without the right to mount).
#include <gtest/gtest.h>
#include <fcntl.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>
#include <vector>

#include "media/player.h"
#include "platform/debug/debug.h"
#include "shell/control.h"
#include "tests/support/support.h"
#include "tests/support/video_support.h"

namespace tamsk::testing {
namespace {

using namespace std::chrono_literals;

// A tmpfs of the given size at path, private to this process.
class SmallDisk {
public:
    SmallDisk(const std::string& path, size_t bytes) : path_(path) {
        if (unshare(CLONE_NEWNS) != 0) {
            refused_ = std::string("unshare: ") + std::strerror(errno);
            return;
        }
        if (mount("none", "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) {
            refused_ = std::string("private mounts: ") + std::strerror(errno);
            return;
        }
        std::string options = "size=" + std::to_string(bytes);
        if (mount("tamsk-test", path.c_str(), "tmpfs", MS_NOSUID | MS_NODEV, options.c_str()) != 0) {
            refused_ = std::string("mount: ") + std::strerror(errno);
            return;
        }
        mounted_ = true;
    }
    ~SmallDisk() {
        if (mounted_) umount2(path_.c_str(), MNT_DETACH);
    }
    bool mounted() const { return mounted_; }
    const std::string& refused() const { return refused_; }
    // Bytes still free.
    int64_t Free() const {
        struct statvfs s;
        return statvfs(path_.c_str(), &s) == 0 ? static_cast<int64_t>(s.f_bavail) * s.f_frsize : 0;
    }

private:
    std::string path_;
    bool mounted_ = false;
    std::string refused_;
};

// Fills a file until no more than `leave` bytes are free.
bool Fill(const std::string& file, const SmallDisk& disk, int64_t leave) {
    int fd = open(file.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (fd < 0) return false;
    std::vector<char> block(4096, 'f');
    while (disk.Free() > leave && write(fd, block.data(), block.size()) > 0) {
    }
    close(fd);
    return true;
}

// The "recording:" lines of the debug channel.
class RecordingLines {
public:
    RecordingLines() {
        SetDebugCapture([this](const std::string& s) {
            if (s.rfind("recording:", 0) != 0) return;
            std::lock_guard<std::mutex> g(mutex_);
            lines_.push_back(s);
        });
    }
    ~RecordingLines() { SetDebugCapture({}); }
    int Count(const std::string& what) {
        std::lock_guard<std::mutex> g(mutex_);
        int n = 0;
        for (const auto& l : lines_)
            if (l.find(what) != std::string::npos) ++n;
        return n;
    }
    std::string All() {
        std::lock_guard<std::mutex> g(mutex_);
        std::string out;
        for (const auto& l : lines_) out += l;
        return out;
    }

private:
    std::mutex mutex_;
    std::vector<std::string> lines_;
};

// The disk fills while a file is written: that file is ended with its
// index and stays readable, the failure is reported once with its cause, no empty files
// pile up while the disk stays full (a start is tried at most once a
// second and a failed one leaves nothing), and recording resumes by itself
// once there is room again.
TEST(RecordingOnAFullDisk, EndsTheFileReportsOnceAndResumesWhenSpaceReturns) {
    std::string clip = BarsClip("fulldisk-mjpeg.avi", 640, 480, 1500, "-c:v mjpeg -q:v 3");
    ASSERT_FALSE(clip.empty());
    TempDir tmp;
    std::string dir = tmp.path() + "/disk";
    ASSERT_EQ(mkdir(dir.c_str(), 0755), 0);
    SmallDisk disk(dir, 4 << 20);
    if (!disk.mounted()) GTEST_SKIP() << "no tmpfs of our own here (" << disk.refused() << ")";
    std::string filler = dir + "/filler";
    ASSERT_TRUE(Fill(filler, disk, 300 << 10));

    RecordingLines lines;
    ViewerControl viewer(320, 240);
    HostString d(dir);
    ASSERT_EQ(viewer->get_SaveAVI(d, nullptr), S_OK);
    viewer.Play(clip);
    ASSERT_TRUE(WaitUntil([&] { return lines.Count("cannot write to") > 0; }, 20s)) << lines.All();
    // Three seconds of a full disk: three tries at most, none leaving a file.
    ASSERT_TRUE(viewer.WaitForPictures(1, 5s));
    WaitUntil([] { return false; }, 3s);
    EXPECT_EQ(viewer->player.recording, 0);
    // A try may be under way as the folder is listed; it takes the file it
    // made away again within moments, so only a file left behind stays.
    std::vector<std::string> files;
    WaitUntil([&] { return (files = FilesIn(dir, ".avi")).size() == 1; }, 2s);
    ASSERT_EQ(files.size(), 1u) << lines.All();
    std::string first = files[0];
    EXPECT_EQ(lines.Count("cannot write to"), 1) << lines.All();
    EXPECT_LE(lines.Count("cannot write the header"), 1) << lines.All();
    EXPECT_NE(lines.All().find("No space left on device"), std::string::npos) << lines.All();

    // Room again: a new file starts within a second or so and is whole.
    ASSERT_EQ(unlink(filler.c_str()), 0);
    ASSERT_TRUE(WaitUntil([&] { return viewer->player.recording == 1; }, 5s)) << lines.All();
    ASSERT_TRUE(viewer.WaitForPictures(25, 10s));
    viewer.Stop();
    files = FilesIn(dir, ".avi");
    ASSERT_EQ(files.size(), 2u);
    std::string second = files[0] == first ? files[1] : files[0];
    // The file the disk ended is whole: every packet in it decodes and
    // its header counts them (the index and sizes found room at the end).
    int64_t frames = ProbeFrameCount(first);
    EXPECT_GT(frames, 0) << "the file the disk ended is unreadable";
    EXPECT_EQ(DecodeErrors(first), "");
    std::string counted;
    RunCommand("ffprobe -v error -select_streams v:0 -show_entries stream=nb_frames -of csv=p=0 '" + first + "'",
               &counted);
    EXPECT_EQ(std::atoll(counted.c_str()), frames) << "header says " << counted;
    EXPECT_EQ(DecodeErrors(second), "");
    // The room allocated ahead of the data was given back at the close.
    struct stat st;
    ASSERT_EQ(stat(second.c_str(), &st), 0);
    EXPECT_LE(static_cast<int64_t>(st.st_blocks) * 512, static_cast<int64_t>(st.st_size) + 8192);
    EXPECT_GT(ProbeFrameCount(second), 20);
}

}  // namespace
}  // namespace tamsk::testing
