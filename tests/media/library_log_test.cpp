// FFmpeg's log callback is the process's: the control takes it only when
// the host has not kept it.
#include "media/library_log.h"

#include <gtest/gtest.h>

#include <cstdarg>
#include <cstdlib>
#include <string>

extern "C" {
#include <libavutil/log.h>
}

#include "tests/support/sound_support.h"

namespace tamsk {
namespace {

int hostLines = 0;
void HostCallback(void*, int, const char*, va_list) { ++hostLines; }

TEST(MediaLibraryLog, TheHostsCallbackStaysUnlessTheHostLeavesItToTheControl) {
    struct Case {
        const char* what;
        const char* env;  // TAMSK_FFMPEG_LOG, or null for none
        bool callKeep;
    };
    const Case cases[] = {
        {"environment says keep", "keep", false},
        {"the host called KeepMediaLibraryLog", nullptr, true},
        {"another environment value", "route", false},  // still kept by the call above
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        if (c.env) {
            setenv("TAMSK_FFMPEG_LOG", c.env, 1);
        } else {
            unsetenv("TAMSK_FFMPEG_LOG");
        }
        av_log_set_callback(HostCallback);
        if (c.callKeep) {
            EXPECT_TRUE(KeepMediaLibraryLog());
        }
        RouteMediaLibraryLog();
        testing::DebugLines debug;
        hostLines = 0;
        av_log(nullptr, AV_LOG_ERROR, "a line\n");
        EXPECT_EQ(hostLines, 1);
        EXPECT_TRUE(debug.Lines().empty());
    }
    unsetenv("TAMSK_FFMPEG_LOG");
}

// In a process of its own: the first test keeps the callback for good.
TEST(MediaLibraryLog, UnlessKeptTheLinesGoToTheDebugChannelAndNeverToStandardError) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            unsetenv("TAMSK_FFMPEG_LOG");
            av_log_set_callback(HostCallback);
            RouteMediaLibraryLog();
            testing::DebugLines debug;
            hostLines = 0;
            ::testing::internal::CaptureStderr();
            av_log(nullptr, AV_LOG_ERROR, "a line of %s\n", "text");
            const bool quiet = ::testing::internal::GetCapturedStderr().empty();
            const bool routed = hostLines == 0 && debug.Count("ffmpeg: a line of text\n") == 1;
            // Too late to keep it now: the caller is told.
            const bool refused = !KeepMediaLibraryLog();
            std::exit(quiet && routed && refused ? 0 : 1);
        },
        ::testing::ExitedWithCode(0), "");
}

}  // namespace
}  // namespace tamsk
