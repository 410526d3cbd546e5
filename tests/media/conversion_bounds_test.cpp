// Every buffer the scalers write, at picture widths whose rows are no
// multiple of the scalers' vector width, with an inaccessible page right
// behind each buffer: a write past a buffer's padded end ends the process
// that made it. Each case runs in a child process of its own, in the plain
// build as in the sanitizer builds (the sanitizers do not see the scalers'
// vector stores).
#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <tuple>

#include "media/video.h"
#include "platform/gdi/pixel_memory.h"
#include "shell/control.h"
#include "tests/support/child_process.h"
#include "tests/support/support.h"
#include "tests/support/video_support.h"

namespace tamsk::testing {
namespace {

using namespace std::chrono_literals;

struct Codec {
    const char* name;
    const char* container;
    const char* args;
};
struct Size {
    int32_t w, h;
};
void PrintTo(const Codec& c, std::ostream* os) { *os << c.name; }
void PrintTo(const Size& s, std::ostream* os) { *os << s.w << "x" << s.h; }

// In the child: the first pictures of the clip converted into a frame
// buffer of the picture's size with a snapshot pending, into a larger one
// with a snapshot pending (a picture too small for a buffer of its own
// still gets its snapshot there), through a viewport's crop planes and
// into a smaller one.
int ConvertBehindGuardPages(const std::string& clip, Size size, const std::string& dir) {
    SetPixelMemoryGuard(true);
    std::vector<FramePtr> pictures = DecodePictures(clip, 3);
    if (pictures.empty()) return 10;
    struct Window {
        int32_t w, h;
        bool crop;
        const char* snapshot;
    } windows[] = {
        {size.w, size.h, false, "fit.jpg"},
        {64, 48, false, "larger.jpg"},
        {size.w, size.h, true, nullptr},
        // Half as wide and two thirds as high: the planes averaged by area
        // where the rounded width divides the picture's.
        {size.w / 2, size.h * 2 / 3, false, nullptr},
    };
    for (const Window& win : windows) {
        ViewerControl viewer(win.w, win.h);
        CreateFrameBuffer(viewer.get());
        if (win.snapshot) {
            HostString name(dir + "/" + win.snapshot);
            viewer->get_SaveJPG(name, nullptr);
        }
        if (win.crop) SetViewport(viewer.get(), 1, 1, win.w - 2, win.h - 2);
        for (const FramePtr& p : pictures) ConvertFrame(viewer.get(), p.get());
    }
    return 0;
}

class ConversionBounds : public ::testing::TestWithParam<std::tuple<Codec, Size>> {};

TEST_P(ConversionBounds, NoScalerWritesPastItsBuffer) {
    const Codec& codec = std::get<0>(GetParam());
    const Size size = std::get<1>(GetParam());
    std::string clip = BarsClip(std::string("bounds-") + codec.name + "-" + std::to_string(size.w) + "x" +
                                    std::to_string(size.h) + "." + codec.container,
                                size.w, size.h, 3, codec.args);
    ASSERT_FALSE(clip.empty());
    TempDir tmp;
    ChildResult r = RunInChild([&] { return ConvertBehindGuardPages(clip, size, tmp.path()); }, 60s);
    ASSERT_TRUE(r.ok()) << Describe(r);
    // The snapshots are the picture's size wherever they were taken.
    for (const char* name : {"fit.jpg", "larger.jpg"}) {
        if (size.w < 8 && std::string(name) == "fit.jpg") continue;  // no buffer that small is converted into
        JpegInfo info = ReadJpegInfo(tmp.path() + "/" + name);
        EXPECT_TRUE(info.jpeg) << name;
        EXPECT_EQ(info.width, size.w) << name;
        EXPECT_EQ(info.height, size.h) << name;
    }
}

INSTANTIATE_TEST_SUITE_P(
    Pictures, ConversionBounds,
    ::testing::Combine(::testing::Values(Codec{"h264", "mp4", "-c:v libx264 -pix_fmt yuv420p"},
                                         Codec{"mjpeg", "avi", "-c:v mjpeg -pix_fmt yuvj422p -q:v 4"}),
                       ::testing::Values(Size{2, 2}, Size{24, 24}, Size{88, 72}, Size{232, 160}, Size{424, 240},
                                         Size{336, 190}, Size{856, 480})),
    [](const auto& info) {
        const Size s = std::get<1>(info.param);
        return std::string(std::get<0>(info.param).name) + "_" + std::to_string(s.w) + "x" + std::to_string(s.h);
    });

}  // namespace
}  // namespace tamsk::testing
