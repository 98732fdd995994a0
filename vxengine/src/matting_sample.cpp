// Prior alpha from colour samples.
//
// Each unknown pixel looks for the pair of a foreground and a background
// sample, taken on the boundary of the known regions, that best explains its
// colour as a mix alpha*F + (1-alpha)*B while staying spatially plausible
// (the sampling cost of He et al., "A Global Sampling Method for Alpha
// Matting", CVPR 2011). The search over all boundary samples is randomised
// and propagated between neighbours (PatchMatch style), with every round
// reading the previous round's state only, so the result does not depend on
// the order pixels are visited or on the thread count.
#include <algorithm>
#include <cmath>
#include <numeric>

#include "matting.h"

namespace vx::matting {
namespace {

struct Sample {
    float r, g, b;
    float x, y;
};

inline uint64_t mix64(uint64_t z) {
    z += 0x9E3779B97F4A7C15ull;
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
    return z ^ (z >> 31);
}

// Nearest sample of one class for every domain pixel, by two raster passes
// that pass nearest-sample indices between 8-neighbours (an approximate
// Euclidean distance transform; exact enough to normalise distances).
void nearestSample(const Problem& p, const std::vector<int>& seedIndex,
                   const std::vector<Sample>& samples, std::vector<int>& nearest,
                   std::vector<float>& dist, Progress& progress) {
    const int W = p.width, H = p.height;
    nearest.assign(p.size(), -1);
    dist.assign(p.size(), 1e30f);
    for (size_t s = 0; s < samples.size(); ++s) {
        nearest[size_t(seedIndex[s])] = int(s);
        dist[size_t(seedIndex[s])] = 0.0f;
    }
    auto relax = [&](int x, int y, int nx, int ny) {
        if (nx < 0 || ny < 0 || nx >= W || ny >= H) return;
        const int cand = nearest[size_t(ny) * W + nx];
        if (cand < 0) return;
        const float dx = samples[size_t(cand)].x - x, dy = samples[size_t(cand)].y - y;
        const float d = dx * dx + dy * dy;
        const size_t i = size_t(y) * W + x;
        if (d < dist[i]) {
            dist[i] = d;
            nearest[i] = cand;
        }
    };
    for (int y = 0; y < H; ++y) {
        if ((y & 31) == 0) progress.tick();
        for (int x = 0; x < W; ++x) {
            relax(x, y, x - 1, y);
            relax(x, y, x - 1, y - 1);
            relax(x, y, x, y - 1);
            relax(x, y, x + 1, y - 1);
        }
        for (int x = W - 1; x >= 0; --x) relax(x, y, x + 1, y);
    }
    for (int y = H - 1; y >= 0; --y) {
        if ((y & 31) == 0) progress.tick();
        for (int x = W - 1; x >= 0; --x) {
            relax(x, y, x + 1, y);
            relax(x, y, x + 1, y + 1);
            relax(x, y, x, y + 1);
            relax(x, y, x - 1, y + 1);
        }
        for (int x = 0; x < W; ++x) relax(x, y, x - 1, y);
    }
    for (float& d : dist) d = std::sqrt(d);
}

struct Choice {
    int f = 0, b = 0;  // ranks in the intensity-sorted sample lists
    float cost = 1e30f;
    float alpha = 0.0f;
    float distortion = 1.0f;
};

}  // namespace

void estimatePrior(Problem& p, const SampleParams& sp, Progress& progress, int progressFrom,
                   int progressTo) {
    const int W = p.width, H = p.height;
    const size_t N = p.size();
    std::fill(p.conf.begin(), p.conf.end(), 0.0f);

    // Boundary samples: known pixels of a class next to an unknown pixel.
    std::vector<Sample> fs, bs;
    std::vector<int> fIdx, bIdx;
    for (int y = 0; y < H; ++y)
        for (int x = 0; x < W; ++x) {
            const size_t i = size_t(y) * W + x;
            const uint8_t c = p.sampleClass[i];
            if (c == 0) continue;
            bool edge = false;
            if (x > 0 && p.kind[i - 1] == kUnknown) edge = true;
            if (x + 1 < W && p.kind[i + 1] == kUnknown) edge = true;
            if (y > 0 && p.kind[i - size_t(W)] == kUnknown) edge = true;
            if (y + 1 < H && p.kind[i + size_t(W)] == kUnknown) edge = true;
            if (!edge) continue;
            Sample s{p.rgb[3 * i], p.rgb[3 * i + 1], p.rgb[3 * i + 2], float(x), float(y)};
            if (c == 1) {
                fs.push_back(s);
                fIdx.push_back(int(i));
            } else {
                bs.push_back(s);
                bIdx.push_back(int(i));
            }
        }
    if (fs.empty() || bs.empty()) return;

    // Sorting by intensity makes nearby ranks similar colours, which is what
    // the random search exploits.
    auto sortByIntensity = [](std::vector<Sample>& s, std::vector<int>& idx) {
        std::vector<int> order(s.size());
        std::iota(order.begin(), order.end(), 0);
        std::stable_sort(order.begin(), order.end(), [&](int a, int b) {
            return s[size_t(a)].r + s[size_t(a)].g + s[size_t(a)].b <
                   s[size_t(b)].r + s[size_t(b)].g + s[size_t(b)].b;
        });
        std::vector<Sample> s2(s.size());
        std::vector<int> i2(s.size());
        for (size_t k = 0; k < order.size(); ++k) {
            s2[k] = s[size_t(order[k])];
            i2[k] = idx[size_t(order[k])];
        }
        s.swap(s2);
        idx.swap(i2);
    };
    sortByIntensity(fs, fIdx);
    sortByIntensity(bs, bIdx);

    std::vector<int> nearF, nearB;
    std::vector<float> distF, distB;
    // The two classes are independent: one task each.
    parallelChunks(2, 1, [&](long long c0, long long) {
        if (c0 == 0)
            nearestSample(p, fIdx, fs, nearF, distF, progress);
        else
            nearestSample(p, bIdx, bs, nearB, distB, progress);
    });
    progress.report(progressFrom + (progressTo - progressFrom) / 5);

    const float kappa = sp.colourWeight;
    // Inverse distance to the nearest sample of each class: the spatial cost
    // of a sample is its distance relative to the nearest one.
    std::vector<float> invDF(N), invDB(N);
    for (size_t i = 0; i < N; ++i) {
        invDF[i] = 1.0f / std::max(distF[i], 1.0f);
        invDB[i] = 1.0f / std::max(distB[i], 1.0f);
    }
    auto evaluate = [&](size_t i, int x, int y, int f, int b, Choice& best) {
        const Sample& F = fs[size_t(f)];
        const Sample& B = bs[size_t(b)];
        const float fx = F.x - x, fy = F.y - y, bx = B.x - x, by = B.y - y;
        const float spatial =
            std::sqrt(fx * fx + fy * fy) * invDF[i] + std::sqrt(bx * bx + by * by) * invDB[i];
        if (spatial >= best.cost) return;
        const float* I = &p.rgb[3 * i];
        const float d0 = F.r - B.r, d1 = F.g - B.g, d2 = F.b - B.b;
        const float e0 = I[0] - B.r, e1 = I[1] - B.g, e2 = I[2] - B.b;
        float a = (e0 * d0 + e1 * d1 + e2 * d2) / (d0 * d0 + d1 * d1 + d2 * d2 + 1e-6f);
        a = std::clamp(a, 0.0f, 1.0f);
        const float r0 = e0 - a * d0, r1 = e1 - a * d1, r2 = e2 - a * d2;
        const float distortion = std::sqrt(r0 * r0 + r1 * r1 + r2 * r2);
        const float cost = kappa * distortion + spatial;
        if (cost < best.cost) {
            best.cost = cost;
            best.f = f;
            best.b = b;
            best.alpha = a;
            best.distortion = distortion;
        }
    };

    std::vector<Choice> cur(N), next(N);
    parallelChunks(H, 8, [&](long long y0, long long y1) {
        for (int y = int(y0); y < int(y1); ++y)
            for (int x = 0; x < W; ++x) {
                const size_t i = size_t(y) * W + x;
                if (p.kind[i] != kUnknown) continue;
                // Start from the nearest samples (ranks in the sorted lists).
                Choice c;
                evaluate(i, x, y, nearF[i], nearB[i], c);
                cur[i] = c;
            }
    });

    const int nF = int(fs.size()), nB = int(bs.size());
    for (int it = 0; it < sp.iterations; ++it) {
        const int step = std::max(1, 16 >> it);
        parallelChunks(H, 8, [&](long long y0, long long y1) {
            progress.tick();
            for (int y = int(y0); y < int(y1); ++y)
                for (int x = 0; x < W; ++x) {
                    const size_t i = size_t(y) * W + x;
                    if (p.kind[i] != kUnknown) continue;
                    Choice best = cur[i];
                    const int nx[4] = {x - step, x + step, x, x};
                    const int ny[4] = {y, y, y - step, y + step};
                    for (int k = 0; k < 4; ++k) {
                        if (nx[k] < 0 || ny[k] < 0 || nx[k] >= W || ny[k] >= H) continue;
                        const size_t j = size_t(ny[k]) * W + nx[k];
                        if (p.kind[j] != kUnknown) continue;
                        const Choice& o = cur[j];
                        if (o.f == best.f && o.b == best.b) continue;
                        evaluate(i, x, y, o.f, o.b, best);
                        if (o.f != best.f) evaluate(i, x, y, o.f, best.b, best);
                        if (o.b != best.b) evaluate(i, x, y, best.f, o.b, best);
                    }
                    uint64_t h = mix64((uint64_t(i) << 8) ^ uint64_t(it));
                    int rf = nF, rb = nB;
                    for (int t = 0; t < sp.randomTries && (rf > 0 || rb > 0); ++t) {
                        h = mix64(h);
                        const int jf = std::clamp(
                            best.f + int(int64_t(h % uint64_t(2 * rf + 1)) - rf), 0, nF - 1);
                        const int jb =
                            std::clamp(best.b + int(int64_t((h >> 32) % uint64_t(2 * rb + 1)) - rb),
                                       0, nB - 1);
                        evaluate(i, x, y, jf, best.b, best);
                        evaluate(i, x, y, best.f, jb, best);
                        rf /= 2;
                        rb /= 2;
                    }
                    next[i] = best;
                }
        });
        cur.swap(next);
        progress.report(progressFrom +
                        (progressTo - progressFrom) * (it + 2) / (sp.iterations + 1));
    }

    const float inv = 1.0f / (sp.confSigma * sp.confSigma);
    parallelChunks((long long)N, 8192, [&](long long i0, long long i1) {
        progress.tick();
        for (long long i = i0; i < i1; ++i) {
            if (p.kind[size_t(i)] != kUnknown) continue;
            const Choice& c = cur[size_t(i)];
            const Sample& F = fs[size_t(c.f)];
            const Sample& B = bs[size_t(c.b)];
            const float d0 = F.r - B.r, d1 = F.g - B.g, d2 = F.b - B.b;
            const float sep = d0 * d0 + d1 * d1 + d2 * d2;
            // A pair of near-identical colours says nothing about alpha.
            const float sepConf = 1.0f - std::exp(-sep / 0.02f);
            p.prior[size_t(i)] = c.alpha;
            p.conf[size_t(i)] = std::exp(-c.distortion * c.distortion * inv) * sepConf;
        }
    });
}

std::vector<size_t> expandKnown(Problem& p, int radius, float colourTol, Progress& progress) {
    const int W = p.width, H = p.height;
    const size_t N = p.size();
    const float tol2 = colourTol * colourTol;
    // Sample pixels per box, from a summed-area table: most unknown pixels of
    // a wide band have none within the radius and need no search.
    const size_t SW = size_t(W) + 1;
    std::vector<int> sat(SW * (size_t(H) + 1), 0);
    for (int y = 0; y < H; ++y) {
        int rowSum = 0;
        for (int x = 0; x < W; ++x) {
            rowSum += p.sampleClass[size_t(y) * W + x] != 0;
            sat[size_t(y + 1) * SW + x + 1] = sat[size_t(y) * SW + x + 1] + rowSum;
        }
    }
    auto samplesNear = [&](int x, int y) {
        const int xa = std::max(x - radius, 0), xb = std::min(x + radius + 1, W);
        const int ya = std::max(y - radius, 0), yb = std::min(y + radius + 1, H);
        return sat[size_t(yb) * SW + xb] - sat[size_t(ya) * SW + xb] - sat[size_t(yb) * SW + xa] +
               sat[size_t(ya) * SW + xa];
    };
    // The disc's offsets nearest first (ties in raster order): the first
    // match is the nearest sample, and the search stops there.
    struct Offset {
        int dx, dy, d;
    };
    std::vector<Offset> disc;
    for (int dy = -radius; dy <= radius; ++dy)
        for (int dx = -radius; dx <= radius; ++dx)
            if (dx * dx + dy * dy <= radius * radius) disc.push_back({dx, dy, dx * dx + dy * dy});
    std::stable_sort(disc.begin(), disc.end(),
                     [](const Offset& a, const Offset& b) { return a.d < b.d; });
    // Decide from the original known set only (a first pass), so expansion
    // does not chain along gradients, then apply.
    std::vector<uint8_t> decided(N, 0);
    parallelChunks(H, 4, [&](long long y0, long long y1) {
        progress.tick();
        for (int y = int(y0); y < int(y1); ++y)
            for (int x = 0; x < W; ++x) {
                const size_t i = size_t(y) * W + x;
                if (p.kind[i] != kUnknown || samplesNear(x, y) == 0) continue;
                const float* I = &p.rgb[3 * i];
                for (const Offset& o : disc) {
                    const int xx = x + o.dx, yy = y + o.dy;
                    if (xx < 0 || yy < 0 || xx >= W || yy >= H) continue;
                    const size_t j = size_t(yy) * W + xx;
                    const uint8_t c = p.sampleClass[j];
                    if (c == 0) continue;
                    const float* J = &p.rgb[3 * j];
                    const float e0 = I[0] - J[0], e1 = I[1] - J[1], e2 = I[2] - J[2];
                    if (e0 * e0 + e1 * e1 + e2 * e2 > tol2) continue;
                    decided[i] = c;
                    break;
                }
            }
    });
    std::vector<size_t> fixed;
    for (size_t i = 0; i < N; ++i) {
        if (decided[i] == 0) continue;
        p.kind[i] = kKnown;
        p.value[i] = decided[i] == 1 ? 1.0f : 0.0f;
        p.sampleClass[i] = decided[i];
        fixed.push_back(i);
    }
    return fixed;
}

}  // namespace vx::matting
