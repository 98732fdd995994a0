#include "workers.h"

#include <linux/futex.h>
#include <pthread.h>
#include <sched.h>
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

#include "common.h"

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

// The scheduler's attributes of a thread, as sched_getattr(2) and
// sched_setattr(2) read and write them (the layout with the utilisation
// clamps; glibc has no wrapper for either call here).
struct SchedAttr {
    uint32_t size;
    uint32_t policy;
    uint64_t flags;
    int32_t nice;
    uint32_t priority;
    uint64_t runtime;  // for the fair policies: the time slice asked for, in ns
    uint64_t deadline;
    uint64_t period;
    uint32_t utilMin;
    uint32_t utilMax;
};

constexpr uint64_t kResetOnFork = 0x01;  // SCHED_FLAG_RESET_ON_FORK

bool getAttr(SchedAttr& a) {
    a = SchedAttr{};
    return syscall(SYS_sched_getattr, 0, &a, unsigned(sizeof a), 0u) == 0;
}

// Sets the calling thread's slice, keeping its policy, nice value and
// fork behaviour (the clamps are left alone: their flags are not passed).
bool setSlice(const SchedAttr& from, uint64_t ns) {
    SchedAttr a = from;
    a.size = sizeof a;
    a.flags = from.flags & kResetOnFork;
    a.runtime = ns;
    return syscall(SYS_sched_setattr, 0, &a, 0u) == 0;
}

bool fairPolicy(uint32_t policy) {
    return policy == SCHED_OTHER || policy == SCHED_BATCH;
}

// The time slice the engine's threads ask for: the shortest the scheduler
// grants. On a busy machine a thread woken for a loop (or the owner woken
// by its last helper) takes its CPU from the task running there only if its
// slice is shorter than that task's; otherwise it waits for the next tick
// (4 ms here), and every other thread of the loop waits with it. A shorter
// slice gives the engine no more CPU time than its share, only sooner and
// in smaller pieces. Kernels whose scheduler takes no slice ignore it.
constexpr uint64_t kSliceNs = 100'000;

// Reads the calling thread's attributes into `a`; true when its slice may
// be shortened (a fair policy, and a slice longer than ours or none given).
bool shortenable(SchedAttr& a) {
    return getAttr(a) && fairPolicy(a.policy) && (a.runtime == 0 || a.runtime > kSliceNs);
}

void shortenOwnSlice() {
    SchedAttr a;
    if (shortenable(a)) setSlice(a, kSliceNs);
}

thread_local int tIndex = 0;
thread_local bool tInside = false;  // running a chunk: nested loops run inline

std::atomic<int> gSpinUs{50};

// Threads of one loop at most, the caller included (more are capped).
constexpr int kMaxThreads = 256;

// One loop at a time, posted by the thread that owns the pool for it.
//
// The chunks of a loop are split into one home range per thread, in order:
// the owner's first, then helper 1's, and so on. Each thread runs its own
// range first and then takes over what is left of the others'. Helpers
// have fixed places: helper j (from 0) is index j + 1 of every loop it
// joins and joins only loops that want more than j helpers. So, loop after
// loop over the same data, a thread works on the same part of it: the
// solver's loops write a few megabytes each and the next loop reads them,
// and where the cores do not share a cache (the CPUs of a virtual machine
// may sit on different dies of the host) every chunk run by a thread other
// than the one that wrote its data moved those lines from core to core,
// which cost as much as the second core gave (the solve on two CPUs took
// the time it took on one). On a busy machine the helpers that have a CPU
// at the moment take over the ranges of those that have not; a helper the
// system has paused holds up only the chunk it is inside.
//
// m_state is (epoch << 1) | open. A helper joins a loop by counting itself
// in m_busy and then seeing m_state still open with the epoch it woke for;
// the owner closes m_state once every chunk is claimed and waits for m_busy
// to drop to zero. Both sides write one word and then read the other's
// (sequentially consistent), so either the helper sees the loop closed and
// leaves without touching it, or the owner sees the helper and waits for it.
// The loop's fields are written only while the state is closed and m_busy
// is zero, i.e. while no helper can be reading them.
//
// A helper that has spun out (it spins on after a loop it ran, not after
// loops it stayed out of) sleeps on its own futex word. When a loop wants
// helpers that are asleep, the owner wakes two and each helper that joins
// wakes two more: a wake-up costs the waker a system call and, on a busy
// machine, often its CPU (the woken thread may preempt it), which the
// owner, whose thread every loop waits for, should not pay a dozen times.
// A helper does its waking before it counts itself in the loop, so that a
// helper its wakee has pushed off its CPU holds up nobody.
//
// The helpers are started when the library is loaded, not by the first
// loop: on a busy machine a thread being made and first run took the CPU of
// helpers already inside that loop, and the first loop of a compute took 2
// to 23 ms instead of 0.5.
//
// Measured on 15 CPUs with a busy process on each, the photo set's six
// computes in all (medians of 7 rounds, one run): 0.641 s with none of the
// three measures here (short slices, helpers started early, waking before
// joining), 0.619 with the slices, 0.540 with the early start too, 0.507
// with all three (0.538 with all but the slices); 0.22-0.23 s quiet in
// every case.
class Pool {
  public:
    ~Pool() {
        m_stop.store(true);
        m_state.fetch_add(2);
        const int n = m_count.load();
        for (int k = 0; k < n; ++k) wake(*m_helpers[k]);
        for (int k = 0; k < n; ++k) m_helpers[k]->thread.join();
    }

    bool run(long long chunks, int threads, ChunkFn fn, void* context) {
        std::unique_lock<std::mutex> lock(m_owner, std::try_to_lock);
        if (!lock) return false;
        const int helpers = grow(std::min(threads, kMaxThreads) - 1);
        if (helpers <= 0) return false;

        m_fn = fn;
        m_context = context;
        m_error = nullptr;
        m_parts = helpers + 1;
        for (int k = 0; k < m_parts; ++k) {
            m_ranges[k].next.store(chunks * k / m_parts, std::memory_order_relaxed);
            m_ranges[k].end = chunks * (k + 1) / m_parts;
        }
        m_wanted.store(helpers, std::memory_order_relaxed);
        const uint32_t open = ((m_state.load(std::memory_order_relaxed) & ~1u) + 2) | 1u;
        m_state.store(open);
        wakeMore(0, helpers);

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

    // Starts up to `helpers` helpers ahead of any loop.
    void prestart(int helpers) {
        std::lock_guard<std::mutex> lock(m_owner);
        grow(std::min(helpers, kMaxThreads - 1));
    }

    Stats stats() {
        Stats s;
        s.loops = m_loops.load();
        s.helperChunks = m_helperChunks.load();
        s.threads = m_count.load();
        return s;
    }

  private:
    struct alignas(64) Helper {
        std::atomic<uint32_t> word{0};  // the helper sleeps on it
        std::atomic<uint32_t> sleeping{0};
        std::thread thread;
    };

    static void wake(Helper& h) {
        h.word.fetch_add(1);
        futexWake(&h.word, 1);
    }

    // Wakes up to two sleeping helpers among places [from, wanted). Safe on
    // any thread at any time: helpers are only ever added, each published
    // by m_count after its slot is written. Waking one that no loop wants
    // (the loop has ended meanwhile) costs it a look and a sleep.
    void wakeMore(int from, int wanted) {
        if (m_asleep.load() == 0) return;
        int more = 2;
        const int end = std::min(wanted, m_count.load(std::memory_order_acquire));
        for (int k = from; k < end && more > 0; ++k) {
            uint32_t asleep = 1;
            if (m_helpers[k]->sleeping.load(std::memory_order_relaxed) &&
                m_helpers[k]->sleeping.compare_exchange_strong(asleep, 0)) {
                wake(*m_helpers[k]);
                --more;
            }
        }
    }

    // Starts helpers up to `want`; returns how many there are (fewer when
    // the system refuses threads).
    int grow(int want) {
        const uint32_t now = m_state.load(std::memory_order_relaxed);
        int count = m_count.load(std::memory_order_relaxed);
        while (count < want) {
            auto h = std::make_unique<Helper>();
            Helper* raw = h.get();
            const int place = count;
            try {
                raw->thread =
                    std::thread([this, raw, place, now] { helperLoop(*raw, place, now); });
            } catch (const std::system_error&) {
                break;
            }
            m_helpers[place] = std::move(h);
            m_count.store(++count, std::memory_order_release);
        }
        return std::min(want, count);
    }

    // Claims and runs chunks until none is left: its own range first, then
    // the others' from the next one on.
    long long work(int index) {
        const int outerIndex = tIndex;
        tIndex = index;
        tInside = true;
        long long done = 0;
        for (int step = 0; step < m_parts; ++step) {
            Range& range = m_ranges[(index + step) % m_parts];
            while (range.next.load(std::memory_order_relaxed) < range.end) {
                const long long c = range.next.fetch_add(1, std::memory_order_relaxed);
                if (c >= range.end) break;
                try {
                    m_fn(m_context, c);
                } catch (...) {
                    std::lock_guard<std::mutex> lock(m_errorLock);
                    if (!m_error) m_error = std::current_exception();
                    for (int k = 0; k < m_parts; ++k)
                        m_ranges[k].next.store(m_ranges[k].end, std::memory_order_relaxed);
                }
                ++done;
            }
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

    // Waits for a loop that wants the helper at `place` (or for the pool to
    // stop); returns its state. `seen` is the last state this helper looked
    // at.
    uint32_t awaitLoop(Helper& h, int place, uint32_t seen) {
        // The spin is measured in time this thread ran: a helper the system
        // paused while it spun has not waited for nothing yet.
        Clock::time_point last = Clock::now();
        Clock::time_point until = last + std::chrono::microseconds(spinUs());
        auto wanted = [&](uint32_t s) {
            return m_stop.load(std::memory_order_relaxed) ||
                   ((s & 1u) && place < m_wanted.load(std::memory_order_relaxed));
        };
        for (int i = 0;; ++i) {
            const uint32_t s = m_state.load(std::memory_order_acquire);
            if (s != seen) {
                if (wanted(s)) return s;
                seen = s;
            }
            cpuRelax();
            if ((i & 63) == 63) {
                const Clock::time_point now = Clock::now();
                if (now - last > std::chrono::microseconds(20)) until += now - last;
                last = now;
                if (now > until) break;
            }
        }
        m_asleep.fetch_add(1);
        for (;;) {
            const uint32_t w = h.word.load();
            h.sleeping.store(1);
            const uint32_t s = m_state.load();
            if (s != seen && wanted(s)) {
                h.sleeping.store(0);
                m_asleep.fetch_sub(1);
                return s;
            }
            seen = s;
            futexWait(&h.word, w);
            h.sleeping.store(0);
        }
    }

    void helperLoop(Helper& h, int place, uint32_t seen) {
        shortenOwnSlice();
        for (;;) {
            const uint32_t s = awaitLoop(h, place, seen);
            if (m_stop.load()) return;
            seen = s;
            wakeMore(place + 1, m_wanted.load(std::memory_order_relaxed));
            m_busy.fetch_add(1);
            if (m_state.load() == s) {  // still the loop it woke for
                const int wanted = m_wanted.load(std::memory_order_relaxed);
                if (place < wanted) {
                    const long long done = work(place + 1);
                    if (done) m_helperChunks.fetch_add(done, std::memory_order_relaxed);
                }
            }
            if (m_busy.fetch_sub(1) == 1 && m_ownerWaiting.load()) futexWake(&m_busy, 1);
        }
    }

    std::mutex m_owner;  // held by the thread running a loop
    // Places [0, m_count) hold helpers; written by the owner (grow) only.
    std::unique_ptr<Helper> m_helpers[kMaxThreads];
    std::atomic<int> m_count{0};

    // The loop being run; see the class comment for when they may change.
    ChunkFn m_fn = nullptr;
    void* m_context = nullptr;
    struct alignas(64) Range {
        std::atomic<long long> next{0};  // next chunk to claim
        long long end = 0;
    };
    Range m_ranges[kMaxThreads];
    int m_parts = 1;  // threads the chunks are split among
    std::exception_ptr m_error;
    std::mutex m_errorLock;

    alignas(64) std::atomic<uint32_t> m_state{0};
    std::atomic<int> m_wanted{0};                 // helpers the loop wants
    alignas(64) std::atomic<int> m_asleep{0};     // helpers asleep or going to sleep
    alignas(64) std::atomic<uint32_t> m_busy{0};  // the owner sleeps on it
    std::atomic<uint32_t> m_ownerWaiting{0};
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

// Starts the helpers when the library is loaded (see the class comment) and
// stops them when it is unloaded.
struct PoolStopper {
    PoolStopper() { pool().prestart(threadCount() - 1); }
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

namespace {
thread_local int tShortSliceDepth = 0;
}

ShortSlices::ShortSlices() {
    if (tShortSliceDepth++ > 0) return;
    SchedAttr a;
    if (!shortenable(a)) return;
    m_policy = a.policy;
    m_runtime = a.runtime;
    m_set = setSlice(a, kSliceNs);
}

ShortSlices::~ShortSlices() {
    --tShortSliceDepth;
    if (!m_set) return;
    SchedAttr a;
    if (!getAttr(a)) return;
    // Only what this scope changed goes back: a nice value or policy the
    // caller set meanwhile stays.
    if (a.policy == m_policy && a.runtime == kSliceNs) setSlice(a, m_runtime);
}

}  // namespace vx::workers
