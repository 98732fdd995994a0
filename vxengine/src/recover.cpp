// Foreground recovery driver and its two entry points. The driver finds the
// band (bounding box of the region's COMPUTE pixels), runs an estimator into
// scratch memory and only then writes plane 2, so a cancelled or failed call
// leaves the caller's foreground exactly as it was.
#include "recover.h"

#include <algorithm>
#include <new>
#include <string>

#include "workers.h"

namespace vx {
namespace recover {

bool Progress::report(double fraction, bool force) {
    if (cancelled_) return false;
    if (!cb_) return true;
    const auto now = std::chrono::steady_clock::now();
    if (!force && reported_ && now - last_ < std::chrono::milliseconds(30)) return true;
    fraction = std::clamp(fraction, 0.0, 1.0);
    int done = std::max(lastDone_, int(fraction * kTotal + 0.5));
    lastDone_ = done;
    reported_ = true;
    last_ = now;
    if (cb_(done, kTotal, user_) == 0 && cancellable_) cancelled_ = true;
    return !cancelled_;
}

namespace {

// Bounding box of the COMPUTE pixels inside the region; empty when none.
Box computeBand(const View8& mask, const Box& region) {
    const int rows = region.height();
    const long long chunk = 64;
    const long long chunks = (rows + chunk - 1) / chunk;
    std::vector<Box> part(size_t(chunks), Box{region.x1, region.y1, region.x0, region.y0});
    parallelChunks(rows, chunk, [&](long long b, long long e) {
        Box& p = part[size_t(b / chunk)];
        for (long long i = b; i < e; ++i) {
            const int y = region.y0 + int(i);
            const uint8_t* m = mask.row(y);
            int first = -1, last = -1;
            for (int x = region.x0; x < region.x1; ++x) {
                if (!isFixed(m[x])) {
                    if (first < 0) first = x;
                    last = x;
                }
            }
            if (first < 0) continue;
            p.x0 = std::min(p.x0, first);
            p.x1 = std::max(p.x1, last + 1);
            p.y0 = std::min(p.y0, y);
            p.y1 = std::max(p.y1, y + 1);
        }
    });
    Box band{region.x1, region.y1, region.x0, region.y0};
    for (const Box& p : part) {
        band.x0 = std::min(band.x0, p.x0);
        band.y0 = std::min(band.y0, p.y0);
        band.x1 = std::max(band.x1, p.x1);
        band.y1 = std::max(band.y1, p.y1);
    }
    if (band.x1 <= band.x0 || band.y1 <= band.y0) return Box{};
    return band;
}

// KEEP pixels of the region take the source colour, COMPUTE pixels the
// estimate; CUT pixels, padding and everything outside the region stay.
void writeResult(const Input& in, const Result* res, const View32& fg) {
    const Box& r = in.region;
    parallelChunks(r.height(), 32, [&](long long b, long long e) {
        for (long long i = b; i < e; ++i) {
            const int y = r.y0 + int(i);
            const uint8_t* m = in.mask.row(y);
            const uint32_t* s = in.src.row(y);
            uint32_t* f = fg.row(y);
            const bool inBand = res && y >= res->band.y0 && y < res->band.y1;
            const uint32_t* c = inBand ? res->colour.data() +
                                             size_t(y - res->band.y0) * res->band.width() -
                                             res->band.x0
                                       : nullptr;
            for (int x = r.x0; x < r.x1; ++x) {
                const uint8_t v = m[x];
                if (isKeep(v)) {
                    f[x] = s[x] | 0xFF000000u;
                } else if (!isCut(v) && c) {
                    // Every COMPUTE pixel of the region lies inside the band.
                    f[x] = c[x];
                }
            }
        }
    });
}

}  // namespace
}  // namespace recover

int recoverForeground(const View32& src, const View8& mask, const View32& fg, const Region& r,
                      bool highQuality, VXProgressProc cb, void* user, bool cancellable) {
    using namespace recover;
    if (r.empty()) return VX_OK;
    Progress pr(cb, user, cancellable);
    if (!pr.report(0.0, true)) return VX_CANCELLED;
    try {
        Input in;
        in.src = src;
        in.mask = mask;
        in.region = Box{r.x, r.y, r.x + r.w, r.y + r.h};
        in.band = computeBand(mask, in.region);
        if (!pr.report(0.01, false)) return VX_CANCELLED;
        Result res;
        const bool any = in.band.area() > 0;
        if (any) {
            const int rc = highQuality ? multiLevelSolve(in, res, pr, 0.02, 0.96)
                                       : blurFusion(in, res, pr, 0.02, 0.96);
            if (rc != VX_OK) return rc;
        }
        // The last chance to cancel: after this report plane 2 is written.
        if (!pr.report(1.0, true)) return VX_CANCELLED;
        writeResult(in, any ? &res : nullptr, fg);
    } catch (const std::bad_alloc&) {
        setLastError("foreground recovery: out of memory");
        return VX_ERR_TOO_LARGE;
    } catch (...) {
        setLastError("foreground recovery: internal failure");
        return VX_ERR_ENGINE;
    }
    return VX_OK;
}

namespace {

// Validates the record of a recovery call and runs the recovery on it.
int recoverFromRecord(VXPSStructMsk2* rec, bool highQuality, bool cancellable) {
    clearLastError();
    if (!rec) {
        setLastError("record is null");
        return VX_ERR_ENGINE;
    }
    if (!rec->plane0 || !rec->plane1 || !rec->plane2) {
        setLastError("foreground recovery needs planes 0 (source), 1 (mask) and 2 (foreground)");
        return VX_ERR_ENGINE;
    }
    Region r;
    if (!clipRegion(*rec, r)) return VX_ERR_ENGINE;
    const long long w = rec->width;
    if (rec->stride0 < 4 * w || rec->stride1 < w || rec->stride2 < 4 * w) {
        setLastError("plane stride shorter than a row");
        return VX_ERR_ENGINE;
    }
    const int h = rec->height;
    const View32 src = makeView<uint32_t>(rec->plane0, int(w), h, rec->stride0);
    const View8 mask = makeView<uint8_t>(rec->plane1, int(w), h, rec->stride1);
    const View32 fg = makeView<uint32_t>(rec->plane2, int(w), h, rec->stride2);
    const int rc =
        recoverForeground(src, mask, fg, r, highQuality, rec->progress, rec->user, cancellable);
    if (rc == VX_ERR_TOO_LARGE && std::string(vxLastErrorText()).empty())
        setLastError("foreground recovery needs more memory than the budget");
    return rc;
}

}  // namespace
}  // namespace vx

extern "C" {

VX_API int vxRecoverForegroundCell(VXPSStructMsk2* rec, int reserved) {
    (void)reserved;
    const vx::workers::ShortSlices slices;
    return vx::recoverFromRecord(rec, false, false);
}

VX_API int vxRecoverDuringComputeOnly(VXPSStructMsk2* rec) {
    const vx::workers::ShortSlices slices;
    return vx::recoverFromRecord(rec, true, true);
}

}  // extern "C"
