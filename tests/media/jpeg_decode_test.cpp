// MJPEG pictures decoded by libjpeg-turbo: the planes and the frame buffer
// match FFmpeg's decode of the same picture at every scale; what it does not
// take, damaged or not, is refused cleanly and left to FFmpeg, which the
// control then shows.
#include <gtest/gtest.h>

#include <algorithm>
#include <csetjmp>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <random>
#include <string>
#include <vector>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/frame.h>
#include <libavutil/pixdesc.h>
}

#include "media/jpeg_decode.h"
#include "media/packet_queue.h"
#include "media/video.h"
#include "shell/control.h"
#include "tests/support/support.h"
#include "tests/support/video_support.h"
// After the drawing layer's TRUE and FALSE: libjpeg defines both as macros.
#include <jpeglib.h>

namespace tamsk::testing {
namespace {

using namespace std::chrono_literals;
using Bytes = std::vector<uint8_t>;

Bytes ReadAll(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return Bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// One colour-bar picture encoded by the ffmpeg program (as a camera's
// encoder would make it); empty when it could not be made.
Bytes FfmpegJpeg(int32_t w, int32_t h, const std::string& pixFmt, const std::string& extra = "") {
    std::string name = "jpeg-" + std::to_string(w) + "x" + std::to_string(h) + "-" + pixFmt +
                       std::to_string(std::hash<std::string>{}(extra)) + ".mjpeg";
    std::string path = SamplePath(name, "-f lavfi -i smptebars=size=" + std::to_string(w) + "x" + std::to_string(h) +
                                            " -frames:v 1 -c:v mjpeg -q:v 3 -pix_fmt " + pixFmt + " " + extra);
    return path.empty() ? Bytes{} : ReadAll(path);
}

// The picture without its Huffman tables, as AVI cameras send them (they
// were the standard ones).
Bytes WithoutHuffmanTables(const Bytes& jpeg) {
    Bytes out(jpeg.begin(), jpeg.begin() + 2);
    size_t pos = 2;
    while (pos + 4 <= jpeg.size() && jpeg[pos] == 0xFF) {
        uint8_t marker = jpeg[pos + 1];
        size_t length = static_cast<size_t>(jpeg[pos + 2]) << 8 | jpeg[pos + 3];
        if (marker == 0xDA) break;
        if (marker != 0xC4) out.insert(out.end(), jpeg.begin() + pos, jpeg.begin() + pos + 2 + length);
        pos += 2 + length;
    }
    out.insert(out.end(), jpeg.begin() + pos, jpeg.end());
    return out;
}

// How libjpeg encodes a test picture.
struct Encoding {
    J_COLOR_SPACE colourspace = JCS_YCbCr;  // in the file
    int lumaH = 2, lumaV = 1;                // luma sampling factors (chroma 1 x 1)
    bool progressive = false;
    bool arithmetic = false;
};

struct JpegError {
    jpeg_error_mgr mgr;
    std::jmp_buf jump;
};

// Colour bars of w x h encoded by libjpeg; empty on failure.
Bytes LibjpegJpeg(int32_t w, int32_t h, const Encoding& e) {
    FramePtr bars = LavfiPicture("smptebars", w, h, "rgb24");
    if (!bars) return {};
    jpeg_compress_struct cinfo;
    JpegError err;
    cinfo.err = jpeg_std_error(&err.mgr);
    err.mgr.error_exit = [](j_common_ptr c) { std::longjmp(reinterpret_cast<JpegError*>(c->err)->jump, 1); };
    err.mgr.output_message = [](j_common_ptr) {};
    unsigned char* mem = nullptr;
    unsigned long memSize = 0;
    Bytes out;
    std::vector<uint8_t> row(static_cast<size_t>(w) * 4);
    if (setjmp(err.jump) == 0) {
        jpeg_create_compress(&cinfo);
        jpeg_mem_dest(&cinfo, &mem, &memSize);
        cinfo.image_width = w;
        cinfo.image_height = h;
        const bool cmyk = e.colourspace == JCS_CMYK;
        const bool grey = e.colourspace == JCS_GRAYSCALE;
        cinfo.input_components = cmyk ? 4 : grey ? 1 : 3;
        cinfo.in_color_space = cmyk ? JCS_CMYK : grey ? JCS_GRAYSCALE : JCS_RGB;
        jpeg_set_defaults(&cinfo);
        jpeg_set_colorspace(&cinfo, e.colourspace);
        jpeg_set_quality(&cinfo, 90, TRUE);
        if (!grey && !cmyk) {
            cinfo.comp_info[0].h_samp_factor = e.lumaH;
            cinfo.comp_info[0].v_samp_factor = e.lumaV;
        }
        if (e.progressive) jpeg_simple_progression(&cinfo);
        cinfo.arith_code = e.arithmetic ? TRUE : FALSE;
        jpeg_start_compress(&cinfo, TRUE);
        while (cinfo.next_scanline < cinfo.image_height) {
            const uint8_t* rgb = bars->data[0] + static_cast<ptrdiff_t>(cinfo.next_scanline) * bars->linesize[0];
            for (int32_t x = 0; x < w; ++x) {
                const uint8_t r = rgb[3 * x], g = rgb[3 * x + 1], b = rgb[3 * x + 2];
                if (cmyk) {
                    row[4 * x] = static_cast<uint8_t>(255 - r);
                    row[4 * x + 1] = static_cast<uint8_t>(255 - g);
                    row[4 * x + 2] = static_cast<uint8_t>(255 - b);
                    row[4 * x + 3] = 0;
                } else if (grey) {
                    row[x] = static_cast<uint8_t>((r * 77 + g * 150 + b * 29) >> 8);
                } else {
                    row[3 * x] = r;
                    row[3 * x + 1] = g;
                    row[3 * x + 2] = b;
                }
            }
            JSAMPROW rows[1] = {row.data()};
            jpeg_write_scanlines(&cinfo, rows, 1);
        }
        jpeg_finish_compress(&cinfo);
        out.assign(mem, mem + memSize);
    }
    jpeg_destroy_compress(&cinfo);
    std::free(mem);
    return out;
}

// FFmpeg's decode of the picture at 1 / (1 << lowres) of its size.
FramePtr FfmpegDecode(const Bytes& jpeg, int lowres) {
    const AVCodec* codec = avcodec_find_decoder(AV_CODEC_ID_MJPEG);
    AVCodecContext* c = avcodec_alloc_context3(codec);
    FramePtr frame(av_frame_alloc());
    AVPacket* pkt = av_packet_alloc();
    bool ok = false;
    if (c && pkt) {
        c->thread_count = 1;
        c->lowres = lowres;
        pkt->data = const_cast<uint8_t*>(jpeg.data());
        pkt->size = static_cast<int>(jpeg.size());
        ok = avcodec_open2(c, codec, nullptr) >= 0 && avcodec_send_packet(c, pkt) >= 0 &&
             avcodec_receive_frame(c, frame.get()) >= 0;
    }
    av_packet_free(&pkt);
    avcodec_free_context(&c);
    if (!ok) frame.reset();
    return frame;
}

// The largest and the mean difference of two decodes' samples, over every
// plane.
struct PlaneDifference {
    int worst = 0;
    double mean = 0;
};
PlaneDifference ComparePlanes(const AVFrame* a, const AVFrame* b) {
    const AVPixFmtDescriptor* desc = av_pix_fmt_desc_get(static_cast<AVPixelFormat>(a->format));
    PlaneDifference d;
    double sum = 0;
    int64_t count = 0;
    for (int p = 0; p < av_pix_fmt_count_planes(static_cast<AVPixelFormat>(a->format)); ++p) {
        const bool chroma = p > 0;
        const int w = chroma ? AV_CEIL_RSHIFT(a->width, desc->log2_chroma_w) : a->width;
        const int h = chroma ? AV_CEIL_RSHIFT(a->height, desc->log2_chroma_h) : a->height;
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x) {
                const int diff = std::abs(a->data[p][y * a->linesize[p] + x] - b->data[p][y * b->linesize[p] + x]);
                d.worst = std::max(d.worst, diff);
                sum += diff;
                ++count;
            }
    }
    d.mean = count ? sum / count : 0;
    return d;
}

// The frame buffer a control of the picture's size shows it in.
FrameCopy Shown(AVFrame* picture) {
    ViewerControl viewer(picture->width, picture->height);
    CreateFrameBuffer(viewer.get());
    ConvertFrame(viewer.get(), picture);
    return CopyFrameBuffer(viewer.get());
}

struct DecodeCase {
    const char* name;
    Bytes (*make)();
    int32_t shift;
    AVPixelFormat format;
    bool ffmpegReads = true;  // false: only the bars are checked
    bool fast = false;        // the fast inverse transform
};
void PrintTo(const DecodeCase& k, std::ostream* os) { *os << k.name << " at shift " << k.shift; }

Bytes Ffmpeg420() { return FfmpegJpeg(640, 480, "yuvj420p"); }
Bytes Ffmpeg422() { return FfmpegJpeg(1280, 720, "yuvj422p"); }
Bytes Ffmpeg444() { return FfmpegJpeg(320, 240, "yuvj444p"); }
Bytes FfmpegOdd420() { return FfmpegJpeg(641, 481, "yuvj420p"); }
Bytes FfmpegOdd422() { return FfmpegJpeg(333, 187, "yuvj422p"); }
Bytes NoHuffmanTables() { return WithoutHuffmanTables(FfmpegJpeg(640, 360, "yuvj422p", "-huffman default")); }
Bytes Greyscale() { return LibjpegJpeg(320, 240, Encoding{JCS_GRAYSCALE}); }
Bytes Libjpeg420() { return LibjpegJpeg(322, 242, Encoding{JCS_YCbCr, 2, 2}); }
Bytes Arithmetic() { return LibjpegJpeg(320, 240, Encoding{JCS_YCbCr, 2, 1, false, true}); }

class JpegDecodeKinds : public ::testing::TestWithParam<DecodeCase> {};

TEST_P(JpegDecodeKinds, MatchFfmpegInThePlanesAndTheFrameBuffer) {
    const DecodeCase& k = GetParam();
    Bytes jpeg = k.make();
    ASSERT_FALSE(jpeg.empty());
    JpegDecoder* decoder = OpenJpegDecoder();
    ASSERT_NE(decoder, nullptr);
    FramePtr frame(av_frame_alloc());
    ASSERT_EQ(DecodeJpeg(decoder, jpeg.data(), static_cast<int32_t>(jpeg.size()), k.shift, k.fast, frame.get()), 0);
    EXPECT_EQ(frame->format, k.format);
    if (!k.ffmpegReads) {
        EXPECT_FALSE(FfmpegDecode(jpeg, k.shift));
        EXPECT_EQ(MismatchedProbes(Shown(frame.get()), BarProbes(), 16), "");
        CloseJpegDecoder(&decoder);
        return;
    }
    FramePtr reference = FfmpegDecode(jpeg, k.shift);
    ASSERT_TRUE(reference);
    // FFmpeg leaves the range of a grey picture unmarked (the conversion
    // then takes it for limited range); JPEG samples are full range.
    if (k.format == AV_PIX_FMT_GRAY8) {
        EXPECT_EQ(frame->color_range, AVCOL_RANGE_JPEG);
        reference->color_range = AVCOL_RANGE_JPEG;
    }
    // The conversion reads the layout, the range and the matrix from the
    // picture: each must be what FFmpeg's decoder gives.
    EXPECT_EQ(frame->format, reference->format);
    EXPECT_EQ(frame->width, reference->width);
    EXPECT_EQ(frame->height, reference->height);
    EXPECT_EQ(frame->color_range, reference->color_range);
    EXPECT_EQ(frame->colorspace, reference->colorspace);
    ASSERT_TRUE(frame->format == reference->format && frame->width == reference->width &&
                frame->height == reference->height);
    // The two inverse transforms round differently; scaled, they are
    // different approximations altogether, apart most at sharp edges.
    PlaneDifference planes = ComparePlanes(frame.get(), reference.get());
    EXPECT_LE(planes.worst, k.shift != 0 ? 24 : k.fast ? 4 : 2);
    EXPECT_LE(planes.mean, k.shift != 0 ? 0.6 : k.fast ? 0.15 : 0.05);

    FrameCopy ours = Shown(frame.get()), theirs = Shown(reference.get());
    ASSERT_FALSE(ours.empty());
    ASSERT_EQ(ours.width, theirs.width);
    ASSERT_EQ(ours.height, theirs.height);
    double sum = 0;
    for (int32_t y = 0; y < ours.height; ++y)
        for (int32_t x = 0; x < ours.width; ++x) {
            int a[3], b[3];
            ours.Rgb(x, y, a);
            theirs.Rgb(x, y, b);
            for (int i = 0; i < 3; ++i) sum += std::abs(a[i] - b[i]);
        }
    EXPECT_LE(sum / (3.0 * ours.width * ours.height), 1.0) << "mean difference";
    if (ours.width >= 64 && k.format != AV_PIX_FMT_GRAY8) {
        EXPECT_EQ(MismatchedProbes(ours, BarProbes(), 16), "");
    }

    // The planes given out stay whole while the decoder moves on.
    FramePtr second(av_frame_alloc());
    ASSERT_EQ(DecodeJpeg(decoder, jpeg.data(), static_cast<int32_t>(jpeg.size()), k.shift, k.fast, second.get()), 0);
    EXPECT_NE(second->data[0], frame->data[0]);
    EXPECT_EQ(ComparePlanes(frame.get(), second.get()).worst, 0);
    CloseJpegDecoder(&decoder);
    EXPECT_EQ(decoder, nullptr);
}

INSTANTIATE_TEST_SUITE_P(
    Kinds, JpegDecodeKinds,
    ::testing::Values(DecodeCase{"ffmpeg_420", Ffmpeg420, 0, AV_PIX_FMT_YUVJ420P},
                      DecodeCase{"ffmpeg_420", Ffmpeg420, 1, AV_PIX_FMT_YUVJ420P},
                      DecodeCase{"ffmpeg_422", Ffmpeg422, 0, AV_PIX_FMT_YUVJ422P},
                      DecodeCase{"ffmpeg_422", Ffmpeg422, 1, AV_PIX_FMT_YUVJ422P},
                      DecodeCase{"ffmpeg_422_fast", Ffmpeg422, 0, AV_PIX_FMT_YUVJ422P, true, true},
                      DecodeCase{"ffmpeg_420_fast", Ffmpeg420, 0, AV_PIX_FMT_YUVJ420P, true, true},
                      // Asked of a scaled decode, where it would spoil the colours.
                      DecodeCase{"ffmpeg_420_fast", Ffmpeg420, 1, AV_PIX_FMT_YUVJ420P, true, true},
                      DecodeCase{"ffmpeg_422", Ffmpeg422, 2, AV_PIX_FMT_YUVJ422P},
                      DecodeCase{"ffmpeg_422", Ffmpeg422, 3, AV_PIX_FMT_YUVJ422P},
                      DecodeCase{"ffmpeg_444", Ffmpeg444, 0, AV_PIX_FMT_YUVJ444P},
                      DecodeCase{"ffmpeg_444", Ffmpeg444, 2, AV_PIX_FMT_YUVJ444P},
                      DecodeCase{"odd_420", FfmpegOdd420, 0, AV_PIX_FMT_YUVJ420P},
                      DecodeCase{"odd_420", FfmpegOdd420, 1, AV_PIX_FMT_YUVJ420P},
                      DecodeCase{"odd_422", FfmpegOdd422, 0, AV_PIX_FMT_YUVJ422P},
                      DecodeCase{"odd_422", FfmpegOdd422, 3, AV_PIX_FMT_YUVJ422P},
                      DecodeCase{"no_huffman_tables", NoHuffmanTables, 0, AV_PIX_FMT_YUVJ422P},
                      DecodeCase{"greyscale", Greyscale, 0, AV_PIX_FMT_GRAY8},
                      DecodeCase{"greyscale", Greyscale, 1, AV_PIX_FMT_GRAY8},
                      DecodeCase{"libjpeg_420", Libjpeg420, 0, AV_PIX_FMT_YUVJ420P},
                      DecodeCase{"arithmetic", Arithmetic, 0, AV_PIX_FMT_YUVJ422P, false},
                      DecodeCase{"arithmetic", Arithmetic, 1, AV_PIX_FMT_YUVJ422P, false}),
    [](const auto& info) { return std::string(info.param.name) + "_" + std::to_string(info.param.shift); });

// A copy of jpeg whose frame header declares w x h.
Bytes Declaring(Bytes jpeg, int32_t w, int32_t h) {
    for (size_t i = 2; i + 9 < jpeg.size(); ++i)
        if (jpeg[i] == 0xFF && (jpeg[i + 1] == 0xC0 || jpeg[i + 1] == 0xC1)) {
            jpeg[i + 5] = static_cast<uint8_t>(h >> 8);
            jpeg[i + 6] = static_cast<uint8_t>(h);
            jpeg[i + 7] = static_cast<uint8_t>(w >> 8);
            jpeg[i + 8] = static_cast<uint8_t>(w);
            break;
        }
    return jpeg;
}

TEST(JpegDecode, RefusesWhatItDoesNotTakeAndStaysUsable) {
    // Planes come from the media library, under its cap on one allocation.
    LimitMediaLibraryAllocations();
    Bytes good = FfmpegJpeg(640, 480, "yuvj420p");
    ASSERT_FALSE(good.empty());
    Bytes garbage(20000);
    std::mt19937 rng(7);
    for (uint8_t& b : garbage) b = static_cast<uint8_t>(rng());
    Bytes soiThenGarbage = garbage;
    soiThenGarbage[0] = 0xFF;
    soiThenGarbage[1] = 0xD8;
    Bytes corrupt = good;  // entropy-coded data overwritten after the headers
    for (size_t i = corrupt.size() / 2; i < corrupt.size() / 2 + 64; ++i) corrupt[i] = static_cast<uint8_t>(rng());
    struct Case {
        const char* what;
        Bytes jpeg;
        bool whole = false;  // a sound picture of a kind left to FFmpeg
    } cases[] = {
        {"empty", {}},
        {"start of image only", Bytes(good.begin(), good.begin() + 2)},
        {"garbage", garbage},
        {"start of image, then garbage", soiThenGarbage},
        {"cut in its headers", Bytes(good.begin(), good.begin() + 100)},
        {"cut in half", Bytes(good.begin(), good.begin() + static_cast<ptrdiff_t>(good.size() / 2))},
        {"corrupt data", corrupt},
        {"declares 65535 x 65535", Declaring(good, 65535, 65535)},
        {"declares 16384 x 16384, beyond the allocation cap", Declaring(good, 16384, 16384)},
        {"declares 4000 x 3000, holds far less", Declaring(good, 4000, 3000)},
        {"declares no height", Declaring(good, 640, 0)},
        {"progressive", LibjpegJpeg(320, 240, Encoding{JCS_YCbCr, 2, 2, true}), true},
        {"CMYK", LibjpegJpeg(320, 240, Encoding{JCS_CMYK}), true},
        {"RGB", LibjpegJpeg(320, 240, Encoding{JCS_RGB, 1, 1}), true},
        {"4:4:0", LibjpegJpeg(320, 240, Encoding{JCS_YCbCr, 1, 2}), true},
        {"4:1:1", LibjpegJpeg(320, 240, Encoding{JCS_YCbCr, 4, 1}), true},
    };
    JpegDecoder* decoder = OpenJpegDecoder();
    ASSERT_NE(decoder, nullptr);
    FramePtr frame(av_frame_alloc());
    for (const Case& k : cases) {
        SCOPED_TRACE(k.what);
        for (int32_t shift : {0, 2}) {
            EXPECT_EQ(DecodeJpeg(decoder, k.jpeg.data(), static_cast<int32_t>(k.jpeg.size()), shift, false, frame.get()),
                      -1);
            EXPECT_EQ(frame->buf[0], nullptr);
        }
        // A good picture after it decodes as ever.
        ASSERT_EQ(DecodeJpeg(decoder, good.data(), static_cast<int32_t>(good.size()), 0, false, frame.get()), 0);
        EXPECT_EQ(frame->width, 640);
        av_frame_unref(frame.get());
    }
    // The unusual kinds are all FFmpeg's to show.
    for (const Case& k : cases) {
        if (!k.whole) continue;
        SCOPED_TRACE(k.what);
        ASSERT_FALSE(k.jpeg.empty());
        EXPECT_TRUE(FfmpegDecode(k.jpeg, 0));
    }
    CloseJpegDecoder(&decoder);
}

TEST(JpegDecode, ScaleIsTheSmallestThatCoversTheBuffer) {
    struct Case {
        int32_t fullW, fullH, bufferW, bufferH, shift;
    } cases[] = {
        {1280, 720, 1280, 720, 0}, {1280, 720, 640, 480, 0}, {1280, 720, 640, 360, 1}, {1280, 720, 320, 180, 2},
        {1280, 720, 160, 90, 3},   {1280, 720, 80, 45, 3},   {1281, 721, 641, 361, 1}, {1281, 721, 642, 361, 0},
        {1280, 720, 0, 0, 0},      {0, 0, 320, 180, 0},
    };
    for (const Case& k : cases)
        EXPECT_EQ(JpegScaleShift(k.fullW, k.fullH, k.bufferW, k.bufferH), k.shift)
            << k.fullW << "x" << k.fullH << " in " << k.bufferW << "x" << k.bufferH;
}

// The pictures, one after another, in the container cameras record to;
// empty on failure.
std::string AviOf(const TempDir& tmp, const std::string& name, const std::vector<Bytes>& pictures) {
    std::string raw = tmp.path() + "/" + name + ".mjpeg", path = tmp.path() + "/" + name + ".avi";
    {
        std::ofstream out(raw, std::ios::binary);
        for (const Bytes& p : pictures) out.write(reinterpret_cast<const char*>(p.data()), static_cast<std::streamsize>(p.size()));
    }
    if (RunCommand("ffmpeg -y -hide_banner -loglevel error -nostdin -f jpeg_pipe -framerate 25 -i '" + raw +
                   "' -c:v copy -f avi '" + path + "' </dev/null") != 0)
        return "";
    return path;
}

TEST(JpegDecode, PicturesItRefusesAreShownByFfmpeg) {
    // Progressive pictures between baseline ones, every other baseline one
    // without its end marker (libjpeg-turbo warns about it).
    Bytes progressive = LibjpegJpeg(640, 360, Encoding{JCS_YCbCr, 2, 1, true});
    Bytes baseline = FfmpegJpeg(640, 360, "yuvj422p");
    ASSERT_FALSE(progressive.empty());
    ASSERT_FALSE(baseline.empty());
    Bytes truncated(baseline.begin(), baseline.end() - 2);
    std::vector<Bytes> pictures;
    for (int i = 0; i < 40; ++i) pictures.push_back(i % 2 == 0 ? progressive : i % 4 == 1 ? truncated : baseline);
    TempDir tmp;
    std::string path = AviOf(tmp, "refused", pictures);
    ASSERT_FALSE(path.empty());
    for (int32_t w : {640, 320}) {
        SCOPED_TRACE(w);
        ViewerControl viewer(w, w * 9 / 16);
        ASSERT_EQ(viewer.Play(path), S_OK);
        ASSERT_TRUE(viewer.WaitForPictures(12, 10s));
        EXPECT_EQ(MismatchedProbes(CopyFrameBuffer(viewer.get()), BarProbes(), 24), "");
        viewer.Stop();
    }
}

TEST(JpegDecode, GreyPicturesLookAlikeWhicheverDecoderTakesThem) {
    // libjpeg-turbo takes the baseline picture, FFmpeg the progressive one.
    Bytes baseline = LibjpegJpeg(640, 360, Encoding{JCS_GRAYSCALE});
    Bytes progressive = LibjpegJpeg(640, 360, Encoding{JCS_GRAYSCALE, 1, 1, true});
    ASSERT_FALSE(baseline.empty());
    ASSERT_FALSE(progressive.empty());
    TempDir tmp;
    std::string paths[2] = {AviOf(tmp, "grey-baseline", std::vector<Bytes>(25, baseline)),
                            AviOf(tmp, "grey-progressive", std::vector<Bytes>(25, progressive))};
    ASSERT_FALSE(paths[0].empty());
    ASSERT_FALSE(paths[1].empty());
    // At the picture's size and at a smaller buffer, whose planes are
    // scaled before the conversion.
    for (int32_t w : {640, 320}) {
        SCOPED_TRACE(w);
        FrameCopy shown[2];
        for (int i = 0; i < 2; ++i) {
            ViewerControl viewer(w, w * 9 / 16);
            ASSERT_EQ(viewer.Play(paths[i]), S_OK);
            ASSERT_TRUE(viewer.WaitForPictures(5, 10s));
            shown[i] = CopyFrameBuffer(viewer.get());
            viewer.Stop();
            ASSERT_FALSE(shown[i].empty());
        }
        ASSERT_EQ(shown[0].width, shown[1].width);
        ASSERT_EQ(shown[0].height, shown[1].height);
        double sum = 0;
        int worst = 0;
        for (int32_t y = 0; y < shown[0].height; ++y)
            for (int32_t x = 0; x < shown[0].width; ++x) {
                int a[3], b[3];
                shown[0].Rgb(x, y, a);
                shown[1].Rgb(x, y, b);
                for (int k = 0; k < 3; ++k) {
                    sum += std::abs(a[k] - b[k]);
                    worst = std::max(worst, std::abs(a[k] - b[k]));
                }
            }
        // Full range both ways, the two differ by a level or two (at the
        // bars' edges more when one of them decoded at a reduced scale); a
        // picture taken for limited range is stretched by up to 19 levels
        // everywhere.
        const double mean = sum / (3.0 * shown[0].width * shown[0].height);
        EXPECT_LE(mean, 1.0) << "mean difference";
        if (w == 640) {
            EXPECT_LE(worst, 8);
        }
    }
}

}  // namespace
}  // namespace tamsk::testing
