/*
 * Fills colour planes with holes through a pyramid of halved planes, and uses that fill twice to
 * split a picture into two layers. The background has to come first, because the foreground of
 * partly covered pixels is worked out by subtracting it.
 */
#include "layers.h"

#include <algorithm>

namespace benchlayers {

std::vector<float> pushPull(const std::vector<float>& v, const std::vector<float>& w, int W,
                            int H) {
    // Both sides halve rounding up, so every size ends here. The pixel counts in full at any
    // positive weight; mid grey means no pixel had weight.
    if (W <= 1 && H <= 1) {
        std::vector<float> out(3);
        for (int c = 0; c < 3; ++c) out[size_t(c)] = w[0] > 0 ? v[size_t(c)] : 0.5f;
        return out;
    }
    const int cw = (W + 1) / 2, ch = (H + 1) / 2;
    std::vector<float> cv(3 * size_t(cw) * ch, 0.0f), cwt(size_t(cw) * ch, 0.0f);
    for (int y = 0; y < H; ++y)
        for (int x = 0; x < W; ++x) {
            const size_t i = size_t(y) * W + x, o = size_t(y / 2) * cw + x / 2;
            cwt[o] += w[i];
            for (int c = 0; c < 3; ++c) cv[3 * o + size_t(c)] += w[i] * v[3 * i + size_t(c)];
        }
    for (size_t o = 0; o < cwt.size(); ++o) {
        if (cwt[o] > 0)
            for (int c = 0; c < 3; ++c) cv[3 * o + size_t(c)] /= cwt[o];
        // Weights are summed, not averaged, so one full pixel in four makes the cell full. The cap
        // keeps 1 - w from going negative one level up.
        cwt[o] = std::min(cwt[o], 1.0f);
    }
    const std::vector<float> coarse = pushPull(cv, cwt, cw, ch);
    std::vector<float> out(v.size());
    for (int y = 0; y < H; ++y)
        for (int x = 0; x < W; ++x) {
            const size_t i = size_t(y) * W + x, o = size_t(y / 2) * cw + x / 2;
            for (int c = 0; c < 3; ++c)
                out[3 * i + size_t(c)] =
                    w[i] * v[3 * i + size_t(c)] + (1.0f - w[i]) * coarse[3 * o + size_t(c)];
        }
    return out;
}

Layers estimateLayers(const std::vector<float>& I, const std::vector<uint8_t>& alpha, int W,
                      int H) {
    const size_t N = size_t(W) * H;
    std::vector<float> wb(N), wf(N), Fr(3 * N);
    for (size_t i = 0; i < N; ++i) wb[i] = alpha[i] == 0 ? 1.0f : 0.0f;
    Layers L;
    L.B = pushPull(I, wb, W, H);
    for (size_t i = 0; i < N; ++i) {
        const float a = alpha[i] / 255.0f;
        // Levels from 250 up pass as opaque (250 / 255 = 0.9804); level 128 gets about 0.25.
        wf[i] = a >= 0.98f ? 1.0f : a * a;
        for (int c = 0; c < 3; ++c) {
            const size_t k = 3 * i + size_t(c);
            Fr[k] = a >= 0.98f ? I[k]
                    : a > 0.0f ? std::clamp((I[k] - (1.0f - a) * L.B[k]) / a, 0.0f, 1.0f)
                               : 0.0f;
        }
    }
    L.F = pushPull(Fr, wf, W, H);
    return L;
}

}  // namespace benchlayers
