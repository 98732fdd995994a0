/*
 * Prepares and runs one engine compute limited to the area of a brush stroke. The area comes from
 * StrokeRect when the segments are known, or from strokeRectOfChanges when only the changed pixels
 * are; both yield a rectangle clipped to the picture. localRecomputeRun turns the job with that
 * rectangle into an engine record, and estimateFromAlpha helps callers rebuild the mask bytes from
 * a saved alpha.
 */
#include "refine.h"

#include <algorithm>
#include <array>
#include <cstdlib>
#include <cstring>

#include "imageio.h"

namespace vxtool {

void StrokeRect::addSegment(int x0, int y0, int x1, int y1, int radius) {
    // With radius 5, g is 15, so a segment from (20,30) to (50,30) covers columns 5 to 65 and rows
    // 15 to 45.
    const int g = radius + kStrokeRectGrowth;
    const int left = std::min(x0, x1) - g, top = std::min(y0, y1) - g;
    const int right = std::max(x0, x1) + g, bottom = std::max(y0, y1) + g;
    if (!m_any) {
        // The first box is taken as it is; uniting it with the zero defaults would stretch the
        // rectangle to the origin.
        m_left = left;
        m_top = top;
        m_right = right;
        m_bottom = bottom;
        m_any = true;
        return;
    }
    m_left = std::min(m_left, left);
    m_top = std::min(m_top, top);
    m_right = std::max(m_right, right);
    m_bottom = std::max(m_bottom, bottom);
}

PixelRect StrokeRect::clipped(int width, int height) const {
    if (!m_any) return {};
    const int l = std::max(m_left, 0), t = std::max(m_top, 0);
    const int r = std::min(m_right, width - 1), b = std::min(m_bottom, height - 1);
    // A stroke wholly outside the picture leaves the edges crossed and counts as empty.
    if (r < l || b < t) return {};
    // The edges are inclusive, hence the + 1.
    return {l, t, r - l + 1, b - t + 1};
}

PixelRect strokeRectOfChanges(const std::vector<uint8_t>& changed, int width, int height) {
    int x0 = width, y0 = height, x1 = -1, y1 = -1;
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x)
            if (changed[size_t(y) * width + x]) {
                x0 = std::min(x0, x);
                x1 = std::max(x1, x);
                y0 = std::min(y0, y);
                y1 = std::max(y1, y);
            }
    // x1 is still -1 when no flag was set.
    if (x1 < 0) return {};
    const int l = std::max(x0 - kStrokeRectGrowth, 0), t = std::max(y0 - kStrokeRectGrowth, 0);
    const int r = std::min(x1 + kStrokeRectGrowth, width - 1);
    const int b = std::min(y1 + kStrokeRectGrowth, height - 1);
    return {l, t, r - l + 1, b - t + 1};
}

uint8_t estimateFromAlpha(uint8_t alpha) {
    // Inverts alphaFromEngine by search, once, on the first call.
    static const std::array<uint8_t, 256> table = [] {
        std::array<uint8_t, 256> t{};
        for (int a = 0; a < 256; ++a) {
            int best = 0, bestDist = 256;
            for (int e = 0; e <= 254; e += 2) {
                const int d = std::abs(int(alphaFromEngine(uint8_t(e))) - a);
                // The strict comparison keeps the smallest estimate when several are equally near.
                if (d < bestDist) {
                    bestDist = d;
                    best = e;
                }
            }
            t[size_t(a)] = uint8_t(best);
        }
        return t;
    }();
    return table[alpha];
}

VXPSStructMsk2 localRecord(const LocalRecompute& job) {
    VXPSStructMsk2 rec;
    std::memset(&rec, 0, sizeof rec);
    rec.plane0 = job.image;
    rec.stride0 = 4 * job.width;
    rec.plane1 = job.mask;
    rec.stride1 = job.width;
    rec.plane2 = job.foreground;
    rec.stride2 = job.foreground ? 4 * job.width : 0;
    rec.plane3 = job.previous;
    rec.stride3 = job.previous ? job.width : 0;
    rec.width = job.width;
    rec.height = job.height;
    rec.regionX = job.rect.x;
    rec.regionY = job.rect.y;
    rec.regionWidth = job.rect.w;
    rec.regionHeight = job.rect.h;
    rec.flags = VX_FLAG_SUBRECT;
    rec.recover = job.recover ? 1 : 0;
    rec.progress = job.progress;
    rec.user = job.user;
    rec.classHint = job.classHint;
    return rec;
}

// An empty rectangle is a success that leaves the mask untouched. Otherwise api.keepCutToAlpha
// must not be null.
int localRecomputeRun(const EngineApi& api, const LocalRecompute& job) {
    if (job.rect.empty()) return VX_OK;  // the adapter does not call the engine
    VXPSStructMsk2 rec = localRecord(job);
    return api.keepCutToAlpha(&rec, job.hq ? 1 : 0, 0);
}

}  // namespace vxtool
