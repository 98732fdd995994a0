// peer_info_flow: a simplified information-flow matting (Aksoy, Aydin,
// Pollefeys, "Designing Effective Inter-Pixel Information Flow for Natural
// Image Matting", CVPR 2017), as a reference to score the engine against.
// The energy over the unknown pixels' alpha, known pixels held at their
// trimap value:
//   colour-mixture flow  sum_p (a_p - sum_q w_pq a_q)^2, w_p the locally
//                        linear embedding weights of p's 20 nearest pixels
//                        in (r, g, b, x/W, y/H), regularised by 1e-3
//   known-to-unknown     0.05 * sum_p eta_p (a_p - wF_p)^2: the embedding
//                        of p's colour by the colours of its 7 nearest
//                        foreground and 7 nearest background pixels in
//                        (r, g, b, 10x/W, 10y/H); wF_p the foreground share
//                        of the weights, eta_p = |sum_F w c - sum_B w c|^2
//                        / 3 how well the two sides differ
//   intra-unknown flow   0.01 * sum w_pq (a_p - a_q)^2 over each unknown's
//                        5 nearest unknowns in (r, g, b, x/(20W), y/(20H)),
//                        w = max(1 - |f_p - f_q|_1, 0), symmetrised
//   local flow           the matting Laplacian of Levin et al. (3x3
//                        windows, eps 1e-7)
// minimised by Jacobi-preconditioned conjugate gradients. Left out of the
// paper's method: its trimap trimming and edge-based pre- and
// post-processing. Neighbours are found exactly with a k-d tree.
//   peer_info_flow --image I.png --trimap T.png --out A.png
// Exit codes: 2 usage, 3 unreadable input, 4 sizes differ, 7 write failure.
#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <numeric>
#include <thread>

#include "peer_common.h"

namespace {

constexpr int kD = 5;
using Point = std::array<float, kD>;

constexpr int kCM = 20, kKU = 7, kUU = 5;
constexpr double kSigmaKU = 0.05, kSigmaUU = 0.01, kSigmaCM = 1.0;
constexpr double kLleReg = 1e-3;

// Exact k nearest neighbours (squared Euclidean) over a fixed point set.
class KdTree {
  public:
    explicit KdTree(std::vector<Point> pts) : m_pts(std::move(pts)) {
        m_idx.resize(m_pts.size());
        std::iota(m_idx.begin(), m_idx.end(), 0);
        if (!m_pts.empty()) build(0, int(m_pts.size()), 0);
    }
    // Up to k nearest (indices into the point set), nearest first.
    void query(const Point& q, int k, std::vector<int>& out) const {
        std::vector<std::pair<float, int>> heap;  // max-heap of the best k
        if (!m_pts.empty()) search(0, int(m_pts.size()), q, k, heap);
        std::sort_heap(heap.begin(), heap.end());
        out.clear();
        for (auto& h : heap) out.push_back(h.second);
    }
    const Point& point(int i) const { return m_pts[size_t(i)]; }
    size_t size() const { return m_pts.size(); }

  private:
    struct Node {
        int axis;
        float split;
    };
    void build(int b, int e, int depth) {
        if (e - b <= 8) return;
        // Split the widest axis at the median.
        Point lo, hi;
        lo.fill(1e30f);
        hi.fill(-1e30f);
        for (int i = b; i < e; ++i)
            for (int d = 0; d < kD; ++d) {
                lo[size_t(d)] = std::min(lo[size_t(d)], m_pts[size_t(m_idx[size_t(i)])][size_t(d)]);
                hi[size_t(d)] = std::max(hi[size_t(d)], m_pts[size_t(m_idx[size_t(i)])][size_t(d)]);
            }
        int axis = 0;
        for (int d = 1; d < kD; ++d)
            if (hi[size_t(d)] - lo[size_t(d)] > hi[size_t(axis)] - lo[size_t(axis)]) axis = d;
        const int m = (b + e) / 2;
        std::nth_element(m_idx.begin() + b, m_idx.begin() + m, m_idx.begin() + e,
                         [&](int x, int y) {
                             return m_pts[size_t(x)][size_t(axis)] < m_pts[size_t(y)][size_t(axis)];
                         });
        m_nodes.resize(std::max(m_nodes.size(), size_t(m) + 1));
        m_nodes[size_t(m)] = {axis, m_pts[size_t(m_idx[size_t(m)])][size_t(axis)]};
        build(b, m, depth + 1);
        build(m, e, depth + 1);
    }
    void search(int b, int e, const Point& q, int k,
                std::vector<std::pair<float, int>>& heap) const {
        if (e - b <= 8) {
            for (int i = b; i < e; ++i) {
                const Point& p = m_pts[size_t(m_idx[size_t(i)])];
                float d2 = 0.0f;
                for (int d = 0; d < kD; ++d)
                    d2 += (p[size_t(d)] - q[size_t(d)]) * (p[size_t(d)] - q[size_t(d)]);
                if (int(heap.size()) < k) {
                    heap.push_back({d2, m_idx[size_t(i)]});
                    std::push_heap(heap.begin(), heap.end());
                } else if (d2 < heap.front().first) {
                    std::pop_heap(heap.begin(), heap.end());
                    heap.back() = {d2, m_idx[size_t(i)]};
                    std::push_heap(heap.begin(), heap.end());
                }
            }
            return;
        }
        const int m = (b + e) / 2;
        const Node& nd = m_nodes[size_t(m)];
        const float diff = q[size_t(nd.axis)] - nd.split;
        const bool leftFirst = diff < 0;
        if (leftFirst)
            search(b, m, q, k, heap);
        else
            search(m, e, q, k, heap);
        if (int(heap.size()) < k || diff * diff < heap.front().first) {
            if (leftFirst)
                search(m, e, q, k, heap);
            else
                search(b, m, q, k, heap);
        }
    }
    std::vector<Point> m_pts;
    std::vector<int> m_idx;
    std::vector<Node> m_nodes;
};

// Weights w (sum 1) that best rebuild f from its neighbours' features (the
// first `dims` of them): (G + reg I) w = 1 with G the Gram matrix of the
// differences, by Cholesky.
void lleWeights(const Point& f, const std::vector<const Point*>& nb, std::vector<double>& w,
                int dims) {
    const int k = int(nb.size());
    std::vector<double> G(size_t(k) * k);
    for (int i = 0; i < k; ++i)
        for (int j = 0; j <= i; ++j) {
            double s = 0.0;
            for (int d = 0; d < dims; ++d)
                s += double(f[size_t(d)] - (*nb[size_t(i)])[size_t(d)]) *
                     double(f[size_t(d)] - (*nb[size_t(j)])[size_t(d)]);
            G[size_t(i) * k + j] = G[size_t(j) * k + i] = s + (i == j ? kLleReg : 0.0);
        }
    // In-place Cholesky, then the two triangular solves.
    for (int j = 0; j < k; ++j) {
        double s = G[size_t(j) * k + j];
        for (int t = 0; t < j; ++t) s -= G[size_t(j) * k + t] * G[size_t(j) * k + t];
        const double l = std::sqrt(std::max(s, 1e-12));
        G[size_t(j) * k + j] = l;
        for (int i = j + 1; i < k; ++i) {
            double v = G[size_t(i) * k + j];
            for (int t = 0; t < j; ++t) v -= G[size_t(i) * k + t] * G[size_t(j) * k + t];
            G[size_t(i) * k + j] = v / l;
        }
    }
    w.assign(size_t(k), 1.0);
    for (int i = 0; i < k; ++i) {
        double v = w[size_t(i)];
        for (int t = 0; t < i; ++t) v -= G[size_t(i) * k + t] * w[size_t(t)];
        w[size_t(i)] = v / G[size_t(i) * k + i];
    }
    for (int i = k - 1; i >= 0; --i) {
        double v = w[size_t(i)];
        for (int t = i + 1; t < k; ++t) v -= G[size_t(t) * k + i] * w[size_t(t)];
        w[size_t(i)] = v / G[size_t(i) * k + i];
    }
    const double sum = std::accumulate(w.begin(), w.end(), 0.0);
    for (double& v : w) v /= std::fabs(sum) > 1e-12 ? sum : 1.0;
}

// Runs f(i) for i in [0, n) on all hardware threads (each i independent).
template <class F>
void parallelFor(int n, F f) {
    const int T = std::max(1, std::min(8, int(std::thread::hardware_concurrency())));
    std::vector<std::thread> ts;
    for (int t = 0; t < T; ++t)
        ts.emplace_back([&, t] {
            for (int i = t; i < n; i += T) f(i);
        });
    for (auto& th : ts) th.join();
}

}  // namespace

int main(int argc, char** argv) {
    peers::Args args;
    if (int rc = peers::parseArgs(argc, argv, "peer_info_flow", args)) return rc;
    peers::Picture pic;
    int code = 0;
    if (!peers::readPicture(args.image, args.trimap, pic, &code)) return code;
    const int W = pic.w, H = pic.h;
    const size_t N = pic.size();
    std::vector<int> uidx(N, -1);
    std::vector<size_t> upix;
    for (size_t i = 0; i < N; ++i)
        if (!pic.known(i)) {
            uidx[i] = int(upix.size());
            upix.push_back(i);
        }
    const int n = int(upix.size());
    std::vector<float> alpha(N);
    for (size_t i = 0; i < N; ++i) alpha[i] = pic.tri[i] == 255 ? 1.0f : 0.0f;
    if (n == 0) return peers::writeAlpha(args.out, alpha, W, H) ? 0 : 7;

    auto feature = [&](size_t i, float spatial) {
        const float x = float(i % size_t(W)) / float(W), y = float(i / size_t(W)) / float(H);
        return Point{pic.rgb[3 * i], pic.rgb[3 * i + 1], pic.rgb[3 * i + 2], spatial * x,
                     spatial * y};
    };

    // Colour-mixture flow: neighbours among all pixels.
    std::vector<int> cmNb(size_t(n) * kCM);
    std::vector<float> cmW(size_t(n) * kCM);
    {
        std::vector<Point> all(N);
        for (size_t i = 0; i < N; ++i) all[i] = feature(i, 1.0f);
        const KdTree tree(std::move(all));
        parallelFor(n, [&](int u) {
            std::vector<int> nb;
            std::vector<double> w;
            std::vector<const Point*> np;
            const Point f = tree.point(int(upix[size_t(u)]));
            tree.query(f, kCM + 1, nb);
            nb.erase(std::remove(nb.begin(), nb.end(), int(upix[size_t(u)])), nb.end());
            nb.resize(std::min(nb.size(), size_t(kCM)));
            for (int q : nb) np.push_back(&tree.point(q));
            lleWeights(f, np, w, kD);
            for (int k = 0; k < kCM; ++k) {
                cmNb[size_t(u) * kCM + k] =
                    k < int(nb.size()) ? nb[size_t(k)] : int(upix[size_t(u)]);
                cmW[size_t(u) * kCM + k] = k < int(nb.size()) ? float(w[size_t(k)]) : 0.0f;
            }
        });
    }
    // Known-to-unknown flow.
    std::vector<double> wF(size_t(n), 0.5), eta(size_t(n), 0.0);
    {
        std::vector<Point> fp, bp;
        for (size_t i = 0; i < N; ++i) {
            if (pic.tri[i] == 255) fp.push_back(feature(i, 10.0f));
            if (pic.tri[i] == 0) bp.push_back(feature(i, 10.0f));
        }
        const KdTree ft(std::move(fp)), bt(std::move(bp));
        parallelFor(n, [&](int u) {
            const Point f = feature(upix[size_t(u)], 10.0f);
            std::vector<int> nf, nbk;
            ft.query(f, kKU, nf);
            bt.query(f, kKU, nbk);
            std::vector<const Point*> np;
            for (int q : nf) np.push_back(&ft.point(q));
            for (int q : nbk) np.push_back(&bt.point(q));
            if (np.empty()) return;
            std::vector<double> w;
            // Weights over the colours alone: fitted to the scaled
            // positions too they follow nearness, not the colour mixture
            // (measured on run_scenes.sh: MSE 0.0294 against 0.0115).
            lleWeights(f, np, w, 3);
            double sf = 0.0, diff[3] = {0, 0, 0};
            for (size_t k = 0; k < np.size(); ++k) {
                const double s = k < nf.size() ? 1.0 : -1.0;
                if (k < nf.size()) sf += w[k];
                for (int c = 0; c < 3; ++c) diff[c] += s * w[k] * (*np[k])[size_t(c)];
            }
            wF[size_t(u)] = std::clamp(sf, 0.0, 1.0);
            eta[size_t(u)] = (diff[0] * diff[0] + diff[1] * diff[1] + diff[2] * diff[2]) / 3.0;
        });
    }
    // Intra-unknown flow: neighbours among the unknowns.
    std::vector<int> uuNb(size_t(n) * kUU, -1);
    std::vector<float> uuW(size_t(n) * kUU, 0.0f);
    {
        std::vector<Point> up(static_cast<size_t>(n));
        for (int u = 0; u < n; ++u) up[size_t(u)] = feature(upix[size_t(u)], 1.0f / 20.0f);
        const KdTree tree(std::move(up));
        parallelFor(n, [&](int u) {
            std::vector<int> nb;
            tree.query(tree.point(u), kUU + 1, nb);
            int k = 0;
            for (int q : nb) {
                if (q == u || k == kUU) continue;
                float l1 = 0.0f;
                for (int d = 0; d < kD; ++d)
                    l1 += std::fabs(tree.point(u)[size_t(d)] - tree.point(q)[size_t(d)]);
                uuNb[size_t(u) * kUU + k] = q;
                uuW[size_t(u) * kUU + k] = std::max(1.0f - l1, 0.0f);
                ++k;
            }
        });
    }

    // The local flow as an assembled matrix over the unknowns; the other
    // flows applied from their neighbour lists. full: alpha of every pixel.
    std::vector<peers::Triplet> t;
    std::vector<double> b(size_t(n), 0.0);
    peers::mattingLaplacian(pic, uidx, 1e-7f, 1.0f, t, b);
    for (int u = 0; u < n; ++u) t.push_back({u, u, float(kSigmaKU * eta[size_t(u)] + 1e-9)});
    const peers::Sparse lap = peers::assemble(n, t);
    // y += (flows) * full, restricted to unknown rows.
    auto applyFlows = [&](const std::vector<double>& full, std::vector<double>& y) {
        for (int u = 0; u < n; ++u) {
            const size_t p = upix[size_t(u)];
            double s = full[p];
            for (int k = 0; k < kCM; ++k)
                s -= cmW[size_t(u) * kCM + k] * full[size_t(cmNb[size_t(u) * kCM + k])];
            s *= kSigmaCM;
            y[size_t(u)] += s;
            for (int k = 0; k < kCM; ++k) {
                const int q = uidx[size_t(cmNb[size_t(u) * kCM + k])];
                if (q >= 0) y[size_t(q)] -= cmW[size_t(u) * kCM + k] * s;
            }
            for (int k = 0; k < kUU; ++k) {
                const int q = uuNb[size_t(u) * kUU + k];
                if (q < 0) continue;
                const double w = 0.5 * kSigmaUU * uuW[size_t(u) * kUU + k];
                const double d = full[p] - full[upix[size_t(q)]];
                y[size_t(u)] += w * d;
                y[size_t(q)] -= w * d;
            }
        }
    };
    // Right-hand side: the known pixels' pull, and the known-to-unknown data.
    {
        std::vector<double> known(N), y(size_t(n), 0.0);
        for (size_t i = 0; i < N; ++i) known[i] = pic.tri[i] == 255 ? 1.0 : 0.0;
        applyFlows(known, y);
        for (int u = 0; u < n; ++u)
            b[size_t(u)] += kSigmaKU * eta[size_t(u)] * wF[size_t(u)] - y[size_t(u)];
    }
    // Jacobi diagonal of the whole operator.
    std::vector<double> diag = lap.diagonal();
    for (int u = 0; u < n; ++u) {
        diag[size_t(u)] += kSigmaCM;
        for (int k = 0; k < kCM; ++k) {
            const int q = uidx[size_t(cmNb[size_t(u) * kCM + k])];
            const double w = cmW[size_t(u) * kCM + k];
            if (q == u) diag[size_t(u)] -= 2.0 * kSigmaCM * w;
            if (q >= 0) diag[size_t(q)] += kSigmaCM * w * w;
        }
        for (int k = 0; k < kUU; ++k) {
            const int q = uuNb[size_t(u) * kUU + k];
            if (q < 0) continue;
            const double w = 0.5 * kSigmaUU * uuW[size_t(u) * kUU + k];
            diag[size_t(u)] += w;
            diag[size_t(q)] += w;
        }
    }
    // Conjugate gradients on A x = b, A = lap + flows on the unknowns.
    std::vector<double> full(N, 0.0);
    auto apply = [&](const std::vector<double>& x, std::vector<double>& y) {
        lap.multiply(x, y);
        for (int u = 0; u < n; ++u) full[upix[size_t(u)]] = x[size_t(u)];
        applyFlows(full, y);
    };
    std::vector<double> x(static_cast<size_t>(n));
    for (int u = 0; u < n; ++u) x[size_t(u)] = wF[size_t(u)];
    const size_t un = static_cast<size_t>(n);
    std::vector<double> r(un), z(un), p(un), q(un);
    apply(x, q);
    double bn = 0.0, rz = 0.0;
    for (int u = 0; u < n; ++u) {
        r[size_t(u)] = b[size_t(u)] - q[size_t(u)];
        bn += b[size_t(u)] * b[size_t(u)];
        z[size_t(u)] = r[size_t(u)] / std::max(diag[size_t(u)], 1e-12);
        p[size_t(u)] = z[size_t(u)];
        rz += r[size_t(u)] * z[size_t(u)];
    }
    bn = std::sqrt(std::max(bn, 1e-30));
    int it = 0;
    for (; it < 4000; ++it) {
        double rn = 0.0;
        for (double v : r) rn += v * v;
        if (std::sqrt(rn) <= 1e-6 * bn) break;
        apply(p, q);
        double pq = 0.0;
        for (int u = 0; u < n; ++u) pq += p[size_t(u)] * q[size_t(u)];
        if (!(pq > 0.0)) break;
        const double a = rz / pq;
        double rz2 = 0.0;
        for (int u = 0; u < n; ++u) {
            x[size_t(u)] += a * p[size_t(u)];
            r[size_t(u)] -= a * q[size_t(u)];
            z[size_t(u)] = r[size_t(u)] / std::max(diag[size_t(u)], 1e-12);
            rz2 += r[size_t(u)] * z[size_t(u)];
        }
        const double beta = rz2 / rz;
        rz = rz2;
        for (int u = 0; u < n; ++u) p[size_t(u)] = z[size_t(u)] + beta * p[size_t(u)];
    }
    std::fprintf(stderr, "%d unknowns, %d iterations\n", n, it);
    for (int u = 0; u < n; ++u) alpha[upix[size_t(u)]] = float(std::clamp(x[size_t(u)], 0.0, 1.0));
    return peers::writeAlpha(args.out, alpha, W, H) ? 0 : 7;
}
