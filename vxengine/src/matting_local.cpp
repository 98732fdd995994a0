// The data term of a local recompute after a stroke: the current solution
// as a prior whose weight grows with the distance from where new marks may
// stand, and rows the new marks cannot reach held at the current solution.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <vector>

#include "matting.h"

namespace vx::matting {

namespace {

// Chamfer distance (3-4 weights, in thirds of a pixel) from the flagged
// pixels, in two raster passes; unreached pixels keep `far`.
std::vector<uint16_t> chamfer(const std::vector<uint8_t>& from, int W, int H, uint16_t far) {
    std::vector<uint16_t> d(size_t(W) * H, far);
    for (size_t i = 0; i < d.size(); ++i)
        if (from[i]) d[i] = 0;
    auto relax = [&](size_t i, int x, int y, int dx, int dy, int cost) {
        const int nx = x + dx, ny = y + dy;
        if (nx < 0 || ny < 0 || nx >= W || ny >= H) return;
        const int v = d[size_t(ny) * W + nx] + cost;
        if (v < d[i]) d[i] = uint16_t(v);
    };
    for (int y = 0; y < H; ++y)
        for (int x = 0; x < W; ++x) {
            const size_t i = size_t(y) * W + x;
            relax(i, x, y, -1, 0, 3);
            relax(i, x, y, 0, -1, 3);
            relax(i, x, y, -1, -1, 4);
            relax(i, x, y, 1, -1, 4);
        }
    for (int y = H - 1; y >= 0; --y)
        for (int x = W - 1; x >= 0; --x) {
            const size_t i = size_t(y) * W + x;
            relax(i, x, y, 1, 0, 3);
            relax(i, x, y, 0, 1, 3);
            relax(i, x, y, 1, 1, 4);
            relax(i, x, y, -1, 1, 4);
        }
    return d;
}

}  // namespace

void anchorLocal(Problem& p, const std::vector<uint8_t>& marks, bool exact,
                 const std::vector<uint8_t>& fresh, const std::vector<uint16_t>& edge,
                 const LocalParams& lp, float lambda) {
    const int W = p.width, H = p.height;
    const size_t N = p.size();
    std::vector<uint8_t> active(N, 0);
    for (int y = 0; y < H; ++y)
        for (int x = 0; x < W; ++x) {
            const size_t i = size_t(y) * W + x;
            if (!marks[i]) continue;
            if (exact || fresh[i]) {
                active[i] = 1;
                continue;
            }
            // What the mark replaced is not known; the estimates around it
            // (within the stencil's two pixels) stand for it. A CUT over
            // background the solution already has at 0 asks for nothing,
            // nor do most of the marks the last compute already had.
            double sum = 0.0;
            int n = 0;
            for (int v = std::max(y - 2, 0); v <= std::min(y + 2, H - 1); ++v)
                for (int u = std::max(x - 2, 0); u <= std::min(x + 2, W - 1); ++u) {
                    const size_t j = size_t(v) * W + u;
                    if (p.kind[j] == kUnknown && !fresh[j]) {
                        sum += p.value[j];
                        ++n;
                    }
                }
            active[i] = n > 0 && std::fabs(float(sum / n) - p.value[i]) > lp.disagreement;
        }
    const std::vector<uint16_t> dist = chamfer(active, W, H, uint16_t(60000));
    p.anchor.assign(N, kFree);
    const float span = std::max(lp.farDistance - lp.nearDistance, 1e-3f);
    for (int y = 0; y < H; ++y)
        for (int x = 0; x < W; ++x) {
            const size_t i = size_t(y) * W + x;
            if (p.kind[i] != kUnknown || fresh[i]) continue;
            const float d = float(dist[i]) / 3.0f;
            const float t = std::clamp((d - lp.nearDistance) / span, 0.0f, 1.0f);
            float w = lp.nearWeight + (lp.farWeight - lp.nearWeight) * t * t;
            if (edge[i] > 0 && edge[i] <= lp.edgeWidth) {
                const float e = float(lp.edgeWidth - edge[i] + 1) / float(lp.edgeWidth);
                w = std::max(w, lp.farWeight * e);
            }
            if (exact && marks[i]) w = std::max(w, lp.strokeWeight);
            p.prior[i] = p.value[i];
            p.conf[i] = w / lambda;
            // Without the state before the stroke, a row a driving mark
            // reaches (the stencil spans two pixels each way: chamfer
            // distance at most 8 thirds) cannot be held.
            p.anchor[i] = exact || dist[i] > 8 ? kHeld : kAnchored;
        }
}

}  // namespace vx::matting
