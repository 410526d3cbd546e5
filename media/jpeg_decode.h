// Decoding of single JPEG pictures (the pictures of an MJPEG stream) with
// libjpeg-turbo, straight into YUV planes, at full size or at 1/2, 1/4 or
// 1/8 of it. Only the plain kinds are taken: 8-bit sequential pictures
// (Huffman or arithmetic coded) in greyscale or YCbCr 4:2:0, 4:2:2 or 4:4:4.
// Anything else, and any picture libjpeg-turbo refuses or warns about, is
// left to the stream's own decoder.
#pragma once

#include <cstdint>

struct AVFrame;

namespace tamsk {

// What the headers of a JPEG picture declare, up to its first scan.
struct JpegLayout {
    int32_t width = 0, height = 0;
    int32_t frameMarker = 0;  // 0xC0 to 0xCF: the start-of-frame kind
    int32_t precision = 0;    // bits per sample
    int32_t components = 0;
};
// Walks the marker segments from the start of the picture to its first
// scan. False when the data is no JPEG picture or ends before a scan.
bool ReadJpegLayout(const uint8_t* data, int32_t size, JpegLayout* layout);
// True for the layouts DecodeJpeg takes: sequential coding (baseline,
// extended, arithmetic), 8 bits, one or three components, sides within
// the frame buffer's limit. Missing Huffman tables (as AVI cameras leave
// them out) are the standard ones.
bool JpegLayoutDecodable(const JpegLayout& layout);

// The JPEG scale, as a shift (0 for full size, up to 3 for 1/8), for a
// fullW x fullH picture shown in a bufferW x bufferH buffer: the smallest
// that still covers the buffer on both axes. libjpeg-turbo's other
// factors (3/8, 5/8, 3/4, 7/8) cost more than a full-size decode.
int32_t JpegScaleShift(int32_t fullW, int32_t fullH, int32_t bufferW, int32_t bufferH);

// One decoder per thread; its planes are reused while the pictures keep
// their size and nobody holds on to the last one.
struct JpegDecoder;
JpegDecoder* OpenJpegDecoder();
void CloseJpegDecoder(JpegDecoder** decoder);

// Decodes the picture at 1 / (1 << shift) of its size into frame (which
// must be empty), with libjpeg-turbo's fast inverse transform when fast
// and at full size (off by up to 3 levels, a fifteenth of a level on
// average; scaled, it mixes up the chroma planes): full-range YUV planes (YUVJ420P, YUVJ422P, YUVJ444P) or
// GRAY8 (full range too, as JPEG has it), reference-counted, with the
// BT.601 matrix JPEG uses. Returns 0,
// or -1 with frame left empty when the picture is not for this decoder or
// libjpeg-turbo refused or warned about it.
int DecodeJpeg(JpegDecoder* decoder, const uint8_t* data, int32_t size, int32_t shift, bool fast, AVFrame* frame);

}  // namespace tamsk
