// A long run of one control: many passes of a short clip with its sound,
// viewport changes, roll-overs and a recording directory that disappears.
// Everything each pass makes must be released by the next: run under the
// leak checker, the descriptors, drawing objects and strings stay flat.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>

#include "tests/support/event_sink.h"
#include "tests/support/support.h"
#include "tests/support/video_support.h"

namespace tamsk::testing {
namespace {

using namespace std::chrono_literals;

HRESULT SaveAvi(ViewerControl& v, const std::string& dir) {
    HostString s(dir);
    return v->get_SaveAVI(s, nullptr);
}

TEST(Lifetime, TwoHundredPassesLeaveNothingBehind) {
    // One second of bars and a tone, a key frame every five pictures.
    std::string clip = SamplePath("lifetime-1s.mp4",
                                  "-f lavfi -i smptebars=size=160x120:rate=25 "
                                  "-f lavfi -i sine=frequency=440:sample_rate=48000 -t 1 "
                                  "-c:v libx264 -pix_fmt yuv420p -g 5 -c:a aac -shortest");
    ASSERT_FALSE(clip.empty());
    TempDir tmp;
    const GdiCounts gdiBefore = GetGdiCounts();
    const long bstrsBefore = LiveBstrCount();
    {
        ViewerControl viewer(320, 240);
        auto* sink = new RecordingSink;
        DWORD cookie = ConnectEvents(viewer.get(), sink);
        ASSERT_NE(cookie, 0u);

        // Every key packet starts a new file while the first passes record.
        viewer->player.recordLimitBytes = 1;
        ASSERT_EQ(SaveAvi(viewer, tmp.path()), S_OK);
        ASSERT_EQ(viewer.Play(clip), S_OK);

        const std::string gone = tmp.path() + "/gone";
        int fdsAtPass20 = -1;
        int viewportCalls = 0;
        for (int pass = 1; pass <= 200; ++pass) {
            ASSERT_TRUE(WaitUntil([&] { return sink->Count("stopped") >= pass; }, 30s)) << "pass " << pass;
            if (pass <= 100) {
                LONG untouched = 7;
                if (pass % 2)
                    viewer->get_ViewPort(10, 10, 50, 50, &untouched);
                else
                    viewer->get_ViewPort(0, 0, 0, 0, &untouched);
                EXPECT_EQ(untouched, 7);
                ++viewportCalls;
            }
            if (pass == 10) {
                EXPECT_EQ(SaveAvi(viewer, ""), S_FALSE);
            }
            if (pass == 20) fdsAtPass20 = OpenDescriptorCount();
            if (pass == 100) {
                // Armed on a directory that then disappears: every start
                // fails from now on and must release what it made.
                ASSERT_EQ(mkdir(gone.c_str(), 0755), 0);
                EXPECT_EQ(SaveAvi(viewer, gone), S_OK);
                ASSERT_EQ(rmdir(gone.c_str()), 0);
            }
        }
        EXPECT_EQ(viewportCalls, 100);
        EXPECT_LE(OpenDescriptorCount(), fdsAtPass20 + 2);
        EXPECT_EQ(sink->Count("FileErr"), 0);
        EXPECT_EQ(viewer.Stop(), S_OK);
        EXPECT_EQ(viewer->timerPeriodRefs, 0);

        // At least five roll-overs in the first passes, every file closed.
        std::vector<std::string> files = FilesIn(tmp.path(), ".avi");
        EXPECT_GE(files.size(), 6u);
        EXPECT_FALSE(std::filesystem::exists(gone));

        DisconnectEvents(viewer.get(), cookie);
        sink->Release();
    }
    GdiCounts after = GetGdiCounts();
    EXPECT_EQ(after.bitmaps, gdiBefore.bitmaps);
    EXPECT_EQ(after.surfaces, gdiBefore.surfaces);
    EXPECT_EQ(after.pens, gdiBefore.pens);
    EXPECT_EQ(after.brushes, gdiBefore.brushes);
    EXPECT_EQ(after.fonts, gdiBefore.fonts);
    EXPECT_EQ(LiveBstrCount(), bstrsBefore);
}

}  // namespace
}  // namespace tamsk::testing
