// Nonlocal neighbour graph of a matting problem: every unknown pixel is tied
// to the pixels that look most like it anywhere in the domain, not only to
// its spatial neighbours (KNN matting, Chen, Li & Tang, CVPR 2012; the
// colour-mixture flow of Aksoy, Aydin & Pollefeys, CVPR 2017). The solver adds
// the graph Laplacian of these weights as a smoothness term.
//
// The graph is exact and does not depend on the thread count: neighbours are
// ranked by (squared feature distance, pixel index), a strict total order, so
// the k nearest set of every query is unique, and the kd-tree search that
// finds it prunes only subtrees that provably hold nothing better.
//
// The implementation is header-only so that tests and benchmarks (which
// cannot reach the library's hidden symbols) run the very same code through
// buildKnnGraphWith with a parallel loop of their own; the library's
// buildKnnGraph runs it on vx::parallelChunks.
#pragma once

#include <immintrin.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <memory>
#include <thread>
#include <utility>
#include <vector>

#include "matting.h"

namespace vx::matting {

struct KnnParams {
    int k = 10;                  // neighbours per query pixel
    float spatialWeight = 1.0f;  // weight of the position against the colour
    int bandRadius = 2;          // known pixels this close (Chebyshev) to an unknown are points
};

// Symmetric weighted graph over the domain pixels in CSR form.
//
// Points are the unknown pixels plus the known pixels within bandRadius
// (Chebyshev distance) of an unknown one; queries are the unknown pixels.
// The feature of pixel (x, y) is, in float,
//     (r, g, b, x * s, y * s),  s = spatialWeight / float(max(W, H)),
// with non-finite channel values read as 0. The squared distance of two
// features is the float sum of the squared differences in the order
// r, g, b, x, y. Each query i is joined to its min(k, points - 1) nearest
// points j != i, ranked by (squared distance, pixel index), with weight
//     w_ij = max(0, 1 - sqrtf(d2) / C),  C = sqrtf(3 + 2 * spatialWeight^2),
// evaluated in float. The graph is symmetric: a pair chosen by either end (or
// both) appears once in both rows with the same weight (the distance is
// symmetric bit for bit, so the maximum of the two directions is either of
// them). Pairs are kept even when their weight is 0.
//
// rowStart has W * H + 1 entries; rows of pixels that are not points are
// empty, columns are domain pixel indices, strictly ascending within a row,
// and never the row's own pixel. k <= 0, a domain without unknown pixels or
// with fewer than two points give a graph without edges. Negative bandRadius
// counts as 0. Memory and time: O(points * k) and O(points * k * log points)
// for typical pictures.
struct KnnGraph {
    std::vector<int64_t> rowStart;  // size W*H + 1
    std::vector<int> col;           // domain pixel indices
    std::vector<float> weight;
};

// The graph on the engine's worker threads (vx::parallelChunks). With a
// progress object, every parallel chunk reports (repeats) progress.
KnnGraph buildKnnGraph(const Problem& p, const KnnParams& params, Progress* progress = nullptr);

// Vector kernels of the search: Auto takes AVX2 where the processor has it,
// Sse2 the x86-64 baseline. Both give the same graph.
enum class KnnKernels { Auto, Sse2 };

// The same graph with the parallel loops run by `parallel`, any callable with
// the contract of vx::parallelChunks: parallel(n, chunk, body) calls
// body(begin, end) once for each fixed chunk of [0, n), possibly concurrently.
template <class ParallelFor>
KnnGraph buildKnnGraphWith(const Problem& p, const KnnParams& params, ParallelFor&& parallel,
                           KnnKernels kernels = KnnKernels::Auto);

// A vx::parallelChunks stand-in on plain std::threads with an explicit
// thread count, for code outside the engine library (tests, benchmarks).
// Chunks are claimed dynamically; the split into chunks does not depend on
// the thread count.
struct ThreadChunks {
    int threads = 1;

    template <class F>
    void operator()(long long n, long long chunk, F&& body) const {
        if (n <= 0) return;
        if (chunk < 1) chunk = 1;
        const long long chunks = (n + chunk - 1) / chunk;
        const long long t = std::min<long long>(std::max(threads, 1), chunks);
        std::atomic<long long> next{0};
        auto work = [&] {
            for (long long c; (c = next.fetch_add(1, std::memory_order_relaxed)) < chunks;)
                body(c * chunk, std::min(n, (c + 1) * chunk));
        };
        std::vector<std::thread> pool;
        for (long long i = 1; i < t; ++i) pool.emplace_back(work);
        work();
        for (std::thread& th : pool) th.join();
    }
};

// ---- implementation ---------------------------------------------------------

namespace knn_detail {

constexpr int kDims = 5;
// Points per kd-tree leaf, a multiple of the vector width. A leaf's queries
// are searched together, so larger leaves share more of the tree walk; 32
// measured 15 to 30 % faster than 16, 24 and 40 on the band benchmark.
constexpr int kLeafSize = 32;
// Tree levels are split one parallel loop per level until this many
// subtrees exist; then each subtree is built whole by one task.
constexpr long long kSubtreeTasks = 64;

struct Point {
    float f[kDims];
    int32_t id;  // point number; points are numbered in pixel order
};

inline float edgeWeight(float d2, float diameter) {
    return std::max(0.0f, 1.0f - std::sqrt(d2) / diameter);
}

// A candidate's rank as one integer: the bits of a non-negative float order
// like its value, so (squared distance, point number) compares as the key.
inline uint64_t rankKey(float d2, int32_t id) {
    uint32_t bits;
    std::memcpy(&bits, &d2, sizeof bits);
    return uint64_t(bits) << 32 | uint32_t(id);
}
inline float keyDistance(uint64_t key) {
    const uint32_t bits = uint32_t(key >> 32);
    float d2;
    std::memcpy(&d2, &bits, sizeof d2);
    return d2;
}

// Tight bounding box of a set of points.
struct Box {
    float lo[kDims], hi[kDims];
};

// A kd-tree over the points in an implicit layout: node i covers a range
// [b, e) of tree positions and is a leaf when e - b <= kLeafSize; otherwise
// its children are 2i + 1 with [b, m) and 2i + 2 with [m, e), m = b + (e-b)/2.
// Splits are at the median of the widest dimension of the node's tight box,
// ties of the coordinate broken by position, so the tree is a function of the
// input. Every node keeps the tight box of its points.
struct Tree {
    struct Leaf {
        int32_t node, b, e;
    };

    int64_t size = 0;
    int64_t stride = 0;              // of coord: size plus leaf-scan padding
    std::vector<int32_t> order;      // tree position -> point number
    std::vector<int32_t> posOf;      // point number -> tree position
    std::unique_ptr<float[]> coord;  // coordinate d of position t at d * stride + t
    std::vector<Box> box;            // by node
    std::vector<float> splitValue;   // by inner node: the median's coordinate
    std::vector<uint8_t> splitDim;
    std::vector<Leaf> leaves;  // in tree order

    template <class ParallelFor>
    void build(Point* pts, int64_t count, ParallelFor& parallel) {
        size = count;
        // The largest node at depth d holds ceil(size / 2^d) points, so every
        // node at depth `depth` is a leaf.
        int depth = 0;
        while ((size + (1LL << depth) - 1) >> depth > kLeafSize) ++depth;
        const size_t nodes = (size_t(2) << depth) - 1;
        box.assign(nodes, Box{});
        splitValue.assign(nodes, 0.0f);
        splitDim.assign(nodes, 0);
        std::vector<int32_t> begin(nodes, 0), end(nodes, 0);  // empty: below a leaf
        end[0] = int32_t(size);

        // Scratch of a split: sort keys and the reordered points.
        struct SplitScratch {
            std::unique_ptr<uint64_t[]> keys;
            std::unique_ptr<Point[]> moved;
            int32_t capacity = 0;
            void reserve(int32_t n) {
                if (n <= capacity) return;
                keys.reset(new uint64_t[n]);
                moved.reset(new Point[n]);
                capacity = n;
            }
        };
        auto splitNode = [&](size_t i, SplitScratch& sc) {
            const int32_t b = begin[i], e = end[i];
            const int32_t n = e - b;
            // Tight box: coordinates 0-3 as one vector, 4 alone.
            __m128 lo = _mm_loadu_ps(pts[b].f), hi = lo;
            float lo4 = pts[b].f[4], hi4 = lo4;
            for (int32_t t = b + 1; t < e; ++t) {
                const __m128 v = _mm_loadu_ps(pts[t].f);
                lo = _mm_min_ps(lo, v);
                hi = _mm_max_ps(hi, v);
                lo4 = std::min(lo4, pts[t].f[4]);
                hi4 = std::max(hi4, pts[t].f[4]);
            }
            Box& bx = box[i];
            _mm_storeu_ps(bx.lo, lo);
            _mm_storeu_ps(bx.hi, hi);
            bx.lo[4] = lo4;
            bx.hi[4] = hi4;
            if (n <= kLeafSize) return false;
            int sd = 0;
            for (int d = 1; d < kDims; ++d)
                if (bx.hi[d] - bx.lo[d] > bx.hi[sd] - bx.lo[sd]) sd = d;
            // Median by (coordinate, position in the range) as one integer
            // key: the float's bits, made order-preserving for negative
            // values, above the position.
            auto key = [&](int32_t t) {
                uint32_t bits;
                std::memcpy(&bits, &pts[b + t].f[sd], sizeof bits);
                bits = (bits & 0x80000000u) ? ~bits : bits | 0x80000000u;
                return uint64_t(bits) << 32 | uint32_t(t);
            };
            sc.reserve(n);
            for (int32_t t = 0; t < n; ++t) sc.keys[t] = key(t);
            const int32_t half = n / 2;
            std::nth_element(sc.keys.get(), sc.keys.get() + half, sc.keys.get() + n);
            // Stable partition about the median key, in sequential passes.
            const uint64_t median = sc.keys[half];
            int32_t left = 0, right = half;
            for (int32_t t = 0; t < n; ++t)
                sc.moved[key(t) < median ? left++ : right++] = pts[b + t];
            std::copy_n(sc.moved.get(), n, pts + b);
            const int32_t mid = b + half;
            splitValue[i] = pts[mid].f[sd];
            splitDim[i] = uint8_t(sd);
            begin[2 * i + 1] = b;
            end[2 * i + 1] = mid;
            begin[2 * i + 2] = mid;
            end[2 * i + 2] = e;
            return true;
        };
        auto buildSubtree = [&](size_t root) {
            SplitScratch sc;
            std::vector<size_t> todo{root};
            while (!todo.empty()) {
                const size_t i = todo.back();
                todo.pop_back();
                if (splitNode(i, sc)) {
                    todo.push_back(2 * i + 2);
                    todo.push_back(2 * i + 1);
                }
            }
        };
        int d = 0;
        for (; d <= depth && (1LL << d) < kSubtreeTasks; ++d) {
            const long long first = (1LL << d) - 1;
            parallel(1LL << d, 1, [&](long long b, long long e) {
                SplitScratch sc;
                for (long long j = b; j < e; ++j)
                    if (end[first + j] > begin[first + j]) splitNode(size_t(first + j), sc);
            });
        }
        if (d <= depth) {
            const long long first = (1LL << d) - 1;
            parallel(1LL << d, 1, [&](long long b, long long e) {
                for (long long j = b; j < e; ++j)
                    if (end[first + j] > begin[first + j]) buildSubtree(size_t(first + j));
            });
        }
        leaves.clear();
        std::vector<size_t> todo{0};
        while (!todo.empty()) {
            const size_t i = todo.back();
            todo.pop_back();
            if (end[i] - begin[i] <= kLeafSize) {
                leaves.push_back({int32_t(i), begin[i], end[i]});
            } else {
                todo.push_back(2 * i + 2);
                todo.push_back(2 * i + 1);
            }
        }

        // Structure of arrays for the leaf scans, padded so a scan may read a
        // whole leaf's worth past any position.
        stride = size + kLeafSize;
        order.resize(size);
        posOf.resize(size);
        coord.reset(new float[size_t(stride) * kDims]);
        for (int c = 0; c < kDims; ++c)
            std::fill_n(coord.get() + size_t(c) * stride + size, kLeafSize, 0.0f);
        parallel(size, 1 << 14, [&](long long t0, long long t1) {
            for (long long t = t0; t < t1; ++t) {
                order[t] = pts[t].id;
                posOf[pts[t].id] = int32_t(t);
                for (int c = 0; c < kDims; ++c) coord[size_t(c) * stride + t] = pts[t].f[c];
            }
        });
    }

    // Per-thread buffers of searchLeaf, by query slot of the leaf: the k best
    // candidates so far and the k-th distance (infinite until there are k).
    // Unused slots have worst -1, below any bound, so they never ask for a
    // scan.
    struct Scratch {
        std::vector<uint64_t> keys;  // k per slot, ascending rank keys
        std::vector<uint64_t> spare;
        int32_t self[kLeafSize];
        float q[kDims][kLeafSize];
        float worst[kLeafSize];
    };

    // The k nearest points (other than itself) of every query of leaf L,
    // searched together. Each query starts from the best k of its own leaf;
    // then the tree walk is shared, a subtree is entered when its box may
    // still improve some query's k-th distance, and a leaf reached is
    // scanned only for the queries it may improve. A bound equal to a k-th
    // distance may still hide a tie with a smaller point number, so only
    // strictly worse ones are pruned. Returns the number of queries, their
    // results (ascending rank keys) in s.keys.
    //
    // Ops supplies the vector kernels (SseOps, AvxOps); both compute the same
    // float expressions lane by lane, so the search is the same.
    template <class Ops>
    [[gnu::always_inline]] inline int searchLeafWith(const Leaf& L, const uint8_t* queryAt, int k,
                                                     Scratch& s) const {
        // Rank key of an empty candidate slot: worse than any point.
        const uint64_t kEmpty = rankKey(std::numeric_limits<float>::infinity(), -1);
        int m = 0;
        s.keys.resize(size_t(kLeafSize) * k);
        s.spare.resize(size_t(k) + 1);
        for (int32_t t = L.b; t < L.e; ++t) {
            if (!queryAt[t]) continue;
            s.self[m] = t;
            for (int c = 0; c < kDims; ++c) s.q[c][m] = coord[size_t(c) * stride + t];
            ++m;
        }
        if (m == 0) return 0;
        const int n = L.e - L.b;
        int32_t ids[kLeafSize];
        for (int j = 0; j < n; ++j) ids[j] = order[L.b + j];
        for (int i = 0; i < m; ++i) {
            float q[kDims];
            alignas(32) float dd[kLeafSize];
            for (int c = 0; c < kDims; ++c) q[c] = s.q[c][i];
            Ops::distances(coord.get() + L.b, stride, q, 0.0f, dd);
            const int self = s.self[i] - L.b;
            for (int j = n; j < kLeafSize; ++j) dd[j] = std::numeric_limits<float>::infinity();
            dd[self] = std::numeric_limits<float>::infinity();
            // Each candidate's rank among the leaf is the count of those
            // ahead of it; the k first go straight to their place (later
            // ones to a spare slot).
            alignas(32) int32_t rank[kLeafSize], same[kLeafSize];
            Ops::ranks(dd, n, rank, same);
            uint64_t* out = s.spare.data();
            std::fill(out, out + k, kEmpty);
            for (int j = 0; j < n; ++j) {
                if (j == self) continue;
                int rk = rank[j];
                if (same[j] > 1)  // equal distances: the smaller id goes first
                    for (int x = 0; x < n; ++x)
                        rk += x != j && x != self && dd[x] == dd[j] && ids[x] < ids[j];
                out[rk < k ? rk : k] = rankKey(dd[j], ids[j]);
            }
            uint64_t* best = s.keys.data() + size_t(i) * k;
            std::copy_n(out, k, best);
            s.worst[i] = keyDistance(best[k - 1]);
        }
        for (int i = m; i < kLeafSize; ++i) {
            for (int c = 0; c < kDims; ++c) s.q[c][i] = 0.0f;
            s.worst[i] = -1.0f;
        }
        float homeCentre[kDims];
        for (int d = 0; d < kDims; ++d)
            homeCentre[d] = 0.5f * (box[L.node].lo[d] + box[L.node].hi[d]);
        struct Pending {
            int32_t node, b, e;
            uint64_t among;
        };
        Pending stack[128];  // at most two pending children per tree level
        int sp = 0;
        stack[sp++] = {0, 0, int32_t(size), m >= 64 ? ~uint64_t(0) : (uint64_t(1) << m) - 1};
        while (sp > 0) {
            const Pending it = stack[--sp];
            if (it.node == L.node) continue;  // scanned above
            uint64_t need = Ops::slotsNeeding(box[it.node], s.q, s.worst, it.among);
            if (need == 0) continue;
            if (it.e - it.b > kLeafSize) {
                const int32_t mid = it.b + (it.e - it.b) / 2;
                Pending a{2 * it.node + 1, it.b, mid, need}, c{2 * it.node + 2, mid, it.e, need};
                // Nearer child (on the home leaf's side of the split) first.
                if (homeCentre[splitDim[it.node]] > splitValue[it.node]) std::swap(a, c);
                stack[sp++] = c;  // the nearer one is popped first
                stack[sp++] = a;
                continue;
            }
            const int cnt = it.e - it.b;
            const uint64_t valid = cnt >= 64 ? ~uint64_t(0) : (uint64_t(1) << cnt) - 1;
            for (; need != 0; need &= need - 1) {
                const int i = __builtin_ctzll(need);
                float q[kDims];
                alignas(32) float dd[kLeafSize];
                for (int c = 0; c < kDims; ++c) q[c] = s.q[c][i];
                uint64_t hits = Ops::distances(coord.get() + it.b, stride, q, s.worst[i], dd);
                hits &= valid;
                if (hits == 0) continue;
                uint64_t* best = s.keys.data() + size_t(i) * k;
                for (; hits != 0; hits &= hits - 1) {
                    const int j = __builtin_ctzll(hits);
                    const uint64_t key = rankKey(dd[j], order[it.b + j]);
                    if (key >= best[k - 1]) continue;
                    int at = k - 1;
                    for (; at > 0 && best[at - 1] > key; --at) best[at] = best[at - 1];
                    best[at] = key;
                }
                s.worst[i] = keyDistance(best[k - 1]);
            }
        }
        return m;
    }

    int searchLeafSse(const Leaf& L, const uint8_t* queryAt, int k, Scratch& s) const;
    int searchLeafAvx(const Leaf& L, const uint8_t* queryAt, int k, Scratch& s) const;
};

// Vector kernels of the search, kLeafSize lanes each. Every lane computes the
// same float expression in the same order as the scalar definitions, so both
// kernel sets give the same bits.
//
// distances: squared distances from q to the kLeafSize points at c (one row
// of `stride` floats per coordinate) into dd, and the bit mask of those not
// above `worst`.
//
// slotsNeeding: of the query slots in `among`, those whose k-th distance box
// b may still improve. The bound is the float sum, in dimension order, of the
// squared gaps between the query and the box per dimension: each gap is at
// most the matching coordinate difference of any point in the box, rounding
// is monotonic and the terms are summed like the distance itself, so it never
// exceeds a float distance to a point inside. A box inside another needs at
// most the slots the outer one needed, as bounds only grow and k-th distances
// only shrink.
//
// ranks: for every lane j, the count of lanes x < n with dd[x] < dd[j] and
// with dd[x] == dd[j].
struct SseOps {
    static uint64_t distances(const float* c, int64_t stride, const float* q, float worst,
                              float* dd) {
        const __m128 q0 = _mm_set1_ps(q[0]), q1 = _mm_set1_ps(q[1]), q2 = _mm_set1_ps(q[2]),
                     q3 = _mm_set1_ps(q[3]), q4 = _mm_set1_ps(q[4]), w = _mm_set1_ps(worst);
        uint64_t hits = 0;
        for (int j = 0; j < kLeafSize; j += 4) {
            const __m128 a0 = _mm_sub_ps(_mm_loadu_ps(c + j), q0),
                         a1 = _mm_sub_ps(_mm_loadu_ps(c + stride + j), q1),
                         a2 = _mm_sub_ps(_mm_loadu_ps(c + 2 * stride + j), q2),
                         a3 = _mm_sub_ps(_mm_loadu_ps(c + 3 * stride + j), q3),
                         a4 = _mm_sub_ps(_mm_loadu_ps(c + 4 * stride + j), q4);
            __m128 d = _mm_mul_ps(a0, a0);
            d = _mm_add_ps(d, _mm_mul_ps(a1, a1));
            d = _mm_add_ps(d, _mm_mul_ps(a2, a2));
            d = _mm_add_ps(d, _mm_mul_ps(a3, a3));
            d = _mm_add_ps(d, _mm_mul_ps(a4, a4));
            _mm_store_ps(dd + j, d);
            hits |= uint64_t(_mm_movemask_ps(_mm_cmple_ps(d, w))) << j;
        }
        return hits;
    }

    static uint64_t slotsNeeding(const Box& b, const float (*q)[kLeafSize], const float* worst,
                                 uint64_t among) {
        const __m128 zero = _mm_setzero_ps();
        uint64_t mask = 0;
        for (int v = 0; v < kLeafSize; v += 4) {
            if (((among >> v) & 15u) == 0) continue;
            __m128 sum = zero;
            for (int d = 0; d < kDims; ++d) {
                const __m128 x = _mm_loadu_ps(q[d] + v);
                const __m128 g = _mm_max_ps(_mm_max_ps(_mm_sub_ps(_mm_set1_ps(b.lo[d]), x),
                                                       _mm_sub_ps(x, _mm_set1_ps(b.hi[d]))),
                                            zero);
                sum = d == 0 ? _mm_mul_ps(g, g) : _mm_add_ps(sum, _mm_mul_ps(g, g));
            }
            mask |= uint64_t(_mm_movemask_ps(_mm_cmple_ps(sum, _mm_loadu_ps(worst + v)))) << v;
        }
        return mask & among;
    }

    static void ranks(const float* dd, int n, int32_t* lt, int32_t* eq) {
        __m128i l[kLeafSize / 4], e[kLeafSize / 4];
        for (int r = 0; r < kLeafSize / 4; ++r) l[r] = e[r] = _mm_setzero_si128();
        for (int x = 0; x < n; ++x) {
            const __m128 v = _mm_set1_ps(dd[x]);
            for (int r = 0; r < kLeafSize / 4; ++r) {
                const __m128 d = _mm_load_ps(dd + 4 * r);
                l[r] = _mm_sub_epi32(l[r], _mm_castps_si128(_mm_cmplt_ps(v, d)));
                e[r] = _mm_sub_epi32(e[r], _mm_castps_si128(_mm_cmpeq_ps(v, d)));
            }
        }
        for (int r = 0; r < kLeafSize / 4; ++r) {
            _mm_store_si128(reinterpret_cast<__m128i*>(lt + 4 * r), l[r]);
            _mm_store_si128(reinterpret_cast<__m128i*>(eq + 4 * r), e[r]);
        }
    }
};

struct AvxOps {
    [[gnu::target("avx2")]] static uint64_t distances(const float* c, int64_t stride,
                                                      const float* q, float worst, float* dd) {
        const __m256 q0 = _mm256_set1_ps(q[0]), q1 = _mm256_set1_ps(q[1]),
                     q2 = _mm256_set1_ps(q[2]), q3 = _mm256_set1_ps(q[3]),
                     q4 = _mm256_set1_ps(q[4]), w = _mm256_set1_ps(worst);
        uint64_t hits = 0;
        for (int j = 0; j < kLeafSize; j += 8) {
            const __m256 a0 = _mm256_sub_ps(_mm256_loadu_ps(c + j), q0),
                         a1 = _mm256_sub_ps(_mm256_loadu_ps(c + stride + j), q1),
                         a2 = _mm256_sub_ps(_mm256_loadu_ps(c + 2 * stride + j), q2),
                         a3 = _mm256_sub_ps(_mm256_loadu_ps(c + 3 * stride + j), q3),
                         a4 = _mm256_sub_ps(_mm256_loadu_ps(c + 4 * stride + j), q4);
            __m256 d = _mm256_mul_ps(a0, a0);
            d = _mm256_add_ps(d, _mm256_mul_ps(a1, a1));
            d = _mm256_add_ps(d, _mm256_mul_ps(a2, a2));
            d = _mm256_add_ps(d, _mm256_mul_ps(a3, a3));
            d = _mm256_add_ps(d, _mm256_mul_ps(a4, a4));
            _mm256_store_ps(dd + j, d);
            hits |= uint64_t(_mm256_movemask_ps(_mm256_cmp_ps(d, w, _CMP_LE_OQ))) << j;
        }
        return hits;
    }

    [[gnu::target("avx2")]] static uint64_t slotsNeeding(const Box& b, const float (*q)[kLeafSize],
                                                         const float* worst, uint64_t among) {
        const __m256 zero = _mm256_setzero_ps();
        uint64_t mask = 0;
        for (int v = 0; v < kLeafSize; v += 8) {
            if (((among >> v) & 255u) == 0) continue;
            __m256 sum = zero;
            for (int d = 0; d < kDims; ++d) {
                const __m256 x = _mm256_loadu_ps(q[d] + v);
                const __m256 g =
                    _mm256_max_ps(_mm256_max_ps(_mm256_sub_ps(_mm256_set1_ps(b.lo[d]), x),
                                                _mm256_sub_ps(x, _mm256_set1_ps(b.hi[d]))),
                                  zero);
                sum = d == 0 ? _mm256_mul_ps(g, g) : _mm256_add_ps(sum, _mm256_mul_ps(g, g));
            }
            mask |= uint64_t(_mm256_movemask_ps(
                        _mm256_cmp_ps(sum, _mm256_loadu_ps(worst + v), _CMP_LE_OQ)))
                    << v;
        }
        return mask & among;
    }

    [[gnu::target("avx2")]] static void ranks(const float* dd, int n, int32_t* lt, int32_t* eq) {
        __m256i l[kLeafSize / 8], e[kLeafSize / 8];
        for (int r = 0; r < kLeafSize / 8; ++r) l[r] = e[r] = _mm256_setzero_si256();
        for (int x = 0; x < n; ++x) {
            const __m256 v = _mm256_set1_ps(dd[x]);
            for (int r = 0; r < kLeafSize / 8; ++r) {
                const __m256 d = _mm256_load_ps(dd + 8 * r);
                l[r] = _mm256_sub_epi32(l[r], _mm256_castps_si256(_mm256_cmp_ps(v, d, _CMP_LT_OQ)));
                e[r] = _mm256_sub_epi32(e[r], _mm256_castps_si256(_mm256_cmp_ps(v, d, _CMP_EQ_OQ)));
            }
        }
        for (int r = 0; r < kLeafSize / 8; ++r) {
            _mm256_store_si256(reinterpret_cast<__m256i*>(lt + 8 * r), l[r]);
            _mm256_store_si256(reinterpret_cast<__m256i*>(eq + 8 * r), e[r]);
        }
    }
};

inline int Tree::searchLeafSse(const Leaf& L, const uint8_t* queryAt, int k, Scratch& s) const {
    return searchLeafWith<SseOps>(L, queryAt, k, s);
}

[[gnu::target("avx2")]] inline int Tree::searchLeafAvx(const Leaf& L, const uint8_t* queryAt, int k,
                                                       Scratch& s) const {
    return searchLeafWith<AvxOps>(L, queryAt, k, s);
}

// Whether this processor runs the AVX2 kernels.
inline bool haveAvx2() {
    static const bool yes = __builtin_cpu_supports("avx2");
    return yes;
}

// A row entry (column, weight) packed in one integer.
inline uint64_t packEntry(int col, float w) {
    uint32_t bits;
    std::memcpy(&bits, &w, sizeof bits);
    return uint64_t(uint32_t(col)) << 32 | bits;
}
inline float unpackWeight(uint64_t entry) {
    const uint32_t bits = uint32_t(entry);
    float w;
    std::memcpy(&w, &bits, sizeof w);
    return w;
}

// Writes a row's entries sorted by column; the columns of a row are
// distinct. Short rows place each entry at its rank, the count of smaller
// columns, counted four at a time without branches; long ones (a point many
// queries chose) are sorted.
class RowSorter {
  public:
    void start(int64_t n) {
        n_ = 0;
        const size_t cap = size_t((n + 3) & ~int64_t(3));
        if (cols_.size() < cap) {
            cols_.resize(cap);
            weights_.resize(cap);
            rank_.resize(cap);
        }
    }
    void add(int col, float w) {
        cols_[n_] = col;
        weights_[n_] = w;
        ++n_;
    }
    void finish(int* col, float* weight) {
        const int64_t n = n_;
        if (n > kRankLimit) {
            std::vector<uint64_t>& e = entries_;
            e.resize(n);
            for (int64_t j = 0; j < n; ++j) e[j] = packEntry(cols_[j], weights_[j]);
            std::sort(e.begin(), e.end());
            for (int64_t j = 0; j < n; ++j) {
                col[j] = int(e[j] >> 32);
                weight[j] = unpackWeight(e[j]);
            }
            return;
        }
        const int64_t nv = (n + 3) / 4;
        // Lanes past n are loaded but never counted.
        for (int64_t j = n; j < nv * 4; ++j) cols_[j] = std::numeric_limits<int32_t>::max();
        __m128i count[kRankLimit / 4];
        for (int64_t r = 0; r < nv; ++r) count[r] = _mm_setzero_si128();
        for (int64_t x = 0; x < n; ++x) {
            const __m128i v = _mm_set1_epi32(cols_[x]);
            for (int64_t r = 0; r < nv; ++r)
                count[r] = _mm_sub_epi32(
                    count[r],
                    _mm_cmpgt_epi32(
                        _mm_loadu_si128(reinterpret_cast<const __m128i*>(cols_.data() + 4 * r)),
                        v));
        }
        for (int64_t r = 0; r < nv; ++r)
            _mm_storeu_si128(reinterpret_cast<__m128i*>(rank_.data() + 4 * r), count[r]);
        for (int64_t j = 0; j < n; ++j) {
            col[rank_[j]] = cols_[j];
            weight[rank_[j]] = weights_[j];
        }
    }

  private:
    static constexpr int64_t kRankLimit = 64;
    std::vector<int32_t> cols_, rank_;
    std::vector<float> weights_;
    std::vector<uint64_t> entries_;
    int64_t n_ = 0;
};

// Pixels that are points: unknown, or known within r (Chebyshev) of an
// unknown pixel. Separable: a horizontal then a vertical sliding window.
template <class ParallelFor>
std::vector<uint8_t> pointMask(const Problem& p, int r, ParallelFor& parallel) {
    const int W = p.width, H = p.height;
    const size_t N = size_t(W) * size_t(H);
    std::vector<uint8_t> mask(N);
    if (r <= 0) {
        parallel((long long)N, 1 << 16, [&](long long b, long long e) {
            for (long long i = b; i < e; ++i) mask[i] = p.kind[i] == kUnknown;
        });
        return mask;
    }
    std::vector<uint8_t> near(N);  // an unknown within r in the same row
    parallel(H, 8, [&](long long y0, long long y1) {
        std::vector<int> pre(size_t(W) + 1);
        for (long long y = y0; y < y1; ++y) {
            const uint8_t* k = p.kind.data() + size_t(y) * W;
            for (int x = 0; x < W; ++x) pre[x + 1] = pre[x] + (k[x] == kUnknown);
            uint8_t* o = near.data() + size_t(y) * W;
            for (int x = 0; x < W; ++x) {
                const int a = std::max(x - r, 0), b = std::min(x + r, W - 1);
                o[x] = pre[b + 1] - pre[a] > 0;
            }
        }
    });
    constexpr int kStrip = 256;
    parallel(W, kStrip, [&](long long x0, long long x1) {
        const int w = int(x1 - x0);
        std::vector<int> count(w);  // rows y - r .. y + r of `near`
        auto addRow = [&](long long y, int sign) {
            const uint8_t* s = near.data() + size_t(y) * W + x0;
            for (int x = 0; x < w; ++x) count[x] += sign * s[x];
        };
        for (long long y = 0; y < std::min<long long>(r, H); ++y) addRow(y, 1);
        for (long long y = 0; y < H; ++y) {
            if (y + r < H) addRow(y + r, 1);
            if (y - r - 1 >= 0) addRow(y - r - 1, -1);
            uint8_t* o = mask.data() + size_t(y) * W + x0;
            for (int x = 0; x < w; ++x) o[x] = count[x] > 0;
        }
    });
    return mask;
}

}  // namespace knn_detail

template <class ParallelFor>
KnnGraph buildKnnGraphWith(const Problem& p, const KnnParams& params, ParallelFor&& parallel,
                           KnnKernels kernels) {
    using namespace knn_detail;
    KnnGraph g;
    const int W = std::max(p.width, 0), H = std::max(p.height, 0);
    const size_t N = size_t(W) * size_t(H);
    g.rowStart.assign(N + 1, 0);
    if (N == 0 || params.k <= 0) return g;

    // Points in pixel order, counted per block of rows so the numbering is
    // filled in parallel.
    const std::vector<uint8_t> isPoint = pointMask(p, std::max(params.bandRadius, 0), parallel);
    constexpr long long kRowBlock = 16;
    const long long blocks = (H + kRowBlock - 1) / kRowBlock;
    auto blockPixels = [&](long long b) {
        return std::pair<size_t, size_t>(size_t(b * kRowBlock) * W,
                                         size_t(std::min<long long>(H, (b + 1) * kRowBlock)) * W);
    };
    std::vector<int64_t> blockFirst(size_t(blocks) + 1, 0);
    parallel(blocks, 1, [&](long long b0, long long b1) {
        for (long long b = b0; b < b1; ++b) {
            const auto [i0, i1] = blockPixels(b);
            int64_t c = 0;
            for (size_t i = i0; i < i1; ++i) c += isPoint[i];
            blockFirst[b + 1] = c;
        }
    });
    for (long long b = 0; b < blocks; ++b) blockFirst[b + 1] += blockFirst[b];
    const int64_t P = blockFirst[blocks];
    if (P < 2) return g;
    const int kk = int(std::min<int64_t>(params.k, P - 1));

    const float s = params.spatialWeight / float(std::max(W, H));
    std::unique_ptr<int32_t[]> pixelOf(new int32_t[P]);
    std::unique_ptr<Point[]> pts(new Point[P]);
    int64_t queries = 0;
    {
        std::vector<int64_t> blockQueries(size_t(blocks), 0);
        auto clean = [](float v) { return std::isfinite(v) ? v : 0.0f; };
        parallel(blocks, 1, [&](long long b0, long long b1) {
            for (long long b = b0; b < b1; ++b) {
                int64_t id = blockFirst[b];
                const auto [i0, i1] = blockPixels(b);
                for (size_t i = i0; i < i1; ++i) {
                    if (!isPoint[i]) continue;
                    Point& q = pts[id];
                    q.f[0] = clean(p.rgb[3 * i]);
                    q.f[1] = clean(p.rgb[3 * i + 1]);
                    q.f[2] = clean(p.rgb[3 * i + 2]);
                    q.f[3] = float(i % size_t(W)) * s;
                    q.f[4] = float(i / size_t(W)) * s;
                    q.id = int32_t(id);
                    pixelOf[id] = int32_t(i);
                    blockQueries[b] += p.kind[i] == kUnknown;
                    ++id;
                }
            }
        });
        for (int64_t c : blockQueries) queries += c;
    }
    if (queries == 0) return g;

    // From here on points are handled by tree position: neighbours in
    // feature space sit close together in the tree order, so the passes
    // below touch memory close to where they read.
    Tree tree;
    tree.build(pts.get(), P, parallel);
    pts.reset();
    std::unique_ptr<int32_t[]> pixelAt(new int32_t[P]);  // tree position -> pixel
    std::unique_ptr<uint8_t[]> queryAt(new uint8_t[P]);  // tree position -> is a query
    parallel(P, 1 << 14, [&](long long t0, long long t1) {
        for (long long t = t0; t < t1; ++t) {
            pixelAt[t] = pixelOf[tree.order[t]];
            queryAt[t] = p.kind[pixelAt[t]] == kUnknown;
        }
    });

    // The k nearest of each query, by tree position, a leaf's queries
    // together. Lists are padded to a multiple of 4 entries with -1 for the
    // vector membership test below.
    const int kp = (kk + 3) & ~3;
    const float diameter = std::sqrt(3.0f + 2.0f * params.spatialWeight * params.spatialWeight);
    std::unique_ptr<int32_t[]> nbr(new int32_t[size_t(P) * kp]);
    std::unique_ptr<float[]> nbrWeight(new float[size_t(P) * kk]);
    const bool avx = kernels == KnnKernels::Auto && haveAvx2();
    parallel((long long)tree.leaves.size(), 64, [&](long long l0, long long l1) {
        Tree::Scratch scratch;
        for (long long l = l0; l < l1; ++l) {
            const Tree::Leaf& leaf = tree.leaves[l];
            const int m = avx ? tree.searchLeafAvx(leaf, queryAt.get(), kk, scratch)
                              : tree.searchLeafSse(leaf, queryAt.get(), kk, scratch);
            for (int i = 0; i < m; ++i) {
                const size_t t = size_t(scratch.self[i]);
                const uint64_t* best = scratch.keys.data() + size_t(i) * kk;
                for (int j = 0; j < kk; ++j) {
                    nbrWeight[t * kk + j] = edgeWeight(keyDistance(best[j]), diameter);
                    nbr[t * kp + j] = tree.posOf[uint32_t(best[j])];
                }
                for (int j = kk; j < kp; ++j) nbr[t * kp + j] = -1;
            }
        }
    });
    std::vector<int32_t> posOf = std::move(tree.posOf);
    tree = Tree{};

    // Row a holds a's own choices and every b that chose a without a
    // choosing b ("one-way"); a pair chosen both ways is written once per
    // row from each end's own list.
    auto chosenBy = [&](int32_t a, int32_t b) {  // b is a query: is a in b's list?
        const __m128i key = _mm_set1_epi32(a);
        const int32_t* lb = nbr.get() + size_t(b) * kp;
        __m128i any = _mm_setzero_si128();
        for (int j = 0; j < kp; j += 4)
            any = _mm_or_si128(
                any,
                _mm_cmpeq_epi32(_mm_loadu_si128(reinterpret_cast<const __m128i*>(lb + j)), key));
        return _mm_movemask_epi8(any) != 0;
    };
    constexpr long long kChunk = 2048;
    std::vector<std::atomic<int32_t>> inCount(P);
    std::unique_ptr<uint8_t[]> oneWay(new uint8_t[size_t(P) * kk]);  // by list entry
    parallel(P, kChunk, [&](long long a0, long long a1) {
        for (long long a = a0; a < a1; ++a) {
            if (!queryAt[a]) continue;
            for (int j = 0; j < kk; ++j) {
                const int32_t b = nbr[size_t(a) * kp + j];
                const bool only = !queryAt[b] || !chosenBy(int32_t(a), b);
                oneWay[size_t(a) * kk + j] = only;
                if (only) inCount[b].fetch_add(1, std::memory_order_relaxed);
            }
        }
    });

    // The one-way choices each row receives, gathered by tree position
    // (where the lists are close together) as (column, weight) pairs packed
    // in one integer that orders by the column.
    std::vector<int64_t> inAt(size_t(P) + 1, 0);
    for (int64_t t = 0; t < P; ++t)
        inAt[t + 1] = inAt[t] + inCount[t].exchange(0, std::memory_order_relaxed);
    std::unique_ptr<uint64_t[]> received(new uint64_t[size_t(inAt[P])]);
    parallel(P, kChunk, [&](long long a0, long long a1) {
        for (long long a = a0; a < a1; ++a) {
            if (!queryAt[a]) continue;
            for (int j = 0; j < kk; ++j) {
                if (!oneWay[size_t(a) * kk + j]) continue;
                const int32_t b = nbr[size_t(a) * kp + j];
                received[inAt[b] + inCount[b].fetch_add(1, std::memory_order_relaxed)] =
                    packEntry(pixelAt[a], nbrWeight[size_t(a) * kk + j]);
            }
        }
    });
    oneWay.reset();

    // Rows in pixel order: a row's own choices and the ones it received,
    // sorted by column. The order of the received ones depends on the
    // threads, but a row's columns are distinct, so the sorted row is unique.
    auto rowSize = [&](int32_t t) { return (queryAt[t] ? kk : 0) + (inAt[t + 1] - inAt[t]); };
    std::vector<int64_t> blockEdges(size_t(blocks) + 1, 0);
    parallel(blocks, 1, [&](long long b0, long long b1) {
        for (long long b = b0; b < b1; ++b) {
            int64_t c = 0;
            for (int64_t id = blockFirst[b]; id < blockFirst[b + 1]; ++id) c += rowSize(posOf[id]);
            blockEdges[b + 1] = c;
        }
    });
    for (long long b = 0; b < blocks; ++b) blockEdges[b + 1] += blockEdges[b];
    const int64_t edges = blockEdges[blocks];
    g.col.resize(edges);
    g.weight.resize(edges);
    constexpr int64_t kAhead = 16;
    parallel(blocks, 1, [&](long long b0, long long b1) {
        RowSorter sorter;
        for (long long b = b0; b < b1; ++b) {
            int64_t id = blockFirst[b], at = blockEdges[b];
            const auto [i0, i1] = blockPixels(b);
            for (size_t i = i0; i < i1; ++i) {
                g.rowStart[i] = at;
                if (!isPoint[i]) continue;
                const int32_t t = posOf[id++];
                // The rows are scattered in tree order: fetch ahead.
                if (id + kAhead < blockFirst[b + 1]) {
                    const int32_t u = posOf[id + kAhead];
                    __builtin_prefetch(nbr.get() + size_t(u) * kp);
                    __builtin_prefetch(nbrWeight.get() + size_t(u) * kk);
                    __builtin_prefetch(&inAt[u]);
                }
                if (id + kAhead / 2 < blockFirst[b + 1]) {
                    const int32_t u = posOf[id + kAhead / 2];
                    __builtin_prefetch(received.get() + inAt[u]);
                    __builtin_prefetch(&pixelAt[nbr[size_t(u) * kp]]);
                }
                const int own = queryAt[t] ? kk : 0;
                const int64_t n = own + (inAt[t + 1] - inAt[t]);
                sorter.start(n);
                for (int x = 0; x < own; ++x)
                    sorter.add(pixelAt[nbr[size_t(t) * kp + x]], nbrWeight[size_t(t) * kk + x]);
                for (int64_t e = inAt[t]; e < inAt[t + 1]; ++e)
                    sorter.add(int(received[e] >> 32), unpackWeight(received[e]));
                sorter.finish(g.col.data() + at, g.weight.data() + at);
                at += n;
            }
        }
    });
    g.rowStart[N] = edges;
    return g;
}

}  // namespace vx::matting
