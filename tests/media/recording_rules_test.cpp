// The recorder's pure rules: the time base of the file, where a file ends,
// its name, creation without overwriting, and the directories SaveAVI
// accepts.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <fstream>

#include "media/avi_recorder.h"
#include "tests/support/support.h"
#include "tests/support/video_support.h"

namespace tamsk {
namespace {

struct TimeBaseCase {
    AVRational decoderTimeBase, decoderFrameRate, avg, real, want;
    const char* what;
};

TEST(RecordTimeBase, FollowsTheSourceRate) {
    const AVRational none = {0, 1};
    const TimeBaseCase cases[] = {
        {{1, 100}, none, none, none, {1, 25}, "a decoder tick of 1/100 gives 1/25"},
        {{1, 30}, none, none, none, {1, 7}, "1/30 gives 1/7 (integer division)"},
        {{1, 3}, none, none, none, {1, 1}, "a denominator below 1 becomes 1"},
        // Today's decoders fill time_base from the rate they report; the
        // rate itself is what counts then.
        {{1, 50}, {25, 1}, {25, 1}, {25, 1}, {1, 25}, "a time base derived from a rate is not used"},
        {none, none, {30000, 1001}, {30, 1}, {1001, 30000}, "the average rate comes first"},
        {none, none, none, {15, 1}, {1, 15}, "then the real rate"},
        {none, {12, 1}, none, none, {1, 12}, "then the decoder's rate"},
        {none, none, {90000, 1}, {0, 0}, {1, 25}, "implausible rates fall back to 25"},
        {none, none, none, none, {1, 25}, "nothing known gives 25"},
    };
    for (const auto& c : cases) {
        AVRational tb = RecordTimeBase(c.decoderTimeBase, c.decoderFrameRate, c.avg, AVRational{0, 1}, c.real);
        EXPECT_EQ(tb.num, c.want.num) << c.what;
        EXPECT_EQ(tb.den, c.want.den) << c.what;
    }
}

TEST(RecordTimeBase, MeasuredRateStandsInForAStreamThatGivesNone) {
    const AVRational none = {0, 1};
    // The demuxer's default guess of 25 for a stream without timestamps
    // is what the measured rate replaces.
    AVRational tb = RecordTimeBase(none, none, none, {30, 1}, {25, 1});
    EXPECT_EQ(tb.num, 1);
    EXPECT_EQ(tb.den, 30);
    tb = RecordTimeBase(none, none, {15, 1}, {30, 1}, {25, 1});
    EXPECT_EQ(tb.den, 15) << "a rate the stream gives comes first";

    struct Case {
        AVRational decoderTimeBase, decoderFrameRate, avg;
        bool timed, measure;
        const char* what;
    } cases[] = {
        {none, none, none, false, true, "nothing known, no timestamps: measured"},
        {none, none, none, true, false, "timestamps give the real rate"},
        {none, none, {30, 1}, false, false, "an average rate"},
        {none, {24, 1}, none, false, false, "a rate in the bitstream"},
        {{1, 100}, none, none, false, false, "a decoder time base of its own"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(RecordRateNeedsMeasuring(c.decoderTimeBase, c.decoderFrameRate, c.avg, c.timed), c.measure)
            << c.what;
}

TEST(MeasuredFrameRate, SnapsToCommonRatesNearby) {
    struct Case {
        int64_t frames, elapsedUs;
        AVRational want;
    } cases[] = {
        {30, 1000000, {30, 1}}, {29, 990000, {30, 1}}, {31, 1020000, {30, 1}}, {2997, 100000000, {30, 1}},
        {25, 1010000, {25, 1}}, {12, 1000000, {12, 1}}, {60, 1000000, {60, 1}}, {40, 1000000, {40, 1}},
        {28, 1000000, {28, 1}}, {0, 1000000, {0, 1}},   {10, 0, {0, 1}},        {1, 100000000, {0, 1}},
    };
    for (const Case& c : cases) {
        AVRational r = MeasuredFrameRate(c.frames, c.elapsedUs);
        EXPECT_EQ(av_cmp_q(r, c.want), 0) << c.frames << " in " << c.elapsedUs << " us gave " << r.num << "/" << r.den;
    }
}

std::tm When(int year, int month, int day, int hour, int minute) {
    std::tm t{};
    t.tm_year = year - 1900;
    t.tm_mon = month - 1;
    t.tm_mday = day;
    t.tm_hour = hour;
    t.tm_min = minute;
    return t;
}

TEST(RecordRollFor, RollsAtAKeyPacketPastTheLimitAndAnywayPastTheMargin) {
    constexpr int64_t kLimit = 1000, kMargin = 100;
    struct Case {
        int64_t bytes;
        bool key, sizeChanged;
        RecordRoll want;
        const char* what;
    } cases[] = {
        {1000, true, false, RecordRoll::Keep, "at the limit a key packet stays in the file"},
        {1001, true, false, RecordRoll::AtKey, "past it the next key packet starts a new one"},
        {1001, false, false, RecordRoll::Keep, "other packets wait for a key packet"},
        {1100, false, false, RecordRoll::Keep, "up to the margin"},
        {1101, false, false, RecordRoll::Forced, "and past the margin roll anyway"},
        {1101, true, false, RecordRoll::AtKey, "a key packet there is an ordinary roll"},
        {0, false, true, RecordRoll::NewSize, "a new picture size rolls at once"},
        {5000, true, true, RecordRoll::NewSize, "whatever else holds"},
    };
    for (const Case& c : cases) EXPECT_EQ(RecordRollFor(c.bytes, kLimit, kMargin, c.key, c.sizeChanged), c.want) << c.what;
}

TEST(RecordFileName, DirectoryThenTwelveDigits) {
    char name[512];
    ASSERT_EQ(FormatRecordFileName(name, sizeof name, "/rec/", When(2024, 2, 3, 9, 5), 1), 0);
    EXPECT_STREQ(name, "/rec/202402030905.avi");
    ASSERT_EQ(FormatRecordFileName(name, sizeof name, "/rec/", When(2024, 12, 31, 23, 59), 3), 0);
    EXPECT_STREQ(name, "/rec/202412312359-3.avi");
    // A name that does not fit is refused, not cut.
    std::string dir(500, 'd');
    EXPECT_EQ(FormatRecordFileName(name, sizeof name, dir.c_str(), When(2024, 1, 1, 0, 0), 1), -1);
}

TEST(RecordFileName, ExistingNamesGetANumber) {
    testing::TempDir tmp;
    std::string dir = tmp.path() + "/";
    std::tm when = When(2024, 2, 3, 9, 5);
    std::ofstream(dir + "202402030905.avi") << "earlier recording";
    char name[512];
    ASSERT_EQ(CreateRecordFile(name, sizeof name, dir.c_str(), when), 0);
    EXPECT_EQ(std::string(name), dir + "202402030905-2.avi");
    ASSERT_EQ(CreateRecordFile(name, sizeof name, dir.c_str(), when), 0);
    EXPECT_EQ(std::string(name), dir + "202402030905-3.avi");
    // Whatever else holds a name is passed over, never opened: a FIFO
    // (an open would wait for a reader) and a symlink (it would lead out).
    ASSERT_EQ(mkfifo((dir + "202402030905-4.avi").c_str(), 0644), 0);
    ASSERT_EQ(symlink((dir + "202402030905.avi").c_str(), (dir + "202402030905-5.avi").c_str()), 0);
    int fd = -1;
    ASSERT_EQ(CreateRecordFile(name, sizeof name, dir.c_str(), when, &fd), 0);
    EXPECT_EQ(std::string(name), dir + "202402030905-6.avi");
    ASSERT_GE(fd, 0) << "the descriptor the file is written through";
    EXPECT_EQ(write(fd, "x", 1), 1);
    close(fd);
    // The file that was there is untouched.
    std::ifstream first(dir + "202402030905.avi");
    std::string text;
    std::getline(first, text);
    EXPECT_EQ(text, "earlier recording");
    // A directory that cannot take files gives no name.
    EXPECT_EQ(CreateRecordFile(name, sizeof name, (dir + "missing/").c_str(), when), -1);
    EXPECT_STREQ(name, "");
}

TEST(CheckRecordDir, AcceptsOnlyUsableDirectories) {
    testing::TempDir tmp;
    const std::string d = tmp.path();
    std::ofstream(d + "/plain-file") << "x";
    // 492 bytes of directory, the 16 of a file name and a "-99" for a name
    // already taken fill 511; the directories are nested, as no single
    // name may be that long.
    auto nested = [&](size_t total, char fill) {
        std::string path = d;
        while (path.size() + 1 < total) {
            size_t part = std::min<size_t>(200, total - path.size() - 2);
            path += "/" + std::string(part, fill);
            mkdir(path.c_str(), 0755);
        }
        return path + "/";
    };
    std::string longest = nested(492, 'a');
    std::string tooLong = nested(493, 'b');
    ASSERT_EQ(longest.size(), 492u);
    ASSERT_EQ(tooLong.size(), 493u);
    struct stat st;
    ASSERT_EQ(stat(tooLong.c_str(), &st), 0);
    struct Case {
        std::string text;
        int result;
        std::string stored;
    } cases[] = {
        {d, 1, d + "/"},
        {d + "/", 1, d + "/"},
        {"", 0, ""},
        {d + "/missing", -1, ""},
        {d + "/plain-file", -1, ""},
        {longest, 1, longest},
        {tooLong, -1, ""},
        {std::string(600, '/'), -1, ""},
    };
    for (const Case& c : cases) {
        char out[512];
        std::memset(out, 'x', sizeof out);
        EXPECT_EQ(CheckRecordDir(c.text, out), c.result) << c.text;
        EXPECT_EQ(std::string(out), c.stored) << c.text;
    }
}

}  // namespace
}  // namespace tamsk
