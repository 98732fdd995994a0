// Fast foreground estimation by blur fusion.
//
// One pass: with window sums over a box of radius R,
//   Fb = sum(a F) / sum(a),  Bb = sum((1-a) B) / sum(1-a)
//   F' = Fb + a (I - a Fb - (1-a) Bb),  B' = Bb + (1-a) (I - a Fb - (1-a) Bb)
// clipped to 0..255 (the second pass's F to the range the compositing
// equation allows, see feasibleForeground). The first pass starts from
// F = B = I with a large radius (known colours reach across the band); the
// second uses the first pass's F and B with a small radius, which restores
// local colour detail.
//
// The radii follow the band's thickness (twice its area over its boundary
// length), since the first pass must see known colours from the middle of
// the band whatever the picture size.
//
// KEEP pixels are F = I with a = 1 and CUT pixels B = I with a = 0 in both
// passes, so first-pass values are only needed at COMPUTE pixels. The first
// pass reads one summed-area table of block sums (blocks of s x s pixels, s
// chosen so the table stays small; s = 1 on ordinary pictures, where the
// windows are exact) and interpolates window sums bilinearly between block
// centres. The second pass runs on tiles of the band, each with its own
// double-precision table over the tile and a halo of the small radius, so the
// bytes never depend on the thread count.
#include <omp.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <new>

#include "recover.h"

namespace vx {
namespace recover {
namespace {

// Radii per unit band thickness, and their ranges (the minima are the radii
// that suit a picture of about a megapixel).
constexpr double kR1PerThickness = 3.0, kR2PerThickness = 0.25;
constexpr int kMinR1 = 90, kMaxR1 = 1000;
constexpr int kMinR2 = 6, kMaxR2 = 32;
constexpr int kTile = 256;                          // second-pass tile side
constexpr double kTableBytes = 64.0 * 1024 * 1024;  // first-pass table target size

inline float clamp255(float v) {
    return v < 0.0f ? 0.0f : (v > 255.0f ? 255.0f : v);
}

// Alpha weight in 1/254 units: KEEP 254, CUT 0.
inline uint32_t weightOf(uint8_t m) {
    if (isKeep(m)) return 254;
    if (isCut(m)) return 0;
    return uint32_t(estimateOf(m));
}

// Thickness of the band: 2 * COMPUTE pixels / COMPUTE-to-fixed edges (a strip
// of width t and length L has area tL and 2L such edges).
double bandThickness(const Input& in) {
    const Box& b = in.band;
    const int W = in.src.width, H = in.src.height;
    const long long chunk = 32;
    const long long chunks = (b.height() + chunk - 1) / chunk;
    std::vector<long long> area(size_t(chunks), 0), edges(size_t(chunks), 0);
    parallelChunks(b.height(), chunk, [&](long long s, long long e) {
        long long A = 0, P = 0;
        for (long long j = s; j < e; ++j) {
            const int y = b.y0 + int(j);
            const uint8_t* m = in.mask.row(y);
            const uint8_t* up = y > 0 ? in.mask.row(y - 1) : nullptr;
            const uint8_t* dn = y + 1 < H ? in.mask.row(y + 1) : nullptr;
            for (int x = b.x0; x < b.x1; ++x) {
                if (isFixed(m[x])) continue;
                ++A;
                P += (x > 0 && isFixed(m[x - 1])) + (x + 1 < W && isFixed(m[x + 1])) +
                     (up && isFixed(up[x])) + (dn && isFixed(dn[x]));
            }
        }
        area[size_t(s / chunk)] = A;
        edges[size_t(s / chunk)] = P;
    });
    long long A = 0, P = 0;
    for (size_t k = 0; k < area.size(); ++k) A += area[k], P += edges[k];
    return P > 0 ? 2.0 * double(A) / double(P) : double(std::max(b.width(), b.height()));
}

// First pass: block sums of (e R, e G, e B, e, R, G, B, n) over box g, with
// e the alpha weight in 1/254 units, as a summed-area table of blocks.
struct BlockTable {
    Box g;
    int s = 1;  // block side in pixels
    int bw = 0, bh = 0;
    int rb = 0;                 // window radius in blocks
    std::vector<uint64_t> sat;  // (bw+1) x (bh+1) x 8

    const uint64_t* at(int bx, int by) const {
        return &sat[(size_t(by) * (bw + 1) + size_t(bx)) * 8];
    }
    // Window sums around block (bx, by), clipped to the table.
    void window(int bx, int by, double out[8]) const {
        const int x0 = std::max(bx - rb, 0), x1 = std::min(bx + rb + 1, bw);
        const int y0 = std::max(by - rb, 0), y1 = std::min(by + rb + 1, bh);
        const uint64_t *a0 = at(x0, y0), *a1 = at(x1, y0), *b0 = at(x0, y1), *b1 = at(x1, y1);
        for (int c = 0; c < 8; ++c) out[c] = double(b1[c] - b0[c] - a1[c] + a0[c]);
    }
    // Window sums at pixel (x, y): exact for s = 1, else interpolated
    // bilinearly between the four nearest block centres.
    void sums(int x, int y, double out[8]) const {
        if (s == 1) {
            window(x - g.x0, y - g.y0, out);
            return;
        }
        const double u = (x - g.x0 + 0.5) / s - 0.5, v = (y - g.y0 + 0.5) / s - 0.5;
        const int X0 = int(std::floor(u)), Y0 = int(std::floor(v));
        const double fx = u - X0, fy = v - Y0;
        for (int c = 0; c < 8; ++c) out[c] = 0.0;
        for (int dy = 0; dy < 2; ++dy) {
            const int Y = std::clamp(Y0 + dy, 0, bh - 1);
            const double wy = dy ? fy : 1.0 - fy;
            for (int dx = 0; dx < 2; ++dx) {
                const int X = std::clamp(X0 + dx, 0, bw - 1);
                const double wgt = wy * (dx ? fx : 1.0 - fx);
                double w[8];
                window(X, Y, w);
                for (int c = 0; c < 8; ++c) out[c] += wgt * w[c];
            }
        }
    }
};

void buildBlockTable(const Input& in, BlockTable& t) {
    const int bw = t.bw, bh = t.bh, s = t.s;
    const size_t st = size_t(bw + 1) * 8;
    t.sat.assign(st * (bh + 1), 0);
    // Block sums, then running sums along each block row.
    parallelChunks(bh, 4, [&](long long b, long long e) {
        std::vector<uint64_t> acc(size_t(bw) * 8);
        for (int by = int(b); by < int(e); ++by) {
            std::fill(acc.begin(), acc.end(), 0);
            const int y0 = t.g.y0 + by * s, y1 = std::min(y0 + s, t.g.y1);
            for (int y = y0; y < y1; ++y) {
                const uint32_t* src = in.src.row(y);
                const uint8_t* m = in.mask.row(y);
                for (int x = t.g.x0; x < t.g.x1; ++x) {
                    const uint32_t p = src[x], w = weightOf(m[x]);
                    const uint32_t R = uint32_t(chR(p)), G = uint32_t(chG(p)), B = uint32_t(chB(p));
                    uint64_t* a = &acc[size_t((x - t.g.x0) / s) * 8];
                    a[0] += w * R, a[1] += w * G, a[2] += w * B, a[3] += w;
                    a[4] += R, a[5] += G, a[6] += B, a[7] += 1;
                }
            }
            uint64_t* row = &t.sat[size_t(by + 1) * st];
            for (int bx = 0; bx < bw; ++bx)
                for (int c = 0; c < 8; ++c)
                    row[(bx + 1) * 8 + c] = row[bx * 8 + c] + acc[bx * 8 + c];
        }
    });
    // Running sums down each column (exact integers: any split gives the same).
    parallelChunks((long long)(bw + 1) * 8, 512, [&](long long b, long long e) {
        for (int by = 1; by <= bh; ++by) {
            uint64_t* row = &t.sat[size_t(by) * st];
            const uint64_t* up = row - st;
            for (long long k = b; k < e; ++k) row[k] += up[k];
        }
    });
}

// Second-pass scratch of one tile, reused by a thread.
struct TileScratch {
    std::vector<double> sat;  // (w+1) x (h+1) x 8: aF(3) a (1-a)B(3) (1-a)
    std::vector<float> fb1;   // w x h x 8: first-pass F(3) _ B(3) _
};

void processTile(const Input& in, const BlockTable& t1, int r2, const Box& tile, TileScratch& sc,
                 Result& out) {
    const int W = in.src.width, H = in.src.height;
    bool any = false;
    for (int y = tile.y0; y < tile.y1 && !any; ++y) {
        const uint8_t* m = in.mask.row(y);
        for (int x = tile.x0; x < tile.x1; ++x)
            if (!isFixed(m[x])) {
                any = true;
                break;
            }
    }
    if (!any) return;

    // First-pass estimates on the tile grown by r2, as the second pass's
    // weighted inputs.
    const Box e2 = tile.grown(r2, W, H);
    const int w2 = e2.width(), h2 = e2.height();
    const size_t st = size_t(w2 + 1) * 8;
    sc.sat.resize(st * (h2 + 1));
    sc.fb1.resize(size_t(w2) * h2 * 8);
    double* sat = sc.sat.data();
    float* fb1 = sc.fb1.data();
    std::fill(sat, sat + st, 0.0);
    for (int j = 0; j < h2; ++j) {
        const int y = e2.y0 + j;
        const uint32_t* s = in.src.row(y);
        const uint8_t* m = in.mask.row(y);
        const double* up = sat + size_t(j) * st;
        double* cur = sat + size_t(j + 1) * st;
        double run[8] = {0, 0, 0, 0, 0, 0, 0, 0};
        for (int c = 0; c < 8; ++c) cur[c] = 0.0;
        for (int i = 0; i < w2; ++i) {
            const int x = e2.x0 + i;
            const uint32_t p = s[x];
            const uint8_t mv = m[x];
            const float I[3] = {float(chR(p)), float(chG(p)), float(chB(p))};
            float v[8];
            if (isKeep(mv)) {
                v[0] = I[0], v[1] = I[1], v[2] = I[2], v[3] = 1.0f;
                v[4] = v[5] = v[6] = v[7] = 0.0f;
            } else if (isCut(mv)) {
                v[0] = v[1] = v[2] = v[3] = 0.0f;
                v[4] = I[0], v[5] = I[1], v[6] = I[2], v[7] = 1.0f;
            } else {
                double sum[8];
                t1.sums(x, y, sum);
                // sum[3] and 254 * n - sum[3] are the alpha weights of the
                // window, in 1/254 units.
                const double se = sum[3], sb = 254.0 * sum[7] - se;
                const float a = float(estimateOf(mv)) * (1.0f / 254.0f), b = 1.0f - a;
                float* f = fb1 + (size_t(j) * w2 + i) * 8;
                for (int c = 0; c < 3; ++c) {
                    const float fb = se > 0.5 ? float(sum[c] / se) : I[c];
                    const float bb = sb > 0.5 ? float((254.0 * sum[4 + c] - sum[c]) / sb) : I[c];
                    const float r = I[c] - a * fb - b * bb;
                    f[c] = clamp255(fb + a * r);
                    f[4 + c] = clamp255(bb + b * r);
                    v[c] = a * f[c];
                    v[4 + c] = b * f[4 + c];
                }
                v[3] = a;
                v[7] = b;
            }
            const double* u = up + size_t(i + 1) * 8;
            double* o = cur + size_t(i + 1) * 8;
            for (int c = 0; c < 8; ++c) {
                run[c] += double(v[c]);
                o[c] = u[c] + run[c];
            }
        }
    }

    // Second pass at the tile's COMPUTE pixels.
    const int bw = out.band.width();
    for (int y = tile.y0; y < tile.y1; ++y) {
        const uint32_t* s = in.src.row(y);
        const uint8_t* m = in.mask.row(y);
        const int j = y - e2.y0;
        const int wy0 = std::max(y - r2, e2.y0) - e2.y0;
        const int wy1 = std::min(y + r2 + 1, e2.y1) - e2.y0;
        const double* rowA = sat + size_t(wy0) * st;
        const double* rowB = sat + size_t(wy1) * st;
        uint32_t* o = out.colour.data() + size_t(y - out.band.y0) * bw - out.band.x0;
        for (int x = tile.x0; x < tile.x1; ++x) {
            const uint8_t mv = m[x];
            if (isFixed(mv)) continue;
            const int i = x - e2.x0;
            const int wx0 = std::max(x - r2, e2.x0) - e2.x0;
            const int wx1 = std::min(x + r2 + 1, e2.x1) - e2.x0;
            const double *a0 = rowA + size_t(wx0) * 8, *a1 = rowA + size_t(wx1) * 8;
            const double *b0 = rowB + size_t(wx0) * 8, *b1 = rowB + size_t(wx1) * 8;
            double sum[8];
            for (int c = 0; c < 8; ++c) sum[c] = b1[c] - b0[c] - a1[c] + a0[c];
            const float* f = fb1 + (size_t(j) * w2 + i) * 8;
            const uint32_t p = s[x];
            const float I[3] = {float(chR(p)), float(chG(p)), float(chB(p))};
            const float a = float(estimateOf(mv)) * (1.0f / 254.0f), b = 1.0f - a;
            // Weights are multiples of 1/254 up to rounding; anything below
            // half a step is an empty window.
            const bool hasF = sum[3] > 1e-3, hasB = sum[7] > 1e-3;
            int q[3];
            for (int c = 0; c < 3; ++c) {
                const float fb = hasF ? float(sum[c] / sum[3]) : f[c];
                const float bb = hasB ? float(sum[4 + c] / sum[7]) : f[4 + c];
                const float r = I[c] - a * fb - b * bb;
                q[c] = int(feasibleForeground(fb + a * r, I[c], a) + 0.5f);
            }
            o[x] = packARGB(255, q[0], q[1], q[2]);
        }
    }
}

}  // namespace

int blurFusion(const Input& in, Result& out, Progress& pr, double fractionBase,
               double fractionSpan) {
    const int W = in.src.width, H = in.src.height;
    const double t = bandThickness(in);
    const int r1 = std::clamp(int(kR1PerThickness * t + 0.5), kMinR1, kMaxR1);
    const int r2 = std::clamp(int(kR2PerThickness * t + 0.5), kMinR2, kMaxR2);

    // Block side: small enough for the windows to stay sharp, large enough
    // for the table to stay near kTableBytes.
    BlockTable t1;
    t1.s = 1;
    for (;;) {
        t1.g = in.band.grown(r2 + r1 + 2 * t1.s, W, H);
        const double blocks =
            std::ceil(double(t1.g.width()) / t1.s) * std::ceil(double(t1.g.height()) / t1.s);
        if (blocks * 64.0 <= kTableBytes || t1.s * 8 >= r1) break;
        ++t1.s;
    }
    t1.bw = (t1.g.width() + t1.s - 1) / t1.s;
    t1.bh = (t1.g.height() + t1.s - 1) / t1.s;
    t1.rb = std::max(1, int(double(r1) / t1.s + 0.5));

    const int slots = std::max(1, threadCount());
    const size_t tileSide = size_t(kTile + 2 * r2 + 1);
    const size_t need = size_t(in.band.area()) * sizeof(uint32_t) +
                        size_t(t1.bw + 1) * size_t(t1.bh + 1) * 64 +
                        size_t(slots) * tileSide * tileSide * (64 + 32);
    if (need > memoryBudgetBytes()) {
        setLastError("foreground recovery needs more memory than the budget");
        return VX_ERR_TOO_LARGE;
    }

    if (!pr.report(fractionBase + 0.05 * fractionSpan, false)) return VX_CANCELLED;
    buildBlockTable(in, t1);
    if (!pr.report(fractionBase + 0.2 * fractionSpan, false)) return VX_CANCELLED;

    std::vector<Box> tiles;
    for (int y = in.band.y0; y < in.band.y1; y += kTile)
        for (int x = in.band.x0; x < in.band.x1; x += kTile)
            tiles.push_back(
                Box{x, y, std::min(x + kTile, in.band.x1), std::min(y + kTile, in.band.y1)});

    out.band = in.band;
    out.colour.assign(size_t(in.band.area()), 0u);
    std::vector<TileScratch> scratch(static_cast<size_t>(slots));
    std::atomic<bool> failed{false};

    // Batches of tiles between progress reports; a tile takes a few ms.
    const size_t batch = size_t(2 * slots);
    for (size_t k0 = 0; k0 < tiles.size(); k0 += batch) {
        const size_t k1 = std::min(tiles.size(), k0 + batch);
        parallelChunks((long long)(k1 - k0), 1, [&](long long b, long long e) {
            try {
                const int tid = omp_get_thread_num();
                TileScratch local;
                TileScratch& sc = tid >= 0 && tid < slots ? scratch[size_t(tid)] : local;
                for (long long k = b; k < e; ++k)
                    processTile(in, t1, r2, tiles[k0 + size_t(k)], sc, out);
            } catch (...) {
                failed.store(true);
            }
        });
        if (failed.load()) throw std::bad_alloc();
        const double f = 0.2 + 0.8 * double(k1) / double(tiles.size());
        if (!pr.report(fractionBase + fractionSpan * f, false)) return VX_CANCELLED;
    }
    return VX_OK;
}

}  // namespace recover
}  // namespace vx
