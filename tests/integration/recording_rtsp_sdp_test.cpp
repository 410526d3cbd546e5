// Recording an RTSP camera that announces its H.264 parameter sets in the
// session description only: the RTP stream never repeats them, so the file
// can decode only if the recorder carries the stream's extradata into it.
#include <gtest/gtest.h>

#include <set>
#include <string>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
}

#include "media/player.h"
#include "shell/control.h"
#include "tests/support/playback_support.h"
#include "tests/support/video_support.h"

namespace tamsk::testing {
namespace {

using namespace std::chrono_literals;

constexpr int kNalSps = 7;
constexpr int kNalPps = 8;

// Types of the NAL units in start-code H.264.
void AddNalTypes(const uint8_t* p, int n, std::set<int>* types) {
    for (int i = 0; i + 3 < n; ++i) {
        if (p[i] == 0 && p[i + 1] == 0 && p[i + 2] == 1) {
            types->insert(p[i + 3] & 0x1F);
            i += 2;
        }
    }
}

// The NAL unit types a file's video stream holds in its extradata and in its
// packets.
struct VideoUnits {
    bool h264 = false;
    int packets = 0;
    std::set<int> extradata;
    std::set<int> inBand;
};

VideoUnits ReadVideoUnits(const std::string& path) {
    VideoUnits u;
    AVFormatContext* in = nullptr;
    if (avformat_open_input(&in, path.c_str(), nullptr, nullptr) < 0) return u;
    int v = av_find_best_stream(in, AVMEDIA_TYPE_VIDEO, -1, -1, nullptr, 0);
    if (v >= 0 && in->streams[v]->codecpar->codec_id == AV_CODEC_ID_H264) {
        u.h264 = true;
        const AVCodecParameters* par = in->streams[v]->codecpar;
        AddNalTypes(par->extradata, par->extradata_size, &u.extradata);
        AVPacket* pkt = av_packet_alloc();
        while (pkt && av_read_frame(in, pkt) >= 0) {
            if (pkt->stream_index == v) {
                u.packets++;
                AddNalTypes(pkt->data, pkt->size, &u.inBand);
            }
            av_packet_unref(pkt);
        }
        av_packet_free(&pkt);
    }
    avformat_close_input(&in);
    return u;
}

TEST(RecordingRtspSdp, ParameterSetsOnlyInTheSdpGiveAFileThatDecodesAtTheSourceRate) {
    // 25 pictures a second with B-frames and a key frame each second.
    const std::string clip = SamplePath(
        "rec-rtsp-sdp-h264.mp4",
        "-f lavfi -i smptebars=size=320x240:rate=25 -f lavfi -i sine=frequency=440:sample_rate=48000 -t 10 "
        "-c:v libx264 -pix_fmt yuv420p -bf 2 -g 25 -c:a aac -shortest");
    ASSERT_FALSE(clip.empty());
    RtspPeer peer("--file '" + clip + "' --sdp-only-params");
    ASSERT_TRUE(peer.Start());

    TempDir tmp;
    ViewerControl viewer(320, 240);
    ASSERT_EQ(viewer->get_SaveAVI(HostString(tmp.path()), nullptr), S_OK);
    ASSERT_EQ(viewer.Play(peer.url()), S_OK);
    // About three seconds recorded, then the file is finished while playing.
    ASSERT_TRUE(viewer.WaitForPictures(75, 30s));
    EXPECT_EQ(viewer->get_SaveAVI(HostString(""), nullptr), S_FALSE);
    ASSERT_TRUE(viewer.WaitForPictures(5, 10s));
    viewer.Stop();

    std::vector<std::string> files = FilesIn(tmp.path(), ".avi");
    ASSERT_EQ(files.size(), 1u);
    VideoUnits units = ReadVideoUnits(files[0]);
    ASSERT_TRUE(units.h264);
    EXPECT_GE(units.packets, 60);
    // The stream carried no parameter sets of its own ...
    EXPECT_EQ(units.inBand.count(kNalSps), 0u);
    EXPECT_EQ(units.inBand.count(kNalPps), 0u);
    // ... so those in the file came from the session description.
    EXPECT_EQ(units.extradata.count(kNalSps), 1u);
    EXPECT_EQ(units.extradata.count(kNalPps), 1u);

    EXPECT_EQ(DecodeErrors(files[0]), "");
    EXPECT_NEAR(ProbeFrameRate(files[0]), 25.0, 25.0 * 0.05);
    EXPECT_EQ(FirstPacketFlags(files[0]).substr(0, 1), "K");
    EXPECT_EQ(ProbeFrameCount(files[0]), units.packets);
}

}  // namespace
}  // namespace tamsk::testing
