// The memory budget that the editor and the tools check before they allocate
// for a picture: the processing engine's own budget of one compute, found by
// the engine's rule, so that a picture the engine could never process is
// refused at once rather than after the allocations.
#pragma once

#include <cstdint>

// VX_ENGINE_MEMORY_MB (megabytes, 1 .. 2^20) when it is set to such a number, else
// 60 % of the physical memory, else 4 GB when that cannot be read. The same
// rule as the engine's default; nothing that calls this changes the engine's
// budget with vxSetMemoryBudget, so both agree.
std::uint64_t vxMemoryBudgetBytes();
