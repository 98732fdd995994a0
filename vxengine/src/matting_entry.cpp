// vxKeepCutToAlpha: checks the record, sets up the matting problem on a crop
// around the unknown pixels, runs the pipeline and writes the even alpha
// bytes back. Nothing is written before the whole compute has succeeded.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <new>
#include <string>

#include "matting.h"
#include "recover.h"
#include "workers.h"

namespace vx::matting {
namespace {

struct Quality {
    SolveParams solve;
    SampleParams sample;
    // Relative residual at which fast mode's coarse solve stops (measured on
    // the photo set, at half resolution, MSE: 3e-4 0.00710, 1e-3 0.00754,
    // 1e-4 0.00697 in a third more time).
    float halfTolerance = 3e-4f;
};

// Fast mode works one level coarser than the picture's own scale while that
// level keeps this many pixels.
constexpr size_t kFastLevelPixels = 64 * 1024;

// A large compute (kRefineUnknowns unknown pixels or more at its working
// level) or a wide one (unknown pixels on average kWideBand working-level
// pixels or more from the nearest known pixel) is solved coarse to fine:
// fast mode's compute (sampling, nonlocal prior and multilevel solve at fast
// mode's level; one level below that where fast mode's level itself holds
// kRefineUnknowns unknowns, then refined up to it), and each finer level
// down to the working one refined from the level below: the alpha carried
// up along the colours settles the pixels whose whole 7x7 box lies within
// kSettleMargin of 0 or of 1, and is the data term (kRefineWeight, against
// 1 for a fully confident sample) and starting guess of the others, solved
// at that level alone. High quality's own step, finer than fast mode's
// level, holds to fast mode's result more firmly (kFinalRefineWeight; 10
// left hq worse than fast on a mixed composite): it sharpens what the finer
// colours show. On wide bands most unknown pixels are pure, the working
// level's sampling and multilevel solve cost seconds there, and fast mode's
// coarser sampling decided better: run_wide.sh (bench/README.md) has hq
// worse than fast on 10 of its 13 wide cases with the full pipeline, and
// hq 2.6 s against fast 0.64 s on the 2x composites. Narrow bands keep the
// full pipeline, whose sampling at the working level measured better there:
// the photo set's five narrow scenes (2.7-8.5 pixels deep; refined, four of
// them rose 19-97 % in MSE, one fell 4 %, measured before the sampler's
// pure-background search), the 4x photo set (run_large.sh), the widened
// GT02 (11.5 deep, 0.00130 against 0.00167 refined). The widest
// photograph, GT04 (21.2 deep), refines: 0.00370 against 0.00333 in a
// third of the time, still below fast mode's 0.00373.
constexpr size_t kRefineUnknowns = 512 * 1024;
constexpr double kWideBand = 13.0;
constexpr float kRefineWeight = 3.0f;
constexpr float kFinalRefineWeight = 30.0f;
constexpr int kSettleRadius = 3;
constexpr float kSettleMargin = 0.02f;

// Relative residual at which a local recompute's solve stops, and the
// iterations its coarser levels get.
constexpr float kLocalTolerance = 6e-4f;
constexpr int kLocalCoarseIterations = 120;

// Absolute data weight of the estimates the dual-colour brush wrote: strong
// enough that they survive the solve (mean change below 0.03 on the
// synthetic strands), weak enough that the solve still smooths their noise.
constexpr float kBrushWeight = 0.5f;

// Starts the unknowns from the data: the sampled prior where there is one,
// or, for the dual-colour brush, the estimates it wrote (kept as strong data
// so the solve refines instead of erasing them). A plain COMPUTE byte (126)
// carries no estimate and keeps the sampled prior.
void takeData(Problem& p, bool keepEstimates, float lambda, const std::vector<uint8_t>& fresh) {
    for (size_t i = 0; i < p.size(); ++i) {
        if (p.kind[i] != kUnknown) continue;
        if (keepEstimates && !fresh[i]) {
            p.prior[i] = p.value[i];
            p.conf[i] = kBrushWeight / lambda;
        } else if (p.conf[i] > 0.0f) {
            p.value[i] = p.prior[i];
        }
    }
}

bool validRecordPlanes(const VXPSStructMsk2& rec) {
    if (!validBuffer(rec.plane0, rec.width, rec.height, rec.stride0, 4)) {
        setLastError("source image plane missing or its stride is shorter than a row");
        return false;
    }
    if (!validBuffer(rec.plane1, rec.width, rec.height, rec.stride1, 1)) {
        setLastError("trimap plane missing or its stride is shorter than a row");
        return false;
    }
    if (rec.recover == 1 && !validBuffer(rec.plane2, rec.width, rec.height, rec.stride2, 4)) {
        setLastError("foreground plane missing or its stride is shorter than a row");
        return false;
    }
    return true;
}

int run(VXPSStructMsk2& rec, bool hq) {
    clearLastError();
    if (rec.width <= 0 || rec.height <= 0) {
        setLastError("image size must be positive");
        return VX_ERR_ENGINE;
    }
    if (!validRecordPlanes(rec)) return VX_ERR_ENGINE;
    Region reg;
    if (!clipRegion(rec, reg)) return VX_ERR_ENGINE;
    if (reg.empty()) return VX_OK;
    const bool local = (rec.flags & VX_FLAG_SUBRECT) != 0;

    const View32 src = makeView<uint32_t>(rec.plane0, rec.width, rec.height, rec.stride0);
    const View8 mask = makeView<uint8_t>(rec.plane1, rec.width, rec.height, rec.stride1);

    // Unknown pixels and their bounding box; marks present in the region.
    // Counted per band of rows, in parallel, and merged.
    struct Scan {
        int x0 = INT32_MAX, y0 = INT32_MAX, x1 = -1, y1 = -1;
        size_t unknowns = 0;
        bool keep = false, cut = false;
    };
    constexpr long long kScanRows = 32;
    std::vector<Scan> scans(size_t((reg.h + kScanRows - 1) / kScanRows));
    parallelChunks(reg.h, kScanRows, [&](long long r0, long long r1) {
        Scan& sc = scans[size_t(r0 / kScanRows)];
        for (int y = reg.y + int(r0); y < reg.y + int(r1); ++y) {
            const uint8_t* row = mask.row(y);
            for (int x = reg.x; x < reg.x + reg.w; ++x) {
                const uint8_t v = row[x];
                if (v == kKeep) {
                    sc.keep = true;
                } else if (v == kCut) {
                    sc.cut = true;
                } else {
                    ++sc.unknowns;
                    sc.x0 = std::min(sc.x0, x);
                    sc.x1 = std::max(sc.x1, x);
                    sc.y0 = std::min(sc.y0, y);
                    sc.y1 = std::max(sc.y1, y);
                }
            }
        }
    });
    int ux0 = reg.x + reg.w, uy0 = reg.y + reg.h, ux1 = -1, uy1 = -1;
    size_t unknowns = 0;
    bool anyKeep = false, anyCut = false;
    for (const Scan& sc : scans) {
        unknowns += sc.unknowns;
        anyKeep = anyKeep || sc.keep;
        anyCut = anyCut || sc.cut;
        if (sc.unknowns == 0) continue;
        ux0 = std::min(ux0, sc.x0);
        ux1 = std::max(ux1, sc.x1);
        uy0 = std::min(uy0, sc.y0);
        uy1 = std::max(uy1, sc.y1);
    }
    if (!local && (!anyKeep || !anyCut)) {
        setLastError("the region needs at least one KEEP and one CUT pixel");
        return VX_ERR_MARKS;
    }
    Progress progress(rec.progress, rec.user);
    progress.report(0, true);
    // A thread per 1024 unknowns at most, as in the solver: the local
    // recompute of a 256 x 256 stroke rectangle (16.6k unknowns) takes 8.4
    // ms instead of the 18 ms of the two threads one per 8192 gave it, and
    // under full load 25-33 ms instead of 31-38.
    ThreadCap cap((long long)unknowns, 1024);
    if (unknowns == 0) {
        progress.report(1000, true);
        return VX_OK;
    }

    // The domain: the unknown pixels' box grown by the reach of the 3x3
    // windows (two pixels). A full compute stays inside the region; a local
    // recompute reaches past it, where the current values hold as boundary.
    constexpr int kMargin = 2;
    int dx0 = ux0 - kMargin, dy0 = uy0 - kMargin, dx1 = ux1 + kMargin, dy1 = uy1 + kMargin;
    const int lx0 = local ? 0 : reg.x, ly0 = local ? 0 : reg.y;
    const int lx1 = local ? rec.width - 1 : reg.x + reg.w - 1;
    const int ly1 = local ? rec.height - 1 : reg.y + reg.h - 1;
    dx0 = std::max(dx0, lx0);
    dy0 = std::max(dy0, ly0);
    dx1 = std::min(dx1, lx1);
    dy1 = std::min(dy1, ly1);
    const int W = dx1 - dx0 + 1, H = dy1 - dy0 + 1;
    const size_t pixels = size_t(W) * size_t(H);

    // Memory: the full-resolution problem first, then (once the working
    // level is known) the pipeline: at full resolution all of it; at a
    // coarser level the coarser problems, that level's pipeline and the
    // guided upsampling's fits. Fast mode always works at least one level
    // down, so it reaches pictures several times larger than high quality.
    const size_t budget = memoryBudgetBytes();
    const size_t problemBytes = pixels * 26;
    auto pipelineBytes = [&](int level) {
        if (level == 0) return estimateMemory(pixels, unknowns);
        const int shift = 2 * level;
        return problemBytes + problemBytes / 3 + pixels * 8 +
               estimateMemory((pixels >> shift) + 1, (unknowns >> shift) + 1);
    };
    // A refined high-quality compute holds the coarser levels' problems and
    // the carried-up alpha beside the working level's pipeline (the coarse
    // pass's scratch is gone by then).
    auto refineBytes = [&](int level) {
        const size_t shift = size_t(2 * level);
        return pipelineBytes(level) + (problemBytes >> shift) / 3 + (pixels >> shift) * 9;
    };
    auto tooLarge = [&]() {
        setLastError(hq ? "the compute area is too large for high quality; switch to low "
                          "quality or reduce the compute (blue) area"
                        : "the compute area is too large; reduce the compute (blue) area");
        return VX_ERR_TOO_LARGE;
    };
    if (pipelineBytes(hq ? 2 : 3) > budget) return tooLarge();

    Problem p;
    // Unknown pixels the pipeline fixed itself (expansion): known to the
    // solve, but theirs to write back like any other.
    std::vector<size_t> fixedByEngine;
    try {
        p.width = W;
        p.height = H;
        // Left uninitialised here; the fill below writes every entry.
        p.rgb.resize(3 * pixels);
        p.kind.resize(pixels);
        p.value.resize(pixels);
        p.prior.resize(pixels);
        p.conf.resize(pixels);
        p.sampleClass.resize(pixels);
    } catch (const std::bad_alloc&) {
        setLastError("out of memory");
        return VX_ERR_TOO_LARGE;
    }

    const bool keepEstimates = rec.classHint == VX_TM_DUAL;
    // Unknown pixels that hold the plain COMPUTE byte, i.e. no estimate yet.
    std::vector<uint8_t> fresh(keepEstimates || local ? pixels : 0, 0);
    // A local recompute: where the stroke's new marks may stand (the
    // region's pixels of the stroke's class, and those with no estimate),
    // and each region pixel's distance to the region's sides that have
    // picture beyond them.
    std::vector<uint8_t> seeds(local ? pixels : 0, 0);
    std::vector<uint16_t> edge(local ? pixels : 0, 0);
    // The buffer before the stroke, where the caller gives it (plane 3):
    // the pixels where it differs from plane 1 are the stroke.
    const bool withBefore = local && validBuffer(rec.plane3, rec.width, rec.height, rec.stride3, 1);
    const View8 prev =
        withBefore ? makeView<uint8_t>(rec.plane3, rec.width, rec.height, rec.stride3) : View8{};
    std::vector<uint8_t> changed(withBefore ? pixels : 0, 0);
    std::vector<uint8_t> bandChanged(withBefore ? size_t((H + 15) / 16) : 0, 0);
    if (local) {
        try {
            p.before.resize(pixels);
        } catch (const std::bad_alloc&) {
            setLastError("out of memory");
            return VX_ERR_TOO_LARGE;
        }
    }
    const int seedByte = rec.classHint == VX_TM_CUT    ? kCut
                         : rec.classHint == VX_TM_KEEP ? kKeep
                                                       : kComputeFill;
    // Bands of rows that hold a known pixel (the solve needs at least one).
    std::vector<uint8_t> bandKnown(size_t((H + 15) / 16), 0);
    parallelChunks(H, 16, [&](long long y0, long long y1) {
        progress.tick();
        bool known = false;
        for (int y = int(y0); y < int(y1); ++y) {
            const uint32_t* s = src.row(dy0 + y) + dx0;
            const uint8_t* m = mask.row(dy0 + y) + dx0;
            for (int x = 0; x < W; ++x) {
                const size_t i = size_t(y) * W + x;
                p.rgb[3 * i] = float(chR(s[x])) * (1.0f / 255.0f);
                p.rgb[3 * i + 1] = float(chG(s[x])) * (1.0f / 255.0f);
                p.rgb[3 * i + 2] = float(chB(s[x])) * (1.0f / 255.0f);
                p.prior[i] = 0.0f;
                p.conf[i] = 0.0f;
                p.sampleClass[i] = 0;
                const uint8_t v = m[x];
                const int gx = dx0 + x, gy = dy0 + y;
                const bool inRegion =
                    gx >= reg.x && gx < reg.x + reg.w && gy >= reg.y && gy < reg.y + reg.h;
                if (v == kKeep || v == kCut) {
                    p.kind[i] = kKnown;
                    p.value[i] = v == kKeep ? 1.0f : 0.0f;
                    p.sampleClass[i] = v == kKeep ? 1 : 2;
                } else if (!inRegion) {
                    // Boundary of a local recompute: the current estimate.
                    p.kind[i] = kKnown;
                    p.value[i] = alphaOf(v);
                } else {
                    p.kind[i] = kUnknown;
                    p.value[i] = alphaOf(v);
                    if (keepEstimates || local) fresh[i] = v == kComputeFill;
                }
                known = known || p.kind[i] == kKnown;
                if (local) p.before[i] = p.value[i];
                if (local && inRegion) {
                    seeds[i] = v == seedByte || v == kComputeFill;
                    if (withBefore) {
                        const uint8_t was = prev.row(gy)[gx];
                        changed[i] = was != v;
                        if (changed[i]) {
                            p.before[i] = alphaOf(was);
                            bandChanged[size_t(y0 / 16)] = 1;
                        }
                    }
                    int e = 65535;
                    if (reg.x > 0) e = std::min(e, gx - reg.x + 1);
                    if (reg.y > 0) e = std::min(e, gy - reg.y + 1);
                    if (reg.x + reg.w < rec.width) e = std::min(e, reg.x + reg.w - gx);
                    if (reg.y + reg.h < rec.height) e = std::min(e, reg.y + reg.h - gy);
                    edge[i] = uint16_t(e);
                }
            }
        }
        bandKnown[size_t(y0 / 16)] = known;
    });
    const bool anyKnown = std::find(bandKnown.begin(), bandKnown.end(), 1) != bandKnown.end();
    if (!anyKnown) {
        setLastError("nothing to compute from: no KEEP, CUT or boundary pixel");
        return VX_ERR_MARKS;
    }

    Quality q;
    // A local recompute follows every stroke and must feel immediate; its
    // boundary pins the solution, so a looser stop costs little (measured on
    // 256x256 rectangles at hq, 6e-4 against 3e-4: an edge 34 instead of 43
    // ms for a mean change from the full compute of 0.0037 instead of 0.0036;
    // a wholly unknown square 111 instead of 170 ms for 0.022 instead of
    // 0.017, about one level in 255). Its coarser levels only start the full
    // resolution: 120 iterations instead of 400 leave a wholly unknown square
    // 0.021 from the full compute instead of 0.019, in 47 instead of 57 ms.
    if (local) {
        q.solve.tolerance = kLocalTolerance;
        q.solve.coarseIterations = kLocalCoarseIterations;
    }
    // A local recompute keeps the current solution as its data; a region
    // whose unknown pixels all lack an estimate has none to keep and is
    // solved like a full compute, its surroundings as boundary.
    bool anchoredLocal = false;
    if (local)
        for (size_t i = 0; i < pixels && !anchoredLocal; ++i)
            anchoredLocal = p.kind[i] == kUnknown && !fresh[i];
    try {
        if (anchoredLocal) {
            // Only pixels with no estimate yet are sampled.
            const bool anyFresh = std::find(fresh.begin(), fresh.end(), 1) != fresh.end();
            if (anyFresh) {
                // Pixels with no estimate that plainly continue a mark are
                // fixed first, as in a full compute; the estimates stay out
                // of it (hidden from expansion as known pixels that are no
                // colour sample).
                std::vector<size_t> hidden;
                for (size_t i = 0; i < pixels; ++i)
                    if (p.kind[i] == kUnknown && !fresh[i]) {
                        p.kind[i] = kKnown;
                        hidden.push_back(i);
                    }
                fixedByEngine =
                    expandKnown(p, q.sample.expandRadius, q.sample.expandTolerance, progress);
                for (size_t i : hidden) p.kind[i] = kUnknown;
                estimatePrior(p, q.sample, progress, 0, 200);
                nonlocalPrior(p, q.sample, progress);
                for (size_t i = 0; i < pixels; ++i)
                    if (fresh[i] && p.kind[i] == kUnknown && p.conf[i] > 0.0f)
                        p.value[i] = p.prior[i];
            }
            const LocalParams lp;
            const bool exact =
                std::find(bandChanged.begin(), bandChanged.end(), 1) != bandChanged.end();
            anchorLocal(p, exact ? changed : seeds, exact, fresh, edge, lp, q.solve.lambda);
            SolveParams sp = q.solve;
            if (!anyFresh) sp.maxLevels = 1;
            solveAlpha(p, sp, progress, 250, 1000);
        } else {
            // Pixels that plainly continue a neighbouring mark are fixed first;
            // the dual-colour brush's own estimates are left to the solve.
            if (!keepEstimates)
                fixedByEngine =
                    expandKnown(p, q.sample.expandRadius, q.sample.expandTolerance, progress);
            // The working level: the picture's own scale for high quality; for
            // fast mode one halving more, as long as that level keeps enough
            // pixels to hold the matte (a photograph's half resolution has about
            // 100k), and never less than half resolution. The dual-colour
            // brush's estimates live at full resolution. A large compute first
            // solves one level below fast mode's (as far as that level keeps
            // those pixels) and refines from there (see kRefineUnknowns).
            int level = 0, coarseLevel = -1, fastLevel = 0;
            if (!keepEstimates) {
                level = effectiveLevel(p, &progress);
                auto holds = [&](int l) { return pixels >> (2 * l) >= kFastLevelPixels; };
                fastLevel = holds(level + 1) ? level + 1 : std::max(level, 1);
                const bool deep =
                    holds(fastLevel + 1) && (unknowns >> (2 * fastLevel)) >= kRefineUnknowns;
                const int coarse = deep ? fastLevel + 1 : fastLevel;
                if (!hq) level = fastLevel;
                if (!local && coarse > level &&
                    ((unknowns >> (2 * level)) >= kRefineUnknowns ||
                     meanKnownDistance(p, progress, 2) >= kWideBand * double(1 << level)))
                    coarseLevel = coarse;
            }
            if ((coarseLevel >= 0 ? refineBytes(level) : pipelineBytes(level)) > budget)
                return tooLarge();
            // chain[l - 1] is level l.
            std::vector<Problem> chain;
            const int top = std::max(level, coarseLevel);
            chain.reserve(size_t(std::max(top, 0)));
            auto at = [&](int l) -> Problem& { return l == 0 ? p : chain[size_t(l - 1)]; };
            for (int l = 1; l <= top; ++l) chain.push_back(coarsen(at(l - 1), progress));
            if (coarseLevel >= 0) {
                Problem& c = at(coarseLevel);
                // The sampler's set-up reports little (about 0.07 s on 24
                // megapixels): the caller's wait starts here, not at the last
                // report the rate limit let through.
                progress.report(0, true);
                estimatePrior(c, q.sample, progress, 0, 150);
                nonlocalPrior(c, q.sample, progress);
                takeData(c, false, q.solve.lambda, fresh);
                SolveParams sp = q.solve;
                sp.tolerance = std::max(sp.tolerance, q.halfTolerance);
                solveAlpha(c, sp, progress, 150, 350);
                // Each refinement: the alpha carried up along the colours
                // settles the saturated areas (known from here on, and
                // written back) and is the data term and starting guess of
                // the rest, solved at that level alone. Progress: a quarter
                // of the next finer step's share each.
                const int steps = coarseLevel - level;
                const int shares = (1 << (2 * steps)) - 1;
                for (int k = 0; k < steps; ++k) {
                    const int l = coarseLevel - 1 - k;
                    Problem& w = at(l);
                    guidedUpsample(at(l + 1), w, progress);
                    const std::vector<size_t> settled =
                        settleSaturated(w, kSettleRadius, kSettleMargin, progress);
                    if (l == 0)
                        fixedByEngine.insert(fixedByEngine.end(), settled.begin(), settled.end());
                    // The steps down to fast mode's level are its compute
                    // exactly; high quality's own step, finer, holds to that
                    // result more firmly and solves to its tighter stop.
                    const bool own = l < fastLevel;
                    const float weight = own ? kFinalRefineWeight : kRefineWeight;
                    for (size_t i = 0; i < w.size(); ++i) {
                        if (w.kind[i] != kUnknown) continue;
                        w.prior[i] = w.value[i];
                        w.conf[i] = weight;
                    }
                    SolveParams fine = q.solve;
                    fine.maxLevels = 1;
                    if (!own) fine.tolerance = std::max(fine.tolerance, q.halfTolerance);
                    solveAlpha(w, fine, progress, 350 + 600 * ((1 << (2 * k)) - 1) / shares,
                               350 + 600 * ((1 << (2 * k + 2)) - 1) / shares);
                }
            } else {
                Problem& c = at(level);
                progress.report(0, true);  // as above
                estimatePrior(c, q.sample, progress, 0, level == 0 ? 250 : 300);
                nonlocalPrior(c, q.sample, progress);
                takeData(c, keepEstimates, q.solve.lambda, fresh);
                SolveParams sp = q.solve;
                // High quality on a picture so smooth that fast mode works at
                // its level too runs fast mode's compute: the tighter stop
                // alone is no better matte (measured MSE, tight against
                // fast's stop: softedge composites 2x-3x 0.000641 / 0.000625
                // and 0.000422 / 0.000399, a semitransparent one 3x
                // 0.00405 / 0.00413), and high quality must not lose to it.
                if (!hq || (!keepEstimates && level == fastLevel))
                    sp.tolerance = std::max(sp.tolerance, q.halfTolerance);
                solveAlpha(c, sp, progress, level == 0 ? 250 : 300, local ? 1000 : 950);
            }
            // Carry the result back level by level along each level's colours.
            for (int l = level; l >= 1; --l) guidedUpsample(at(l), at(l - 1), progress);
        }
    } catch (const std::bad_alloc&) {
        setLastError("out of memory");
        return VX_ERR_TOO_LARGE;
    }

    std::vector<uint8_t> writeBack(pixels, 0);
    for (size_t i : fixedByEngine) writeBack[i] = 1;
    // Recovery reads the new alpha from the buffer, so it runs after the write
    // back; the old bytes are kept to put back if it fails, so that an error
    // leaves the buffer as it was.
    std::vector<uint8_t> previous(rec.recover == 1 ? pixels : 0);
    // Write back: only the unknown pixels of the region change.
    parallelChunks(H, 16, [&](long long y0, long long y1) {
        for (int y = int(y0); y < int(y1); ++y) {
            uint8_t* m = mask.row(dy0 + y) + dx0;
            for (int x = 0; x < W; ++x) {
                const size_t i = size_t(y) * W + x;
                if (p.kind[i] == kUnknown || writeBack[i]) {
                    if (!previous.empty()) previous[i] = m[x];
                    m[x] = encodeAlpha(p.value[i]);
                }
            }
        }
    });

    if (rec.recover == 1) {
        const View32 fg = makeView<uint32_t>(rec.plane2, rec.width, rec.height, rec.stride2);
        const int r = recoverForeground(src, mask, fg, reg, hq, rec.progress, rec.user, false);
        if (r != VX_OK) {
            parallelChunks(H, 16, [&](long long y0, long long y1) {
                for (int y = int(y0); y < int(y1); ++y) {
                    uint8_t* m = mask.row(dy0 + y) + dx0;
                    for (int x = 0; x < W; ++x) {
                        const size_t i = size_t(y) * W + x;
                        if (p.kind[i] == kUnknown || writeBack[i]) m[x] = previous[i];
                    }
                }
            });
            return r;
        }
    }
    progress.report(1000, true);
    return VX_OK;
}

}  // namespace
}  // namespace vx::matting

extern "C" VX_API int vxKeepCutToAlpha(VXPSStructMsk2* rec, int hq, int reserved) {
    (void)reserved;
    if (!rec) {
        vx::setLastError("null record");
        return VX_ERR_ENGINE;
    }
    // Every loop of the compute waits for this thread.
    const vx::workers::ShortSlices slices;
    try {
        return vx::matting::run(*rec, hq != 0);
    } catch (const std::exception& e) {
        vx::setLastError(std::string("internal error: ") + e.what());
        return VX_ERR_ENGINE;
    } catch (...) {
        vx::setLastError("internal error");
        return VX_ERR_ENGINE;
    }
}
