// The sampled prior's per-pixel decisions (matting_sample.cpp): what a pair
// of a foreground and a background sample costs a pixel, and whether a pure
// background sample is kept for it.
#pragma once

#include <algorithm>
#include <cmath>
#include <numeric>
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

// The sample that best explains a pixel by itself, the pixel taken as pure
// foreground: the minimum over the samples of
//     kappa * |I - c_s| + |x - x_s| * invD,
// the colour and spatial costs of the pair search for one sample. Exact: a
// k-d tree over colour and position, searched branch and bound (the box of
// a node bounds both terms from below). A randomised search finds these
// poorly: a sample of the pixel's own colour is a few among thousands, and
// the pair search's steps move around the samples of its current pair.
class PureSearch {
  public:
    static constexpr float kAnyDistance = 1e30f;

    PureSearch(const std::vector<Sample>& samples, float kappa) : m_kappa(kappa) {
        const int n = int(samples.size());
        m_order.resize(size_t(n));
        std::iota(m_order.begin(), m_order.end(), 0);
        m_points.resize(size_t(n) * 5);
        for (int k = 0; k < n; ++k) {
            const Sample& s = samples[size_t(k)];
            float* c = &m_points[size_t(k) * 5];
            c[0] = kappa * s.r;
            c[1] = kappa * s.g;
            c[2] = kappa * s.b;
            c[3] = s.x;
            c[4] = s.y;
        }
        if (n > 0) build(0, n);
        // Leaves read their points in tree order, one plane per coordinate.
        for (int d = 0; d < 5; ++d) {
            m_coord[d].resize(size_t(n));
            for (int k = 0; k < n; ++k)
                m_coord[d][size_t(k)] = m_points[size_t(m_order[size_t(k)]) * 5 + size_t(d)];
        }
        m_points = std::vector<float>();
    }

    float kappa() const { return m_kappa; }

    // Lowers bestCost (and sets best, a sample index) where a sample
    // explains colour I at position (x, y) better; ties keep the earlier.
    // With maxDistance, only samples at most that far from (x, y) count;
    // invD 0 makes it the nearest sample in colour alone.
    void find(const float* I, float x, float y, float invD, int& best, float& bestCost,
              float maxDistance = kAnyDistance) const {
        if (m_nodes.empty()) return;
        const float q[5] = {m_kappa * I[0], m_kappa * I[1], m_kappa * I[2], x, y};
        const bool reach = maxDistance < kAnyDistance;
        const float reach2 = maxDistance * maxDistance;
        // Nodes waiting, with their bounds (bestCost only falls meanwhile);
        // at most two per level of a tree of at most 2^31 samples.
        int stack[64];
        float below[64];
        int top = 0;
        stack[top] = 0;
        below[top++] = bound(m_nodes[0], q, invD);
        while (top > 0) {
            --top;
            if (below[top] >= bestCost) continue;
            const Node& nd = m_nodes[size_t(stack[top])];
            if (reach && spatialBelow2(nd, q) > reach2) continue;
            if (nd.left < 0) {
                // The leaf's costs in one vectorisable pass, then the least.
                float cost[kLeaf];
                const int n = nd.end - nd.begin;
                const float* c0 = &m_coord[0][size_t(nd.begin)];
                const float* c1 = &m_coord[1][size_t(nd.begin)];
                const float* c2 = &m_coord[2][size_t(nd.begin)];
                const float* c3 = &m_coord[3][size_t(nd.begin)];
                const float* c4 = &m_coord[4][size_t(nd.begin)];
                for (int k = 0; k < n; ++k) {
                    const float e0 = q[0] - c0[k], e1 = q[1] - c1[k], e2 = q[2] - c2[k];
                    const float dx = q[3] - c3[k], dy = q[4] - c4[k];
                    cost[k] = std::sqrt(e0 * e0 + e1 * e1 + e2 * e2) +
                              std::sqrt(dx * dx + dy * dy) * invD;
                }
                if (reach)
                    for (int k = 0; k < n; ++k) {
                        const float dx = q[3] - c3[k], dy = q[4] - c4[k];
                        if (dx * dx + dy * dy > reach2) cost[k] = kAnyDistance;
                    }
                for (int k = 0; k < n; ++k)
                    if (cost[k] < bestCost) {
                        bestCost = cost[k];
                        best = m_order[size_t(nd.begin + k)];
                    }
                continue;
            }
            // The nearer child is searched first (pushed last).
            const float bl = bound(m_nodes[size_t(nd.left)], q, invD);
            const float br = bound(m_nodes[size_t(nd.right)], q, invD);
            const bool leftFirst = bl <= br;
            stack[top] = leftFirst ? nd.right : nd.left;
            below[top++] = leftFirst ? br : bl;
            stack[top] = leftFirst ? nd.left : nd.right;
            below[top++] = leftFirst ? bl : br;
        }
    }

  private:
    struct Node {
        float lo[5], hi[5];
        int begin, end, left = -1, right = -1;
    };
    // Samples per leaf: a leaf's costs are one vectorised pass, cheaper per
    // sample than the node bounds that lead to it. Measured on the photo
    // set at high quality, 1 thread: 32 takes 4 % less time than 16, 64
    // about as much as 32, 8 over 8 % more.
    static constexpr int kLeaf = 32;
    // Position against colour when choosing the split axis: 16 pixels weigh
    // as one unit of cost (a typical spatial weight; the bound is exact for
    // any).
    static constexpr float kSpatialScale = 1.0f / 16.0f;

    // Squared distance from (x, y) to the node's box of positions.
    static float spatialBelow2(const Node& nd, const float* q) {
        float s = 0.0f;
        for (int d = 3; d < 5; ++d) {
            const float t = std::max(std::max(nd.lo[d] - q[d], q[d] - nd.hi[d]), 0.0f);
            s += t * t;
        }
        return s;
    }

    static float bound(const Node& nd, const float* q, float invD) {
        float c = 0.0f, s = 0.0f;
        for (int d = 0; d < 5; ++d) {
            const float t = std::max(std::max(nd.lo[d] - q[d], q[d] - nd.hi[d]), 0.0f);
            (d < 3 ? c : s) += t * t;
        }
        return std::sqrt(c) + std::sqrt(s) * invD;
    }

    int build(int begin, int end) {
        Node nd;
        nd.begin = begin;
        nd.end = end;
        for (int d = 0; d < 5; ++d) {
            nd.lo[d] = 1e30f;
            nd.hi[d] = -1e30f;
        }
        for (int k = begin; k < end; ++k) {
            const float* c = &m_points[size_t(m_order[size_t(k)]) * 5];
            for (int d = 0; d < 5; ++d) {
                nd.lo[d] = std::min(nd.lo[d], c[d]);
                nd.hi[d] = std::max(nd.hi[d], c[d]);
            }
        }
        const int id = int(m_nodes.size());
        m_nodes.push_back(nd);
        if (end - begin <= kLeaf) return id;
        int axis = 0;
        float widest = -1.0f;
        for (int d = 0; d < 5; ++d) {
            const float e = (nd.hi[d] - nd.lo[d]) * (d < 3 ? 1.0f : kSpatialScale);
            if (e > widest) {
                widest = e;
                axis = d;
            }
        }
        const int mid = begin + (end - begin) / 2;
        std::nth_element(m_order.begin() + begin, m_order.begin() + mid, m_order.begin() + end,
                         [&](int a, int b) {
                             const float ca = m_points[size_t(a) * 5 + size_t(axis)];
                             const float cb = m_points[size_t(b) * 5 + size_t(axis)];
                             return ca < cb || (ca == cb && a < b);
                         });
        const int left = build(begin, mid);
        const int right = build(mid, end);
        m_nodes[size_t(id)].left = left;
        m_nodes[size_t(id)].right = right;
        return id;
    }

    float m_kappa;
    std::vector<int> m_order;       // tree order -> sample index
    std::vector<float> m_points;    // while building: 5 per sample, kappa * RGB, x, y
    std::vector<float> m_coord[5];  // the same in tree order, by coordinate
    std::vector<Node> m_nodes;
};

// The pure foreground sample each unknown pixel of p offers the pair search
// (see estimatePrior), by pixel; x and y -1 where it has none (and for
// known pixels).
std::vector<Sample> pureForegroundSamples(const Problem& p, const SampleParams& sp);

// The same for the pure background samples, after the texture test and the
// test of a distant one (SampleParams::pureBackgroundBoundReach).
std::vector<Sample> pureBackgroundSamples(const Problem& p, const SampleParams& sp);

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
