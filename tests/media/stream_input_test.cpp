// Local inputs that are not regular files: a FIFO, "pipe:0" and
// "/proc/self/fd/0". They play what is written into them, and Stop is
// prompt however long they wait for a writer or for data.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <fstream>
#include <iterator>
#include <thread>
#include <vector>

#include "media/player.h"
#include "tests/support/playback_support.h"

namespace tamsk {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using testing::PlaybackTest;

std::vector<char> ClipBytes() {
    const std::string path = testing::SamplePath(
        "stream-input-1s.ts", "-f lavfi -i testsrc=size=160x120:rate=25 -t 1 -c:v mpeg4 -q:v 5 -f mpegts");
    std::ifstream in(path, std::ios::binary);
    return std::vector<char>((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

enum class Source { Fifo, FileFifo, Pipe0, ProcFd0 };
enum class Writer {
    None,    // nobody ever opens the other end
    Silent,  // opens it, writes a few bytes, then nothing
    Clip,    // writes a whole clip and closes
};

// The input of one case: a FIFO in a fresh directory, or a pipe put in
// place of standard input for the case's duration.
class StreamSource {
public:
    StreamSource(Source source, Writer writer) : writer_(writer) {
        if (source == Source::Fifo || source == Source::FileFifo) {
            fifo_ = dir_.path() + "/in.fifo";
            EXPECT_EQ(mkfifo(fifo_.c_str(), 0600), 0);
            url = source == Source::Fifo ? fifo_ : "file:" + fifo_;
        } else {
            int fds[2];
            EXPECT_EQ(pipe(fds), 0);
            savedStdin_ = dup(0);
            dup2(fds[0], 0);
            close(fds[0]);
            writeFd_ = fds[1];
            url = source == Source::Pipe0 ? "pipe:0" : "/proc/self/fd/0";
        }
        if (writer_ != Writer::None) thread_ = std::thread([this] { Write(); });
    }
    ~StreamSource() {
        done_ = true;
        if (!fifo_.empty() && writer_ != Writer::None) {
            // A writer still waiting for its reader is let go by opening it.
            int unblock = open(fifo_.c_str(), O_RDONLY | O_NONBLOCK);
            if (thread_.joinable()) thread_.join();
            if (unblock >= 0) close(unblock);
        }
        if (thread_.joinable()) thread_.join();
        if (writeFd_ >= 0) close(writeFd_);
        if (savedStdin_ >= 0) {
            dup2(savedStdin_, 0);
            close(savedStdin_);
        }
    }
    std::string url;

private:
    void Write() {
        int fd = writeFd_;
        if (!fifo_.empty()) fd = open(fifo_.c_str(), O_WRONLY);  // waits for the reader
        if (fd < 0) return;
        if (writer_ == Writer::Clip) {
            std::vector<char> clip = ClipBytes();
            size_t at = 0;
            while (at < clip.size() && !done_) {
                ssize_t n = write(fd, clip.data() + at, clip.size() - at);
                if (n <= 0) break;
                at += static_cast<size_t>(n);
            }
        } else {
            (void)!write(fd, "\x47\x40\x00\x10", 4);  // the start of a transport stream packet
            while (!done_) std::this_thread::sleep_for(5ms);
        }
        if (fd == writeFd_) writeFd_ = -1;
        close(fd);
    }

    testing::TempDir dir_;
    std::string fifo_;
    Writer writer_;
    int savedStdin_ = -1;
    int writeFd_ = -1;
    std::atomic<bool> done_{false};
    std::thread thread_;
};

class StreamInputTest : public PlaybackTest {};

TEST_F(StreamInputTest, PlaysAndStopsPromptly) {
    struct Case {
        const char* name;
        Source source;
        Writer writer;
    } cases[] = {
        {"fifo, no writer", Source::Fifo, Writer::None},
        {"fifo, silent writer", Source::Fifo, Writer::Silent},
        {"file: fifo, no writer", Source::FileFifo, Writer::None},
        {"pipe:0, silent", Source::Pipe0, Writer::Silent},
        {"/proc/self/fd/0, silent", Source::ProcFd0, Writer::Silent},
        {"fifo carrying a clip", Source::Fifo, Writer::Clip},
        {"pipe:0 carrying a clip", Source::Pipe0, Writer::Clip},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        StreamSource input(c.source, c.writer);
        const int64_t shownBefore = player().videoPicturesPresented.load();
        player().stats.opens = 0;
        Play(input.url);
        if (c.writer == Writer::Clip) {
            EXPECT_TRUE(testing::WaitUntil(
                [&] { return player().videoPicturesPresented.load() >= shownBefore + 10; }, 10s));
        } else {
            // Waiting in the open for a writer or for data.
            PumpFor(300ms);
            EXPECT_EQ(player().stats.opens.load(), 0);
        }
        const auto start = Clock::now();
        Stop();
        const auto took = Clock::now() - start;
        EXPECT_LT(took, 100ms) << std::chrono::duration_cast<std::chrono::milliseconds>(took).count() << " ms";
    }
}

}  // namespace
}  // namespace tamsk
