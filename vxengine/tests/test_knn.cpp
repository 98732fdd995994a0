// The nonlocal neighbour graph: exact against a brute-force reference on
// small problems (with heavy ties among them), the point band on trimap
// fixtures, the graph's structural contract, thread-count independence and
// the degenerate inputs.
//
// The engine library hides its internal symbols, so the tests run the
// header's buildKnnGraphWith on ThreadChunks; the library's buildKnnGraph is
// the same template run on vx::parallelChunks.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <map>
#include <random>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "matting_knn.h"

namespace {

using vx::matting::KnnGraph;
using vx::matting::KnnParams;
using vx::matting::Problem;
using vx::matting::ThreadChunks;

using vx::matting::KnnKernels;

KnnGraph build(const Problem& p, const KnnParams& kp, int threads = 2,
               KnnKernels kernels = KnnKernels::Auto) {
    return vx::matting::buildKnnGraphWith(p, kp, ThreadChunks{threads}, kernels);
}

// ---- fixtures ---------------------------------------------------------------

// A trimap written as strings: '?' unknown, anything else known.
Problem fromStrings(const std::vector<std::string>& rows) {
    Problem p;
    p.height = int(rows.size());
    p.width = int(rows[0].size());
    p.rgb.assign(p.size() * 3, 0.5f);
    p.kind.assign(p.size(), vx::matting::kKnown);
    p.value.assign(p.size(), 0.0f);
    for (int y = 0; y < p.height; ++y)
        for (int x = 0; x < p.width; ++x)
            if (rows[y][x] == '?') p.kind[size_t(y) * p.width + x] = vx::matting::kUnknown;
    return p;
}

std::string trimapString(const Problem& p) {
    std::string s;
    for (int y = 0; y < p.height; ++y) {
        for (int x = 0; x < p.width; ++x)
            s += p.kind[size_t(y) * p.width + x] == vx::matting::kUnknown ? '?' : 'K';
        s += '\n';
    }
    return s;
}

// '#' where the pixel's row has edges, '.' where it is empty.
std::string rowsWithEdges(const KnnGraph& g, int w, int h) {
    std::string s;
    for (int y = 0; y < h; ++y) {
        for (int x = 0; x < w; ++x) {
            const size_t i = size_t(y) * w + x;
            s += g.rowStart[i + 1] > g.rowStart[i] ? '#' : '.';
        }
        s += '\n';
    }
    return s;
}

std::string joined(const std::vector<std::string>& rows) {
    std::string s;
    for (const std::string& r : rows) s += r + '\n';
    return s;
}

// A random problem: unknown blobs over a known picture of smooth colour with
// noise. `levels` > 0 quantises every channel to that many values, which
// makes many distances tie exactly; 1 makes every colour the same.
struct RandomCase {
    const char* name;
    int w, h;
    unsigned seed;
    double unknownFraction;
    int levels;
    KnnParams params;
};

void PrintTo(const RandomCase& c, std::ostream* os) {
    *os << c.name;
}

Problem randomProblem(const RandomCase& c) {
    Problem p;
    p.width = c.w;
    p.height = c.h;
    p.rgb.resize(p.size() * 3);
    p.kind.assign(p.size(), vx::matting::kKnown);
    p.value.assign(p.size(), 0.0f);
    std::mt19937 rng(c.seed);
    std::uniform_real_distribution<float> u(0.0f, 1.0f);
    for (size_t i = 0; i < p.size(); ++i) {
        const float x = float(i % c.w) / c.w, y = float(i / c.w) / c.h;
        const float base[3] = {0.5f + 0.4f * std::sin(6.0f * x), 0.5f + 0.4f * std::cos(5.0f * y),
                               0.3f + 0.3f * (x + y)};
        for (int ch = 0; ch < 3; ++ch) {
            float v = std::clamp(base[ch] + 0.2f * (u(rng) - 0.5f), 0.0f, 1.0f);
            if (c.levels == 1) v = 0.5f;
            if (c.levels > 1) v = std::round(v * (c.levels - 1)) / float(c.levels - 1);
            p.rgb[3 * i + ch] = v;
        }
    }
    // Blobs of unknown pixels until the fraction is reached.
    std::uniform_int_distribution<int> px(0, c.w - 1), py(0, c.h - 1), pr(0, 3);
    size_t unknown = 0;
    while (double(unknown) < c.unknownFraction * double(p.size())) {
        const int cx = px(rng), cy = py(rng), r = pr(rng);
        for (int y = std::max(0, cy - r); y <= std::min(c.h - 1, cy + r); ++y)
            for (int x = std::max(0, cx - r); x <= std::min(c.w - 1, cx + r); ++x) {
                uint8_t& k = p.kind[size_t(y) * c.w + x];
                unknown += k != vx::matting::kUnknown;
                k = vx::matting::kUnknown;
            }
    }
    return p;
}

// ---- reference ----------------------------------------------------------------

// The graph by its definition: points by scanning each pixel's neighbourhood,
// all distances to every point, the k smallest by (distance, index), each
// pair kept in both rows with the larger weight.
std::vector<std::map<int, float>> referenceGraph(const Problem& p, const KnnParams& kp) {
    const int W = p.width, H = p.height;
    const int r = std::max(kp.bandRadius, 0);
    std::vector<int> points;
    for (int y = 0; y < H; ++y)
        for (int x = 0; x < W; ++x) {
            bool in = false;
            for (int v = std::max(0, y - r); v <= std::min(H - 1, y + r) && !in; ++v)
                for (int u = std::max(0, x - r); u <= std::min(W - 1, x + r) && !in; ++u)
                    in = p.kind[size_t(v) * W + u] == vx::matting::kUnknown;
            if (in) points.push_back(y * W + x);
        }
    const float s = kp.spatialWeight / float(std::max(W, H));
    auto feature = [&](int i, float* f) {
        for (int ch = 0; ch < 3; ++ch) f[ch] = p.rgb[3 * size_t(i) + ch];
        f[3] = float(i % W) * s;
        f[4] = float(i / W) * s;
    };
    const float diameter = std::sqrt(3.0f + 2.0f * kp.spatialWeight * kp.spatialWeight);
    std::vector<std::map<int, float>> rows(size_t(W) * H);
    for (int i : points) {
        if (p.kind[i] != vx::matting::kUnknown) continue;
        float fi[5], fj[5];
        feature(i, fi);
        std::vector<std::pair<float, int>> cand;
        for (int j : points) {
            if (j == i) continue;
            feature(j, fj);
            float d2 = 0.0f;
            for (int d = 0; d < 5; ++d) d2 += (fi[d] - fj[d]) * (fi[d] - fj[d]);
            cand.push_back({d2, j});
        }
        const size_t k = std::min(cand.size(), size_t(std::max(kp.k, 0)));
        std::partial_sort(cand.begin(), cand.begin() + k, cand.end());
        for (size_t t = 0; t < k; ++t) {
            const float w = std::max(0.0f, 1.0f - std::sqrt(cand[t].first) / diameter);
            const int j = cand[t].second;
            rows[i][j] = rows[i].count(j) ? std::max(rows[i][j], w) : w;
            rows[j][i] = rows[j].count(i) ? std::max(rows[j][i], w) : w;
        }
    }
    return rows;
}

// The structural contract; returns the first violation, empty when none.
std::string contractViolation(const KnnGraph& g, int w, int h) {
    const size_t n = size_t(w) * h;
    std::ostringstream err;
    if (g.rowStart.size() != n + 1) return "rowStart has the wrong size";
    if (g.rowStart[0] != 0 || g.rowStart[n] != int64_t(g.col.size()) ||
        g.col.size() != g.weight.size())
        return "rowStart does not span col and weight";
    for (size_t i = 0; i < n; ++i) {
        if (g.rowStart[i + 1] < g.rowStart[i]) return "rowStart decreases";
        for (int64_t e = g.rowStart[i]; e < g.rowStart[i + 1]; ++e) {
            const int j = g.col[e];
            if (j < 0 || size_t(j) >= n) return "column out of the domain";
            if (size_t(j) == i) {
                err << "self loop at " << i;
                return err.str();
            }
            if (e > g.rowStart[i] && g.col[e - 1] >= j) {
                err << "row " << i << " not strictly ascending";
                return err.str();
            }
            if (!(g.weight[e] >= 0.0f && g.weight[e] <= 1.0f)) return "weight outside 0..1";
            const auto b = g.col.begin() + g.rowStart[j], en = g.col.begin() + g.rowStart[j + 1];
            const auto it = std::lower_bound(b, en, int(i));
            if (it == en || *it != int(i)) {
                err << "edge " << i << "-" << j << " missing in row " << j;
                return err.str();
            }
            if (g.weight[it - g.col.begin()] != g.weight[e]) {
                err << "w(" << i << "," << j << ") != w(" << j << "," << i << ")";
                return err.str();
            }
        }
    }
    return "";
}

// First row where the graph and the reference differ, empty when none.
std::string differenceFromReference(const KnnGraph& g,
                                    const std::vector<std::map<int, float>>& ref) {
    for (size_t i = 0; i < ref.size(); ++i) {
        std::vector<std::pair<int, float>> got;
        for (int64_t e = g.rowStart[i]; e < g.rowStart[i + 1]; ++e)
            got.push_back({g.col[e], g.weight[e]});
        const std::vector<std::pair<int, float>> want(ref[i].begin(), ref[i].end());
        if (got != want) {
            std::ostringstream s;
            s << "row " << i << ": got";
            for (auto& [c, w] : got) s << ' ' << c << ':' << w;
            s << "; want";
            for (auto& [c, w] : want) s << ' ' << c << ':' << w;
            return s.str();
        }
    }
    return "";
}

// ---- exactness ------------------------------------------------------------------

class KnnReference : public testing::TestWithParam<RandomCase> {};

TEST_P(KnnReference, MatchesBruteForceExactly) {
    const RandomCase& c = GetParam();
    const Problem p = randomProblem(c);
    const auto ref = referenceGraph(p, c.params);
    for (KnnKernels kernels : {KnnKernels::Auto, KnnKernels::Sse2}) {
        const KnnGraph g = build(p, c.params, 3, kernels);
        const char* name = kernels == KnnKernels::Auto ? "auto kernels" : "SSE2 kernels";
        EXPECT_EQ(contractViolation(g, p.width, p.height), "") << name << "\n" << trimapString(p);
        EXPECT_EQ(differenceFromReference(g, ref), "") << name << "\n" << trimapString(p);
        EXPECT_GT(g.col.size(), 0u);
    }
}

KnnParams params(int k, float sw, int r) {
    KnnParams kp;
    kp.k = k;
    kp.spatialWeight = sw;
    kp.bandRadius = r;
    return kp;
}

// Cases large enough to need several tree levels (and the per-subtree build
// phase) but small enough for the quadratic reference.
const RandomCase kRandomCases[] = {
    {"smooth_default", 23, 17, 1u, 0.3, 0, params(10, 1.0f, 2)},
    {"deep_tree", 64, 48, 2u, 0.35, 0, params(10, 1.0f, 2)},
    {"three_levels_ties", 40, 30, 3u, 0.4, 3, params(7, 1.0f, 1)},
    {"colour_only_ties", 40, 30, 4u, 0.4, 4, params(9, 0.0f, 1)},
    {"spatial_dominant", 30, 25, 5u, 0.3, 0, params(4, 20.0f, 0)},
    {"wide_band_large_k", 30, 20, 6u, 0.15, 0, params(25, 0.5f, 5)},
    {"k_one", 30, 20, 7u, 0.3, 2, params(1, 1.0f, 2)},
    {"tall_domain", 9, 70, 8u, 0.5, 0, params(12, 2.0f, 3)},
    // More neighbours than a tree leaf holds points.
    {"k_above_leaf", 40, 30, 9u, 0.4, 2, params(40, 1.0f, 2)},
    // One colour and no spatial term: every query picks the smallest pixel
    // indices, whose rows then hold far more entries than k.
    {"hub_rows", 20, 10, 10u, 0.5, 1, params(10, 0.0f, 1)},
};

INSTANTIATE_TEST_SUITE_P(Knn, KnnReference, testing::ValuesIn(kRandomCases),
                         [](const testing::TestParamInfo<RandomCase>& i) {
                             return std::string(i.param.name);
                         });

TEST(Knn, ThreadCountsAndKernelsAgree) {
    // Large enough for many query chunks, tree levels split in parallel and
    // concurrent appends to the same rows.
    const RandomCase c{"threads", 200, 150, 11u, 0.35, 16, params(10, 1.0f, 2)};
    const Problem p = randomProblem(c);
    const KnnGraph one = build(p, c.params, 1);
    ASSERT_EQ(contractViolation(one, p.width, p.height), "");
    ASSERT_GT(one.col.size(), size_t(10) * 10000);
    for (int threads : {2, 4, 7}) {
        for (KnnKernels kernels : {KnnKernels::Auto, KnnKernels::Sse2}) {
            const KnnGraph many = build(p, c.params, threads, kernels);
            const int sse = kernels == KnnKernels::Sse2;
            EXPECT_EQ(many.rowStart, one.rowStart) << threads << " threads, sse " << sse;
            EXPECT_EQ(many.col, one.col) << threads << " threads, sse " << sse;
            EXPECT_EQ(many.weight, one.weight) << threads << " threads, sse " << sse;
        }
    }
}

// ---- points -----------------------------------------------------------------------

TEST(Knn, RowsWithEdgesAreExactlyThePoints) {
    const std::vector<std::string> trimap = {
        "KKKKKKKK",  //
        "KKK?KKKK",  //
        "KKKKKKKK",  //
        "KKKKKK?K",  //
        "KKKKKKKK",  //
    };
    struct Row {
        int radius;
        std::vector<std::string> points;
    };
    const Row rows[] = {
        {0, {"........", "...#....", "........", "......#.", "........"}},
        {1, {"..###...", "..###...", "..######", ".....###", ".....###"}},
        {-3, {"........", "...#....", "........", "......#.", "........"}},
        {9, {"########", "########", "########", "########", "########"}},
    };
    const Problem p = fromStrings(trimap);
    for (const Row& r : rows) {
        // k above the point count: every query reaches every point.
        const KnnGraph g = build(p, params(100, 1.0f, r.radius));
        EXPECT_EQ(contractViolation(g, p.width, p.height), "");
        EXPECT_EQ(rowsWithEdges(g, p.width, p.height), joined(r.points))
            << "band radius " << r.radius;
    }
}

TEST(Knn, KnownPointsOnlyJoinTheirQueries) {
    // Two known points far from the query in colour never make its k = 1
    // list, and a known point is never a query, so their rows stay empty.
    Problem p = fromStrings({"K?K?"});
    const float colours[4][3] = {{0, 0, 0}, {0.5f, 0.5f, 0.5f}, {1, 1, 1}, {0.5f, 0.5f, 0.6f}};
    for (int i = 0; i < 4; ++i)
        for (int ch = 0; ch < 3; ++ch) p.rgb[3 * i + ch] = colours[i][ch];
    const KnnGraph g = build(p, params(1, 1.0f, 1));
    EXPECT_EQ(rowsWithEdges(g, 4, 1), ".#.#\n");
    EXPECT_EQ(g.col, (std::vector<int>{3, 1}));
    EXPECT_EQ(contractViolation(g, 4, 1), "");
}

// ---- degenerate inputs ---------------------------------------------------------

TEST(Knn, IdenticalFeaturesTieBreakByIndex) {
    // All colours equal and no spatial term: every distance is 0, so each
    // query takes the smallest other point indices. Points 0, 2, 5, 6; k = 2.
    Problem p = fromStrings({"?K?K",  //
                             "K??K"});
    const KnnGraph g = build(p, params(2, 0.0f, 0));
    ASSERT_EQ(contractViolation(g, 4, 2), "");
    // 0 -> {2, 5}, 2 -> {0, 5}, 5 -> {0, 2}, 6 -> {0, 2}, then symmetrised.
    EXPECT_EQ(g.rowStart, (std::vector<int64_t>{0, 3, 3, 6, 6, 6, 8, 10, 10}));
    EXPECT_EQ(g.col, (std::vector<int>{2, 5, 6, 0, 5, 6, 0, 2, 0, 2}));
    EXPECT_EQ(g.weight, std::vector<float>(10, 1.0f));
}

TEST(Knn, DegenerateInputsGiveTheExpectedEdgeCount) {
    struct Row {
        const char* name;
        std::vector<std::string> trimap;
        KnnParams params;
        size_t edges;  // directed entries, i.e. col.size()
    };
    const Row rows[] = {
        {"no_unknown", {"KKKK", "KKKK"}, params(10, 1.0f, 2), 0},
        {"k_zero", {"K??K", "K??K"}, params(0, 1.0f, 2), 0},
        {"k_negative", {"K??K", "K??K"}, params(-5, 1.0f, 2), 0},
        {"single_point", {"KKKK", "K?KK"}, params(10, 1.0f, 0), 0},
        // Three points, k = 10: the complete graph on three vertices.
        {"fewer_points_than_k", {"?KKK", "KK?K", "KKK?"}, params(10, 1.0f, 0), 6},
        // One unknown and its band of 8 known points: a star of 8 edges.
        {"star", {"KKKK", "K?KK", "KKKK"}, params(10, 1.0f, 1), 16},
        // One colour, no spatial term, k = 3: every query takes pixels 0, 1
        // and 2 (pixel 1 takes 0, 2, 3 and pixel 2 takes 0, 1, 3), so the
        // known pixel 0 receives 79 entries: 3 + 77 * 3 pairs.
        {"hub_known_point", {"K" + std::string(79, '?')}, params(3, 0.0f, 1), 2 * 234},
    };
    for (const Row& r : rows) {
        const Problem p = fromStrings(r.trimap);
        const KnnGraph g = build(p, r.params);
        EXPECT_EQ(contractViolation(g, p.width, p.height), "") << r.name;
        EXPECT_EQ(g.col.size(), r.edges) << r.name;
        EXPECT_EQ(differenceFromReference(g, referenceGraph(p, r.params)), "") << r.name;
    }
}

TEST(Knn, RowSorterSortsShortAndLongRows) {
    // Rows of distinct columns in shuffled order, around the size where the
    // sorter switches from rank placement to sorting; each weight must stay
    // with its column.
    std::mt19937 rng(5);
    vx::matting::knn_detail::RowSorter sorter;
    for (int n : {1, 2, 3, 4, 5, 11, 63, 64, 65, 300}) {
        std::vector<int> cols(n);
        for (int j = 0; j < n; ++j) cols[j] = 7 * j + int(rng() % 7);
        std::shuffle(cols.begin(), cols.end(), rng);
        sorter.start(n);
        for (int c : cols) sorter.add(c, float(c) * 0.5f);
        std::vector<int> outCol(n + 1, -1);
        std::vector<float> outWeight(n + 1, -1.0f);
        sorter.finish(outCol.data(), outWeight.data());
        std::vector<int> want = cols;
        std::sort(want.begin(), want.end());
        EXPECT_EQ(std::vector<int>(outCol.begin(), outCol.begin() + n), want) << n << " entries";
        for (int j = 0; j < n; ++j) EXPECT_EQ(outWeight[j], float(outCol[j]) * 0.5f) << n;
        EXPECT_EQ(outCol[n], -1) << "wrote past the row of " << n;
    }
}

TEST(Knn, EmptyDomain) {
    Problem p;
    const KnnGraph g = build(p, KnnParams{});
    EXPECT_EQ(g.rowStart, std::vector<int64_t>{0});
    EXPECT_TRUE(g.col.empty());
    EXPECT_TRUE(g.weight.empty());
}

TEST(Knn, NonFiniteColoursReadAsZero) {
    // A NaN channel must neither break the tree's ordering nor leak into the
    // weights: the pixel behaves as if the channel were 0.
    Problem a = randomProblem({"nan", 20, 15, 21u, 0.4, 0, params(6, 1.0f, 2)});
    Problem b = a;
    for (size_t i = 0; i < a.size(); i += 7) {
        a.rgb[3 * i + 1] = std::nanf("");
        a.rgb[3 * i + 2] = INFINITY;
        b.rgb[3 * i + 1] = 0.0f;
        b.rgb[3 * i + 2] = 0.0f;
    }
    const KnnGraph ga = build(a, params(6, 1.0f, 2)), gb = build(b, params(6, 1.0f, 2));
    EXPECT_EQ(contractViolation(ga, a.width, a.height), "");
    EXPECT_EQ(ga.col, gb.col);
    EXPECT_EQ(ga.weight, gb.weight);
}

}  // namespace
