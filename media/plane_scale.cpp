#include "media/plane_scale.h"

#include <algorithm>
#include <cstddef>

// Built with the loop vectoriser on (see CMakeLists.txt): the loops below
// are written for it, with one store per pixel and no aliasing.

namespace tamsk {

int32_t PlaneRowTaps(int32_t y, int32_t srcH, int32_t dstH, int32_t unit, int32_t* first, int32_t* weights) {
    if (srcH <= 0 || dstH <= 0 || y < 0 || y >= dstH || unit <= 0) return 0;
    if (dstH >= srcH) {
        // Growing: the row centre's place in the source, in 1/unit rows.
        int64_t pos = (static_cast<int64_t>(2 * y + 1) * srcH - dstH) * unit / (2 * static_cast<int64_t>(dstH));
        if (pos < 0) pos = 0;
        int32_t row = static_cast<int32_t>(pos / unit), f = static_cast<int32_t>(pos % unit);
        if (row >= srcH - 1) {
            row = srcH - 1;
            f = 0;
        }
        *first = row;
        weights[0] = unit - f;
        weights[1] = f;
        return f ? 2 : 1;
    }
    // Reducing: output row y covers source rows [y, y + 1) * srcH / dstH,
    // counted here in 1/dstH of a source row.
    const int64_t start = static_cast<int64_t>(y) * srcH, end = start + srcH;
    int32_t row = static_cast<int32_t>(start / dstH);
    const int32_t last = static_cast<int32_t>((end - 1) / dstH);
    if (last - row + 1 > kMaxPlaneTaps) return 0;
    int32_t n = 0, given = 0, largest = 0;
    *first = row;
    for (; row <= last; ++row, ++n) {
        int64_t lo = std::max<int64_t>(start, static_cast<int64_t>(row) * dstH);
        int64_t hi = std::min<int64_t>(end, static_cast<int64_t>(row + 1) * dstH);
        weights[n] = static_cast<int32_t>(((hi - lo) * unit * 2 + srcH) / (2 * static_cast<int64_t>(srcH)));
        given += weights[n];
        if (weights[n] > weights[largest]) largest = n;
    }
    // What the rounding lost or added goes to the row that weighs most.
    weights[largest] += unit - given;
    return n;
}

namespace {

// The weighted sum of n rows into row (weights adding up to at most 256:
// at most 65280 a pixel).
[[gnu::always_inline]] inline void SumRows(const uint8_t* const* rows, const int32_t* weights, int32_t n, int32_t w,
                                           uint16_t* __restrict row) {
    int32_t t;
    if (n >= 2) {
        const uint8_t* __restrict a = rows[0];
        const uint8_t* __restrict b = rows[1];
        const uint16_t wa = static_cast<uint16_t>(weights[0]), wb = static_cast<uint16_t>(weights[1]);
        for (int32_t x = 0; x < w; ++x) row[x] = static_cast<uint16_t>(a[x] * wa + b[x] * wb);
        t = 2;
    } else {
        const uint8_t* __restrict a = rows[0];
        const uint16_t wa = static_cast<uint16_t>(weights[0]);
        for (int32_t x = 0; x < w; ++x) row[x] = static_cast<uint16_t>(a[x] * wa);
        t = 1;
    }
    for (; t + 1 < n; t += 2) {
        const uint8_t* __restrict a = rows[t];
        const uint8_t* __restrict b = rows[t + 1];
        const uint16_t wa = static_cast<uint16_t>(weights[t]), wb = static_cast<uint16_t>(weights[t + 1]);
        for (int32_t x = 0; x < w; ++x) row[x] = static_cast<uint16_t>(row[x] + a[x] * wa + b[x] * wb);
    }
    if (t < n) {
        const uint8_t* __restrict a = rows[t];
        const uint16_t wa = static_cast<uint16_t>(weights[t]);
        for (int32_t x = 0; x < w; ++x) row[x] = static_cast<uint16_t>(row[x] + a[x] * wa);
    }
}

// Rows weighted to 256 / K parts for one or two columns to one, whose sum
// then stays in 16 bits and is the mean in 1/256; 256 parts for more, whose
// sum of K columns times 2^24 / (256 K) is the mean in 1/2^24 (at most
// 65280 x 65536 < 2^32). Rounded to the nearest.
template <int K>
[[gnu::always_inline]] inline void ScaleRows(const uint8_t* src, int srcStride, int32_t srcW, int32_t srcH,
                                             uint8_t* dst, int dstStride, int32_t dstW, int32_t dstH,
                                             uint16_t* sums) {
    constexpr int32_t kUnit = K <= 2 ? 256 / K : 256;
    int32_t weights[kMaxPlaneTaps];
    const uint8_t* rows[kMaxPlaneTaps];
    for (int32_t y = 0; y < dstH; ++y) {
        int32_t first = 0;
        int32_t n = PlaneRowTaps(y, srcH, dstH, kUnit, &first, weights);
        for (int32_t t = 0; t < n; ++t) rows[t] = src + static_cast<ptrdiff_t>(first + t) * srcStride;
        SumRows(rows, weights, n, srcW, sums);
        const uint16_t* __restrict in = sums;
        uint8_t* __restrict out = dst + static_cast<ptrdiff_t>(y) * dstStride;
        if constexpr (K <= 2) {
            for (int32_t x = 0; x < dstW; ++x) {
                uint16_t s = 128;
                for (int32_t i = 0; i < K; ++i) s = static_cast<uint16_t>(s + in[x * K + i]);
                out[x] = static_cast<uint8_t>(s >> 8);
            }
        } else {
            constexpr uint32_t kInverse = 65536 / K, kHalf = 1u << 23;
            for (int32_t x = 0; x < dstW; ++x) {
                uint32_t s = 0;
                for (int32_t i = 0; i < K; ++i) s += in[x * K + i];
                out[x] = static_cast<uint8_t>((s * kInverse + kHalf) >> 24);
            }
        }
    }
}

}  // namespace

// On x86 made for the vector width of the machine it runs on as well as
// for the baseline one. Not under ThreadSanitizer: the clones' resolver
// runs while the program is being loaded, before the sanitizer's runtime
// is up, and its instrumented code would crash there.
#if (defined(__x86_64__) || defined(__i386__)) && !defined(__SANITIZE_THREAD__)
#define TAMSK_WIDEST_VECTORS __attribute__((target_clones("avx2", "default")))
#else
#define TAMSK_WIDEST_VECTORS
#endif

TAMSK_WIDEST_VECTORS bool ScalePlaneByArea(const uint8_t* src, int srcStride, int32_t srcW, int32_t srcH,
                                           uint8_t* dst, int dstStride, int32_t dstW, int32_t dstH, uint16_t* row) {
    if (!src || !dst || !row || srcW <= 0 || srcH <= 0 || dstW <= 0 || dstH <= 0 || srcW % dstW != 0) return false;
    const int32_t rowsToOne = srcW / dstW <= 2 ? kMaxPlaneRatioNarrow : kMaxPlaneRatio;
    if (srcH > static_cast<int64_t>(dstH) * rowsToOne) return false;
    switch (srcW / dstW) {
    case 1: ScaleRows<1>(src, srcStride, srcW, srcH, dst, dstStride, dstW, dstH, row); return true;
    case 2: ScaleRows<2>(src, srcStride, srcW, srcH, dst, dstStride, dstW, dstH, row); return true;
    case 3: ScaleRows<3>(src, srcStride, srcW, srcH, dst, dstStride, dstW, dstH, row); return true;
    case 4: ScaleRows<4>(src, srcStride, srcW, srcH, dst, dstStride, dstW, dstH, row); return true;
    case 6: ScaleRows<6>(src, srcStride, srcW, srcH, dst, dstStride, dstW, dstH, row); return true;
    case 8: ScaleRows<8>(src, srcStride, srcW, srcH, dst, dstStride, dstW, dstH, row); return true;
    default: return false;
    }
}

}  // namespace tamsk
