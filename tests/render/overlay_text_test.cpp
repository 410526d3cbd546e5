// The exchange strings of the overlays, as tables over the pure rules.
#include <gtest/gtest.h>

#include <climits>
#include <cstdio>
#include <string>
#include <vector>

#include "control/exchange_text.h"
#include "control/style.h"
#include "media/player.h"
#include "render/colours.h"
#include "render/motion_grid.h"
#include "render/region.h"
#include "render/timestamp.h"
#include "tests/support/sound_support.h"

namespace tamsk {
namespace {

std::string Cells(const int32_t c[kGridCells]) {
    std::string s;
    for (int i = 0; i < kGridCells; ++i) s += std::to_string(c[i]) + (i % 4 == 3 && i < 11 ? "|" : "");
    return s;
}

// The result is how many numbers were stored. Reading stops at the first field that is not a
// number, and the slots from there on keep their old values: "1&x&3&4" stores the 1 and does not
// reach the 3 and 4. Numbers outside the int32 range are clamped to its ends and still count.
TEST(ExchangeInts, ReadsUpToTheFirstBadField) {
    struct Case {
        const char* text;
        int stored;
        std::vector<int32_t> values;  // of 4, starting from {-1, -1, -1, -1}
    } cases[] = {
        {"1&2&3&4", 4, {1, 2, 3, 4}},
        {"1&2", 2, {1, 2, -1, -1}},
        {"1&x&3&4", 1, {1, -1, -1, -1}},
        {"1&&3", 1, {1, -1, -1, -1}},
        {" 7& -8&+9", 3, {7, -8, 9, -1}},  // blanks before a number, signs
        {"5 &6", 1, {5, -1, -1, -1}},       // the separator must follow the number
        {"", 0, {-1, -1, -1, -1}},
        {"-", 0, {-1, -1, -1, -1}},
        {"99999999999&-99999999999", 2, {INT32_MAX, INT32_MIN, -1, -1}},
        {"2147483647&-2147483648", 2, {INT32_MAX, INT32_MIN, -1, -1}},
        {"1&2&3&4&5", 4, {1, 2, 3, 4}},  // no more than asked
    };
    for (const auto& c : cases) {
        int32_t v[4] = {-1, -1, -1, -1};
        EXPECT_EQ(ReadExchangeInts(c.text, v, 4), c.stored) << c.text;
        EXPECT_EQ(std::vector<int32_t>(v, v + 4), c.values) << c.text;
    }
    int32_t v = 3;
    EXPECT_EQ(ReadExchangeInts(nullptr, &v, 1), 0);
    EXPECT_EQ(v, 3);
}

// Each of the first three characters is one row, and bit k of the digit sets column k, so 9 = 1 +
// 8 sets columns 0 and 3. Bits that are 0 leave their cells as they were. That is why "00F" keeps
// rows 0 and 1, while "000" needs a rule of its own to clear the grid.
TEST(MotionBlock, HexFormAddsCellsAndClearsOnlyWithThreeZeros) {
    struct Case {
        const char* start;  // cells before, as a list put
        const char* text;
        const char* after;
    } cases[] = {
        // 9 = columns 0 and 3 of row 0, A = columns 1 and 3 of row 1.
        {"0", "9A0", "1001|0101|0000"},
        {"1&1&1&1&1&1&1&1&1&1&1&1", "000", "0000|0000|0000"},
        {"1&0&0&0&0&1", "00F", "1000|0100|1111"},
        {"1&0&0&0&0&1", "f00", "1000|0100|0000"},   // lower case counts as 0
        {"1&0&0&0&0&1", "1", "1000|0100|0000"},     // shorter than three: the rest is 0
        {"1&0&0&0&0&1", "0", "1000|0100|0000"},     // one zero does not clear
        {"1&0&0&0&0&1", "", "1000|0100|0000"},
        {"1&0&0&0&0&1", "0002", "0000|0000|0000"},  // past the third is ignored
        {"1&0&0&0&0&1", "G8Z", "1000|0101|0000"},
        {"2&0&0&0", "1", "1000|0000|0000"},         // a value other than 1 becomes 1
    };
    for (const auto& c : cases) {
        int32_t cells[kGridCells] = {};
        // The list form overwrites cells, so it can set up starts that the hex form cannot write,
        // such as the 2 in the last row.
        ApplyMotionBlockList(cells, c.start);
        ApplyMotionBlockHex(cells, c.text, false);
        std::string want = c.after;
        std::string got;
        for (int r = 0; r < 3; ++r) {
            for (int k = 0; k < 4; ++k) got += std::to_string(cells[r * 4 + k]);
            if (r < 2) got += "|";
        }
        EXPECT_EQ(got, want) << c.text;
    }
}

TEST(MotionBlock, HexDebugLinesForEverySetBitGoToTheDebugChannel) {
    int32_t cells[kGridCells] = {};
    ::testing::internal::CaptureStdout();
    testing::DebugLines debug;
    ApplyMotionBlockHex(cells, "520", true);  // row 0: bits 0 and 2; row 1: bit 1
    std::string lines;
    for (const auto& l : debug.Lines()) lines += l;
    // A set bit prints the digit, then Hello with the bit's value, then row and column. The 5 has
    // bits 1 and 4 and gives cells 00 and 02. The 2 in row 1 gives cell 11, and for that bit there
    // is no Hello line.
    EXPECT_EQ(lines, "5\nHello1\n00\n5\nHello4\n02\n2\n11\n");
    // GoogleTest allows one capture of standard output at a time, so this call also ends the one
    // started above.
    EXPECT_EQ(::testing::internal::GetCapturedStdout(), "");
}

TEST(MotionBlock, ListFormAndBothGets) {
    int32_t cells[kGridCells] = {};
    ApplyMotionBlockList(cells, "1&1&1&1&0&0&0&0&1&0&0&0");
    char text[kMotionBlockTextSize];
    FormatMotionBlockHex(cells, text);
    // Row 0 has all four bits, 1 + 2 + 4 + 8 = 15 = F, and row 2 has only column 0, which is 1.
    EXPECT_STREQ(text, "F01");
    FormatMotionBlockList(cells, text);
    EXPECT_STREQ(text, "1&1&1&1&0&0&0&0&1&0&0&0");

    // Five values change the first five cells only; odd values stay but
    // read back as 0.
    int32_t five[kGridCells];
    for (int32_t& c : five) c = 1;
    ApplyMotionBlockList(five, "0&0&7&0&-1");
    EXPECT_EQ(Cells(five), "0070|-1111|1111");
    FormatMotionBlockList(five, text);
    EXPECT_STREQ(text, "0&0&0&0&0&1&1&1&1&1&1&1");
    FormatMotionBlockHex(five, text);
    // Only cells equal to 1 count. Row 0 holds 0, 0, 7, 0 and gives 0; row 1 holds -1, 1, 1, 1 and
    // gives 2 + 4 + 8 = 14 = E; row 2 gives F.
    EXPECT_STREQ(text, "0EF");
    ApplyMotionBlockList(five, "1&x&1");
    // Cell 0 is written before the x stops the reading, so cell 2 keeps its 7.
    EXPECT_EQ(Cells(five), "1070|-1111|1111");
}

// The fields are region number, left, top, width and height. Width and height go into right and
// bottom first, then left and top are added to them. "2&10&20" leaves the old 3 and 4 there, which
// become 3 + 10 = 13 and 4 + 20 = 24. Sums outside int32 are clamped, and a region number outside
// 1 to 3 changes nothing.
TEST(RegionOfInterest, PutAddsTheSizeToTheCorner) {
    struct Case {
        const char* text;
        bool accepted;
        RoiRect region2;  // region 2, which starts as {1, 2, 3, 4}
    } cases[] = {
        {"2&10&20&100&50", true, {10, 20, 110, 70}},
        {"2&10&20", true, {10, 20, 13, 24}},  // missing sizes keep the old right and bottom, then the additions
        {"2", true, {1, 2, 4, 6}},
        {"4&10&20&100&50", false, {1, 2, 3, 4}},
        {"0&10&20&100&50", false, {1, 2, 3, 4}},
        {"x&1", false, {1, 2, 3, 4}},
        {"2&2147483647&0&2147483647&0", true, {INT32_MAX, 0, INT32_MAX, 0}},
        {"2&-2147483648&0&-2147483648&5", true, {INT32_MIN, 0, INT32_MIN, 5}},
    };
    for (const auto& c : cases) {
        RoiRect rects[3] = {{0, 0, 0, 0}, {1, 2, 3, 4}, {0, 0, 0, 0}};
        EXPECT_EQ(PutRegion(rects, c.text), c.accepted) << c.text;
        EXPECT_EQ(rects[1].left, c.region2.left) << c.text;
        EXPECT_EQ(rects[1].top, c.region2.top) << c.text;
        EXPECT_EQ(rects[1].right, c.region2.right) << c.text;
        EXPECT_EQ(rects[1].bottom, c.region2.bottom) << c.text;
        EXPECT_EQ(rects[0].right, 0) << c.text;
    }
}

TEST(RegionOfInterest, GetTextHasRoomForTheWidestNumbers) {
    RoiRect rects[3] = {{0, 0, 0, 0}, {10, 20, 110, 70}, {INT32_MIN, INT32_MIN, INT32_MIN, INT32_MIN}};
    char text[kRegionTextSize];
    FormatRegions(rects, text, sizeof text);
    EXPECT_STREQ(text,
                 "1&0&0&0&0|2&10&20&110&70|3&-2147483648&-2147483648&-2147483648&-2147483648");
    EXPECT_EQ(MaxRegionIndexFor(1), 0);
    EXPECT_EQ(MaxRegionIndexFor(3), 2);
    // A count outside 1 to 3 falls back to index 0, the same as for a single region.
    for (int32_t n : {0, 4, -1, INT32_MIN, INT32_MAX}) EXPECT_EQ(MaxRegionIndexFor(n), 0) << n;
}

TEST(Colours, TriplesKeepTheFieldsAfterABadOne) {
    struct Case {
        const char* text;
        int32_t rgb[3];  // from {7, 8, 9}
    } cases[] = {
        {"255&0", {255, 0, 9}},
        {"1&2&3", {1, 2, 3}},
        {"1&&3", {1, 8, 9}},
        {"", {7, 8, 9}},
        {"256&-1&4096", {256, -1, 4096}},  // stored unchecked
    };
    // "1&&3" ends at its empty second field: red becomes 1, the 8 and 9 stay, and the 3 is not
    // read.
    for (const auto& c : cases) {
        int32_t rgb[3] = {7, 8, 9};
        PutColorTriple(rgb, c.text);
        EXPECT_EQ(rgb[0], c.rgb[0]) << c.text;
        EXPECT_EQ(rgb[1], c.rgb[1]) << c.text;
        EXPECT_EQ(rgb[2], c.rgb[2]) << c.text;
    }
    // Drawn from the low 8 bits.
    const int32_t odd[3] = {256, -1, 4096 + 12};
    // 256 has low bits 0, -1 has 255, and 4096 + 12 = 4108 leaves 12.
    EXPECT_EQ(ColorOf(odd), RGB(0, 255, 12));

    PlayerContext player;
    // The numbers fill zone after zone in the order red, green, blue. Five of them complete zone 0
    // and give zone 1 its red and green, so its blue stays 0.
    PutZoneColors(player, "1&2&3&4&5");
    EXPECT_EQ(player.zoneRed[0], 1);
    EXPECT_EQ(player.zoneGreen[0], 2);
    EXPECT_EQ(player.zoneBlue[0], 3);
    EXPECT_EQ(player.zoneRed[1], 4);
    EXPECT_EQ(player.zoneGreen[1], 5);
    EXPECT_EQ(player.zoneBlue[1], 0);
}

// The size is kept as its absolute value, at most 1024. INT32_MIN has no positive counterpart in
// int32 and becomes 0. OverlayFontSize must give the same answer as the store for every row.
TEST(Font, SizeRuleWhereStoredAndUsed) {
    struct Case {
        int32_t size, stored;
    } cases[] = {
        {0, 0}, {24, 24}, {-24, 24}, {1024, 1024}, {1025, 1024}, {INT32_MAX, 1024}, {INT32_MIN, 0}, {-INT32_MAX, 1024},
    };
    for (const auto& c : cases) {
        PlayerContext player;
        AssignOverlayFont(player, "DejaVu Sans", c.size);
        EXPECT_EQ(player.fontSize, c.stored) << c.size;
        EXPECT_STREQ(player.fontFace, "DejaVu Sans");
        EXPECT_EQ(OverlayFontSize(c.size), c.stored) << c.size;
    }
    PlayerContext player;
    std::string longFace(600, 'f');
    AssignOverlayFont(player, longFace.c_str(), 10);
    EXPECT_EQ(std::string(player.fontFace), longFace.substr(0, 511));
    AssignOverlayFont(player, nullptr, 10);
    EXPECT_STREQ(player.fontFace, "");
}

// A value below 10 gets a 0 in front whatever its sign, which is how -1 turns into 0-1. The buffer
// size therefore has to allow for such texts and not just for the eight characters of a real time.
TEST(Clock, TwoDigitsEachWithColons) {
    struct Case {
        ClockTime t;
        const char* text;
    } cases[] = {
        {{9, 5, 7}, "09:05:07"},
        {{23, 59, 59}, "23:59:59"},
        {{0, 0, 0}, "00:00:00"},
        {{10, 10, 10}, "10:10:10"},
        // Not a clock's values, but the text stays whole and bounded.
        {{INT32_MIN, INT32_MAX, -1}, "0-2147483648:2147483647:0-1"},
    };
    for (const auto& c : cases) {
        char text[kClockTextSize];
        FormatClock(c.t, text);
        EXPECT_STREQ(text, c.text);
    }
}

}  // namespace
}  // namespace tamsk
