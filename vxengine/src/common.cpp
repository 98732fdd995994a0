/*
 * Settles how many worker threads and how much memory the engine may use, keeps the last error
 * text, and clips a record's region to its image. The thread count starts from the explicit
 * setting or the environment, falls back to the CPUs granted by affinity and cgroup quota, and is
 * then lowered by the calling thread's cap. Settings are process-wide atomics, while the cap and
 * the error text are per thread, so concurrent calls don't disturb each other's.
 */
#include "common.h"

#include <sched.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <thread>
#include <vector>

namespace vx {
namespace {

std::atomic<int> gThreads{-1};        // -1: not read from the environment yet
std::atomic<long long> gBudgetMb{0};  // 0: default
thread_local std::string tLastError;
// Starts far above any real count, so it limits nothing until a ThreadCap lowers it.
thread_local int tThreadCap = 1 << 30;

int envInt(const char* name, int fallback) {
    const char* s = std::getenv(name);
    if (!s || !*s) return fallback;
    char* end = nullptr;
    long v = std::strtol(s, &end, 10);
    // Trailing characters, negatives and values above 1048576 all give the fallback, so "8x" is
    // ignored rather than read as 8.
    if (*end != '\0' || v < 0 || v > 1 << 20) return fallback;
    return int(v);
}

std::string readText(const std::string& path) {
    std::ifstream in(path);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

int affinityCpus() {
    // The mask may be larger than cpu_set_t's 1024 CPUs on big machines.
    for (size_t cpus = CPU_SETSIZE; cpus <= 1u << 16; cpus *= 4) {
        cpu_set_t* set = CPU_ALLOC(cpus);
        if (!set) break;
        const size_t bytes = CPU_ALLOC_SIZE(cpus);
        const bool ok = sched_getaffinity(0, bytes, set) == 0;
        const int n = ok ? CPU_COUNT_S(bytes, set) : 0;
        CPU_FREE(set);
        if (ok) return n;
        // EINVAL means the kernel's mask is larger than the buffer, so a set four times as big is
        // tried; other errors won't improve with size.
        if (errno != EINVAL) break;
    }
    const unsigned hw = std::thread::hardware_concurrency();
    return hw ? int(hw) : 1;
}

int readAvailableCpus() {
    int n = std::max(1, affinityCpus());
    const int quota = cgroupCpuLimit("/sys/fs/cgroup", readText("/proc/self/cgroup"));
    if (quota > 0) n = std::min(n, quota);
    return n;
}

}  // namespace

// Parses "quota period" and rounds up to whole CPUs: "150000 100000" gives (150000 + 99999) /
// 100000 = 2. Returns 0 for no limit, which covers "max" and unreadable text.
int cpusOfCpuMax(const std::string& text) {
    std::istringstream in(text);
    std::string quota;
    long long period = 0;
    if (!(in >> quota >> period) || period <= 0 || quota == "max") return 0;
    char* end = nullptr;
    const long long q = std::strtoll(quota.c_str(), &end, 10);
    if (*end != '\0' || q <= 0) return 0;
    return int(std::min<long long>((q + period - 1) / period, 1 << 20));
}

int cgroupCpuLimit(const std::string& root, const std::string& selfCgroup) {
    // The unified hierarchy's line is "0::/path".
    std::istringstream lines(selfCgroup);
    std::string line, path;
    bool found = false;
    while (std::getline(lines, line))
        if (line.rfind("0::", 0) == 0) {
            path = line.substr(3);
            found = true;
            break;
        }
    if (!found || path.empty() || path[0] != '/') return 0;
    int limit = 0;
    // A quota on any ancestor also binds its children, so the walk goes from /a/b through /a to /
    // and keeps the smallest limit found.
    for (;;) {
        const int n = cpusOfCpuMax(readText(root + (path == "/" ? "" : path) + "/cpu.max"));
        if (n > 0) limit = limit > 0 ? std::min(limit, n) : n;
        if (path == "/") break;
        const size_t slash = path.find_last_of('/');
        path = slash == 0 ? "/" : path.substr(0, slash);
    }
    return limit;
}

int availableCpus() {
    using Clock = std::chrono::steady_clock;
    static std::atomic<int> cached{0};
    static std::atomic<Clock::rep> readAt{0};
    const Clock::rep now = Clock::now().time_since_epoch().count();
    const Clock::rep second =
        std::chrono::duration_cast<Clock::duration>(std::chrono::seconds(1)).count();
    int n = cached.load(std::memory_order_relaxed);
    // Re-reads at most about once a second per caller, so a changed quota is picked up without
    // file access on every call.
    if (n == 0 || now - readAt.load(std::memory_order_relaxed) > second) {
        n = readAvailableCpus();
        cached.store(n, std::memory_order_relaxed);
        readAt.store(now, std::memory_order_relaxed);
    }
    return n;
}

int threadCount() {
    int t = gThreads.load(std::memory_order_relaxed);
    if (t < 0) {
        t = envInt("VX_ENGINE_THREADS", 0);
        gThreads.store(t, std::memory_order_relaxed);
    }
    if (t == 0) t = availableCpus();
    return std::max(1, std::min(t, tThreadCap));
}

ThreadCap::ThreadCap(long long work, long long workPerThread) : m_previous(tThreadCap) {
    // Integer division gives 3 threads for work 1000 at 300 per thread. Clamping to the previous
    // cap means nested caps can only tighten, and small work still gets one thread.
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
    // Sums are 64-bit because regionX + regionWidth may overflow an int.
    long long x0 = rec.regionX, y0 = rec.regionY;
    long long x1 = x0 + (long long)rec.regionWidth, y1 = y0 + (long long)rec.regionHeight;
    if (x0 < 0) x0 = 0;
    if (y0 < 0) y0 = 0;
    if (x1 > rec.width) x1 = rec.width;
    if (y1 > rec.height) y1 = rec.height;
    // Success with an empty region, so callers must check the size as well as the result.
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
    // The pointer refers to this thread's string and may go stale once its error text is set or
    // cleared again.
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
