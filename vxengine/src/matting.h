// Internal interface of the alpha matting pipeline.
//
// A matting problem lives on a rectangular domain (a crop of the picture
// around the unknown pixels). Every domain pixel is either known (a fixed
// alpha: KEEP, CUT, or a boundary value of a local recompute) or unknown.
// The pipeline estimates a per-pixel prior alpha with a confidence from
// colour samples of the known regions, then solves the closed-form matting
// energy
//     a^T L a + sum_i lambda * conf_i * (a_i - prior_i)^2,   a_known fixed,
// (Levin, Lischinski, Weiss, "A Closed-Form Solution to Natural Image
// Matting", PAMI 2008; the data term as in Wang & Cohen, "Optimized Color
// Sampling for Robust Matting", CVPR 2007) with preconditioned conjugate
// gradients, coarse to fine.
#pragma once

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <memory>
#include <new>
#include <thread>
#include <utility>
#include <vector>

#include "common.h"

namespace vx::matting {

// Reports progress to the caller's callback at most every ~50 ms, and only
// on the thread that called the engine: the callback may run the caller's
// event loop (repaints), which must stay on that thread.
class Progress {
  public:
    Progress(VXProgressProc cb, void* user)
        : m_cb(cb), m_user(user), m_owner(std::this_thread::get_id()) {}
    // done of 1000 (never goes backwards); forced reports ignore the rate
    // limit.
    void report(int done, bool force = false);
    // Repeats the last value when due; safe to call from inside parallel
    // loops (it acts only on the calling thread), so long phases keep the
    // caller's progress display alive.
    void tick() {
        if (m_cb && std::this_thread::get_id() == m_owner) report(m_done);
    }

  private:
    VXProgressProc m_cb;
    void* m_user;
    std::thread::id m_owner;
    std::chrono::steady_clock::time_point m_last{};
    int m_done = 0;
    bool m_started = false;
};

enum : uint8_t { kUnknown = 0, kKnown = 1 };
enum : uint8_t { kFree = 0, kAnchored = 1, kHeld = 2 };

// An allocator whose resize() leaves new elements uninitialised: a
// problem's planes are filled in parallel right after they are made, and
// zeroing hundreds of megabytes first, on one thread, cost large pictures a
// tenth of a second. Explicit values (assign, resize(n, v)) work as usual.
template <class T>
struct UninitialisedAllocator : std::allocator<T> {
    template <class U>
    struct rebind {
        using other = UninitialisedAllocator<U>;
    };
    UninitialisedAllocator() = default;
    template <class U>
    UninitialisedAllocator(const UninitialisedAllocator<U>&) noexcept {}
    template <class U>
    void construct(U* p) noexcept {
        ::new (static_cast<void*>(p)) U;
    }
    template <class U, class... Args>
    void construct(U* p, Args&&... args) {
        ::new (static_cast<void*>(p)) U(std::forward<Args>(args)...);
    }
};
template <class T>
using Plane = std::vector<T, UninitialisedAllocator<T>>;

struct Problem {
    int width = 0, height = 0;
    Plane<float> rgb;     // 3 per pixel, 0..1, interleaved R, G, B
    Plane<uint8_t> kind;  // kUnknown or kKnown
    // Known pixels: their alpha. Unknown pixels: the starting guess.
    Plane<float> value;
    // Data term per pixel (used on unknown pixels): prior alpha and its
    // weight relative to SolveParams::lambda (sampled priors: a confidence
    // 0..1; 0: no data).
    Plane<float> prior, conf;
    // Known pixels that may serve as colour samples: 1 foreground, 2
    // background, 0 neither (soft boundary values are not samples).
    Plane<uint8_t> sampleClass;
    // Local recompute only (empty otherwise). anchor: kHeld pixels carry the
    // current solution as their prior (the finest level starts there) and
    // their rows are solved for the change from `before`, the state before
    // the stroke (every pixel of the domain, known ones included): where no
    // new mark reaches, the current solution is an exact fixed point.
    // kAnchored pixels carry the current solution as prior only.
    Plane<uint8_t> anchor;
    Plane<float> before;

    size_t size() const { return size_t(width) * size_t(height); }
    float r(size_t i) const { return rgb[3 * i]; }
};

struct SolveParams {
    // Regulariser of the local colour models. Small values keep the local
    // linear model sharp in hair; 1e-7 is the value of the closed-form paper
    // and measured best here too (1e-5 blurs strands).
    float epsilon = 1e-7f;
    // Weight of the sampled prior against the Laplacian. The prior pins
    // large unknown areas far from the marks; stronger weights let its noise
    // through (measured on the photo set, with the nonlocal prior: 0.008 best
    // of 0.0005 ... 0.5).
    float lambda = 0.008f;
    int fineIterations = 300;  // CG iterations at full resolution
    int coarseIterations = 400;
    float tolerance = 1e-4f;  // relative residual to stop at
    int minCoarseUnknowns = 4000;
    int maxLevels = 6;
    // Stencil storage: chosen by the share of unknowns in the domain (Half
    // where it is dense, Scatter where it is sparse), or forced; Full, all 25
    // entries per unknown, is the plain reference the tests compare with.
    // All give the same operator.
    enum class Layout { Automatic, Half, Scatter, Full } layout = Layout::Automatic;
    // The AVX2 product where the processor has it; false forces the portable
    // one (tests compare the two).
    bool wideKernels = true;
};

// The stencil storage of a level of `pixels` pixels, `unknowns` of them
// unknown: the requested layout, or for Automatic Half where at least two in
// five pixels are unknown (the grid arrays are then mostly filled) and
// Scatter below.
SolveParams::Layout stencilLayout(SolveParams::Layout requested, size_t pixels, size_t unknowns);

struct SampleParams {
    // Propagation and random search rounds, and random candidates per round
    // and class. With the nonlocal prior after it, more rounds stopped paying
    // (measured: 6 and 6 score as 4 and 4, in 10 % more time).
    int iterations = 4;
    int randomTries = 4;
    // Colour distortion (RGB 0..1) against the spatial cost (distance over
    // nearest-sample distance): 0.02 of distortion weighs as one unit.
    float colourWeight = 50.0f;
    // How much better (RGB distance 0..1) a mix of a foreground and a
    // background sample must fit a pixel's colour than a single sample does
    // (the pixel taken as pure, alpha 0 or 1). The foreground in the unknown
    // band is shaded (hair, fur); a shade fits a mix of a brighter sample
    // with a darker background about as well as it fits a sample of its own
    // shade, and read as a mix it comes out too low. The margin is the
    // colour spread of a pure pixel about its sample, the tolerance of the
    // known-region expansion. Measured on the photo set at high quality
    // (MSE, share of the gt >= 0.9 pixels below 0.9, GT04's green hair
    // against its gt 0.975): 0 0.00552 9.1 % 0.959, 0.02 0.00544 8.2 %
    // 0.972, 0.03 0.00541 7.8 % 0.977, 0.04 0.00540 7.5 % 0.980; the
    // margin alone, without the pure foreground search, 0.00570 9.6 % 0.956.
    float mixMargin = 0.03f;
    // A pure foreground sample farther from the pixel than this share of
    // the domain's diagonal stands for it only where the pixel's colour is
    // distinctly the foreground's: its nearest foreground colour at most
    // pureForegroundDistinct times as far as its nearest background colour.
    // A shade of the foreground is read from the part of the object it
    // belongs to; a distant sample of a colour the background shows too
    // (skin against fur behind the hair, a rim against the room seen
    // through glass) reads background and mixes in a wide band as opaque.
    // Distinct colours keep the distant reading: leaves of one plant far
    // apart, the wires of a mesh. bench/README.md, run_validate.sh, has the
    // per-scene figures.
    float pureForegroundReach = 0.15f;
    float pureForegroundDistinct = 0.5f;
    // How much better (RGB distance 0..1, beyond the one unit of spatial
    // cost a pure foreground sample must win by) a pure background sample
    // must explain a pixel than its starting pair before it joins the
    // search. On a busy background the pixels between fine strands show
    // background colours the boundary samples near them lack; without the
    // pure background search they read as faint mixes, a haze over the
    // band. Taken too easily, background samples of a strand's colour pull
    // strands and thin glass down. Measured without the texture test below
    // (MSE, hq; hair over a busy background, glass, the photo set;
    // run_scenes.sh and run_alphamatting.sh): without the search 0.0179
    // 0.0044 0.00541; margin 0 0.0073 0.0096 0.00565, 0.02 0.0076 0.0092
    // 0.00560, 0.06 0.0085 0.0082 0.00551, 0.1 0.0098 0.0075 0.00545, 0.14
    // 0.0113 0.0067 0.00541. Closed-form matting alone scores 0.0099 on the
    // hair. With the texture test the margin only costs hair: 0 0.00896
    // 0.00474 0.00560, 0.01 0.00903 0.00474, 0.02 0.00914 0.00473 0.00556,
    // 0.03 0.00932 0.00472. With 0 more pixels run the exact search to
    // its end (4 % more time on the photo set at hq before its leaves grew
    // from 16 to 32 samples).
    float pureBackgroundMargin = 0.0f;
    // A pure background sample is kept only where the colour spread (RMS
    // distance to the mean colour) of the pixel's neighbourhood, radius
    // textureRadius, all pixels, is at least this share of the spread of
    // the background samples around the sample, radius
    // backgroundTextureRadius. Behind a layer of alpha a the background's
    // texture shows at (1 - a) of its contrast: thin glass over a textured
    // background is smoother than the background it matches in colour,
    // while a gap between strands shows the background's full texture and
    // the strands' edges add to it. Measured (MSE, hq, hair, glass; margin
    // 0): share 0.85 0.00835 0.00520, 0.87 0.00858 0.00497, 0.9 0.00896
    // 0.00474, 0.95 0.00983 0.00450; radii 1 and 2 (at 0.9) 0.01056
    // 0.00476, 3 and 3 0.00874 0.00486, 2 and 4 0.00911 0.00464. Comparing
    // with the background around the pixel's nearest background sample
    // instead, or with the smaller of the two, lands on the same curve
    // (0.95: 0.00888 0.00533 and 0.00818 0.00549); a margin that grows as
    // the spread falls, in place of the cut, did worse (0.0103 0.0060).
    // The photo set: 0.00551 without the test (margin 0.06), 0.00560 with
    // it.
    float pureBackgroundTexture = 0.9f;
    int textureRadius = 2;
    int backgroundTextureRadius = 3;
    // A pure background sample farther from the pixel than
    // pureBackgroundBoundReach of the domain's diagonal, at a pixel its
    // starting pair reads as a mix (alpha between pureBackgroundBoundAlphaLow
    // and pureBackgroundBoundAlphaHigh), is kept only where a pixel within
    // pureBackgroundBoundRadius has a colour nearer the foreground's colours
    // than the background's: the gaps between strands and wires are bounded
    // by them, a veil or thin glass over a busy background is not. The share
    // of the diagonal keeps the test the same at every working level. Above
    // 0.9 a pixel reads better as clear background than as the pair's mix
    // (thin glass). bench/README.md, run_validate.sh, has the figures.
    float pureBackgroundBoundReach = 0.25f;
    float pureBackgroundBoundAlphaLow = 0.2f;
    float pureBackgroundBoundAlphaHigh = 0.9f;
    int pureBackgroundBoundRadius = 3;
    // Colour distortion at which a sample pair's confidence drops (measured:
    // 0.03 best of 0.02 ... 0.15 once the nonlocal prior averages noise out).
    float confSigma = 0.03f;
    // Known-region expansion. Larger radii start to swallow strands whose
    // colour matches the nearby background (measured: radius 5 and
    // tolerance 0.03 lower the photo set's SAD by 12 %, radius 7 raises MSE).
    int expandRadius = 5;
    float expandTolerance = 0.03f;
    // Nonlocal prior: bins per colour channel of its grid, and how far from
    // an unknown pixel known pixels take part. Measured on the photo set at
    // high quality (MSE / SAD): 128 bins 0.00578 / 3.355, 192 0.00571 /
    // 3.346, 255 0.00579 / 3.366; without the prior 5 % more MSE.
    int colourBins = 192;
    int colourBand = 2;
};

// Nearest seed (pixel indices of a W x H grid) of every pixel, exactly, by
// Euclidean distance: nearest[i] indexes `seeds`, dist[i] is the distance;
// with no seed, -1 and kNoSeedDistance. The same result on any thread count.
constexpr float kNoSeedDistance = 1e30f;
void nearestSeeds(int W, int H, const std::vector<int>& seeds, Plane<int>& nearest,
                  Plane<float>& dist, Progress& progress);

// Fills prior and conf of the unknown pixels from colour samples taken on
// the boundary of the known foreground and background. Pixels with no
// sample of either class get conf 0.
void estimatePrior(Problem& p, const SampleParams& sp, Progress& progress, int progressFrom,
                   int progressTo);

// Nonlocal prior (the "known to unknown" flow of Aksoy et al., "Designing
// Effective Inter-Pixel Information Flow for Natural Image Matting", CVPR
// 2017, in a simple form): each unknown pixel's prior becomes the
// confidence-weighted mean of its own and the priors of the pixels of its
// colour anywhere in the domain, known pixels counting with their alpha and
// full confidence. Pixels of the same colour far apart on a strand thus
// agree.
void nonlocalPrior(Problem& p, const SampleParams& sp, Progress& progress);

// Known-region expansion: an unknown pixel whose colour is within colourTol
// (Euclidean RGB, 0..1) of a known sample pixel no further than radius away
// takes that pixel's class and becomes known (shared-matting style, Gastal &
// Oliveira 2010). Returns the domain indices of the pixels it fixed; they are
// still the caller's to write back.
std::vector<size_t> expandKnown(Problem& p, int radius, float colourTol, Progress& progress);

// The data term of a local recompute after a stroke. p holds the domain
// with its boundary known and every unknown pixel's value set to its current
// estimate, p.before the state before the stroke. Where the stroke lies:
//   changed (exact): the pixels the stroke changed, p.before holding what
//     they were; every anchored row is held.
//   otherwise seeds, the region's pixels the stroke may have painted (of its
//     class, or with no estimate): a mark that agrees with the estimates
//     around it asks for no change; the others, and the pixels with no
//     estimate, drive the solve, and the rows they reach are not held.
// fresh flags the unknown pixels with no estimate (the plain COMPUTE fill),
// which keep the prior and confidence they have; edge is each pixel's
// distance to the nearest side of the region beyond which the picture goes
// on (0 outside the region). Sets prior, conf and anchor: the current
// estimates become data, weak near the stroke so the new marks can move
// their neighbours, strong further away and at the region's edge so the
// change dies out before it.
struct LocalParams {
    // Absolute data weights (the Laplacian's diagonal is of the order of
    // 1..8) near the stroke and far from it, and the distances from the
    // stroke (pixels) where the weight starts to rise and where it reaches
    // farWeight. Measured on the six photographs and two composites with
    // replayed strokes (bench_refine, hq): near 0.05 / 0.2 / 0.5 give the
    // CUT strokes' worst MSE rise 6e-6 / 4e-6 / 1e-6 and the COMPUTE
    // strokes' mean rise 7.6e-4 / 5.3e-4 / 3.8e-4, the KEEP strokes' mean
    // fall 6.5e-6 / 4.8e-6 / 3.3e-6 (the haze next to a stroke follows it
    // less); reaching the far weight at 12 pixels instead of 6 doubles the
    // CUT strokes' rises.
    float nearWeight = 0.2f;
    float farWeight = 1.0f;
    float nearDistance = 2.0f;
    float farDistance = 6.0f;
    int edgeWidth = 4;  // pixels over which the edge pins the solution
    // Without the state before the stroke: a mark counts as new only where
    // the mean estimate within two pixels differs from it by more than this.
    float disagreement = 0.02f;
    // Weight of estimates the stroke itself wrote (the dual-colour brush).
    float strokeWeight = 0.5f;
};
void anchorLocal(Problem& p, const std::vector<uint8_t>& marks, bool exact,
                 const std::vector<uint8_t>& fresh, const std::vector<uint16_t>& edge,
                 const LocalParams& lp, float lambda);

// What one level's conjugate gradients did: the iterations run and the
// relative residual |r| / |b| they ended at.
struct LevelSolve {
    int iterations = 0;
    double residual = 0.0;
};

// Solves one level in place, from p.value on the unknown pixels: at most
// maxIterations, stopping at the first iterate whose residual is within
// sp.tolerance of |b|, or where the search direction stops descending.
LevelSolve solveLevel(Problem& p, const SolveParams& sp, int maxIterations, Progress& progress,
                      int progressFrom, int progressTo);

// Solves for the unknown pixels' alpha, coarse to fine; the result is
// written into value.
void solveAlpha(Problem& p, const SolveParams& sp, Progress& progress, int progressFrom,
                int progressTo);

// The problem at half resolution (2x2 blocks; a block is known only when all
// its pixels are).
Problem coarsen(const Problem& fine, Progress& progress);

// Where a fine pixel index falls between two samples of the next coarser
// axis of n samples (2x2 blocks, centres aligned, clamped at the ends): the
// two samples and the weight of the second. Prolongation and guided
// upsampling interpolate the same way.
struct CoarseTap {
    int i0, i1;
    float t;
};
inline CoarseTap coarseTap(int fine, int n) {
    const float c = std::clamp((fine - 0.5f) * 0.5f, 0.0f, float(n - 1));
    const int i0 = std::min(int(c), std::max(n - 2, 0));
    return {i0, std::min(i0 + 1, n - 1), n > 1 ? c - float(i0) : 0.0f};
}

// 3x3 symmetric inverse, m and out = (xx, xy, xz, yy, yz, zz); a determinant
// within 1e-30 of 0 is taken as +-1e-30.
inline void invertSym3(const double m[6], double out[6]) {
    const double a = m[0], b = m[1], c = m[2], d = m[3], e = m[4], f = m[5];
    const double A = d * f - e * e, B = c * e - b * f, C = b * e - c * d;
    const double D = a * f - c * c, E = b * c - a * e, F = a * d - b * b;
    double det = a * A + b * B + c * C;
    if (std::fabs(det) < 1e-30) det = det < 0 ? -1e-30 : 1e-30;
    const double inv = 1.0 / det;
    out[0] = A * inv;
    out[1] = B * inv;
    out[2] = C * inv;
    out[3] = D * inv;
    out[4] = E * inv;
    out[5] = F * inv;
}

// Bilinear upsampling of a half-resolution problem's values into the
// unknown pixels of its full-resolution problem.
void prolong(const Problem& coarse, Problem& fine);

// The same, guided by the finer problem's colours: local linear colour fits
// of the coarse alpha, evaluated at every unknown pixel's colour. Scratch
// memory: 32 bytes per coarse pixel.
void guidedUpsample(const Problem& coarse, Problem& fine, Progress& progress);

// Mixes two estimates of the unknown pixels' alpha, p.value and `other`
// (both on p's grid, known pixels holding their values), into p.value: per
// pixel the weighted mean, the weight of each growing with how much better
// it follows the local linear colour model around the pixel than the other
// does (the energy of the closed-form matting windows; see matting_upsample
// .cpp). Scratch memory: about 12 bytes per pixel.
void mixByLocalFit(Problem& p, const Plane<float>& other, Progress& progress);

// Mean Euclidean distance (pixels) from the unknown pixels to the nearest
// known pixel: how far the sampling has to reach into the band. 0 without
// unknown pixels; unknown pixels with no known pixel in the domain do not
// count. step 1 is exact; step 2 (a quarter of the work) measures on 2x2
// cells, known where any of their pixels is, and comes out within about a
// pixel (less where a cell holds a known and an unknown pixel).
double meanKnownDistance(const Problem& p, Progress& progress, int step = 1);

// Fixes the unknown pixels whose whole (2 radius + 1)^2 box of values
// (known pixels included) lies within margin of 0, or of 1, to that value
// and makes them known; returns their indices. Used on a coarse estimate:
// far inside a saturated area the finer solve has nothing to add.
std::vector<size_t> settleSaturated(Problem& p, int radius, float margin, Progress& progress);

// How many halvings the picture's detail survives: 0 for a photograph at its
// native resolution, 1 or 2 for content that is smooth over 2 or 4 pixels
// (an enlarged or very soft picture), judged on the unknown pixels' colours.
// The pipeline works that much coarser, where its 3x3 windows and pixel
// radii see the detail at the scale they were made for.
int effectiveLevel(const Problem& p, Progress* progress = nullptr);

// Bytes of scratch memory the pipeline needs for a domain of `pixels`
// pixels of which `unknowns` are unknown.
size_t estimateMemory(size_t pixels, size_t unknowns);

}  // namespace vx::matting
