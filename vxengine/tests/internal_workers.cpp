// The worker pool behind parallelChunks: every chunk runs exactly once
// whatever the thread count, spin setting or load; the chunks of a thread
// that stops are taken over by the others; thread indices are distinct
// within a loop; nested and concurrent loops, exceptions and fork() are
// handled; a helper keeps its place from loop to loop; the engine's threads
// ask for short time slices. And the CPU count the default thread count
// follows.
#include <gtest/gtest.h>
#include <sched.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <random>
#include <set>
#include <stdexcept>
#include <string>
#include <thread>
#include <type_traits>
#include <vector>

#include "common.h"
#include "workers.h"

namespace {

using namespace std::chrono_literals;

// Runs fn(c) for every chunk through the pool.
template <class F>
void runChunks(long long chunks, int threads, F&& fn) {
    using G = std::remove_reference_t<F>;
    vx::workers::run(
        chunks, threads, [](void* f, long long c) { (*static_cast<G*>(f))(c); }, &fn);
}

// Restores the pool's default spin on exit.
struct SpinSetting {
    explicit SpinSetting(int us) { vx::workers::setSpinMicroseconds(us); }
    ~SpinSetting() { vx::workers::setSpinMicroseconds(50); }
};

TEST(Workers, EveryChunkRunsExactlyOnce) {
    struct Case {
        long long chunks;
        int threads;
    };
    const Case cases[] = {{1, 4}, {2, 8}, {3, 3}, {7, 2}, {64, 4}, {1000, 16}, {5, 64}};
    for (int spin : {0, 50}) {
        SpinSetting s(spin);
        for (const Case& k : cases) {
            std::vector<std::atomic<int>> runs(size_t(k.chunks));
            runChunks(k.chunks, k.threads, [&](long long c) { runs[size_t(c)].fetch_add(1); });
            for (long long c = 0; c < k.chunks; ++c)
                ASSERT_EQ(runs[size_t(c)].load(), 1)
                    << "chunk " << c << " of " << k.chunks << " on " << k.threads
                    << " threads, spin " << spin;
        }
    }
}

// Thousands of loops in a row, as the solver runs them, with helpers that
// spin and helpers that sleep at once: a helper that wakes late must never
// run a chunk of a loop that has ended, nor a chunk twice.
TEST(Workers, BackToBackLoopsNeverMixUp) {
    std::mt19937 rng(5);
    for (int spin : {0, 5, 50}) {
        SpinSetting s(spin);
        for (int loop = 0; loop < 3000; ++loop) {
            const long long chunks = 1 + static_cast<long long>(rng() % 40);
            const int threads = 2 + int(rng() % 7);
            std::vector<std::atomic<int>> runs(static_cast<size_t>(chunks));
            std::atomic<bool> ended{false};
            std::atomic<int> late{0};
            runChunks(chunks, threads, [&](long long c) {
                if (ended.load()) late.fetch_add(1);
                runs[size_t(c)].fetch_add(1);
            });
            ended.store(true);
            for (long long c = 0; c < chunks; ++c)
                ASSERT_EQ(runs[size_t(c)].load(), 1)
                    << "loop " << loop << " chunk " << c << ", spin " << spin;
            ASSERT_EQ(late.load(), 0) << "loop " << loop;
        }
    }
}

// The property the busy machine needs: one thread stopped inside a chunk
// (here: waiting, as a thread the system has paused) does not keep the
// others from running every other chunk. A split of the chunks among the
// threads fixed in advance would wait here until the time-out.
TEST(Workers, OthersTakeOverTheChunksOfAStoppedThread) {
    for (int spin : {0, 50}) {
        SpinSetting s(spin);
        const long long chunks = 200;
        std::atomic<int> done{0};
        std::atomic<bool> tookOver{false};
        runChunks(chunks, 4, [&](long long c) {
            if (c == 0) {
                const auto until = std::chrono::steady_clock::now() + 20s;
                while (done.load() < chunks - 1 && std::chrono::steady_clock::now() < until)
                    std::this_thread::sleep_for(100us);
                tookOver.store(done.load() == chunks - 1);
            }
            done.fetch_add(1);
        });
        EXPECT_TRUE(tookOver.load()) << "spin " << spin;
        EXPECT_EQ(done.load(), chunks);
    }
}

TEST(Workers, IndicesAreDistinctWithinALoop) {
    const int threads = 4;
    const std::thread::id caller = std::this_thread::get_id();
    for (int round = 0; round < 50; ++round) {
        std::mutex lock;
        std::map<int, std::set<std::thread::id>> threadsOfIndex;
        std::map<std::thread::id, std::set<int>> indicesOfThread;
        runChunks(64, threads, [&](long long) {
            const int i = vx::workers::index();
            std::this_thread::sleep_for(20us);  // give the helpers a share
            std::lock_guard<std::mutex> g(lock);
            threadsOfIndex[i].insert(std::this_thread::get_id());
            indicesOfThread[std::this_thread::get_id()].insert(i);
        });
        for (const auto& [index, ids] : threadsOfIndex) {
            ASSERT_GE(index, 0);
            ASSERT_LT(index, threads);
            ASSERT_EQ(ids.size(), 1u) << "index " << index << " used by several threads";
            if (index == 0) {
                EXPECT_EQ(*ids.begin(), caller);
            }
        }
        for (const auto& [id, indices] : indicesOfThread)
            ASSERT_EQ(indices.size(), 1u) << "a thread changed its index within a loop";
    }
    EXPECT_EQ(vx::workers::index(), 0);
}

// What keeps a part of the data on one core: a helper has the same index in
// every loop with the same thread count, whichever helpers woke first.
TEST(Workers, AHelperKeepsItsIndexFromLoopToLoop) {
    for (int spin : {0, 50}) {
        SpinSetting s(spin);
        std::mutex lock;
        std::map<std::thread::id, std::set<int>> indicesOfThread;
        for (int round = 0; round < 100; ++round)
            runChunks(32, 4, [&](long long) {
                std::this_thread::sleep_for(20us);
                std::lock_guard<std::mutex> g(lock);
                indicesOfThread[std::this_thread::get_id()].insert(vx::workers::index());
            });
        EXPECT_GE(indicesOfThread.size(), 2u) << "no helper joined, spin " << spin;
        for (const auto& [id, indices] : indicesOfThread)
            EXPECT_EQ(indices.size(), 1u) << "a thread took another index, spin " << spin;
    }
}

// The calling thread's scheduler attributes as sched_getattr(2) gives them
// (the layout with the utilisation clamps).
struct Attr {
    uint32_t size, policy;
    uint64_t flags;
    int32_t nice;
    uint32_t priority;
    uint64_t runtime, deadline, period;
    uint32_t utilMin, utilMax;
};

Attr ownAttr() {
    Attr a{};
    EXPECT_EQ(syscall(SYS_sched_getattr, 0, &a, unsigned(sizeof a), 0u), 0);
    return a;
}

constexpr uint64_t kShortSliceNs = 100'000;

// The engine's threads ask for short slices: the helpers always, the caller
// while a scope holds it, and afterwards the caller has its own slice and
// nice value again, nested scopes included. Where the kernel has no such
// slice nothing changes at all.
TEST(Workers, ShortSlicesForHelpersAndForTheCallerOnlyInScope) {
    const Attr before = ownAttr();
    // Outside any scope first: a thread made by one that holds a short
    // slice inherits it.
    std::atomic<int> helperChunks{0}, helperLongSlices{0};
    auto helpersReport = [&](long long) {
        std::this_thread::sleep_for(20us);
        if (vx::workers::index() == 0) return;
        ++helperChunks;
        if (ownAttr().runtime != kShortSliceNs) ++helperLongSlices;
    };
    runChunks(64, 4, helpersReport);
    bool supported = false;
    {
        const vx::workers::ShortSlices outer;
        { const vx::workers::ShortSlices inner; }
        const Attr inside = ownAttr();
        supported = inside.runtime == kShortSliceNs;
        if (!supported) {
            EXPECT_EQ(inside.runtime, before.runtime);
        }
        EXPECT_EQ(inside.nice, before.nice);
        EXPECT_EQ(inside.policy, before.policy);
        runChunks(64, 4, helpersReport);
    }
    const Attr after = ownAttr();
    EXPECT_EQ(after.runtime, before.runtime);
    EXPECT_EQ(after.nice, before.nice);
    EXPECT_EQ(after.policy, before.policy);
    if (!supported) {
        GTEST_SKIP() << "this kernel's scheduler takes no time slice";
    }
    EXPECT_GT(helperChunks.load(), 0);
    EXPECT_EQ(helperLongSlices.load(), 0);
}

// A thread the caller put under another policy (here the idle one) keeps
// its attributes.
TEST(Workers, ShortSlicesLeaveOtherPoliciesAlone) {
    std::thread([] {
        sched_param none{};
        ASSERT_EQ(sched_setscheduler(0, SCHED_IDLE, &none), 0);
        const Attr before = ownAttr();
        {
            const vx::workers::ShortSlices slices;
            const Attr inside = ownAttr();
            EXPECT_EQ(inside.policy, uint32_t(SCHED_IDLE));
            EXPECT_EQ(inside.runtime, before.runtime);
        }
    }).join();
}

// A loop inside a chunk (the progress callback of a compute may compose a
// view) runs on the thread of that chunk, keeping its index.
TEST(Workers, NestedLoopsRunOnTheCallingThread) {
    std::atomic<int> inner{0}, wrongThread{0}, wrongIndex{0};
    runChunks(16, 4, [&](long long) {
        const std::thread::id me = std::this_thread::get_id();
        const int index = vx::workers::index();
        vx::parallelChunks(100, 10, [&](long long b, long long e) {
            if (std::this_thread::get_id() != me) wrongThread.fetch_add(1);
            if (vx::workers::index() != index) wrongIndex.fetch_add(1);
            inner.fetch_add(int(e - b));
        });
    });
    EXPECT_EQ(inner.load(), 16 * 100);
    EXPECT_EQ(wrongThread.load(), 0);
    EXPECT_EQ(wrongIndex.load(), 0);
}

TEST(Workers, ConcurrentCallersEachGetAllTheirChunks) {
    std::vector<std::thread> callers;
    std::atomic<int> failures{0};
    for (int t = 0; t < 4; ++t)
        callers.emplace_back([&failures, t] {
            for (int loop = 0; loop < 300; ++loop) {
                const long long chunks = 10 + t;
                std::vector<std::atomic<int>> runs(static_cast<size_t>(chunks));
                runChunks(chunks, 3, [&](long long c) { runs[size_t(c)].fetch_add(1); });
                for (auto& r : runs)
                    if (r.load() != 1) failures.fetch_add(1);
            }
        });
    for (std::thread& c : callers) c.join();
    EXPECT_EQ(failures.load(), 0);
}

TEST(Workers, AChunksExceptionReachesTheCallerAndThePoolGoesOn) {
    for (long long thrower : {0LL, 37LL}) {
        std::atomic<int> ran{0};
        EXPECT_THROW(runChunks(64, 4,
                               [&](long long c) {
                                   ran.fetch_add(1);
                                   if (c == thrower) throw std::runtime_error("chunk failed");
                               }),
                     std::runtime_error);
        EXPECT_GE(ran.load(), 1);
        EXPECT_LE(ran.load(), 64);
        std::vector<std::atomic<int>> runs(64);
        runChunks(64, 4, [&](long long c) { runs[size_t(c)].fetch_add(1); });
        for (auto& r : runs) ASSERT_EQ(r.load(), 1);
    }
}

TEST(Workers, ParallelChunksCoversTheRangeInFixedChunks) {
    struct Case {
        long long n, chunk;
    };
    const Case cases[] = {{1, 1}, {10, 3}, {10, 10}, {10, 100}, {1000, 7}, {4096, 512}};
    vxSetThreadCount(5);
    for (const Case& k : cases) {
        std::mutex lock;
        std::set<std::pair<long long, long long>> got;
        vx::parallelChunks(k.n, k.chunk, [&](long long b, long long e) {
            std::lock_guard<std::mutex> g(lock);
            got.insert({b, e});
        });
        std::set<std::pair<long long, long long>> want;
        for (long long b = 0; b < k.n; b += k.chunk) want.insert({b, std::min(k.n, b + k.chunk)});
        EXPECT_EQ(got, want) << "n " << k.n << " chunk " << k.chunk;
    }
    vxSetThreadCount(0);
}

// A child made by fork() has no helper threads of the parent's pool; its
// loops must still run, and with helpers of its own (the stopped-thread
// loop above only ends in time if they exist).
TEST(Workers, AForkedChildRunsLoopsWithItsOwnHelpers) {
    // The parent's pool exists and its helpers have started and gone idle
    // (a thread that is starting at the fork may hold a lock of a sanitizer
    // runtime that the child then waits for).
    runChunks(32, 4, [](long long) { std::this_thread::sleep_for(1ms); });
    std::this_thread::sleep_for(50ms);
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        std::atomic<int> done{0};
        bool tookOver = false;
        runChunks(40, 4, [&](long long c) {
            if (c == 0) {
                const auto until = std::chrono::steady_clock::now() + 20s;
                while (done.load() < 39 && std::chrono::steady_clock::now() < until)
                    std::this_thread::sleep_for(100us);
                tookOver = done.load() == 39;
            }
            done.fetch_add(1);
        });
        _exit(tookOver && done.load() == 40 ? 0 : 1);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
}

// ---- the CPUs the process may use -----------------------------------------

TEST(AvailableCpus, CpuMaxText) {
    struct Case {
        const char* text;
        int cpus;
    };
    const Case cases[] = {
        {"max 100000\n", 0}, {"200000 100000\n", 2}, {"150000 100000", 2},
        {"50000 100000", 1}, {"400000 50000", 8},    {"", 0},
        {"garbage", 0},      {"100000 0", 0},        {"-5 100000", 0},
        {"12x 100000", 0},   {"100000", 0},
    };
    for (const Case& k : cases) EXPECT_EQ(vx::cpusOfCpuMax(k.text), k.cpus) << k.text;
}

TEST(AvailableCpus, CgroupQuotaIsTheSmallestOnThePath) {
    namespace fs = std::filesystem;
    const fs::path root = fs::temp_directory_path() / ("vx-cgroup-" + std::to_string(getpid()));
    fs::remove_all(root);
    fs::create_directories(root / "a" / "b" / "c");
    auto write = [](const fs::path& p, const char* text) { std::ofstream(p) << text; };
    write(root / "cpu.max", "max 100000\n");
    write(root / "a" / "cpu.max", "300000 100000\n");
    write(root / "a" / "b" / "cpu.max", "max 100000\n");
    // c has no cpu.max (a cgroup without the cpu controller)
    struct Case {
        const char* self;
        int cpus;
    };
    const Case cases[] = {
        {"0::/a/b/c\n", 3},
        {"0::/a\n", 3},
        {"0::/\n", 0},
        {"0::/elsewhere\n", 0},
        {"12:cpu,cpuacct:/a\n", 0},  // cgroup v1 only: no unified line
        {"3:memory:/x\n0::/a/b\n", 3},
        {"", 0},
    };
    for (const Case& k : cases)
        EXPECT_EQ(vx::cgroupCpuLimit(root.string(), k.self), k.cpus) << k.self;
    write(root / "a" / "b" / "cpu.max", "150000 100000\n");
    EXPECT_EQ(vx::cgroupCpuLimit(root.string(), "0::/a/b/c\n"), 2);
    fs::remove_all(root);
}

// The default thread count follows the affinity mask, also when it changes
// while the process runs (re-read at most once a second).
TEST(AvailableCpus, FollowTheAffinityMask) {
    cpu_set_t all;
    ASSERT_EQ(sched_getaffinity(0, sizeof all, &all), 0);
    int first = -1;
    for (int c = 0; c < CPU_SETSIZE && first < 0; ++c)
        if (CPU_ISSET(c, &all)) first = c;
    ASSERT_GE(first, 0);
    EXPECT_LE(vx::availableCpus(), CPU_COUNT(&all));
    cpu_set_t one;
    CPU_ZERO(&one);
    CPU_SET(first, &one);
    ASSERT_EQ(sched_setaffinity(0, sizeof one, &one), 0);
    std::this_thread::sleep_for(1100ms);
    const int pinned = vx::availableCpus();
    vxSetThreadCount(0);
    const int threads = vx::threadCount();
    ASSERT_EQ(sched_setaffinity(0, sizeof all, &all), 0);
    EXPECT_EQ(pinned, 1);
    EXPECT_EQ(threads, 1);
}

}  // namespace
