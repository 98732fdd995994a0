// The engine's worker threads: one process-wide pool that runs the chunks of
// a parallel loop (vx::parallelChunks in common.h is the only user).
//
// The chunks of a loop are split into one run of consecutive chunks per
// thread; each thread (the caller and the helpers that joined) claims the
// chunks of its own run one at a time and then those left in the others'.
// A thread keeps its place from loop to loop, so loops over the same data
// with the same thread count keep each part of it on one core. A helper the
// system has paused holds up nothing but the chunk it is inside; the others
// take over the rest. A helper that wakes after the loop has ended finds no
// chunk and goes back to waiting. Idle helpers spin for a short while (the
// solver's loops follow each other within microseconds), then sleep on a
// futex, so a busy machine gets its CPUs back. The helpers are started when
// the library is loaded and ask the scheduler for short time slices (see
// workers.cpp for why).
#pragma once

#include <cstdint>

namespace vx::workers {

using ChunkFn = void (*)(void* context, long long chunk);

// Runs fn(context, c) once for every c in [0, chunks), on at most `threads`
// threads, the calling thread included; returns when all are done. With T
// threads, thread k starts on chunks [chunks * k / T, chunks * (k + 1) / T). The
// first exception a chunk throws is rethrown here, after the other chunks
// already running have ended (chunks not yet started are skipped). Called
// from inside a chunk, or while another thread runs a loop, it runs the
// chunks in order on the calling thread.
void run(long long chunks, int threads, ChunkFn fn, void* context);

// Index of the calling thread in the loop it is running: 0 for the thread
// that called run() (and outside any loop), 1 .. threads - 1 for helpers.
// Distinct among the threads of one loop, so it can pick per-thread scratch.
int index();

// Idle helpers spin this long for the next loop before they sleep. Set by
// tests and benchmarks; the default suits the solver's short loops.
void setSpinMicroseconds(int us);

// For its lifetime the calling thread asks the scheduler for the short time
// slices the helpers run with (see workers.cpp), and afterwards gets back the
// slice it had. For the engine's entry points: the thread that calls them
// owns every loop of the compute, and every loop waits for it. Nested scopes
// do nothing; a thread under a policy other than the fair ones is left as
// it is.
class ShortSlices {
  public:
    ShortSlices();
    ~ShortSlices();
    ShortSlices(const ShortSlices&) = delete;
    ShortSlices& operator=(const ShortSlices&) = delete;

  private:
    bool m_set = false;
    uint32_t m_policy = 0;
    uint64_t m_runtime = 0;
};

// What the pool has done since the process started, for tests.
struct Stats {
    long long loops = 0;         // loops run by the pool (not inline)
    long long helperChunks = 0;  // chunks run by helpers
    int threads = 0;             // helper threads started
};
Stats stats();

}  // namespace vx::workers
