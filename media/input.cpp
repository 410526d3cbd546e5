// What an input may reach; interruptible reads of local inputs that are not
// regular files; opens run where a stop can leave them behind.
#include "media/input.h"

#include <malloc.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <new>
#include <string>
#include <thread>

extern "C" {
#include <libavformat/avio.h>
#include <libavformat/avformat.h>
#include <libavutil/mem.h>
}

#include "platform/debug/debug.h"

namespace tamsk {

namespace {

// Everything the control may open by name, and the network part of it.
constexpr const char* kAllProtocols = "file,gopher,http,pipe,rtmp,rtp,tcp,udp,concat";
constexpr const char* kNetworkProtocols = "gopher,http,rtmp,rtp,tcp,udp";

constexpr int kStreamBufferBytes = 32768;
constexpr int kPollMs = 10;

bool Interrupted(const AVIOInterruptCB& cb) { return cb.callback && cb.callback(cb.opaque) != 0; }

// The scheme before "://", when the address has a plain one.
std::string SchemeOf(const char* url) {
    const char* sep = std::strstr(url, "://");
    if (!sep || sep == url) return "";
    for (const char* p = url; p < sep; ++p)
        if (!(std::isalnum(static_cast<unsigned char>(*p)) || *p == '+' || *p == '-' || *p == '.')) return "";
    return std::string(url, sep);
}

struct StreamInput {
    int fd = -1;
    bool ownsFd = false;
    AVIOInterruptCB interrupted{};
};

int ReadStream(void* opaque, uint8_t* buf, int size) {
    auto* in = static_cast<StreamInput*>(opaque);
    for (;;) {
        if (Interrupted(in->interrupted)) return AVERROR_EXIT;
        pollfd p{in->fd, POLLIN, 0};
        int r = poll(&p, 1, kPollMs);
        if (r < 0 && errno != EINTR) return AVERROR(errno);
        if (r <= 0) continue;
        ssize_t n = read(in->fd, buf, static_cast<size_t>(size));
        if (n > 0) return static_cast<int>(n);
        if (n == 0) return AVERROR_EOF;
        if (errno != EAGAIN && errno != EINTR) return AVERROR(errno);
    }
}

// The descriptor "pipe:N" names, read as the library's pipe protocol does
// (no number: standard input), or -1.
int PipeDescriptor(const char* url) {
    const char* digits = url + 5;
    char* end = nullptr;
    long fd = std::strtol(digits, &end, 10);
    if (end == digits) return 0;
    return fd >= 0 && fd <= 0x7FFFFFFF ? static_cast<int>(fd) : -1;
}

}  // namespace

const char* const kFormatWhitelist =
    "mov,mp4,m4a,3gp,3g2,mj2,avi,matroska,webm,mpegts,mpeg,flv,asf,hls,mjpeg,mpjpeg,h264,h263,m4v,smjpeg,"
    "aac,mp3,wav,mulaw,rtsp,rtp,sdp";

bool IsNetworkUrl(const char* url) {
    std::string scheme = SchemeOf(url);
    return !scheme.empty() && scheme != "file";
}

const char* ProtocolWhitelistFor(const char* url) { return IsNetworkUrl(url) ? kNetworkProtocols : kAllProtocols; }

AVIOContext* OpenStreamInput(const char* url, const AVIOInterruptCB& interrupted) {
    int fd = -1;
    bool owns = false;
    if (std::strncmp(url, "pipe:", 5) == 0) {
        fd = PipeDescriptor(url);
    } else if (!std::strstr(url, "://") || std::strncmp(url, "file:", 5) == 0) {
        // The path as the library's file protocol takes it.
        const char* path = std::strncmp(url, "file:", 5) == 0 ? url + 5 : url;
        // Without O_NONBLOCK a FIFO's open waits for a writer.
        fd = open(path, O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
        owns = fd >= 0;
    }
    if (fd < 0) return nullptr;
    struct stat st {};
    if (fstat(fd, &st) != 0 || S_ISREG(st.st_mode) || S_ISDIR(st.st_mode)) {
        if (owns) close(fd);
        return nullptr;
    }
    auto* in = new (std::nothrow) StreamInput;
    auto* buffer = static_cast<uint8_t*>(av_malloc(kStreamBufferBytes));
    AVIOContext* pb = in && buffer ? avio_alloc_context(buffer, kStreamBufferBytes, 0, in, ReadStream, nullptr, nullptr)
                                   : nullptr;
    if (!pb) {
        av_free(buffer);
        delete in;
        if (owns) close(fd);
        return nullptr;
    }
    in->fd = fd;
    in->ownsFd = owns;
    in->interrupted = interrupted;
    pb->seekable = 0;
    return pb;
}

void CloseStreamInput(AVIOContext** pb) {
    if (!pb || !*pb) return;
    auto* in = static_cast<StreamInput*>((*pb)->opaque);
    if (in) {
        if (in->ownsFd) close(in->fd);
        delete in;
    }
    av_freep(&(*pb)->buffer);
    avio_context_free(pb);
}

// What the helper thread shares with the read thread. The helper holds
// it while it runs; the read thread holds it while the input is open.
struct InputOpen {
    std::mutex mutex;
    std::condition_variable done;
    bool finished = false;
    bool leftBehind = false;
    AVIOInterruptCB interrupted{};  // asked only while not left behind
    // The library's own opener of the addresses an input names, and how
    // many it opened before the open completed.
    int (*libraryOpen)(AVFormatContext*, AVIOContext**, const char*, int, AVDictionary**) = nullptr;
    int nestedOpens = 0;
    std::string url;
    AVDictionary* options = nullptr;
    OpenedInput result;
};

namespace {

// The interrupt check of an input opened by the helper, for as long as the
// input lives.
int InputOpenInterrupted(void* opaque) {
    auto* job = static_cast<InputOpen*>(opaque);
    std::lock_guard<std::mutex> g(job->mutex);
    return job->leftBehind || Interrupted(job->interrupted) ? 1 : 0;
}

// No camera's open needs more than this many addresses (a playlist, its
// variants, the first segments); a playlist that names itself would make
// the open gather one more entry for each.
constexpr int kMaxOpensDuringOpen = 100;

int CountedOpen(AVFormatContext* s, AVIOContext** pb, const char* url, int flags, AVDictionary** options) {
    auto* job = static_cast<InputOpen*>(s->opaque);
    {
        std::lock_guard<std::mutex> g(job->mutex);
        if (!job->finished && ++job->nestedOpens > kMaxOpensDuringOpen) {
            if (job->nestedOpens == kMaxOpensDuringOpen + 1)
                DebugPrintf("OpenStream: %s names more than %d addresses to open\n", job->url.c_str(),
                            kMaxOpensDuringOpen);
            return AVERROR(EINVAL);
        }
    }
    return job->libraryOpen(s, pb, url, flags, options);
}

void RunInputOpen(std::shared_ptr<InputOpen> job) {
    OpenedInput r;
    r.ic = avformat_alloc_context();
    if (r.ic) {
        r.ic->interrupt_callback = {InputOpenInterrupted, job.get()};
        job->libraryOpen = r.ic->io_open;
        r.ic->opaque = job.get();
        r.ic->io_open = CountedOpen;
        r.streamInput = OpenStreamInput(job->url.c_str(), r.ic->interrupt_callback);
        r.ic->pb = r.streamInput;
        // On failure the library frees the context (not a reader of ours).
        r.openResult = avformat_open_input(&r.ic, job->url.c_str(), nullptr, &job->options);
        if (r.openResult >= 0) r.probeResult = avformat_find_stream_info(r.ic, nullptr);
    } else {
        r.openResult = AVERROR(ENOMEM);
    }
    std::unique_lock<std::mutex> lk(job->mutex);
    if (job->leftBehind) {
        lk.unlock();
        if (r.ic) avformat_close_input(&r.ic);
        CloseStreamInput(&r.streamInput);
        av_dict_free(&job->options);
        // What the open gathered in many small pieces (a playlist of many
        // entries) goes back to the system.
        malloc_trim(0);
        return;
    }
    r.unusedOptions = job->options;
    job->options = nullptr;
    job->result = r;
    job->finished = true;
    job->done.notify_all();
}

}  // namespace

bool OpenInput(const char* url, AVDictionary** options, AVIOInterruptCB interrupted, std::shared_ptr<InputOpen>* keep,
               OpenedInput* out) {
    auto job = std::make_shared<InputOpen>();
    job->interrupted = interrupted;
    job->url = url;
    job->options = *options;
    *options = nullptr;
    try {
        std::thread(RunInputOpen, job).detach();
    } catch (...) {
        av_dict_free(&job->options);
        return false;
    }
    std::unique_lock<std::mutex> lk(job->mutex);
    while (!job->finished) {
        if (Interrupted(interrupted)) {
            job->leftBehind = true;
            return false;
        }
        job->done.wait_for(lk, std::chrono::milliseconds(5));
    }
    *out = job->result;
    *keep = job;
    return true;
}

}  // namespace tamsk
