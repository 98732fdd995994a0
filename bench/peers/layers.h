// Foreground and background layers of a photograph whose true alpha is
// known, for the bench programs that put a real foreground over a new
// background (bench_recompose, bench_validate_cases). The estimates only
// decide how natural such a composite looks: it is composited with the true
// alpha, so that alpha scores it exactly whatever the estimates' errors.
#pragma once

#include <cstdint>
#include <vector>

namespace benchlayers {

// Push-pull fill of a 3-channel plane (3 floats per pixel) with weights 0..1:
// each pixel becomes w * v + (1 - w) * (the coarser levels' fill at its
// place), so pixels of weight 1 keep their value and those of weight 0 take
// a smooth blend of their weighted surroundings.
std::vector<float> pushPull(const std::vector<float>& v, const std::vector<float>& w, int W, int H);

struct Layers {
    std::vector<float> F, B;  // 3 per pixel, 0..1
};

// From a picture I (3 floats per pixel, 0..1) and its true alpha (0..255):
// the background B is the a = 0 pixels' colours filled into the rest by
// push-pull, the foreground F = (I - (1 - a) B) / a clamped to 0..1, trusted
// by a^2 and filled the same way where alpha is small; pixels with
// a >= 0.98 keep their own colour as F.
Layers estimateLayers(const std::vector<float>& I, const std::vector<uint8_t>& alpha, int W, int H);

}  // namespace benchlayers
