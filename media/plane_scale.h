// Scaling one 8-bit picture plane to a size whose width divides its own.
#pragma once

#include <cstdint>

namespace tamsk {

// Most source rows one output row may draw on, and the most rows
// ScalePlaneByArea reduces to one: 4 where one or two columns make a pixel
// (whose rows are weighted in 128 parts), 6 for more (256 parts); beyond
// that the weights grow too coarse.
constexpr int32_t kMaxPlaneTaps = 16;
constexpr int32_t kMaxPlaneRatioNarrow = 4;
constexpr int32_t kMaxPlaneRatio = 6;

// Scales a srcW x srcH plane to dstW x dstH when srcW is 1, 2, 3, 4, 6 or 8
// times dstW and srcH at most kMaxPlaneRatio (kMaxPlaneRatioNarrow) times
// dstH. Each output pixel is the mean of the source pixels its area covers
// (rows that it covers in part count by how much), or, where the plane
// grows in height, the two nearest rows interpolated. row holds srcW values
// between calls. False, with nothing written, for any other sizes.
bool ScalePlaneByArea(const uint8_t* src, int srcStride, int32_t srcW, int32_t srcH, uint8_t* dst, int dstStride,
                      int32_t dstW, int32_t dstH, uint16_t* row);

// The source rows output row y of a plane scaled from srcH to dstH rows
// draws on: the first one, and the weights of those from it on, which add
// up to unit. Returns how many there are (at most kMaxPlaneTaps; false
// sizes give 0).
int32_t PlaneRowTaps(int32_t y, int32_t srcH, int32_t dstH, int32_t unit, int32_t* first, int32_t* weights);

}  // namespace tamsk
