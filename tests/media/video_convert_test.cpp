// The frame buffer and the conversion into it, fed decoded pictures
// directly: sizes and pitches, pixel formats, viewports, rebuilds and the
// release of every drawing object.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <mutex>
#include <string>
#include <vector>

extern "C" {
#include <libavutil/frame.h>
}

#include "media/video.h"
#include "platform/debug/debug.h"
#include "platform/gdi/gdi.h"
#include "platform/window/window.h"
#include "shell/control.h"
#include "tests/support/video_support.h"

namespace tamsk::testing {
namespace {

// A control with a window of the given size and a frame buffer built for it.
class BufferedControl {
public:
    BufferedControl(int32_t w, int32_t h) : viewer_(w, h) {}
    CVeltro* operator->() const { return viewer_.get(); }
    CVeltro* get() const { return viewer_.get(); }
    int Build() { return CreateFrameBuffer(viewer_.get()); }
    void Convert(AVFrame* f) { ConvertFrame(viewer_.get(), f); }
    FrameCopy Frame() const { return CopyFrameBuffer(viewer_.get()); }

private:
    ViewerControl viewer_;
};

// Debug lines written while it lives.
class DebugLines {
public:
    DebugLines() {
        SetDebugCapture([this](const std::string& s) {
            std::lock_guard<std::mutex> g(mutex_);
            lines_.push_back(s);
        });
    }
    ~DebugLines() { SetDebugCapture({}); }
    std::vector<std::string> ClipLines() {
        std::lock_guard<std::mutex> g(mutex_);
        std::vector<std::string> out;
        for (const auto& l : lines_)
            if (l.rfind("clip set", 0) == 0) out.push_back(l);
        return out;
    }

private:
    std::mutex mutex_;
    std::vector<std::string> lines_;
};

TEST(FrameBuffer, OddClientSizeIsDrawnAtTheBitmapsPitch) {
    BufferedControl c(642, 481);
    ASSERT_EQ(c.Build(), 1);
    EXPECT_EQ(c->frameWidth, 642);
    EXPECT_EQ(c->frameHeight, 481);
    FramePtr bars = LavfiPicture("smptebars", 640, 480, "yuv420p");
    ASSERT_TRUE(bars);
    c.Convert(bars.get());
    FrameCopy f = c.Frame();
    EXPECT_EQ(f.width, 640);
    EXPECT_EQ(f.height, 480);
    EXPECT_EQ(f.pitch, 1928);
    // A wrong pitch shears the picture: the lower probes would miss.
    EXPECT_EQ(MismatchedProbes(f, BarProbes(), 16), "");
}

// The probes that lie inside the picture region (x, y, w, h), moved to where
// that region lands when it fills a bufferW x bufferH buffer.
std::vector<Probe> ProbesInRegion(int32_t x, int32_t y, int32_t w, int32_t h, int32_t picW, int32_t picH) {
    std::vector<Probe> out;
    for (Probe p : BarProbes()) {
        double px = p.fx * picW, py = p.fy * picH;
        if (px < x + 4 || px >= x + w - 4 || py < y + 4 || py >= y + h - 4) continue;
        p.fx = (px - x) / w;
        p.fy = (py - y) / h;
        out.push_back(p);
    }
    return out;
}

class PixelFormatTest : public ::testing::TestWithParam<const char*> {};

// Every layout the decoders deliver is converted with its own chroma
// subsampling and range, whole and through the crop path.
TEST_P(PixelFormatTest, WholeAndCroppedPicturesKeepTheirColours) {
    FramePtr bars = LavfiPicture("smptebars", 640, 480, GetParam());
    ASSERT_TRUE(bars);
    BufferedControl c(640, 480);
    ASSERT_EQ(c.Build(), 1);
    c.Convert(bars.get());
    EXPECT_EQ(MismatchedProbes(c.Frame(), BarProbes(), 16), "") << "whole picture";

    // The lower left quarter and a bit: the band under the bars and the
    // lower patches, where wrong chroma rows would show.
    SetViewport(c.get(), 0, 300, 320, 180);
    c.Convert(bars.get());
    std::vector<Probe> inside = ProbesInRegion(0, 300, 320, 180, 640, 480);
    ASSERT_GE(inside.size(), 4u);
    EXPECT_EQ(MismatchedProbes(c.Frame(), inside, 24), "") << "viewport";
}

INSTANTIATE_TEST_SUITE_P(Formats, PixelFormatTest,
                         ::testing::Values("yuv420p", "yuvj420p", "yuvj422p", "yuv422p", "yuvj444p", "yuv411p"),
                         [](const auto& info) { return std::string(info.param); });

TEST(Viewport, IsConvertedToPicturePixelsAndFillsTheBuffer) {
    // Green exactly where the viewport lands on the picture, red elsewhere.
    FramePtr pic = LavfiPicture("color=c=red", 1280, 720, "yuv420p", "drawbox=x=20:y=15:w=200:h=150:color=lime:t=fill");
    ASSERT_TRUE(pic);
    BufferedControl c(640, 480);
    ASSERT_EQ(c.Build(), 1);
    DebugLines debug;
    LONG unused = 7;
    EXPECT_EQ(c->get_ViewPort(10, 10, 100, 100, &unused), S_OK);
    EXPECT_EQ(unused, 7);
    c.Convert(pic.get());
    EXPECT_EQ(c->viewport[0], 20);
    EXPECT_EQ(c->viewport[1], 15);
    EXPECT_EQ(c->viewport[2], 200);
    EXPECT_EQ(c->viewport[3], 150);
    EXPECT_EQ(debug.ClipLines(), std::vector<std::string>{"clip set 20 15 200 150\n"});
    FrameCopy f = c.Frame();
    int red = 0;
    for (int y = 8; y < f.height - 8; y += 16)
        for (int x = 8; x < f.width - 8; x += 16) {
            int rgb[3];
            f.Rgb(x, y, rgb);
            if (rgb[0] > 80 || rgb[1] < 180) ++red;
        }
    EXPECT_EQ(red, 0) << "points outside the green region";
    // The scalers are made once: later pictures print nothing.
    c.Convert(pic.get());
    EXPECT_EQ(debug.ClipLines().size(), 1u);
}

TEST(Viewport, ThatDoesNotFitShowsTheWholePicture) {
    struct Case {
        int32_t x, y, w, h;
    } cases[] = {
        {600, 0, 100, 100}, {0, 0, 0, 100}, {0, 0, 100, 0},         {-1, 0, 10, 10},
        {0, -5, 10, 10},    {0, 0, 641, 10}, {2147483600, 0, 100, 100}, {0, 100, 100, 2147483600},
    };
    FramePtr bars = LavfiPicture("smptebars", 640, 480, "yuv420p");
    ASSERT_TRUE(bars);
    for (const Case& k : cases) {
        BufferedControl c(640, 480);
        ASSERT_EQ(c.Build(), 1);
        c->get_ViewPort(k.x, k.y, k.w, k.h, nullptr);
        for (int32_t v : c->viewport) EXPECT_EQ(v, 0) << k.x << "," << k.y << "," << k.w << "," << k.h;
        c.Convert(bars.get());
        EXPECT_EQ(MismatchedProbes(c.Frame(), BarProbes(), 16), "") << k.x << "," << k.y << "," << k.w << "," << k.h;
    }
}

// PresentFrame only works while playing; the tests play without a stream.
class Presenting {
public:
    explicit Presenting(CVeltro* c) : c_(c) { c_->player.playing = 1; }
    ~Presenting() { c_->player.playing = 0; }

private:
    CVeltro* c_;
};

TEST(Rebuild, AfterUpDataDisplayHappensBehindOnePictureAndDropsTheViewport) {
    FramePtr bars = LavfiPicture("smptebars", 640, 480, "yuv420p");
    ASSERT_TRUE(bars);
    BufferedControl c(640, 480);
    ASSERT_EQ(c.Build(), 1);
    Presenting playing(c.get());
    c->get_ViewPort(0, 0, 320, 240, nullptr);
    ASSERT_EQ(PresentFrame(&c->player, bars.get()), 0);
    ASSERT_NE(c->viewport[2], 0);

    ASSERT_TRUE(SetClientSize(c->Window(), 320, 240));
    EXPECT_EQ(c->get_UpDataDisplay(1, nullptr), S_OK);
    EXPECT_EQ(c->get_UpDataDisplay(2, nullptr), S_FALSE);
    // This picture still lands in the old buffer, which is then rebuilt.
    ASSERT_EQ(PresentFrame(&c->player, bars.get()), 0);
    EXPECT_EQ(c->player.frameResizePending.load(), 0);
    EXPECT_EQ(c->frameWidth, 320);
    EXPECT_EQ(c->frameHeight, 240);
    for (int32_t v : c->viewport) EXPECT_EQ(v, 0);
    ASSERT_EQ(PresentFrame(&c->player, bars.get()), 0);
    FrameCopy f = c.Frame();
    EXPECT_EQ(f.width, 320);
    EXPECT_EQ(MismatchedProbes(f, BarProbes(), 24), "");
}

TEST(Rebuild, BuildsABufferThatFailedAtPlayOnceAsked) {
    FramePtr bars = LavfiPicture("smptebars", 640, 480, "yuv420p");
    ASSERT_TRUE(bars);
    BufferedControl c(0, 0);
    c.Build();
    ASSERT_EQ(c->frameBits, nullptr);
    Presenting playing(c.get());
    EXPECT_EQ(PresentFrame(&c->player, bars.get()), -1);
    ASSERT_TRUE(SetClientSize(c->Window(), 640, 480));
    c->get_UpDataDisplay(1, nullptr);
    EXPECT_EQ(PresentFrame(&c->player, bars.get()), 0);
    EXPECT_EQ(MismatchedProbes(c.Frame(), BarProbes(), 16), "");
}

TEST(Conversion, FollowsAPictureThatChangesSizeAndFormat) {
    // The second picture is mirrored, so a picture that was not converted
    // cannot pass for it.
    FramePtr small = LavfiPicture("smptebars", 320, 240, "yuv420p");
    FramePtr wide = LavfiPicture("smptebars", 640, 360, "yuvj422p", "hflip");
    ASSERT_TRUE(small && wide);
    std::vector<Probe> mirrored = BarProbes();
    for (Probe& p : mirrored) p.fx = 1.0 - p.fx;
    BufferedControl c(640, 480);
    ASSERT_EQ(c.Build(), 1);
    c.Convert(small.get());
    EXPECT_EQ(MismatchedProbes(c.Frame(), BarProbes(), 20), "") << "first size";
    c.Convert(wide.get());
    EXPECT_EQ(MismatchedProbes(c.Frame(), mirrored, 20), "") << "second size";
    c.Convert(small.get());
    EXPECT_EQ(MismatchedProbes(c.Frame(), BarProbes(), 20), "") << "back again";
}

TEST(FrameBuffer, SpecialModesTakeTheVideoResolution) {
    struct Case {
        int32_t uiMode, clientW, clientH, resW, resH;
        int32_t frameW, frameH, larger, vertical, horizontal;
    } cases[] = {
        {3, 640, 480, 704, 576, 704, 576, 1, 1, 1},
        {3, 800, 600, 704, 576, 800, 600, 0, 0, 0},
        {3, 800, 480, 704, 576, 704, 576, 1, 1, 0},
        {8, 640, 480, 704, 576, 704, 576, 1, 1, 1},
        {0, 640, 480, 704, 576, 640, 480, 0, 0, 0},
        // Host values no bitmap can take mean the client size.
        {3, 640, 480, 21846, 65536, 640, 480, 0, 0, 0},
        {3, 640, 480, -800, 600, 640, 480, 0, 0, 0},
        {11, 640, 480, 0, 0, 640, 480, 0, 0, 0},
    };
    for (const Case& k : cases) {
        BufferedControl c(k.clientW, k.clientH);
        c->put_UIMode(k.uiMode);
        c->put_SetVideoRes(k.resW, k.resH);
        ASSERT_EQ(c.Build(), 1);
        SCOPED_TRACE(::testing::Message() << "mode " << k.uiMode << " client " << k.clientW << "x" << k.clientH
                                          << " res " << k.resW << "x" << k.resH);
        EXPECT_EQ(c->frameWidth, k.frameW);
        EXPECT_EQ(c->frameHeight, k.frameH);
        EXPECT_NE(c->frameBits, nullptr);
        EXPECT_EQ(c->videoLargerThanClient, k.larger);
        EXPECT_EQ(c->verticalOverflow, k.vertical);
        EXPECT_EQ(c->horizontalOverflow, k.horizontal);
        EXPECT_EQ(c->zoneEditorA.right - c->zoneEditorA.left, k.frameW);
    }
}

TEST(FrameBuffer, TinyAndEmptyWindowsConvertNothingAndSurvive) {
    FramePtr bars = LavfiPicture("smptebars", 640, 480, "yuv420p");
    ASSERT_TRUE(bars);
    struct Case {
        int32_t w, h;
        bool bits;
    } cases[] = {{5, 300, true}, {7, 7, true}, {0, 0, false}, {8, 8, true}};
    for (const Case& k : cases) {
        BufferedControl c(k.w, k.h);
        c.Build();
        EXPECT_EQ(c->frameBits != nullptr, k.bits) << k.w << "x" << k.h;
        c.Convert(bars.get());
        c.Convert(bars.get());
        if (k.w == 8) EXPECT_NE(c->player.displayScaler, nullptr);
        else EXPECT_EQ(c->player.displayScaler, nullptr) << k.w << "x" << k.h;
    }
}

TEST(FrameBuffer, CyclesLeaveNoDrawingObjectsBehind) {
    FramePtr bars = LavfiPicture("smptebars", 320, 240, "yuv420p");
    ASSERT_TRUE(bars);
    GdiCounts before = GetGdiCounts();
    {
        BufferedControl c(320, 240);
        for (int i = 0; i < 50; ++i) {
            ASSERT_EQ(c.Build(), 1);
            c.Convert(bars.get());
            ReleaseFrameBuffer(c.get());
        }
        for (int i = 0; i < 50; ++i) {
            SetClientSize(c->Window(), 320 + (i % 2) * 16, 240);
            ASSERT_EQ(c.Build(), 1);
            c.Convert(bars.get());
        }
        ReleaseFrameBuffer(c.get());
        EXPECT_EQ(c->frameDC, nullptr);
        EXPECT_EQ(c->frameBitmap, nullptr);
    }
    GdiCounts after = GetGdiCounts();
    EXPECT_EQ(after.bitmaps, before.bitmaps);
    EXPECT_EQ(after.surfaces, before.surfaces);
}


// The whole planar pictures take the plane-scaling path; a viewport over the
// whole buffer sends the same picture through the general scaler. The two
// must show the same picture, bar edges softened differently at most.
struct PathCase {
    const char* format;
    int32_t picW, picH, bufferW, bufferH;
    AVColorSpace colorspace;
    bool planar;  // false: the general scaler keeps the picture
};

class PlanarPathTest : public ::testing::TestWithParam<PathCase> {};

TEST_P(PlanarPathTest, MatchesTheGeneralScaler) {
    const PathCase k = GetParam();
    FramePtr bars = LavfiPicture("smptebars", k.picW, k.picH, k.format);
    ASSERT_TRUE(bars);
    bars->colorspace = k.colorspace;
    BufferedControl c(k.bufferW, k.bufferH);
    ASSERT_EQ(c.Build(), 1);
    c.Convert(bars.get());
    if (!k.planar) {
        EXPECT_EQ(c->yuvLayout, 0);
        return;
    }
    EXPECT_NE(c->yuvLayout, 0) << "whole picture not on the planar path";
    FrameCopy planar = c.Frame();
    // The bars are made with the BT.601 matrix: shown with it they keep
    // their colours.
    if (k.colorspace == AVCOL_SPC_UNSPECIFIED || k.colorspace == AVCOL_SPC_BT470BG) {
        EXPECT_EQ(MismatchedProbes(planar, BarProbes(), 16), "");
    }

    // The buffer as the first picture rounded it (320 x 180 becomes 320 x 176).
    SetViewport(c.get(), 0, 0, c->frameWidth, c->frameHeight);
    c.Convert(bars.get());
    EXPECT_EQ(c->yuvLayout, 0) << "viewport not on the general scaler";
    FrameCopy general = c.Frame();
    ASSERT_EQ(planar.width, general.width);
    ASSERT_EQ(planar.height, general.height);

    // Inside the bars (probe points) the two agree closely; over the whole
    // picture the mean difference stays small.
    int worstProbe = 0;
    for (const Probe& p : BarProbes()) {
        int a[3], b[3];
        int x = static_cast<int>(p.fx * planar.width), y = static_cast<int>(p.fy * planar.height);
        planar.Rgb(x, y, a);
        general.Rgb(x, y, b);
        for (int i = 0; i < 3; ++i) worstProbe = std::max(worstProbe, std::abs(a[i] - b[i]));
    }
    EXPECT_LE(worstProbe, 6) << "worst probe";
    double sum = 0;
    for (int32_t y = 0; y < planar.height; ++y)
        for (int32_t x = 0; x < planar.width; ++x) {
            int a[3], b[3];
            planar.Rgb(x, y, a);
            general.Rgb(x, y, b);
            for (int i = 0; i < 3; ++i) sum += std::abs(a[i] - b[i]);
        }
    EXPECT_LE(sum / (3.0 * planar.width * planar.height), 3.0) << "mean difference";
}

INSTANTIATE_TEST_SUITE_P(
    Sizes, PlanarPathTest,
    ::testing::Values(PathCase{"yuv420p", 640, 480, 640, 480, AVCOL_SPC_UNSPECIFIED, true},
                      PathCase{"yuv420p", 1920, 1080, 640, 480, AVCOL_SPC_SMPTE170M, true},
                      PathCase{"yuvj420p", 1280, 720, 640, 360, AVCOL_SPC_BT470BG, true},
                      PathCase{"yuvj420p", 640, 360, 1280, 720, AVCOL_SPC_BT709, true},
                      PathCase{"yuvj420p", 1920, 1080, 640, 360, AVCOL_SPC_BT2020_NCL, true},
                      PathCase{"yuv422p", 1280, 720, 640, 360, AVCOL_SPC_UNSPECIFIED, true},
                      PathCase{"yuvj422p", 640, 480, 640, 480, AVCOL_SPC_BT709, true},
                      // Limited-range BT.709 and BT.2020 (and the scaler's own
                      // matrices): planes scaled here, converted by the scaler.
                      PathCase{"yuv420p", 1920, 1080, 640, 480, AVCOL_SPC_BT709, true},
                      PathCase{"yuv420p", 1920, 1080, 320, 180, AVCOL_SPC_BT709, true},
                      PathCase{"yuv420p", 3840, 2160, 640, 360, AVCOL_SPC_BT709, true},
                      PathCase{"yuv420p", 1280, 720, 320, 176, AVCOL_SPC_BT2020_NCL, true},
                      PathCase{"yuv422p", 1280, 720, 640, 360, AVCOL_SPC_BT709, true},
                      PathCase{"yuv420p", 640, 360, 1280, 720, AVCOL_SPC_BT709, true},
                      PathCase{"yuv420p", 1280, 720, 640, 360, AVCOL_SPC_FCC, true},
                      // At the buffer's size the scaler converts it unscaled.
                      PathCase{"yuv420p", 1280, 720, 1280, 720, AVCOL_SPC_BT709, false},
                      // Full range through libyuv, reduced by 4 and then interpolated.
                      PathCase{"yuvj420p", 1920, 1080, 320, 180, AVCOL_SPC_UNSPECIFIED, true},
                      PathCase{"yuvj422p", 1280, 720, 320, 176, AVCOL_SPC_UNSPECIFIED, true},
                      // Averaged by area in one pass: widths that divide,
                      // heights by any ratio up to 4, an odd window rounded
                      // down to 640 x 472, 4:2:2 chroma reduced in height.
                      PathCase{"yuv420p", 1280, 720, 640, 480, AVCOL_SPC_UNSPECIFIED, true},
                      PathCase{"yuv420p", 1280, 720, 640, 480, AVCOL_SPC_BT709, true},
                      PathCase{"yuv420p", 1920, 1080, 640, 480, AVCOL_SPC_BT2020_NCL, true},
                      PathCase{"yuvj420p", 1920, 1080, 640, 480, AVCOL_SPC_UNSPECIFIED, true},
                      PathCase{"yuv420p", 1280, 720, 641, 479, AVCOL_SPC_UNSPECIFIED, true},
                      PathCase{"yuv420p", 1280, 720, 641, 479, AVCOL_SPC_BT709, true},
                      PathCase{"yuvj422p", 1280, 720, 640, 480, AVCOL_SPC_UNSPECIFIED, true},
                      PathCase{"yuv422p", 1920, 1080, 640, 480, AVCOL_SPC_BT709, true},
                      PathCase{"yuv420p", 1280, 720, 1280, 480, AVCOL_SPC_UNSPECIFIED, true},
                      // Widths that do not divide keep the interpolation.
                      PathCase{"yuv420p", 1920, 1080, 1280, 720, AVCOL_SPC_UNSPECIFIED, true},
                      PathCase{"yuv420p", 1920, 1080, 800, 600, AVCOL_SPC_BT709, true},
                      PathCase{"yuv420p", 641, 481, 640, 480, AVCOL_SPC_UNSPECIFIED, false},
                      PathCase{"yuv444p", 640, 480, 640, 480, AVCOL_SPC_UNSPECIFIED, false}),
    [](const auto& info) {
        const PathCase& k = info.param;
        return std::string(k.format) + "_" + std::to_string(k.picW) + "x" + std::to_string(k.picH) + "_to_" +
               std::to_string(k.bufferW) + "x" + std::to_string(k.bufferH) + "_" +
               std::to_string(static_cast<int>(k.colorspace));
    });

}  // namespace
}  // namespace tamsk::testing
