// The debug channel's captures: the single slot and any number of added
// ones see every line, each until it is taken away.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/debug/debug.h"

using namespace tamsk;

TEST(DebugCapture, TheSlotAndAddedCapturesCoexist) {
    std::vector<std::string> slot, a, b;
    SetDebugCapture([&](const std::string& s) { slot.push_back(s); });
    int ta = AddDebugCapture([&](const std::string& s) { a.push_back(s); });
    int tb = AddDebugCapture([&](const std::string& s) { b.push_back(s); });
    EXPECT_GT(ta, 0);
    EXPECT_NE(ta, tb);
    EXPECT_EQ(AddDebugCapture({}), 0);
    OutputDebugStringA("one\n");
    RemoveDebugCapture(ta);
    RemoveDebugCapture(ta);      // already gone
    RemoveDebugCapture(123456);  // never given
    DebugPrintf("two %d\n", 2);
    SetDebugCapture({});
    OutputDebugStringA("three\n");
    RemoveDebugCapture(tb);
    OutputDebugStringA("four\n");
    OutputDebugStringA(nullptr);
    EXPECT_EQ(slot, (std::vector<std::string>{"one\n", "two 2\n"}));
    EXPECT_EQ(a, (std::vector<std::string>{"one\n"}));
    EXPECT_EQ(b, (std::vector<std::string>{"one\n", "two 2\n", "three\n"}));
}
