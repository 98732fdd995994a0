// Internal helpers shared by the engine's operations: argument checks, plain
// image views, deterministic parallel loops, the last-error text and the
// process-wide settings (thread count, memory budget).
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string>

#include "vxengine.h"
#include "workers.h"

namespace vx {

// Byte values of the trimap-and-mask encoding.
constexpr uint8_t kKeep = 255;
constexpr uint8_t kCut = 1;
constexpr uint8_t kComputeFill = 126;

inline bool isKeep(uint8_t v) {
    return v == kKeep;
}
inline bool isCut(uint8_t v) {
    return v == kCut;
}
inline bool isFixed(uint8_t v) {
    return v == kKeep || v == kCut;
}
// Alpha estimate carried by a COMPUTE byte, 0..254 (odd strays read as v-1).
inline int estimateOf(uint8_t v) {
    return v & 0xFE;
}
// Alpha in 0..1 of any byte: KEEP 1, CUT 0, estimates e/254.
inline float alphaOf(uint8_t v) {
    if (v == kKeep) return 1.0f;
    if (v == kCut) return 0.0f;
    return float(v & 0xFE) * (1.0f / 254.0f);
}
// Alpha in 0..1 to an even COMPUTE byte 0..254, rounded to nearest.
inline uint8_t encodeAlpha(float a) {
    if (!(a > 0.0f)) return 0;  // also catches NaN
    if (a >= 1.0f) return 254;
    int q = int(a * 127.0f + 0.5f);
    return uint8_t(q * 2);
}

// A 2-D view of caller memory. Element type T is uint8_t (8-bit planes) or
// uint32_t (ARGB pixels); stride is in bytes.
template <class T>
struct View {
    uint8_t* base = nullptr;
    int width = 0;
    int height = 0;
    ptrdiff_t stride = 0;

    T* row(int y) const { return reinterpret_cast<T*>(base + ptrdiff_t(y) * stride); }
    T& at(int x, int y) const { return row(y)[x]; }
};
using View8 = View<uint8_t>;
using View32 = View<uint32_t>;

// True when (ptr, w, h, stride) describes a usable buffer of bytesPerPixel.
inline bool validBuffer(const void* ptr, int w, int h, long long stride, int bytesPerPixel) {
    return ptr != nullptr && w > 0 && h > 0 && stride >= (long long)w * bytesPerPixel;
}

template <class T>
inline View<T> makeView(const void* ptr, int w, int h, int stride) {
    View<T> v;
    v.base = static_cast<uint8_t*>(const_cast<void*>(ptr));
    v.width = w;
    v.height = h;
    v.stride = stride;
    return v;
}

// ARGB32 pixel channels (memory order B, G, R, A).
inline int chR(uint32_t p) {
    return (p >> 16) & 0xFF;
}
inline int chG(uint32_t p) {
    return (p >> 8) & 0xFF;
}
inline int chB(uint32_t p) {
    return p & 0xFF;
}
inline int chA(uint32_t p) {
    return p >> 24;
}
inline uint32_t packARGB(int a, int r, int g, int b) {
    return (uint32_t(a) << 24) | (uint32_t(r) << 16) | (uint32_t(g) << 8) | uint32_t(b);
}

// ---- threads -------------------------------------------------------------

// Worker threads to use for a parallel loop (>= 1): the count set by
// vxSetThreadCount or VX_ENGINE_THREADS, else availableCpus(); then within
// the calling thread's ThreadCap.
int threadCount();

// CPUs the process may run on: its affinity mask (taskset, a container's
// cpuset), bounded by its cgroup's CPU quota. Re-read at most once a second,
// so a process moved to other CPUs follows.
int availableCpus();

// CPUs that a cgroup v2 cpu.max text ("QUOTA PERIOD" or "max PERIOD")
// allows, rounded up; 0 for no limit or text that cannot be read.
int cpusOfCpuMax(const std::string& text);
// The smallest cpu.max limit on the path of the process's cgroup and its
// parents, read under `root` (normally /sys/fs/cgroup), `selfCgroup` being
// the text of /proc/self/cgroup; 0 when there is none.
int cgroupCpuLimit(const std::string& root, const std::string& selfCgroup);

// Caps the worker threads of the calling thread's parallel loops while it
// lives, to one per `workPerThread` items of `work` (at least one). Caps
// nest; the smallest wins. Helpers a capped loop does not want stay out of
// it (workers.h).
class ThreadCap {
  public:
    explicit ThreadCap(long long work, long long workPerThread);
    ~ThreadCap();
    ThreadCap(const ThreadCap&) = delete;
    ThreadCap& operator=(const ThreadCap&) = delete;

  private:
    int m_previous;
};

// Runs body(begin, end) over [0, n) split into fixed chunks of `chunk` items,
// in parallel on the engine's worker pool (workers.h), the calling thread
// included. The split never depends on the thread count, so any per-chunk
// result combined in chunk order is the same whatever the thread count.
// Chunks run in no particular order and may run on any thread; the first
// exception a chunk throws reaches the caller once the loop has stopped.
// Called from inside a chunk, the inner loop runs on the calling thread.
// workers::index() tells the thread apart within the loop.
template <class F>
void parallelChunks(long long n, long long chunk, F&& body);

// ---- errors and settings --------------------------------------------------

void setLastError(const std::string& text);
void clearLastError();
// Memory budget of one alpha compute, in bytes.
size_t memoryBudgetBytes();

// Clips a record's region to its image. Returns false (last-error text set)
// when the image size is not positive; an empty result means nothing to do.
// Planes and strides are the caller's to check.
struct Region {
    int x = 0, y = 0, w = 0, h = 0;
    bool empty() const { return w <= 0 || h <= 0; }
};
bool clipRegion(const VXPSStructMsk2& rec, Region& out);

}  // namespace vx

// ---- template definitions -------------------------------------------------

template <class F>
void vx::parallelChunks(long long n, long long chunk, F&& body) {
    if (n <= 0) return;
    if (chunk < 1) chunk = 1;
    const long long chunks = (n + chunk - 1) / chunk;
    // Never more threads than chunks.
    const int threads = int(std::min<long long>(threadCount(), chunks));
    if (threads <= 1) {
        for (long long c = 0; c < chunks; ++c)
            body(c * chunk, (c + 1) * chunk < n ? (c + 1) * chunk : n);
        return;
    }
    struct Loop {
        F& body;
        long long n, chunk;
    } loop{body, n, chunk};
    workers::run(
        chunks, threads,
        [](void* context, long long c) {
            Loop& l = *static_cast<Loop*>(context);
            const long long begin = c * l.chunk;
            l.body(begin, begin + l.chunk < l.n ? begin + l.chunk : l.n);
        },
        &loop);
}
