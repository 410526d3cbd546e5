// How many threads decode a stream and of which kind, and the slice count
// that choice rests on, read from real encoder output and from damaged
// packets.
#include <gtest/gtest.h>

#include <string>
#include <vector>

extern "C" {
#include <libavformat/avformat.h>
}

#include "media/video.h"
#include "tests/support/video_support.h"

namespace tamsk::testing {
namespace {

TEST(DecoderThreads, FollowTheLoadOfLargeStreamsOnly) {
    struct Case {
        int32_t w, h;
        double cpuMs, fps;
        int32_t slices, cores;
        int32_t type, count;
    } cases[] = {
        // 1080p stays on one thread however slow it is.
        {1920, 1080, 60, 25, 4, 8, kOneThread, 1},
        {1920, 1088, 60, 25, 1, 8, kOneThread, 1},
        // 4K that one core carries (28 ms at 25/s is 0.7 of it).
        {3840, 2160, 28, 25, 1, 8, kOneThread, 1},
        {3840, 2160, 28, 10, 4, 8, kOneThread, 1},
        // Too slow: about half a core per thread, slices when there are some.
        {3840, 2160, 36, 25, 1, 8, kFrameThreads, 2},
        {3840, 2160, 36, 25, 4, 8, kSliceThreads, 2},
        {3840, 2160, 60, 25, 1, 8, kFrameThreads, 3},
        {3840, 2160, 60, 25, 2, 8, kSliceThreads, 2},
        {3840, 2160, 60, 0, 4, 8, kSliceThreads, 3},  // rate unknown: 25
        // 8K: capped at 8 threads, at the cores and at the slices.
        {7680, 4320, 250, 25, 1, 16, kFrameThreads, 8},
        {7680, 4320, 250, 25, 1, 2, kFrameThreads, 2},
        {7680, 4320, 250, 25, 3, 16, kSliceThreads, 3},
        {7680, 4320, 250, 25, 1, 1, kOneThread, 1},
        // Nonsense from a stream never decoded.
        {0, 0, 100, 25, 1, 8, kOneThread, 1},
        {-3840, 2160, 100, 25, 1, 8, kOneThread, 1},
    };
    for (const Case& k : cases) {
        DecoderThreads t = ChooseDecoderThreads(k.w, k.h, k.cpuMs / 1000, k.fps, k.slices, k.cores);
        SCOPED_TRACE(::testing::Message() << k.w << "x" << k.h << " " << k.cpuMs << " ms at " << k.fps << "/s, "
                                          << k.slices << " slices, " << k.cores << " cores");
        EXPECT_EQ(t.type, k.type);
        EXPECT_EQ(t.count, k.count);
    }
}

// The slices of the first video packet of a file, counted as the video
// thread counts them.
int FirstPacketSlices(const std::string& path) {
    AVFormatContext* fmt = nullptr;
    if (avformat_open_input(&fmt, path.c_str(), nullptr, nullptr) < 0) return -1;
    int slices = -1;
    if (avformat_find_stream_info(fmt, nullptr) >= 0) {
        int v = av_find_best_stream(fmt, AVMEDIA_TYPE_VIDEO, -1, -1, nullptr, 0);
        AVPacket* pkt = av_packet_alloc();
        while (v >= 0 && av_read_frame(fmt, pkt) >= 0) {
            if (pkt->stream_index == v) {
                const AVCodecParameters* par = fmt->streams[v]->codecpar;
                slices = CountSlices(pkt->data, pkt->size, par->codec_id == AV_CODEC_ID_HEVC, par->extradata,
                                     par->extradata_size);
                break;
            }
            av_packet_unref(pkt);
        }
        av_packet_free(&pkt);
    }
    avformat_close_input(&fmt);
    return slices;
}

TEST(DecoderThreads, SlicesAreCountedInLengthPrefixedAndAnnexBStreams) {
    struct Case {
        const char* name;
        const char* args;
        int slices;
    } cases[] = {
        {"slices1.mp4", "-c:v libx264 -x264-params slices=1 -pix_fmt yuv420p", 1},
        {"slices4.mp4", "-c:v libx264 -x264-params slices=4 -pix_fmt yuv420p", 4},
        {"slices4.h264", "-c:v libx264 -x264-params slices=4 -pix_fmt yuv420p -f h264", 4},
        {"slices3-hevc.mp4", "-c:v libx265 -x265-params slices=3:log-level=none -pix_fmt yuv420p", 3},
        {"slices1-hevc.hevc", "-c:v libx265 -x265-params log-level=none -pix_fmt yuv420p -f hevc", 1},
    };
    for (const Case& k : cases) {
        std::string clip = BarsClip(k.name, 320, 240, 3, k.args);
        ASSERT_FALSE(clip.empty()) << k.name;
        EXPECT_EQ(FirstPacketSlices(clip), k.slices) << k.name;
    }
}

TEST(DecoderThreads, DamagedPacketsCountOnlyWhatLiesInside) {
    const uint8_t avcc[7] = {1, 0x64, 0, 0x1f, 0xff, 0xe1, 0};
    // Two IDR slices, each with a 4-byte length, then a length past the end.
    std::vector<uint8_t> p = {0, 0, 0, 2, 0x65, 0x88, 0, 0, 0, 2, 0x65, 0x88, 0, 0, 0, 200, 0x65};
    EXPECT_EQ(CountSlices(p.data(), static_cast<int32_t>(p.size()), false, avcc, 7), 2);
    EXPECT_EQ(CountSlices(p.data(), 3, false, avcc, 7), 0);
    EXPECT_EQ(CountSlices(nullptr, 0, false, avcc, 7), 0);
    // A zero length stops the walk.
    std::vector<uint8_t> zero = {0, 0, 0, 0, 0x65, 0x88};
    EXPECT_EQ(CountSlices(zero.data(), static_cast<int32_t>(zero.size()), false, avcc, 7), 0);
    // Annex B: parameter sets are no slices; a start code at the very end
    // has no header to read.
    std::vector<uint8_t> b = {0, 0, 0, 1, 0x67, 1, 0, 0, 1, 0x68, 2, 0, 0, 1, 0x65, 3, 0, 0, 1, 0x41, 0, 0, 1};
    EXPECT_EQ(CountSlices(b.data(), static_cast<int32_t>(b.size()), false, nullptr, 0), 2);
}

}  // namespace
}  // namespace tamsk::testing
