// Recording from real sources into AVI files that other programs read:
// files, an HTTP MJPEG camera and RTSP; roll-over, disarming, directories
// that cannot take files.
#include <gtest/gtest.h>

#include <ostream>
#include <sys/stat.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <memory>

#include "media/player.h"
#include "shell/control.h"
#include "tests/support/support.h"
#include "tests/support/video_support.h"

namespace tamsk::testing {
namespace {

using namespace std::chrono_literals;

// 10 s of bars and a tone: H.264 with B-frames and a key frame each second.
std::string H264Clip() {
    return SamplePath("rec-h264-bframes.mp4",
                      "-f lavfi -i smptebars=size=640x480:rate=25 -f lavfi -i sine=frequency=440:sample_rate=48000 "
                      "-t 10 -c:v libx264 -pix_fmt yuv420p -bf 2 -g 25 -c:a aac -shortest");
}
std::string MjpegClip() { return BarsClip("rec-mjpeg.avi", 640, 480, 250, "-c:v mjpeg -pix_fmt yuvj422p -q:v 4"); }

HRESULT SaveAvi(ViewerControl& v, const std::string& dir) {
    HostString s(dir);
    return v->get_SaveAVI(s, nullptr);
}

// A source the test plays: its url, and whatever peer serves it.
struct Source {
    std::string url;
    std::shared_ptr<void> peer;
};

struct SourceCase {
    const char* name;
    std::function<Source()> make;
    double fps = 25.0;  // what the source sends
};
void PrintTo(const SourceCase& c, std::ostream* os) { *os << c.name; }


class RecordFromSource : public ::testing::TestWithParam<SourceCase> {};

// A few seconds recorded, then SaveAVI "" while playing: the file is
// finished at once, every picture decoded while it was open is in it, it
// decodes cleanly and plays at the source's rate (measured from the
// arrivals where the stream gives none, as an HTTP camera does).
TEST_P(RecordFromSource, GivesAFileOtherProgramsReadAtTheSourceRate) {
    Source src = GetParam().make();
    ASSERT_FALSE(src.url.empty());
    TempDir tmp;
    ViewerControl viewer(640, 480);
    EXPECT_EQ(SaveAvi(viewer, tmp.path()), S_OK);
    EXPECT_EQ(std::string(viewer->player.recordDir), tmp.path() + "/");
    viewer.Play(src.url);
    ASSERT_TRUE(WaitUntil([&] { return viewer->player.recording == 1; }, 30s));
    int64_t startPictures = viewer->player.videoPicturesPresented.load();
    ASSERT_TRUE(viewer.WaitForPictures(60, 30s));
    int64_t armedPictures = viewer->player.videoPicturesPresented.load() - startPictures;
    EXPECT_EQ(SaveAvi(viewer, ""), S_FALSE);
    ASSERT_TRUE(viewer.WaitForPictures(5, 10s));

    std::vector<std::string> files = FilesIn(tmp.path(), ".avi");
    ASSERT_EQ(files.size(), 1u);
    // Finished while the control still plays.
    EXPECT_EQ(DecodeErrors(files[0]), "");
    int64_t frames = ProbeFrameCount(files[0]);
    EXPECT_EQ(frames, viewer->player.recordedPackets.load());
    EXPECT_NEAR(static_cast<double>(frames), static_cast<double>(armedPictures), 4.0);
    EXPECT_NEAR(ProbeFrameRate(files[0]), GetParam().fps, GetParam().fps * 0.05);
    EXPECT_EQ(FirstPacketFlags(files[0]).substr(0, 1), "K");
}

INSTANTIATE_TEST_SUITE_P(
    Sources, RecordFromSource,
    ::testing::Values(SourceCase{"H264File", [] { return Source{H264Clip(), nullptr}; }},
                      SourceCase{"MjpegFile", [] { return Source{MjpegClip(), nullptr}; }},
                      SourceCase{"HttpMjpeg",
                                 [] {
                                     auto cam = std::make_shared<MjpegCamera>(640, 480);
                                     return Source{cam->ready() ? cam->url() : "", cam};
                                 }},
                      SourceCase{"HttpMjpeg30",
                                 [] {
                                     auto cam = std::make_shared<MjpegCamera>(640, 480, 30);
                                     return Source{cam->ready() ? cam->url() : "", cam};
                                 },
                                 30.0},
                      SourceCase{"Rtsp",
                                 [] {
                                     std::string clip = H264Clip();
                                     auto peer = std::make_shared<RtspFilePeer>(clip);
                                     return Source{peer->ready() && !clip.empty() ? peer->url() : "", peer};
                                 }}),
    [](const auto& info) { return std::string(info.param.name); });

// With the limit lowered to nothing, every key packet starts a new file:
// each begins with its key packet, holds its whole group of pictures and
// decodes on its own; none overwrites another within the same minute.
TEST(Recording, RollsOverAtKeyPacketsIntoIntactFiles) {
    std::string clip = H264Clip();
    ASSERT_FALSE(clip.empty());
    TempDir tmp;
    ViewerControl viewer(640, 480);
    viewer->player.recordLimitBytes = 1;
    SaveAvi(viewer, tmp.path());
    viewer.Play(clip);
    ASSERT_TRUE(WaitUntil([&] { return FilesIn(tmp.path(), ".avi").size() >= 5; }, 20s));
    viewer.Stop();
    std::vector<std::string> files = FilesIn(tmp.path(), ".avi");
    ASSERT_GE(files.size(), 5u);
    // In the order they were made: by minute, then by the number after it.
    auto order = [](const std::string& path) {
        std::string n = std::filesystem::path(path).filename().string();
        int number = n.size() > 17 && n[12] == '-' ? std::atoi(n.c_str() + 13) : 1;
        return std::make_pair(n.substr(0, 12), number);
    };
    std::sort(files.begin(), files.end(), [&](const auto& a, const auto& b) { return order(a) < order(b); });
    int64_t total = 0;
    for (size_t i = 0; i < files.size(); ++i) {
        SCOPED_TRACE(files[i]);
        EXPECT_EQ(DecodeErrors(files[i]), "");
        EXPECT_EQ(FirstPacketFlags(files[i]).substr(0, 1), "K");
        // The room a recording allocates ahead is given back at its close.
        struct stat st;
        ASSERT_EQ(stat(files[i].c_str(), &st), 0);
        EXPECT_LE(static_cast<int64_t>(st.st_blocks) * 512, static_cast<int64_t>(st.st_size) + 65536);
        int64_t frames = ProbeFrameCount(files[i]);
        // Whole groups of 25, but for the last one that Stop cut short.
        if (i + 1 < files.size()) {
            EXPECT_EQ(frames, 25);
        }
        total += frames;
    }
    EXPECT_EQ(total, viewer->player.recordedPackets.load());
    // Names are the minute's, then "-2", "-3", ... for later files of it.
    for (size_t i = 1; i < files.size(); ++i) {
        if (order(files[i]).first == order(files[i - 1]).first) {
            EXPECT_EQ(order(files[i]).second, order(files[i - 1]).second + 1) << files[i];
        }
    }
    EXPECT_EQ(order(files[0]).second, 1);
}

// A directory that does not exist is refused; one that disappears after
// SaveAVI is retried quietly, at most once a second, without leaking.
TEST(Recording, UnusableDirectoriesRecordNothing) {
    std::string clip = MjpegClip();
    ASSERT_FALSE(clip.empty());
    TempDir tmp;
    ViewerControl viewer(320, 240);
    EXPECT_EQ(SaveAvi(viewer, tmp.path() + "/missing"), S_OK);
    EXPECT_EQ(std::string(viewer->player.recordDir), "");

    std::string gone = tmp.path() + "/gone";
    ASSERT_EQ(mkdir(gone.c_str(), 0755), 0);
    EXPECT_EQ(SaveAvi(viewer, gone), S_OK);
    ASSERT_EQ(std::string(viewer->player.recordDir), gone + "/");
    ASSERT_EQ(rmdir(gone.c_str()), 0);
    viewer.Play(clip);
    ASSERT_TRUE(viewer.WaitForPictures(10, 10s));
    int fds = OpenDescriptorCount();
    ASSERT_TRUE(viewer.WaitForPictures(50, 20s));
    EXPECT_LE(OpenDescriptorCount(), fds + 1);
    EXPECT_EQ(viewer->player.recording, 0);
    viewer.Stop();
    EXPECT_TRUE(FilesIn(tmp.path()).empty());
}

// The directory and file names keep characters of any script.
TEST(Recording, DirectoryNamesInOtherScriptsAreUsedAsGiven) {
    std::string clip = MjpegClip();
    ASSERT_FALSE(clip.empty());
    TempDir tmp;
    std::string name;
    for (int i = 0; i < 30; ++i) name += "\xE5\xBD\x95";
    std::string dir = tmp.path() + "/" + name;
    ASSERT_EQ(mkdir(dir.c_str(), 0755), 0);
    ViewerControl viewer(320, 240);
    EXPECT_EQ(SaveAvi(viewer, dir), S_OK);
    viewer.Play(clip);
    ASSERT_TRUE(viewer.WaitForPictures(10, 10s));
    viewer.Stop();
    std::vector<std::string> files = FilesIn(dir, ".avi");
    ASSERT_EQ(files.size(), 1u);
    EXPECT_EQ(DecodeErrors(files[0]), "");
}

}  // namespace
}  // namespace tamsk::testing
