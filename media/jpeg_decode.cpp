#include "media/jpeg_decode.h"

#include <turbojpeg.h>

extern "C" {
#include <libavutil/frame.h>
#include <libavutil/pixfmt.h>
}

#include "media/video.h"

namespace tamsk {

bool ReadJpegLayout(const uint8_t* data, int32_t size, JpegLayout* layout) {
    *layout = JpegLayout{};
    if (!data || size < 4 || data[0] != 0xFF || data[1] != 0xD8) return false;
    int32_t pos = 2;
    while (pos < size) {
        // Every segment starts with a marker; fill bytes may pad it.
        if (data[pos] != 0xFF) return false;
        while (pos < size && data[pos] == 0xFF) ++pos;
        if (pos >= size) return false;
        const int32_t marker = data[pos++];
        if (marker == 0xD8 || marker == 0x01 || (marker >= 0xD0 && marker <= 0xD7)) continue;  // no length
        if (marker == 0xD9) return false;  // the picture ends before any scan
        if (size - pos < 2) return false;
        const int32_t length = data[pos] << 8 | data[pos + 1];
        if (length < 2 || length > size - pos) return false;
        const uint8_t* seg = data + pos + 2;
        const int32_t segLength = length - 2;
        if (marker == 0xDA) return layout->frameMarker != 0;
        const bool frame = marker >= 0xC0 && marker <= 0xCF && marker != 0xC4 && marker != 0xC8 && marker != 0xCC;
        if (frame) {
            // One frame header to a picture.
            if (layout->frameMarker != 0 || segLength < 6) return false;
            layout->frameMarker = marker;
            layout->precision = seg[0];
            layout->height = seg[1] << 8 | seg[2];
            layout->width = seg[3] << 8 | seg[4];
            layout->components = seg[5];
            if (segLength < 6 + 3 * layout->components) return false;
        }
        pos += length;
    }
    return false;
}

bool JpegLayoutDecodable(const JpegLayout& layout) {
    // Sequential pictures only: baseline, extended, and extended with
    // arithmetic coding (which FFmpeg's decoder does not read at all).
    // Progressive and lossless ones stay with the stream's decoder: rare in
    // cameras, and a progressive one would need a buffer of coefficients
    // for the whole picture here.
    const bool sequential = layout.frameMarker == 0xC0 || layout.frameMarker == 0xC1 || layout.frameMarker == 0xC9;
    return sequential && layout.precision == 8 && (layout.components == 1 || layout.components == 3) &&
           layout.width > 0 && layout.height > 0 && layout.width <= kMaxFrameSide && layout.height <= kMaxFrameSide;
}

int32_t JpegScaleShift(int32_t fullW, int32_t fullH, int32_t bufferW, int32_t bufferH) {
    if (fullW <= 0 || fullH <= 0 || bufferW <= 0 || bufferH <= 0) return 0;
    int32_t shift = 0;
    while (shift < 3) {
        const int32_t w = (fullW + (1 << (shift + 1)) - 1) >> (shift + 1);
        const int32_t h = (fullH + (1 << (shift + 1)) - 1) >> (shift + 1);
        if (w < bufferW || h < bufferH) break;
        ++shift;
    }
    return shift;
}

struct JpegDecoder {
    tjhandle handle = nullptr;
    AVFrame* picture = nullptr;  // the planes handed out, kept for the next picture
};

JpegDecoder* OpenJpegDecoder() {
    auto* d = new JpegDecoder;
    d->handle = tjInitDecompress();
    d->picture = av_frame_alloc();
    if (!d->handle || !d->picture) CloseJpegDecoder(&d);
    return d;
}

void CloseJpegDecoder(JpegDecoder** decoder) {
    JpegDecoder* d = *decoder;
    if (!d) return;
    if (d->handle) tjDestroy(d->handle);
    av_frame_free(&d->picture);
    delete d;
    *decoder = nullptr;
}

namespace {

AVPixelFormat FormatFor(int subsampling, int colourspace) {
    if (subsampling == TJSAMP_GRAY && colourspace == TJCS_GRAY) return AV_PIX_FMT_GRAY8;
    if (colourspace != TJCS_YCbCr) return AV_PIX_FMT_NONE;  // RGB, CMYK, YCCK
    switch (subsampling) {
    case TJSAMP_420: return AV_PIX_FMT_YUVJ420P;
    case TJSAMP_422: return AV_PIX_FMT_YUVJ422P;
    case TJSAMP_444: return AV_PIX_FMT_YUVJ444P;
    default: return AV_PIX_FMT_NONE;
    }
}

// The size libjpeg-turbo decodes at when asked for at most w x h: the
// first of its factors, in its own order, that fits.
bool ScaledSizeFits(int32_t fullW, int32_t fullH, int32_t w, int32_t h) {
    int count = 0;
    const tjscalingfactor* factors = tjGetScalingFactors(&count);
    for (int i = 0; factors && i < count; ++i) {
        const int32_t sw = TJSCALED(fullW, factors[i]), sh = TJSCALED(fullH, factors[i]);
        if (sw <= w && sh <= h) return sw == w && sh == h;
    }
    return false;
}

// Planes of format at w x h in d->picture that nobody else holds.
bool PreparePlanes(JpegDecoder* d, AVPixelFormat format, int32_t w, int32_t h) {
    AVFrame* p = d->picture;
    if (p->buf[0] && p->format == format && p->width == w && p->height == h && av_frame_is_writable(p)) return true;
    av_frame_unref(p);
    p->format = format;
    p->width = w;
    p->height = h;
    // The planes come from the media library's allocator, under the limit
    // it keeps on any one allocation.
    if (av_frame_get_buffer(p, 0) < 0) {
        av_frame_unref(p);
        return false;
    }
    return true;
}

}  // namespace

int DecodeJpeg(JpegDecoder* d, const uint8_t* data, int32_t size, int32_t shift, bool fast, AVFrame* frame) {
    if (!d || !frame || shift < 0 || shift > 3) return -1;
    JpegLayout layout;
    if (!ReadJpegLayout(data, size, &layout) || !JpegLayoutDecodable(layout)) return -1;
    int fullW = 0, fullH = 0, subsampling = -1, colourspace = -1;
    // The library takes no const data; it only reads it.
    auto* jpeg = const_cast<unsigned char*>(data);
    if (tjDecompressHeader3(d->handle, jpeg, static_cast<unsigned long>(size), &fullW, &fullH, &subsampling,
                            &colourspace) != 0)
        return -1;
    if (fullW != layout.width || fullH != layout.height) return -1;
    const AVPixelFormat format = FormatFor(subsampling, colourspace);
    if (format == AV_PIX_FMT_NONE) return -1;
    const int32_t w = (fullW + (1 << shift) - 1) >> shift;
    const int32_t h = (fullH + (1 << shift) - 1) >> shift;
    if (!ScaledSizeFits(fullW, fullH, w, h)) return -1;
    if (!PreparePlanes(d, format, w, h)) return -1;

    AVFrame* p = d->picture;
    unsigned char* planes[3] = {p->data[0], p->data[1], p->data[2]};
    int strides[3] = {p->linesize[0], p->linesize[1], p->linesize[2]};
    // A warning (data cut short, a corrupt segment) counts as a refusal:
    // the stream's decoder conceals such damage its own way.
    if (tjDecompressToYUVPlanes(d->handle, jpeg, static_cast<unsigned long>(size), planes, w, strides, h,
                                TJFLAG_STOPONWARNING | (fast && shift == 0 ? TJFLAG_FASTDCT : 0)) != 0)
        return -1;
    p->color_range = AVCOL_RANGE_JPEG;
    p->colorspace = AVCOL_SPC_BT470BG;
    p->chroma_location = AVCHROMA_LOC_CENTER;
    p->pict_type = AV_PICTURE_TYPE_I;
    return av_frame_ref(frame, p) < 0 ? -1 : 0;
}

}  // namespace tamsk
