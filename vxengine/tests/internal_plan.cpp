// The level plan of a full compute (planLevels): which level it works at,
// whether it first solves a coarser level and refines from there, and how
// each solve is weighted and stopped, on the sizes and shapes of the
// computes it meets (the domain and unknown counts are those of the photo
// set, its widened 4x versions and the wide composites).
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "matting_plan.h"

namespace {

using vx::matting::kFinalRefineWeight;
using vx::matting::kRefineWeight;
using vx::matting::LevelInputs;
using vx::matting::LevelPlan;
using vx::matting::planLevels;
using vx::matting::RefineStep;

// A step down to fast mode's level (fast mode's own compute), and high
// quality's own step below it.
RefineStep carried(int level) {
    return {level, kRefineWeight, true};
}
RefineStep own(int level) {
    return {level, kFinalRefineWeight, false};
}

struct Case {
    const char* name;
    size_t pixels, unknowns;
    bool hq, keepEstimates, local;
    int effective;    // the picture's effective level
    double distance;  // mean distance to the nearest known pixel
    // Expected:
    int level, fastLevel, coarseLevel;
    bool looseStop;
    std::vector<RefineStep> steps;
    bool measuresDistance;
    bool mixFull = false;
    bool mixAffordable = true;  // input: the memory holds the mix
};

TEST(LevelPlan, OnTheComputesItMeets) {
    const Case cases[] = {
        // A photograph (800 x 5xx), band a few pixels deep: high quality at
        // full resolution to its tight stop, fast mode at half resolution.
        {"photo, narrow, hq", 405360, 60000, true, false, false, 0, 5.0, 0, 1, -1, false, {}, true},
        {"photo, narrow, fast",
         405360,
         60000,
         false,
         false,
         false,
         0,
         5.0,
         1,
         1,
         -1,
         true,
         {},
         false},
        // The widest photograph (21 pixels deep): hq mixes the full
        // pipeline into fast mode's compute, carried up with no step of its
        // own; fast mode is that compute. From 30 pixels deep hq refines
        // fast mode's compute once.
        {"photo, deep band, hq",
         405360,
         178728,
         true,
         false,
         false,
         0,
         21.2,
         0,
         1,
         1,
         true,
         {},
         true,
         true},
        {"photo, 29.9 deep, hq",
         405360,
         178728,
         true,
         false,
         false,
         0,
         29.9,
         0,
         1,
         1,
         true,
         {},
         true,
         true},
        {"photo, 30 deep, hq",
         405360,
         178728,
         true,
         false,
         false,
         0,
         30.0,
         0,
         1,
         1,
         true,
         {own(0)},
         true},
        // The same where the memory cannot hold the mix: it refines.
        {"photo, deep band, hq, no memory for the mix",
         405360,
         178728,
         true,
         false,
         false,
         0,
         21.2,
         0,
         1,
         1,
         true,
         {own(0)},
         true,
         false,
         false},
        {"photo, deep band, fast",
         405360,
         178728,
         false,
         false,
         false,
         0,
         21.2,
         1,
         1,
         -1,
         true,
         {},
         false},
        // Just below the wide band's threshold of 13 pixels.
        {"photo, 12.9 deep, hq",
         405360,
         178728,
         true,
         false,
         false,
         0,
         12.9,
         0,
         1,
         -1,
         false,
         {},
         true},
        // A widened photograph at 4x, 5 MP with 2.7 M unknowns: so many that
        // fast mode's level holds too many as well; both refine from the
        // level below it, and the count alone decides (no distance).
        {"7 MP wide, hq",
         5014460,
         2740980,
         true,
         false,
         false,
         0,
         48.0,
         0,
         1,
         2,
         true,
         {carried(1), own(0)},
         false},
        {"7 MP wide, fast",
         5014460,
         2740980,
         false,
         false,
         false,
         0,
         48.0,
         1,
         1,
         2,
         true,
         {carried(1)},
         false},
        // An enlarged photograph (7 MP, detail over 2 pixels): every level
        // one coarser; narrow, it is solved at its own level, wide it refines.
        {"enlarged, narrow, hq",
         7206400,
         900000,
         true,
         false,
         false,
         1,
         6.0,
         1,
         2,
         -1,
         false,
         {},
         true},
        {"enlarged, wide, hq",
         7206400,
         900000,
         true,
         false,
         false,
         1,
         40.0,
         1,
         2,
         2,
         true,
         {own(1)},
         true},
        {"enlarged, wide, fast",
         7206400,
         900000,
         false,
         false,
         false,
         1,
         40.0,
         2,
         2,
         -1,
         true,
         {},
         false},
        // Smooth and small: fast mode's level is the picture's own, and high
        // quality runs fast mode's compute (the tight stop alone is no
        // better matte).
        {"smooth, hq", 200000, 50000, true, false, false, 1, 30.0, 1, 1, -1, true, {}, false},
        // A tiny picture: fast mode never works finer than half resolution,
        // however few pixels that leaves.
        {"tiny, hq", 3072, 1200, true, false, false, 0, 3.0, 0, 1, -1, false, {}, true},
        {"tiny, fast", 3072, 1200, false, false, false, 0, 3.0, 1, 1, -1, true, {}, false},
        {"tiny, wide band, hq",
         19840,
         13382,
         true,
         false,
         false,
         0,
         14.0,
         0,
         1,
         1,
         true,
         {},
         true,
         true},
        // The dual-colour brush's estimates live at full resolution: neither
        // the picture's scale nor the distance is asked for.
        {"dual-colour, 7 MP wide, hq",
         5014460,
         2740980,
         true,
         true,
         false,
         0,
         48.0,
         0,
         0,
         -1,
         false,
         {},
         false},
        {"dual-colour, fast", 405360, 60000, false, true, false, 0, 5.0, 0, 0, -1, true, {}, false},
        // A local recompute is never refined, however large or wide.
        {"local, 7 MP wide, hq",
         5014460,
         2740980,
         true,
         false,
         true,
         0,
         48.0,
         0,
         1,
         -1,
         false,
         {},
         false},
        {"local, wide, fast",
         405360,
         178728,
         false,
         false,
         true,
         0,
         21.2,
         1,
         1,
         -1,
         true,
         {},
         false},
    };
    for (const Case& c : cases) {
        int levelCalls = 0, distanceCalls = 0;
        LevelInputs in;
        in.pixels = c.pixels;
        in.unknowns = c.unknowns;
        in.hq = c.hq;
        in.keepEstimates = c.keepEstimates;
        in.local = c.local;
        in.mixAffordable = c.mixAffordable;
        in.effectiveLevel = [&] {
            ++levelCalls;
            return c.effective;
        };
        in.meanKnownDistance = [&] {
            ++distanceCalls;
            return c.distance;
        };
        const LevelPlan plan = planLevels(in);
        EXPECT_EQ(plan.level, c.level) << c.name;
        EXPECT_EQ(plan.fastLevel, c.fastLevel) << c.name;
        EXPECT_EQ(plan.coarseLevel, c.coarseLevel) << c.name;
        EXPECT_EQ(plan.looseStop, c.looseStop) << c.name;
        ASSERT_EQ(plan.steps.size(), c.steps.size()) << c.name;
        for (size_t k = 0; k < c.steps.size(); ++k) {
            const std::string where = std::string(c.name) + ", step " + std::to_string(k);
            EXPECT_EQ(plan.steps[k].level, c.steps[k].level) << where;
            EXPECT_EQ(plan.steps[k].weight, c.steps[k].weight) << where;
            EXPECT_EQ(plan.steps[k].looseStop, c.steps[k].looseStop) << where;
        }
        EXPECT_EQ(levelCalls, c.keepEstimates ? 0 : 1) << c.name;
        EXPECT_EQ(distanceCalls, c.measuresDistance ? 1 : 0) << c.name;
        EXPECT_EQ(plan.mixFull, c.mixFull) << c.name;
    }
}

}  // namespace
