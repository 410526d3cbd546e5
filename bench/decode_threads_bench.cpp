// What decoding threads buy a 3840 x 2160 H.264 stream and what they cost:
// a clip of one slice a picture and one of four, decoded as fast as the
// machine allows on one thread, on slice threads and on frame threads, as
// the video thread opens them for a stream one core is too slow for.
// Printed: wall and CPU milliseconds per picture, and the pictures the
// decoder holds back before the first comes out beyond what one thread holds
// (the added latency; at 25 pictures a second each is 40 ms).
//   bench_decode_threads_bench      (give it cores: taskset -c 2-5 ...)
#include <chrono>
#include <cstdio>
#include <string>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
}

#include "bench/bench_support.h"
#include "media/video.h"

using namespace tamsk;
using namespace tamsk::bench;

namespace {

struct Result {
    int pictures = 0;
    int heldBack = -1;  // packets sent before the first picture came out, less one
    double wallMs = 0, cpuMs = 0;
};

Result Decode(const std::string& path, DecoderThreads threads) {
    Result out;
    AVFormatContext* fmt = nullptr;
    if (avformat_open_input(&fmt, path.c_str(), nullptr, nullptr) < 0) return out;
    avformat_find_stream_info(fmt, nullptr);
    int v = av_find_best_stream(fmt, AVMEDIA_TYPE_VIDEO, -1, -1, nullptr, 0);
    const AVCodec* codec = v >= 0 ? avcodec_find_decoder(fmt->streams[v]->codecpar->codec_id) : nullptr;
    AVCodecContext* c = codec ? avcodec_alloc_context3(codec) : nullptr;
    if (!c || avcodec_parameters_to_context(c, fmt->streams[v]->codecpar) < 0) {
        avcodec_free_context(&c);
        avformat_close_input(&fmt);
        return out;
    }
    c->flags2 |= AV_CODEC_FLAG2_FAST;
    c->thread_count = threads.count;
    c->thread_type = threads.type == kSliceThreads ? FF_THREAD_SLICE : FF_THREAD_FRAME;
    if (avcodec_open2(c, codec, nullptr) < 0) {
        avcodec_free_context(&c);
        avformat_close_input(&fmt);
        return out;
    }
    AVPacket* pkt = av_packet_alloc();
    AVFrame* frame = av_frame_alloc();
    int sent = 0;
    double cpu0 = CpuSeconds(RUSAGE_SELF), wall0 = NowSeconds();
    auto drain = [&] {
        while (avcodec_receive_frame(c, frame) == 0) {
            if (out.pictures++ == 0) out.heldBack = sent - 1;
            av_frame_unref(frame);
        }
    };
    while (av_read_frame(fmt, pkt) >= 0) {
        if (pkt->stream_index == v && avcodec_send_packet(c, pkt) == 0) ++sent;
        av_packet_unref(pkt);
        drain();
    }
    avcodec_send_packet(c, nullptr);
    drain();
    if (out.pictures > 0) {
        out.wallMs = (NowSeconds() - wall0) * 1e3 / out.pictures;
        out.cpuMs = (CpuSeconds(RUSAGE_SELF) - cpu0) * 1e3 / out.pictures;
    }
    av_frame_free(&frame);
    av_packet_free(&pkt);
    avcodec_free_context(&c);
    avformat_close_input(&fmt);
    return out;
}

}  // namespace

int main() {
    struct Clip {
        const char* name;
        const char* args;
    } clips[] = {
        {"bench-2160p-g25.mp4",
         "-f lavfi -i testsrc2=size=3840x2160:rate=25 -frames:v 150 -c:v libx264 -pix_fmt yuv420p -preset veryfast "
         "-g 25 -f mp4"},
        {"bench-2160p-slices4.mp4",
         "-f lavfi -i testsrc2=size=3840x2160:rate=25 -frames:v 150 -c:v libx264 -pix_fmt yuv420p -preset veryfast "
         "-g 25 -x264-params slices=4 -f mp4"},
    };
    struct Setting {
        const char* what;
        DecoderThreads threads;
    } settings[] = {
        {"one thread", {kOneThread, 1}},    {"2 slice threads", {kSliceThreads, 2}},
        {"4 slice threads", {kSliceThreads, 4}}, {"2 frame threads", {kFrameThreads, 2}},
        {"3 frame threads", {kFrameThreads, 3}}, {"4 frame threads", {kFrameThreads, 4}},
    };
    std::printf("%-24s %-16s %9s %9s %10s %12s\n", "clip", "decoded on", "wall ms", "CPU ms", "held back",
                "added at 25/s");
    for (const Clip& clip : clips) {
        std::string file = Sample(clip.name, clip.args);
        if (file.empty()) {
            std::printf("%-24s could not be made\n", clip.name);
            continue;
        }
        int oneHeld = 0;
        for (const Setting& s : settings) {
            Result r = Decode(file, s.threads);
            if (r.pictures == 0) {
                std::printf("%-24s %-16s failed\n", clip.name, s.what);
                continue;
            }
            if (s.threads.type == kOneThread) oneHeld = r.heldBack;
            std::printf("%-24s %-16s %9.1f %9.1f %10d %9d ms\n", clip.name, s.what, r.wallMs, r.cpuMs, r.heldBack,
                        (r.heldBack - oneHeld) * 40);
            std::fflush(stdout);
        }
    }
    return 0;
}
