#include "media/avi_recorder.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <climits>
#include <cstdio>
#include <cstring>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavcodec/bsf.h>
#include <libavformat/avformat.h>
}

#include "media/player.h"
#include "platform/text/text.h"
#include "shell/control_record.h"

namespace tamsk {

namespace {

// Length of "YYYYMMDDHHMM.avi".
constexpr size_t kBaseNameLength = 16;
// "-" and the digits of the largest number a clashing name gets.
constexpr size_t kNameSuffixRoom = 3;
// Name clashes tried before a start gives up (it is retried a second later).
constexpr int kMaxNameAttempts = 99;
constexpr int64_t kRetryDelayMs = 1000;

int64_t NowMs() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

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

// Releases everything a start made before it failed, and holds off the
// next attempt for a second.
int FailStart(PlayerContext* player, AVFormatContext* ctx, const char* createdFile) {
    if (ctx) {
        avio_closep(&ctx->pb);
        avformat_free_context(ctx);
    }
    av_bsf_free(&player->recordFilter);
    if (createdFile && createdFile[0]) unlink(createdFile);
    ClearFileName(player);
    player->recordContext = nullptr;
    player->recording = 0;
    player->recordedBytes = 0;
    player->recordRetryAtMs = NowMs() + kRetryDelayMs;
    return -1;
}

int WriteOne(PlayerContext* player, AVPacket* pkt) {
    AVFormatContext* ctx = player->recordContext;
    AVRational tb = {player->recordTimeBase[0], player->recordTimeBase[1]};
    int size = pkt->size;
    pkt->stream_index = 0;
    pkt->pts = pkt->dts = player->recordPacketNumber;
    pkt->duration = 1;
    pkt->pos = -1;
    av_packet_rescale_ts(pkt, tb, ctx->streams[0]->time_base);
    int r = av_write_frame(ctx, pkt);
    av_packet_unref(pkt);
    if (r < 0) {
        StopRecording(player);
        return -1;
    }
    player->recordPacketNumber++;
    player->recordedPackets++;
    int64_t total = static_cast<int64_t>(player->recordedBytes) + size;
    player->recordedBytes = total > INT32_MAX ? INT32_MAX : static_cast<int32_t>(total);
    return 0;
}

}  // namespace

AVRational RecordTimeBase(AVRational decoderTimeBase, AVRational decoderFrameRate, AVRational avgFrameRate,
                          AVRational realFrameRate) {
    bool derived = decoderFrameRate.num > 0 && decoderFrameRate.den > 0;
    if (decoderTimeBase.num > 0 && decoderTimeBase.den > 0 && !derived) {
        int den = decoderTimeBase.den / 4;
        return AVRational{1, den < 1 ? 1 : den};
    }
    for (AVRational rate : {avgFrameRate, realFrameRate, decoderFrameRate}) {
        if (PlausibleRate(rate)) {
            AVRational tb = av_inv_q(rate);
            av_reduce(&tb.num, &tb.den, tb.num, tb.den, INT_MAX);
            return tb;
        }
    }
    return AVRational{1, 25};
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

int CreateRecordFile(char* out, size_t outSize, const char* dir, const std::tm& when) {
    for (int attempt = 1; attempt <= kMaxNameAttempts; ++attempt) {
        if (FormatRecordFileName(out, outSize, dir, when, attempt) != 0) break;
        int fd = open(out, O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
        if (fd >= 0) {
            close(fd);
            return 0;
        }
        if (errno != EEXIST) break;
    }
    if (outSize) out[0] = 0;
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
    if (CreateRecordFile(name, sizeof name, dir, when) != 0) return FailStart(player, nullptr, nullptr);

    const AVOutputFormat* format = av_guess_format(nullptr, name, nullptr);
    AVFormatContext* ctx = nullptr;
    if (!format || avformat_alloc_output_context2(&ctx, format, nullptr, name) < 0 || !ctx)
        return FailStart(player, nullptr, name);
    AVStream* st = avformat_new_stream(ctx, nullptr);
    if (!st) return FailStart(player, ctx, name);
    st->id = 0;
    int r = in ? avcodec_parameters_copy(st->codecpar, in) : avcodec_parameters_from_context(st->codecpar, source);
    if (r < 0) return FailStart(player, ctx, name);
    if (source->width > 0 && source->height > 0) {
        st->codecpar->width = source->width;
        st->codecpar->height = source->height;
    }

    AVRational tb = RecordTimeBase(source->time_base, source->framerate,
                                   AVRational{player->videoAvgFrameRate[0], player->videoAvgFrameRate[1]},
                                   AVRational{player->videoRealFrameRate[0], player->videoRealFrameRate[1]});
    player->recordTimeBase[0] = tb.num;
    player->recordTimeBase[1] = tb.den;

    // H.264 from an MP4-style source carries length-prefixed units and an
    // avcC record; the file gets start codes and in-band parameter sets.
    AVCodecParameters* par = st->codecpar;
    if (par->codec_id == AV_CODEC_ID_H264 && par->extradata_size > 0 && par->extradata[0] == 1) {
        const AVBitStreamFilter* filter = av_bsf_get_by_name("h264_mp4toannexb");
        AVBSFContext* bsf = nullptr;
        if (!filter || av_bsf_alloc(filter, &bsf) < 0) return FailStart(player, ctx, name);
        player->recordFilter = bsf;
        if (avcodec_parameters_copy(bsf->par_in, par) < 0) return FailStart(player, ctx, name);
        bsf->time_base_in = tb;
        if (av_bsf_init(bsf) < 0 || avcodec_parameters_copy(par, bsf->par_out) < 0)
            return FailStart(player, ctx, name);
    }
    par->codec_tag = 0;
    st->time_base = tb;
    st->avg_frame_rate = av_inv_q(tb);

    if (!(format->flags & AVFMT_NOFILE)) {
        // "file:" keeps a directory name with a colon from reading as a
        // protocol.
        std::string url = std::string("file:") + name;
        if (avio_open(&ctx->pb, url.c_str(), AVIO_FLAG_WRITE) < 0) return FailStart(player, ctx, name);
    }
    if (avformat_write_header(ctx, nullptr) < 0) return FailStart(player, ctx, name);

    player->recordContext = ctx;
    CopyToField(player->recordFileName, sizeof player->recordFileName, name);
    player->recordedBytes = 0;
    player->recordPacketNumber = 0;
    player->recording = 1;
    return 0;
}

int WriteRecordedPacket(PlayerContext* player, const AVPacket* packet) {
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
        while (result == 0 && player->recordFilter && av_bsf_receive_packet(player->recordFilter, pkt) == 0)
            result = WriteOne(player, pkt);
    } else {
        result = WriteOne(player, pkt);
    }
    av_packet_free(&pkt);
    return result;
}

void StopRecording(PlayerContext* player) {
    AVFormatContext* ctx = player->recordContext;
    if (ctx) {
        if (player->recording == 1) av_write_trailer(ctx);
        avio_closep(&ctx->pb);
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
    if (player->recording == 1) {
        if (!dir[0])
            StopRecording(player);
        else if (key && (player->recordedBytes > player->recordLimitBytes ||
                         !FileIsInDir(player->recordFileName, dir)))
            StopRecording(player);
    }
    if (player->recording == 0 && dir[0] && key && NowMs() >= player->recordRetryAtMs)
        StartRecording(player, source, dir);
    if (player->recording == 1) WriteRecordedPacket(player, packet);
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
