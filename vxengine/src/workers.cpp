#include "workers.h"

#include <linux/futex.h>
#include <pthread.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <climits>
#include <exception>
#include <mutex>
#include <system_error>
#include <thread>
#include <vector>

namespace vx::workers {
namespace {

using Clock = std::chrono::steady_clock;

void futexWait(std::atomic<uint32_t>* word, uint32_t expected) {
    // Returns at once when *word is no longer `expected`; spurious returns
    // are fine, every caller checks its condition again.
    syscall(SYS_futex, reinterpret_cast<uint32_t*>(word), FUTEX_WAIT_PRIVATE, expected, nullptr,
            nullptr, 0);
}

void futexWake(std::atomic<uint32_t>* word, int count) {
    syscall(SYS_futex, reinterpret_cast<uint32_t*>(word), FUTEX_WAKE_PRIVATE, count, nullptr,
            nullptr, 0);
}

inline void cpuRelax() {
#if defined(__x86_64__) || defined(__i386__)
    __builtin_ia32_pause();
#endif
}

thread_local int tIndex = 0;
thread_local bool tInside = false;  // running a chunk: nested loops run inline

std::atomic<int> gSpinUs{50};

// One loop at a time, posted by the thread that owns the pool for it.
//
// m_state is (epoch << 1) | open. A helper joins a loop by counting itself
// in m_busy and then seeing m_state still open with the epoch it woke for;
// the owner closes m_state once every chunk is claimed and waits for m_busy
// to drop to zero. Both sides write one word and then read the other's
// (sequentially consistent), so either the helper sees the loop closed and
// leaves without touching it, or the owner sees the helper and waits for it.
// The loop's fields are written only while the state is closed and m_busy
// is zero, i.e. while no helper can be reading them.
class Pool {
  public:
    ~Pool() {
        m_stop.store(true);
        m_state.fetch_add(2);
        futexWake(&m_state, INT_MAX);
        for (std::thread& t : m_threads) t.join();
    }

    bool run(long long chunks, int threads, ChunkFn fn, void* context) {
        std::unique_lock<std::mutex> lock(m_owner, std::try_to_lock);
        if (!lock) return false;
        const int helpers = grow(threads - 1);
        if (helpers <= 0) return false;

        m_fn = fn;
        m_context = context;
        m_chunks = chunks;
        m_helpers = helpers;
        m_error = nullptr;
        m_next.store(0, std::memory_order_relaxed);
        m_tickets.store(0, std::memory_order_relaxed);
        const uint32_t open = ((m_state.load(std::memory_order_relaxed) & ~1u) + 2) | 1u;
        m_state.store(open);
        if (const int sleeping = m_sleepers.load())
            futexWake(&m_state, std::min(sleeping, helpers));

        work(0);

        m_state.store(open & ~1u);  // every chunk is claimed: no one may join
        waitIdle();
        m_loops.fetch_add(1, std::memory_order_relaxed);
        if (m_error) {
            std::exception_ptr e = m_error;
            m_error = nullptr;
            std::rethrow_exception(e);
        }
        return true;
    }

    Stats stats() {
        Stats s;
        s.loops = m_loops.load();
        s.helperChunks = m_helperChunks.load();
        std::lock_guard<std::mutex> lock(m_owner);
        s.threads = int(m_threads.size());
        return s;
    }

  private:
    // Starts helpers up to `want`; returns how many there are (fewer when
    // the system refuses threads).
    int grow(int want) {
        const uint32_t now = m_state.load(std::memory_order_relaxed);
        while (int(m_threads.size()) < want) {
            try {
                m_threads.emplace_back([this, now] { helperLoop(now); });
            } catch (const std::system_error&) {
                break;
            }
        }
        return std::min(want, int(m_threads.size()));
    }

    // Claims and runs chunks until none is left.
    long long work(int index) {
        const int outerIndex = tIndex;
        tIndex = index;
        tInside = true;
        long long done = 0;
        for (;;) {
            const long long c = m_next.fetch_add(1, std::memory_order_relaxed);
            if (c >= m_chunks) break;
            try {
                m_fn(m_context, c);
            } catch (...) {
                std::lock_guard<std::mutex> lock(m_errorLock);
                if (!m_error) m_error = std::current_exception();
                m_next.store(m_chunks, std::memory_order_relaxed);
            }
            ++done;
        }
        tInside = false;
        tIndex = outerIndex;
        return done;
    }

    // The owner's wait for the helpers still inside the loop: they are in
    // their last chunk, so a short spin usually ends it; a helper the system
    // has paused is waited for asleep.
    void waitIdle() {
        const Clock::time_point until = Clock::now() + std::chrono::microseconds(spinUs());
        for (int i = 0; m_busy.load() != 0; ++i) {
            cpuRelax();
            if ((i & 63) == 63 && Clock::now() > until) {
                m_ownerWaiting.store(1);
                for (uint32_t b; (b = m_busy.load()) != 0;) futexWait(&m_busy, b);
                m_ownerWaiting.store(0);
                break;
            }
        }
    }

    static int spinUs() { return gSpinUs.load(std::memory_order_relaxed); }

    // Waits for m_state to differ from `seen`; returns the new value.
    uint32_t awaitChange(uint32_t seen) {
        const Clock::time_point until = Clock::now() + std::chrono::microseconds(spinUs());
        for (int i = 0;; ++i) {
            const uint32_t s = m_state.load(std::memory_order_acquire);
            if (s != seen) return s;
            cpuRelax();
            if ((i & 63) == 63 && Clock::now() > until) break;
        }
        m_sleepers.fetch_add(1);
        uint32_t s;
        while ((s = m_state.load()) == seen) futexWait(&m_state, seen);
        m_sleepers.fetch_sub(1);
        return s;
    }

    void helperLoop(uint32_t seen) {
        for (;;) {
            const uint32_t s = awaitChange(seen);
            if (m_stop.load()) return;
            seen = s;
            if (!(s & 1u)) continue;
            m_busy.fetch_add(1);
            if (m_state.load() == s) {
                const int ticket = m_tickets.fetch_add(1, std::memory_order_relaxed);
                if (ticket < m_helpers) {
                    const long long done = work(ticket + 1);
                    if (done) m_helperChunks.fetch_add(done, std::memory_order_relaxed);
                }
            }
            if (m_busy.fetch_sub(1) == 1 && m_ownerWaiting.load()) futexWake(&m_busy, 1);
        }
    }

    std::mutex m_owner;  // held by the thread running a loop
    std::vector<std::thread> m_threads;

    // The loop being run; see the class comment for when they may change.
    ChunkFn m_fn = nullptr;
    void* m_context = nullptr;
    long long m_chunks = 0;
    int m_helpers = 0;
    std::exception_ptr m_error;
    std::mutex m_errorLock;

    alignas(64) std::atomic<long long> m_next{0};  // next chunk to claim
    alignas(64) std::atomic<int> m_tickets{0};     // helpers that joined this loop
    alignas(64) std::atomic<uint32_t> m_state{0};  // helpers sleep on it
    alignas(64) std::atomic<uint32_t> m_busy{0};   // the owner sleeps on it
    std::atomic<uint32_t> m_ownerWaiting{0};
    alignas(64) std::atomic<int> m_sleepers{0};
    std::atomic<bool> m_stop{false};
    std::atomic<long long> m_loops{0}, m_helperChunks{0};
};

// The pool is made on first use and stopped (its threads joined) when the
// library is unloaded or the process exits. A child made by fork() has none
// of the parent's threads: it forgets the parent's pool and makes its own.
std::atomic<Pool*> gPool{nullptr};
std::mutex gPoolMake;

void forgetPoolInChild() {
    gPool.store(nullptr);
    new (&gPoolMake) std::mutex;
}

Pool& pool() {
    Pool* p = gPool.load(std::memory_order_acquire);
    if (p) return *p;
    std::lock_guard<std::mutex> lock(gPoolMake);
    p = gPool.load();
    if (!p) {
        static const bool registered = [] {
            pthread_atfork(nullptr, nullptr, forgetPoolInChild);
            return true;
        }();
        (void)registered;
        p = new Pool;
        gPool.store(p, std::memory_order_release);
    }
    return *p;
}

struct PoolStopper {
    ~PoolStopper() { delete gPool.exchange(nullptr); }
} gPoolStopper;

void runInline(long long chunks, ChunkFn fn, void* context) {
    for (long long c = 0; c < chunks; ++c) fn(context, c);
}

}  // namespace

void run(long long chunks, int threads, ChunkFn fn, void* context) {
    if (chunks <= 0) return;
    if (threads <= 1 || chunks == 1 || tInside || !pool().run(chunks, threads, fn, context))
        runInline(chunks, fn, context);
}

int index() {
    return tIndex;
}

void setSpinMicroseconds(int us) {
    gSpinUs.store(std::max(0, us), std::memory_order_relaxed);
}

Stats stats() {
    return pool().stats();
}

}  // namespace vx::workers
