// Where one recorded file ends and the next begins: a stream with a single
// key picture, a stream whose pictures change size, and an MJPEG camera
// that gives no rate.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "media/player.h"
#include "shell/control.h"
#include "tests/support/support.h"
#include "tests/support/video_support.h"

namespace tamsk::testing {
namespace {

using namespace std::chrono_literals;

HRESULT SaveAvi(ViewerControl& v, const std::string& dir) {
    HostString s(dir);
    return v->get_SaveAVI(s, nullptr);
}

// One line of ffprobe's answer about the first video stream.
std::string ProbeVideo(const std::string& path, const std::string& entries, bool countPackets = false) {
    std::string out;
    RunCommand("ffprobe -v error -select_streams v:0 " + std::string(countPackets ? "-count_packets " : "") +
                   "-show_entries stream=" + entries + " -of csv=p=0 '" + path + "'",
               &out);
    while (!out.empty() && (out.back() == '\n' || out.back() == '\r')) out.pop_back();
    return out;
}
int64_t ProbePackets(const std::string& path) {
    std::string n = ProbeVideo(path, "nb_read_packets", true);
    return n.empty() ? -1 : std::atoll(n.c_str());
}
// Pictures decoded when the decoder shows those it cannot fully restore
// too (what comes before the first key or refresh picture): every packet
// decodes once the file carries the stream's parameter sets.
int64_t ProbeFramesShowingAll(const std::string& path) {
    std::string out;
    RunCommand("ffprobe -v error -flags2 +showall -count_frames -select_streams v:0 -show_entries "
               "stream=nb_read_frames -of csv=p=0 '" + path + "'",
               &out);
    return out.empty() ? -1 : std::atoll(out.c_str());
}

// True when the first video packet of a file begins with an H.264
// sequence parameter set (after its start code).
bool FirstPacketLeadsWithParameterSets(const std::string& path) {
    std::string out;
    RunCommand("ffprobe -v error -select_streams v:0 -read_intervals '%+#1' -show_packets -show_data '" + path + "'",
               &out);
    size_t at = out.find("data=\n00000000: ");
    if (at == std::string::npos) return false;
    std::string hex;
    for (char ch : out.substr(at + 16, 40)) {
        if (ch == ' ') continue;
        if (!std::isxdigit(static_cast<unsigned char>(ch))) break;
        hex += ch;
    }
    std::vector<int> bytes;
    for (size_t i = 0; i + 1 < hex.size(); i += 2) bytes.push_back(std::stoi(hex.substr(i, 2), nullptr, 16));
    size_t nal = bytes.size() > 3 && bytes[0] == 0 && bytes[1] == 0 && bytes[2] == 1 ? 3
                 : bytes.size() > 4 && bytes[0] == 0 && bytes[1] == 0 && bytes[2] == 0 && bytes[3] == 1 ? 4
                                                                                                       : 0;
    return nal != 0 && (bytes[nal] & 0x1F) == 7;
}

// The files in the order they were made: by minute, then by the number
// after it.
std::vector<std::string> FilesInOrder(const std::string& dir) {
    std::vector<std::string> files = FilesIn(dir, ".avi");
    auto order = [](const std::string& path) {
        std::string n = std::filesystem::path(path).filename().string();
        int number = n.size() > 17 && n[12] == '-' ? std::atoi(n.c_str() + 13) : 1;
        return std::make_pair(n.substr(0, 12), number);
    };
    std::sort(files.begin(), files.end(), [&](const auto& a, const auto& b) { return order(a) < order(b); });
    return files;
}

// Cameras whose key packets are rare: one that refreshes its picture
// gradually (its refresh points count as key packets) and one that sends a
// single key picture and never another. Past the limit each file ends at
// the next key packet or, where none comes within the margin, where it is;
// the next file carries on from the very next packet, led by the stream's
// parameter sets, so no packet is lost and every file is read whole.
struct RareKeyCase {
    const char* name;
    const char* x264;  // how the camera encodes
    // The limit and the margin past it (a group of pictures of the
    // refreshing camera fits the margin).
    int64_t limit;
    bool forced;  // some file begins between key packets
};
void PrintTo(const RareKeyCase& c, std::ostream* os) { *os << c.name; }

class RecordingRoll : public ::testing::TestWithParam<RareKeyCase> {};

TEST_P(RecordingRoll, PastTheLimitFilesRollAndLoseNothing) {
    const RareKeyCase& c = GetParam();
    const std::string clip =
        SamplePath(std::string("roll-") + c.name + ".ts",
                   std::string("-f lavfi -i testsrc=size=320x240:rate=25 -t 4 -c:v libx264 -preset ultrafast "
                               "-pix_fmt yuv420p ") + c.x264);
    ASSERT_FALSE(clip.empty());
    TempDir tmp;
    ViewerControl viewer(320, 240);
    viewer->player.recordLimitBytes = c.limit;
    viewer->player.recordRollMarginBytes = c.limit;
    SaveAvi(viewer, tmp.path());
    viewer.Play(clip);
    ASSERT_TRUE(viewer.WaitForPictures(90, 20s));
    viewer.Stop();

    std::vector<std::string> files = FilesInOrder(tmp.path());
    ASSERT_GE(files.size(), 2u);
    int64_t packets = 0;
    int forced = 0;
    for (const std::string& f : files) {
        SCOPED_TRACE(f);
        const int64_t n = ProbePackets(f);
        EXPECT_GT(n, 0);
        packets += n;
        if (FirstPacketFlags(f).substr(0, 1) != "K") {
            ++forced;
            EXPECT_TRUE(FirstPacketLeadsWithParameterSets(f));
        }
        EXPECT_EQ(ProbeFramesShowingAll(f), n);
    }
    EXPECT_EQ(packets, viewer->player.recordedPackets.load());
    EXPECT_EQ(forced > 0, c.forced);
    EXPECT_EQ(FirstPacketFlags(files[0]).substr(0, 1), "K");
}

INSTANTIATE_TEST_SUITE_P(Cameras, RecordingRoll,
                         ::testing::Values(RareKeyCase{"IntraRefresh", "-g 25 -x264-params intra-refresh=1", 40000, false},
                                           RareKeyCase{"SingleKeyPicture", "-g 1000 -sc_threshold 0", 8000, true}),
                         [](const auto& info) { return std::string(info.param.name); });

// A stream whose pictures grow: each size gets files of its own, whose
// headers say that size.
TEST(RecordingFiles, APictureSizeChangeStartsANewFile) {
    const std::string small = SamplePath(
        "roll-size-small.ts", "-f lavfi -i testsrc=size=320x240:rate=25 -t 2 -c:v libx264 -preset ultrafast "
                              "-pix_fmt yuv420p -g 25");
    const std::string large = SamplePath(
        "roll-size-large.ts", "-f lavfi -i testsrc=size=640x480:rate=25 -t 2 -c:v libx264 -preset ultrafast "
                              "-pix_fmt yuv420p -g 25 -output_ts_offset 2");
    ASSERT_FALSE(small.empty() || large.empty());
    TempDir tmp;
    // A transport stream goes on across the joint as one stream.
    const std::string joined = tmp.path() + "/joined.ts";
    {
        std::ofstream out(joined, std::ios::binary);
        for (const std::string& part : {small, large}) out << std::ifstream(part, std::ios::binary).rdbuf();
    }
    TempDir recordings;
    ViewerControl viewer(320, 240);
    SaveAvi(viewer, recordings.path());
    viewer.Play(joined);
    ASSERT_TRUE(viewer.WaitForPictures(90, 20s));
    viewer.Stop();

    std::vector<std::string> files = FilesInOrder(recordings.path());
    ASSERT_GE(files.size(), 2u);
    EXPECT_EQ(ProbeVideo(files[0], "width,height"), "320,240");
    EXPECT_EQ(ProbeVideo(files[1], "width,height"), "640,480");
    for (const std::string& f : files) EXPECT_EQ(DecodeErrors(f), "") << f;
}

// An MJPEG camera gives no rate: the file starts with the first picture,
// at a stand-in rate (25), and its header gets the measured one.
TEST(RecordingFiles, AnMjpegRecordingStartsWithTheFirstPicture) {
    MjpegCamera camera(320, 240, 30);
    ASSERT_TRUE(camera.ready());
    TempDir tmp;
    ViewerControl viewer(320, 240);
    SaveAvi(viewer, tmp.path());
    viewer.Play(camera.url());
    ASSERT_TRUE(viewer.WaitForPictures(90, 20s));
    EXPECT_EQ(SaveAvi(viewer, ""), S_FALSE);
    const int64_t shown = viewer->player.videoPicturesPresented.load();
    ASSERT_TRUE(viewer.WaitForPictures(3, 10s));

    std::vector<std::string> files = FilesIn(tmp.path(), ".avi");
    ASSERT_EQ(files.size(), 1u);
    const int64_t recorded = viewer->player.recordedPackets.load();
    // Every picture until the disarm, but the one or two shown while it
    // took effect.
    EXPECT_GE(recorded, shown - 2);
    EXPECT_EQ(ProbeFrameCount(files[0]), recorded);
    EXPECT_NEAR(ProbeFrameRate(files[0]), 30.0, 30.0 * 0.05);
}

}  // namespace
}  // namespace tamsk::testing
