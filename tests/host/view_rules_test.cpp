// The viewer's layout, picture shape, retry and wall-file rules.
#include "host/tamsk-view/rules.h"

#include <gtest/gtest.h>

namespace tamsk::view {
namespace {

// Calls the layout, scaling, retry and naming functions directly with fixed inputs and compares
// exact results, without opening a window or a stream. The expected numbers include the rounding,
// so a change in how a remainder is shared out shows up here. The tests share no state; only the
// last one chains steps, as names derived from addresses are then made unique across a list.
TEST(ViewRules, GridFollowsTheCountAndTheWindowsShape) {
    const struct {
        // Forced values of 0 leave the choice to the function. The longer side then gets the
        // square root of the count, rounded up, and the other just enough to hold the rest: 5
        // gives 3 x 2 in a wide window and 2 x 3 in a tall one. A count of 0 still gives one cell.
        int count, w, h, forcedCols, forcedRows, cols, rows;
    } cases[] = {
        {1, 640, 480, 0, 0, 1, 1},   {2, 640, 480, 0, 0, 2, 1},   {3, 640, 480, 0, 0, 2, 2},
        {4, 640, 480, 0, 0, 2, 2},   {5, 640, 480, 0, 0, 3, 2},   {6, 640, 480, 0, 0, 3, 2},
        {7, 640, 480, 0, 0, 3, 3},   {9, 640, 480, 0, 0, 3, 3},   {10, 640, 480, 0, 0, 4, 3},
        {13, 640, 480, 0, 0, 4, 4},  {32, 1920, 1080, 0, 0, 6, 6}, {2, 480, 800, 0, 0, 1, 2},
        {5, 480, 800, 0, 0, 2, 3},   {4, 640, 480, 4, 1, 4, 1},   {0, 640, 480, 0, 0, 1, 1},
    };
    for (const auto& c : cases) {
        int cols = 0, rows = 0;
        ChooseGrid(c.count, c.w, c.h, c.forcedCols, c.forcedRows, &cols, &rows);
        EXPECT_EQ(cols, c.cols) << c.count << " in " << c.w << "x" << c.h;
        EXPECT_EQ(rows, c.rows) << c.count << " in " << c.w << "x" << c.h;
    }
}

TEST(ViewRules, TilesCoverTheWindowWithoutGaps) {
    const Box area{0, 0, 641, 481};
    EXPECT_EQ(TileOf(area, 2, 2, 0), (Box{0, 0, 320, 240}));
    EXPECT_EQ(TileOf(area, 2, 2, 3), (Box{320, 240, 321, 241}));
    // Each column is 641 / 3 = 213 wide and the last takes the remainder: it starts at 426 and is
    // 215 wide.
    EXPECT_EQ(TileOf(area, 3, 1, 2), (Box{426, 0, 215, 481}));
}

TEST(ViewRules, ThePictureKeepsItsShapeCentred) {
    // Boxes are x, y, width and height. Letterbox: 640 * 1080 / 1920 = 360 high, and (480 - 360) /
    // 2 = 60 above. In the 3 wide area the height of 1.69 comes out as 2, centred at (1000 - 2) /
    // 2 = 499.
    const struct {
        Box area;
        int picW, picH;
        bool stretch;
        Box fit;
    } cases[] = {
        {{0, 0, 640, 480}, 1920, 1080, false, {0, 60, 640, 360}},    // letterbox
        {{0, 0, 640, 480}, 1080, 1920, false, {185, 0, 270, 480}},   // pillarbox
        {{10, 20, 320, 240}, 640, 480, false, {10, 20, 320, 240}},   // same shape
        {{0, 0, 640, 480}, 1920, 1080, true, {0, 0, 640, 480}},      // --stretch
        {{0, 0, 640, 480}, 0, 0, false, {0, 0, 640, 480}},           // not known yet
        {{0, 0, 3, 1000}, 3840, 2160, false, {0, 499, 3, 2}},        // never empty
    };
    for (const auto& c : cases) {
        EXPECT_EQ(FitPicture(c.area, c.picW, c.picH, c.stretch), c.fit) << c.picW << "x" << c.picH;
    }
    int w = 0, h = 0;
    ScaleToFit(3840, 2160, 1536, 864, &w, &h);
    EXPECT_EQ(w, 1536);
    EXPECT_EQ(h, 864);
    // The height is the tighter limit here: 864 * 1080 / 1920 = 486.
    ScaleToFit(1080, 1920, 1536, 864, &w, &h);
    EXPECT_EQ(w, 486);
    EXPECT_EQ(h, 864);
    ScaleToFit(640, 480, 1536, 864, &w, &h);  // never larger than the picture
    EXPECT_EQ(w, 640);
    EXPECT_EQ(h, 480);
}

TEST(ViewRules, RetryWaitDoublesUpToHalfAMinute) {
    // Attempts 0 and 1 both wait one second; attempt 6 would double to 32 and is held at 30.
    const int want[] = {1, 1, 2, 4, 8, 16, 30, 30, 30};
    for (int attempt = 0; attempt < 9; ++attempt) EXPECT_EQ(RetryDelaySeconds(attempt), want[attempt]) << attempt;
}

TEST(ViewRules, WallFilesAndCameraNames) {
    std::vector<WallEntry> entries;
    std::string error;
    // One word is an address, two are a name and an address. The carriage return must not end up
    // in the url.
    ASSERT_TRUE(ParseWallText("# front of the house\n"
                              "rtsp://admin:pw@10.0.0.5/live\r\n"
                              "\n"
                              "  gate   rtsp://10.0.0.6:554/main  \n"
                              "\t# off for now\n"
                              "/clips/yard.mp4\n",
                              &entries, &error));
    ASSERT_EQ(entries.size(), 3u);
    EXPECT_EQ(entries[0].url, "rtsp://admin:pw@10.0.0.5/live");
    EXPECT_EQ(entries[0].name, "");
    EXPECT_EQ(entries[1].name, "gate");
    EXPECT_EQ(entries[1].url, "rtsp://10.0.0.6:554/main");
    EXPECT_FALSE(ParseWallText("a b c\n", &entries, &error));
    EXPECT_EQ(error.rfind("line 1: ", 0), 0u) << error;

    // Scheme, login and query are dropped, then colons and slashes become dashes; a local path
    // keeps just its last part. An address with nothing but dots left becomes "camera".
    const struct {
        const char* url;
        const char* name;
    } names[] = {
        {"rtsp://u:p@cam1:554/live/main?tcp", "cam1-554-live-main"},
        {"http://10.0.0.5/video.mjpg", "10.0.0.5-video.mjpg"},
        {"/home/me/clips/yard.mp4", "yard.mp4"},
        {"rtsp://../", "camera"},
        {"rtsp://a@b/../../etc", "b-..-..-etc"},
    };
    for (const auto& n : names) EXPECT_EQ(CameraName(n.url), n.name) << n.url;

    std::vector<WallEntry> wall = {{"", "rtsp://cam/x"}, {"", "rtsp://u:p@cam/x"}, {"../up", "rtsp://o/x"}, {"cam-x", ""}};
    // The first two addresses differ only in the login, so both derive cam-x and the later one
    // gets -2. Given names are held to the same rules: the last entry's own cam-x is already taken
    // and becomes cam-x-3.
    NameCameras(&wall);
    EXPECT_EQ(wall[0].name, "cam-x");
    EXPECT_EQ(wall[1].name, "cam-x-2");
    EXPECT_EQ(wall[2].name, "..-up");
    EXPECT_EQ(wall[3].name, "cam-x-3");
}

}  // namespace
}  // namespace tamsk::view
