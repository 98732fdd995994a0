// The sampled prior's per-pixel decisions (matting_sample.cpp): what a pair
// of a foreground and a background sample costs a pixel, and whether a pure
// background sample is kept for it.
#pragma once

#include <algorithm>
#include <cmath>
#include <vector>

#include "matting.h"

namespace vx::matting {

// A boundary sample: a known pixel's colour (RGB 0..1) and position.
struct Sample {
    float r, g, b;
    float x, y;
};

// Width of the alpha range at either end over which the mixing margin
// grows to its full value.
constexpr float kMixRamp = 0.05f;

// What a pair says about a pixel of colour I: alpha, I projected onto the
// line from B to F and clamped to 0..1; distortion, the distance from I to
// that mix; and the cost
//     kappa * (distortion + margin * mixing(alpha)) + spatial,
// where mixing rises from 0 at either end to 1 at kMixRamp from it, so that
// a mix must fit better than a pure pixel by the margin (see
// SampleParams::mixMargin) while the cost stays continuous.
struct PairFit {
    float alpha, distortion, cost;
};

inline PairFit pairFit(const float* I, const Sample& F, const Sample& B, float kappa, float margin,
                       float spatial) {
    const float d0 = F.r - B.r, d1 = F.g - B.g, d2 = F.b - B.b;
    const float e0 = I[0] - B.r, e1 = I[1] - B.g, e2 = I[2] - B.b;
    float a = (e0 * d0 + e1 * d1 + e2 * d2) / (d0 * d0 + d1 * d1 + d2 * d2 + 1e-6f);
    a = std::clamp(a, 0.0f, 1.0f);
    const float r0 = e0 - a * d0, r1 = e1 - a * d1, r2 = e2 - a * d2;
    const float distortion = std::sqrt(r0 * r0 + r1 * r1 + r2 * r2);
    const float mixing = std::min(1.0f, std::min(a, 1.0f - a) * (1.0f / kMixRamp));
    return {a, distortion, kappa * (distortion + margin * mixing) + spatial};
}

// A pixel's best pair so far. Trivial, so that a picture's worth of them is
// allocated without a serial pass over it (hundreds of megabytes on a large
// picture); kNoChoice is the start of every search.
struct Choice {
    int f, b;  // ranks in the intensity-sorted sample lists
    float cost;
    float alpha;
    float distortion;
};
constexpr Choice kNoChoice{0, 0, 1e30f, 0.0f, 1.0f};

// The pair cost over a problem's pixels: the colour fit above, plus the
// spatial cost, each sample's distance from the pixel relative to the
// distance of its class's nearest sample (invDF, invDB: per pixel the
// inverse of those distances, at least 1).
class PairCost {
  public:
    PairCost(const Problem& p, const std::vector<Sample>& fs, const std::vector<Sample>& bs,
             const float* invDF, const float* invDB, float kappa)
        : m_rgb(p.rgb.data()),
          m_fs(fs.data()),
          m_bs(bs.data()),
          m_invDF(invDF),
          m_invDB(invDB),
          m_kappa(kappa) {}

    float kappa() const { return m_kappa; }

    // Offers the pair of samples f and b (ranks) to pixel i at (x, y) with
    // the given mixing margin: best takes it where it costs less. The
    // spatial part is compared first; most offers lose on it alone.
    void offer(size_t i, int x, int y, int f, int b, float margin, Choice& best) const {
        const Sample& F = m_fs[f];
        const Sample& B = m_bs[b];
        const float fx = F.x - x, fy = F.y - y, bx = B.x - x, by = B.y - y;
        const float spatial =
            std::sqrt(fx * fx + fy * fy) * m_invDF[i] + std::sqrt(bx * bx + by * by) * m_invDB[i];
        if (spatial >= best.cost) return;
        const PairFit fit = pairFit(&m_rgb[3 * i], F, B, m_kappa, margin, spatial);
        if (fit.cost < best.cost) best = Choice{f, b, fit.cost, fit.alpha, fit.distortion};
    }

  private:
    const float* m_rgb;
    const Sample* m_fs;
    const Sample* m_bs;
    const float* m_invDF;
    const float* m_invDB;
    float m_kappa;
};

// Colour spread (RMS distance to the mean colour, RGB 0..1) over the box of
// the given radius around (x, y), clipped to the domain: of all its pixels,
// or of its background sample pixels only. 0 with fewer than two pixels.
float colourSpread(const Problem& p, int x, int y, int radius, bool backgroundOnly);

// The texture of the known background around a background sample: its
// background pixels' spread within SampleParams::backgroundTextureRadius.
inline float backgroundTexture(const Problem& p, const Sample& s, const SampleParams& sp) {
    return colourSpread(p, int(s.x), int(s.y), sp.backgroundTextureRadius, true);
}

// Whether pixel (x, y) keeps a pure background sample whose background
// texture is sampleTexture: only where its own neighbourhood (all pixels,
// SampleParams::textureRadius) varies at least pureBackgroundTexture as
// much. Behind a layer of alpha a the background's texture shows at
// (1 - a) of its contrast.
inline bool keepsPureBackground(const Problem& p, int x, int y, float sampleTexture,
                                const SampleParams& sp) {
    return !(colourSpread(p, x, y, sp.textureRadius, false) <
             sp.pureBackgroundTexture * sampleTexture);
}

}  // namespace vx::matting
