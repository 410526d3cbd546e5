// SaveAVI and SaveJPG called over and over while the video thread uses
// what they set: no torn directory or name is ever used (the sanitizer
// build checks the sharing itself).
#include <gtest/gtest.h>

#include <filesystem>
#include <regex>
#include <set>

#include "media/player.h"
#include "shell/control.h"
#include "tests/support/support.h"
#include "tests/support/video_support.h"

namespace tamsk::testing {
namespace {

using namespace std::chrono_literals;

TEST(SaveCalls, DuringPlaybackLandUnderTheNamesGiven) {
    std::string clip = BarsClip("race.avi", 160, 120, 100, "-c:v mjpeg -q:v 6");
    ASSERT_FALSE(clip.empty());
    TempDir tmp;
    std::string dirs[2] = {tmp.path() + "/a", tmp.path() + "/b"};
    for (const auto& d : dirs) std::filesystem::create_directory(d);
    ViewerControl viewer(160, 120);
    viewer->player.recordLimitBytes = 1;  // a new file at every key packet
    viewer.Play(clip);
    ASSERT_TRUE(viewer.WaitForPictures(1, 10s));
    std::set<std::string> snapshots;
    for (int i = 0; i < 1000; ++i) {
        HostString dir(dirs[i % 2]);
        viewer->get_SaveAVI(dir, nullptr);
        std::string name = tmp.path() + "/snap-" + std::to_string(i) + ".jpg";
        snapshots.insert(name);
        HostString jpg(name);
        viewer->get_SaveJPG(jpg, nullptr);
        if (i % 50 == 0) viewer.WaitForPictures(1, 2s);
    }
    viewer.WaitForPictures(3, 5s);
    viewer.Stop();

    const std::regex recording("[0-9]{12}(-[0-9]+)?\\.avi");
    int recordings = 0, stills = 0;
    for (const auto& e : std::filesystem::recursive_directory_iterator(tmp.path())) {
        if (e.is_directory()) continue;
        std::string path = e.path().string();
        std::string parent = e.path().parent_path().string();
        if (parent == dirs[0] || parent == dirs[1]) {
            EXPECT_TRUE(std::regex_match(e.path().filename().string(), recording)) << path;
            ++recordings;
        } else {
            EXPECT_EQ(snapshots.count(path), 1u) << path;
            ++stills;
        }
    }
    EXPECT_GT(recordings, 0);
    EXPECT_GT(stills, 0);
}

}  // namespace
}  // namespace tamsk::testing
