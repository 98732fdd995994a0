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
#include "matting_sample.h"

#include <algorithm>
#include <cmath>
#include <numeric>
#include <optional>

#include "matting.h"

namespace vx::matting {

float colourSpread(const Problem& p, int x, int y, int radius, bool backgroundOnly) {
    double s0 = 0.0, s1 = 0.0, s2 = 0.0, sq = 0.0;
    int n = 0;
    const int ya = std::max(y - radius, 0), yb = std::min(y + radius, p.height - 1);
    const int xa = std::max(x - radius, 0), xb = std::min(x + radius, p.width - 1);
    for (int yy = ya; yy <= yb; ++yy)
        for (int xx = xa; xx <= xb; ++xx) {
            const size_t j = size_t(yy) * p.width + xx;
            if (backgroundOnly && p.sampleClass[j] != 2) continue;
            const float* c = &p.rgb[3 * j];
            s0 += c[0];
            s1 += c[1];
            s2 += c[2];
            sq += double(c[0]) * c[0] + double(c[1]) * c[1] + double(c[2]) * c[2];
            ++n;
        }
    if (n < 2) return 0.0f;
    const double mean2 = (s0 * s0 + s1 * s1 + s2 * s2) / (double(n) * n);
    return float(std::sqrt(std::max(sq / n - mean2, 0.0)));
}

namespace {

inline uint64_t mix64(uint64_t z) {
    z += 0x9E3779B97F4A7C15ull;
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
    return z ^ (z >> 31);
}

// Pixels per chunk of the plain per-pixel loops. Small enough that a
// photograph's half megapixel makes dozens of chunks: the first write to
// these planes pays the page faults, and with a handful of long chunks one
// helper the system pauses inside its chunk holds the whole loop.
constexpr long long kFillChunk = 1 << 13;

}  // namespace

// The separable transform of Felzenszwalb and Huttenlocher (Theory of
// Computing 2012): per column the nearest seed in that column, then per row
// the lower envelope of the parabolas those give. Both passes run in
// parallel (columns in slabs, rows in chunks) and use no memory beyond the
// results: `nearest` holds the column pass's answers until its row is done.
// Between seeds at the same distance, the column pass keeps the upper one
// and the row pass mostly the left one; either way the choice depends on
// the seeds alone, not on the thread count.
void nearestSeeds(int W, int H, const std::vector<int>& seeds, Plane<int>& nearest,
                  Plane<float>& dist, Progress& progress) {
    const size_t N = size_t(W) * size_t(H);
    nearest.resize(N);
    dist.resize(N);
    parallelChunks((long long)N, kFillChunk, [&](long long i0, long long i1) {
        std::fill(nearest.begin() + i0, nearest.begin() + i1, -1);
    });
    for (size_t s = 0; s < seeds.size(); ++s) nearest[size_t(seeds[s])] = int(s);
    auto rowOf = [&](int s) { return seeds[size_t(s)] / W; };
    // Columns, in slabs whose rows are contiguous in memory: down, keeping
    // the last sample above; then up, taking the one below where nearer.
    constexpr int kSlab = 16;
    parallelChunks(W, kSlab, [&](long long x0, long long x1) {
        progress.tick();
        int last[kSlab];
        const int n = int(x1 - x0);
        std::fill_n(last, n, -1);
        for (int y = 0; y < H; ++y) {
            int* row = &nearest[size_t(y) * W + size_t(x0)];
            for (int k = 0; k < n; ++k) {
                if (row[k] >= 0) last[k] = row[k];
                row[k] = last[k];
            }
        }
        std::fill_n(last, n, -1);
        for (int y = H - 1; y >= 0; --y) {
            int* row = &nearest[size_t(y) * W + size_t(x0)];
            for (int k = 0; k < n; ++k) {
                const int above = row[k];
                if (above >= 0 && rowOf(above) == y) {
                    last[k] = above;  // a sample here
                    continue;
                }
                if (last[k] >= 0 && (above < 0 || rowOf(last[k]) - y < y - rowOf(above)))
                    row[k] = last[k];
            }
        }
    });
    // Rows: column q offers its sample at squared distance (x - q)^2 + f(q),
    // f(q) its squared row distance; v holds the columns of the envelope, z
    // where each one's part begins.
    parallelChunks(H, 2, [&](long long y0, long long y1) {
        progress.tick();
        std::vector<int> column(static_cast<size_t>(W)), v(static_cast<size_t>(W));
        std::vector<double> z(static_cast<size_t>(W) + 1);
        for (int y = int(y0); y < int(y1); ++y) {
            int* row = &nearest[size_t(y) * W];
            std::copy(row, row + W, column.begin());
            auto f = [&](int q) {
                const double d = double(rowOf(column[size_t(q)]) - y);
                return d * d;
            };
            int k = -1;
            for (int q = 0; q < W; ++q) {
                if (column[size_t(q)] < 0) continue;
                const double fq = f(q) + double(q) * q;
                double s = -1e300;
                while (k >= 0) {
                    const int r = v[size_t(k)];
                    s = (fq - (f(r) + double(r) * r)) / (2.0 * (q - r));
                    if (s > z[size_t(k)]) break;
                    --k;
                }
                ++k;
                v[size_t(k)] = q;
                z[size_t(k)] = k == 0 ? -1e300 : s;
            }
            float* d = &dist[size_t(y) * W];
            if (k < 0) {  // no column has a sample (the class is empty)
                std::fill_n(d, W, kNoSeedDistance);
                continue;
            }
            z[size_t(k) + 1] = 1e300;
            for (int x = 0, e = 0; x < W; ++x) {
                while (z[size_t(e) + 1] < x) ++e;
                const int q = v[size_t(e)], s = column[size_t(q)];
                const float dx = float(x - q), dy = float(rowOf(s) - y);
                row[x] = s;
                d[x] = std::sqrt(dx * dx + dy * dy);
            }
        }
    });
}

namespace {

// The boundary samples of one class, in the order of the lists the pair
// search ranks them by, and the domain index of each.
struct BoundarySamples {
    std::vector<Sample> samples;
    std::vector<int> pixels;
};

// Sorting by intensity makes nearby ranks similar colours, which is what
// the random search exploits.
void sortByIntensity(BoundarySamples& set) {
    std::vector<Sample>& s = set.samples;
    std::vector<int>& idx = set.pixels;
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
}

// Boundary samples: known pixels of a class next to an unknown pixel, in
// raster order (each band of rows collects its own, then they are joined in
// order), then sorted by intensity. Returns false where a class has none.
bool collectBoundarySamples(const Problem& p, BoundarySamples& fg, BoundarySamples& bg) {
    const int W = p.width, H = p.height;
    struct Found {
        std::vector<Sample> s[2];
        std::vector<int> idx[2];
    };
    constexpr int kRows = 16;
    std::vector<Found> found(size_t((H + kRows - 1) / kRows));
    parallelChunks(H, kRows, [&](long long y0, long long y1) {
        Found& out = found[size_t(y0 / kRows)];
        for (int y = int(y0); y < int(y1); ++y)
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
                const int k = c == 1 ? 0 : 1;
                out.s[k].push_back(
                    Sample{p.rgb[3 * i], p.rgb[3 * i + 1], p.rgb[3 * i + 2], float(x), float(y)});
                out.idx[k].push_back(int(i));
            }
    });
    for (const Found& f : found) {
        fg.samples.insert(fg.samples.end(), f.s[0].begin(), f.s[0].end());
        fg.pixels.insert(fg.pixels.end(), f.idx[0].begin(), f.idx[0].end());
        bg.samples.insert(bg.samples.end(), f.s[1].begin(), f.s[1].end());
        bg.pixels.insert(bg.pixels.end(), f.idx[1].begin(), f.idx[1].end());
    }
    found = std::vector<Found>();
    if (fg.samples.empty() || bg.samples.empty()) return false;
    // One task each (a loop inside a loop's chunk would run on one thread,
    // so the classes' parallel steps below go one after the other).
    parallelChunks(2, 1, [&](long long c, long long) { sortByIntensity(c == 0 ? fg : bg); });
    return true;
}

// Every pixel's nearest sample of each class (its rank), the distance to
// it, and the inverse of that distance (at least 1): the spatial cost of a
// sample is its distance relative to the nearest one.
struct NearestSamples {
    Plane<int> nearF, nearB;
    Plane<float> distF, distB;
    Plane<float> invDF, invDB;
};

void inverseDistances(NearestSamples& ns, Progress& progress) {
    const size_t N = ns.distF.size();
    ns.invDF.resize(N);
    ns.invDB.resize(N);
    parallelChunks((long long)N, kFillChunk, [&](long long i0, long long i1) {
        progress.tick();
        for (long long i = i0; i < i1; ++i) {
            ns.invDF[size_t(i)] = 1.0f / std::max(ns.distF[size_t(i)], 1.0f);
            ns.invDB[size_t(i)] = 1.0f / std::max(ns.distB[size_t(i)], 1.0f);
        }
    });
}

namespace {

bool farFrom(const Sample& s, int x, int y, float reach) {
    const float dx = s.x - float(x), dy = s.y - float(y);
    return dx * dx + dy * dy > reach * reach;
}

// The pixel's colour lies distinctly nearer the foreground's colours than
// the background's (SampleParams::pureForegroundDistinct), by colour alone.
bool distinctlyForeground(const PureSearch& searchF, const PureSearch& searchB, const float* I,
                          int x, int y, const SampleParams& sp) {
    int f = -1, b = -1;
    float toF = PureSearch::kAnyDistance, toB = PureSearch::kAnyDistance;
    searchF.find(I, float(x), float(y), 0.0f, f, toF);
    searchB.find(I, float(x), float(y), 0.0f, b, toB);
    return toF <= sp.pureForegroundDistinct * toB;
}

// The best pure sample within reach of (x, y) that costs less than limit,
// -1 for none: the search of choosePureSamples with the samples beyond
// reach left out, seeded by the nearest sample only.
int nearPure(const std::vector<Sample>& ss, const PureSearch& search, int nearest, float limit,
             const float* I, int x, int y, float invD, float reach) {
    int best = -1;
    float bestCost = limit;
    if (nearest >= 0 && !farFrom(ss[size_t(nearest)], x, y, reach)) {
        const Sample& S = ss[size_t(nearest)];
        const float e0 = I[0] - S.r, e1 = I[1] - S.g, e2 = I[2] - S.b;
        const float dx = float(x) - S.x, dy = float(y) - S.y;
        const float c = search.kappa() * std::sqrt(e0 * e0 + e1 * e1 + e2 * e2) +
                        std::sqrt(dx * dx + dy * dy) * invD;
        if (c < bestCost) {
            bestCost = c;
            best = nearest;
        }
    }
    search.find(I, float(x), float(y), invD, best, bestCost, reach);
    return best;
}

}  // namespace

// The pure background samples a pixel bounded by the foreground keeps. A
// pixel read as pure background from a sample farther away than reach, and
// as a mix by its starting pair (alpha within the open range alphaLow ..
// alphaHigh), keeps the sample only where a pixel within radius has a
// colour nearer the foreground's colours than the background's, or is
// known foreground: a gap between strands or wires is bounded by them,
// while a translucent layer (a veil, thin glass) spreads over an area of
// mixed colours that a distant background sample of the same colour reads
// as clear. The pixels the starting pair reads near opaque keep theirs: on
// glass that reads opaque the clear reading errs less. Offers the kept
// samples to the starting pairs in cur and drops the others from pureB.
void boundPureBackground(const Problem& p, const SampleParams& sp, const BoundarySamples& bg,
                         const PureSearch& searchF, const PureSearch& searchB, const PairCost& cost,
                         Plane<Choice>& cur, Plane<int>& pureB, Progress& progress) {
    const int W = p.width, H = p.height;
    const size_t N = p.size();
    const std::vector<Sample>& bs = bg.samples;
    const float margin = sp.mixMargin;
    const float reach = sp.pureBackgroundBoundReach * std::sqrt(float(W) * W + float(H) * H);
    const int radius = sp.pureBackgroundBoundRadius;
    const bool test = radius > 0 && reach > 0.0f;
    // The pixels whose pure background sample is in doubt.
    std::vector<uint8_t> doubt(test ? N : 0, 0);
    if (test)
        parallelChunks(H, 8, [&](long long y0, long long y1) {
            progress.tick();
            for (int y = int(y0); y < int(y1); ++y)
                for (int x = 0; x < W; ++x) {
                    const size_t i = size_t(y) * W + x;
                    if (p.kind[i] != kUnknown || pureB[i] < 0) continue;
                    const float a = cur[i].alpha;
                    doubt[i] = farFrom(bs[size_t(pureB[i])], x, y, reach) &&
                               a > sp.pureBackgroundBoundAlphaLow &&
                               a < sp.pureBackgroundBoundAlphaHigh;
                }
        });
    auto anyInBox = [&](const std::vector<uint8_t>& plane, uint8_t value, int x, int y) {
        for (int yy = std::max(y - radius, 0); yy <= std::min(y + radius, H - 1); ++yy)
            for (int xx = std::max(x - radius, 0); xx <= std::min(x + radius, W - 1); ++xx)
                if (plane[size_t(yy) * W + xx] == value) return true;
        return false;
    };
    // Foreground-coloured pixels, decided only around the pixels in doubt
    // (two exact colour searches each): 0 not needed, 1 no, 2 yes.
    std::vector<uint8_t> fgLike(test ? N : 0, 0);
    if (test)
        parallelChunks(H, 8, [&](long long y0, long long y1) {
            progress.tick();
            for (int y = int(y0); y < int(y1); ++y)
                for (int x = 0; x < W; ++x) {
                    const size_t i = size_t(y) * W + x;
                    if (!anyInBox(doubt, 1, x, y)) continue;
                    if (p.kind[i] != kUnknown) {
                        fgLike[i] = p.sampleClass[i] == 1 ? 2 : 1;
                        continue;
                    }
                    const float* I = &p.rgb[3 * i];
                    int f = -1, b = -1;
                    float toF = PureSearch::kAnyDistance, toB = PureSearch::kAnyDistance;
                    searchF.find(I, float(x), float(y), 0.0f, f, toF);
                    searchB.find(I, float(x), float(y), 0.0f, b, toB);
                    fgLike[i] = toF <= toB ? 2 : 1;
                }
        });
    parallelChunks(H, 8, [&](long long y0, long long y1) {
        progress.tick();
        for (int y = int(y0); y < int(y1); ++y)
            for (int x = 0; x < W; ++x) {
                const size_t i = size_t(y) * W + x;
                if (p.kind[i] != kUnknown || pureB[i] < 0) continue;
                if (test && doubt[i] && !anyInBox(fgLike, 2, x, y)) {
                    pureB[i] = -1;
                    continue;
                }
                cost.offer(i, x, y, cur[i].f, pureB[i], margin, cur[i]);
            }
    });
}

// The starting pairs: the nearest samples (ranks in the sorted lists), and
// the pixel's pure samples where it has them: the sample of its colour
// nearby that explains it by itself (alpha 1 or 0) better than the starting
// pair does. Its own spatial cost is its distance relative to the nearest
// known pixel of either class, so that a strand far out over the background
// is not taken for a shade of the body it leaves. Found exactly (see
// PureSearch), once, and offered in every round. The search starts from the
// nearest sample and from the answers left of and above the pixel (a task's
// rows are visited in order, so ties resolve the same way on any thread
// count).
// A pure foreground sample must beat the starting pair by the spatial cost
// any pair pays for its background (one); one farther away than
// SampleParams::pureForegroundReach stands only for a colour that is
// distinctly the foreground's, else the best one within reach does. A pure
// background sample must beat it by that and by pureBackgroundMargin: on a
// busy background the pixels between strands show colours of the
// background that the pair search, which pays a mixing margin for every
// mix, otherwise reads as faint mixes (a haze over the whole band), while a
// background sample of a strand's colour taken too easily pulls strands,
// shaded fur and thin glass down (see SampleParams::pureBackgroundMargin).
// It is also kept only where
// keepsPureBackground says the pixel's neighbourhood varies about as much as
// the known background around the sample: thin glass over a textured
// background is smoother than the background it happens to match in colour,
// while the gaps between fine strands keep the background's full texture and
// the strands' own edges add to it (see SampleParams::pureBackgroundTexture).
// A distant one must also pass boundPureBackground, which offers the pure
// background samples once every pixel has its starting pair.
// Writes every unknown pixel's starting choice into cur and its pure
// samples (-1: none) into pureF and pureB.
void choosePureSamples(const Problem& p, const SampleParams& sp, const BoundarySamples& fg,
                       const BoundarySamples& bg, const NearestSamples& ns, const PairCost& cost,
                       Plane<Choice>& cur, Plane<int>& pureF, Plane<int>& pureB,
                       Progress& progress) {
    const int W = p.width, H = p.height;
    const size_t N = p.size();
    const std::vector<Sample>& fs = fg.samples;
    const std::vector<Sample>& bs = bg.samples;
    const float kappa = cost.kappa(), margin = sp.mixMargin;
    std::vector<float> textureB(bs.size());
    parallelChunks((long long)bs.size(), 1024, [&](long long k0, long long k1) {
        progress.tick();
        for (long long k = k0; k < k1; ++k)
            textureB[size_t(k)] = backgroundTexture(p, bs[size_t(k)], sp);
    });
    // Read only at unknown pixels, where the search below writes them; the
    // pure samples also as seeds of the pixel's right and lower neighbours,
    // so every entry starts as none.
    cur.resize(N);
    pureF.resize(N);
    pureB.resize(N);
    parallelChunks((long long)N, kFillChunk, [&](long long i0, long long i1) {
        progress.tick();
        std::fill(pureF.begin() + i0, pureF.begin() + i1, -1);
        std::fill(pureB.begin() + i0, pureB.begin() + i1, -1);
    });
    std::optional<PureSearch> madeF, madeB;
    parallelChunks(2, 1, [&](long long c, long long) {
        if (c == 0)
            madeF.emplace(fs, kappa);
        else
            madeB.emplace(bs, kappa);
    });
    const PureSearch &searchF = *madeF, &searchB = *madeB;
    const float marginB = kappa * sp.pureBackgroundMargin;
    const float reachF = sp.pureForegroundReach * std::sqrt(float(W) * W + float(H) * H);
    const Plane<int>&nearF = ns.nearF, &nearB = ns.nearB;
    const Plane<float>&distF = ns.distF, &distB = ns.distB;
    parallelChunks(H, 8, [&](long long y0, long long y1) {
        progress.tick();
        for (int y = int(y0); y < int(y1); ++y) {
            // The exact searches take a long row of a large picture a good
            // part of the progress display's interval.
            progress.tick();
            for (int x = 0; x < W; ++x) {
                const size_t i = size_t(y) * W + x;
                if (p.kind[i] != kUnknown) continue;
                Choice c = kNoChoice;
                cost.offer(i, x, y, nearF[i], nearB[i], margin, c);
                const float* I = &p.rgb[3 * i];
                const float invD = 1.0f / std::max(std::min(distF[i], distB[i]), 1.0f);
                // dist: the distance to the class's nearest sample. No
                // sample costs less than its spatial part, so a limit below
                // that skips the search (the distances are a raster-pass
                // estimate; two pixels of slack cover its error).
                auto pure = [&](const std::vector<Sample>& ss, const PureSearch& search,
                                const Plane<int>& found, int nearest, float limit, float dist) {
                    if (std::max(dist - 2.0f, 0.0f) * invD >= limit) return -1;
                    auto pureCost = [&](int s) {
                        const Sample& S = ss[size_t(s)];
                        const float e0 = I[0] - S.r, e1 = I[1] - S.g, e2 = I[2] - S.b;
                        const float dx = float(x) - S.x, dy = float(y) - S.y;
                        return kappa * std::sqrt(e0 * e0 + e1 * e1 + e2 * e2) +
                               std::sqrt(dx * dx + dy * dy) * invD;
                    };
                    int best = -1;
                    float bestCost = limit;
                    const int left = x > 0 ? found[i - 1] : -1;
                    const int up = y > int(y0) ? found[i - size_t(W)] : -1;
                    for (int seed : {nearest, left, up})
                        if (seed >= 0 && pureCost(seed) < bestCost) {
                            bestCost = pureCost(seed);
                            best = seed;
                        }
                    search.find(I, float(x), float(y), invD, best, bestCost);
                    return best;
                };
                pureF[i] = pure(fs, searchF, pureF, nearF[i], c.cost - 1.0f, distF[i]);
                if (pureF[i] >= 0 && farFrom(fs[size_t(pureF[i])], x, y, reachF) &&
                    !distinctlyForeground(searchF, searchB, I, x, y, sp))
                    pureF[i] =
                        nearPure(fs, searchF, nearF[i], c.cost - 1.0f, I, x, y, invD, reachF);
                if (pureF[i] >= 0) cost.offer(i, x, y, pureF[i], nearB[i], margin, c);
                // Against the pair with the pure foreground in it.
                pureB[i] = pure(bs, searchB, pureB, nearB[i], c.cost - 1.0f - marginB, distB[i]);
                if (pureB[i] >= 0 && !keepsPureBackground(p, x, y, textureB[size_t(pureB[i])], sp))
                    pureB[i] = -1;
                cur[i] = c;
            }
        }
    });
    boundPureBackground(p, sp, bg, searchF, searchB, cost, cur, pureB, progress);
}

// The propagation and random search rounds (PatchMatch style): each
// unknown pixel tries its neighbours' pairs at a shrinking step, random
// samples around its own pair's (near in rank, so similar in colour), and
// its pure samples with its current partner. Every round reads the previous
// round's choices only.
void propagate(const Problem& p, const SampleParams& sp, const PairCost& cost, int nF, int nB,
               const Plane<int>& pureF, const Plane<int>& pureB, Plane<Choice>& cur,
               Progress& progress, int progressFrom, int progressTo) {
    const int W = p.width, H = p.height;
    const float margin = sp.mixMargin;
    Plane<Choice> next(p.size());
    for (int it = 0; it < sp.iterations; ++it) {
        const int step = std::max(1, 16 >> it);
        parallelChunks(H, 2, [&](long long y0, long long y1) {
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
                        cost.offer(i, x, y, o.f, o.b, margin, best);
                        if (o.f != best.f) cost.offer(i, x, y, o.f, best.b, margin, best);
                        if (o.b != best.b) cost.offer(i, x, y, best.f, o.b, margin, best);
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
                        cost.offer(i, x, y, jf, best.b, margin, best);
                        cost.offer(i, x, y, best.f, jb, margin, best);
                        rf /= 2;
                        rb /= 2;
                    }
                    // The pure samples with the current partner.
                    if (pureF[i] >= 0 && best.f != pureF[i])
                        cost.offer(i, x, y, pureF[i], best.b, margin, best);
                    if (pureB[i] >= 0 && best.b != pureB[i])
                        cost.offer(i, x, y, best.f, pureB[i], margin, best);
                    next[i] = best;
                }
        });
        cur.swap(next);
        progress.report(progressFrom +
                        (progressTo - progressFrom) * (it + 2) / (sp.iterations + 1));
    }
}

// Each unknown pixel's prior is its pair's alpha; its confidence falls with
// the pair's colour distortion (confSigma), and with how alike the pair's
// two colours are: a pair of near-identical colours says nothing about
// alpha.
void writeConfidence(Problem& p, const SampleParams& sp, const BoundarySamples& fg,
                     const BoundarySamples& bg, const Plane<Choice>& cur, Progress& progress) {
    const float inv = 1.0f / (sp.confSigma * sp.confSigma);
    parallelChunks((long long)p.size(), 8192, [&](long long i0, long long i1) {
        progress.tick();
        for (long long i = i0; i < i1; ++i) {
            if (p.kind[size_t(i)] != kUnknown) continue;
            const Choice& c = cur[size_t(i)];
            const Sample& F = fg.samples[size_t(c.f)];
            const Sample& B = bg.samples[size_t(c.b)];
            const float d0 = F.r - B.r, d1 = F.g - B.g, d2 = F.b - B.b;
            const float sep = d0 * d0 + d1 * d1 + d2 * d2;
            const float sepConf = 1.0f - std::exp(-sep / 0.02f);
            p.prior[size_t(i)] = c.alpha;
            p.conf[size_t(i)] = std::exp(-c.distortion * c.distortion * inv) * sepConf;
        }
    });
}

}  // namespace

namespace {

// The search's state after its starting pairs: the boundary samples, each
// pixel's nearest ones, and the starting choice and pure samples of every
// unknown pixel. False where a class has no sample.
struct SearchStart {
    BoundarySamples fg, bg;
    NearestSamples ns;
    Plane<Choice> cur;
    Plane<int> pureF, pureB;
};

bool startSearch(const Problem& p, const SampleParams& sp, SearchStart& st, Progress& progress,
                 int progressFrom, int progressTo) {
    if (!collectBoundarySamples(p, st.fg, st.bg)) return false;
    nearestSeeds(p.width, p.height, st.fg.pixels, st.ns.nearF, st.ns.distF, progress);
    nearestSeeds(p.width, p.height, st.bg.pixels, st.ns.nearB, st.ns.distB, progress);
    progress.report(progressFrom + (progressTo - progressFrom) / 5);
    inverseDistances(st.ns, progress);
    const PairCost cost(p, st.fg.samples, st.bg.samples, st.ns.invDF.data(), st.ns.invDB.data(),
                        sp.colourWeight);
    choosePureSamples(p, sp, st.fg, st.bg, st.ns, cost, st.cur, st.pureF, st.pureB, progress);
    return true;
}

}  // namespace

void estimatePrior(Problem& p, const SampleParams& sp, Progress& progress, int progressFrom,
                   int progressTo) {
    const size_t N = p.size();
    parallelChunks((long long)N, kFillChunk, [&](long long i0, long long i1) {
        std::fill(p.conf.begin() + i0, p.conf.begin() + i1, 0.0f);
    });
    SearchStart st;
    if (!startSearch(p, sp, st, progress, progressFrom, progressTo)) return;
    const PairCost cost(p, st.fg.samples, st.bg.samples, st.ns.invDF.data(), st.ns.invDB.data(),
                        sp.colourWeight);
    propagate(p, sp, cost, int(st.fg.samples.size()), int(st.bg.samples.size()), st.pureF, st.pureB,
              st.cur, progress, progressFrom, progressTo);
    writeConfidence(p, sp, st.fg, st.bg, st.cur, progress);
}

namespace {

// The pure samples of one class each unknown pixel starts with.
std::vector<Sample> pureSamples(const Problem& p, const SampleParams& sp, bool foreground) {
    Progress progress(nullptr, nullptr);
    SearchStart st;
    std::vector<Sample> out(p.size(), Sample{0.0f, 0.0f, 0.0f, -1.0f, -1.0f});
    if (!startSearch(p, sp, st, progress, 0, 1000)) return out;
    const Plane<int>& pure = foreground ? st.pureF : st.pureB;
    const std::vector<Sample>& samples = foreground ? st.fg.samples : st.bg.samples;
    for (size_t i = 0; i < p.size(); ++i)
        if (p.kind[i] == kUnknown && pure[i] >= 0) out[i] = samples[size_t(pure[i])];
    return out;
}

}  // namespace

std::vector<Sample> pureForegroundSamples(const Problem& p, const SampleParams& sp) {
    return pureSamples(p, sp, true);
}

std::vector<Sample> pureBackgroundSamples(const Problem& p, const SampleParams& sp) {
    return pureSamples(p, sp, false);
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
