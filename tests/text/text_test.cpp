/*
 * Fixes how text passes between UTF-16 and UTF-8, what becomes of malformed input, and how UTF-8
 * is cut to fit a fixed-size field. Valid text must survive both directions unchanged, while
 * broken input yields replacement characters rather than an error.
 */
#include "platform/text/text.h"

#include <gtest/gtest.h>

namespace tamsk {
namespace {

struct RoundTrip {
    const char* name;
    std::u16string utf16;
    std::string utf8;
};

TEST(Text, ConvertsBothWays) {
    const RoundTrip cases[] = {
        {"ascii", u"rtsp://cam/1", "rtsp://cam/1"},
        {"two-byte", u"caf\u00e9", "caf\xc3\xa9"},
        {"three-byte", u"\u76e3\u8996", "\xe7\x9b\xa3\xe8\xa6\x96"},
        {"surrogate pair", u"a\U0001F600b", "a\xf0\x9f\x98\x80" "b"},
        {"embedded zero", std::u16string(u"a\0b", 3), std::string("a\0b", 3)},
    };
    for (const auto& c : cases) {
        // The length is passed explicitly, so the embedded-zero row must convert all three units
        // and not stop at the second.
        EXPECT_EQ(Utf16ToUtf8(c.utf16.data(), c.utf16.size()), c.utf8) << c.name;
        EXPECT_EQ(Utf8ToUtf16(c.utf8), c.utf16) << c.name;
    }
}

TEST(Text, InvalidInputBecomesReplacementCharacter) {
    const char16_t lone[] = {u'a', 0xD800, u'b', 0xDC00};
    EXPECT_EQ(Utf16ToUtf8(lone, 4), "a\xef\xbf\xbd" "b\xef\xbf\xbd");
    const char16_t trailingHigh[] = {u'x', 0xDBFF};
    EXPECT_EQ(Utf16ToUtf8(trailingHigh, 2), "x\xef\xbf\xbd");

    // The number of replacements matters: a cut sequence gives one, but in E0 80 AF the 80 may not
    // follow E0, so each of the three bytes is replaced separately.
    const struct {
        std::string in;
        std::u16string out;
    } bad[] = {
        {"\xff", u"\uFFFD"},
        {"\xc3", u"\uFFFD"},                        // cut sequence
        {"\xe0\x80\xaf", u"\uFFFD\uFFFD\uFFFD"},    // overlong
        {"\xed\xa0\x80", u"\uFFFD\uFFFD\uFFFD"},    // encoded surrogate
        {"a\x80" "b", u"a\uFFFDb"},
    };
    for (const auto& c : bad) EXPECT_EQ(Utf8ToUtf16(c.in), c.out);
    EXPECT_EQ(Utf16ToUtf8(nullptr, 3), "");
}

TEST(Text, FieldCopyNeverSplitsASequence) {
    char field[8];
    // 7 bytes of room: "ab" + two 3-byte characters would need 8.
    CopyToField(field, sizeof field, "ab\xe7\x9b\xa3\xe8\xa6\x96");
    EXPECT_STREQ(field, "ab\xe7\x9b\xa3");
    // The text ends at index 5, yet the last byte of the field must be zero as well.
    EXPECT_EQ(field[7], 0);
    CopyToField(field, sizeof field, "1234567890");
    EXPECT_STREQ(field, "1234567");
    CopyToField(field, sizeof field, "");
    EXPECT_STREQ(field, "");
    EXPECT_EQ(Utf8Prefix("\xf0\x9f\x98\x80", 4, 3), 0u);
}

}  // namespace
}  // namespace tamsk
