// What an input may reach; interruptible reads of local inputs that are not
// regular files; opens run where a stop can leave them behind.
#include "media/input.h"

#include <malloc.h>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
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
#include <libavutil/opt.h>
}

#include "platform/debug/debug.h"

namespace tamsk {

namespace {

// The library's protocols under a camera's address (HTTP and RTSP with
// their TLS, TCP and UDP transports, RTP, encrypted HLS segments), and
// under a local input, which may also read local files.
constexpr const char* kNetworkProtocols = "http,https,tls,tcp,udp,rtp,srtp,crypto";
constexpr const char* kLocalProtocols = "file,pipe,http,https,tls,tcp,udp,rtp,srtp,crypto";

// The schemes of the addresses the host may name besides local inputs,
// and of those an open input may lead to.
constexpr const char* kHostSchemes[] = {"rtsp", "rtsps", "http", "https", "rtp", "udp"};
constexpr const char* kNestedSchemes[] = {"http", "https", "rtsp", "rtsps", "rtp", "srtp", "crypto+http", "crypto+https"};

// The characters of a scheme, as the media library reads them.
constexpr const char* kSchemeChars = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789+-.";

constexpr int kStreamBufferBytes = 32768;
constexpr int kPollMs = 10;

bool Interrupted(const AVIOInterruptCB& cb) { return cb.callback && cb.callback(cb.opaque) != 0; }

// The scheme the media library finds in an address, which picks the
// protocol that opens it: the scheme characters before the first ':'
// (none before it names the empty scheme). "subfile," names a protocol
// too. An address without one is a local path. False for a path.
bool SchemeOf(const char* url, std::string* scheme) {
    const size_t n = std::strspn(url, kSchemeChars);
    if (url[n] == ':') {
        scheme->assign(url, n);
        return true;
    }
    if (std::strncmp(url, "subfile,", 8) == 0) {
        *scheme = "subfile";
        return true;
    }
    scheme->clear();
    return false;
}

template <size_t N>
bool OneOf(const std::string& scheme, const char* const (&set)[N]) {
    for (const char* s : set)
        if (scheme == s) return true;
    return false;
}

// A local file the library opens by name: a path or "file:".
bool NamesLocalFile(bool hasScheme, const std::string& scheme) { return !hasScheme || scheme == "file"; }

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

bool FollowsHttpRedirects(const char* url, bool refuseLoopback) {
    if (!refuseLoopback) return true;
    return strncasecmp(url, "http://", 7) != 0 && strncasecmp(url, "https://", 8) != 0;
}

bool RtspMayUseUdp(const char* url, bool refuseLoopback) {
    return !refuseLoopback || strncasecmp(url, "rtsp://", 7) != 0;
}

namespace {
std::atomic<LoopbackPeerCheck> gLoopbackPeer{nullptr};
}  // namespace

void SetLoopbackPeerCheckForTests(LoopbackPeerCheck isPeer) { gLoopbackPeer.store(isPeer); }

bool IsNetworkUrl(const char* url) {
    std::string scheme;
    return SchemeOf(url, &scheme) && (OneOf(scheme, kHostSchemes) || OneOf(scheme, kNestedSchemes));
}

const char* ProtocolWhitelistFor(const char* url) { return IsNetworkUrl(url) ? kNetworkProtocols : kLocalProtocols; }

const char* SchemeRefusal(const char* url, AddressSource source) {
    std::string scheme;
    const bool hasScheme = SchemeOf(url, &scheme);
    const bool localFile = NamesLocalFile(hasScheme, scheme);
    switch (source) {
    case AddressSource::Host:
        if (localFile || scheme == "pipe" || OneOf(scheme, kHostSchemes)) return nullptr;
        return "its scheme is none of a camera's (rtsp, rtsps, http, https, rtp, udp) nor a file's";
    case AddressSource::LocalInput:
        if (localFile) return nullptr;
        [[fallthrough]];
    case AddressSource::NetworkInput:
        if (OneOf(scheme, kNestedSchemes)) return nullptr;
        if (localFile) return "an address from the network may not name a local file";
        return "an address reached from an input may name only http, https, rtsp, rtsps, rtp or srtp";
    }
    return "";
}

bool IsLoopbackOrUnspecified(const sockaddr* address) {
    if (!address) return false;
    if (address->sa_family == AF_INET) {
        const auto* in = reinterpret_cast<const sockaddr_in*>(address);
        const uint32_t a = ntohl(in->sin_addr.s_addr);
        return (a >> 24) == 127 || a == 0;
    }
    if (address->sa_family == AF_INET6) {
        const auto* in6 = reinterpret_cast<const sockaddr_in6*>(address);
        const uint8_t* b = in6->sin6_addr.s6_addr;
        static const uint8_t kMapped[12] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xff, 0xff};
        static const uint8_t kZeros[15] = {};
        if (std::memcmp(b, kZeros, 15) == 0) return b[15] == 0 || b[15] == 1;  // :: and ::1
        if (std::memcmp(b, kMapped, 12) == 0) return b[12] == 127 || (b[12] | b[13] | b[14] | b[15]) == 0;
    }
    return false;
}

bool LoopbackRefused() {
    const char* v = std::getenv("TAMSK_REFUSE_LOOPBACK");
    return v && std::strcmp(v, "1") == 0;
}

namespace {

// Why a network address may not be opened while loopback hosts are
// refused, or null. Looks the host up as the library will; every address
// it has counts. A host that cannot be looked up is refused too: what it
// would reach cannot be told.
const char* LoopbackRefusal(const char* url) {
    char host[1024] = "";
    int port = -1;
    av_url_split(nullptr, 0, nullptr, 0, host, sizeof host, &port, nullptr, 0, url);
    if (!host[0]) return "it names no host (TAMSK_REFUSE_LOOPBACK)";
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* found = nullptr;
    if (getaddrinfo(host, nullptr, &hints, &found) != 0 || !found)
        return "its host cannot be looked up (TAMSK_REFUSE_LOOPBACK)";
    bool loopback = false;
    for (const addrinfo* a = found; a && !loopback; a = a->ai_next) loopback = IsLoopbackOrUnspecified(a->ai_addr);
    freeaddrinfo(found);
    if (!loopback) return nullptr;
    const LoopbackPeerCheck isPeer = gLoopbackPeer.load();
    if (isPeer && isPeer(host, port)) return nullptr;
    return "its host is a loopback address (TAMSK_REFUSE_LOOPBACK)";
}

void WriteRefusal(const char* url, const char* cause, const char* from) {
    DebugPrintf("OpenStream: %s is refused: %s%s%s\n", url, cause, from ? ", reached from " : "", from ? from : "");
}

}  // namespace

const char* RedirectRefusal(const char* from, const char* to, bool refuseLoopback) {
    std::string a, b;
    SchemeOf(from, &a);
    SchemeOf(to, &b);
    static const char* const kHttp[] = {"http", "https"};
    static const char* const kRtsp[] = {"rtsp", "rtsps"};
    // The library would speak the first address's protocol to whatever the
    // second one names.
    if (!((OneOf(a, kHttp) && OneOf(b, kHttp)) || (OneOf(a, kRtsp) && OneOf(b, kRtsp))))
        return "a redirect keeps to its kind of address";
    return refuseLoopback ? LoopbackRefusal(to) : nullptr;
}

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
    // How many addresses the input opened before its open completed.
    int nestedOpens = 0;
    std::string url;
    AVDictionary* options = nullptr;
    OpenedInput result;

    // What the input may lead to; set before the open, then read only.
    AddressSource nestedSource = AddressSource::NetworkInput;
    bool refuseLoopback = false;
    AVFormatContext* top = nullptr;
    // The library's own opener of the addresses an input names.
    int (*libraryIoOpen)(AVFormatContext*, AVIOContext**, const char*, int, AVDictionary**) = nullptr;
    // The host's address was refused during the open (helper thread).
    bool refused = false;

    // Where the input's own address has moved to (an RTSP server's
    // redirect, which the library follows by itself): the address last
    // checked, how many moves were checked, and whether one was refused.
    // Used by the thread that runs the library on the input: the helper,
    // then the read thread.
    std::string checkedUrl;
    int moves = 0;
    bool moveRefused = false;
};

namespace {

// No camera sends a client through more redirects than this; the library
// has no limit of its own for RTSP.
constexpr int kMaxMoves = 8;

// Whether the input's address has moved where it may not go. The RTSP
// demuxer takes a server's redirect by setting the context's address and
// connecting to it. The first interrupt check after that comes once the
// connection has begun (the wait for it heeds the check), before the
// request is written: a refused host sees a connection opened and closed,
// never a byte. The check runs often: the address is looked at again only
// when it changed, at most kMaxMoves times, and only during the open (no
// demuxer moves an open input), on the helper that a stop leaves behind
// should the host's lookup hang.
bool MovedWhereItMayNot(InputOpen* job) {
    if (job->moveRefused) return true;
    const AVFormatContext* s = job->top;
    if (!s || !s->url || !s->url[0] || job->checkedUrl == s->url) return false;
    const char* why = ++job->moves > kMaxMoves ? "too many redirects"
                                               : RedirectRefusal(job->checkedUrl.c_str(), s->url, job->refuseLoopback);
    if (!why) {
        job->checkedUrl = s->url;
        return false;
    }
    DebugPrintf("OpenStream: %s is refused: redirected to %s: %s\n", job->url.c_str(), s->url, why);
    job->moveRefused = true;
    job->refused = true;
    return true;
}

// The interrupt check of an input opened by the helper, for as long as the
// input lives.
int InputOpenInterrupted(void* opaque) {
    auto* job = static_cast<InputOpen*>(opaque);
    {
        std::lock_guard<std::mutex> g(job->mutex);
        if (job->leftBehind || Interrupted(job->interrupted)) return 1;
    }
    return MovedWhereItMayNot(job) ? 1 : 0;
}

// No camera's open needs more than this many addresses (a playlist, its
// variants, the first segments); a playlist that names itself would make
// the open gather one more entry for each.
constexpr int kMaxOpensDuringOpen = 100;

// Counts an open made before the input's open completed; false past the
// limit (written once).
bool CountOpen(InputOpen* job) {
    std::lock_guard<std::mutex> g(job->mutex);
    if (job->finished || ++job->nestedOpens <= kMaxOpensDuringOpen) return true;
    if (job->nestedOpens == kMaxOpensDuringOpen + 1)
        DebugPrintf("OpenStream: %s names more than %d addresses to open\n", job->url.c_str(), kMaxOpensDuringOpen);
    return false;
}

// Keeps the library from following an HTTP redirect it may not follow.
void LimitRedirects(const char* url, bool refuseLoopback, AVDictionary** options) {
    if (options && !FollowsHttpRedirects(url, refuseLoopback)) av_dict_set(options, "max_redirects", "0", 0);
}

bool RedirectAllowed(const InputOpen* job, const char* from, const char* to) {
    if (std::strcmp(from, to) == 0) return true;
    const char* why = RedirectRefusal(from, to, job->refuseLoopback);
    if (!why) return true;
    DebugPrintf("OpenStream: %s is refused: redirected to %s: %s\n", from, to, why);
    return false;
}

// Every open of the library's for the input and under it. An address met
// in a playlist or inside the media is checked before it is opened; where
// an HTTP server's redirects took an open is checked once it is done (the
// library follows them by itself).
int CheckedIoOpen(AVFormatContext* s, AVIOContext** pb, const char* url, int flags, AVDictionary** options) {
    auto* job = static_cast<InputOpen*>(s->opaque);
    if (!CountOpen(job)) return AVERROR(EINVAL);
    const bool hostsAddress = s == job->top && pb == &s->pb;
    if (!hostsAddress) {
        if (const char* why = SchemeRefusal(url, job->nestedSource)) {
            WriteRefusal(url, why, job->url.c_str());
            return AVERROR(EACCES);
        }
        if (job->refuseLoopback && IsNetworkUrl(url)) {
            if (const char* why = LoopbackRefusal(url)) {
                WriteRefusal(url, why, job->url.c_str());
                return AVERROR(EACCES);
            }
        }
    }
    LimitRedirects(url, job->refuseLoopback, options);
    const int r = job->libraryIoOpen(s, pb, url, flags, options);
    if (r < 0 || !*pb) return r;
    uint8_t* location = nullptr;
    bool allowed = true;
    if (av_opt_get(*pb, "location", AV_OPT_SEARCH_CHILDREN, &location) >= 0 && location && location[0])
        allowed = RedirectAllowed(job, url, reinterpret_cast<const char*>(location));
    av_free(location);
    if (allowed) return r;
    if (s->io_close2)
        s->io_close2(s, *pb);
    else
        avio_close(*pb);
    *pb = nullptr;
    if (hostsAddress) job->refused = true;
    return AVERROR(EACCES);
}

// Whether the host's address passes the loopback rule; the cause of a
// refusal is written.
bool HostsAddressAllowed(const InputOpen* job) {
    if (!job->refuseLoopback || !IsNetworkUrl(job->url.c_str())) return true;
    const char* why = LoopbackRefusal(job->url.c_str());
    if (!why) return true;
    WriteRefusal(job->url.c_str(), why, nullptr);
    return false;
}

void RunInputOpen(std::shared_ptr<InputOpen> job) {
    OpenedInput r;
    if (!HostsAddressAllowed(job.get())) {
        r.openResult = AVERROR(EACCES);
        r.refused = true;
    } else if (!(r.ic = avformat_alloc_context())) {
        r.openResult = AVERROR(ENOMEM);
    } else {
        r.ic->interrupt_callback = {InputOpenInterrupted, job.get()};
        r.ic->opaque = job.get();
        job->top = r.ic;
        job->libraryIoOpen = r.ic->io_open;
        r.ic->io_open = CheckedIoOpen;
        r.streamInput = OpenStreamInput(job->url.c_str(), r.ic->interrupt_callback);
        r.ic->pb = r.streamInput;
        // On failure the library frees the context (not a reader of ours).
        r.openResult = avformat_open_input(&r.ic, job->url.c_str(), nullptr, &job->options);
        if (r.openResult < 0) job->top = nullptr;  // freed by the library
        // A move the open ended with, should no check have come after it.
        if (r.openResult >= 0 && MovedWhereItMayNot(job.get())) {
            avformat_close_input(&r.ic);
            r.openResult = AVERROR(EACCES);
        }
        r.refused = job->refused;
        if (r.openResult >= 0) r.probeResult = avformat_find_stream_info(r.ic, nullptr);
    }
    // A demuxer option of the HLS reader's, unknown to every other.
    av_dict_set(&job->options, "http_persistent", nullptr, 0);
    std::unique_lock<std::mutex> lk(job->mutex);
    if (job->leftBehind) {
        lk.unlock();
        if (r.ic) avformat_close_input(&r.ic);
        CloseStreamInput(&r.streamInput);
        av_dict_free(&job->options);
        // What the open gathered in many small pieces (a playlist of many
        // entries) goes back to the system.
#ifndef TAMSK_SANITIZED  // a sanitizer's allocator keeps its memory whatever the heap does
        malloc_trim(0);
#endif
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
    if (const char* why = SchemeRefusal(url, AddressSource::Host)) {
        WriteRefusal(url, why, nullptr);
        av_dict_free(options);
        *out = OpenedInput{};
        out->openResult = AVERROR(EACCES);
        out->refused = true;
        return true;
    }
    auto job = std::make_shared<InputOpen>();
    job->interrupted = interrupted;
    job->url = url;
    job->options = *options;
    *options = nullptr;
    job->nestedSource = IsNetworkUrl(url) ? AddressSource::NetworkInput : AddressSource::LocalInput;
    job->refuseLoopback = LoopbackRefused();
    job->checkedUrl = url;
    LimitRedirects(url, job->refuseLoopback, &job->options);
    if (!RtspMayUseUdp(url, job->refuseLoopback)) av_dict_set(&job->options, "rtsp_transport", "tcp", 0);
    // Each of a playlist's opens goes through CheckedIoOpen: none may reuse
    // the connection of the one before.
    av_dict_set(&job->options, "http_persistent", "0", 0);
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
