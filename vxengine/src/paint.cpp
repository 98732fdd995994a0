// Painting the trimap: the round brush, the flood fill and the two colour
// brushes.
//
// The brush is a capsule: every pixel whose centre lies within radius + 0.5
// of the segment. It is rasterised row by row as one x-interval per row,
// computed in closed form, so a stroke costs only the pixels it covers. The
// segment is first clipped (in double precision, exact for any int input) to
// the buffer grown by the brush reach, so far-outside coordinates cost
// nothing and never overflow.
#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <vector>

#include "common.h"

namespace {

// Byte written for a trimap class code, or -1 for codes that paint nothing.
int classByte(int classCode) {
    switch (classCode) {
        case VX_TM_KEEP:
            return vx::kKeep;
        case VX_TM_CUT:
            return vx::kCut;
        case VX_TM_COMPUTE:
            return vx::kComputeFill;
        default:
            return -1;
    }
}

// Closed interval [lo, hi] of x where k0 + k * x lies in [a, b]; false when
// empty.
bool linearRange(double k0, double k, double a, double b, double& lo, double& hi) {
    if (k == 0.0) {
        if (k0 < a || k0 > b) return false;
        lo = -INFINITY;
        hi = INFINITY;
        return true;
    }
    double t0 = (a - k0) / k, t1 = (b - k0) / k;
    if (t0 > t1) std::swap(t0, t1);
    lo = t0;
    hi = t1;
    return true;
}

class Capsule {
  public:
    // Prepares the brush of `radius` along (x0, y0)-(x1, y1) over a w x h
    // buffer. Returns false when it cannot reach the buffer at all.
    bool setup(long long x0, long long y0, long long x1, long long y1, long long radius, int w,
               int h) {
        w_ = w;
        reach_ = double(std::max(0LL, radius)) + 0.5;
        // Clip to the buffer grown by more than the reach: a pixel centre
        // within reach of the segment has its nearest segment point inside
        // this box, so the clipped segment covers exactly the same pixels.
        const double m = reach_ + 1.0;
        const double bx0 = -m, by0 = -m, bx1 = double(w - 1) + m, by1 = double(h - 1) + m;
        const double ax = double(x0), ay = double(y0);
        const double dx = double(x1) - ax, dy = double(y1) - ay;
        double t0 = 0.0, t1 = 1.0;
        // Liang-Barsky: each of the four edges as p * t <= q.
        const double p[4] = {-dx, dx, -dy, dy};
        const double q[4] = {ax - bx0, bx1 - ax, ay - by0, by1 - ay};
        for (int i = 0; i < 4; ++i) {
            if (p[i] == 0.0) {
                if (q[i] < 0.0) return false;
                continue;
            }
            const double t = q[i] / p[i];
            if (p[i] < 0.0)
                t0 = std::max(t0, t);
            else
                t1 = std::min(t1, t);
            if (t0 > t1) return false;
        }
        ax_ = ax + t0 * dx;
        ay_ = ay + t0 * dy;
        bx_ = ax + t1 * dx;
        by_ = ay + t1 * dy;
        dx_ = bx_ - ax_;
        dy_ = by_ - ay_;
        len_ = std::sqrt(dx_ * dx_ + dy_ * dy_);

        const double top = std::floor(std::min(ay_, by_) - reach_) - 1.0;
        const double bottom = std::ceil(std::max(ay_, by_) + reach_) + 1.0;
        rowBegin_ = int(std::clamp(top, 0.0, double(h)));
        rowEnd_ = int(std::clamp(bottom + 1.0, 0.0, double(h)));
        return rowBegin_ < rowEnd_;
    }

    // Pixels [xs, xe] of row y inside the brush, clipped to the buffer;
    // false when none.
    bool span(int y, int& xs, int& xe) const {
        const double py = double(y);
        double lo = INFINITY, hi = -INFINITY;
        const double r2 = reach_ * reach_;
        auto disc = [&](double cx, double cy) {
            const double d = py - cy;
            const double s = r2 - d * d;
            if (s < 0.0) return;
            const double half = std::sqrt(s);
            lo = std::min(lo, cx - half);
            hi = std::max(hi, cx + half);
        };
        disc(ax_, ay_);
        disc(bx_, by_);
        if (len_ > 0.0) {
            // Points (ax + u, y) whose projection falls on the segment and
            // whose distance to its line is within reach.
            const double ry = py - ay_;
            double l0, h0, l1, h1;
            const double l2 = dx_ * dx_ + dy_ * dy_;
            if (linearRange(ry * dy_, dx_, 0.0, l2, l0, h0) &&
                linearRange(-ry * dx_, dy_, -reach_ * len_, reach_ * len_, l1, h1)) {
                const double a = std::max(l0, l1), b = std::min(h0, h1);
                if (a <= b) {
                    lo = std::min(lo, ax_ + a);
                    hi = std::max(hi, ax_ + b);
                }
            }
        }
        if (!(lo <= hi)) return false;
        // Pixel centres on the boundary count as inside; the tolerance keeps
        // exact ties from depending on rounding, so the shape stays symmetric.
        constexpr double kEps = 1e-7;
        const double a = std::ceil(lo - kEps), b = std::floor(hi + kEps);
        if (b < 0.0 || a > double(w_ - 1) || a > b) return false;
        xs = int(std::max(a, 0.0));
        xe = int(std::min(b, double(w_ - 1)));
        return true;
    }

    // Calls fn(y, xs, xe) for every covered row, rows in parallel when the
    // brush is large. Returns true when any pixel was covered.
    template <class Fn>
    bool forEachSpan(Fn&& fn) const {
        const long long rows = rowEnd_ - rowBegin_;
        const long long chunk = std::max(1LL, (1LL << 16) / (long long)w_);
        const long long chunks = (rows + chunk - 1) / chunk;
        std::vector<uint8_t> hit(size_t(std::max(0LL, chunks)), 0);
        vx::parallelChunks(rows, chunk, [&](long long r0, long long r1) {
            bool any = false;
            for (long long r = r0; r < r1; ++r) {
                const int y = rowBegin_ + int(r);
                int xs, xe;
                if (!span(y, xs, xe)) continue;
                fn(y, xs, xe);
                any = true;
            }
            if (any) hit[size_t(r0 / chunk)] = 1;
        });
        return std::find(hit.begin(), hit.end(), 1) != hit.end();
    }

  private:
    int w_ = 0;
    double reach_ = 0.5;
    double ax_ = 0, ay_ = 0, bx_ = 0, by_ = 0, dx_ = 0, dy_ = 0, len_ = 0;
    int rowBegin_ = 0, rowEnd_ = 0;
};

// Checks the record of a brush call (planes at the region's top-left pixel,
// spanning regionWidth x regionHeight, the region inside the image).
bool brushRecordOk(const VXPSStructMsk2* rec) {
    if (!rec) {
        vx::setLastError("null record");
        return false;
    }
    if (!rec->plane0 || !rec->plane1) {
        vx::setLastError("plane 0 and plane 1 are required");
        return false;
    }
    if (rec->width <= 0 || rec->height <= 0 || rec->regionWidth <= 0 || rec->regionHeight <= 0) {
        vx::setLastError("image and region sizes must be positive");
        return false;
    }
    if ((long long)rec->stride0 < 4LL * rec->regionWidth ||
        (long long)rec->stride1 < (long long)rec->regionWidth) {
        vx::setLastError("plane stride shorter than a region row");
        return false;
    }
    if (rec->regionX < 0 || rec->regionY < 0 ||
        (long long)rec->regionX + rec->regionWidth > rec->width ||
        (long long)rec->regionY + rec->regionHeight > rec->height) {
        vx::setLastError("region not inside the image");
        return false;
    }
    return true;
}

// Fill classes of vxFloodFillAlpha.
enum FillClass : uint8_t { kClassKeep, kClassCut, kClassLow, kClassHigh, kClassMid };

FillClass fillClassOf(int v, int upper, int lower) {
    if (v == vx::kKeep) return kClassKeep;
    if (v == vx::kCut) return kClassCut;
    const int e = v & 0xFE;
    const int a = e + (e >> 7);  // the displayed 0..255 scale of the thresholds
    if (a <= lower) return kClassLow;
    if (a >= upper) return kClassHigh;
    return kClassMid;
}

}  // namespace

extern "C" {

VX_API int vxDrawLine8u(unsigned char* mask, int stride, int w, int h, int x0, int y0, int x1,
                        int y1, int radius, int classCode, int classCode2) {
    if (!vx::validBuffer(mask, w, h, stride, 1)) return 0;
    const int value = classByte(classCode);
    if (value < 0 || classCode2 != classCode) return 0;
    Capsule cap;
    if (!cap.setup(x0, y0, x1, y1, radius, w, h)) return 0;
    const auto M = vx::makeView<uint8_t>(mask, w, h, stride);
    const bool painted = cap.forEachSpan([&](int y, int xs, int xe) {
        uint8_t* row = M.row(y);
        std::fill(row + xs, row + xe + 1, uint8_t(value));
    });
    return painted ? 1 : 0;
}

VX_API int vxFloodFillAlpha(unsigned char* mask, int stride, int w, int h, int x, int y, int upper,
                            int lower, int classCode, int flags, int out[4]) {
    (void)flags;  // reserved
    if (out) out[0] = out[1] = out[2] = out[3] = 0;
    if (!vx::validBuffer(mask, w, h, stride, 1)) return 0;
    const int value = classByte(classCode);
    if (value < 0) return 0;
    if (x < 0 || y < 0 || x >= w || y >= h) return 0;
    const auto M = vx::makeView<uint8_t>(mask, w, h, stride);

    bool member[256];
    const FillClass seedClass = fillClassOf(M.at(x, y), upper, lower);
    for (int v = 0; v < 256; ++v) member[v] = fillClassOf(v, upper, lower) == seedClass;
    // When the fill byte is itself a member (KEEP over KEEP, COMPUTE over
    // estimates of its own class) painted pixels stay members, so a visited
    // bitmap keeps the fill from walking them again. KEEP over KEEP and CUT
    // over CUT cannot change anything.
    const bool revisits = member[value];
    if (revisits && (seedClass == kClassKeep || seedClass == kClassCut)) return 0;
    std::vector<uint64_t> visited;
    if (revisits) visited.assign((size_t(w) * size_t(h) + 63) / 64, 0);
    auto isVisited = [&](int px, int py) {
        const size_t i = size_t(py) * size_t(w) + size_t(px);
        return (visited[i >> 6] >> (i & 63)) & 1;
    };
    auto inside = [&](int px, int py) {
        return member[M.at(px, py)] && !(revisits && isVisited(px, py));
    };

    int bx0 = INT_MAX, by0 = INT_MAX, bx1 = -1, by1 = -1;
    struct Seed {
        int x, y;
    };
    std::vector<Seed> stack;
    stack.push_back({x, y});
    while (!stack.empty()) {
        const Seed s = stack.back();
        stack.pop_back();
        if (!inside(s.x, s.y)) continue;
        int l = s.x, r = s.x;
        while (l > 0 && inside(l - 1, s.y)) --l;
        while (r < w - 1 && inside(r + 1, s.y)) ++r;
        uint8_t* row = M.row(s.y);
        int cl = INT_MAX, cr = -1;  // changed part of the span
        for (int i = l; i <= r; ++i) {
            if (revisits) {
                const size_t k = size_t(s.y) * size_t(w) + size_t(i);
                visited[k >> 6] |= uint64_t(1) << (k & 63);
            }
            if (row[i] != value) {
                row[i] = uint8_t(value);
                cl = std::min(cl, i);
                cr = i;
            }
        }
        if (cr >= 0) {
            bx0 = std::min(bx0, cl);
            bx1 = std::max(bx1, cr);
            by0 = std::min(by0, s.y);
            by1 = std::max(by1, s.y);
        }
        // One seed per run of fillable pixels in the rows above and below.
        for (int ny = s.y - 1; ny <= s.y + 1; ny += 2) {
            if (ny < 0 || ny >= h) continue;
            bool inRun = false;
            for (int i = l; i <= r; ++i) {
                const bool in = inside(i, ny);
                if (in && !inRun) stack.push_back({i, ny});
                inRun = in;
            }
        }
    }
    if (bx1 < 0) return 0;
    if (out) {
        out[0] = bx0;
        out[1] = by0;
        out[2] = bx1 - bx0 + 1;
        out[3] = by1 - by0 + 1;
    }
    return 1;
}

VX_API int vxHairSelect(VXPSStructMsk2* rec, int x0, int y0, int x1, int y1, int radius) {
    vx::clearLastError();
    if (!brushRecordOk(rec)) return VX_ERR_ENGINE;
    if (!rec->color1 || !rec->color2) {
        vx::setLastError("the dual-colour brush needs color1 and color2");
        return VX_ERR_ENGINE;
    }
    // Foreground minus background colour, R, G, B.
    const int fr = rec->color1[0] - rec->color2[0];
    const int fgc = rec->color1[1] - rec->color2[1];
    const int fb = rec->color1[2] - rec->color2[2];
    const long long den = (long long)fr * fr + (long long)fgc * fgc + (long long)fb * fb;
    if (den == 0) return 0;  // one colour: no line to project on
    const int br = rec->color2[0], bgc = rec->color2[1], bb = rec->color2[2];

    const int w = rec->regionWidth, h = rec->regionHeight;
    Capsule cap;
    if (!cap.setup(x0, y0, x1, y1, radius, w, h)) return 0;
    const auto img = vx::makeView<uint8_t>(rec->plane0, w, h, rec->stride0);
    const auto M = vx::makeView<uint8_t>(rec->plane1, w, h, rec->stride1);
    const bool painted = cap.forEachSpan([&](int y, int xs, int xe) {
        const uint8_t* src = img.row(y);
        uint8_t* m = M.row(y);
        for (int i = xs; i <= xe; ++i) {
            if (vx::isFixed(m[i])) continue;
            uint32_t p;
            std::memcpy(&p, src + 4 * size_t(i), 4);  // rows need not be 4-byte aligned
            long long num = (long long)(vx::chR(p) - br) * fr +
                            (long long)(vx::chG(p) - bgc) * fgc + (long long)(vx::chB(p) - bb) * fb;
            num = std::clamp(num, 0LL, den);
            // round(127 * num / den) * 2: the even byte of alpha num / den.
            const long long q = (254 * num + den) / (2 * den);
            m[i] = uint8_t(q * 2);
        }
    });
    return painted ? 1 : 0;
}

VX_API int vxColorRangeSelect(VXPSStructMsk2* rec, int x0, int y0, int x1, int y1, int radius,
                              const unsigned char* rgb, int range, int isForeground) {
    vx::clearLastError();
    if (!brushRecordOk(rec)) return VX_ERR_ENGINE;
    if (!rgb) {
        vx::setLastError("the colour brush needs a colour");
        return VX_ERR_ENGINE;
    }
    // A colour matches when its Euclidean R, G, B distance to rgb is at most
    // 4 * range (the largest possible distance is 441).
    const long long reach = 4LL * std::clamp(range, 0, 1000);
    const long long reach2 = reach * reach;
    const int cr = rgb[0], cg = rgb[1], cb = rgb[2];
    const uint8_t value = isForeground ? vx::kKeep : vx::kCut;

    const int w = rec->regionWidth, h = rec->regionHeight;
    Capsule cap;
    if (!cap.setup(x0, y0, x1, y1, radius, w, h)) return 0;
    const auto img = vx::makeView<uint8_t>(rec->plane0, w, h, rec->stride0);
    const auto M = vx::makeView<uint8_t>(rec->plane1, w, h, rec->stride1);
    const bool painted = cap.forEachSpan([&](int y, int xs, int xe) {
        const uint8_t* src = img.row(y);
        uint8_t* m = M.row(y);
        for (int i = xs; i <= xe; ++i) {
            uint32_t p;
            std::memcpy(&p, src + 4 * size_t(i), 4);  // rows need not be 4-byte aligned
            const long long dr = vx::chR(p) - cr, dg = vx::chG(p) - cg, db = vx::chB(p) - cb;
            if (dr * dr + dg * dg + db * db <= reach2) m[i] = value;
        }
    });
    return painted ? 1 : 0;
}

}  // extern "C"
