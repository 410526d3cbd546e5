// Double-click recognition from press times and positions.
#include <gtest/gtest.h>

#include "platform/window/double_click.h"

namespace tamsk {
namespace {

struct Press {
    uint32_t t;
    int32_t x, y;
};

TEST(DoubleClick, SecondPressMustBeSoonAndClose) {
    struct Case {
        const char* name;
        Press first, second;
        bool isDouble;
    };
    const Case cases[] = {
        {"same place at once", {1000, 50, 50}, {1100, 50, 50}, true},
        {"at the time limit", {1000, 50, 50}, {1500, 50, 50}, true},
        {"just too late", {1000, 50, 50}, {1501, 50, 50}, false},
        {"inside the box", {1000, 50, 50}, {1100, 52, 48}, true},
        {"just outside sideways", {1000, 50, 50}, {1100, 53, 50}, false},
        {"just outside upwards", {1000, 50, 50}, {1100, 50, 47}, false},
        {"across the clock wrap", {0xFFFFFF00u, 5, 5}, {0x00000010u, 5, 5}, true},
        {"earlier time is no double", {2000, 5, 5}, {1990, 5, 5}, false},
    };
    for (const Case& c : cases) {
        DoubleClickTracker t;
        EXPECT_FALSE(t.Press(c.first.t, c.first.x, c.first.y)) << c.name;
        EXPECT_EQ(t.Press(c.second.t, c.second.x, c.second.y), c.isDouble) << c.name;
    }
}

TEST(DoubleClick, SequencesStartNewPairs) {
    // A triple click is press, double, press; a late second press starts a
    // pair of its own; another button in between breaks the pair.
    DoubleClickTracker t;
    EXPECT_FALSE(t.Press(0, 10, 10));
    EXPECT_TRUE(t.Press(100, 10, 10));
    EXPECT_FALSE(t.Press(200, 10, 10));
    EXPECT_TRUE(t.Press(300, 10, 10));

    EXPECT_FALSE(t.Press(5000, 10, 10));
    EXPECT_FALSE(t.Press(6000, 10, 10));
    EXPECT_TRUE(t.Press(6100, 10, 10));

    EXPECT_FALSE(t.Press(9000, 10, 10));
    t.Reset();
    EXPECT_FALSE(t.Press(9100, 10, 10));
    EXPECT_TRUE(t.Press(9200, 10, 10));
}

}  // namespace
}  // namespace tamsk
