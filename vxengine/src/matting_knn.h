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

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdint>
#include <limits>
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

// The graph on the engine's worker threads (vx::parallelChunks).
KnnGraph buildKnnGraph(const Problem& p, const KnnParams& params);

// The same graph with the parallel loops run by `parallel`, any callable with
// the contract of vx::parallelChunks: parallel(n, chunk, body) calls
// body(begin, end) once for each fixed chunk of [0, n), possibly concurrently.
template <class ParallelFor>
KnnGraph buildKnnGraphWith(const Problem& p, const KnnParams& params, ParallelFor&& parallel);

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
// Points per kd-tree leaf (measured on the band benchmark: 8 ... 32 are
// within 10 % of each other; smaller leaves cost more box tests, larger ones
// more distance evaluations).
constexpr int kLeafSize = 12;
// Tree levels are split one parallel loop per level until this many
// subtrees exist; then each subtree is built whole by one task.
constexpr long long kSubtreeTasks = 64;

struct Point {
    float f[kDims];
    int32_t id;  // point number; points are numbered in pixel order
};

// Tight bounding box of the points of [begin, end) of the tree order. The
// tree is implicit: the children of node i are 2i + 1 and 2i + 2, the left
// one holding the first half (rounded down) of the parent's points.
struct Node {
    float lo[kDims], hi[kDims];
    int32_t begin = 0, end = 0;
};

inline bool isLeaf(const Node& n) {
    return n.end - n.begin <= kLeafSize;
}

inline float sqDist(const float* a, const float* b) {
    const float d0 = a[0] - b[0], d1 = a[1] - b[1], d2 = a[2] - b[2], d3 = a[3] - b[3],
                d4 = a[4] - b[4];
    return d0 * d0 + d1 * d1 + d2 * d2 + d3 * d3 + d4 * d4;
}

// A lower bound of sqDist(q, x) for every x in the box: each per-dimension gap
// is at most the matching difference, float rounding is monotonic, and the
// terms are summed in the same order, so the bound holds in float too.
inline float boxDist(const float* q, const Node& n) {
    float g[kDims];
    for (int d = 0; d < kDims; ++d) {
        const float below = n.lo[d] - q[d], above = q[d] - n.hi[d];
        g[d] = below > 0.0f ? below : (above > 0.0f ? above : 0.0f);
    }
    return g[0] * g[0] + g[1] * g[1] + g[2] * g[2] + g[3] * g[3] + g[4] * g[4];
}

inline float edgeWeight(float d2, float diameter) {
    return std::max(0.0f, 1.0f - std::sqrt(d2) / diameter);
}

// The k best candidates so far, ascending by (distance, id).
struct TopK {
    float* dist;
    int32_t* id;
    int k;
    int n = 0;

    float worst() const { return n < k ? std::numeric_limits<float>::infinity() : dist[k - 1]; }
    void offer(float d, int32_t i) {
        if (n == k && !(d < dist[k - 1] || (d == dist[k - 1] && i < id[k - 1]))) return;
        int j = n < k ? n++ : k - 1;
        while (j > 0 && (dist[j - 1] > d || (dist[j - 1] == d && id[j - 1] > i))) {
            dist[j] = dist[j - 1];
            id[j] = id[j - 1];
            --j;
        }
        dist[j] = d;
        id[j] = i;
    }
};

struct Tree {
    std::vector<Point> pts;  // in tree order after build
    std::vector<Node> nodes;

    // Fits the tight box of node i, and unless it is a leaf splits its range
    // at the median of the widest dimension (ties of the coordinate broken by
    // id, so the halves are well defined) and sets up its two children.
    void split(size_t i) {
        Node& n = nodes[i];
        const Point* b = pts.data() + n.begin;
        const Point* e = pts.data() + n.end;
        for (int d = 0; d < kDims; ++d) n.lo[d] = n.hi[d] = b->f[d];
        for (const Point* q = b + 1; q < e; ++q) {
            for (int d = 0; d < kDims; ++d) {
                n.lo[d] = std::min(n.lo[d], q->f[d]);
                n.hi[d] = std::max(n.hi[d], q->f[d]);
            }
        }
        if (isLeaf(n)) return;
        int dim = 0;
        for (int d = 1; d < kDims; ++d)
            if (n.hi[d] - n.lo[d] > n.hi[dim] - n.lo[dim]) dim = d;
        const int32_t mid = n.begin + (n.end - n.begin) / 2;
        std::nth_element(pts.begin() + n.begin, pts.begin() + mid, pts.begin() + n.end,
                         [dim](const Point& a, const Point& c) {
                             return a.f[dim] < c.f[dim] || (a.f[dim] == c.f[dim] && a.id < c.id);
                         });
        nodes[2 * i + 1].begin = n.begin;
        nodes[2 * i + 1].end = mid;
        nodes[2 * i + 2].begin = mid;
        nodes[2 * i + 2].end = n.end;
    }

    void buildSubtree(size_t i) {
        split(i);
        if (!isLeaf(nodes[i])) {
            buildSubtree(2 * i + 1);
            buildSubtree(2 * i + 2);
        }
    }

    // pts must hold at least one point.
    template <class ParallelFor>
    void build(ParallelFor& parallel) {
        // The largest node at depth d holds ceil(P / 2^d) points, so every
        // node at depth `depth` is a leaf.
        const long long P = (long long)pts.size();
        int depth = 0;
        while ((P + (1LL << depth) - 1) >> depth > kLeafSize) ++depth;
        nodes.assign((size_t(2) << depth) - 1, Node{});
        nodes[0].end = int32_t(P);
        // Slots of the heap layout under a leaf stay empty (begin == end).
        int d = 0;
        for (; d <= depth && (1LL << d) < kSubtreeTasks; ++d) {
            const long long first = (1LL << d) - 1;
            parallel(1LL << d, 1, [&](long long b, long long e) {
                for (long long j = b; j < e; ++j)
                    if (nodes[first + j].end > nodes[first + j].begin) split(size_t(first + j));
            });
        }
        if (d <= depth) {
            const long long first = (1LL << d) - 1;
            parallel(1LL << d, 1, [&](long long b, long long e) {
                for (long long j = b; j < e; ++j)
                    if (nodes[first + j].end > nodes[first + j].begin)
                        buildSubtree(size_t(first + j));
            });
        }
    }

    // The k nearest points of q other than `self` into best.
    void search(const float* q, int32_t self, TopK& best) const {
        struct Pending {
            int32_t node;
            float bound;
        };
        Pending stack[64];  // at most one pending sibling per tree level
        int sp = 0;
        size_t n = 0;
        float bound = boxDist(q, nodes[0]);
        for (;;) {
            // A subtree whose bound equals the current worst may still hold a
            // tie with a smaller id, so only strictly worse ones are pruned.
            if (bound <= best.worst()) {
                while (!isLeaf(nodes[n])) {
                    size_t a = 2 * n + 1, c = a + 1;
                    float ba = boxDist(q, nodes[a]), bc = boxDist(q, nodes[c]);
                    if (bc < ba) {
                        std::swap(a, c);
                        std::swap(ba, bc);
                    }
                    if (bc <= best.worst()) stack[sp++] = {int32_t(c), bc};
                    n = a;
                    bound = ba;
                    if (bound > best.worst()) break;
                }
                if (isLeaf(nodes[n]) && bound <= best.worst()) {
                    const Node& leaf = nodes[n];
                    for (int32_t t = leaf.begin; t < leaf.end; ++t) {
                        const Point& x = pts[t];
                        if (x.id == self) continue;
                        best.offer(sqDist(q, x.f), x.id);
                    }
                }
            }
            if (sp == 0) break;
            --sp;
            n = size_t(stack[sp].node);
            bound = stack[sp].bound;
        }
    }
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
KnnGraph buildKnnGraphWith(const Problem& p, const KnnParams& params, ParallelFor&& parallel) {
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
    std::vector<int64_t> blockFirst(size_t(blocks) + 1, 0);
    parallel(blocks, 1, [&](long long b0, long long b1) {
        for (long long b = b0; b < b1; ++b) {
            const size_t i0 = size_t(b * kRowBlock) * W;
            const size_t i1 = size_t(std::min<long long>(H, (b + 1) * kRowBlock)) * W;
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
    std::vector<int32_t> pixelOf(P);
    std::vector<uint8_t> isQuery(P);
    Tree tree;
    tree.pts.resize(P);
    auto clean = [](float v) { return std::isfinite(v) ? v : 0.0f; };
    parallel(blocks, 1, [&](long long b0, long long b1) {
        for (long long b = b0; b < b1; ++b) {
            int64_t id = blockFirst[b];
            const size_t i0 = size_t(b * kRowBlock) * W;
            const size_t i1 = size_t(std::min<long long>(H, (b + 1) * kRowBlock)) * W;
            for (size_t i = i0; i < i1; ++i) {
                if (!isPoint[i]) continue;
                Point& q = tree.pts[id];
                q.f[0] = clean(p.rgb[3 * i]);
                q.f[1] = clean(p.rgb[3 * i + 1]);
                q.f[2] = clean(p.rgb[3 * i + 2]);
                q.f[3] = float(i % size_t(W)) * s;
                q.f[4] = float(i / size_t(W)) * s;
                q.id = int32_t(id);
                pixelOf[id] = int32_t(i);
                isQuery[id] = p.kind[i] == kUnknown;
                ++id;
            }
        }
    });
    int64_t queries = 0;
    for (uint8_t q : isQuery) queries += q;
    if (queries == 0) return g;

    tree.build(parallel);

    // The k nearest of each query, by point number. Queries run in tree
    // order, so consecutive searches touch the same leaves.
    std::vector<int32_t> nbr(size_t(P) * kk);
    std::vector<float> nbrDist(size_t(P) * kk);
    parallel(P, 1024, [&](long long t0, long long t1) {
        std::vector<float> d(kk);
        std::vector<int32_t> id(kk);
        for (long long t = t0; t < t1; ++t) {
            const Point& q = tree.pts[t];
            if (!isQuery[q.id]) continue;
            TopK best{d.data(), id.data(), kk};
            tree.search(q.f, q.id, best);
            std::copy(d.begin(), d.end(), nbrDist.begin() + size_t(q.id) * kk);
            std::copy(id.begin(), id.end(), nbr.begin() + size_t(q.id) * kk);
        }
    });
    tree = Tree{};

    // Row a holds a's own choices and every b that chose a without a
    // choosing b; a pair chosen both ways ("mutual") is written once per row
    // from each end's own list.
    std::vector<uint8_t> mutual(size_t(P) * kk);
    std::vector<std::atomic<int32_t>> inCount(P);
    constexpr long long kChunk = 4096;
    parallel(P, kChunk, [&](long long a0, long long a1) {
        for (long long a = a0; a < a1; ++a) {
            if (!isQuery[a]) continue;
            for (int j = 0; j < kk; ++j) {
                const int32_t b = nbr[size_t(a) * kk + j];
                bool both = false;
                if (isQuery[b]) {
                    const int32_t* lb = nbr.data() + size_t(b) * kk;
                    both = std::find(lb, lb + kk, int32_t(a)) != lb + kk;
                }
                mutual[size_t(a) * kk + j] = both;
                if (!both) inCount[b].fetch_add(1, std::memory_order_relaxed);
            }
        }
    });
    std::vector<int64_t> pointStart(size_t(P) + 1, 0);
    for (int64_t a = 0; a < P; ++a)
        pointStart[a + 1] = pointStart[a] + (isQuery[a] ? kk : 0) +
                            inCount[a].exchange(0, std::memory_order_relaxed);
    const int64_t edges = pointStart[P];
    g.col.resize(edges);
    g.weight.resize(edges);

    // Fill. The order in which other queries append to a row is not fixed,
    // but its columns are distinct, so sorting by column makes it unique.
    const float diameter = std::sqrt(3.0f + 2.0f * params.spatialWeight * params.spatialWeight);
    parallel(P, kChunk, [&](long long a0, long long a1) {
        for (long long a = a0; a < a1; ++a) {
            if (!isQuery[a]) continue;
            for (int j = 0; j < kk; ++j) {
                const size_t e = size_t(a) * kk + j;
                const int32_t b = nbr[e];
                const float w = edgeWeight(nbrDist[e], diameter);
                g.col[pointStart[a] + j] = int(b);
                g.weight[pointStart[a] + j] = w;
                if (!mutual[e]) {
                    const int64_t slot = pointStart[b] + (isQuery[b] ? kk : 0) +
                                         inCount[b].fetch_add(1, std::memory_order_relaxed);
                    g.col[slot] = int(a);
                    g.weight[slot] = w;
                }
            }
        }
    });
    nbr = {};
    nbrDist = {};
    mutual = {};

    // Sort each row by column (point numbers ascend with pixel indices) and
    // translate columns to pixels.
    parallel(P, kChunk, [&](long long a0, long long a1) {
        for (long long a = a0; a < a1; ++a) {
            int* c = g.col.data() + pointStart[a];
            float* w = g.weight.data() + pointStart[a];
            const int64_t n = pointStart[a + 1] - pointStart[a];
            for (int64_t i = 1; i < n; ++i) {
                const int ci = c[i];
                const float wi = w[i];
                int64_t j = i;
                for (; j > 0 && c[j - 1] > ci; --j) {
                    c[j] = c[j - 1];
                    w[j] = w[j - 1];
                }
                c[j] = ci;
                w[j] = wi;
            }
            for (int64_t i = 0; i < n; ++i) c[i] = pixelOf[c[i]];
        }
    });

    // Row starts over all domain pixels.
    parallel(blocks, 1, [&](long long b0, long long b1) {
        for (long long b = b0; b < b1; ++b) {
            int64_t id = blockFirst[b];
            const size_t i0 = size_t(b * kRowBlock) * W;
            const size_t i1 = size_t(std::min<long long>(H, (b + 1) * kRowBlock)) * W;
            for (size_t i = i0; i < i1; ++i) {
                g.rowStart[i] = pointStart[id];
                id += isPoint[i];
            }
        }
    });
    g.rowStart[N] = edges;
    return g;
}

}  // namespace vx::matting
