// The level plan of a full compute (see matting_plan.h).
#include "matting_plan.h"

#include <algorithm>

namespace vx::matting {
namespace {

// Fast mode works one level coarser than the picture's own scale while that
// level keeps this many pixels (a photograph's half resolution has about
// 100k), and never finer than half resolution.
constexpr size_t kFastLevelPixels = 64 * 1024;

// A large compute (kRefineUnknowns unknown pixels or more at its working
// level) or a wide one (unknown pixels on average kWideBand working-level
// pixels or more from the nearest known pixel) is solved coarse to fine:
// fast mode's compute (sampling, nonlocal prior and multilevel solve at fast
// mode's level; one level below that where fast mode's level itself holds
// kRefineUnknowns unknowns, then refined up to it), and each finer level
// down to the working one refined from the level below (kRefineWeight).
// High quality's own step, finer than fast mode's level, holds to fast
// mode's result more firmly (kFinalRefineWeight; 10 left hq worse than fast
// on a mixed composite): it sharpens what the finer colours show. On wide
// bands most unknown pixels are pure, the working level's sampling and
// multilevel solve cost seconds there, and fast mode's coarser sampling
// decided better (run_wide.sh: hq worse than fast on 10 of its 13 wide cases
// with the full pipeline, and 4 times slower on the 2x composites). Narrow
// bands keep the full pipeline, whose sampling at the working level measured
// better there: the photo set's five narrow scenes (2.7-8.5 pixels deep),
// the 4x photo set (run_large.sh), the widened GT02 (11.5 deep). The widest
// photograph, GT04 (21.2 deep), refined: MSE 0.00370 against 0.00333 in a
// third of the time, still below fast mode's 0.00373; it now mixes
// (kMixBand). Measured: bench/README.md (run_wide.sh).
constexpr size_t kRefineUnknowns = 512 * 1024;
constexpr double kWideBand = 13.0;

// At full resolution, high quality on a band at least kWideBand and less
// than kMixBand deep (and fewer than kRefineUnknowns unknowns) mixes the full
// pipeline's result into fast mode's, per pixel, where it follows the colours
// better (mixByLocalFit). The full pipeline's sampling at level 0 keeps the
// strands and seeds that level 1 loses, but alone it hazes busy backgrounds
// and motion blur, where fast mode's coarser sampling decided better; the
// mix keeps high quality from losing to fast mode on either. Deeper bands
// at level 0 (wide composites, glass, veils, smoke) refine: there the mix
// lost. Measured: bench/README.md, run_validate.sh.
constexpr double kMixBand = 30.0;

}  // namespace

LevelPlan planLevels(const LevelInputs& in) {
    LevelPlan plan;
    // The dual-colour brush's estimates live at full resolution: no coarser
    // level, and fast mode only stops earlier.
    if (in.keepEstimates) {
        plan.looseStop = !in.hq;
        return plan;
    }
    int level = in.effectiveLevel();
    auto holds = [&](int l) { return in.pixels >> (2 * l) >= kFastLevelPixels; };
    plan.fastLevel = holds(level + 1) ? level + 1 : std::max(level, 1);
    const bool deep =
        holds(plan.fastLevel + 1) && (in.unknowns >> (2 * plan.fastLevel)) >= kRefineUnknowns;
    const int coarse = deep ? plan.fastLevel + 1 : plan.fastLevel;
    if (!in.hq) level = plan.fastLevel;
    plan.level = level;
    // The distance is measured only where the size alone does not decide.
    const bool large = (in.unknowns >> (2 * level)) >= kRefineUnknowns;
    double distance = -1.0;
    if (!in.local && coarse > level && !large) distance = in.meanKnownDistance();
    if (!in.local && coarse > level && (large || distance >= kWideBand * double(1 << level)))
        plan.coarseLevel = coarse;
    if (plan.coarseLevel < 0) {
        // High quality on a picture so smooth that fast mode works at its
        // level too runs fast mode's compute: the tighter stop alone is no
        // better matte (measured MSE, tight against fast's stop: softedge
        // composites 2x-3x 0.000641 / 0.000625 and 0.000422 / 0.000399, a
        // semitransparent one 3x 0.00405 / 0.00413), and high quality must
        // not lose to it.
        plan.looseStop = !in.hq || level == plan.fastLevel;
        return plan;
    }
    // The coarse pass and the steps down to fast mode's level are fast
    // mode's compute exactly; high quality's own step, finer, holds to that
    // result more firmly and solves to its tighter stop.
    plan.looseStop = true;
    plan.mixFull = in.hq && level == 0 && !large && distance < kMixBand && in.mixAffordable;
    const int finest = plan.mixFull ? plan.fastLevel : level;
    for (int l = plan.coarseLevel - 1; l >= finest; --l) {
        const bool own = l < plan.fastLevel;
        plan.steps.push_back({l, own ? kFinalRefineWeight : kRefineWeight, !own});
    }
    return plan;
}

}  // namespace vx::matting
