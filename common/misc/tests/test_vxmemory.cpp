#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <optional>
#include <string>

#include "vxmemory.h"

namespace {

// The budget follows VX_ENGINE_MEMORY_MB where the engine's rule accepts it
// and falls back to 60 % of the physical memory where it does not.
TEST(MemoryBudget, FollowsTheEnginesRule) {
    std::optional<std::string> saved;
    if (const char* v = std::getenv("VX_ENGINE_MEMORY_MB")) saved = v;
    const std::uint64_t physical =
        std::uint64_t(::sysconf(_SC_PHYS_PAGES)) * std::uint64_t(::sysconf(_SC_PAGESIZE));
    const std::uint64_t fallback = std::uint64_t(double(physical) * 0.6);
    struct Case {
        const char* value;
        std::uint64_t bytes;
    } cases[] = {{"16", 16ull << 20},   {"1", 1ull << 20}, {"1048576", 1ull << 40},
                 {"1048577", fallback}, {"0", fallback},   {"-5", fallback},
                 {"12MB", fallback},    {"", fallback}};
    for (const Case& c : cases) {
        ::setenv("VX_ENGINE_MEMORY_MB", c.value, 1);
        EXPECT_EQ(vxMemoryBudgetBytes(), c.bytes) << "VX_ENGINE_MEMORY_MB=" << c.value;
    }
    ::unsetenv("VX_ENGINE_MEMORY_MB");
    EXPECT_EQ(vxMemoryBudgetBytes(), fallback);
    if (saved) ::setenv("VX_ENGINE_MEMORY_MB", saved->c_str(), 1);
}

}  // namespace
