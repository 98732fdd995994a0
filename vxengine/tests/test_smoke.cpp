/*
 * Checks that the engine library links and reports a non-empty version.
 */
#include <gtest/gtest.h>

#include "vxengine.h"

TEST(Engine, ReportsVersion) {
    EXPECT_STRNE(vxEngineVersion(), "");
}
