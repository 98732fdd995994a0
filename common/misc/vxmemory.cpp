/*
 * Finds the memory budget from the environment, else from physical memory, else from a constant.
 */
#include "vxmemory.h"

#include <unistd.h>

#include <cerrno>
#include <cstdlib>

std::uint64_t vxMemoryBudgetBytes() {
    if (const char* env = std::getenv("VX_ENGINE_MEMORY_MB")) {
        char* end = nullptr;
        errno = 0;
        const long long mb = std::strtoll(env, &end, 10);
        // Trailing text rejects the whole value: for "12MB" end stops at the M.
        if (errno == 0 && end != env && *end == '\0' && mb > 0 && mb <= (1LL << 20))
            return std::uint64_t(mb) * 1024u * 1024u;
    }
    const long pages = ::sysconf(_SC_PHYS_PAGES), pageSize = ::sysconf(_SC_PAGESIZE);
    if (pages > 0 && pageSize > 0) return std::uint64_t(double(pages) * double(pageSize) * 0.6);
    return std::uint64_t(4096) * 1024u * 1024u;
}
