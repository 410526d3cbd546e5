#include "media/avi_recorder.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <climits>
#include <cstdio>
#include <cstring>
#include <cmath>
#include <new>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavcodec/bsf.h>
#include <libavformat/avformat.h>
#include <libavutil/error.h>
}

#include "control/control_record.h"
#include "media/jpeg_snapshot.h"
#include "media/player.h"
#include "platform/debug/debug.h"
#include "platform/text/text.h"

namespace tamsk {

namespace {

// Length of "YYYYMMDDHHMM.avi".
constexpr size_t kBaseNameLength = 16;
// "-" and the digits of the largest number a clashing name gets.
constexpr size_t kNameSuffixRoom = 3;
// Name clashes tried before a start gives up (it is retried a second later).
constexpr int kMaxNameAttempts = 99;
constexpr int64_t kRetryDelayMs = 1000;
// Bytes the output gathers before it writes; every packet is flushed too.
constexpr int kOutputBufferBytes = 65536;
// Arrivals at the start of a stream come in bursts (what the open read
// ahead); the rate is measured over the second after this.
constexpr int64_t kRateSettleUs = 250000;
constexpr int64_t kRateWindowUs = 1000000;

// What went wrong, for the debug channel: one line per cause, until a
// start succeeds again.
enum FailureStage { kNoFailure = 0, kCreateFailed, kSetupFailed, kHeaderFailed, kWriteFailed };

int64_t NowUs() {
    return std::chrono::duration_cast<std::chrono::microseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}
int64_t NowMs() { return NowUs() / 1000; }

bool PlausibleRate(AVRational r) {
    if (r.num <= 0 || r.den <= 0) return false;
    double fps = av_q2d(r);
    return fps >= 0.5 && fps <= 1000.0;
}

// recordDir is written by SaveAVI on the control's thread.
void CopyRecordDir(PlayerContext* player, char out[512]) {
    if (player->owner) {
        Lock lock(player->owner->controlLock);
        std::memcpy(out, player->recordDir, 512);
    } else {
        std::memcpy(out, player->recordDir, 512);
    }
    out[511] = 0;
}

// True when name is a file directly inside dir.
bool FileIsInDir(const char* name, const char* dir) {
    size_t n = std::strlen(dir);
    return std::strncmp(name, dir, n) == 0 && std::strchr(name + n, '/') == nullptr;
}

void ClearFileName(PlayerContext* player) { std::memset(player->recordFileName, 0, sizeof player->recordFileName); }

void ReportFailure(PlayerContext* player, int stage, const char* what, const char* name, int error) {
    if (player->recordFailure[0] == stage && player->recordFailure[1] == error) return;
    player->recordFailure[0] = stage;
    player->recordFailure[1] = error;
    char cause[AV_ERROR_MAX_STRING_SIZE] = {};
    av_strerror(error, cause, sizeof cause);
    DebugPrintf("recording: %s %s: %s\n", what, name, cause);
}

// ---- The file's output: an AVIOContext over the descriptor that created
// the file, so that no name is ever opened a second time.

struct RecordSink {
    int fd;
    // Bytes of the file allocated ahead of what was written (see
    // ReserveRoom); 0 once the file system refuses to allocate ahead.
    int64_t reservedEnd;
    bool reserving;
    // Where the next write lands, and a copy of what the file holds in its
    // first bytes (its header), so that a field of it can be found and
    // rewritten without reading the file back.
    int64_t position;
    uint8_t head[4096];
};

// Room the index and the header's sizes need at the end of a file: 16
// bytes per packet and a little more.
int64_t TrailerRoom(int64_t packets) { return 16 * (packets + 1) + 4096; }
constexpr int64_t kReserveStep = int64_t{1} << 20;

// Makes sure the disk holds room for `bytes` more at the output's position
// and for the trailer after them, by allocating the file ahead of its
// data (in steps, so that it is rarely asked). Returns 0, or an error
// when the disk is full: then nothing of those bytes is written, and the
// room kept for the trailer lets the file be ended whole. A file system
// that cannot allocate ahead is written as it comes.
int ReserveRoom(AVIOContext* pb, int64_t bytes, int64_t packets) {
    auto* sink = static_cast<RecordSink*>(pb->opaque);
    if (!sink->reserving) return 0;
    int64_t need = avio_tell(pb) + bytes + TrailerRoom(packets);
    if (need <= sink->reservedEnd) return 0;
    for (int64_t target : {need + kReserveStep, need}) {
        if (fallocate(sink->fd, FALLOC_FL_KEEP_SIZE, 0, static_cast<off_t>(target)) == 0) {
            sink->reservedEnd = target;
            return 0;
        }
        if (errno != ENOSPC) {
            sink->reserving = false;
            return 0;
        }
    }
    return AVERROR(ENOSPC);
}

int SinkWrite(void* opaque, uint8_t* buf, int size) {
    auto* sink = static_cast<RecordSink*>(opaque);
    int fd = sink->fd;
    if (sink->position >= 0 && sink->position < static_cast<int64_t>(sizeof sink->head)) {
        size_t n = std::min(static_cast<size_t>(size), sizeof sink->head - static_cast<size_t>(sink->position));
        std::memcpy(sink->head + sink->position, buf, n);
    }
    sink->position += size;
    int done = 0;
    while (done < size) {
        ssize_t n = write(fd, buf + done, static_cast<size_t>(size - done));
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return AVERROR(errno);
        if (n == 0) return AVERROR(EIO);
        done += static_cast<int>(n);
    }
    return size;
}

int64_t SinkSeek(void* opaque, int64_t offset, int whence) {
    auto* sink = static_cast<RecordSink*>(opaque);
    int fd = sink->fd;
    if (whence & AVSEEK_SIZE) {
        struct stat st;
        return fstat(fd, &st) == 0 ? static_cast<int64_t>(st.st_size) : AVERROR(errno);
    }
    off_t r = lseek(fd, static_cast<off_t>(offset), whence & ~AVSEEK_FORCE);
    sink->position = r;
    return r < 0 ? AVERROR(errno) : static_cast<int64_t>(r);
}

// Takes fd over, also when it fails (fd is then closed).
AVIOContext* OpenRecordOutput(int fd) {
    auto* sink = new (std::nothrow) RecordSink{fd, 0, true, 0, {}};
    auto* buffer = static_cast<uint8_t*>(av_malloc(kOutputBufferBytes));
    AVIOContext* pb = sink && buffer ? avio_alloc_context(buffer, kOutputBufferBytes, 1, sink, nullptr, SinkWrite,
                                                          SinkSeek)
                                     : nullptr;
    if (!pb) {
        av_free(buffer);
        delete sink;
        close(fd);
    }
    return pb;
}

// Writes what the output still holds, gives back the room allocated past
// the data, releases the output and closes the file.
void CloseRecordOutput(AVIOContext** pb) {
    if (!*pb) return;
    avio_flush(*pb);
    auto* sink = static_cast<RecordSink*>((*pb)->opaque);
    av_freep(&(*pb)->buffer);
    avio_context_free(pb);
    if (sink) {
        // Some file systems give the room past the end back when a hole is
        // punched there (tmpfs), others when the file is cut to its own
        // size (ext4): both are asked; what fails leaves the room in place.
        struct stat st;
        if (sink->reservedEnd > 0 && fstat(sink->fd, &st) == 0 && sink->reservedEnd > st.st_size) {
            int punched = fallocate(sink->fd, FALLOC_FL_PUNCH_HOLE | FALLOC_FL_KEEP_SIZE, st.st_size,
                                    static_cast<off_t>(sink->reservedEnd - st.st_size));
            int cut = ftruncate(sink->fd, st.st_size);
            (void)punched;
            (void)cut;
        }
        close(sink->fd);
        delete sink;
    }
}

// Releases everything a start made before it failed (the file it created
// too), reports the cause and holds off the next attempt for a second.
// fd is the created file's descriptor while no output owns it yet.
int FailStart(PlayerContext* player, AVFormatContext* ctx, int fd, const char* createdFile, int stage,
              const char* what, const char* name, int error) {
    if (ctx && ctx->pb)
        CloseRecordOutput(&ctx->pb);
    else if (fd >= 0)
        close(fd);
    if (ctx) avformat_free_context(ctx);
    av_bsf_free(&player->recordFilter);
    if (createdFile && createdFile[0]) unlink(createdFile);
    ReportFailure(player, stage, what, name, error);
    ClearFileName(player);
    player->recordContext = nullptr;
    player->recording = 0;
    player->recordedBytes = 0;
    player->recordRetryAtMs = NowMs() + kRetryDelayMs;
    return -1;
}

// A write that failed ends the file: the index and the header's sizes are
// written in the room kept for them (or as far as the disk takes them), so
// the packets already stored stay readable. A file that got no packet at
// all is removed.
void EndAfterWriteError(PlayerContext* player, int error) {
    char name[512];
    std::memcpy(name, player->recordFileName, sizeof name);
    ReportFailure(player, kWriteFailed, "cannot write to", name, error);
    bool empty = player->recordPacketNumber == 0;
    // The output refuses every write after its first error; the trailer is
    // worth a try all the same.
    if (player->recordContext && player->recordContext->pb) player->recordContext->pb->error = 0;
    StopRecording(player);
    if (empty && name[0]) unlink(name);
    player->recordRetryAtMs = NowMs() + kRetryDelayMs;
}

// Puts the stream's parameter sets, when it has them in start-code form,
// in front of the packet's data. Returns 0, or -1 when out of memory.
int PrependHeader(const AVCodecParameters* par, AVPacket* pkt) {
    const int n = par->extradata_size;
    if (n < 4 || par->extradata[0] != 0) return 0;
    AVBufferRef* buf = av_buffer_alloc(static_cast<size_t>(n) + pkt->size + AV_INPUT_BUFFER_PADDING_SIZE);
    if (!buf) return -1;
    std::memcpy(buf->data, par->extradata, static_cast<size_t>(n));
    std::memcpy(buf->data + n, pkt->data, static_cast<size_t>(pkt->size));
    std::memset(buf->data + n + pkt->size, 0, AV_INPUT_BUFFER_PADDING_SIZE);
    av_buffer_unref(&pkt->buf);
    pkt->buf = buf;
    pkt->data = buf->data;
    pkt->size += n;
    return 0;
}

int WriteOne(PlayerContext* player, AVPacket* pkt, bool withHeader) {
    AVFormatContext* ctx = player->recordContext;
    if (withHeader && PrependHeader(ctx->streams[0]->codecpar, pkt) < 0) {
        av_packet_unref(pkt);
        EndAfterWriteError(player, AVERROR(ENOMEM));
        return -1;
    }
    AVRational tb = {player->recordTimeBase[0], player->recordTimeBase[1]};
    int size = pkt->size;
    pkt->stream_index = 0;
    pkt->pts = pkt->dts = player->recordPacketNumber;
    pkt->duration = 1;
    pkt->pos = -1;
    av_packet_rescale_ts(pkt, tb, ctx->streams[0]->time_base);
    // A packet the disk has no room for is never handed to the muxer: its
    // index then lists only packets that are whole in the file.
    int r = ReserveRoom(ctx->pb, size + 64, player->recordPacketNumber + 1);
    if (r >= 0) r = av_write_frame(ctx, pkt);
    av_packet_unref(pkt);
    // Each packet reaches the file before it is counted, so a full disk
    // shows up at the packet it cost.
    if (r >= 0) {
        avio_flush(ctx->pb);
        r = ctx->pb->error;
    }
    if (r < 0) {
        EndAfterWriteError(player, r);
        return -1;
    }
    player->recordPacketNumber++;
    player->recordedPackets++;
    int64_t total = static_cast<int64_t>(player->recordedBytes) + size;
    player->recordedBytes = total > INT32_MAX ? INT32_MAX : static_cast<int32_t>(total);
    return 0;
}

// Counts the arrivals of a stream that gives no rate: the bursts of the
// first moments are let pass, then one second of arrivals gives the rate.
void MeasureArrivals(PlayerContext* player) {
    if (player->recordRateMeasured) return;
    int64_t now = NowUs();
    if (player->recordRateStartUs == 0) {
        player->recordRateStartUs = now + kRateSettleUs;
        player->recordRateArrivals = -1;
        return;
    }
    if (now < player->recordRateStartUs) return;
    if (player->recordRateArrivals < 0) {
        player->recordRateStartUs = now;
        player->recordRateArrivals = 0;
        return;
    }
    player->recordRateArrivals++;
    int64_t elapsed = now - player->recordRateStartUs;
    if (elapsed >= kRateWindowUs) {
        AVRational r = MeasuredFrameRate(player->recordRateArrivals, elapsed);
        player->recordMeasuredRate[0] = r.num;
        player->recordMeasuredRate[1] = r.den;
        player->recordRateMeasured = true;
    }
}

void PutLe32(uint8_t* p, uint32_t v) {
    for (int i = 0; i < 4; ++i) p[i] = static_cast<uint8_t>(v >> (8 * i));
}

// Rewrites the rate in the open file's header (the main header's time per
// picture, the video stream header's scale and rate) to tb's, in place.
// Only whole header fields are written, through the file's descriptor, so
// nothing the muxer buffers or counts is touched.
int RewriteRecordRate(PlayerContext* player, AVRational tb) {
    AVFormatContext* ctx = player->recordContext;
    if (!ctx || !ctx->pb || tb.num <= 0 || tb.den <= 0) return -1;
    avio_flush(ctx->pb);
    auto* sink = static_cast<RecordSink*>(ctx->pb->opaque);
    const int fd = sink->fd;
    uint8_t* head = sink->head;
    const uint8_t* end = head + std::min<int64_t>(sink->position, sizeof sink->head);
    auto find = [&](const char* tag, const uint8_t* from) {
        for (const uint8_t* p = from; p + 4 <= end; ++p)
            if (std::memcmp(p, tag, 4) == 0) return p;
        return static_cast<const uint8_t*>(nullptr);
    };
    const uint8_t* avih = find("avih", head);
    const uint8_t* strh = find("strh", head);
    if (!avih || !strh || avih + 12 > end || strh + 36 > end || std::memcmp(strh + 8, "vids", 4) != 0) return -1;
    uint8_t field[4];
    PutLe32(field, static_cast<uint32_t>(av_rescale(1000000, tb.num, tb.den)));
    if (pwrite(fd, field, 4, avih + 8 - head) != 4) return -1;
    std::memcpy(head + (avih + 8 - head), field, 4);
    uint8_t scaleRate[8];
    PutLe32(scaleRate, static_cast<uint32_t>(tb.num));
    PutLe32(scaleRate + 4, static_cast<uint32_t>(tb.den));
    if (pwrite(fd, scaleRate, 8, strh + 8 + 20 - head) != 8) return -1;
    std::memcpy(head + (strh + 8 + 20 - head), scaleRate, 8);
    return 0;
}

// The open file's header was written with a stand-in rate: once the
// measured one is known it takes its place, and later files get it from
// their start.
void SettleProvisionalRate(PlayerContext* player, AVCodecContext* source) {
    if (!player->recordRateProvisional || !player->recordRateMeasured) return;
    player->recordRateProvisional = false;
    AVRational measured = {player->recordMeasuredRate[0], player->recordMeasuredRate[1]};
    AVRational tb = RecordTimeBase(source->time_base, source->framerate,
                                   AVRational{player->videoAvgFrameRate[0], player->videoAvgFrameRate[1]}, measured,
                                   AVRational{player->videoRealFrameRate[0], player->videoRealFrameRate[1]});
    if (tb.num == player->recordTimeBase[0] && tb.den == player->recordTimeBase[1]) return;
    if (RewriteRecordRate(player, tb) == 0)
        DebugPrintf("recording: %s plays at %d/%d pictures a second\n", player->recordFileName, tb.den, tb.num);
}

bool PacketsCarryTimestamps(const PlayerContext* player) {
    const AVFormatContext* in = player->inputContext;
    return !(in && in->iformat && (in->iformat->flags & AVFMT_NOTIMESTAMPS));
}

}  // namespace

RecordRoll RecordRollFor(int64_t bytesInFile, int64_t limit, int64_t margin, bool key, bool sizeChanged) {
    if (sizeChanged) return RecordRoll::NewSize;
    if (bytesInFile <= limit) return RecordRoll::Keep;
    if (key) return RecordRoll::AtKey;
    return bytesInFile > limit + margin ? RecordRoll::Forced : RecordRoll::Keep;
}

AVRational RecordTimeBase(AVRational decoderTimeBase, AVRational decoderFrameRate, AVRational avgFrameRate,
                          AVRational measuredFrameRate, AVRational realFrameRate) {
    bool derived = decoderFrameRate.num > 0 && decoderFrameRate.den > 0;
    if (decoderTimeBase.num > 0 && decoderTimeBase.den > 0 && !derived) {
        int den = decoderTimeBase.den / 4;
        return AVRational{1, den < 1 ? 1 : den};
    }
    for (AVRational rate : {avgFrameRate, measuredFrameRate, realFrameRate, decoderFrameRate}) {
        if (PlausibleRate(rate)) {
            AVRational tb = av_inv_q(rate);
            av_reduce(&tb.num, &tb.den, tb.num, tb.den, INT_MAX);
            return tb;
        }
    }
    return AVRational{1, 25};
}

bool RecordRateNeedsMeasuring(AVRational decoderTimeBase, AVRational decoderFrameRate, AVRational avgFrameRate,
                              bool packetsTimed) {
    bool derived = decoderFrameRate.num > 0 && decoderFrameRate.den > 0;
    if (decoderTimeBase.num > 0 && decoderTimeBase.den > 0 && !derived) return false;
    return !PlausibleRate(avgFrameRate) && !PlausibleRate(decoderFrameRate) && !packetsTimed;
}

AVRational MeasuredFrameRate(int64_t frames, int64_t elapsedUs) {
    if (frames < 1 || elapsedUs <= 0) return AVRational{0, 1};
    double fps = static_cast<double>(frames) * 1e6 / static_cast<double>(elapsedUs);
    // No 1000/1001 rates: over a second of arrivals 29.97 and 30 look alike.
    static const AVRational common[] = {{5, 1},  {6, 1},  {15, 2}, {10, 1}, {12, 1}, {25, 2},
                                        {15, 1}, {20, 1}, {24, 1}, {25, 1}, {30, 1}, {50, 1}, {60, 1}};
    // The nearest common rate, when it is near enough.
    AVRational best = {0, 1};
    double bestOff = 0.03;
    for (AVRational r : common) {
        double off = std::fabs(fps / av_q2d(r) - 1.0);
        if (off <= bestOff) {
            bestOff = off;
            best = r;
        }
    }
    if (best.num) return best;
    AVRational r = av_d2q(fps, 100000);
    return PlausibleRate(r) ? r : AVRational{0, 1};
}

int FormatRecordFileName(char* out, size_t outSize, const char* dir, const std::tm& when, int attempt) {
    int n;
    if (attempt <= 1)
        n = std::snprintf(out, outSize, "%s%d%02d%02d%02d%02d.avi", dir, when.tm_year + 1900, when.tm_mon + 1,
                          when.tm_mday, when.tm_hour, when.tm_min);
    else
        n = std::snprintf(out, outSize, "%s%d%02d%02d%02d%02d-%d.avi", dir, when.tm_year + 1900, when.tm_mon + 1,
                          when.tm_mday, when.tm_hour, when.tm_min, attempt);
    if (n < 0 || static_cast<size_t>(n) >= outSize) {
        if (outSize) out[0] = 0;
        return -1;
    }
    return 0;
}

int CreateRecordFile(char* out, size_t outSize, const char* dir, const std::tm& when, int* fd) {
    if (fd) *fd = -1;
    int error = ENAMETOOLONG;
    for (int attempt = 1; attempt <= kMaxNameAttempts; ++attempt) {
        if (FormatRecordFileName(out, outSize, dir, when, attempt) != 0) break;
        // O_EXCL never opens what is there, so neither a symlink nor a FIFO
        // planted under the name is followed or waited on.
        int created = OpenRegularFileForWriting(out, O_CREAT | O_EXCL, 0644);
        if (created >= 0) {
            if (fd)
                *fd = created;
            else
                close(created);
            return 0;
        }
        error = errno;
        if (errno != EEXIST) break;
    }
    if (outSize) out[0] = 0;
    errno = error;
    return -1;
}

int CheckRecordDir(const std::string& text, char out[512]) {
    CopyToField(out, 512, text);
    size_t len = std::strlen(out);
    if (len == 0) return 0;
    bool usable = true;
    if (out[len - 1] != '/') {
        if (len + 1 > 511) {
            usable = false;
        } else {
            out[len++] = '/';
            out[len] = 0;
        }
    }
    // The file names are the directory plus 16 characters, in 511 bytes,
    // with room for the "-N" that a name already taken gets.
    if (usable && len + kBaseNameLength + kNameSuffixRoom > 511) usable = false;
    struct stat st;
    if (usable && (stat(out, &st) != 0 || !S_ISDIR(st.st_mode) || access(out, W_OK | X_OK) != 0)) usable = false;
    if (!usable) {
        std::memset(out, 0, 512);
        return -1;
    }
    return 1;
}

int StartRecording(PlayerContext* player, AVCodecContext* source, const char* dir) {
    if (!source || !dir || !dir[0]) return -1;
    // The stream's description as the read thread copied it at the open.
    const AVCodecParameters* in = player->videoStreamParams;

    std::time_t now = std::time(nullptr);
    std::tm when;
    localtime_r(&now, &when);
    char name[512];
    int fd = -1;
    if (CreateRecordFile(name, sizeof name, dir, when, &fd) != 0)
        return FailStart(player, nullptr, -1, nullptr, kCreateFailed, "cannot create a file in", dir,
                         AVERROR(errno));

    const AVOutputFormat* format = av_guess_format(nullptr, name, nullptr);
    AVFormatContext* ctx = nullptr;
    int r = format ? avformat_alloc_output_context2(&ctx, format, nullptr, name) : AVERROR_MUXER_NOT_FOUND;
    if (r < 0 || !ctx) return FailStart(player, nullptr, fd, name, kSetupFailed, "cannot set up", name, r);
    AVStream* st = avformat_new_stream(ctx, nullptr);
    if (!st) return FailStart(player, ctx, fd, name, kSetupFailed, "cannot set up", name, AVERROR(ENOMEM));
    st->id = 0;
    r = in ? avcodec_parameters_copy(st->codecpar, in) : avcodec_parameters_from_context(st->codecpar, source);
    if (r < 0) return FailStart(player, ctx, fd, name, kSetupFailed, "cannot set up", name, r);
    if (source->width > 0 && source->height > 0) {
        st->codecpar->width = source->width;
        st->codecpar->height = source->height;
    }

    AVRational measured = {0, 1};
    if (player->recordRateMeasured) measured = {player->recordMeasuredRate[0], player->recordMeasuredRate[1]};
    AVRational tb = RecordTimeBase(source->time_base, source->framerate,
                                   AVRational{player->videoAvgFrameRate[0], player->videoAvgFrameRate[1]}, measured,
                                   AVRational{player->videoRealFrameRate[0], player->videoRealFrameRate[1]});
    player->recordTimeBase[0] = tb.num;
    player->recordTimeBase[1] = tb.den;

    // H.264 from an MP4-style source carries length-prefixed units and an
    // avcC record; the file gets start codes and in-band parameter sets.
    AVCodecParameters* par = st->codecpar;
    if (par->codec_id == AV_CODEC_ID_H264 && par->extradata_size > 0 && par->extradata[0] == 1) {
        const AVBitStreamFilter* filter = av_bsf_get_by_name("h264_mp4toannexb");
        AVBSFContext* bsf = nullptr;
        r = filter ? av_bsf_alloc(filter, &bsf) : AVERROR_BSF_NOT_FOUND;
        if (r < 0) return FailStart(player, ctx, fd, name, kSetupFailed, "cannot set up", name, r);
        player->recordFilter = bsf;
        bsf->time_base_in = tb;
        if ((r = avcodec_parameters_copy(bsf->par_in, par)) < 0 || (r = av_bsf_init(bsf)) < 0 ||
            (r = avcodec_parameters_copy(par, bsf->par_out)) < 0)
            return FailStart(player, ctx, fd, name, kSetupFailed, "cannot set up", name, r);
    }
    par->codec_tag = 0;
    st->time_base = tb;
    st->avg_frame_rate = av_inv_q(tb);

    // The file is written through the descriptor that created it.
    ctx->pb = OpenRecordOutput(fd);
    if (!ctx->pb) return FailStart(player, ctx, -1, name, kSetupFailed, "cannot set up", name, AVERROR(ENOMEM));
    // Room for the header and for ending the file.
    r = ReserveRoom(ctx->pb, 16384, 0);
    if (r >= 0) r = avformat_write_header(ctx, nullptr);
    if (r >= 0) {
        avio_flush(ctx->pb);
        r = ctx->pb->error;
    }
    if (r < 0) return FailStart(player, ctx, -1, name, kHeaderFailed, "cannot write the header of", name, r);

    player->recordContext = ctx;
    CopyToField(player->recordFileName, sizeof player->recordFileName, name);
    DebugPrintf("recording: writing %s\n", name);
    player->recordedBytes = 0;
    player->recordPacketNumber = 0;
    player->recordSize[0] = par->width;
    player->recordSize[1] = par->height;
    player->recordRateProvisional = false;
    player->recording = 1;
    player->recordFailure[0] = kNoFailure;
    player->recordFailure[1] = 0;
    return 0;
}

int WriteRecordedPacket(PlayerContext* player, const AVPacket* packet, bool withHeader) {
    if (!player->recordContext || !packet || !packet->data || packet->size <= 0) return 0;
    AVPacket* pkt = av_packet_alloc();
    if (!pkt) return -1;
    int result = 0;
    if (av_packet_ref(pkt, packet) < 0) {
        result = -1;
    } else if (player->recordFilter) {
        if (av_bsf_send_packet(player->recordFilter, pkt) < 0) {
            av_packet_unref(pkt);
            result = -1;
        }
        while (result == 0 && player->recordFilter && av_bsf_receive_packet(player->recordFilter, pkt) == 0) {
            result = WriteOne(player, pkt, withHeader);
            withHeader = false;
        }
    } else {
        result = WriteOne(player, pkt, withHeader);
    }
    av_packet_free(&pkt);
    return result;
}

void StopRecording(PlayerContext* player) {
    AVFormatContext* ctx = player->recordContext;
    if (ctx) {
        if (player->recording == 1) av_write_trailer(ctx);
        CloseRecordOutput(&ctx->pb);
        avformat_free_context(ctx);
    }
    av_bsf_free(&player->recordFilter);
    player->recordContext = nullptr;
    ClearFileName(player);
    player->recording = 0;
    player->recordedBytes = 0;
    player->recordPacketNumber = 0;
}

void RecordPacket(PlayerContext* player, AVCodecContext* source, const AVPacket* packet) {
    char dir[512];
    CopyRecordDir(player, dir);
    bool key = (packet->flags & AV_PKT_FLAG_KEY) != 0;
    bool measuring = !player->recordRateMeasured &&
                     RecordRateNeedsMeasuring(source->time_base, source->framerate,
                                              AVRational{player->videoAvgFrameRate[0], player->videoAvgFrameRate[1]},
                                              PacketsCarryTimestamps(player));
    if (measuring) MeasureArrivals(player);
    // A file that ends within a group of pictures is continued in the next
    // one from this very packet, so nothing of the stream is lost.
    bool continues = false;
    if (player->recording == 1) {
        const bool sizeChanged = source->width > 0 && source->height > 0 &&
                                 (source->width != player->recordSize[0] || source->height != player->recordSize[1]);
        RecordRoll roll = RecordRollFor(player->recordedBytes, player->recordLimitBytes,
                                        player->recordRollMarginBytes, key, sizeChanged);
        if (!dir[0] || (key && !FileIsInDir(player->recordFileName, dir))) {
            StopRecording(player);
        } else if (roll != RecordRoll::Keep) {
            if (roll == RecordRoll::Forced)
                DebugPrintf("recording: no key picture within %lld bytes past the limit: %s ends here\n",
                            static_cast<long long>(player->recordRollMarginBytes), player->recordFileName);
            StopRecording(player);
            continues = !key;
        } else {
            SettleProvisionalRate(player, source);
        }
    }
    // A stream that gives no rate starts with a stand-in one, rewritten
    // once its rate is measured.
    if (player->recording == 0 && dir[0] && (key || continues) && NowMs() >= player->recordRetryAtMs &&
        StartRecording(player, source, dir) == 0)
        player->recordRateProvisional = measuring;
    if (player->recording == 1) WriteRecordedPacket(player, packet, continues);
}

int RequestRecording(ControlRecord* control, const std::string& text) {
    // Checked on a local copy; the video thread only ever sees a finished
    // directory or an empty one.
    char dir[512];
    int result = CheckRecordDir(text, dir);
    {
        Lock lock(control->controlLock);
        std::memcpy(control->player.recordDir, dir, sizeof control->player.recordDir);
    }
    return result;
}

}  // namespace tamsk
