// Scaling one plane by area: against a reference worked out in floating
// point over the source area each output pixel covers, on flat and noisy
// planes, at every width ratio it takes, with the bytes around the output
// left alone.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "media/plane_scale.h"

namespace tamsk::testing {
namespace {

struct Plane {
    int32_t w, h, stride;
    std::vector<uint8_t> bytes;
    Plane(int32_t width, int32_t height, int32_t pad, uint8_t fill)
        : w(width), h(height), stride(width + pad), bytes(static_cast<size_t>(width + pad) * (height + 1), fill) {}
    uint8_t& at(int32_t x, int32_t y) { return bytes[static_cast<size_t>(y) * stride + x]; }
};

// The mean of the source over output pixel (x, y)'s area; rows are
// interpolated between the two nearest centres where the plane grows.
double Reference(Plane& src, int32_t dstW, int32_t dstH, int32_t x, int32_t y) {
    const int32_t k = src.w / dstW;
    auto columnMean = [&](int32_t row) {
        double s = 0;
        for (int32_t i = 0; i < k; ++i) s += src.at(x * k + i, row);
        return s / k;
    };
    if (dstH >= src.h) {
        double pos = std::max(0.0, (y + 0.5) * src.h / dstH - 0.5);
        int32_t row = std::min(static_cast<int32_t>(pos), src.h - 1);
        double f = pos - row;
        if (row == src.h - 1) return columnMean(row);
        return columnMean(row) * (1 - f) + columnMean(row + 1) * f;
    }
    const double start = static_cast<double>(y) * src.h / dstH, end = static_cast<double>(y + 1) * src.h / dstH;
    double s = 0;
    for (int32_t row = static_cast<int32_t>(start); row < end && row < src.h; ++row) {
        double cover = std::min<double>(end, row + 1) - std::max<double>(start, row);
        s += columnMean(row) * cover;
    }
    return s / (end - start);
}

struct ScaleCase {
    int32_t srcW, srcH, dstW, dstH;
};

class PlaneByArea : public ::testing::TestWithParam<ScaleCase> {};

TEST_P(PlaneByArea, MatchesTheAreaMeanAndWritesOnlyItsPixels) {
    const ScaleCase k = GetParam();
    std::mt19937 random(k.srcW * 7919 + k.srcH);
    // Flat planes of every extreme stay exactly flat (no weight lost or
    // added, no sum overflowing); noise stays within the rounding of the
    // rows' weights (128 parts when two columns make a pixel, else 256).
    const int32_t noiseTolerance = k.srcW / k.dstW <= 2 ? 2 : 3;
    for (int fill : {0, 1, 128, 254, 255, -1}) {
        Plane src(k.srcW, k.srcH, 5, 0);
        for (int32_t y = 0; y < k.srcH; ++y)
            for (int32_t x = 0; x < k.srcW; ++x)
                src.at(x, y) = static_cast<uint8_t>(fill >= 0 ? fill : random() & 255);
        Plane dst(k.dstW, k.dstH, 3, 0xA5);
        std::vector<uint16_t> row(k.srcW);
        ASSERT_TRUE(
            ScalePlaneByArea(src.bytes.data(), src.stride, k.srcW, k.srcH, dst.bytes.data(), dst.stride, k.dstW, k.dstH,
                             row.data()));
        int32_t worst = 0;
        for (int32_t y = 0; y < k.dstH; ++y)
            for (int32_t x = 0; x < k.dstW; ++x) {
                int32_t want = static_cast<int32_t>(std::lround(Reference(src, k.dstW, k.dstH, x, y)));
                worst = std::max(worst, std::abs(dst.at(x, y) - want));
            }
        EXPECT_LE(worst, fill >= 0 ? 0 : noiseTolerance) << "fill " << fill;
        // The padding after each row and the row after the last are untouched.
        for (int32_t y = 0; y <= k.dstH; ++y)
            for (int32_t x = y < k.dstH ? k.dstW : 0; x < dst.stride; ++x)
                ASSERT_EQ(dst.at(x, y), 0xA5) << "byte " << x << "," << y << " written";
    }
}

INSTANTIATE_TEST_SUITE_P(
    Ratios, PlaneByArea,
    ::testing::Values(ScaleCase{1280, 720, 640, 480},  // wall of 4:3 tiles from 720p: x halved, y by 2/3
                      ScaleCase{1920, 1080, 640, 480}, ScaleCase{960, 540, 320, 240}, ScaleCase{640, 720, 320, 240}, ScaleCase{960, 1080, 320, 180}, ScaleCase{1280, 1440, 640, 360},
                      ScaleCase{1920, 1080, 480, 270}, ScaleCase{2560, 1440, 320, 360}, ScaleCase{48, 28, 48, 7},
                      ScaleCase{1280, 360, 640, 480},  // narrower but taller
                      ScaleCase{64, 1, 8, 1}, ScaleCase{3, 4, 1, 1}, ScaleCase{6, 1, 1, 15}, ScaleCase{1536, 8, 256, 2}, ScaleCase{1, 1, 1, 1},
                      ScaleCase{641, 479, 641, 241}),
    [](const auto& info) {
        const ScaleCase& k = info.param;
        return std::to_string(k.srcW) + "x" + std::to_string(k.srcH) + "_to_" + std::to_string(k.dstW) + "x" +
               std::to_string(k.dstH);
    });

TEST(PlaneByArea, RefusesSizesItCannotScaleAndWritesNothing) {
    const ScaleCase refused[] = {
        {1920, 1080, 1280, 720},  // 1.5 across
        {1000, 100, 200, 100},    // five columns to one
        {700, 100, 100, 100},     // seven
        {900, 100, 100, 100},     // nine
        {640, 480, 1280, 480},    // wider
        {64, 17, 32, 4},          // more than 4 rows to one, two columns to one
        {96, 25, 32, 4},          // more than 6 rows to one
        {0, 10, 0, 10},
        {10, 0, 10, 0},
        {10, 10, -10, 10},
    };
    for (const ScaleCase& k : refused) {
        std::vector<uint8_t> src(4096, 9), dst(4096, 0xA5);
        std::vector<uint16_t> row(4096);
        EXPECT_FALSE(ScalePlaneByArea(src.data(), 64, k.srcW, k.srcH, dst.data(), 64, k.dstW, k.dstH, row.data()))
            << k.srcW << "x" << k.srcH << " to " << k.dstW << "x" << k.dstH;
        EXPECT_EQ(std::count(dst.begin(), dst.end(), 0xA5), 4096);
    }
}

}  // namespace
}  // namespace tamsk::testing
