// vxKeepCutToAlpha: checks the record, sets up the matting problem on a crop
// around the unknown pixels, runs the pipeline and writes the even alpha
// bytes back. Nothing is written before the whole compute has succeeded.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <new>
#include <optional>
#include <string>

#include "matting.h"
#include "matting_plan.h"
#include "recover.h"
#include "workers.h"

namespace vx::matting {
namespace {

// What the caller asked for, as the pipeline's steps read it.
struct Job {
    bool hq = false;
    bool local = false;          // a local recompute after a stroke
    bool keepEstimates = false;  // the dual-colour brush's estimates are data
    size_t unknowns = 0;         // unknown pixels of the region
    size_t budget = 0;           // memory budget, bytes
};

struct Quality {
    SolveParams solve;
    SampleParams sample;
    // Relative residual at which fast mode's coarse solve stops (measured on
    // the photo set, at half resolution, MSE: 3e-4 0.00710, 1e-3 0.00754,
    // 1e-4 0.00697 in a third more time).
    float halfTolerance = 3e-4f;
};

// A refinement settles the pixels whose whole 7x7 box of carried-up alpha
// lies within kSettleMargin of 0 or of 1.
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

int outOfMemory() {
    setLastError("out of memory");
    return VX_ERR_TOO_LARGE;
}

// The record's checks and its clipped region; VX_OK to go on.
int checkRecord(const VXPSStructMsk2& rec, Region& reg) {
    if (rec.width <= 0 || rec.height <= 0) {
        setLastError("image size must be positive");
        return VX_ERR_ENGINE;
    }
    if (!validRecordPlanes(rec)) return VX_ERR_ENGINE;
    if (!clipRegion(rec, reg)) return VX_ERR_ENGINE;
    return VX_OK;
}

// Unknown pixels of the region, their bounding box (x0 > x1 without any),
// and which marks the region holds.
struct Scan {
    int x0 = INT32_MAX, y0 = INT32_MAX, x1 = -1, y1 = -1;
    size_t unknowns = 0;
    bool keep = false, cut = false;
};

// Counted per band of rows, in parallel, and merged.
Scan scanRegion(const View8& mask, const Region& reg) {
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
    Scan all;
    all.x0 = reg.x + reg.w;
    all.y0 = reg.y + reg.h;
    for (const Scan& sc : scans) {
        all.unknowns += sc.unknowns;
        all.keep = all.keep || sc.keep;
        all.cut = all.cut || sc.cut;
        if (sc.unknowns == 0) continue;
        all.x0 = std::min(all.x0, sc.x0);
        all.x1 = std::max(all.x1, sc.x1);
        all.y0 = std::min(all.y0, sc.y0);
        all.y1 = std::max(all.y1, sc.y1);
    }
    return all;
}

// The rectangle of the picture the problem is set up on.
struct Domain {
    int x0 = 0, y0 = 0, W = 0, H = 0;
    size_t pixels() const { return size_t(W) * size_t(H); }
};

// The unknown pixels' box grown by the reach of the 3x3 windows (two
// pixels). A full compute stays inside the region; a local recompute reaches
// past it, where the current values hold as boundary.
Domain domainAround(const Scan& sc, const Region& reg, const VXPSStructMsk2& rec, bool local) {
    constexpr int kMargin = 2;
    int dx0 = sc.x0 - kMargin, dy0 = sc.y0 - kMargin, dx1 = sc.x1 + kMargin, dy1 = sc.y1 + kMargin;
    const int lx0 = local ? 0 : reg.x, ly0 = local ? 0 : reg.y;
    const int lx1 = local ? rec.width - 1 : reg.x + reg.w - 1;
    const int ly1 = local ? rec.height - 1 : reg.y + reg.h - 1;
    dx0 = std::max(dx0, lx0);
    dy0 = std::max(dy0, ly0);
    dx1 = std::min(dx1, lx1);
    dy1 = std::min(dy1, ly1);
    return Domain{dx0, dy0, dx1 - dx0 + 1, dy1 - dy0 + 1};
}

// Memory: the full-resolution problem first, then (once the working level is
// known) the pipeline: at full resolution all of it; at a coarser level the
// coarser problems, that level's pipeline and the guided upsampling's fits.
// Fast mode always works at least one level down, so it reaches pictures
// several times larger than high quality.
struct MemoryNeeds {
    size_t pixels, unknowns;
    size_t problemBytes() const { return pixels * 26; }
    size_t pipelineBytes(int level) const {
        if (level == 0) return estimateMemory(pixels, unknowns);
        const int shift = 2 * level;
        return problemBytes() + problemBytes() / 3 + pixels * 8 +
               estimateMemory((pixels >> shift) + 1, (unknowns >> shift) + 1);
    }
    // A refined compute holds the coarser levels' problems and the
    // carried-up alpha beside the working level's pipeline (the coarse
    // pass's scratch is gone by then).
    size_t refineBytes(int level) const {
        const size_t shift = size_t(2 * level);
        return pipelineBytes(level) + (problemBytes() >> shift) / 3 + (pixels >> shift) * 9;
    }
    // The mix holds the coarser levels' problems and fast mode's result
    // beside the full pipeline at level 0, then the mix's scratch (about 12
    // bytes per pixel, less than the pipeline's).
    size_t mixBytes(int coarseLevel) const {
        return pipelineBytes(0) + (problemBytes() >> (2 * coarseLevel)) * 4 / 3 + pixels * 4;
    }
};

int tooLarge(bool hq) {
    setLastError(hq ? "the compute area is too large for high quality; switch to low "
                      "quality or reduce the compute (blue) area"
                    : "the compute area is too large; reduce the compute (blue) area");
    return VX_ERR_TOO_LARGE;
}

// What the fill learns about the domain's pixels besides the problem.
struct Marks {
    // Unknown pixels that hold the plain COMPUTE byte, i.e. no estimate yet
    // (dual-colour brush and local recompute only).
    std::vector<uint8_t> fresh;
    // A local recompute: where the stroke's new marks may stand (the
    // region's pixels of the stroke's class, and those with no estimate),
    // and each region pixel's distance to the region's sides that have
    // picture beyond them.
    std::vector<uint8_t> seeds;
    std::vector<uint16_t> edge;
    // With the buffer before the stroke (plane 3): the pixels where it
    // differs from plane 1, the stroke, and the bands of 16 rows holding one.
    std::vector<uint8_t> changed, bandChanged;
};

// Sets up the problem on the domain: colours, known and unknown pixels and
// their values (for a local recompute also the state before the stroke),
// and the marks. VX_OK to go on.
int fillProblem(const VXPSStructMsk2& rec, const Region& reg, const Domain& d, const Job& job,
                Problem& p, Marks& marks, Progress& progress) {
    const bool keepEstimates = job.keepEstimates, local = job.local;
    const View32 src = makeView<uint32_t>(rec.plane0, rec.width, rec.height, rec.stride0);
    const View8 mask = makeView<uint8_t>(rec.plane1, rec.width, rec.height, rec.stride1);
    const int W = d.W, H = d.H, dx0 = d.x0, dy0 = d.y0;
    const size_t pixels = d.pixels();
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
        return outOfMemory();
    }
    std::vector<uint8_t>& fresh = marks.fresh;
    std::vector<uint8_t>& seeds = marks.seeds;
    std::vector<uint16_t>& edge = marks.edge;
    fresh.assign(keepEstimates || local ? pixels : 0, 0);
    seeds.assign(local ? pixels : 0, 0);
    edge.assign(local ? pixels : 0, 0);
    const bool withBefore = local && validBuffer(rec.plane3, rec.width, rec.height, rec.stride3, 1);
    const View8 prev =
        withBefore ? makeView<uint8_t>(rec.plane3, rec.width, rec.height, rec.stride3) : View8{};
    std::vector<uint8_t>& changed = marks.changed;
    std::vector<uint8_t>& bandChanged = marks.bandChanged;
    changed.assign(withBefore ? pixels : 0, 0);
    bandChanged.assign(withBefore ? size_t((H + 15) / 16) : 0, 0);
    if (local) {
        try {
            p.before.resize(pixels);
        } catch (const std::bad_alloc&) {
            return outOfMemory();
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
    return VX_OK;
}

// A local recompute keeps the current solution as its data; a region whose
// unknown pixels all lack an estimate has none to keep and is solved like a
// full compute, its surroundings as boundary.
bool anchoredLocal(const Problem& p, const Marks& marks) {
    for (size_t i = 0; i < p.size(); ++i)
        if (p.kind[i] == kUnknown && !marks.fresh[i]) return true;
    return false;
}

// The local recompute of a region holding estimates: only the pixels with
// no estimate yet are sampled; the estimates become the data of one solve,
// held as anchorLocal says.
void solveLocal(Problem& p, const Marks& marks, const Quality& q, Progress& progress,
                std::vector<size_t>& fixedByEngine) {
    const std::vector<uint8_t>& fresh = marks.fresh;
    const size_t pixels = p.size();
    const bool anyFresh = std::find(fresh.begin(), fresh.end(), 1) != fresh.end();
    if (anyFresh) {
        // Pixels with no estimate that plainly continue a mark are fixed
        // first, as in a full compute; the estimates stay out of it (hidden
        // from expansion as known pixels that are no colour sample).
        std::vector<size_t> hidden;
        for (size_t i = 0; i < pixels; ++i)
            if (p.kind[i] == kUnknown && !fresh[i]) {
                p.kind[i] = kKnown;
                hidden.push_back(i);
            }
        fixedByEngine = expandKnown(p, q.sample.expandRadius, q.sample.expandTolerance, progress);
        for (size_t i : hidden) p.kind[i] = kUnknown;
        estimatePrior(p, q.sample, progress, 0, 200);
        nonlocalPrior(p, q.sample, progress);
        for (size_t i = 0; i < pixels; ++i)
            if (fresh[i] && p.kind[i] == kUnknown && p.conf[i] > 0.0f) p.value[i] = p.prior[i];
    }
    const LocalParams lp;
    const bool exact =
        std::find(marks.bandChanged.begin(), marks.bandChanged.end(), 1) != marks.bandChanged.end();
    anchorLocal(p, exact ? marks.changed : marks.seeds, exact, fresh, marks.edge, lp,
                q.solve.lambda);
    SolveParams sp = q.solve;
    if (!anyFresh) sp.maxLevels = 1;
    solveAlpha(p, sp, progress, 250, 1000);
}

// The problems of the levels a compute works at: at(0) the full resolution,
// at(l) its l-th halving.
class LevelChain {
  public:
    LevelChain(Problem& full, int top, Progress& progress) : m_full(full) {
        m_coarser.reserve(size_t(std::max(top, 0)));
        for (int l = 1; l <= top; ++l) m_coarser.push_back(coarsen(at(l - 1), progress));
    }
    Problem& at(int l) { return l == 0 ? m_full : m_coarser[size_t(l - 1)]; }

  private:
    Problem& m_full;
    std::vector<Problem> m_coarser;  // [l - 1] is level l
};

// The coarse pass of a refined compute: fast mode's pipeline at the plan's
// coarse level.
void coarsePass(Problem& c, const Quality& q, const Marks& marks, Progress& progress) {
    // The sampler's set-up reports little (about 0.07 s on 24 megapixels):
    // the caller's wait starts here, not at the last report the rate limit
    // let through.
    progress.report(0, true);
    estimatePrior(c, q.sample, progress, 0, 150);
    nonlocalPrior(c, q.sample, progress);
    takeData(c, false, q.solve.lambda, marks.fresh);
    SolveParams sp = q.solve;
    sp.tolerance = std::max(sp.tolerance, q.halfTolerance);
    solveAlpha(c, sp, progress, 150, 350);
}

// One refinement: the alpha carried up along the colours of `w` settles the
// saturated areas (known from here on, and written back; returned) and is
// the data term and starting guess of the rest, solved at that level alone.
std::vector<size_t> refineStep(const Problem& coarser, Problem& w, const RefineStep& step,
                               const Quality& q, Progress& progress, int progressFrom,
                               int progressTo) {
    guidedUpsample(coarser, w, progress);
    std::vector<size_t> settled = settleSaturated(w, kSettleRadius, kSettleMargin, progress);
    for (size_t i = 0; i < w.size(); ++i) {
        if (w.kind[i] != kUnknown) continue;
        w.prior[i] = w.value[i];
        w.conf[i] = step.weight;
    }
    SolveParams fine = q.solve;
    fine.maxLevels = 1;
    if (step.looseStop) fine.tolerance = std::max(fine.tolerance, q.halfTolerance);
    solveAlpha(w, fine, progress, progressFrom, progressTo);
    return settled;
}

// The pipeline at the working level itself: sampling, nonlocal prior and
// the solve `sp` says, reported from progressFrom on (the sampling up to
// progressMid, the solve up to progressTo).
void singleLevelPass(Problem& c, const SolveParams& sp, const Job& job, const Quality& q,
                     const Marks& marks, Progress& progress, int progressFrom, int progressMid,
                     int progressTo) {
    progress.report(progressFrom, true);  // as in coarsePass
    estimatePrior(c, q.sample, progress, progressFrom, progressMid);
    nonlocalPrior(c, q.sample, progress);
    takeData(c, job.keepEstimates, q.solve.lambda, marks.fresh);
    solveAlpha(c, sp, progress, progressMid, progressTo);
}

// A full compute (or a local one with no estimate to keep), at the levels
// planLevels chooses; the result is carried back to full resolution in p.
// VX_OK, or the error when the plan does not fit the memory budget.
int solveFull(Problem& p, const Job& job, const Quality& q, const Marks& marks, Progress& progress,
              std::vector<size_t>& fixedByEngine) {
    // Pixels that plainly continue a neighbouring mark are fixed first; the
    // dual-colour brush's own estimates are left to the solve.
    if (!job.keepEstimates)
        fixedByEngine = expandKnown(p, q.sample.expandRadius, q.sample.expandTolerance, progress);
    LevelInputs in;
    in.pixels = p.size();
    in.unknowns = job.unknowns;
    in.hq = job.hq;
    in.keepEstimates = job.keepEstimates;
    in.local = job.local;
    // Each measured once: a mix the memory cannot hold is planned again as
    // a refinement.
    std::optional<int> scale;
    std::optional<double> distance;
    in.effectiveLevel = [&] {
        if (!scale) scale = effectiveLevel(p, &progress);
        return *scale;
    };
    in.meanKnownDistance = [&] {
        if (!distance) distance = meanKnownDistance(p, progress, 2);
        return *distance;
    };
    LevelPlan plan = planLevels(in);
    const MemoryNeeds need{p.size(), job.unknowns};
    if (plan.mixFull && need.mixBytes(plan.coarseLevel) > job.budget) {
        in.mixAffordable = false;
        plan = planLevels(in);
    }
    if ((plan.mixFull            ? need.mixBytes(plan.coarseLevel)
         : plan.coarseLevel >= 0 ? need.refineBytes(plan.level)
                                 : need.pipelineBytes(plan.level)) > job.budget)
        return tooLarge(job.hq);
    LevelChain chain(p, std::max(plan.level, plan.coarseLevel), progress);
    if (plan.coarseLevel >= 0) {
        coarsePass(chain.at(plan.coarseLevel), q, marks, progress);
        // Progress: a quarter of the next finer step's share each.
        const int steps = int(plan.steps.size());
        const int shares = (1 << (2 * steps)) - 1;
        for (int k = 0; k < steps; ++k) {
            const RefineStep& step = plan.steps[size_t(k)];
            const std::vector<size_t> settled =
                refineStep(chain.at(step.level + 1), chain.at(step.level), step, q, progress,
                           350 + 600 * ((1 << (2 * k)) - 1) / shares,
                           350 + 600 * ((1 << (2 * k + 2)) - 1) / shares);
            if (step.level == 0)
                fixedByEngine.insert(fixedByEngine.end(), settled.begin(), settled.end());
        }
    } else {
        SolveParams sp = q.solve;
        if (plan.looseStop) sp.tolerance = std::max(sp.tolerance, q.halfTolerance);
        singleLevelPass(chain.at(plan.level), sp, job, q, marks, progress, 0,
                        plan.level == 0 ? 250 : 300, job.local ? 1000 : 950);
    }
    // Carry the result back level by level along each level's colours; the
    // mix carries fast mode's result from its level.
    const int carried = plan.mixFull ? plan.fastLevel : plan.level;
    for (int l = carried; l >= 1; --l) guidedUpsample(chain.at(l), chain.at(l - 1), progress);
    if (plan.mixFull) {
        // Fast mode's result starts the full pipeline's solve, closely
        // enough that level 0 alone is solved (the mix within 3 % of the
        // multilevel solve's on every scene, in two thirds of its time).
        const Plane<float> fast = p.value;
        SolveParams sp = q.solve;
        sp.maxLevels = 1;
        singleLevelPass(p, sp, job, q, marks, progress, 350, 500, 930);
        mixByLocalFit(p, fast, progress);
    }
    return VX_OK;
}

// Writes the result into the buffer: only the region's unknown pixels (and
// those the pipeline fixed itself) change. Recovery reads the new alpha from
// the buffer, so it runs after the write back; the old bytes are kept to put
// back if it fails, so that an error leaves the buffer as it was.
int writeResult(const VXPSStructMsk2& rec, const Region& reg, const Domain& d, const Problem& p,
                const std::vector<size_t>& fixedByEngine, bool hq) {
    const View32 src = makeView<uint32_t>(rec.plane0, rec.width, rec.height, rec.stride0);
    const View8 mask = makeView<uint8_t>(rec.plane1, rec.width, rec.height, rec.stride1);
    const int W = d.W, H = d.H, dx0 = d.x0, dy0 = d.y0;
    const size_t pixels = d.pixels();
    std::vector<uint8_t> writeBack(pixels, 0);
    for (size_t i : fixedByEngine) writeBack[i] = 1;
    std::vector<uint8_t> previous(rec.recover == 1 ? pixels : 0);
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
    if (rec.recover != 1) return VX_OK;
    const View32 fg = makeView<uint32_t>(rec.plane2, rec.width, rec.height, rec.stride2);
    const int r = recoverForeground(src, mask, fg, reg, hq, rec.progress, rec.user, false);
    if (r == VX_OK) return VX_OK;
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

int run(VXPSStructMsk2& rec, bool hq) {
    clearLastError();
    Region reg;
    if (const int r = checkRecord(rec, reg); r != VX_OK) return r;
    if (reg.empty()) return VX_OK;
    Job job;
    job.hq = hq;
    job.local = (rec.flags & VX_FLAG_SUBRECT) != 0;
    job.keepEstimates = rec.classHint == VX_TM_DUAL;

    const View8 mask = makeView<uint8_t>(rec.plane1, rec.width, rec.height, rec.stride1);
    const Scan scan = scanRegion(mask, reg);
    if (!job.local && (!scan.keep || !scan.cut)) {
        setLastError("the region needs at least one KEEP and one CUT pixel");
        return VX_ERR_MARKS;
    }
    Progress progress(rec.progress, rec.user);
    progress.report(0, true);
    // A thread per 1024 unknowns at most, as in the solver: the local
    // recompute of a 256 x 256 stroke rectangle (16.6k unknowns) takes 8.4
    // ms instead of the 18 ms of the two threads one per 8192 gave it, and
    // under full load 25-33 ms instead of 31-38.
    ThreadCap cap((long long)scan.unknowns, 1024);
    if (scan.unknowns == 0) {
        progress.report(1000, true);
        return VX_OK;
    }

    job.unknowns = scan.unknowns;
    job.budget = memoryBudgetBytes();

    const Domain domain = domainAround(scan, reg, rec, job.local);
    // A first check, before the problem is set up: the pipeline two (hq) or
    // three (fast) levels down must fit; the plan's own levels are checked
    // once they are known.
    if (MemoryNeeds{domain.pixels(), job.unknowns}.pipelineBytes(hq ? 2 : 3) > job.budget)
        return tooLarge(hq);

    Problem p;
    Marks marks;
    if (const int r = fillProblem(rec, reg, domain, job, p, marks, progress); r != VX_OK) return r;

    Quality q;
    // A local recompute follows every stroke and must feel immediate; its
    // boundary pins the solution, so a looser stop costs little (measured on
    // 256x256 rectangles at hq, 6e-4 against 3e-4: an edge 34 instead of 43
    // ms for a mean change from the full compute of 0.0037 instead of 0.0036;
    // a wholly unknown square 111 instead of 170 ms for 0.022 instead of
    // 0.017, about one level in 255). Its coarser levels only start the full
    // resolution: 120 iterations instead of 400 leave a wholly unknown square
    // 0.021 from the full compute instead of 0.019, in 47 instead of 57 ms.
    if (job.local) {
        q.solve.tolerance = kLocalTolerance;
        q.solve.coarseIterations = kLocalCoarseIterations;
    }
    // Unknown pixels the pipeline fixed itself (expansion, settling): known
    // to the solve, but theirs to write back like any other.
    std::vector<size_t> fixedByEngine;
    try {
        if (job.local && anchoredLocal(p, marks)) {
            solveLocal(p, marks, q, progress, fixedByEngine);
        } else if (const int r = solveFull(p, job, q, marks, progress, fixedByEngine); r != VX_OK) {
            return r;
        }
    } catch (const std::bad_alloc&) {
        return outOfMemory();
    }

    if (const int r = writeResult(rec, reg, domain, p, fixedByEngine, hq); r != VX_OK) return r;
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
