/*
 * Drives the control through direct calls to its COM methods, with no window and no dispatch
 * layer, and checks the outcome through the getters or straight in the public fields. Each test
 * gets its own CVeltro from the fixture, and tests that walk a table of puts create another one
 * per row, so that no row sees what an earlier one set. Together they cover the starting state,
 * how odd values are stored, replaced or ignored, the region counting of put_ResetMouseFlag,
 * result pointers and QueryInterface. Release is how every one of these controls is given back.
 */
#include "shell/control.h"

#include <gtest/gtest.h>

#include <functional>

namespace tamsk {
namespace {

struct ControlFixture : ::testing::Test {
    // Create hands over one reference, and the Release in TearDown gives it back. A test that
    // obtains further interface pointers must release those itself.
    CVeltro* control = CVeltro::Create();
    void TearDown() override { control->Release(); }
};

TEST_F(ControlFixture, DefaultsAHostCanSee) {
    // A value no getter should return, so a getter that writes nothing is noticed.
    LONG v = -99;
    control->get_UIMode(&v);
    EXPECT_EQ(v, 0);
    control->get_Audio(&v);
    EXPECT_EQ(v, 1);

    // Both strings stay alive until after the comparison of their addresses; freeing the first one
    // earlier could let the second reuse its memory. The live count then shows that the two frees
    // were all that was owed.
    long before = LiveBstrCount();
    BSTR a = nullptr, b = nullptr;
    EXPECT_EQ(control->get_Version(&a), S_OK);
    EXPECT_EQ(control->get_Version(&b), S_OK);
    EXPECT_EQ(BstrToUtf8(a), "2, 0, 0, 3");
    EXPECT_NE(a, b);  // a new string every call, owned by the caller
    SysFreeString(a);
    SysFreeString(b);
    EXPECT_EQ(LiveBstrCount(), before);

    EXPECT_EQ(control->player.timeOutMs, 1000);
    EXPECT_EQ(control->player.repeat, 1);
    EXPECT_EQ(control->readThreadId, 0xFFFFFFFFu);
    EXPECT_EQ(control->selectionState, -1);
    EXPECT_EQ(control->player.owner, control);
    EXPECT_EQ(control->player.playing, 0);
    EXPECT_EQ(control->Window(), 0u);
    EXPECT_EQ(control->zoneEditorA.active, 0);
    EXPECT_EQ(control->zoneEditorB.active, 0);
    EXPECT_EQ(control->rectEditor.loaded, 0);
    EXPECT_EQ(control->rectEditor.objtEnable, 0);
    EXPECT_FALSE(control->readThread);
}

// One member call and what it must leave behind.
struct ValueRule {
    const char* name;
    std::function<HRESULT(CVeltro*)> call;
    // Reads the effect back from the same control after the call, through a getter or from the
    // field itself.
    std::function<int32_t(CVeltro*)> read;
    int32_t expected;
    // What the call itself returns. It is kept apart from the effect because a put may ignore its
    // value and still answer S_OK, as SetOBJTEnable does with 2.
    HRESULT result;
};

TEST_F(ControlFixture, MemberValueRules) {
    // The flag is stored inverted, as player.audioMuted, so the rules read it through the getter
    // and see what a host sees: any non-zero put comes back as 1.
    auto audio = [](CVeltro* c) {
        LONG v = -1;
        c->get_Audio(&v);
        return v;
    };
    auto uiMode = [](CVeltro* c) {
        LONG v = -1;
        c->get_UIMode(&v);
        return v;
    };
    // Members with several arguments are packed into one number for the comparison: 704 * 10000 +
    // 576 = 7040576, and 1 * 100 + 0 * 10 + 7 = 107. The two bad TimeOut rows end at 1000, which
    // is also the starting value, so they do not tell a put that is ignored from one that restores
    // the default.
    const ValueRule rules[] = {
        {"Audio 5", [](CVeltro* c) { return c->put_Audio(5); }, audio, 1, S_OK},
        {"Audio 0", [](CVeltro* c) { return c->put_Audio(0); }, audio, 0, S_OK},
        {"Audio -1 turns it on", [](CVeltro* c) { return c->put_Audio(-1); }, audio, 1, S_OK},
        {"TotRegion 0", [](CVeltro* c) { return c->put_TotRegion(0); }, [](CVeltro* c) { return c->player.maxRegionIndex; }, 0, S_OK},
        {"TotRegion 2", [](CVeltro* c) { return c->put_TotRegion(2); }, [](CVeltro* c) { return c->player.maxRegionIndex; }, 1, S_OK},
        {"TotRegion 3", [](CVeltro* c) { return c->put_TotRegion(3); }, [](CVeltro* c) { return c->player.maxRegionIndex; }, 2, S_OK},
        {"TotRegion 4", [](CVeltro* c) { return c->put_TotRegion(4); }, [](CVeltro* c) { return c->player.maxRegionIndex; }, 0, S_OK},
        {"TotRegion -1", [](CVeltro* c) { return c->put_TotRegion(-1); }, [](CVeltro* c) { return c->player.maxRegionIndex; }, 0, S_OK},
        {"TimeOut -3", [](CVeltro* c) { return c->put_TimeOut(-3); }, [](CVeltro* c) { return c->player.timeOutMs; }, 1000, S_OK},
        {"TimeOut 0", [](CVeltro* c) { return c->put_TimeOut(0); }, [](CVeltro* c) { return c->player.timeOutMs; }, 1000, S_OK},
        {"TimeOut 250", [](CVeltro* c) { return c->put_TimeOut(250); }, [](CVeltro* c) { return c->player.timeOutMs; }, 250, S_OK},
        {"SetOBJTEnable 1", [](CVeltro* c) { return c->put_SetOBJTEnable(1); }, [](CVeltro* c) { return c->rectEditor.objtEnable; }, 1, S_OK},
        {"SetOBJTEnable 2 ignored", [](CVeltro* c) { c->put_SetOBJTEnable(1); return c->put_SetOBJTEnable(2); }, [](CVeltro* c) { return c->rectEditor.objtEnable; }, 1, S_OK},
        {"UpDataDisplay 0", [](CVeltro* c) { return c->get_UpDataDisplay(0, nullptr); }, [](CVeltro* c) { return c->player.frameResizePending.load(); }, 0, S_FALSE},
        {"UpDataDisplay 1", [](CVeltro* c) { return c->get_UpDataDisplay(1, nullptr); }, [](CVeltro* c) { return c->player.frameResizePending.load(); }, 1, S_OK},
        {"UIMode 7", [](CVeltro* c) { return c->put_UIMode(7); }, uiMode, 7, S_OK},
        {"UIMode -5", [](CVeltro* c) { return c->put_UIMode(-5); }, uiMode, -5, S_OK},
        {"UIMode 1000", [](CVeltro* c) { return c->put_UIMode(1000); }, uiMode, 1000, S_OK},
        {"AppMode unchecked", [](CVeltro* c) { return c->put_AppMode(-9); }, [](CVeltro* c) { return c->appMode; }, -9, S_OK},
        {"Pause 2", [](CVeltro* c) { return c->put_Pause(2); }, [](CVeltro* c) { return c->player.paused.load(); }, 2, S_OK},
        {"Repeat 0", [](CVeltro* c) { return c->put_Repeat(0); }, [](CVeltro* c) { return c->player.repeat; }, 0, S_OK},
        {"numOfPolygon", [](CVeltro* c) { return c->put_numOfPolygon(3); }, [](CVeltro* c) { return c->numOfPolygon; }, 3, S_OK},
        {"SetVideoRes", [](CVeltro* c) { return c->put_SetVideoRes(704, 576); }, [](CVeltro* c) { return c->videoResWidth * 10000 + c->videoResHeight; }, 7040576, S_OK},
        {"MetadataInfo", [](CVeltro* c) { return c->put_MetadataInfo(1, 0, 7); }, [](CVeltro* c) { return c->player.boundingBoxEnabled * 100 + c->player.centroidEnabled * 10 + c->player.metadataInfoExtra; }, 107, S_OK},
    };
    for (const auto& r : rules) {
        CVeltro* c = CVeltro::Create();
        EXPECT_EQ(r.call(c), r.result) << r.name;
        EXPECT_EQ(r.read(c), r.expected) << r.name;
        c->Release();
    }
}

// A zero flag sets selectionState to 2 and adds one to roiCount as long as roiCount is not above
// maxRegionIndex. With TotRegion 3 the index is 2, so a count of 2 still goes to 3 and a count of
// 3 stays. An index of 0 switches the counting off, even though 0 is not above 0. A non-zero flag
// sets selectionState to 0 and leaves the count alone.
TEST_F(ControlFixture, ResetMouseFlagCountsRegionsUpToTheLimit) {
    struct Case {
        LONG totRegion;
        int32_t roiCount;
        LONG flag;
        int32_t wantSelection;
        int32_t wantRoiCount;
    } cases[] = {
        {3, 0, 0, 2, 1},  // counted
        {3, 2, 0, 2, 3},  // roiCount == maxRegionIndex still counts
        {3, 3, 0, 2, 3},  // above the limit: not counted
        {1, 0, 0, 2, 0},  // maxRegionIndex 0: never counted
        {3, 0, 1, 0, 0},  // non-zero: reset only
    };
    for (const auto& k : cases) {
        CVeltro* c = CVeltro::Create();
        c->put_TotRegion(k.totRegion);
        c->roiCount = k.roiCount;
        // Starts at 1 so that the 0 expected below proves the reset, whichever flag was put.
        c->dragState = 1;
        EXPECT_EQ(c->put_ResetMouseFlag(k.flag), S_OK);
        EXPECT_EQ(c->selectionState, k.wantSelection);
        EXPECT_EQ(c->roiCount, k.wantRoiCount);
        EXPECT_EQ(c->dragState, 0);
        c->Release();
    }
}

TEST_F(ControlFixture, ResultPointersLeftAloneOrNull) {
    // These three members answer S_OK without writing a result, so the caller's variable must
    // still hold 1234 after all of them.
    LONG v = 1234;
    EXPECT_EQ(control->get_DisplayStatus(&v), S_OK);
    EXPECT_EQ(control->get_StopSaveAVI(5, &v), S_OK);
    EXPECT_EQ(control->get_UpDataDisplay(1, &v), S_OK);
    EXPECT_EQ(v, 1234);
    // A null result pointer is tolerated everywhere.
    EXPECT_EQ(control->get_Audio(nullptr), S_OK);
    EXPECT_EQ(control->get_UIMode(nullptr), S_OK);
    EXPECT_EQ(control->get_Version(nullptr), S_OK);
    EXPECT_EQ(control->get_DisplayStatus(nullptr), S_OK);
}

TEST_F(ControlFixture, AnswersItsInterfaces) {
    void* p = nullptr;
    EXPECT_EQ(control->QueryInterface(IID_IVeltro, &p), S_OK);
    // A successful QueryInterface adds a reference. It has to go back before p is reused, or the
    // control would outlive the fixture's own Release.
    static_cast<IUnknown*>(p)->Release();
    EXPECT_EQ(control->QueryInterface(IID_IDispatch, &p), S_OK);
    static_cast<IUnknown*>(p)->Release();
    EXPECT_EQ(control->QueryInterface(IID_IEnumConnections, &p), E_NOINTERFACE);
    // p still held the address from the query before, so a null here means that the failed query
    // cleared it.
    EXPECT_EQ(p, nullptr);
    EXPECT_EQ(control->QueryInterface(IID_IUnknown, nullptr), E_POINTER);
}

}  // namespace
}  // namespace tamsk
