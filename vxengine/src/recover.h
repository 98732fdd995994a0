// Foreground colour recovery: for the soft (COMPUTE) pixels of a mask, find
// foreground colours F such that alpha*F + (1-alpha)*B explains the picture
// with smooth F and B. Two estimators share one driver:
//   fast          blur fusion, two passes (large, then small box radius)
//   high quality  a coarse-to-fine solve of the least-squares objective
//                 |aF + (1-a)B - I|^2 + smoothness of F and B, where the
//                 smoothness weight grows with the alpha difference.
// Both work on the bounding box of the region's COMPUTE pixels grown by the
// margin the estimator needs, so the cost follows the band, not the picture.
#pragma once

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <vector>

#include "common.h"

namespace vx {

// Writes foreground colours into fg for the COMPUTE pixels of region r (KEEP pixels get the
// source colour; CUT pixels and everything outside r untouched; the alpha byte of written
// pixels is 255). mask uses the internal encoding. cb may be null; when it returns 0 and
// cancellable is true, stop within ~200 ms, leave fg unchanged, return VX_CANCELLED.
// Returns VX_OK, or VX_ERR_TOO_LARGE if scratch memory exceeds vx::memoryBudgetBytes().
int recoverForeground(const View32& src, const View8& mask, const View32& fg, const Region& r,
                      bool highQuality, VXProgressProc cb, void* user, bool cancellable);

namespace recover {

// The foreground colour f (channel, 0..255) moved into the range that the
// compositing equation allows at alpha a for the observed value i: with
// i = a f + (1 - a) b and b anywhere in 0..255, f lies in
// [(i - (1 - a) 255) / a, i / a]. The range is taken for the least alpha and
// the widest value that the 8-bit planes round to a and i (estimates come in
// steps of 1/127, picture values in whole levels), so with the true alpha the
// true colour is inside and the move never takes f farther from it. An
// almost opaque pixel stays within about (1 - a) / a * 255 of its observed
// colour. Below alpha 0.5 the range is wider than the scale and only clips
// dark or bright observed values, where a computed alpha that is a little
// high would clip a right colour (0.16 levels more error in the lowest bin of
// a two-tone composite), so there f is only kept in 0..255. A NaN f reads as
// the low end.
inline float feasibleForeground(float f, float i, float a) {
    constexpr float kAlphaStep = 1.0f / 254.0f, kLevelStep = 0.5f, kFromAlpha = 0.5f;
    float lo = 0.0f, hi = 255.0f;
    if (a >= kFromAlpha) {
        const float al = a - kAlphaStep;
        lo = std::max(lo, (i - kLevelStep - (1.0f - al) * 255.0f) / al);
        hi = std::min(hi, (i + kLevelStep) / al);
    }
    return f >= hi ? hi : (f >= lo ? f : lo);
}

// Half-open pixel rectangle [x0, x1) x [y0, y1) in image coordinates.
struct Box {
    int x0 = 0, y0 = 0, x1 = 0, y1 = 0;
    int width() const { return x1 - x0; }
    int height() const { return y1 - y0; }
    long long area() const { return (long long)width() * height(); }
    // Grown by m on every side and clipped to a w x h image.
    Box grown(int m, int w, int h) const {
        Box b{x0 - m, y0 - m, x1 + m, y1 + m};
        if (b.x0 < 0) b.x0 = 0;
        if (b.y0 < 0) b.y0 = 0;
        if (b.x1 > w) b.x1 = w;
        if (b.y1 > h) b.y1 = h;
        return b;
    }
};

// Progress reporting and cancellation. Reports go to the callback only from
// the calling thread, between parallel phases, at most every ~30 ms unless
// forced (phase ends are forced, so even a tiny job reports several times).
class Progress {
  public:
    static constexpr int kTotal = 1000;

    Progress(VXProgressProc cb, void* user, bool cancellable)
        : cb_(cb), user_(user), cancellable_(cancellable) {}

    // Reports fraction (0..1) of the work as done; returns false once the
    // callback has asked to stop and the job is cancellable.
    bool report(double fraction, bool force);
    bool cancelled() const { return cancelled_; }

  private:
    VXProgressProc cb_;
    void* user_;
    bool cancellable_;
    bool cancelled_ = false;
    bool reported_ = false;
    int lastDone_ = 0;
    std::chrono::steady_clock::time_point last_{};
};

// Result of an estimator: colours 0xFFRRGGBB for the COMPUTE pixels of the
// region inside `band` (row-major over band, other entries unused).
struct Result {
    Box band;
    std::vector<uint32_t> colour;
};

// The inputs every estimator reads. band is the bounding box of the COMPUTE
// pixels inside the region (non-empty); region is the clipped region.
struct Input {
    View32 src;
    View8 mask;
    Box region;
    Box band;
};

// Each returns VX_OK, VX_CANCELLED or VX_ERR_TOO_LARGE (checked against
// vx::memoryBudgetBytes() before the large allocations) and fills
// out.colour only on VX_OK. Their progress reports cover fractionBase ..
// fractionBase + fractionSpan of the whole job.
int blurFusion(const Input& in, Result& out, Progress& pr, double fractionBase,
               double fractionSpan);
int multiLevelSolve(const Input& in, Result& out, Progress& pr, double fractionBase,
                    double fractionSpan);

}  // namespace recover
}  // namespace vx
