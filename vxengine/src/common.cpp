#include "common.h"

#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <thread>

namespace vx {
namespace {

std::atomic<int> gThreads{-1};        // -1: not read from the environment yet
std::atomic<long long> gBudgetMb{0};  // 0: default
thread_local std::string tLastError;
thread_local int tThreadCap = 1 << 30;

int envInt(const char* name, int fallback) {
    const char* s = std::getenv(name);
    if (!s || !*s) return fallback;
    char* end = nullptr;
    long v = std::strtol(s, &end, 10);
    if (*end != '\0' || v < 0 || v > 1 << 20) return fallback;
    return int(v);
}

}  // namespace

int threadCount() {
    int t = gThreads.load(std::memory_order_relaxed);
    if (t < 0) {
        t = envInt("VX_ENGINE_THREADS", 0);
        gThreads.store(t, std::memory_order_relaxed);
    }
    if (t == 0) {
        unsigned hw = std::thread::hardware_concurrency();
        t = hw ? int(hw) : 1;
    }
    return std::max(1, std::min(t, tThreadCap));
}

ThreadCap::ThreadCap(long long work, long long workPerThread) : m_previous(tThreadCap) {
    const long long want = workPerThread > 0 ? work / workPerThread : 1;
    tThreadCap = int(std::clamp<long long>(want, 1, m_previous));
}

ThreadCap::~ThreadCap() {
    tThreadCap = m_previous;
}

void setLastError(const std::string& text) {
    tLastError = text;
}
void clearLastError() {
    tLastError.clear();
}

size_t memoryBudgetBytes() {
    long long mb = gBudgetMb.load(std::memory_order_relaxed);
    if (mb <= 0) mb = envInt("VX_ENGINE_MEMORY_MB", 0);
    if (mb <= 0) {
        // Default: 60 % of the physical memory, so a compute never pushes the
        // machine into swap; 4 GB when the size cannot be read.
        const long pages = sysconf(_SC_PHYS_PAGES), pageSize = sysconf(_SC_PAGESIZE);
        if (pages > 0 && pageSize > 0) return size_t(double(pages) * double(pageSize) * 0.6);
        mb = 4096;
    }
    return size_t(mb) * 1024u * 1024u;
}

bool clipRegion(const VXPSStructMsk2& rec, Region& out) {
    out = Region{};
    if (rec.width <= 0 || rec.height <= 0) {
        setLastError("image size must be positive");
        return false;
    }
    long long x0 = rec.regionX, y0 = rec.regionY;
    long long x1 = x0 + (long long)rec.regionWidth, y1 = y0 + (long long)rec.regionHeight;
    if (x0 < 0) x0 = 0;
    if (y0 < 0) y0 = 0;
    if (x1 > rec.width) x1 = rec.width;
    if (y1 > rec.height) y1 = rec.height;
    if (x1 <= x0 || y1 <= y0) return true;  // empty after clipping: nothing to do
    out.x = int(x0);
    out.y = int(y0);
    out.w = int(x1 - x0);
    out.h = int(y1 - y0);
    return true;
}

}  // namespace vx

extern "C" {

VX_API const char* vxLastErrorText(void) {
    return vx::tLastError.c_str();
}

VX_API void vxSetThreadCount(int threads) {
    vx::gThreads.store(threads < 0 ? 0 : threads, std::memory_order_relaxed);
}

VX_API void vxSetMemoryBudget(long long megabytes) {
    vx::gBudgetMb.store(megabytes < 0 ? 0 : megabytes, std::memory_order_relaxed);
}

VX_API const char* vxEngineVersion(void) {
    return "vxinimbra32 3.0.0";
}

}  // extern "C"
