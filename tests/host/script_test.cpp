// The script engine: its lines as parsed, and runs against a control with
// a headless window and no stream (members, the mouse, paints, events and
// the exit statuses).
#include "host/script/script.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <string>

#include "shell/control.h"
#include "tests/support/support.h"

namespace tamsk {
namespace {

// Script text is checked at two levels. Single lines go to ParseScriptLine, and tables of good and
// bad lines are held against the parsed fields or a fragment of the error. Whole scripts go
// through the ScriptRun fixture, which hands them to RunScriptText with a live control and
// compares status, output and error text. Within one test the control keeps its state between
// runs, so some later runs rely on what an earlier one left.
struct GoodLine {
    const char* text;
    ScriptOp op;
    const char* name;
    size_t args;
    const char* value;  // FormatScriptValue of the value, "" when unused
};

TEST(ScriptParse, GoodLines) {
    const GoodLine cases[] = {
        {"UIMode = 9", ScriptOp::Put, "UIMode", 0, "9"},
        {"  PolyArray = \"10&20\"  ", ScriptOp::Put, "PolyArray", 0, "\"10&20\""},
        {"SetVideoRes(704) = 576", ScriptOp::Put, "SetVideoRes", 1, "576"},
        {"MetadataInfo(1, -1) = 0", ScriptOp::Put, "MetadataInfo", 2, "0"},
        {"AssignFont(\"a \\\"b\\\" \\\\\") = 20", ScriptOp::Put, "AssignFont", 1, "20"},
        {"call ViewPort(0, 0, 320, 240)", ScriptOp::Call, "ViewPort", 4, "(none)"},
        {"call Version", ScriptOp::Call, "Version", 0, "(none)"},
        {"call checkIsPolyCompleted()", ScriptOp::Call, "checkIsPolyCompleted", 0, "(none)"},
        {"get UIMode", ScriptOp::Get, "UIMode", 0, "(none)"},
        {"expect UIMode = -3", ScriptOp::ExpectGet, "UIMode", 0, "-3"},
        {"expect call Play(\"x.mp4\") -> 0", ScriptOp::ExpectCall, "Play", 1, "0"},
        {"expect call RegionOfInterest -> (none)", ScriptOp::ExpectCall, "RegionOfInterest", 0, "(none)"},
        {"dblclick 10 -20", ScriptOp::Mouse, "dblclick", 0, "(none)"},
        {"wait-event RegionCompleted 500 \"1&2\" 7", ScriptOp::WaitEvent, "RegionCompleted", 2, "(none)"},
        {"screenshot out dir/a b.png", ScriptOp::Screenshot, "out dir/a b.png", 0, "(none)"},
        {"frame \"q\\\"uote.png\"", ScriptOp::Frame, "q\"uote.png", 0, "(none)"},
        {"expect frame no colour 1 2 3 in 0 0 4 4 within 2", ScriptOp::ExpectColour, "", 0, "(none)"},
        {"expect pixel 1 2 = 255 0 0", ScriptOp::ExpectPixel, "", 0, "(none)"},
        {"meta track 1 2 3 4", ScriptOp::MetaTrack, "", 0, "(none)"},
    };
    for (const GoodLine& c : cases) {
        SCOPED_TRACE(c.text);
        ScriptLine line;
        // Starts as the opposite of what is expected, so the check below also proves that the
        // parser writes the flag.
        bool empty = true;
        std::string error;
        ASSERT_TRUE(ParseScriptLine(c.text, &line, &empty, &error)) << error;
        EXPECT_FALSE(empty);
        EXPECT_EQ(line.op, c.op);
        EXPECT_EQ(line.name, c.name);
        EXPECT_EQ(line.args.size(), c.args);
        // A line without a value, such as get UIMode, formats as (none), so one text column covers
        // numbers, quoted strings and no value at all.
        EXPECT_EQ(FormatScriptValue(line.value), c.value);
    }
    ScriptLine line;
    bool empty = false;
    std::string error;
    // Between its quotes the argument is ten characters and is read as seven: each escaping
    // backslash is dropped and the character after it kept. The assertion guards args[0], which
    // needs a successful parse.
    ASSERT_TRUE(ParseScriptLine("AssignFont(\"a \\\"b\\\" \\\\\") = 20", &line, &empty, &error));
    EXPECT_EQ(line.args[0].text, "a \"b\" \\") << "escapes read";
    EXPECT_EQ(FormatScriptValue(line.args[0]), "\"a \\\"b\\\" \\\\\"") << "and written back";
    // Blank lines and comments succeed with empty set, which tells them apart from errors. The
    // last one holds an equals sign, yet must not be taken for a put.
    for (const char* blank : {"", "   ", "# a comment", "  # indented = comment"}) {
        ASSERT_TRUE(ParseScriptLine(blank, &line, &empty, &error));
        EXPECT_TRUE(empty) << blank;
    }
}

// The fragments pin down limits too: 1.5 is refused because numbers are whole, 99999999999 because
// it is beyond 32 bits, 256 because a colour part ends at 255, and a block 0 wide because sizes
// must be positive.
TEST(ScriptParse, BadLinesSayWhy) {
    const std::pair<const char*, const char*> cases[] = {
        {"UIMode 9", "'=' missing"},
        {"UIMode = ", "a value expected"},
        {"UIMode = 9 9", "unexpected number"},
        {"UIMode = 1.5", "unexpected character"},
        {"PolyArray = \"open", "closing quote"},
        {"PolyArray = \"a\\nb\"", "backslash"},
        {"UIMode = 99999999999", "does not fit"},
        {"call ViewPort(1, 2", "',' or ')'"},
        {"press 10", "x and y"},
        {"wait -5", "not negative"},
        {"wait-event 100", "an event's name"},
        {"expect call Play(\"a\") 0", "'->'"},
        {"expect call Version -> (nothing)", "(none)"},
        {"expect pixel 1 2 = 256 0 0", "0 to 255"},
        {"expect colour 1 2 3 in 0 0 0 4", "positive"},
        {"meta circle 1 2 3 4", "box, track or clear"},
        {"screenshot", "a file name"},
        {"= 3", "a command or a member's name"},
        {"9lives = 1", "letters"},
    };
    for (const auto& [text, why] : cases) {
        ScriptLine line;
        bool empty = false;
        std::string error;
        EXPECT_FALSE(ParseScriptLine(text, &line, &empty, &error)) << text;
        EXPECT_NE(error.find(why), std::string::npos) << text << ": " << error;
    }
}

// A control with a headless window of 162 x 122 (cells of 40 x 40 in
// uiMode 1) and no stream; a script's output and errors are kept.
struct ScriptRun : ::testing::Test {
    // Must stay declared before hwnd: members are initialised in order, and the next initialiser
    // calls through this pointer.
    CVeltro* control = CVeltro::Create();
    HWND hwnd = control->ActivateInPlace(162, 122);
    std::string out, err;

    // The reference is given up last, so that messages still queued on this thread are pumped
    // while the control is held.
    void TearDown() override {
        control->Deactivate();
        MessageLoop::ForCurrentThread().Pump();
        control->Release();
    }
    // Each call replaces out and err, so they describe the latest run only. Read closes both
    // temporary files, which also removes them.
    int Run(const std::string& script) {
        FILE* o = std::tmpfile();
        FILE* e = std::tmpfile();
        int status = RunScriptText(control, script, o, e);
        out = Read(o);
        err = Read(e);
        return status;
    }
    // Takes over the stream and closes it, so f must not be used afterwards. The rewind is needed
    // because writing left the position at the end.
    static std::string Read(FILE* f) {
        std::string s;
        std::rewind(f);
        for (int c; (c = std::fgetc(f)) != EOF;) s += static_cast<char>(c);
        std::fclose(f);
        return s;
    }
};

TEST_F(ScriptRun, MembersByNameAndTheirResults) {
    ASSERT_NE(hwnd, 0u);
    EXPECT_EQ(Run("# members\n"
                  "UIMode = 1\n"
                  "get UIMode\n"
                  "expect UIMode = 1\n"
                  "call Version\n"
                  "expect call Version -> \"2, 0, 0, 3\"\n"
                  "AppMode = 2\n"
                  "get MotionBlock\n"
                  "get RegionOfInterest\n"
                  "expect call RegionOfInterest -> (none)\n"),
              kScriptOk)
        << err;
    // Only the get and call lines print; puts and expectations that hold are silent. MotionBlock
    // has twelve entries because the window fits 162 / 40 = 4 columns and 122 / 40 = 3 rows of
    // cells.
    EXPECT_EQ(out,
              "UIMode = 1\n"
              "Version -> \"2, 0, 0, 3\"\n"
              "MotionBlock = \"0&0&0&0&0&0&0&0&0&0&0&0\"\n"
              "RegionOfInterest = (none)\n");
    EXPECT_EQ(err, "");
}

TEST_F(ScriptRun, FailedLinesStopTheScriptWithTheirLine) {
    const std::pair<const char*, const char*> cases[] = {
        {"UIMode = 2\nexpect UIMode = 3\nUIMode = 5\n", "line 2: UIMode is 2, expected 3"},
        {"\nNoSuchMember = 1\n", "line 2: unknown member NoSuchMember"},
        {"call ViewPort(1, 2)\n", "line 1: ViewPort takes another number of arguments"},
        {"UIMode = \"two\"\n", "line 1: the value of UIMode has the wrong type"},
        {"call UIMode(\"x\")\n", "line 1: UIMode takes another number of arguments"},
        {"Version = \"1\"\n", "line 1: Version cannot be set"},
        {"TotRegion(1) = 2\n", "line 1: TotRegion takes another number of arguments"},
        {"expect call Version -> \"1\"\n", "line 1: call Version() gave \"2, 0, 0, 3\", expected \"1\""},
        {"wait-event RegionCompleted 30\n", "line 1: no RegionCompleted event within 30 ms"},
        {"frame f.png\n", "line 1: no picture to write to f.png"},
        {"expect pixel 500 5 = 0 0 0\n", "line 1: (500, 5) is outside the window (162 x 122)"},
    };
    for (const auto& [script, why] : cases) {
        // Undoes what the previous row's script left, as the rows share one control; the first row
        // leaves mode 2.
        control->put_UIMode(0);
        EXPECT_EQ(Run(script), kScriptFailed) << script;
        EXPECT_NE(err.find(why), std::string::npos) << script << " said: " << err;
    }
    EXPECT_EQ(Run(cases[0].first), kScriptFailed);
    LONG mode = 0;
    control->get_UIMode(&mode);
    EXPECT_EQ(mode, 2) << "nothing after a failed line runs";
}

TEST_F(ScriptRun, AnInterruptEndsAWait) {
    // Raised before the run begins, so the wait meets the interrupt without a second thread.
    std::atomic<int> stop{1};
    FILE* e = std::tmpfile();
    auto start = std::chrono::steady_clock::now();
    int pumps = 0;
    ScriptHooks hooks{&stop, [&] { ++pumps; }};
    EXPECT_EQ(RunScriptText(control, "wait 60000\nUIMode = 3\n", stdout, e, hooks), kScriptFailed);
    EXPECT_GT(pumps, 0) << "the host's chores run at every pump";
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(30));
    EXPECT_EQ(Read(e), "script: line 1: interrupted\n");
    LONG mode = -1;
    control->get_UIMode(&mode);
    EXPECT_EQ(mode, 0);
}

TEST_F(ScriptRun, SyntaxErrorsRunNothing) {
    EXPECT_EQ(Run("UIMode = 4\n\n# fine so far\nUIMode = = 5\n"), kScriptSyntax);
    EXPECT_NE(err.find("line 4: syntax error"), std::string::npos) << err;
    LONG mode = -1;
    control->get_UIMode(&mode);
    EXPECT_EQ(mode, 0) << "the whole script is read before any line runs";
}

TEST_F(ScriptRun, MouseThroughTheMessageMapAndPixels) {
    testing::TempDir dir;
    const std::string shot = dir.path() + "/grid.png";
    // Column 50 / 40 = 1 and row 90 / 40 = 2, at four cells a row, give entry 2 * 4 + 1 = 9,
    // counted from 0. Blocks are x, y, width and height: 41 by 41 from (40, 80) takes in the cell
    // and one pixel more, up to x 80 and y 120.
    EXPECT_EQ(Run("UIMode = 1\n"
                  "AppMode = 2\n"
                  "move 50 90\n"      // column 1, row 2
                  "release 50 90\n"   // toggles cell 9
                  "paint\n"
                  "expect MotionBlock = \"0&0&0&0&0&0&0&0&0&1&0&0\"\n"
                  "expect pixel 40 80 = 255 0 0\n"
                  "expect colour 255 0 0 in 40 80 41 41\n"
                  "expect no colour 255 0 0 in 0 0 40 40\n"
                  "screenshot " + shot + "\n"),
              kScriptOk)
        << err;
    struct stat st{};
    ASSERT_EQ(stat(shot.c_str(), &st), 0);
    EXPECT_GT(st.st_size, 100);

    // The window is read again without a new paint: cell 9 is still red from the run above, so the
    // opposite expectation has to fail.
    EXPECT_EQ(Run("expect no colour 255 0 0 in 40 80 41 41\n"), kScriptFailed);
    EXPECT_NE(err.find("pixels of the block 40 80 41 41 of the window are 255 0 0"), std::string::npos) << err;
}

TEST_F(ScriptRun, EventsArePrintedAndAwaited) {
    // uiMode 6: a release reports the Min and Max sizes with the put's id.
    EXPECT_EQ(Run("UIMode = 6\n"
                  "RegionOfInterest = \"1&10&10&40&30&5\"\n"
                  "paint\n"
                  "press 20 20\n"
                  "release 20 20\n"
                  "wait-event RegionCompleted 2000 \"40&30&0&0\" 5\n"),
              kScriptOk)
        << err;
    EXPECT_EQ(out, "RegionCompleted 40&30&0&0 5\n");
    // An event whose arguments differ is not the one awaited.
    EXPECT_EQ(Run("press 20 20\n"
                  "release 20 20\n"
                  "wait-event RegionCompleted 200 \"1&1&1&1\"\n"),
              kScriptFailed);
    EXPECT_NE(err.find("(came: RegionCompleted 40&30&0&0 5)"), std::string::npos) << err;
}

}  // namespace
}  // namespace tamsk
