// The painter core: the one pixel-write path and the figures built on it.
#include "platform/gdi/painter.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <vector>

namespace tamsk::gdi {

namespace {

// A binary raster mode on one channel: R2 mode m is the truth table m - 1,
// bit (2 * pen bit + destination bit) giving the result.
inline uint8_t ApplyRop(int rop, uint8_t dst, uint8_t pen) {
    unsigned k = static_cast<unsigned>(rop - 1);
    unsigned d = dst, p = pen, out = 0;
    if (k & 1) out |= ~p & ~d;
    if (k & 2) out |= ~p & d;
    if (k & 4) out |= p & ~d;
    if (k & 8) out |= p & d;
    return static_cast<uint8_t>(out);
}

inline uint8_t Blend(uint8_t dst, uint8_t target, unsigned a) {
    return static_cast<uint8_t>((dst * (255 - a) + target * a + 127) / 255);
}

void FillCopy(uint8_t* d, size_t n, const Ink& k) {
    if (k.b == k.g && k.g == k.r) {
        std::memset(d, k.b, n * 3);
        return;
    }
    d[0] = k.b;
    d[1] = k.g;
    d[2] = k.r;
    // Double the written part until the run is full.
    size_t done = 3, total = n * 3;
    while (done < total) {
        size_t m = std::min(done, total - done);
        std::memcpy(d + done, d, m);
        done += m;
    }
}

void FillMask(uint8_t* d, size_t n, const Ink& k) {
    // Eight pixels are three 64-bit words of the repeating B, G, R pattern.
    uint8_t pattern[24];
    for (int i = 0; i < 8; ++i) {
        pattern[3 * i] = k.b;
        pattern[3 * i + 1] = k.g;
        pattern[3 * i + 2] = k.r;
    }
    uint64_t mask[3];
    std::memcpy(mask, pattern, sizeof mask);
    size_t i = 0;
    for (; i + 8 <= n; i += 8, d += 24) {
        uint64_t v[3];
        std::memcpy(v, d, sizeof v);
        v[0] &= mask[0];
        v[1] &= mask[1];
        v[2] &= mask[2];
        std::memcpy(d, v, sizeof v);
    }
    for (; i < n; ++i, d += 3) {
        d[0] &= k.b;
        d[1] &= k.g;
        d[2] &= k.r;
    }
}

}  // namespace

Ink MakeInk(COLORREF color, int32_t rop2) {
    Ink k;
    k.r = GetRValue(color);
    k.g = GetGValue(color);
    k.b = GetBValue(color);
    k.rop = static_cast<uint8_t>(rop2 >= 1 && rop2 <= 16 ? rop2 : R2_COPYPEN);
    return k;
}

void WriteRun(const Canvas& c, int64_t y, int64_t x0, int64_t x1, const Paint& paint) {
    if (!c.bits || y < 0 || y >= c.height) return;
    int64_t a = std::max<int64_t>(x0, 0);
    int64_t b = std::min<int64_t>(x1, c.width);
    if (a >= b) return;
    uint8_t* d = c.bits + y * c.pitch + a * 3;
    size_t n = static_cast<size_t>(b - a);
    size_t skip = static_cast<size_t>(a - x0);
    if (paint.pixels) {
        std::memmove(d, paint.pixels + skip * 3, n * 3);
        return;
    }
    const Ink& k = paint.ink;
    if (paint.cover) {
        const uint8_t* cov = paint.cover + skip;
        for (size_t i = 0; i < n; ++i, d += 3) {
            unsigned w = cov[i];
            if (w == 0) continue;
            uint8_t tb = ApplyRop(k.rop, d[0], k.b), tg = ApplyRop(k.rop, d[1], k.g), tr = ApplyRop(k.rop, d[2], k.r);
            if (w == 255) {
                d[0] = tb;
                d[1] = tg;
                d[2] = tr;
            } else {
                d[0] = Blend(d[0], tb, w);
                d[1] = Blend(d[1], tg, w);
                d[2] = Blend(d[2], tr, w);
            }
        }
        return;
    }
    switch (k.rop) {
        case R2_COPYPEN: FillCopy(d, n, k); return;
        case R2_MASKPEN: FillMask(d, n, k); return;
        case R2_NOP: return;
        default:
            for (size_t i = 0; i < n; ++i, d += 3) {
                d[0] = ApplyRop(k.rop, d[0], k.b);
                d[1] = ApplyRop(k.rop, d[1], k.g);
                d[2] = ApplyRop(k.rop, d[2], k.r);
            }
            return;
    }
}

// ---- Lines

void DrawLine(const Canvas& c, int64_t x0, int64_t y0, int64_t x1, int64_t y1, const Stroke& pen) {
    if (!pen.visible || !c.bits) return;
    const int64_t dx = x1 - x0, dy = y1 - y0;
    const int64_t adx = dx < 0 ? -dx : dx, ady = dy < 0 ? -dy : dy;
    const bool xMajor = adx >= ady;
    const int64_t major = xMajor ? adx : ady, minor = xMajor ? ady : adx;
    if (major == 0) return;  // a line of no length draws nothing
    const int64_t sMajor = (xMajor ? dx : dy) < 0 ? -1 : 1;
    const int64_t sMinor = (xMajor ? dy : dx) < 0 ? -1 : 1;
    const int64_t major0 = xMajor ? x0 : y0, minor0 = xMajor ? y0 : x0;
    const int64_t limit = xMajor ? c.width : c.height;

    // Only the steps whose major coordinate lies on the canvas can show.
    int64_t first = sMajor > 0 ? -major0 : major0 - (limit - 1);
    int64_t last = sMajor > 0 ? limit - 1 - major0 : major0;
    first = std::max<int64_t>(first, 0);
    last = std::min<int64_t>(last, major - 1);
    if (first > last) return;

    // Minor offset of step i: floor((2 i minor + major - 1) / (2 major)),
    // i.e. i * minor / major rounded, a tie towards the start.
    const int64_t den = 2 * major;
    const __int128 num = static_cast<__int128>(2) * first * minor + major - 1;
    int64_t k = static_cast<int64_t>(num / den);
    int64_t rem = static_cast<int64_t>(num % den);

    const int64_t lo = (pen.width - 1) / 2, hi = pen.width / 2;
    const Paint paint{pen.ink, nullptr, nullptr};

    for (int64_t i = first; i <= last;) {
        const int64_t mj = major0 + sMajor * i;
        const int64_t mn = minor0 + sMinor * k;
        int64_t steps = 1;
        if (xMajor && !pen.dotted) {
            // Steps until the row changes form one horizontal run.
            int64_t untilStep = minor == 0 ? last - i + 1 : (den - rem + 2 * minor - 1) / (2 * minor);
            steps = std::min(untilStep, last - i + 1);
            int64_t xa = mj, xb = mj + sMajor * (steps - 1);
            if (xa > xb) std::swap(xa, xb);
            for (int64_t o = -lo; o <= hi; ++o) WriteRun(c, mn + o, xa, xb + 1, paint);
        } else if (!pen.dotted || (i & 1) == 0) {
            if (xMajor) {
                for (int64_t o = -lo; o <= hi; ++o) WriteRun(c, mn + o, mj, mj + 1, paint);
            } else {
                WriteRun(c, mj, mn - lo, mn + hi + 1, paint);
            }
        }
        // Advance `steps` steps; the row can change only on the last of them.
        rem += 2 * minor * steps;
        if (rem >= den) {
            rem -= den;
            ++k;
        }
        i += steps;
    }
}

// ---- Rectangles and ellipses: figures of one span per row

namespace {

struct Span {
    int64_t l, r;  // inclusive; l > r is an empty row
};
constexpr Span kEmpty{std::numeric_limits<int64_t>::max() / 4, std::numeric_limits<int64_t>::min() / 4};

// Draws a convex figure given by its spans over rows [top, bottom): the pen
// takes the outermost layers, the brush the rest.
template <class SpanAt>
void DrawSpanFigure(const Canvas& c, int64_t top, int64_t bottom, int64_t left, SpanAt spanAt, const Stroke& pen,
                    const Ink* fill) {
    if (!c.bits || top >= bottom) return;
    // Without a pen the brush fills the whole figure.
    const int64_t w = pen.visible ? std::max<int32_t>(pen.width, 1) : 0;
    const int64_t y0 = std::max<int64_t>(top, 0), y1 = std::min<int64_t>(bottom, c.height);
    if (y0 >= y1) return;
    // Peeling w layers needs w rows more above and below the visible ones.
    const int64_t b0 = y0 - w, rows = (y1 - y0) + 2 * w;
    thread_local std::vector<Span> outer, inner, scratch;
    outer.resize(rows);
    for (int64_t i = 0; i < rows; ++i) {
        int64_t y = b0 + i;
        outer[i] = (y >= top && y < bottom) ? spanAt(y) : kEmpty;
        if (outer[i].l > outer[i].r) outer[i] = kEmpty;
    }
    inner = outer;
    for (int64_t layer = 1; layer <= w; ++layer) {
        scratch = inner;
        for (int64_t i = layer; i < rows - layer; ++i) {
            inner[i].l = std::max({scratch[i].l + 1, scratch[i - 1].l, scratch[i + 1].l});
            inner[i].r = std::min({scratch[i].r - 1, scratch[i - 1].r, scratch[i + 1].r});
        }
    }

    const Paint penPaint{pen.ink, nullptr, nullptr};
    for (int64_t y = y0; y < y1; ++y) {
        const Span o = outer[y - b0], in = inner[y - b0];
        if (o.l > o.r) continue;
        const bool hasInside = in.l <= in.r;
        auto piece = [&](int64_t a, int64_t b) {
            if (a > b) return;
            if (!pen.dotted) {
                WriteRun(c, y, a, b + 1, penPaint);
            } else if (b - a + 1 > w) {
                int64_t s = std::max<int64_t>(a, -1);
                s += (s - left) & 1;
                int64_t e = std::min<int64_t>(b, c.width);
                for (int64_t x = s; x <= e; x += 2) WriteRun(c, y, x, x + 1, penPaint);
            } else if (((y - top) & 1) == 0) {
                WriteRun(c, y, a, b + 1, penPaint);
            }
        };
        if (!hasInside) {
            piece(o.l, o.r);
            continue;
        }
        piece(o.l, in.l - 1);
        piece(in.r + 1, o.r);
        if (fill) WriteRun(c, y, in.l, in.r + 1, Paint{*fill, nullptr, nullptr});
    }
}

// Largest m >= 0 with m^2 * b2^2 <= a2^2 * (b2^2 - v^2), for |v| < b2.
int64_t EllipseHalfSpan(int64_t a2, int64_t b2, int64_t v) {
    const int64_t av = v < 0 ? -v : v;
    long double s = static_cast<long double>(b2 - av) * static_cast<long double>(b2 + av);
    long double mf = std::floor(static_cast<long double>(a2) * std::sqrt(s) / static_cast<long double>(b2));
    int64_t m = static_cast<int64_t>(std::min<long double>(mf, static_cast<long double>(a2)));
    if (m < 0) m = 0;
    constexpr int64_t kExact = int64_t{1} << 31;
    if (a2 < kExact && b2 < kExact) {
        // Settle the rounding exactly: every product fits in 124 bits.
        using U = unsigned __int128;
        const U rhs = static_cast<U>(a2) * a2 * static_cast<U>(b2 * b2 - av * av);
        const U bb = static_cast<U>(b2) * b2;
        while (m > 0 && static_cast<U>(m) * m * bb > rhs) --m;
        while (m < a2 && static_cast<U>(m + 1) * (m + 1) * bb <= rhs) ++m;
    }
    return m;
}

inline int64_t FloorDiv2(int64_t n) { return n >= 0 ? n / 2 : -((-n + 1) / 2); }
inline int64_t CeilDiv2(int64_t n) { return -FloorDiv2(-n); }

}  // namespace

void DrawRectangle(const Canvas& c, int64_t l, int64_t t, int64_t r, int64_t b, const Stroke& pen,
                   const Ink* fill) {
    if (l >= r || t >= b) return;
    const int64_t w = pen.visible ? std::max<int32_t>(pen.width, 1) : 1;
    const int64_t lo = (w - 1) / 2, hi = w / 2;
    const int64_t L = l - lo, R = r - 1 + hi;
    DrawSpanFigure(
        c, t - lo, b + hi, L, [&](int64_t) { return Span{L, R}; }, pen, fill);
}

void DrawEllipse(const Canvas& c, int64_t l, int64_t t, int64_t r, int64_t b, const Stroke& pen,
                 const Ink* fill) {
    if (l >= r || t >= b) return;
    const int64_t w = pen.visible ? std::max<int32_t>(pen.width, 1) : 1;
    const int64_t lo = (w - 1) / 2, hi = w / 2;
    // The figure's box [L, R) x [T, B); centre and semi-axes doubled, so that
    // all of them are integers.
    const int64_t L = l - lo, R = r + hi, T = t - lo, B = b + hi;
    const int64_t a2 = R - L, b2 = B - T, cx2 = L + R - 1, cy2 = T + B - 1;
    DrawSpanFigure(
        c, T, B, L,
        [&](int64_t y) {
            const int64_t m = EllipseHalfSpan(a2, b2, 2 * y - cy2);
            return Span{CeilDiv2(cx2 - m), FloorDiv2(cx2 + m)};
        },
        pen, fill);
}

// ---- Polygons

namespace {

// ceil(n / d) for d > 0.
int64_t CeilDiv(__int128 n, __int128 d) {
    __int128 q = n / d;
    if (n % d != 0 && n > 0) ++q;
    return static_cast<int64_t>(q);
}

}  // namespace

void FillPolygon(const Canvas& c, const POINT* points, int32_t count, const Ink& fill) {
    if (!c.bits || !points || count < 3) return;
    int64_t ymin = points[0].y, ymax = points[0].y;
    for (int32_t i = 1; i < count; ++i) {
        ymin = std::min<int64_t>(ymin, points[i].y);
        ymax = std::max<int64_t>(ymax, points[i].y);
    }
    const int64_t y0 = std::max<int64_t>(ymin, 0), y1 = std::min<int64_t>(ymax, c.height);
    thread_local std::vector<int64_t> keys;
    const Paint paint{fill, nullptr, nullptr};
    for (int64_t y = y0; y < y1; ++y) {
        keys.clear();
        for (int32_t i = 0; i < count; ++i) {
            const POINT& p = points[i];
            const POINT& q = points[i + 1 == count ? 0 : i + 1];
            int64_t xa = p.x, ya = p.y, xb = q.x, yb = q.y;
            if (ya == yb) continue;
            if (ya > yb) {
                std::swap(xa, xb);
                std::swap(ya, yb);
            }
            if (y < ya || y >= yb) continue;  // the row's centre line y + 0.5 misses it
            // The first pixel whose centre is at or right of the crossing:
            // ceil(X - 0.5) with X = xa + (y + 0.5 - ya) (xb - xa) / (yb - ya).
            const __int128 d = yb - ya;
            const __int128 n = static_cast<__int128>(2 * xa - 1) * d + static_cast<__int128>(2 * y + 1 - 2 * ya) * (xb - xa);
            keys.push_back(CeilDiv(n, 2 * d));
        }
        std::sort(keys.begin(), keys.end());
        for (size_t i = 0; i + 1 < keys.size(); i += 2) WriteRun(c, y, keys[i], keys[i + 1], paint);
    }
}

// ---- Block copies

void CopyBlock(const Canvas& dst, int64_t x, int64_t y, int64_t w, int64_t h, const Canvas& src, int64_t sx,
               int64_t sy) {
    if (!dst.bits || !src.bits || w <= 0 || h <= 0) return;
    // Offsets into the block that both canvases hold.
    const int64_t c0 = std::max<int64_t>({0, -x, -sx});
    const int64_t c1 = std::min<int64_t>({w, dst.width - x, src.width - sx});
    const int64_t r0 = std::max<int64_t>({0, -y, -sy});
    const int64_t r1 = std::min<int64_t>({h, dst.height - y, src.height - sy});
    if (c0 >= c1 || r0 >= r1) return;
    // Within one canvas, copy rows in the order that reads each before it is
    // overwritten.
    const bool upwards = dst.bits == src.bits && y > sy;
    for (int64_t n = 0; n < r1 - r0; ++n) {
        const int64_t row = upwards ? r1 - 1 - n : r0 + n;
        Paint p;
        p.pixels = src.bits + (sy + row) * src.pitch + (sx + c0) * 3;
        WriteRun(dst, y + row, x + c0, x + c1, p);
    }
}

}  // namespace tamsk::gdi
