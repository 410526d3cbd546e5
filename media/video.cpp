#include "media/video.h"

#include <sched.h>

#include <chrono>
#include <cstring>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/imgutils.h>
#include <libavutil/pixdesc.h>
#include <libswscale/swscale.h>
}

#include <libyuv/convert_argb.h>
#include <libyuv/scale.h>

#include "control/control_record.h"
#include "media/avi_recorder.h"
#include "media/jpeg_decode.h"
#include "media/jpeg_snapshot.h"
#include "media/packet_queue.h"
#include "media/plane_scale.h"
#include "media/player.h"
#include "platform/debug/debug.h"
#include "platform/gdi/pixel_memory.h"

namespace tamsk {

namespace {

// ---------------------------------------------------------------- pacing

int64_t NowUs() {
    return std::chrono::duration_cast<std::chrono::microseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

// The least time between two pictures of a paced source, and the most a
// picture may be off its clock before the clock is set again.
constexpr int64_t kMinPictureUs = 10000;
constexpr int64_t kMaxDriftUs = 1000000;

// Waits up to us microseconds; returns early once the stream is torn down
// (its stop event) or the control stops.
void PaceWait(PlayerContext* player, int64_t us) {
    const int64_t end = NowUs() + us;
    auto over = [player] {
        return player->stopRequested.load() != 0 || (player->videoStopEvent && player->videoStopEvent->Poll());
    };
    while (!over()) {
        int64_t left = end - NowUs();
        if (left <= 0) return;
        player->wake.WaitFor(static_cast<uint32_t>((left + 999) / 1000), over);
    }
}

// Shows the pictures of a file at the speed their timestamps ask for. The
// clock is anchored to the first picture of a pass, and anchored again after
// a pause and whenever a picture is more than a second off it (a jump in the
// timestamps), so no wait is ever much longer than a second.
struct Pacer {
    bool anchored = false;
    int64_t wallAnchorUs = 0;
    int64_t streamAnchorUs = 0;
    int64_t lastUs = 0;
};

void PacePicture(PlayerContext* player, Pacer* pacer, const AVFrame* frame, AVRational timeBase) {
    int64_t now = NowUs();
    int64_t target = now;
    int64_t ts = frame->best_effort_timestamp;
    if (ts == AV_NOPTS_VALUE) ts = frame->pts;
    if (ts != AV_NOPTS_VALUE && timeBase.num > 0 && timeBase.den > 0) {
        int64_t streamUs = av_rescale_q(ts, timeBase, AVRational{1, 1000000});
        if (pacer->anchored) {
            target = pacer->wallAnchorUs + (streamUs - pacer->streamAnchorUs);
            if (target > now + kMaxDriftUs || target < now - kMaxDriftUs) pacer->anchored = false;
        }
        if (!pacer->anchored) {
            pacer->anchored = true;
            pacer->wallAnchorUs = now;
            pacer->streamAnchorUs = streamUs;
            target = now;
        }
    } else if (pacer->lastUs) {
        target = pacer->lastUs + kMinPictureUs;
    }
    if (pacer->lastUs && target < pacer->lastUs + kMinPictureUs) target = pacer->lastUs + kMinPictureUs;
    if (target > now) PaceWait(player, target - now);
    pacer->lastUs = NowUs();
}

// ------------------------------------------------------- pixel formats

// The full-range ("J") planar formats are the limited-range layouts with a
// range flag; the scalers are given the layout and told the range, which is
// also how a decoder that marks the range on the picture is served.
AVPixelFormat ScalerSourceFormat(int format, int colorRange, bool* fullRange) {
    *fullRange = colorRange == AVCOL_RANGE_JPEG;
    switch (format) {
    case AV_PIX_FMT_YUVJ420P:
        *fullRange = true;
        return AV_PIX_FMT_YUV420P;
    case AV_PIX_FMT_YUVJ422P:
        *fullRange = true;
        return AV_PIX_FMT_YUV422P;
    case AV_PIX_FMT_YUVJ444P:
        *fullRange = true;
        return AV_PIX_FMT_YUV444P;
    case AV_PIX_FMT_YUVJ440P:
        *fullRange = true;
        return AV_PIX_FMT_YUV440P;
    case AV_PIX_FMT_YUVJ411P:
        *fullRange = true;
        return AV_PIX_FMT_YUV411P;
    default:
        return static_cast<AVPixelFormat>(format);
    }
}

// A scaler from srcW x srcH pictures of layout src (limited or full range,
// the given colour space) to dstW x dstH pictures of dst.
SwsContext* MakeScalerFrom(AVPixelFormat src, bool fullRange, int colorspace, int srcW, int srcH, int dstW,
                           int dstH, AVPixelFormat dst, int flags) {
    SwsContext* s = sws_getContext(srcW, srcH, src, dstW, dstH, dst, flags, nullptr, nullptr, nullptr);
    if (!s) return nullptr;
    const AVPixFmtDescriptor* desc = av_pix_fmt_desc_get(src);
    if (desc && !(desc->flags & AV_PIX_FMT_FLAG_RGB)) {
        int* invTable;
        int* table;
        int srcRange, dstRange, brightness, contrast, saturation;
        if (sws_getColorspaceDetails(s, &invTable, &srcRange, &table, &dstRange, &brightness, &contrast,
                                     &saturation) >= 0) {
            const int* coefficients = sws_getCoefficients(colorspace);
            sws_setColorspaceDetails(s, coefficients, fullRange ? 1 : 0, table, dstRange, brightness, contrast,
                                     saturation);
        }
    }
    return s;
}

SwsContext* MakeScaler(const AVFrame* frame, int srcW, int srcH, int dstW, int dstH, AVPixelFormat dst,
                       int flags) {
    bool fullRange = false;
    AVPixelFormat src = ScalerSourceFormat(frame->format, frame->color_range, &fullRange);
    return MakeScalerFrom(src, fullRange, frame->colorspace, srcW, srcH, dstW, dstH, dst, flags);
}

// Planes a crop can be cut from: byte-addressed planar or packed layouts
// with at most four planes.
bool CroppableFormat(int format) {
    const AVPixFmtDescriptor* desc = av_pix_fmt_desc_get(static_cast<AVPixelFormat>(format));
    if (!desc) return false;
    if (desc->flags & (AV_PIX_FMT_FLAG_BITSTREAM | AV_PIX_FMT_FLAG_HWACCEL | AV_PIX_FMT_FLAG_PAL)) return false;
    return av_pix_fmt_count_planes(static_cast<AVPixelFormat>(format)) <= 4;
}

// Row bytes, row count and row stride of plane p of a w x h region in
// format, as the crop buffers hold it.
void CropPlaneShape(int format, int p, int32_t w, int32_t h, int* rowBytes, int* rows, int* stride) {
    const AVPixFmtDescriptor* desc = av_pix_fmt_desc_get(static_cast<AVPixelFormat>(format));
    bool chroma = (p == 1 || p == 2) && desc->nb_components > 2;
    *rowBytes = av_image_get_linesize(static_cast<AVPixelFormat>(format), w, p);
    *rows = chroma ? AV_CEIL_RSHIFT(h, desc->log2_chroma_h) : h;
    *stride = *rowBytes > 0 ? AlignedRowBytes(*rowBytes) : 0;
}

// ------------------------------------------------- planar display path
//
// A whole 4:2:0 or 4:2:2 picture is shown by scaling its planes to the
// buffer size and converting them to BGR24 in one step, which costs far
// less than the general scaler's combined scale and convert when the
// buffer is smaller than the picture. The matrix and range are those the
// general scaler is given (MakeScaler): its coefficients for the frame's
// colour space, limited or full range by the format and the frame.

enum PlanarLayout : int32_t { kNotPlanar = 0, kPlanar420 = 1, kPlanar422 = 2 };

int32_t PlanarLayoutOf(AVPixelFormat format) {
    if (format == AV_PIX_FMT_YUV420P) return kPlanar420;
    if (format == AV_PIX_FMT_YUV422P) return kPlanar422;
    return kNotPlanar;
}

// 1: BT.601 limited range; 4-6: BT.601, BT.709, BT.2020 full range, which
// libyuv converts; kMatrixByScaler for the rest, whose planes are scaled
// here and converted by the general scaler at the buffer size: its own
// colour spaces, and limited-range BT.709 and BT.2020, whose blue-difference
// gain (above 2) libyuv's vector code holds at 2, so that saturated blue
// would come out a dozen levels short.
constexpr int32_t kMatrixByScaler = 7;

int32_t PlanarMatrixOf(int colorspace, bool fullRange) {
    int32_t m;
    switch (colorspace) {
    case AVCOL_SPC_RGB:  // the scaler's table has 709 in its first two rows
    case AVCOL_SPC_BT709:
        m = 2;
        break;
    case AVCOL_SPC_BT2020_NCL:
    case AVCOL_SPC_BT2020_CL:
        m = 3;
        break;
    case AVCOL_SPC_FCC:
    case AVCOL_SPC_SMPTE240M:
    case AVCOL_SPC_YCGCO:
        return kMatrixByScaler;
    default:  // unspecified, 470BG, 170M and everything the scaler defaults
        m = 1;
        break;
    }
    if (fullRange) return m + 3;
    return m == 1 ? 1 : kMatrixByScaler;
}

const libyuv::YuvConstants* PlanarMatrix(int32_t m) {
    switch (m) {
    case 4: return &libyuv::kYuvJPEGConstants;
    case 5: return &libyuv::kYuvF709Constants;
    case 6: return &libyuv::kYuvV2020Constants;
    default: return &libyuv::kYuvI601Constants;
    }
}

// The factor (1, 2 or 4) by which a plane is first averaged down, 2 x 2 or
// 4 x 4 pixels into one, before it is interpolated the rest of the way to
// its size: only whole factors that leave the plane at least the size
// asked for. Interpolating straight down by more than 2 would skip rows and
// columns and let fine detail alias on a small tile; libyuv's general box
// filter costs four times as much as this.
int32_t PlaneReduction(int32_t srcW, int32_t srcH, int32_t dstW, int32_t dstH) {
    for (int32_t f : {4, 2}) {
        const bool whole = srcW % f == 0 && srcH % f == 0;
        const bool covers = srcW / f >= dstW && srcH / f >= dstH;
        // A reduction that lands on the size itself is libyuv's one step.
        if (whole && covers && (srcW / f != dstW || srcH / f != dstH)) return f;
    }
    return 1;
}

// Bytes of the scratch ScalePlaneTo needs for a srcW x srcH plane scaled
// to dstW x dstH: one row of sums, and a reduced plane only where one is
// made.
size_t PlaneScratchBytes(int32_t srcW, int32_t srcH, int32_t dstW, int32_t dstH) {
    const size_t row = static_cast<size_t>(srcW) * sizeof(uint16_t);
    if (PlaneReduction(srcW, srcH, dstW, dstH) == 1) return row;
    const size_t reduced = static_cast<size_t>(AlignedRowBytes(srcW / 2)) * (srcH / 2);
    return reduced > row ? reduced : row;
}

// Scales one plane with scratchBytes of scratch; what does not fit in it
// is left to plain interpolation. Exact halves and quarters are averaged in
// one step by libyuv itself, and so are planes a quarter of their size or
// less, which are averaged by 4 first and interpolated at their small size.
// Every other reduction whose width divides is averaged by area in one pass
// (libyuv's interpolation between columns costs several times as much at
// these sizes); the rest is averaged down by 2 and interpolated.
void ScalePlaneTo(const uint8_t* src, int srcStride, int32_t srcW, int32_t srcH, uint8_t* dst, int dstStride,
                  int32_t dstW, int32_t dstH, uint8_t* scratch, size_t scratchBytes) {
    if (!scratch) scratchBytes = 0;
    int32_t f = PlaneReduction(srcW, srcH, dstW, dstH);
    const bool oneStep = (srcW == 2 * dstW && srcH == 2 * dstH) || (srcW == 4 * dstW && srcH == 4 * dstH);
    if (!oneStep && f < 4 && scratchBytes >= static_cast<size_t>(srcW) * sizeof(uint16_t) &&
        ScalePlaneByArea(src, srcStride, srcW, srcH, dst, dstStride, dstW, dstH, reinterpret_cast<uint16_t*>(scratch)))
        return;
    if (f > 1 && scratchBytes < static_cast<size_t>(AlignedRowBytes(srcW / f)) * (srcH / f)) f = 1;
    if (f > 1) {
        const int32_t w = srcW / f, h = srcH / f, stride = AlignedRowBytes(w);
        libyuv::ScalePlane(src, srcStride, srcW, srcH, scratch, stride, w, h, libyuv::kFilterBox);
        src = scratch;
        srcStride = stride;
        srcW = w;
        srcH = h;
    }
    libyuv::ScalePlane(src, srcStride, srcW, srcH, dst, dstStride, dstW, dstH, libyuv::kFilterBilinear);
}

// Picks the planar path for a picture shown whole (no viewport), once the
// buffer size is settled. Odd picture sizes stay with the general scaler,
// whose rounding of their chroma the rest of the pipeline was checked
// against, and so does a picture already at the buffer size whose matrix
// only the general scaler has: it converts it unscaled.
void ChoosePlanarPath(ControlRecord* control, const AVFrame* frame, bool cropped) {
    control->yuvLayout = kNotPlanar;
    control->yuvMatrix = 0;
    if (cropped || (frame->width & 1) || (frame->height & 1)) return;
    bool fullRange = false;
    AVPixelFormat src = ScalerSourceFormat(frame->format, frame->color_range, &fullRange);
    int32_t layout = PlanarLayoutOf(src);
    int32_t matrix = PlanarMatrixOf(frame->colorspace, fullRange);
    if (layout == kNotPlanar) return;
    if (matrix == kMatrixByScaler) {
        if (frame->width == control->frameWidth && frame->height == control->frameHeight) return;
        sws_freeContext(control->planeConverter);
        control->planeConverter =
            MakeScalerFrom(AV_PIX_FMT_YUV420P, fullRange, frame->colorspace, control->frameWidth,
                           control->frameHeight, control->frameWidth, control->frameHeight, AV_PIX_FMT_BGR24,
                           SWS_BILINEAR);
        if (!control->planeConverter) return;
    }
    control->yuvLayout = layout;
    control->yuvMatrix = matrix;
}

// Under controlLock: converts the whole picture through the planar path
// into the frame buffer. False when it cannot (the general scaler then
// converts it).
bool ConvertPlanar(ControlRecord* control, const AVFrame* frame) {
    const int32_t srcW = frame->width, srcH = frame->height;
    const int32_t dstW = control->frameWidth, dstH = control->frameHeight;
    for (int p = 0; p < 3; ++p)
        if (!frame->data[p] || frame->linesize[p] <= 0) return false;
    const uint8_t* planes[3] = {frame->data[0], frame->data[1], frame->data[2]};
    int strides[3] = {frame->linesize[0], frame->linesize[1], frame->linesize[2]};
    int32_t layout = control->yuvLayout;
    if (srcW != dstW || srcH != dstH) {
        // Scale to 4:2:0 at the buffer size; 4:2:2 chroma is halved in
        // height on the way.
        const int32_t chromaW = (dstW + 1) / 2, chromaH = (dstH + 1) / 2;
        const int32_t lumaStride = AlignedRowBytes(dstW), chromaStride = AlignedRowBytes(chromaW);
        if (!control->scaledPlanes[0]) {
            control->scaledPlanes[0] = AllocPixelMemory(static_cast<size_t>(lumaStride) * dstH);
            control->scaledPlanes[1] = AllocPixelMemory(static_cast<size_t>(chromaStride) * chromaH);
            control->scaledPlanes[2] = AllocPixelMemory(static_cast<size_t>(chromaStride) * chromaH);
        }
        for (uint8_t* plane : control->scaledPlanes)
            if (!plane) return false;
        const int32_t srcChromaW = (srcW + 1) / 2;
        const int32_t srcChromaH = layout == kPlanar420 ? (srcH + 1) / 2 : srcH;
        // The scratch serves the luma plane and the chroma planes in turn.
        const size_t lumaScratch = PlaneScratchBytes(srcW, srcH, dstW, dstH);
        const size_t chromaScratch = PlaneScratchBytes(srcChromaW, srcChromaH, chromaW, chromaH);
        const size_t scratchBytes = lumaScratch > chromaScratch ? lumaScratch : chromaScratch;
        if (!control->reducedPlane) control->reducedPlane = AllocPixelMemory(scratchBytes);
        ScalePlaneTo(planes[0], strides[0], srcW, srcH, control->scaledPlanes[0], lumaStride, dstW, dstH,
                     control->reducedPlane, scratchBytes);
        for (int p = 1; p < 3; ++p)
            ScalePlaneTo(planes[p], strides[p], srcChromaW, srcChromaH, control->scaledPlanes[p], chromaStride,
                         chromaW, chromaH, control->reducedPlane, scratchBytes);
        for (int p = 0; p < 3; ++p) {
            planes[p] = control->scaledPlanes[p];
            strides[p] = p == 0 ? lumaStride : chromaStride;
        }
        layout = kPlanar420;
    }
    if (control->yuvMatrix == kMatrixByScaler) {
        if (!control->planeConverter || layout != kPlanar420) return false;
        uint8_t* dst[4] = {control->frameBits, nullptr, nullptr, nullptr};
        int dstStride[4] = {control->framePitch, 0, 0, 0};
        const uint8_t* src[4] = {planes[0], planes[1], planes[2], nullptr};
        int srcStride[4] = {strides[0], strides[1], strides[2], 0};
        return sws_scale(control->planeConverter, src, srcStride, 0, dstH, dst, dstStride) > 0;
    }
    // libyuv names formats by their little-endian word: its "RGB24" lies in
    // memory as B, G, R, the frame buffer's order.
    const libyuv::YuvConstants* m = PlanarMatrix(control->yuvMatrix);
    if (layout == kPlanar420)
        return libyuv::I420ToRGB24Matrix(planes[0], strides[0], planes[1], strides[1], planes[2], strides[2],
                                         control->frameBits, control->framePitch, m, dstW, dstH) == 0;
    return libyuv::I422ToRGB24Matrix(planes[0], strides[0], planes[1], strides[1], planes[2], strides[2],
                                     control->frameBits, control->framePitch, m, dstW, dstH) == 0;
}

// Drops the scalers and the crop buffers, so that the next picture makes
// them again for the buffer, viewport and picture of that moment.
void DropConversion(ControlRecord* control) {
    PlayerContext& player = control->player;
    sws_freeContext(player.displayScaler);
    player.displayScaler = nullptr;
    sws_freeContext(player.snapshotScaler);
    player.snapshotScaler = nullptr;
    for (uint8_t*& plane : control->cropPlanes) {
        FreePixelMemory(plane);
        plane = nullptr;
    }
    for (uint8_t*& plane : control->scaledPlanes) {
        FreePixelMemory(plane);
        plane = nullptr;
    }
    sws_freeContext(control->planeConverter);
    control->planeConverter = nullptr;
    FreePixelMemory(control->reducedPlane);
    control->reducedPlane = nullptr;
    control->yuvLayout = 0;
    control->yuvMatrix = 0;
    control->scalerWidth = 0;
    control->scalerHeight = 0;
    control->scalerFormat = -1;
}

// A snapshot converted under controlLock and written once the lock is
// left: the file is opened and encoded without holding up the control.
struct PreparedSnapshot {
    uint8_t* rgb = nullptr;
    int32_t width = 0, height = 0, stride = 0;
    char path[512] = {};
    ~PreparedSnapshot() { FreePixelMemory(rgb); }
};

// Under controlLock: takes the pending request and converts the picture
// for it. The request is cleared whether or not a file comes of it.
void PrepareSnapshot(ControlRecord* control, AVFrame* frame, PreparedSnapshot* out) {
    PlayerContext& player = control->player;
    int32_t w = frame->width, h = frame->height;
    if (player.snapshotScaler) {
        int stride = AlignedRowBytes(w * 3);
        uint8_t* rgb = AllocPixelMemory(static_cast<size_t>(stride) * h);
        if (rgb) {
            uint8_t* dst[4] = {rgb, nullptr, nullptr, nullptr};
            int dstStride[4] = {stride, 0, 0, 0};
            sws_scale(player.snapshotScaler, frame->data, frame->linesize, 0, h, dst, dstStride);
            out->rgb = rgb;
            out->width = w;
            out->height = h;
            out->stride = stride;
            std::memcpy(out->path, player.snapshotPath, sizeof out->path);
            out->path[sizeof out->path - 1] = 0;
        }
    }
    std::memset(player.snapshotPath, 0, sizeof player.snapshotPath);
}

// CPU time of the calling thread.
double ThreadCpuSeconds() {
    timespec t;
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return t.tv_sec + t.tv_nsec / 1e9;
}

// Sends one packet (or, with null, the end of the stream) to decoder and
// presents every picture that comes out. Returns true when the decoder took
// it. c is the stream's own context, which the recording is described
// from; decoder is c or a context of the video thread's for the same
// stream. The decoder's calls add their CPU time to decodeCpuSeconds.
bool DecodeAndPresent(PlayerContext* player, AVCodecContext* c, AVCodecContext* decoder, AVFrame* frame,
                      const AVPacket* pkt, bool paceByTime, Pacer* pacer, AVRational timeBase,
                      double* decodeCpuSeconds = nullptr) {
    // Only the decoder's own calls are timed, not the presenting.
    auto send = [&] {
        double t0 = decodeCpuSeconds ? ThreadCpuSeconds() : 0;
        int r = avcodec_send_packet(decoder, pkt);
        if (decodeCpuSeconds) *decodeCpuSeconds += ThreadCpuSeconds() - t0;
        return r;
    };
    auto receive = [&] {
        double t0 = decodeCpuSeconds ? ThreadCpuSeconds() : 0;
        int r = avcodec_receive_frame(decoder, frame);
        if (decodeCpuSeconds) *decodeCpuSeconds += ThreadCpuSeconds() - t0;
        // JPEG samples are full range; FFmpeg leaves a grey picture's range
        // unmarked, which the conversion would take for limited range.
        if (r == 0 && decoder->codec_id == AV_CODEC_ID_MJPEG && frame->color_range == AVCOL_RANGE_UNSPECIFIED)
            frame->color_range = AVCOL_RANGE_JPEG;
        return r;
    };
    int r = send();
    bool accepted = r == 0;
    if (r == AVERROR(EAGAIN)) {
        // The decoder holds pictures that were not taken yet; take them
        // first, then offer the packet again.
        while (receive() == 0) {
            if (paceByTime) PacePicture(player, pacer, frame, timeBase);
            PresentFrame(player, frame);
            av_frame_unref(frame);
        }
        accepted = send() == 0;
    }
    if (accepted && pkt) {
        // Live sources other than RTSP keep their plain 10 ms per packet.
        if (!paceByTime && !UrlBeginsWith(player, "rtsp://")) PaceWait(player, kMinPictureUs);
        RecordPacket(player, c, pkt);
    }
    while (receive() == 0) {
        if (paceByTime) PacePicture(player, pacer, frame, timeBase);
        PresentFrame(player, frame);
        av_frame_unref(frame);
        if (player->stopRequested != 0) break;
    }
    return accepted;
}

// ------------------------------------------------ the decoder of a packet
//
// The stream's context (opened single-threaded with the stream) decodes
// small streams. Two cases get a context of their own, opened like it:
//
// A JPEG picture can be decoded directly at 1/2, 1/4 or 1/8 of its size
// for a fraction of the work. While an MJPEG stream is shown at half its
// size or less, whole (no viewport) and no snapshot is waiting, its packets
// go to a context opened at the largest such scale that still covers the
// buffer; the planes are scaled the rest of the way. Every picture of MJPEG
// stands alone, so the two can take turns at any packet: a snapshot request
// sends the next packet to the full-size one.
//
// An H.264 or HEVC stream larger than 1920 x 1088 is decoded on a
// one-thread context of its own and timed for its first pictures; when one
// core turns out too slow for its rate it gets a threaded context from the
// next key picture on, with slice or frame threads by the slices of that
// picture (ChooseDecoderThreads), and the one-thread context is closed.
//
// Whenever the next packet goes to another context than the last one, the
// last is drained first: the pictures it holds back for reordering are
// shown, not lost.

struct OwnDecoder {
    JpegDecoder* jpeg = nullptr;
    int32_t jpegRefusals = 0;  // MJPEG pictures in a row it left to FFmpeg
    AVCodecContext* context = nullptr;
    int lowres = 0;
    bool failed = false;     // the context would not open with these settings
    bool threadsChosen = false;
    AVCodecContext* threaded = nullptr;
    double timedCpuSeconds = 0;  // decoding on one thread, over timedPackets
    int32_t timedPackets = 0;
};

// Packets timed before the threads are chosen.
constexpr int32_t kTimedPackets = 25;

void CloseOwnDecoders(OwnDecoder* d) {
    CloseJpegDecoder(&d->jpeg);
    avcodec_free_context(&d->context);
    avcodec_free_context(&d->threaded);
    d->lowres = 0;
}

// A context for the stream c decodes, at JPEG scale lowres, with the given
// threads; null when it cannot be opened.
AVCodecContext* OpenLike(const AVCodecContext* c, int lowres, DecoderThreads threads) {
    AVCodecParameters* par = avcodec_parameters_alloc();
    AVCodecContext* d = avcodec_alloc_context3(c->codec);
    bool ok = par && d && avcodec_parameters_from_context(par, c) >= 0 && avcodec_parameters_to_context(d, par) >= 0;
    avcodec_parameters_free(&par);
    if (ok) {
        d->pkt_timebase = c->pkt_timebase;
        d->flags2 = c->flags2;
        d->idct_algo = c->idct_algo;
        d->error_concealment = c->error_concealment;
        d->thread_count = threads.count;
        d->thread_type = threads.type == kSliceThreads ? FF_THREAD_SLICE : FF_THREAD_FRAME;
        d->lowres = lowres;
        ok = avcodec_open2(d, c->codec, nullptr) >= 0;
    }
    if (!ok) avcodec_free_context(&d);
    return d;
}

// The buffer size an MJPEG picture is decoded for when it is only shown:
// false while a snapshot waits or a viewport is set, which want the full
// picture, decoded exactly.
bool ReducedJpegBuffer(PlayerContext* player, int32_t* bufferW, int32_t* bufferH) {
    ControlRecord* control = player->owner;
    if (!control) return false;
    Lock lock(control->controlLock);
    if (player->snapshotPath[0]) return false;
    for (int32_t v : control->viewportSet)
        if (v != 0) return false;
    *bufferW = control->frameWidth;
    *bufferH = control->frameHeight;
    return true;
}

// The scale (0 for full size, up to 3 for 1/8) the next MJPEG picture
// should be decoded at by FFmpeg.
int WantedLowres(PlayerContext* player, const AVCodecContext* c, const OwnDecoder* r) {
    if (!c || c->codec_id != AV_CODEC_ID_MJPEG || !c->codec || c->codec->max_lowres <= 0) return 0;
    int32_t bufferW, bufferH;
    if (!ReducedJpegBuffer(player, &bufferW, &bufferH)) return 0;
    // The size the pictures have now: the reduced decoder knows it once it
    // decoded one (a camera may change its size mid-stream).
    int fullW = c->width, fullH = c->height;
    if (r->context && r->context->coded_width > 0 && r->context->coded_height > 0) {
        fullW = r->context->coded_width;
        fullH = r->context->coded_height;
    }
    int lowres = JpegScaleShift(fullW, fullH, bufferW, bufferH);
    return lowres < c->codec->max_lowres ? lowres : c->codec->max_lowres;
}

// MJPEG pictures in a row libjpeg-turbo may leave to FFmpeg before the
// stream stops being offered to it (a camera whose every picture it warns
// about would otherwise be decoded twice).
constexpr int32_t kJpegRefusalsToGiveUp = 8;

// Decodes an MJPEG packet with libjpeg-turbo, a third cheaper than FFmpeg's
// decoder, at the scale WantedLowres would pick, and presents the picture
// as DecodeAndPresent does. False when the packet is left to FFmpeg: not
// MJPEG, or a picture libjpeg-turbo does not take or warns about.
bool DecodeJpegAndPresent(PlayerContext* player, AVCodecContext* c, OwnDecoder* own, AVFrame* frame,
                          const AVPacket* pkt, bool paceByTime, Pacer* pacer, AVRational timeBase) {
    if (c->codec_id != AV_CODEC_ID_MJPEG || own->jpegRefusals >= kJpegRefusalsToGiveUp || !pkt->data ||
        pkt->size <= 0)
        return false;
    if (!own->jpeg) own->jpeg = OpenJpegDecoder();
    JpegLayout layout;
    if (!own->jpeg || !ReadJpegLayout(pkt->data, pkt->size, &layout) || !JpegLayoutDecodable(layout)) {
        ++own->jpegRefusals;
        return false;
    }
    // A picture that is only shown takes the fast inverse transform (a few
    // levels off, nothing the eye sees); one a snapshot or a viewport waits
    // for, the exact one.
    int32_t bufferW = 0, bufferH = 0, shift = 0;
    bool fast = false;
    if (ReducedJpegBuffer(player, &bufferW, &bufferH)) {
        shift = JpegScaleShift(layout.width, layout.height, bufferW, bufferH);
        fast = shift == 0;
    }
    if (DecodeJpeg(own->jpeg, pkt->data, pkt->size, shift, fast, frame) != 0) {
        ++own->jpegRefusals;
        return false;
    }
    own->jpegRefusals = 0;
    // FFmpeg's decoder would have taken the size from the picture: the
    // recording and the snapshot rule read it from the stream's context.
    c->width = c->coded_width = layout.width;
    c->height = c->coded_height = layout.height;
    int64_t ts = pkt->pts != AV_NOPTS_VALUE ? pkt->pts : pkt->dts;
    frame->pts = ts;
    frame->best_effort_timestamp = ts;
    frame->pkt_dts = pkt->dts;
    if (!paceByTime && !UrlBeginsWith(player, "rtsp://")) PaceWait(player, kMinPictureUs);
    RecordPacket(player, c, pkt);
    if (paceByTime) PacePicture(player, pacer, frame, timeBase);
    PresentFrame(player, frame);
    av_frame_unref(frame);
    return true;
}

int32_t CoresOfThisProcess() {
    cpu_set_t set;
    if (sched_getaffinity(0, sizeof set, &set) == 0) return CPU_COUNT(&set);
    return 1;
}

bool ThreadsCanHelp(const AVCodecContext* c) {
    return c->codec && (c->codec_id == AV_CODEC_ID_H264 || c->codec_id == AV_CODEC_ID_HEVC) &&
           static_cast<int64_t>(c->width) * c->height > 1920 * 1088;
}

// At a key packet once the stream was timed: a threaded context when one
// core is too slow for it.
// The rate is the one the timed decoder read from the stream's parameter
// sets, else the container's average.
void ChooseThreads(const PlayerContext* player, AVCodecContext* c, const AVCodecContext* timed, const AVPacket* pkt,
                   OwnDecoder* d) {
    d->threadsChosen = true;
    bool hevc = c->codec_id == AV_CODEC_ID_HEVC;
    double rate = timed->framerate.num > 0 && timed->framerate.den > 0 ? av_q2d(timed->framerate) : 0;
    if (!(rate > 0) && player->videoAvgFrameRate[0] > 0 && player->videoAvgFrameRate[1] > 0)
        rate = static_cast<double>(player->videoAvgFrameRate[0]) / player->videoAvgFrameRate[1];
    int32_t slices = CountSlices(pkt->data, pkt->size, hevc, c->extradata, c->extradata_size);
    DecoderThreads t = ChooseDecoderThreads(c->width, c->height, d->timedCpuSeconds / d->timedPackets, rate, slices,
                                            CoresOfThisProcess());
    if (t.type != kOneThread) d->threaded = OpenLike(c, 0, t);
    const double ms = d->timedCpuSeconds / d->timedPackets * 1e3;
    if (d->threaded)
        DebugPrintf("video decoding on %d %s threads: %.1f ms a picture on one, %d slices\n", t.count,
                    t.type == kSliceThreads ? "slice" : "frame", ms, slices);
    else
        DebugPrintf("video decoding on one thread: %.1f ms a picture, %d slices\n", ms, slices);
}

// The decoder for the next packet: c itself, or one of the thread's own.
AVCodecContext* DecoderFor(PlayerContext* player, AVCodecContext* c, const AVPacket* pkt, OwnDecoder* r) {
    if (r->threaded) return r->threaded;
    if (ThreadsCanHelp(c)) {
        if (!r->threadsChosen && r->timedPackets >= kTimedPackets && (pkt->flags & AV_PKT_FLAG_KEY))
            ChooseThreads(player, c, r->context ? r->context : c, pkt, r);
        if (r->threaded) return r->threaded;
        // A large stream is timed on a one-thread context of the thread's
        // own, not on c: when threads take over, that context and its
        // picture pool go, where c's would stay for the rest of the stream.
        if (!r->context && !r->failed) {
            r->context = OpenLike(c, 0, DecoderThreads{kOneThread, 1});
            r->failed = !r->context;
        }
        return r->context ? r->context : c;
    }
    int lowres = WantedLowres(player, c, r);
    if (lowres == 0) return c;
    if (r->context && r->lowres == lowres) return r->context;
    if (r->failed && r->lowres == lowres) return c;
    avcodec_free_context(&r->context);
    r->lowres = lowres;
    r->context = OpenLike(c, lowres, DecoderThreads{kOneThread, 1});
    r->failed = !r->context;
    return r->context ? r->context : c;
}

}  // namespace

// ------------------------------------------------------------ pure rules

void SizeFrameBuffer(int32_t uiMode, int32_t clientW, int32_t clientH, int32_t videoResW, int32_t videoResH,
                     FrameSizing* s) {
    if (UsesVideoResSize(uiMode)) {
        if (videoResW <= 0 || videoResH <= 0 || videoResW > kMaxFrameSide || videoResH > kMaxFrameSide) {
            videoResW = clientW;
            videoResH = clientH;
        }
        s->frameWidth = videoResW;
        s->frameHeight = videoResH;
        s->clientWidth = clientW;
        s->clientHeight = clientH;
        s->videoLargerThanClient = 1;
        s->verticalOverflow = 1;
        s->horizontalOverflow = 1;
        if (clientW >= videoResW && clientH >= videoResH) {
            s->videoLargerThanClient = 0;
            s->frameWidth = clientW;
            s->frameHeight = clientH;
        }
    } else {
        s->frameWidth = clientW;
        s->frameHeight = clientH;
    }
    if (s->clientHeight >= s->frameHeight) s->verticalOverflow = 0;
    if (s->clientWidth >= s->frameWidth) s->horizontalOverflow = 0;
}

bool ViewportFits(int32_t x, int32_t y, int32_t w, int32_t h, int32_t frameW, int32_t frameH) {
    // With w > 0 and frameW >= 0 the subtraction cannot overflow.
    return x >= 0 && y >= 0 && w > 0 && h > 0 && frameW > 0 && frameH > 0 && x <= frameW - w && y <= frameH - h;
}

void ViewportToPicture(int32_t v[4], int32_t frameW, int32_t frameH, int32_t srcW, int32_t srcH) {
    if (frameW <= 0 || frameH <= 0) {
        v[0] = v[1] = v[2] = v[3] = 0;
        return;
    }
    v[0] = static_cast<int32_t>(static_cast<int64_t>(v[0]) * srcW / frameW);
    v[2] = static_cast<int32_t>(static_cast<int64_t>(v[2]) * srcW / frameW);
    v[1] = static_cast<int32_t>(static_cast<int64_t>(v[1]) * srcH / frameH);
    v[3] = static_cast<int32_t>(static_cast<int64_t>(v[3]) * srcH / frameH);
}

DecoderThreads ChooseDecoderThreads(int32_t width, int32_t height, double cpuSecondsPerPicture,
                                    double picturesPerSecond, int32_t slices, int32_t cores) {
    const DecoderThreads one = {kOneThread, 1};
    if (width <= 0 || height <= 0 || static_cast<int64_t>(width) * height <= 1920 * 1088) return one;
    if (!(picturesPerSecond > 0)) picturesPerSecond = 25;
    double load = cpuSecondsPerPicture * picturesPerSecond;  // cores
    if (!(load > 0.75)) return one;
    int32_t count = load >= 4 ? 8 : static_cast<int32_t>(load * 2 + 0.999);
    if (count > cores) count = cores;
    if (slices >= 2) {
        if (count > slices) count = slices;
        return count >= 2 ? DecoderThreads{kSliceThreads, count} : one;
    }
    return count >= 2 ? DecoderThreads{kFrameThreads, count} : one;
}

int32_t CountSlices(const uint8_t* data, int32_t size, bool hevc, const uint8_t* extradata, int32_t extradataSize) {
    // The NAL length size of an avcC or hvcC record; 0 for Annex B.
    int32_t nalLengthSize = 0;
    if (extradata && extradataSize >= 7 && extradata[0] == 1) {
        if (!hevc) nalLengthSize = (extradata[4] & 3) + 1;
        else if (extradataSize >= 23) nalLengthSize = (extradata[21] & 3) + 1;
    }
    auto isSlice = [hevc](uint8_t header) {
        if (hevc) return ((header >> 1) & 0x3f) <= 21;  // coded slice segments, reserved VCL types included
        int type = header & 0x1f;
        return type == 1 || type == 5;
    };
    int32_t slices = 0;
    if (!data || size <= 0) return 0;
    if (nalLengthSize == 0) {
        // Annex B: a NAL unit follows every 00 00 01.
        for (int32_t i = 0; i + 3 < size; ++i) {
            if (data[i] == 0 && data[i + 1] == 0 && data[i + 2] == 1) {
                if (isSlice(data[i + 3])) ++slices;
                i += 2;
            }
        }
        return slices;
    }
    int64_t pos = 0;
    while (pos + nalLengthSize < size) {
        uint32_t length = 0;
        for (int32_t k = 0; k < nalLengthSize; ++k) length = length << 8 | data[pos + k];
        pos += nalLengthSize;
        if (length == 0 || length > static_cast<uint32_t>(size - pos)) break;
        if (isSlice(data[pos])) ++slices;
        pos += length;
    }
    return slices;
}

// ------------------------------------------------------------ the thread

uint32_t RunVideoThread(void* param) {
    auto* player = static_cast<PlayerContext*>(param);
    AVFrame* frame = av_frame_alloc();
    AVCodecContext* c = player->videoCodec;
    AVRational timeBase = {player->videoTimeBase[0], player->videoTimeBase[1]};
    if (timeBase.num <= 0 && c) timeBase = c->pkt_timebase;
    // Files are shown at the speed of their timestamps; RTSP as it arrives;
    // other live sources at most one packet per 10 ms.
    bool paceByTime = player->finiteInput == 1 && !UrlBeginsWith(player, "rtsp://");
    Pacer pacer;
    OwnDecoder own;
    AVCodecContext* lastDecoder = c;
    // A rate measured for the stream before is not this stream's.
    player->recordRateMeasured = false;
    player->recordRateStartUs = 0;
    player->recordRateArrivals = 0;

    while (frame && player->stopRequested == 0) {
        if (player->paused == 1) {
            // The stream's clock does not run while paused.
            pacer.anchored = false;
            if (WaitWhilePaused(player, player->videoStopEvent.get())) break;
            continue;
        }
        if (player->videoStopEvent && player->videoStopEvent->Poll()) break;
        void* item = nullptr;
        int32_t size = 0;
        if (Get(player->videoQueue, &item, &size, 1) == 0 || !item || size < 1) break;
        auto* qp = static_cast<QueuedPacket*>(item);
        if (c) {
            if (player->videoStopEvent && player->videoStopEvent->Poll()) {
                FreeQueuedPacket(qp);
                player->videoPacketsDone++;
                break;
            }
            if (!qp->data && qp->size == 0) {
                // End of a finite input: what the decoder still holds is shown,
                // then it is ready for a stream that starts again.
                DecodeAndPresent(player, c, lastDecoder, frame, nullptr, paceByTime, &pacer, timeBase);
                avcodec_flush_buffers(lastDecoder);
            } else if (qp->packet &&
                       DecodeJpegAndPresent(player, c, &own, frame, qp->packet, paceByTime, &pacer, timeBase)) {
                lastDecoder = c;
            } else if (qp->packet) {
                AVCodecContext* next = DecoderFor(player, c, qp->packet, &own);
                if (next != lastDecoder) {
                    // The pictures the last decoder still holds back are
                    // shown before the next one takes over.
                    DecodeAndPresent(player, c, lastDecoder, frame, nullptr, paceByTime, &pacer, timeBase);
                    avcodec_flush_buffers(lastDecoder);
                    if (next == own.threaded && lastDecoder == own.context) avcodec_free_context(&own.context);
                    lastDecoder = next;
                }
                bool timing = lastDecoder != own.threaded && !own.threadsChosen && ThreadsCanHelp(c);
                DecodeAndPresent(player, c, lastDecoder, frame, qp->packet, paceByTime, &pacer, timeBase,
                                 timing ? &own.timedCpuSeconds : nullptr);
                if (timing) ++own.timedPackets;
            }
        }
        FreeQueuedPacket(qp);
        player->videoPacketsDone++;
    }

    if (player->recording != 0) StopRecording(player);
    CloseOwnDecoders(&own);
    av_frame_free(&frame);
    if (c) avcodec_flush_buffers(c);
    return 0;
}

int PresentFrame(PlayerContext* player, AVFrame* frame) {
    if (!frame || player->playing != 1 || player->stopRequested != 0 || !player->owner) return -1;
    ControlRecord* control = player->owner;
    {
        Lock lock(control->controlLock);
        // A buffer that could not be made (a window of no size at Play) is
        // built as soon as a rebuild is asked for.
        if (!control->frameBits && player->frameResizePending.exchange(0) == 1) CreateFrameBuffer(control);
        if (!control->frameBits) return -1;
    }
    // Whoever follows the debug channel learns the picture's size when it
    // is first known and when it changes (one video thread per stream).
    static thread_local int32_t toldW = 0, toldH = 0;
    if (frame->width != toldW || frame->height != toldH) {
        toldW = frame->width;
        toldH = frame->height;
        DebugPrintf("PresentFrame: %s: picture %dx%d\n", player->url, toldW, toldH);
    }
    // Takes the lock itself, and leaves it before a snapshot file is opened.
    ConvertFrame(control, frame);
    HWND hwnd = control->Window();
    if (hwnd) InvalidateRect(hwnd, nullptr, FALSE);
    if (player->frameResizePending.exchange(0) == 1) CreateFrameBuffer(control);
    player->videoPicturesPresented++;
    return 0;
}

namespace {

// The conversion itself, under controlLock; a snapshot it serves is left
// in snapshot for the caller to write.
void ConvertLocked(ControlRecord* control, AVFrame* frame, PreparedSnapshot* snapshot) {
    PlayerContext& player = control->player;
    int32_t srcW = frame->width, srcH = frame->height;
    int format = frame->format;
    Lock lock(control->controlLock);
    if (srcW <= 0 || srcH <= 0 || format < 0) return;

    // A stream that changes its picture size or format mid-way gets scalers
    // and crop buffers made for the new pictures.
    if (player.displayScaler &&
        (srcW != control->scalerWidth || srcH != control->scalerHeight || format != control->scalerFormat))
        DropConversion(control);

    if (!player.displayScaler) {
        // A buffer narrower or lower than 8 pixels has nothing to convert into.
        if (control->frameWidth < 8 || control->frameHeight < 8) return;
        int32_t* v = control->viewport;
        std::memcpy(v, control->viewportSet, sizeof control->viewport);
        if (!ViewportFits(v[0], v[1], v[2], v[3], control->frameWidth, control->frameHeight)) {
            v[0] = v[1] = v[2] = v[3] = 0;
            std::memset(control->viewportSet, 0, sizeof control->viewportSet);
        }
        ViewportToPicture(v, control->frameWidth, control->frameHeight, srcW, srcH);
        DebugPrintf("clip set %d %d %d %d\n", v[0], v[1], v[2], v[3]);
        bool cropped = v[2] != 0 && v[3] != 0;
        if (cropped && !CroppableFormat(format)) cropped = false;
        if (!cropped) v[0] = v[1] = v[2] = v[3] = 0;
        int32_t sourceW = cropped ? v[2] : srcW;
        int32_t sourceH = cropped ? v[3] : srcH;
        control->frameWidth = control->frameWidth / 8 * 8;
        control->frameHeight = control->frameHeight / 8 * 8;
        player.displayScaler = MakeScaler(frame, sourceW, sourceH, control->frameWidth, control->frameHeight,
                                          AV_PIX_FMT_BGR24, SWS_BILINEAR);
        if (!player.displayScaler) return;
        player.snapshotScaler = MakeScaler(frame, srcW, srcH, srcW, srcH, AV_PIX_FMT_RGB24, SWS_BICUBIC);
        ChoosePlanarPath(control, frame, cropped);
        control->scalerWidth = srcW;
        control->scalerHeight = srcH;
        control->scalerFormat = format;
    }
    if (!control->frameBits) return;
    // Counted under the lock the conversion holds: a paint after it shows it.
    control->picturesConverted++;
    uint8_t* dst[4] = {control->frameBits, nullptr, nullptr, nullptr};
    int dstStride[4] = {control->framePitch, 0, 0, 0};

    const int32_t* v = control->viewport;
    if (v[2] != 0 && v[3] != 0) {
        // A snapshot waits while a viewport is set.
        if (CopyCropPlanes(control, frame) == 0) {
            int strides[4] = {};
            const uint8_t* planes[4] = {};
            for (int p = 0; p < 4 && control->cropPlanes[p]; ++p) {
                int rowBytes, rows;
                CropPlaneShape(format, p, v[2], v[3], &rowBytes, &rows, &strides[p]);
                planes[p] = control->cropPlanes[p];
            }
            sws_scale(player.displayScaler, planes, strides, 0, v[3], dst, dstStride);
        }
        return;
    }
    // A picture decoded smaller is not the one a snapshot asks for: the
    // request waits for the next, which is decoded at full size.
    const AVCodecContext* stream = player.videoCodec;
    bool reduced = stream && stream->codec_id == AV_CODEC_ID_MJPEG && stream->width > 0 &&
                   (srcW < stream->width || srcH < stream->height);
    if (player.snapshotPath[0] && !reduced) PrepareSnapshot(control, frame, snapshot);
    if (control->yuvLayout != 0 && ConvertPlanar(control, frame)) return;
    sws_scale(player.displayScaler, frame->data, frame->linesize, 0, srcH, dst, dstStride);
}

}  // namespace

int ConvertFrame(ControlRecord* control, AVFrame* frame) {
    if (!frame) return 0;
    PreparedSnapshot snapshot;
    ConvertLocked(control, frame, &snapshot);
    // The file is opened and written with controlLock left.
    if (snapshot.rgb) WriteJpeg(snapshot.rgb, snapshot.width, snapshot.height, snapshot.stride, snapshot.path);
    return 0;
}

int CopyCropPlanes(ControlRecord* control, AVFrame* frame) {
    Lock lock(control->controlLock);
    const int32_t x = control->viewport[0], y = control->viewport[1];
    const int32_t w = control->viewport[2], h = control->viewport[3];
    int format = frame->format;
    if (w <= 0 || h <= 0 || !CroppableFormat(format)) return -1;
    // The region must lie inside the picture it is cut from.
    if (x < 0 || y < 0 || x > frame->width - w || y > frame->height - h) return -1;
    const AVPixFmtDescriptor* desc = av_pix_fmt_desc_get(static_cast<AVPixelFormat>(format));
    int planes = av_pix_fmt_count_planes(static_cast<AVPixelFormat>(format));
    if (!control->cropPlanes[0]) {
        for (int p = 0; p < planes; ++p) {
            int rowBytes, rows, stride;
            CropPlaneShape(format, p, w, h, &rowBytes, &rows, &stride);
            control->cropPlanes[p] = rowBytes > 0 ? AllocPixelMemory(static_cast<size_t>(stride) * rows) : nullptr;
        }
        for (int p = planes; p < 4; ++p) control->cropPlanes[p] = nullptr;
    }
    for (int p = 0; p < planes; ++p)
        if (!control->cropPlanes[p]) return -1;
    for (int p = 0; p < planes; ++p) {
        bool chroma = (p == 1 || p == 2) && desc->nb_components > 2;
        int rowBytes, rows, stride;
        CropPlaneShape(format, p, w, h, &rowBytes, &rows, &stride);
        // Chroma starts at the halved (truncated) column and row; the line
        // size helper takes luma columns and halves them itself.
        int32_t columns = chroma ? (x >> desc->log2_chroma_w) << desc->log2_chroma_w : x;
        int32_t py = chroma ? (y >> desc->log2_chroma_h) : y;
        int offset = columns > 0 ? av_image_get_linesize(static_cast<AVPixelFormat>(format), columns, p) : 0;
        if (offset < 0) return -1;
        // The rows of the plane the region covers, clipped to the plane.
        int planeRows = chroma ? AV_CEIL_RSHIFT(frame->height, desc->log2_chroma_h) : frame->height;
        if (py + rows > planeRows) rows = planeRows - py;
        const uint8_t* src = frame->data[p] + static_cast<ptrdiff_t>(py) * frame->linesize[p] + offset;
        uint8_t* out = control->cropPlanes[p];
        for (int i = 0; i < rows; ++i)
            std::memcpy(out + static_cast<size_t>(i) * stride, src + static_cast<ptrdiff_t>(i) * frame->linesize[p],
                        rowBytes);
    }
    return 0;
}

// ------------------------------------------------------- the frame buffer

int CreateFrameBuffer(ControlRecord* control) {
    Lock lock(control->controlLock);
    HWND hwnd = control->Window();
    if (!hwnd) return 0;
    RECT rc;
    if (!GetClientRect(hwnd, &rc)) return 0;
    int32_t clientW = rc.right - rc.left, clientH = rc.bottom - rc.top;
    if (control->frameWidth == clientW && control->frameHeight == clientH &&
        (control->frameDC || control->frameBits))
        return 0;
    ReleaseFrameBuffer(control);

    FrameSizing s = {control->frameWidth,          control->frameHeight,     control->clientWidth,
                     control->clientHeight,        control->videoLargerThanClient, control->verticalOverflow,
                     control->horizontalOverflow};
    SizeFrameBuffer(control->player.uiMode, clientW, clientH, control->videoResWidth, control->videoResHeight, &s);
    control->frameWidth = s.frameWidth;
    control->frameHeight = s.frameHeight;
    control->clientWidth = s.clientWidth;
    control->clientHeight = s.clientHeight;
    control->videoLargerThanClient = s.videoLargerThanClient;
    control->verticalOverflow = s.verticalOverflow;
    control->horizontalOverflow = s.horizontalOverflow;

    BITMAPINFO info;
    std::memset(&info, 0, sizeof info);
    info.bmiHeader.biSize = 40;
    info.bmiHeader.biWidth = control->frameWidth;
    info.bmiHeader.biHeight = -control->frameHeight;
    info.bmiHeader.biPlanes = 1;
    info.bmiHeader.biBitCount = 24;
    info.bmiHeader.biCompression = BI_RGB;
    bool sane = control->frameWidth > 0 && control->frameHeight > 0 && control->frameWidth <= kMaxFrameSide &&
                control->frameHeight <= kMaxFrameSide;
    info.bmiHeader.biSizeImage =
        sane ? static_cast<uint32_t>(static_cast<int64_t>(control->frameWidth) * control->frameHeight * 3) : 0;

    // The memory surface needs no window surface to be compatible with, so
    // the video thread never touches the window here.
    control->frameDC = CreateCompatibleDC(nullptr);
    if (control->frameDC) {
        void* bits = nullptr;
        control->frameBitmap = sane ? CreateDIBSection(control->frameDC, &info, DIB_RGB_COLORS, &bits, nullptr, 0)
                                    : nullptr;
        if (control->frameBitmap) {
            control->frameOldBitmap = SelectObject(control->frameDC, control->frameBitmap);
            control->frameBits = static_cast<uint8_t*>(bits);
            control->framePitch = DibPitch(control->frameWidth);
        } else {
            // No half-made buffer: without pixels there is no surface either.
            DeleteDC(control->frameDC);
            control->frameDC = nullptr;
        }
    }
    control->zoneEditorA.SetBounds(rc.left, rc.top, control->frameWidth, control->frameHeight);
    control->zoneEditorB.SetBounds(rc.left, rc.top, control->frameWidth, control->frameHeight);
    return 1;
}

void ReleaseFrameBuffer(ControlRecord* control) {
    Lock lock(control->controlLock);
    SetViewport(control, 0, 0, 0, 0);
    if (control->frameDC) {
        // The surface gives the frame bitmap back before either is deleted.
        if (control->frameOldBitmap) SelectObject(control->frameDC, control->frameOldBitmap);
        DeleteDC(control->frameDC);
        control->frameDC = nullptr;
    }
    control->frameOldBitmap = nullptr;
    if (control->frameBitmap) {
        DeleteObject(control->frameBitmap);
        control->frameBitmap = nullptr;
    }
    control->frameBits = nullptr;
    control->framePitch = 0;
}

void SetViewport(ControlRecord* control, int32_t x, int32_t y, int32_t w, int32_t h) {
    Lock lock(control->controlLock);
    DropConversion(control);
    int32_t v[4] = {0, 0, 0, 0};
    if (ViewportFits(x, y, w, h, control->frameWidth, control->frameHeight)) {
        v[0] = x;
        v[1] = y;
        v[2] = w;
        v[3] = h;
    }
    std::memcpy(control->viewport, v, sizeof v);
    std::memcpy(control->viewportSet, v, sizeof v);
}

}  // namespace tamsk
