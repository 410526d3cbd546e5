// The overlay members through the control's own methods.
#include <gtest/gtest.h>

#include <climits>
#include <string>

#include "render/metadata.h"
#include "render/overlay_input.h"
#include "shell/control.h"
#include "tests/support/event_sink.h"

namespace tamsk {
namespace {

using testing::ConnectEvents;
using testing::RecordingSink;

// Each test gets its own control with no window activated, and drives it through puts and gets
// with BSTRs, as a host would. Expectations read either the get's text or the control's fields;
// the fields matter where a mode makes the get return nothing. Modes set with put_UIMode and
// put_AppMode persist within a test, as does stored state, so the order of steps counts.
struct Members : ::testing::Test {
    CVeltro* control = CVeltro::Create();
    void TearDown() override { control->Release(); }

    // A put with a host string.
    template <typename Put>
    void With(const std::string& text, Put put) {
        BSTR b = Utf8ToBstr(text);
        // Input that a member ignores also returns S_OK, so a test has to check the stored state
        // to see whether a put took effect.
        EXPECT_EQ(put(b), S_OK);
        SysFreeString(b);
    }
    void PutMotion(const std::string& t) {
        With(t, [&](BSTR b) { return control->put_MotionBlock(b); });
    }
    void PutRegion(const std::string& t) {
        With(t, [&](BSTR b) { return control->put_RegionOfInterest(b); });
    }
    // A get's text; "<none>" when the member gave no string.
    template <typename Get>
    std::string Text(Get get) {
        BSTR out = nullptr;
        EXPECT_EQ(get(&out), S_OK);
        // A null string and an empty one are different answers: MotionBlock gives null in uiMode 0
        // but "" in uiMode 1 with appMode 0.
        if (!out) return "<none>";
        std::string s = BstrToUtf8(out);
        SysFreeString(out);
        return s;
    }
    std::string Motion() {
        return Text([&](BSTR* p) { return control->get_MotionBlock(p); });
    }
    std::string Region() {
        return Text([&](BSTR* p) { return control->get_RegionOfInterest(p); });
    }
};

TEST_F(Members, MotionBlockByUiModeAndAppMode) {
    // Compared again at the end, so a string leaked by any put or get in between fails the test.
    const long bstrs = LiveBstrCount();
    // uiMode 0: put ignored, get gives nothing.
    control->put_AppMode(2);
    PutMotion("1&1&1");
    EXPECT_EQ(Motion(), "<none>");
    // The get is silent in uiMode 0, so only the field can show that the put stored nothing.
    EXPECT_EQ(control->motionBlocks[0], 0);

    control->put_UIMode(1);
    control->put_AppMode(0);
    PutMotion("1&1&1");
    EXPECT_EQ(Motion(), "");
    EXPECT_EQ(control->motionBlocks[0], 0);

    control->put_AppMode(2);
    PutMotion("1&1&1&1&0&0&0&0&1&0&0&0");
    EXPECT_EQ(Motion(), "1&1&1&1&0&0&0&0&1&0&0&0");
    control->put_AppMode(1);
    // The twelve cells read as three hex digits, four cells each, with the first cell of a group
    // as the lowest bit: 1,1,1,1 gives F and 1,0,0,0 gives 1.
    EXPECT_EQ(Motion(), "F01");
    // Digits are merged into what is set: F|9 is F, 0|A is A and 1|0 stays 1. Only "000" below
    // clears the cells.
    PutMotion("9A0");
    EXPECT_EQ(Motion(), "FA1");
    PutMotion("000");
    EXPECT_EQ(Motion(), "000");
    PutMotion("00F");
    EXPECT_EQ(Motion(), "00F");
    // A lower-case digit sets nothing; had it been read, the merge would give F0F.
    PutMotion("f00");
    EXPECT_EQ(Motion(), "00F");
    // The lambda drops the string it is handed and passes null, which must leave the cells alone.
    With("", [&](BSTR) { return control->put_MotionBlock(nullptr); });
    EXPECT_EQ(Motion(), "00F");
    // Any non-zero mode, not only 1.
    control->put_UIMode(-5);
    PutMotion("100");
    EXPECT_EQ(Motion(), "10F");
    // Only the first 99 characters are read.
    control->put_AppMode(2);
    PutMotion(std::string(98, ' ') + "1");
    EXPECT_EQ(control->motionBlocks[0], 1);
    // The 0 is character 100, so cell 0 keeps its 1.
    PutMotion(std::string(99, ' ') + "0");
    EXPECT_EQ(control->motionBlocks[0], 1);
    EXPECT_EQ(LiveBstrCount(), bstrs);
}

TEST_F(Members, RegionOfInterestInUiMode2) {
    control->put_UIMode(2);
    // The fields are number, left, top, width and height, but the get reports edges: 10+100 is 110
    // and 20+50 is 70.
    PutRegion("2&10&20&100&50");
    EXPECT_EQ(Region(), "1&0&0&0&0|2&10&20&110&70|3&0&0&0&0");
    PutRegion("4&1&1&1&1");
    EXPECT_EQ(Region(), "1&0&0&0&0|2&10&20&110&70|3&0&0&0&0");
    // 20 characters: the last one is not read.
    PutRegion("3&10&20&100&50000009");
    // Nineteen characters leave a height of 5000000, and adding the top of 20 gives 5000020.
    EXPECT_EQ(Region(), "1&0&0&0&0|2&10&20&110&70|3&10&20&110&5000020");
    // Readable in every mode but 0, 1 and 6; stored only in 2.
    control->put_UIMode(7);
    PutRegion("1&5&5&5&5");
    EXPECT_EQ(Region(), "1&0&0&0&0|2&10&20&110&70|3&10&20&110&5000020");
    for (LONG mode : {0, 1}) {
        control->put_UIMode(mode);
        EXPECT_EQ(Region(), "<none>") << mode;
    }

    control->put_TotRegion(3);
    EXPECT_EQ(control->player.maxRegionIndex, 2);
    // A count outside 1 to 3 resets the index to 0 instead of keeping the earlier 2. INT32_MIN is
    // included because subtracting one from it would overflow.
    for (LONG n : {0, 4, -1, INT32_MIN}) {
        control->put_TotRegion(n);
        EXPECT_EQ(control->player.maxRegionIndex, 0) << n;
    }
}

TEST_F(Members, RegionOfInterestInUiModes6And9) {
    control->put_UIMode(6);
    EXPECT_EQ(Region(), "0&0&0&0&0&0&0&0");
    PutRegion("1&-5&10&100&50&7");  // a negative value stores nothing
    EXPECT_EQ(control->rectEditor.loaded, 1);
    EXPECT_FALSE(control->rectEditor.Holds(0));
    // The fields are kept in rectSpec even though the rectangle itself is refused.
    EXPECT_EQ(control->rectSpec[5], 7);
    PutRegion("1&10&10&100&50&7");
    PutRegion("2&10&80&150&60&9");
    PutRegion("4&10&80&150&60&3");  // outside 1 to 3
    EXPECT_TRUE(control->rectEditor.Holds(0));
    EXPECT_TRUE(control->rectEditor.Holds(1));
    EXPECT_EQ(control->rectEditor.rectCount, 2);
    // The second rectangle sits in slot 1, and its right edge is left 10 plus width 150.
    EXPECT_EQ(control->rectEditor.Rect(1).right, 160);
    // Taking one from this number to get a slot would wrap to a large positive value, so it must
    // be refused first.
    PutRegion("-2147483648&0&0&1&1&0");
    EXPECT_EQ(control->rectEditor.rectCount, 2);

    control->put_UIMode(9);
    ZoneEditor& pair = control->zoneEditorA;
    pair.Init(2, 0);
    pair.SelectZone(0);
    const int32_t xs[3] = {10, 50, 10}, ys[3] = {10, 10, 50};
    ASSERT_EQ(pair.SetCurrentPoints(3, xs, ys), 1);
    // A text that does not begin with 0 leaves the points already drawn in place.
    PutRegion("1");
    ASSERT_NE(pair.Zone(0), nullptr);
    EXPECT_EQ(pair.Zone(0)->pointCount, 3);
    // A text beginning with 0: an empty pair, two zones without points.
    PutRegion("0&anything");
    EXPECT_EQ(pair.count, 2);
    EXPECT_EQ(pair.current, -1);
    EXPECT_EQ(pair.multiZone, 0);
    ASSERT_NE(pair.Zone(0), nullptr);
    EXPECT_EQ(pair.Zone(0)->pointCount, 0);
}

TEST_F(Members, RegionCompletedCarriesBothSizesAndTheEventId) {
    auto* sink = new RecordingSink;
    ASSERT_NE(ConnectEvents(control, sink), 0u);
    control->put_UIMode(6);
    PutRegion("1&10&10&100&50&7");
    PutRegion("2&10&80&150&60&9");
    control->AddRef();  // as the mouse handler holds the control
    // The point lies in the first rectangle, 10,10 to 110,60, and outside the second, which starts
    // at y 80.
    RecordPress(*control, 20, 20);
    RectEditorPress(*control, 20, 20);
    RectEditorRelease(*control);
    control->Release();
    ASSERT_EQ(sink->calls.size(), 1u);
    const auto& call = sink->calls[0];
    EXPECT_EQ(call.dispid, DISPID_RegionCompleted);
    // IDispatch passes arguments last first, so the text is the event's first parameter.
    ASSERT_EQ(call.cArgs, 2u);
    // As the sink gets them: the zone number in rgvarg[0], the text in [1].
    EXPECT_EQ(call.vt[0], VT_I4);
    // The first rectangle was pressed, yet the number is the 9 that came with the second put, not
    // the 7 of the first.
    EXPECT_EQ(call.zone, 9);
    EXPECT_EQ(call.vt[1], VT_BSTR);
    EXPECT_EQ(call.text, "100&50&150&60");
    EXPECT_EQ(control->rectEditor.dragging, 0);
    // Drops only the test's reference; the control's connection holds its own until TearDown.
    sink->Release();
}

TEST_F(Members, MetadataSwitchesColoursAndFont) {
    control->put_MetadataInfo(1, 0, 77);
    EXPECT_EQ(control->player.boundingBoxEnabled, 1);
    EXPECT_EQ(control->player.centroidEnabled, 0);
    EXPECT_EQ(control->player.metadataInfoExtra, 77);
    control->put_SetOBJTEnable(1);
    // Only 0 and 1 are taken, so 2 leaves the switch on.
    control->put_SetOBJTEnable(2);
    EXPECT_EQ(control->rectEditor.objtEnable, 1);
    control->put_SetOBJTEnable(0);
    EXPECT_EQ(control->rectEditor.objtEnable, 0);

    struct Put {
        HRESULT (CVeltro::*member)(BSTR);
        int32_t* field;
    };
    PlayerContext& p = control->player;
    const Put puts[] = {{&CVeltro::put_RectColors, p.rectColor},
                        {&CVeltro::put_FontColors, p.fontColor},
                        {&CVeltro::put_CentriodColors, p.centroidColor},
                        {&CVeltro::put_VelocityColors, p.velocityColor}};
    for (const Put& put : puts) {
        // A marker for the third component: the two-field text below must leave it at 33.
        put.field[2] = 33;
        With("255&0", [&](BSTR b) { return (control->*put.member)(b); });
        EXPECT_EQ(put.field[0], 255);
        EXPECT_EQ(put.field[1], 0);
        EXPECT_EQ(put.field[2], 33);
        EXPECT_EQ((control->*put.member)(nullptr), S_OK);
        EXPECT_EQ(put.field[0], 255);
    }
    With("1&2&3&4&5&6", [&](BSTR b) { return control->put_ZoneColors(b); });
    // Each zone takes three numbers in a row, so the second zone's red is the fourth and its blue
    // the sixth.
    EXPECT_EQ(p.zoneRed[1], 4);
    EXPECT_EQ(p.zoneBlue[1], 6);

    // The sign of the size is dropped, so -30 is stored as 30.
    With("DejaVu Sans", [&](BSTR b) { return control->put_AssignFont(b, -30); });
    EXPECT_STREQ(p.fontFace, "DejaVu Sans");
    EXPECT_EQ(p.fontSize, 30);
    // INT32_MIN has no positive counterpart in 32 bits; the size becomes 0, and a null name
    // empties the face.
    EXPECT_EQ(control->put_AssignFont(nullptr, INT32_MIN), S_OK);
    EXPECT_STREQ(p.fontFace, "");
    EXPECT_EQ(p.fontSize, 0);
    With("x", [&](BSTR b) { return control->put_AssignFont(b, 5000); });
    // Sizes are capped, here from 5000 to 1024.
    EXPECT_EQ(p.fontSize, 1024);
}

}  // namespace
}  // namespace tamsk
