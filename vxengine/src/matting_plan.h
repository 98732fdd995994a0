// Which levels of the pyramid a full compute samples and solves at, and how
// each solve is weighted and stopped: decided from the compute's size and
// shape alone, before any of the pipeline runs.
#pragma once

#include <cstddef>
#include <functional>
#include <vector>

namespace vx::matting {

// Data weight of the alpha a refinement carries up from the level below
// (against 1 for a fully confident colour sample): the steps down to fast
// mode's level, and high quality's own step, finer than that, which holds
// to fast mode's result more firmly.
constexpr float kRefineWeight = 3.0f;
constexpr float kFinalRefineWeight = 30.0f;

struct LevelInputs {
    size_t pixels = 0;    // the domain's pixels at full resolution
    size_t unknowns = 0;  // its unknown pixels
    bool hq = false;
    // The dual-colour brush's estimates: they live at full resolution.
    bool keepEstimates = false;
    // A local recompute, which is never solved coarse to fine.
    bool local = false;
    // Whether the memory allows the full pipeline's mix (LevelPlan::mixFull);
    // without it such a band refines.
    bool mixAffordable = true;
    // The picture's own scale (effectiveLevel) and the mean distance
    // (full-resolution pixels) from the unknown pixels to the nearest known
    // one (meanKnownDistance). Both take time: each is called at most once,
    // and only where the plan depends on it, effectiveLevel first.
    std::function<int()> effectiveLevel;
    std::function<double()> meanKnownDistance;
};

// One refinement: the alpha of the level above, carried up along this
// level's colours, is the data and starting guess of a solve at this level
// alone.
struct RefineStep {
    int level = 0;
    float weight = 0.0f;     // data weight of the carried-up alpha
    bool looseStop = false;  // stops at fast mode's looser residual
};

struct LevelPlan {
    // The level whose result is carried up to full resolution.
    int level = 0;
    // Fast mode's working level for this compute (for high quality too).
    int fastLevel = 0;
    // Where the coarse pass samples and solves before the refinements; -1:
    // none, the pipeline runs at `level` itself.
    int coarseLevel = -1;
    // The first solve (the coarse pass's, or the working level's) stops at
    // fast mode's looser residual.
    bool looseStop = false;
    // coarseLevel - 1 down to level, finest last; empty without a coarse pass.
    std::vector<RefineStep> steps;
    // High quality on a band of middling depth at full resolution: fast
    // mode's compute (the coarse pass and the steps, which end at fast
    // mode's level) carried up to level 0, the full pipeline at level 0, and
    // per pixel a mix of the two by how well each follows the local colour
    // model (mixByLocalFit). steps then hold no step of high quality's own.
    bool mixFull = false;
};

LevelPlan planLevels(const LevelInputs& in);

}  // namespace vx::matting
