// The host's zone texts: the pair, one-zone and four-zone formats both ways,
// the counts, and the properties that select, name, mark and delete zones.
#include "zones/zone_exchange.h"

#include <gtest/gtest.h>

#include <climits>
#include <functional>
#include <string>
#include <vector>

#include "control/control_record.h"
#include "control/zone_model.h"
#include "media/player.h"
#include "shell/control.h"

namespace tamsk {
namespace {

using Points = std::vector<ZonePoint>;
using Fields = std::vector<int32_t>;

// The separator goes in front of every field but the first, so {1, -1} gives "1&-1" and an empty
// vector gives an empty text with no stray "&".
std::string Join(const Fields& v) {
    std::string s;
    for (size_t i = 0; i < v.size(); ++i) s += (i ? "&" : "") + std::to_string(v[i]);
    return s;
}

// One zone's 32 fields: 16 x then 16 y, the slots after pts holding pad.
Fields ZoneFields(const Points& pts, int32_t pad = -1) {
    Fields f(32, pad);
    // Point i fills slots i and 16 + i, and points past the sixteenth are dropped. Square(0) gives
    // 10, 60, 60, 10 in f[0..3] and 10, 10, 60, 60 in f[16..19]; the other 24 slots keep pad.
    for (size_t i = 0; i < pts.size() && i < 16; ++i) {
        f[i] = pts[i].x;
        f[16 + i] = pts[i].y;
    }
    return f;
}

// The order of the parts is the order of the fields in the text, so callers pass all zones'
// coordinates first and the counts after them.
Fields Concat(std::initializer_list<Fields> parts) {
    Fields all;
    for (const Fields& p : parts) all.insert(all.end(), p.begin(), p.end());
    return all;
}

// The min keeps the end iterator inside pts when n is larger than the list.
Points First(const Points& pts, size_t n) { return Points(pts.begin(), pts.begin() + std::min(n, pts.size())); }

// A square of side 50 in column k, clear of the other columns.
Points Square(int32_t k) {
    // Column 1 spans x 110 to 160, which leaves a gap of 50 to column 0. The first x is 10 + 100 *
    // k, so a test can tell from points[0].x alone which square was loaded.
    const int32_t x = 10 + 100 * k;
    return {{x, 10}, {x + 50, 10}, {x + 50, 60}, {x, 60}};
}

Points Sixteen() {
    Points p;
    // x runs from 400 to 550 while y alternates between 320 and 300. All 16 slots are used, so no
    // pad value is left in a zone built from this.
    for (int32_t i = 0; i < 16; ++i) p.push_back({400 + 10 * i, i % 2 ? 300 : 320});
    return p;
}

// Reads the arrays straight from the record instead of through GetPolyArray, in the same field
// order as ZoneFields, so a test sees what a write stored and not what a read builds.
Fields ExchangeArea(const ControlRecord& c, int zones) {
    Fields f;
    for (int k = 0; k < zones; ++k) {
        f.insert(f.end(), c.zoneExchange[k].xs, c.zoneExchange[k].xs + 16);
        f.insert(f.end(), c.zoneExchange[k].ys, c.zoneExchange[k].ys + 16);
    }
    return f;
}

std::string PolyArray(ControlRecord& c) {
    char text[kPolyArrayTextSize];
    // sizeof gives the full buffer size only because text is an array here; with a pointer it
    // would be the size of the pointer.
    GetPolyArray(c, text, sizeof text);
    return text;
}

std::string PointCounts(ControlRecord& c) {
    char text[kPointCountsTextSize];
    GetPointCounts(c, text, sizeof text);
    return text;
}

// A missing slot yields a marker text instead of a null dereference, and the marker keeps "no
// zone" apart from a zone whose name is empty.
std::string NameOf(const ZoneEditor& set, int32_t i) { return set.Zone(i) ? set.Zone(i)->name : "<no zone>"; }

struct Exchange : ::testing::Test {
    ControlRecord c;

    void Mode(int32_t uiMode) { c.player.uiMode = uiMode; }
    // The four-zone write of uiModes 11 and 12.
    void WriteFour(const Fields& coords, const Fields& counts, const std::string& names) {
        // numOfPolygon selects the format, so it has to be 4 before the write. The text is then
        // 128 coordinates, 4 counts and the names.
        c.numOfPolygon = 4;
        PutPolyArray(c, (Join(Concat({coords, counts})) + "&" + names).c_str());
    }
    // All four squares are always sent, but only the first `zones` get a count of 4.
    // WriteSquares(2) sends counts 4, 4, 0, 0, which loads z1 and z2 only and leaves slot 1
    // current.
    void WriteSquares(int zones) {
        Fields counts(4, 0);
        for (int k = 0; k < zones; ++k) counts[k] = 4;
        WriteFour(Concat({ZoneFields(Square(0)), ZoneFields(Square(1)), ZoneFields(Square(2)), ZoneFields(Square(3))}),
                  counts, "z1&z2&z3&z4");
    }
};

// ---- The pair

struct PairCase {
    const char* name;
    const char* counts;
    Points zone1;
    Points zone2;
    // Fills the slots after the given points. A value other than -1 shows up if a load runs past
    // its count or a read echoes the written text.
    int32_t pad;
    // The point counts expected after the load, which can differ from the counts sent.
    size_t n1, n2;
};

TEST_F(Exchange, PairWriteLoadsTheCountsGivenBeforeAndReadsBackWithMinusOne) {
    // Six points against a count of 4: the last two must not be loaded.
    const Points square = {{100, 100}, {300, 100}, {300, 300}, {100, 300}, {5, 5}, {6, 6}};
    const Points above = {{100, 100}, {300, 100}, {250, 40}, {200, 20}};
    // The -1 in the third x ends the zone at two points, although the count says 4 and a valid
    // fourth point follows.
    const Points broken = {{10, 10}, {20, 20}, {-1, 30}, {40, 40}};
    const PairCase cases[] = {
        {"counts 4 and 3", "4&3", square, above, 7, 4, 3},
        {"a count above 16 loads 16", "40&3", Sixteen(), above, 7, 16, 3},
        {"a negative count loads no point", "-2&3", square, above, 7, 0, 3},
        {"-1 ends a zone before its count", "4&3", broken, above, 7, 2, 3},
        {"zone 2 with a zero count", "4&0", square, above, 7, 4, 0},
    };
    for (const PairCase& pc : cases) {
        SCOPED_TRACE(pc.name);
        ControlRecord r;
        r.player.uiMode = 9;
        // A value other than -1 beforehand, so the check below proves that the write resets it.
        r.zoneEditorA.arrowDirection = 2;
        // The counts must be stored first, because the pair's coordinate text carries none and the
        // load takes them from the record.
        PutPointCounts(r, pc.counts);
        PutPolyArray(r, Join(Concat({ZoneFields(pc.zone1, pc.pad), ZoneFields(pc.zone2, pc.pad)})).c_str());

        const ZoneEditor& pair = r.zoneEditorA;
        // ASSERT and not EXPECT, because the next lines dereference Zone(0) and Zone(1).
        ASSERT_EQ(pair.count, 2);
        EXPECT_EQ(pair.Zone(0)->pointCount, static_cast<int32_t>(pc.n1));
        EXPECT_EQ(pair.Zone(1)->pointCount, static_cast<int32_t>(pc.n2));
        EXPECT_EQ(pair.Zone(0)->complete, 1);
        // Holds in the zero-count case too: a written pair zone is marked complete even without
        // points.
        EXPECT_EQ(pair.Zone(1)->complete, 1);
        EXPECT_EQ(pair.edgeState, 4);
        EXPECT_EQ(pair.current, 0);
        EXPECT_EQ(pair.arrowDirection, -1);
        EXPECT_EQ(pair.active, 1);
        EXPECT_EQ(r.zoneView, 0);

        // The expected text has -1 in the unused slots where 7 was written, so the read must be
        // built from the loaded points.
        EXPECT_EQ(PolyArray(r),
                  Join(Concat({ZoneFields(First(pc.zone1, pc.n1)), ZoneFields(First(pc.zone2, pc.n2))})));
        // The counts read back are those of the loaded zones: 40 comes back as 16, and -2 as 0.
        EXPECT_EQ(PointCounts(r), std::to_string(pc.n1) + "&" + std::to_string(pc.n2));
    }
}

TEST_F(Exchange, PairArrowsJoinTheLoadedCentroids) {
    Mode(9);
    PutPointCounts(c, "4&3");
    PutPolyArray(c, Join(Concat({ZoneFields(Square(0)), ZoneFields({{10, 10}, {60, 10}, {35, -20}})})).c_str());
    // The square gives (10 + 60 + 60 + 10) / 4 = 35 on both axes. The triangle gives x = (10 + 60
    // + 35) / 3 = 35 and y = (10 + 10 - 20) / 3 = 0.
    EXPECT_EQ(c.zoneEditorA.centroid1.x, 35);
    EXPECT_EQ(c.zoneEditorA.centroid1.y, 35);
    EXPECT_EQ(c.zoneEditorA.centroid2.x, 35);
    EXPECT_EQ(c.zoneEditorA.centroid2.y, 0);
}

struct ParseCase {
    const char* name;
    std::string text;
    Fields expected;  // the leading fields the text sets; the rest keep their values
};

TEST_F(Exchange, PairWriteReadsFieldsUntilTheFirstBadOneAndKeepsTheRest) {
    Fields before(64), forty(40), all(64);
    // The three ranges do not overlap (10 to 640, 2000 to 2063, 1000 to 1039), so each value shows
    // which write it came from.
    for (int i = 0; i < 64; ++i) before[i] = 10 * (i + 1), all[i] = 2000 + i;
    for (int i = 0; i < 40; ++i) forty[i] = 1000 + i;
    // Blanks are accepted before a number but not after it: "1 &2" stores the 1 and stops. Field
    // 41 is index 40, the ninth x of zone 2, so those cases stop in the middle of a zone.
    const ParseCase cases[] = {
        {"a text ending after field 40", Join(forty), forty},
        {"field 41 not a number", Join(forty) + "&x&7", forty},
        {"field 41 empty", Join(forty) + "&&7", forty},
        {"blanks and signs", " 5& -6&+7&\t8", {5, -6, 7, 8}},
        {"a blank before the separator stops", "1 &2", {1}},
        {"a sign without digits stops", "1&-&3", {1}},
        {"numbers saturate at the 32-bit range", "99999999999&-99999999999&2147483648&-2147483649",
         {INT32_MAX, INT32_MIN, INT32_MAX, INT32_MIN}},
        {"an empty text reads nothing", "", {}},
        {"fields after the 64th are ignored", Join(all) + "&99&98", all},
    };
    for (const ParseCase& pc : cases) {
        SCOPED_TRACE(pc.name);
        ControlRecord r;
        r.player.uiMode = 9;
        PutPolyArray(r, Join(before).c_str());
        // The second write goes over the first in the same record, so fields it does not reach
        // must still hold the first write's values.
        PutPolyArray(r, pc.text.c_str());
        Fields expected = before;
        // Only the leading fields are replaced; after the 40-field text, indexes 40 to 63 are
        // still expected to be 410 to 640.
        std::copy(pc.expected.begin(), pc.expected.end(), expected.begin());
        EXPECT_EQ(ExchangeArea(r, 2), expected);
    }
}

TEST_F(Exchange, PairReadOfAFreshPairGivesZerosAndStartsTheEdgeChoice) {
    Mode(9);
    // In uiMode 9 this replaces the pair with a fresh one that has no points.
    PutZoneNo(c, -1);
    // A sentinel: if the read below stored the zones' counts, this 9 would be overwritten.
    c.zonePointCounts[0] = 9;
    // A pair without points reads as zeros, not as the -1 that fills unused slots after a load.
    EXPECT_EQ(PolyArray(c), Join(Fields(64, 0)));
    // Zone 1 is open: the selection of zone 2 was refused, and no count was read.
    EXPECT_EQ(c.zoneEditorA.current, 0);
    EXPECT_EQ(c.zonePointCounts[0], 9);
}

// ---- The multi set

TEST_F(Exchange, OneZoneGateRoundTrip) {
    Mode(12);
    c.numOfPolygon = 1;
    const Points five = {{10, 10}, {80, 10}, {90, 50}, {50, 90}, {10, 60}};
    // 32 coordinates, one count and the name. The unused slots hold -1, the same filler the read
    // uses, so the text can be compared unchanged at the end.
    const std::string text = Join(Concat({ZoneFields(five), {5}})) + "&Gate";
    PutPolyArray(c, text.c_str());
    const ZoneEditor& set = c.zoneEditorB;
    ASSERT_EQ(set.count, 1);
    EXPECT_EQ(NameOf(set, 0), "Gate");
    EXPECT_EQ(set.Zone(0)->complete, 1);
    EXPECT_EQ(set.Zone(0)->pointCount, 5);
    EXPECT_EQ(set.current, 0);
    EXPECT_EQ(set.active, 1);
    EXPECT_EQ(PolyArray(c), text);
}

TEST_F(Exchange, OneZoneNamesEndAtWhiteSpaceAndAreCutAtACharacter) {
    // With the two bytes of the character added below, the name is 65 bytes. A plain cut at 64
    // would keep half of that character, so it is dropped whole and 63 bytes remain.
    const std::string a63(63, 'a');
    const struct {
        const char* name;
        std::string tail;  // after the count
        std::string expected;
    } cases[] = {
        {"plain", "&Gate", "Gate"},
        {"leading blanks skipped", "&  Gate", "Gate"},
        {"up to the first blank", "&Gate House", "Gate"},
        {"an & splits names", "&North&South", "North"},
        {"64 bytes at most", "&" + std::string(70, 'b'), std::string(64, 'b')},
        {"never half a character", "&" + a63 + "\xc3\xa9", a63},
        {"no name", "&", ""},
        {"no separator, no name", "", ""},
    };
    for (const auto& nc : cases) {
        SCOPED_TRACE(nc.name);
        ControlRecord r;
        r.player.uiMode = 11;
        r.numOfPolygon = 1;
        // The tail brings its own separator, so the last case really ends right after the count.
        PutPolyArray(r, (Join(Concat({ZoneFields(Square(0)), {4}})) + nc.tail).c_str());
        EXPECT_EQ(NameOf(r.zoneEditorB, 0), nc.expected);
    }
}

TEST_F(Exchange, OneZoneWriteWithoutItsCountLoadsNoZone) {
    Mode(12);
    c.numOfPolygon = 1;
    // Only 32 fields are sent and the 33rd, the count, is missing. The set is still made active
    // with room for four zones, but no zone is added.
    PutPolyArray(c, Join(ZoneFields(Square(0))).c_str());
    EXPECT_EQ(c.zoneEditorB.count, 0);
    EXPECT_EQ(c.zoneEditorB.active, 1);
    EXPECT_EQ(c.zoneEditorB.capacity, 4);
}

TEST_F(Exchange, FourZoneCountsFiveZeroSevenZeroLoadZoneThreeIntoSlotZero) {
    Mode(12);
    const Points seven = {{300, 10}, {360, 10}, {380, 40}, {360, 80}, {300, 80}, {280, 60}, {280, 30}};
    // Zones with count 0 are not appended, so A takes slot 0 and C slot 1. The load then selects
    // by zone number, which no longer matches the slot.
    WriteFour(Concat({ZoneFields({{10, 10}, {60, 10}, {70, 40}, {60, 60}, {10, 60}}), ZoneFields(Square(1)),
                      ZoneFields(seven), ZoneFields(Square(3))}),
              {5, 0, 7, 0}, "A&B&C&D");
    const ZoneEditor& set = c.zoneEditorB;
    ASSERT_EQ(set.count, 2);
    // SelectZone(2) is refused (two zones), so zone 3's points replace slot 0's.
    EXPECT_EQ(set.Zone(0)->pointCount, 7);
    EXPECT_EQ(set.Zone(0)->points[0].x, 300);
    EXPECT_EQ(NameOf(set, 0), "A");
    EXPECT_EQ(NameOf(set, 1), "C");
    // C was appended with its name but never received points, so it stays open.
    EXPECT_EQ(set.Zone(1)->pointCount, 0);
    EXPECT_EQ(set.Zone(1)->complete, 0);
    EXPECT_EQ(set.current, 0);
}

TEST_F(Exchange, FourZoneWriteBoundsCountsAndNames) {
    Mode(12);
    // 20 is cut to 16 and -3 counts as no zone, so three zones are appended: a, b and d.
    WriteFour(Concat({ZoneFields(Sixteen()), ZoneFields(Square(1)), ZoneFields(Square(2)), ZoneFields(Square(3))}),
              {20, 4, -3, 4}, "a&b&c&d&e");
    const ZoneEditor& set = c.zoneEditorB;
    ASSERT_EQ(set.count, 3);
    EXPECT_EQ(set.Zone(0)->pointCount, 16);
    EXPECT_EQ(NameOf(set, 0), "a");
    EXPECT_EQ(NameOf(set, 1), "b");
    EXPECT_EQ(NameOf(set, 2), "d");  // zone 3 was not appended; a fifth name is ignored
    // Zone 4 went to slot 2, which SelectZone(3) cannot reach: its points
    // replace those of the current slot 1.
    EXPECT_EQ(set.current, 1);
    // 310 is the first x of Square(3), 10 + 100 * 3.
    EXPECT_EQ(set.Zone(1)->points[0].x, 310);
    EXPECT_EQ(set.Zone(2)->complete, 0);
    for (int i = 0; i < 3; ++i) EXPECT_EQ(set.Zone(i)->marked, 0);
}

TEST_F(Exchange, FourZoneReadTakesLaterZonesFromTheExchangeArea) {
    Mode(12);
    // The odd pad values 555 and 666 can only come from the raw exchange area; a zone rebuilt from
    // its points would not contain them.
    const Fields zone3 = ZoneFields(Square(2), 555), zone4 = ZoneFields(Square(3), 666);
    WriteFour(Concat({ZoneFields(Square(0)), ZoneFields(Square(1)), zone3, zone4}), {4, 4, 0, 0}, "");
    const struct {
        const char* name;
        int32_t numOfPolygon;
        Fields zones34;
    } cases[] = {
        {"numOfPolygon 2: zones 3 and 4 as last written", 2, Concat({zone3, zone4})},
        {"numOfPolygon 9 reads four zones; 3 and 4 are not there", 9, Fields(64, 0)},
    };
    for (const auto& rc : cases) {
        SCOPED_TRACE(rc.name);
        c.numOfPolygon = rc.numOfPolygon;
        EXPECT_EQ(PolyArray(c), Join(Concat({ZoneFields(Square(0)), ZoneFields(Square(1)), rc.zones34})));
        EXPECT_EQ(PointCounts(c), "4&4&0&0");
    }
}

TEST_F(Exchange, OneZoneReadWithoutAZoneInSlotZeroGivesNoNameAndTheStoredCount) {
    const struct {
        const char* name;
        std::function<void(ControlRecord&)> setup;
        // 32 coordinates and a count, all 0, then the separator with an empty name after it. Cases
        // that give no text of their own expect this.
        std::string expected = Join(Fields(33, 0)) + "&";
    } cases[] = {
        {"before any write", [](ControlRecord&) {}},
        {"after noOfPoints 5&0&0&0", [](ControlRecord& r) { PutPointCounts(r, "5&0&0&0"); },
         Join(Concat({Fields(32, 0), {5}})) + "&"},
        {"after an all-zero write", [](ControlRecord& r) { PutPolyArray(r, Join(Fields(33, 0)).c_str()); }},
        {"after DeleteZone -2",
         [](ControlRecord& r) {
             PutPolyArray(r, (Join(Concat({ZoneFields(Square(0)), {4}})) + "&Gate").c_str());
             PutDeleteZone(r, -2);
         }},
        {"after Stop",
         [](ControlRecord& r) {
             PutPolyArray(r, (Join(Concat({ZoneFields(Square(0)), {4}})) + "&Gate").c_str());
             r.player.playing = 1;
             StopStream(&r);
         }},
        {"after the last zone is deleted",
         [](ControlRecord& r) {
             PutPolyArray(r, (Join(Concat({ZoneFields(Square(0)), {4}})) + "&Gate").c_str());
             PutDeleteZone(r, -1);
         }},
    };
    for (const auto& sc : cases) {
        SCOPED_TRACE(sc.name);
        ControlRecord r;
        r.player.uiMode = 12;
        r.numOfPolygon = 1;
        // Runs after the mode and zone number are set, since the setup's writes depend on both.
        sc.setup(r);
        ASSERT_EQ(r.zoneEditorB.Zone(0), nullptr);
        EXPECT_EQ(PolyArray(r), sc.expected);
    }
}

// ---- Counts

TEST_F(Exchange, PointCountsByModeWithNegativesReadBackAsZero) {
    const struct {
        const char* name;
        int32_t uiMode;
        std::string text;
        const char* get;
        // Compared after the counts have been read, so it shows the state left by the write and
        // the read together.
        Fields stored;
    } cases[] = {
        {"uiMode 12, four counts, -3 read as 0", 12, "1&-3&5&7", "1&0&5&7", {1, 0, 5, 7}},
        {"other modes: two counts, every negative stored as 0", 9, "4&-3", "4&0", {4, 0, 0, 8}},
        {"a bad text keeps the counts", 9, "x&1", "8&8", {8, 8, 0, 8}},
        {"only the first 99 characters", 12, "1&2&" + std::string(95, '0') + "7", "1&2&0&8", {1, 2, 0, 8}},
    };
    for (const auto& pc : cases) {
        SCOPED_TRACE(pc.name);
        ControlRecord r;
        r.player.uiMode = pc.uiMode;
        // The -9 in the third slot is one that a two-count text never reaches. It still ends up as
        // 0, while the 8 beside it stays.
        const int32_t before[4] = {8, 8, -9, 8};
        std::copy(before, before + 4, r.zonePointCounts);
        PutPointCounts(r, pc.text.c_str());
        EXPECT_EQ(PointCounts(r), pc.get);
        EXPECT_EQ(Fields(r.zonePointCounts, r.zonePointCounts + 4), pc.stored);
    }
}

// ---- Selection, deletion, names

TEST_F(Exchange, ZoneNoMinusOneRestartsThePairOrFreezesTheMultiSet) {
    const struct {
        const char* name;
        int32_t uiMode, n;
        // The state expected after the call: the pair's first zone and selection, the multi set's
        // markers, then the highlight and the view.
        int32_t pairPoints, pairCurrent, multiVertices, highlight, zoneView;
    } cases[] = {
        {"-1 in uiMode 9: a fresh pair", 9, -1, 0, -1, 1, 0, 0},
        {"-1 in uiMode 11: multi markers hidden", 11, -1, 4, 0, 0, -1, 0},
        {"-2: the multi set frozen and shown", 9, -2, 4, 0, 0, -1, 2},
        {"1 in uiMode 12: multi zone 1 selected", 12, 1, 4, 0, 1, 0, 0},
    };
    for (const auto& zc : cases) {
        SCOPED_TRACE(zc.name);
        ControlRecord r;
        r.player.uiMode = 9;
        PutPointCounts(r, "4&3");
        PutPolyArray(r, Join(Concat({ZoneFields(Square(0)), ZoneFields({{10, 10}, {60, 10}, {35, -20}})})).c_str());
        // The multi set is loaded after the pair, so every case can check that the set it does not
        // address is left alone.
        r.player.uiMode = 12;
        r.numOfPolygon = 4;
        PutPolyArray(r, (Join(Concat({ZoneFields(Square(1)), ZoneFields(Square(2)), ZoneFields(Square(3)),
                                      ZoneFields(Square(4)), {4, 4, 0, 0}}))).c_str());
        // Turned off by hand, so the 1 expected after a selection must come from PutZoneNo.
        r.zoneEditorA.showVertices = 0;
        r.player.uiMode = zc.uiMode;
        PutZoneNo(r, zc.n);
        ASSERT_EQ(r.zoneEditorA.count, 2);
        // A restarted pair still has two zones, only without points, which is why count is 2 in
        // every case.
        EXPECT_EQ(r.zoneEditorA.Zone(0)->pointCount, zc.pairPoints);
        EXPECT_EQ(r.zoneEditorA.current, zc.pairCurrent);
        EXPECT_EQ(r.zoneEditorB.count, 2);
        EXPECT_EQ(r.zoneEditorB.showVertices, zc.multiVertices);
        EXPECT_EQ(r.player.zoneHighlight, zc.highlight);
        EXPECT_EQ(r.zoneView, zc.zoneView);
        // Only a real zone number is checked here; -1 and -2 are commands and not selections.
        if (zc.n >= 0) {
            EXPECT_EQ(r.zoneNo, zc.n);
            EXPECT_EQ(r.zoneEditorB.current, 1);
            EXPECT_EQ(r.zoneEditorA.showVertices, 1);
        }
    }
}

TEST_F(Exchange, DeleteZoneMarksUnmarksRemovesAndClears) {
    Mode(12);
    WriteSquares(3);
    ZoneEditor& set = c.zoneEditorB;
    // The last zone loaded is the current one, and the mark and remove commands below act on it.
    ASSERT_EQ(set.current, 2);
    PutDeleteZone(c, 0);
    EXPECT_EQ(set.Zone(2)->marked, 1);
    PutDeleteZone(c, 1);
    EXPECT_EQ(set.Zone(2)->marked, 0);
    // A value outside the known commands leaves the set as it is.
    PutDeleteZone(c, 7);
    EXPECT_EQ(set.count, 3);
    PutDeleteZone(c, -1);  // the current zone goes, slot 0 becomes current
    ASSERT_EQ(set.count, 2);
    EXPECT_EQ(set.current, 0);
    // z3 was the zone removed, so z2 keeps slot 1.
    EXPECT_EQ(NameOf(set, 1), "z2");
    PutDeleteZone(c, -2);
    EXPECT_EQ(set.count, 0);
    EXPECT_EQ(set.current, -1);
}

TEST_F(Exchange, EnabledAndCompleteApplyToTheCurrentZone) {
    Mode(12);
    EXPECT_EQ(CurrentZoneComplete(c), 0);  // no table yet
    WriteSquares(2);
    EXPECT_EQ(CurrentZoneComplete(c), 1);
    PutZoneEnabled(c, 0);
    EXPECT_EQ(c.zoneEditorB.Zone(1)->enabled, 0);
    // Only 0 and 1 are accepted. The flag is 0 at this point, so a 2 taken as "true" would show.
    PutZoneEnabled(c, 2);
    EXPECT_EQ(c.zoneEditorB.Zone(1)->enabled, 0);
    PutZoneEnabled(c, 1);
    EXPECT_EQ(c.zoneEditorB.Zone(1)->enabled, 1);
    PutAddZone(c, "new");
    // An added zone has no points yet; selecting it by its index makes the completeness check
    // report an open zone.
    PutZoneNo(c, 2);
    EXPECT_EQ(c.zoneEditorB.current, 2);
    EXPECT_EQ(CurrentZoneComplete(c), 0);
}

TEST_F(Exchange, NorthGateThroughRenameAndAddZone) {
    Mode(12);
    WriteSquares(2);
    const struct {
        const char* name;
        std::string text;
        // The cases share one record and run in order, so a name set by one case is what the next
        // ones expect to find.
        std::string slot0;  // "=" unchanged
        std::string slot1;
    } cases[] = {
        {"the name ends at its first blank", "1&North Gate", "z1", "North"},
        {"blanks after the separator are skipped", "0&  West", "West", "North"},
        {"63 bytes at most", "0&" + std::string(80, 'n'), std::string(63, 'n'), "North"},
        {"an index past the count changes nothing", "2&East", "=", "North"},
        {"a negative index changes nothing", "-1&East", "=", "North"},
        {"no number, nothing", "x&East", "=", "North"},
        {"no separator, nothing", "1 East", "=", "North"},
        {"a missing name empties it", "1&", "=", ""},
    };
    for (const auto& rc : cases) {
        SCOPED_TRACE(rc.name);
        // Taken before the rename, because slot 0 changes along the way: z1, then West, then 63
        // times n.
        const std::string before0 = NameOf(c.zoneEditorB, 0);
        PutZoneRename(c, rc.text.c_str());
        EXPECT_EQ(NameOf(c.zoneEditorB, 0), rc.slot0 == "=" ? before0 : rc.slot0);
        EXPECT_EQ(NameOf(c.zoneEditorB, 1), rc.slot1);
    }

    // Unlike a rename, adding a zone keeps the blank in the name.
    PutAddZone(c, "North Gate");
    EXPECT_STREQ(c.newZoneName, "North Gate");
    ASSERT_EQ(c.zoneEditorB.count, 3);
    EXPECT_EQ(NameOf(c.zoneEditorB, 2), "North Gate");
    EXPECT_EQ(c.zoneEditorB.Zone(2)->complete, 0);
    // 35 bytes at most, never half a character; a full set takes no more.
    PutAddZone(c, (std::string(34, 'q') + "\xe2\x82\xac").c_str());
    EXPECT_EQ(std::string(c.newZoneName), std::string(34, 'q'));
    PutAddZone(c, "fifth");
    EXPECT_EQ(c.zoneEditorB.count, 4);
    // The text is stored even though the full set did not take the zone.
    EXPECT_STREQ(c.newZoneName, "fifth");
}

TEST_F(Exchange, AddZoneBeforeAnyWriteDoesNothing) {
    // The zone table is set up by a coordinate write, so before one there is nowhere to add the
    // zone.
    PutAddZone(c, "Gate");
    EXPECT_EQ(c.zoneEditorB.count, 0);
}

TEST_F(Exchange, AlignmentsByMode) {
    const struct {
        const char* name;
        int32_t uiMode;
        // Where the two values end up depends on the mode: uiMode 8 stores both in the record, 9
        // passes only the arrow to the pair, and 12 stores neither. zoneView becomes 1 in all
        // three.
        int32_t zoneAlign, zoneArrowAlign, arrowDirection;
    } cases[] = {
        {"uiMode 8: the split view", 8, 2, 3, -1},
        {"uiMode 9: only zoneView and the pair's arrow", 9, 0, 0, 3},
        {"uiMode 12: only zoneView", 12, 0, 0, -1},
    };
    for (const auto& ac : cases) {
        SCOPED_TRACE(ac.name);
        ControlRecord r;
        r.player.uiMode = ac.uiMode;
        PutZoneAlign(r, 2);
        PutZoneArrowAlign(r, 3);
        EXPECT_EQ(r.zoneView, 1);
        EXPECT_EQ(r.zoneAlign, ac.zoneAlign);
        EXPECT_EQ(r.zoneArrowAlign, ac.zoneArrowAlign);
        EXPECT_EQ(r.zoneEditorA.arrowDirection, ac.arrowDirection);
    }
}

// ---- Through the members: host strings in and out

struct Members : ::testing::Test {
    CVeltro* control = CVeltro::Create();
    // Gives back the reference obtained from Create, so each test has its own control.
    void TearDown() override { control->Release(); }
    HRESULT Put(HRESULT (CVeltro::*member)(BSTR), const std::string& text) {
        BSTR s = Utf8ToBstr(text);
        HRESULT hr = (control->*member)(s);
        // The caller owns the string and frees it right after the call, so these checks hold only
        // if the member does not keep the pointer.
        SysFreeString(s);
        return hr;
    }
    // The returned string belongs to the caller, so it is converted first and then freed.
    std::string Get(HRESULT (CVeltro::*member)(BSTR*)) {
        BSTR s = nullptr;
        EXPECT_EQ((control->*member)(&s), S_OK);
        std::string text = BstrToUtf8(s);
        SysFreeString(s);
        return text;
    }
};

TEST_F(Members, ZoneTextsRoundTripAsHostStrings) {
    control->put_UIMode(12);
    control->put_numOfPolygon(1);
    // The two-byte character at the end makes the round trip cover the conversion between UTF-8
    // and host strings in both directions.
    const std::string text = Join(Concat({ZoneFields(Square(0)), {4}})) + "&Tor\xc3\xa9";
    EXPECT_EQ(Put(&CVeltro::put_PolyArray, text), S_OK);
    EXPECT_EQ(Get(&CVeltro::get_PolyArray), text);
    EXPECT_EQ(Put(&CVeltro::put_noOfPoints, "4&1&2&3"), S_OK);
    EXPECT_EQ(Get(&CVeltro::get_noOfPoints), "4&1&2&3");
    EXPECT_EQ(Put(&CVeltro::put_AddZone, "North Gate"), S_OK);
    EXPECT_EQ(Put(&CVeltro::put_updateZoneName, "0&North Gate"), S_OK);
    // Both calls were given "North Gate", but the rename stops at the blank and the added zone
    // keeps the whole text.
    EXPECT_EQ(NameOf(control->zoneEditorB, 0), "North");
    EXPECT_EQ(NameOf(control->zoneEditorB, 1), "North Gate");
    // Starts at a value that is not expected, so the check proves the getter wrote to it.
    LONG complete = -1;
    EXPECT_EQ(control->get_checkIsPolyCompleted(&complete), S_OK);
    EXPECT_EQ(complete, 1);
    EXPECT_EQ(control->get_checkIsPolyCompleted(nullptr), S_OK);
    // A missing string is an empty text: nothing is read, nothing changes.
    EXPECT_EQ(control->put_updateZoneName(nullptr), S_OK);
    EXPECT_EQ(control->put_noOfPoints(nullptr), S_OK);
    EXPECT_EQ(Get(&CVeltro::get_noOfPoints), "4&1&2&3");
    // Only the return codes matter here. The -2 empties the set, so the calls with 5 also run
    // without any zone, and they must still return S_OK.
    for (LONG v : {0, 1, -1, -2, 5}) {
        EXPECT_EQ(control->put_DeleteZone(v), S_OK);
        EXPECT_EQ(control->put_isEnabled(v), S_OK);
        EXPECT_EQ(control->put_zoneNo(v), S_OK);
        EXPECT_EQ(control->put_ZoneAlign(v), S_OK);
        EXPECT_EQ(control->put_ZoneArrowAlign(v), S_OK);
    }
}

}  // namespace
}  // namespace tamsk
