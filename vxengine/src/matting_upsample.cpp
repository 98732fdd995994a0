// Guided upsampling of a half-resolution alpha (the fast guided filter of He
// & Sun, "Fast Guided Filter", 2015, with the half-resolution solution as
// its input): in every 3x3 window of the coarse grid, alpha is fitted as a
// linear function of the colour, a . I + b, the way the matting Laplacian
// models it; the fits are averaged over the windows that cover a pixel,
// carried to full resolution bilinearly and evaluated at each full
// resolution pixel's own colour. Edges and strands that the coarse grid
// blurred come back where the full-resolution colours show them.
#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <limits>
#include <vector>

#include "matting.h"

namespace vx::matting {
namespace {

// Regulariser of the colour fits (colours 0..1). Measured on the photo set
// in fast mode (MSE): 1e-5 0.00710, 1e-4 0.00719, 1e-3 0.0081; it also keeps
// the 3x3 systems of flat windows well posed.
constexpr float kFitEpsilon = 1e-5f;

// The least-squares fit alpha = a . I + b over the 3x3 window around (x, y)
// of a W x H grid (clipped at the borders), epsilon added to the colour
// covariance's diagonal; residual is what is left of alpha's variance in the
// window after the fit (the window's energy in the closed-form model).
struct WindowFit {
    double a[3], b, residual;
};
WindowFit windowFit(const float* rgb, const float* alpha, int W, int H, int x, int y,
                    double epsilon) {
    double s[14] = {};  // I (3), alpha, I I^T (6), I alpha (3), alpha^2
    int count = 0;
    for (int yy = std::max(y - 1, 0); yy <= std::min(y + 1, H - 1); ++yy)
        for (int xx = std::max(x - 1, 0); xx <= std::min(x + 1, W - 1); ++xx) {
            const size_t j = size_t(yy) * W + xx;
            const double r = rgb[3 * j], g = rgb[3 * j + 1], b = rgb[3 * j + 2], v = alpha[j];
            s[0] += r;
            s[1] += g;
            s[2] += b;
            s[3] += v;
            s[4] += r * r;
            s[5] += r * g;
            s[6] += r * b;
            s[7] += g * g;
            s[8] += g * b;
            s[9] += b * b;
            s[10] += r * v;
            s[11] += g * v;
            s[12] += b * v;
            s[13] += v * v;
            ++count;
        }
    for (double& v : s) v /= count;
    const double S[6] = {s[4] - s[0] * s[0] + epsilon, s[5] - s[0] * s[1],
                         s[6] - s[0] * s[2],           s[7] - s[1] * s[1] + epsilon,
                         s[8] - s[1] * s[2],           s[9] - s[2] * s[2] + epsilon};
    const double c[3] = {s[10] - s[0] * s[3], s[11] - s[1] * s[3], s[12] - s[2] * s[3]};
    double inv[6];
    invertSym3(S, inv);
    WindowFit fit;
    fit.a[0] = inv[0] * c[0] + inv[1] * c[1] + inv[2] * c[2];
    fit.a[1] = inv[1] * c[0] + inv[3] * c[1] + inv[4] * c[2];
    fit.a[2] = inv[2] * c[0] + inv[4] * c[1] + inv[5] * c[2];
    fit.b = s[3] - fit.a[0] * s[0] - fit.a[1] * s[1] - fit.a[2] * s[2];
    fit.residual = s[13] - s[3] * s[3] - (c[0] * fit.a[0] + c[1] * fit.a[1] + c[2] * fit.a[2]);
    return fit;
}

}  // namespace

void guidedUpsample(const Problem& c, Problem& f, Progress& progress) {
    const int W = c.width, H = c.height;
    const size_t n = c.size();
    // The fit (a, b) of every coarse 3x3 window (clipped at the borders).
    std::vector<float> fit(4 * n), mean(4 * n);
    parallelChunks(H, 16, [&](long long y0, long long y1) {
        progress.tick();
        for (int y = int(y0); y < int(y1); ++y)
            for (int x = 0; x < W; ++x) {
                const WindowFit w =
                    windowFit(c.rgb.data(), c.value.data(), W, H, x, y, double(kFitEpsilon));
                float* o = &fit[4 * (size_t(y) * W + x)];
                o[0] = float(w.a[0]);
                o[1] = float(w.a[1]);
                o[2] = float(w.a[2]);
                o[3] = float(w.b);
            }
    });
    // Mean fit over the windows covering each coarse pixel.
    parallelChunks(H, 16, [&](long long y0, long long y1) {
        for (int y = int(y0); y < int(y1); ++y)
            for (int x = 0; x < W; ++x) {
                float s[4] = {};
                int count = 0;
                for (int yy = std::max(y - 1, 0); yy <= std::min(y + 1, H - 1); ++yy)
                    for (int xx = std::max(x - 1, 0); xx <= std::min(x + 1, W - 1); ++xx) {
                        const float* q = &fit[4 * (size_t(yy) * W + xx)];
                        for (int k = 0; k < 4; ++k) s[k] += q[k];
                        ++count;
                    }
                for (int k = 0; k < 4; ++k) mean[4 * (size_t(y) * W + x) + k] = s[k] / count;
            }
    });
    // Full resolution: the bilinear mean fit at each unknown pixel's colour.
    parallelChunks(f.height, 16, [&](long long y0, long long y1) {
        progress.tick();
        for (int y = int(y0); y < int(y1); ++y) {
            const CoarseTap ty = coarseTap(y, H);
            for (int x = 0; x < f.width; ++x) {
                const size_t fi = size_t(y) * f.width + x;
                if (f.kind[fi] != kUnknown) continue;
                const CoarseTap tx = coarseTap(x, W);
                const float* m00 = &mean[4 * (size_t(ty.i0) * W + tx.i0)];
                const float* m01 = &mean[4 * (size_t(ty.i0) * W + tx.i1)];
                const float* m10 = &mean[4 * (size_t(ty.i1) * W + tx.i0)];
                const float* m11 = &mean[4 * (size_t(ty.i1) * W + tx.i1)];
                float k[4];
                for (int j = 0; j < 4; ++j)
                    k[j] = (m00[j] * (1 - tx.t) + m01[j] * tx.t) * (1 - ty.t) +
                           (m10[j] * (1 - tx.t) + m11[j] * tx.t) * ty.t;
                const float* I = &f.rgb[3 * fi];
                f.value[fi] =
                    std::clamp(k[0] * I[0] + k[1] * I[1] + k[2] * I[2] + k[3], 0.0f, 1.0f);
            }
        }
    });
}

}  // namespace vx::matting

// ---- mixing two estimates by their local colour fit -----------------------
//
// In a 3x3 window the closed-form matting model takes alpha as a linear
// function of the colour; what is left of alpha's variance after the best
// such fit (regularised as the guided upsampling's fits) is the window's
// energy. Averaged over the windows covering a pixel, and the log ratio of
// the two estimates' energies over a 7x7 box, it says which estimate the
// colours around the pixel explain better. The weight of p.value is a
// sigmoid of that ratio, tilted towards it: p.value is the full pipeline at
// full resolution, `other` fast mode's result carried up, whose guided
// upsampling fits the colours by construction and would win every flat
// area. Slope, tilt, regulariser and box sizes were measured on the
// development sets (bench/README.md, run_validate.sh); the result moves
// little with them.
namespace vx::matting {
namespace {

constexpr double kMixEpsilon = 1e-5;
constexpr float kMixSlope = 3.0f, kMixTilt = 1.5f;
constexpr float kMixFloor = 1e-6f;  // energy below which windows count as exact
constexpr int kMixRadius = 3;

// Each pixel's 3x3 window energy of alpha `a` over p's colours (windows
// clipped at the borders).
void windowEnergy(const Problem& p, const float* a, std::vector<float>& e, Progress& progress) {
    const int W = p.width, H = p.height;
    parallelChunks(H, 16, [&](long long y0, long long y1) {
        progress.tick();
        for (int y = int(y0); y < int(y1); ++y)
            for (int x = 0; x < W; ++x) {
                const WindowFit w = windowFit(p.rgb.data(), a, W, H, x, y, kMixEpsilon);
                e[size_t(y) * W + x] = float(std::max(w.residual, 0.0));
            }
    });
}

// Box mean of radius r (clipped at the borders), in place: rows, then
// columns; tmp is scratch of the same size.
void boxMean(std::vector<float>& v, std::vector<float>& tmp, int W, int H, int r) {
    parallelChunks(H, 16, [&](long long y0, long long y1) {
        for (int y = int(y0); y < int(y1); ++y) {
            const float* in = &v[size_t(y) * W];
            float* out = &tmp[size_t(y) * W];
            for (int x = 0; x < W; ++x) {
                const int a = std::max(x - r, 0), b = std::min(x + r, W - 1);
                float sum = 0.0f;
                for (int k = a; k <= b; ++k) sum += in[k];
                out[x] = sum / float(b - a + 1);
            }
        }
    });
    parallelChunks(H, 16, [&](long long y0, long long y1) {
        for (int y = int(y0); y < int(y1); ++y) {
            const int a = std::max(y - r, 0), b = std::min(y + r, H - 1);
            float* out = &v[size_t(y) * W];
            for (int x = 0; x < W; ++x) {
                float sum = 0.0f;
                for (int k = a; k <= b; ++k) sum += tmp[size_t(k) * W + x];
                out[x] = sum / float(b - a + 1);
            }
        }
    });
}

}  // namespace

void mixByLocalFit(Problem& p, const Plane<float>& other, Progress& progress) {
    const int W = p.width, H = p.height;
    const size_t n = p.size();
    std::vector<float> own(n), theirs(n), tmp(n);
    windowEnergy(p, p.value.data(), own, progress);
    windowEnergy(p, other.data(), theirs, progress);
    boxMean(own, tmp, W, H, 1);
    boxMean(theirs, tmp, W, H, 1);
    // own becomes the log ratio: positive where p.value fits better.
    for (size_t i = 0; i < n; ++i)
        own[i] = std::log(theirs[i] + kMixFloor) - std::log(own[i] + kMixFloor);
    boxMean(own, tmp, W, H, kMixRadius);
    for (size_t i = 0; i < n; ++i) {
        if (p.kind[i] != kUnknown) continue;
        const float w = 1.0f / (1.0f + std::exp(-(kMixSlope * own[i] + kMixTilt)));
        p.value[i] = w * p.value[i] + (1.0f - w) * other[i];
    }
}

}  // namespace vx::matting

// ---- the scale the picture's detail lives at -----------------------------
//
// Mean squared colour differences over the unknown pixels at lags 2, 4 and
// 8 (horizontal and vertical). Content whose spectrum is empty above a
// frequency grows its differences with the square of the lag below it (a
// ratio of 4 per octave); photographs at their native resolution grow about
// linearly (ratios about 2). Measured (lag 4 against 2 / lag 8 against 4):
// the six photographs of the development set 1.65-2.36 / 1.45-1.85, their
// 4x bicubic enlargements 3.25-3.69 / 2.37-3.23, synthetic composites with
// pixel-level strands 1.16-1.22 / 1.23-1.32.
namespace vx::matting {

int effectiveLevel(const Problem& p, Progress* progress) {
    const int W = p.width, H = p.height;
    constexpr int kLags[3] = {2, 4, 8};
    constexpr long long kRows = 16;
    const long long chunks = (H + kRows - 1) / kRows;
    std::vector<std::array<double, 3>> part(size_t(chunks), {0.0, 0.0, 0.0});
    parallelChunks(H, kRows, [&](long long y0, long long y1) {
        if (progress) progress->tick();
        std::array<double, 3>& e = part[size_t(y0 / kRows)];
        for (int y = int(y0); y < int(y1); ++y)
            for (int x = 0; x < W; ++x) {
                const size_t i = size_t(y) * W + x;
                if (p.kind[i] != kUnknown) continue;
                const float* a = &p.rgb[3 * i];
                for (int l = 0; l < 3; ++l) {
                    const int d = kLags[l];
                    if (x + d < W) {
                        const float* b = &p.rgb[3 * (i + size_t(d))];
                        for (int k = 0; k < 3; ++k)
                            e[size_t(l)] += double(b[k] - a[k]) * (b[k] - a[k]);
                    }
                    if (y + d < H) {
                        const float* b = &p.rgb[3 * (i + size_t(d) * W)];
                        for (int k = 0; k < 3; ++k)
                            e[size_t(l)] += double(b[k] - a[k]) * (b[k] - a[k]);
                    }
                }
            }
    });
    double e[3] = {0.0, 0.0, 0.0};
    for (const auto& c : part)
        for (int l = 0; l < 3; ++l) e[l] += c[size_t(l)];
    // Thresholds between the measured groups; a flat or tiny domain (no
    // differences to speak of) stays at full resolution.
    constexpr double kOctave1 = 2.8, kOctave2 = 2.6, kFlat = 1e-9;
    if (!(e[0] > kFlat) || e[1] <= kOctave1 * e[0]) return 0;
    if (e[2] <= kOctave2 * e[1]) return 1;
    return 2;
}

}  // namespace vx::matting

// ---- settling the saturated parts of a coarse estimate --------------------
namespace vx::matting {

std::vector<size_t> settleSaturated(Problem& p, int radius, float margin, Progress& progress) {
    const int W = p.width, H = p.height;
    const size_t N = p.size();
    // Largest and smallest value over each pixel's row window, then over
    // the columns of those: the (2 radius + 1)^2 box, known pixels included
    // (a mark of the other class in reach keeps a pixel unsettled).
    std::vector<float> rowMax(N), rowMin(N);
    parallelChunks(H, 16, [&](long long y0, long long y1) {
        progress.tick();
        for (int y = int(y0); y < int(y1); ++y) {
            const float* v = &p.value[size_t(y) * W];
            for (int x = 0; x < W; ++x) {
                float mx = v[x], mn = v[x];
                for (int k = std::max(x - radius, 0); k <= std::min(x + radius, W - 1); ++k) {
                    mx = std::max(mx, v[k]);
                    mn = std::min(mn, v[k]);
                }
                rowMax[size_t(y) * W + x] = mx;
                rowMin[size_t(y) * W + x] = mn;
            }
        }
    });
    std::vector<uint8_t> decided(N, 0);
    parallelChunks(H, 16, [&](long long y0, long long y1) {
        progress.tick();
        for (int y = int(y0); y < int(y1); ++y)
            for (int x = 0; x < W; ++x) {
                const size_t i = size_t(y) * W + x;
                if (p.kind[i] != kUnknown) continue;
                float mx = 0.0f, mn = 1.0f;
                for (int k = std::max(y - radius, 0); k <= std::min(y + radius, H - 1); ++k) {
                    mx = std::max(mx, rowMax[size_t(k) * W + x]);
                    mn = std::min(mn, rowMin[size_t(k) * W + x]);
                }
                decided[i] = mx <= margin ? 1 : mn >= 1.0f - margin ? 2 : 0;
            }
    });
    std::vector<size_t> fixed;
    for (size_t i = 0; i < N; ++i) {
        if (!decided[i]) continue;
        p.kind[i] = kKnown;
        p.value[i] = decided[i] == 2 ? 1.0f : 0.0f;
        fixed.push_back(i);
    }
    return fixed;
}

}  // namespace vx::matting

// ---- how wide the unknown band is ------------------------------------------
namespace vx::matting {

namespace {

// The mean over a grid's cells, weighted, of the distance to the nearest
// known cell (known: 1 in `known`); cells of weight 0 do not count.
double meanGridDistance(const std::vector<uint8_t>& known, const std::vector<uint32_t>& weight,
                        int W, int H, Progress& progress) {
    // The exact Euclidean distance transform, separably (Felzenszwalb &
    // Huttenlocher, "Distance Transforms of Sampled Functions", 2012): the
    // distance to the nearest known pixel of the own column, then per row
    // the lower envelope of the parabolas over those. Columns and rows run
    // in parallel; the row sums add up in row order.
    const size_t N = size_t(W) * size_t(H);
    const float far = float(W) + float(H);
    std::vector<float> g(N);
    constexpr long long kColumns = 64;
    parallelChunks(W, kColumns, [&](long long x0, long long x1) {
        progress.tick();
        for (int x = int(x0); x < int(x1); ++x) {
            float d = far;
            for (int y = 0; y < H; ++y) {
                const size_t i = size_t(y) * W + x;
                d = known[i] ? 0.0f : std::min(d + 1.0f, far);
                g[i] = d;
            }
            d = far;
            for (int y = H - 1; y >= 0; --y) {
                const size_t i = size_t(y) * W + x;
                d = known[i] ? 0.0f : std::min(d + 1.0f, far);
                g[i] = std::min(g[i], d);
            }
        }
    });
    std::vector<double> rowSum(size_t(H), 0.0);
    std::vector<size_t> rowCount(size_t(H), 0);
    parallelChunks(H, 16, [&](long long y0, long long y1) {
        progress.tick();
        std::vector<int> v(static_cast<size_t>(W));
        std::vector<float> z(static_cast<size_t>(W) + 1), f(static_cast<size_t>(W));
        for (int y = int(y0); y < int(y1); ++y) {
            const size_t row = size_t(y) * W;
            for (int x = 0; x < W; ++x) f[size_t(x)] = g[row + x] * g[row + x];
            int k = 0;
            v[0] = 0;
            z[0] = -std::numeric_limits<float>::infinity();
            z[1] = std::numeric_limits<float>::infinity();
            for (int q = 1; q < W; ++q) {
                float sq;
                for (;;) {
                    const int r = v[size_t(k)];
                    sq = ((f[size_t(q)] + float(q) * float(q)) -
                          (f[size_t(r)] + float(r) * float(r))) /
                         (2.0f * float(q - r));
                    if (sq > z[size_t(k)] || k == 0) break;
                    --k;
                }
                if (sq <= z[size_t(k)]) sq = z[size_t(k)];
                ++k;
                v[size_t(k)] = q;
                z[size_t(k)] = sq;
                z[size_t(k) + 1] = std::numeric_limits<float>::infinity();
            }
            k = 0;
            double sum = 0.0;
            size_t count = 0;
            for (int q = 0; q < W; ++q) {
                while (z[size_t(k) + 1] < float(q)) ++k;
                const uint32_t wq = weight[row + size_t(q)];
                if (wq == 0) continue;
                const int r = v[size_t(k)];
                const float d2 = float(q - r) * float(q - r) + f[size_t(r)];
                if (d2 >= far * far) continue;  // no known pixel anywhere
                sum += double(wq) * std::sqrt(double(d2));
                count += wq;
            }
            rowSum[size_t(y)] = sum;
            rowCount[size_t(y)] = count;
        }
    });
    double sum = 0.0;
    size_t count = 0;
    for (int y = 0; y < H; ++y) {
        sum += rowSum[size_t(y)];
        count += rowCount[size_t(y)];
    }
    return count ? sum / double(count) : 0.0;
}

}  // namespace

double meanKnownDistance(const Problem& p, Progress& progress, int step) {
    // Cells of step x step pixels: known where any of their pixels is,
    // weighted by their unknown pixels.
    step = std::max(step, 1);
    const int W = (p.width + step - 1) / step, H = (p.height + step - 1) / step;
    std::vector<uint8_t> known(size_t(W) * size_t(H));
    std::vector<uint32_t> weight(size_t(W) * size_t(H));
    parallelChunks(H, 16, [&](long long y0, long long y1) {
        progress.tick();
        for (int y = int(y0); y < int(y1); ++y)
            for (int x = 0; x < W; ++x) {
                bool anyKnown = false;
                uint32_t unknownCount = 0;
                for (int fy = y * step; fy < std::min((y + 1) * step, p.height); ++fy)
                    for (int fx = x * step; fx < std::min((x + 1) * step, p.width); ++fx) {
                        const uint8_t k = p.kind[size_t(fy) * p.width + fx];
                        anyKnown = anyKnown || k == kKnown;
                        unknownCount += k == kUnknown;
                    }
                known[size_t(y) * W + x] = anyKnown;
                weight[size_t(y) * W + x] = unknownCount;
            }
    });
    return double(step) * meanGridDistance(known, weight, W, H, progress);
}

}  // namespace vx::matting
