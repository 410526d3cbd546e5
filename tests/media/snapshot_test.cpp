// JPEG snapshots: the file the encoder writes, its failures, and the
// request as SaveJPG records it and the next whole picture serves it.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "media/jpeg_snapshot.h"
#include "media/video.h"
#include "shell/control.h"
#include "tests/support/support.h"
#include "tests/support/video_support.h"

// After the drawing layer's TRUE and FALSE.
#include <jpeglib.h>

namespace tamsk::testing {
namespace {

bool Exists(const std::string& path) {
    struct stat st;
    return stat(path.c_str(), &st) == 0;
}

// Checks a file is a baseline JPEG of quality 80 and size w x h.
void ExpectBaselineQuality80(const std::string& path, int w, int h) {
    JpegInfo info = ReadJpegInfo(path);
    ASSERT_TRUE(info.jpeg) << path << " is no JPEG";
    EXPECT_TRUE(info.baselineFrame) << "no baseline frame marker";
    EXPECT_FALSE(info.otherFrame) << "a frame marker other than baseline";
    EXPECT_EQ(info.precision, 8);
    EXPECT_EQ(info.width, w);
    EXPECT_EQ(info.height, h);
    EXPECT_EQ(info.components, 3);
    EXPECT_EQ(info.lumaTable, Quality80LuminanceTable());
}

// The colour at (x, y) of a JPEG file, decoded.
bool JpegPixel(const std::string& path, int x, int y, int rgb[3], int* w, int* h) {
    FILE* f = fopen(path.c_str(), "rb");
    if (!f) return false;
    jpeg_decompress_struct d;
    jpeg_error_mgr err;
    d.err = jpeg_std_error(&err);
    jpeg_create_decompress(&d);
    jpeg_stdio_src(&d, f);
    jpeg_read_header(&d, TRUE);
    d.out_color_space = JCS_RGB;
    jpeg_start_decompress(&d);
    *w = d.output_width;
    *h = d.output_height;
    std::vector<uint8_t> row(d.output_width * 3);
    while (d.output_scanline < d.output_height) {
        JSAMPROW r = row.data();
        int line = d.output_scanline;
        jpeg_read_scanlines(&d, &r, 1);
        if (line == y)
            for (int i = 0; i < 3; ++i) rgb[i] = row[x * 3 + i];
    }
    jpeg_finish_decompress(&d);
    jpeg_destroy_decompress(&d);
    fclose(f);
    return true;
}

TEST(WriteJpeg, WritesBaselineQuality80) {
    TempDir tmp;
    std::vector<uint8_t> rgb(1280 * 720 * 3, 0x80);
    std::string path = tmp.path() + "/still.jpg";
    ASSERT_EQ(WriteJpeg(rgb.data(), 1280, 720, 1280 * 3, path.c_str()), 0);
    ExpectBaselineQuality80(path, 1280, 720);
}

TEST(WriteJpeg, FailuresLeaveNoFileAndReturn) {
    TempDir tmp;
    std::vector<uint8_t> rgb(64 * 64 * 3, 0x40);
    struct Case {
        std::string path;
        int32_t w, h;
        const char* what;
    } cases[] = {
        {tmp.path() + "/empty.jpg", 0, 64, "an encoder error (no columns)"},
        {tmp.path() + "/huge.jpg", 70000, 1, "an encoder error (too wide)"},
        {tmp.path() + "/missing/still.jpg", 64, 64, "a directory that does not exist"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(WriteJpeg(rgb.data(), c.w, c.h, c.w * 3, c.path.c_str()), -1) << c.what;
        EXPECT_FALSE(Exists(c.path)) << c.what;
    }
    // Names that are no regular file are refused at once and left as they
    // are: a FIFO without a reader (a blocking open would wait for one), a
    // symlink (never followed, whatever it points at), and a device.
    std::string fifo = tmp.path() + "/fifo.jpg", target = tmp.path() + "/target.txt",
                link = tmp.path() + "/link.jpg";
    ASSERT_EQ(mkfifo(fifo.c_str(), 0644), 0);
    std::ofstream(target) << "kept";
    ASSERT_EQ(symlink(target.c_str(), link.c_str()), 0);
    for (const std::string& path : {fifo, link}) {
        EXPECT_EQ(WriteJpeg(rgb.data(), 64, 64, 64 * 3, path.c_str()), -1) << path;
        struct stat st;
        ASSERT_EQ(lstat(path.c_str(), &st), 0) << path;
        EXPECT_TRUE(S_ISFIFO(st.st_mode) || S_ISLNK(st.st_mode)) << path;
    }
    std::ifstream kept(target);
    std::string text;
    std::getline(kept, text);
    EXPECT_EQ(text, "kept");
    // A regular file of that name is replaced whole.
    std::string old = tmp.path() + "/old.jpg";
    std::ofstream(old) << std::string(100000, 'x');
    EXPECT_EQ(WriteJpeg(rgb.data(), 64, 64, 64 * 3, old.c_str()), 0);
    ExpectBaselineQuality80(old, 64, 64);
    struct stat replaced;
    ASSERT_EQ(stat(old.c_str(), &replaced), 0);
    EXPECT_LT(replaced.st_size, 100000);
    // A write error on a device: reported, and the device is left alone.
    struct stat st;
    if (stat("/dev/full", &st) == 0) {
        EXPECT_EQ(WriteJpeg(rgb.data(), 64, 64, 64 * 3, "/dev/full"), -1);
        ASSERT_EQ(stat("/dev/full", &st), 0);
        EXPECT_TRUE(S_ISCHR(st.st_mode));
    }
}

// A name planted as a hard link to a file elsewhere is replaced by the new
// picture; the file it linked to keeps its bytes. No helper file stays.
TEST(WriteJpeg, AHardLinkUnderTheNameIsReplacedNotWrittenThrough) {
    TempDir tmp, outside;
    std::vector<uint8_t> rgb(64 * 64 * 3, 0x40);
    std::string target = outside.path() + "/precious.txt", name = tmp.path() + "/still.jpg";
    std::ofstream(target) << "kept";
    ASSERT_EQ(link(target.c_str(), name.c_str()), 0);
    EXPECT_EQ(WriteJpeg(rgb.data(), 64, 64, 64 * 3, name.c_str()), 0);
    ExpectBaselineQuality80(name, 64, 64);
    std::ifstream kept(target);
    std::string text;
    std::getline(kept, text);
    EXPECT_EQ(text, "kept");
    struct stat st;
    ASSERT_EQ(stat(target.c_str(), &st), 0);
    EXPECT_EQ(st.st_nlink, 1u);
    int entries = 0;
    for (const auto& e : std::filesystem::directory_iterator(tmp.path())) entries += e.is_regular_file();
    EXPECT_EQ(entries, 1);
}

// A control with a frame buffer, fed pictures directly.
class SnapshotTest : public ::testing::Test {
protected:
    SnapshotTest() : viewer(640, 480) { CreateFrameBuffer(viewer.get()); }
    HRESULT Save(const std::string& name) {
        HostString s(name);
        LONG v = 5;
        HRESULT hr = viewer->get_SaveJPG(s, &v);
        EXPECT_EQ(v, 5);
        return hr;
    }
    void Picture() {
        static FramePtr bars = LavfiPicture("smptebars", 1280, 720, "yuv420p");
        ASSERT_TRUE(bars);
        ConvertFrame(viewer.get(), bars.get());
    }
    std::string Pending() const { return viewer->player.snapshotPath; }

    TempDir tmp;
    ViewerControl viewer;
};

TEST_F(SnapshotTest, RequestIsRecordedAndCutToTheField) {
    EXPECT_EQ(Save(tmp.path() + "/a.jpg"), S_OK);
    EXPECT_EQ(Pending(), tmp.path() + "/a.jpg");
    EXPECT_EQ(Save(""), S_FALSE);
    EXPECT_EQ(Pending(), "");
    EXPECT_EQ(Save(std::string(600, 'n')), S_OK);
    EXPECT_EQ(Pending(), std::string(511, 'n'));
    // Names in other scripts keep every character (3 bytes each here).
    std::string cjk;
    for (int i = 0; i < 30; ++i) cjk += "\xE5\x9B\xBE";
    EXPECT_EQ(Save(tmp.path() + "/" + cjk + ".jpg"), S_OK);
    EXPECT_EQ(Pending(), tmp.path() + "/" + cjk + ".jpg");
    Picture();
    EXPECT_TRUE(Exists(tmp.path() + "/" + cjk + ".jpg"));
}

TEST_F(SnapshotTest, NextWholePictureServesOnlyTheLastRequest) {
    std::string first = tmp.path() + "/first.jpg", second = tmp.path() + "/second.jpg";
    Save(first);
    Save(second);
    Picture();
    EXPECT_FALSE(Exists(first));
    EXPECT_EQ(Pending(), "");
    // At the picture's own size, not the buffer's.
    ExpectBaselineQuality80(second, 1280, 720);
    int rgb[3], w, h;
    ASSERT_TRUE(JpegPixel(second, 1280 * 5 / 14, 180, rgb, &w, &h));
    EXPECT_NEAR(rgb[0], 0, 24) << "cyan bar";
    EXPECT_NEAR(rgb[1], 190, 24);
    EXPECT_NEAR(rgb[2], 190, 24);
}

TEST_F(SnapshotTest, WaitsWhileAViewportIsSet) {
    std::string name = tmp.path() + "/whole.jpg";
    viewer->get_ViewPort(0, 0, 100, 100, nullptr);
    Save(name);
    Picture();
    Picture();
    EXPECT_FALSE(Exists(name));
    EXPECT_EQ(Pending(), name);
    viewer->get_ViewPort(0, 0, 0, 0, nullptr);
    Picture();
    EXPECT_EQ(Pending(), "");
    int rgb[3], w, h;
    // The whole picture: its last bar is blue.
    ASSERT_TRUE(JpegPixel(name, 1280 * 13 / 14, 180, rgb, &w, &h));
    EXPECT_EQ(w, 1280);
    EXPECT_EQ(h, 720);
    EXPECT_NEAR(rgb[2], 191, 24);
    EXPECT_NEAR(rgb[0], 0, 24);
}

TEST_F(SnapshotTest, UnwritableNameIsDroppedQuietly) {
    std::string name = tmp.path() + "/missing/still.jpg";
    Save(name);
    Picture();
    EXPECT_FALSE(Exists(name));
    EXPECT_EQ(Pending(), "");
    // The control goes on converting.
    Save(tmp.path() + "/later.jpg");
    Picture();
    EXPECT_TRUE(Exists(tmp.path() + "/later.jpg"));
}

}  // namespace
}  // namespace tamsk::testing
