// High-quality foreground estimation: a coarse-to-fine least-squares solve.
//
// Per colour channel, with a the alpha and I the image (0..1), minimise
//   sum_i (a_i F_i + (1-a_i) B_i - I_i)^2
//   + sum_{i~j} (wF_ij (F_i - F_j)^2 + wB_ij (B_i - B_j)^2)
//   + lambda sum_i ((F_i - F0_i)^2 + (B_i - B0_i)^2)
// over the 4-neighbour edges, with w_ij = eps + gamma |a_i - a_j|: F and B
// must be smooth where alpha changes, which is where the data term cannot
// tell them apart. F0, B0 is the starting guess (a faint pull that keeps the
// system positive definite where a COMPUTE patch has no data at all).
//
// Unknowns are F and B of the COMPUTE pixels only. A KEEP neighbour is a
// fixed F = I (its B does not exist), a CUT neighbour a fixed B = I. The
// three channels share one matrix, so the six values of a pixel are solved
// together: lanes F(R G B) _ B(R G B) _, with per-channel CG scalars.
//
// Coarse-to-fine: the box is halved level by level (alpha and image averaged
// over 2x2; a coarse pixel is COMPUTE when any child is, or when KEEP and CUT
// children meet) until few unknowns remain. The coarsest level is solved by
// block-Jacobi preconditioned conjugate gradients, and each finer level
// starts from the bilinear interpolation of the coarser solution, so a few
// iterations per level suffice. Reductions are summed per fixed chunk in
// chunk order, so the result does not depend on the thread count.
#include <algorithm>
#include <cmath>
#include <memory>

#include "recover.h"

namespace vx {
namespace recover {
namespace {

// Smoothness weight of an edge: eps + gamma |a_i - a_j|. F is held much
// stiffer than B, above all across alpha changes. Colours behind fine detail
// are often busy, while the foreground's colour varies slowly along a strand
// or an edge; and alpha from a compute is never exact: where it is off, the
// residual of the compositing equation would land in F amplified by 1/alpha,
// and a stiff F sends it into B instead. (Tuned on synthetic composites with
// true and with computed alpha.)
constexpr float kEpsF = 0.1f, kGammaF = 100.0f;
constexpr float kEpsB = 0.01f, kGammaB = 1.0f;
constexpr float kLambda = 1e-5f;       // pull towards the starting guess
constexpr int kMargin = 16;            // known neighbours around the band
constexpr long long kCoarsest = 4096;  // stop coarsening below this many unknowns
constexpr int kItersCoarsest = 300;
constexpr int kItersLevel = 20;
constexpr int kItersFinest = 30;
constexpr double kTolerance = 1e-4;  // relative residual that ends a level early
constexpr long long kChunk = 4096;

constexpr long long kSerialBelow = 4 * kChunk;  // smaller levels run on the calling thread
constexpr long long kSlice = 256 * kChunk;      // unknowns between heartbeats while building

enum : uint8_t { kU = 0, kK = 1, kC = 2 };

// body(b, e) over the unknowns [begin, end) in chunks of kChunk; begin is a
// multiple of kChunk, so the chunks are the same however a range is split.
// Small ranges run serially: a parallel region costs more than their work,
// and the coarsest level runs hundreds of iterations. The chunks, and so
// every sum, are the same either way.
template <class F>
void forUnknowns(long long begin, long long end, F&& body) {
    const long long n = end - begin;
    if (n > kSerialBelow) {
        parallelChunks(n, kChunk, [&](long long b, long long e) { body(begin + b, begin + e); });
        return;
    }
    for (long long b = begin; b < end; b += kChunk) body(b, std::min(end, b + kChunk));
}
template <class F>
void forUnknowns(long long n, F&& body) {
    forUnknowns(0, n, body);
}

// One level of the pyramid, dense over its (halved) box. Level 0 is not
// stored; it is read from the caller's planes.
struct Grid {
    int w = 0, h = 0;
    std::vector<uint8_t> cls;
    std::vector<float> px;  // a R G B per pixel, 0..1
};

// Pixel class and values at level 0, read from the planes.
struct Level0 {
    const Input* in;
    Box box;
    int w() const { return box.width(); }
    int h() const { return box.height(); }
    uint8_t cls(int x, int y) const {
        const uint8_t m = in->mask.at(box.x0 + x, box.y0 + y);
        return isKeep(m) ? kK : (isCut(m) ? kC : kU);
    }
    void values(int x, int y, float v[4]) const {
        const uint8_t m = in->mask.at(box.x0 + x, box.y0 + y);
        const uint32_t p = in->src.at(box.x0 + x, box.y0 + y);
        v[0] = alphaOf(m);
        v[1] = float(chR(p)) * (1.0f / 255.0f);
        v[2] = float(chG(p)) * (1.0f / 255.0f);
        v[3] = float(chB(p)) * (1.0f / 255.0f);
    }
};

struct LevelN {
    const Grid* g;
    int w() const { return g->w; }
    int h() const { return g->h; }
    uint8_t cls(int x, int y) const { return g->cls[size_t(y) * g->w + x]; }
    void values(int x, int y, float v[4]) const {
        const float* p = &g->px[(size_t(y) * g->w + x) * 4];
        v[0] = p[0], v[1] = p[1], v[2] = p[2], v[3] = p[3];
    }
};

// Halves a level: averages over the children inside the finer box.
template <class Src>
void coarsen(const Src& fine, Grid& out) {
    out.w = (fine.w() + 1) / 2;
    out.h = (fine.h() + 1) / 2;
    out.cls.assign(size_t(out.w) * out.h, kU);
    out.px.assign(size_t(out.w) * out.h * 4, 0.0f);
    parallelChunks(out.h, 16, [&](long long b, long long e) {
        for (int Y = int(b); Y < int(e); ++Y) {
            for (int X = 0; X < out.w; ++X) {
                float sum[4] = {0, 0, 0, 0};
                int n = 0, keep = 0, cut = 0;
                for (int dy = 0; dy < 2; ++dy) {
                    const int y = 2 * Y + dy;
                    if (y >= fine.h()) break;
                    for (int dx = 0; dx < 2; ++dx) {
                        const int x = 2 * X + dx;
                        if (x >= fine.w()) break;
                        float v[4];
                        fine.values(x, y, v);
                        for (int c = 0; c < 4; ++c) sum[c] += v[c];
                        const uint8_t k = fine.cls(x, y);
                        keep += k == kK;
                        cut += k == kC;
                        ++n;
                    }
                }
                const size_t i = size_t(Y) * out.w + X;
                out.cls[i] = keep == n ? kK : (cut == n ? kC : kU);
                for (int c = 0; c < 4; ++c) out.px[i * 4 + c] = sum[c] / float(n);
            }
        }
    });
}

template <class Src>
long long countUnknowns(const Src& lv) {
    const long long chunks = (lv.h() + 15) / 16;
    std::vector<long long> part(size_t(chunks), 0);
    parallelChunks(lv.h(), 16, [&](long long b, long long e) {
        long long n = 0;
        for (int y = int(b); y < int(e); ++y)
            for (int x = 0; x < lv.w(); ++x) n += lv.cls(x, y) == kU;
        part[size_t(b / 16)] = n;
    });
    long long n = 0;
    for (long long v : part) n += v;
    return n;
}

// An array whose every element the owner writes before reading, in parallel
// loops: allocation leaves it uninitialised instead of zeroing it serially
// (hundreds of megabytes on a big picture).
template <class T>
struct Buffer {
    std::unique_ptr<T[]> v;
    void allocate(size_t n) { v = std::make_unique_for_overwrite<T[]>(n); }
    T* data() { return v.get(); }
    const T* data() const { return v.get(); }
    T& operator[](size_t i) { return v[i]; }
    const T& operator[](size_t i) const { return v[i]; }
};

// The linear system of one level.
struct System {
    int w = 0, h = 0;
    std::unique_ptr<int32_t[]> map;  // grid pixel -> unknown, or -1
    long long n = 0;
    Buffer<int32_t> pix;       // unknown -> grid pixel
    Buffer<int32_t> nb;        // 4 per unknown; the unknown itself when the edge is absent
    Buffer<float> wt;          // 8 per unknown (4 F, 4 B); 0 when the edge is absent
    Buffer<float> m;           // m00 m01 m11 1/det per unknown
    Buffer<float> x, r, p, q;  // 8 lanes per unknown (lanes 3 and 7 stay 0)
};

size_t bytesPerUnknown() {
    return 4 + 16 + 32 + 16 + 4 * 32;
}

// Numbers the unknowns row-major and fills map/pix; beat() runs between the
// two passes. Returns false when beat() does.
template <class Src, class Beat>
bool numberUnknowns(const Src& lv, System& s, Beat&& beat) {
    s.w = lv.w();
    s.h = lv.h();
    // Every entry is written below, in parallel: no serial fill first.
    s.map = std::make_unique_for_overwrite<int32_t[]>(size_t(s.w) * s.h);
    const long long chunks = (s.h + 15) / 16;
    std::vector<long long> start(size_t(chunks) + 1, 0);
    parallelChunks(s.h, 16, [&](long long b, long long e) {
        long long n = 0;
        for (int y = int(b); y < int(e); ++y)
            for (int x = 0; x < s.w; ++x) n += lv.cls(x, y) == kU;
        start[size_t(b / 16) + 1] = n;
    });
    for (size_t c = 1; c < start.size(); ++c) start[c] += start[c - 1];
    if (!beat()) return false;
    s.n = start.back();
    s.pix.allocate(size_t(s.n));
    parallelChunks(s.h, 16, [&](long long b, long long e) {
        long long k = start[size_t(b / 16)];
        for (int y = int(b); y < int(e); ++y)
            for (int x = 0; x < s.w; ++x) {
                const int32_t g = int32_t(size_t(y) * s.w + x);
                if (lv.cls(x, y) == kU) {
                    s.map[size_t(g)] = int32_t(k);
                    s.pix[size_t(k)] = g;
                    ++k;
                } else {
                    s.map[size_t(g)] = -1;
                }
            }
    });
    return true;
}

// Starting guess of every unknown: bilinear from the coarser solution, or
// F = B = I at the coarsest level.
template <class Src>
void startingGuess(const Src& lv, const System* coarse, System& s, long long b0, long long e0) {
    forUnknowns(b0, e0, [&](long long b, long long e) {
        for (long long i = b; i < e; ++i) {
            float* xi = &s.x[size_t(i) * 8];
            const int g = s.pix[size_t(i)], x = g % s.w, y = g / s.w;
            if (!coarse) {
                float v[4];
                lv.values(x, y, v);
                for (int c = 0; c < 3; ++c) xi[c] = xi[4 + c] = v[1 + c];
                xi[3] = xi[7] = 0.0f;
                continue;
            }
            // Fine pixel centre in coarse pixel units.
            const float u = 0.5f * float(x) - 0.25f, t = 0.5f * float(y) - 0.25f;
            const int X0 = int(std::floor(u)), Y0 = int(std::floor(t));
            const float fx = u - float(X0), fy = t - float(Y0);
            float acc[8] = {0, 0, 0, 0, 0, 0, 0, 0}, wsum = 0.0f;
            for (int dy = 0; dy < 2; ++dy) {
                const int Y = Y0 + dy;
                if (Y < 0 || Y >= coarse->h) continue;
                const float wy = dy ? fy : 1.0f - fy;
                for (int dx = 0; dx < 2; ++dx) {
                    const int X = X0 + dx;
                    if (X < 0 || X >= coarse->w) continue;
                    const int32_t k = coarse->map[size_t(Y) * coarse->w + X];
                    if (k < 0) continue;
                    const float wgt = wy * (dx ? fx : 1.0f - fx);
                    const float* cx = &coarse->x[size_t(k) * 8];
                    for (int c = 0; c < 8; ++c) acc[c] += wgt * cx[c];
                    wsum += wgt;
                }
            }
            // The parent of a COMPUTE pixel is COMPUTE, and it is one of the
            // four with weight >= 1/16, so wsum > 0.
            for (int c = 0; c < 8; ++c) xi[c] = acc[c] / wsum;
        }
    });
}

// Edges, diagonal blocks and the right-hand side (into r), then r -= A x.
template <class Src>
void assemble(const Src& lv, System& s, long long b0, long long e0) {
    forUnknowns(b0, e0, [&](long long b, long long e) {
        static const int dxs[4] = {-1, 1, 0, 0}, dys[4] = {0, 0, -1, 1};
        for (long long i = b; i < e; ++i) {
            const int g = s.pix[size_t(i)], x = g % s.w, y = g / s.w;
            float v[4];
            lv.values(x, y, v);
            const float a = v[0], ia = 1.0f - a;
            float dF = kLambda, dB = kLambda;
            float* ri = &s.r[size_t(i) * 8];
            const float* xi = &s.x[size_t(i) * 8];
            for (int c = 0; c < 3; ++c) {
                ri[c] = a * v[1 + c] + kLambda * xi[c];
                ri[4 + c] = ia * v[1 + c] + kLambda * xi[4 + c];
            }
            ri[3] = ri[7] = 0.0f;
            for (int k = 0; k < 4; ++k) {
                const int nx = x + dxs[k], ny = y + dys[k];
                int32_t j = int32_t(i);
                float wjF = 0.0f, wjB = 0.0f;
                if (nx >= 0 && ny >= 0 && nx < s.w && ny < s.h) {
                    float u[4];
                    lv.values(nx, ny, u);
                    const float da = std::fabs(a - u[0]);
                    const float wF = kEpsF + kGammaF * da, wB = kEpsB + kGammaB * da;
                    const uint8_t cl = lv.cls(nx, ny);
                    if (cl == kU) {
                        j = s.map[size_t(ny) * s.w + nx];
                        wjF = wF;
                        wjB = wB;
                        dF += wF;
                        dB += wB;
                    } else if (cl == kK) {
                        dF += wF;
                        for (int c = 0; c < 3; ++c) ri[c] += wF * u[1 + c];
                    } else {
                        dB += wB;
                        for (int c = 0; c < 3; ++c) ri[4 + c] += wB * u[1 + c];
                    }
                }
                s.nb[size_t(i) * 4 + k] = j;
                s.wt[size_t(i) * 8 + k] = wjF;
                s.wt[size_t(i) * 8 + 4 + k] = wjB;
            }
            float* mi = &s.m[size_t(i) * 4];
            mi[0] = a * a + dF;
            mi[1] = a * ia;
            mi[2] = ia * ia + dB;
            mi[3] = 1.0f / (mi[0] * mi[2] - mi[1] * mi[1]);
        }
    });
}

// q = A v for unknowns [b, e); returns per-channel <v, q> in dot[0..2].
inline void applyA(const System& s, const float* v, float* q, long long b, long long e,
                   double dot[3]) {
    for (long long i = b; i < e; ++i) {
        const float* mi = &s.m[size_t(i) * 4];
        const float* vi = v + size_t(i) * 8;
        float out[8];
        for (int c = 0; c < 4; ++c) {
            out[c] = mi[0] * vi[c] + mi[1] * vi[4 + c];
            out[4 + c] = mi[1] * vi[c] + mi[2] * vi[4 + c];
        }
        const float* wi = &s.wt[size_t(i) * 8];
        for (int k = 0; k < 4; ++k) {
            const float* vj = v + size_t(s.nb[size_t(i) * 4 + k]) * 8;
            for (int c = 0; c < 4; ++c) {
                out[c] -= wi[k] * vj[c];
                out[4 + c] -= wi[4 + k] * vj[4 + c];
            }
        }
        float* qi = q + size_t(i) * 8;
        for (int c = 0; c < 8; ++c) qi[c] = out[c];
        if (dot)
            for (int c = 0; c < 3; ++c)
                dot[c] += double(vi[c]) * out[c] + double(vi[4 + c]) * out[4 + c];
    }
}

// z = M^-1 r for one unknown (the 2x2 diagonal block, shared by the channels).
inline void precondition(const float* mi, const float* ri, float* zi) {
    for (int c = 0; c < 4; ++c) {
        zi[c] = mi[3] * (mi[2] * ri[c] - mi[1] * ri[4 + c]);
        zi[4 + c] = mi[3] * (mi[0] * ri[4 + c] - mi[1] * ri[c]);
    }
}

// Sums per-chunk partials in chunk order.
struct Partials {
    long long chunks;
    std::vector<double> v;  // 8 per chunk
    explicit Partials(long long n) : chunks((n + kChunk - 1) / kChunk), v(size_t(chunks) * 8) {}
    double* at(long long begin) { return &v[size_t(begin / kChunk) * 8]; }
    void clear() { std::fill(v.begin(), v.end(), 0.0); }
    void total(double out[8]) const {
        for (int c = 0; c < 8; ++c) out[c] = 0.0;
        for (long long k = 0; k < chunks; ++k)
            for (int c = 0; c < 8; ++c) out[c] += v[size_t(k) * 8 + c];
    }
};

// Preconditioned CG on one level, starting from s.x with s.r = b - A x (p and
// q allocated).
// Returns false when cancelled.
bool solveLevel(System& s, int maxIters, Progress& pr, double& done, double total,
                double fractionBase, double fractionSpan) {
    Partials part(s.n);

    // p = z = M^-1 r, rz and |r|^2 per channel.
    part.clear();
    forUnknowns(s.n, [&](long long b, long long e) {
        double* d = part.at(b);
        for (long long i = b; i < e; ++i) {
            const float* ri = &s.r[size_t(i) * 8];
            float* pi = &s.p[size_t(i) * 8];
            precondition(&s.m[size_t(i) * 4], ri, pi);
            for (int c = 0; c < 3; ++c) {
                d[c] += double(ri[c]) * pi[c] + double(ri[4 + c]) * pi[4 + c];
                d[4 + c] += double(ri[c]) * ri[c] + double(ri[4 + c]) * ri[4 + c];
            }
        }
    });
    double sums[8];
    part.total(sums);
    double rz[3] = {sums[0], sums[1], sums[2]};
    const double r0 = sums[4] + sums[5] + sums[6];
    if (!(r0 > 0.0)) return true;

    for (int it = 0; it < maxIters; ++it) {
        part.clear();
        forUnknowns(s.n, [&](long long b, long long e) {
            applyA(s, s.p.data(), s.q.data(), b, e, part.at(b));
        });
        part.total(sums);
        float alpha[8] = {0, 0, 0, 0, 0, 0, 0, 0};
        for (int c = 0; c < 3; ++c)
            alpha[c] = alpha[4 + c] = sums[c] > 0.0 ? float(rz[c] / sums[c]) : 0.0f;

        part.clear();
        forUnknowns(s.n, [&](long long b, long long e) {
            double* d = part.at(b);
            for (long long i = b; i < e; ++i) {
                float* xi = &s.x[size_t(i) * 8];
                float* ri = &s.r[size_t(i) * 8];
                const float* pi = &s.p[size_t(i) * 8];
                const float* qi = &s.q[size_t(i) * 8];
                for (int c = 0; c < 8; ++c) {
                    xi[c] += alpha[c] * pi[c];
                    ri[c] -= alpha[c] * qi[c];
                }
                float zi[8];
                precondition(&s.m[size_t(i) * 4], ri, zi);
                for (int c = 0; c < 3; ++c) {
                    d[c] += double(ri[c]) * zi[c] + double(ri[4 + c]) * zi[4 + c];
                    d[4 + c] += double(ri[c]) * ri[c] + double(ri[4 + c]) * ri[4 + c];
                }
            }
        });
        part.total(sums);
        done += double(s.n);
        const double rr = sums[4] + sums[5] + sums[6];
        if (rr <= kTolerance * kTolerance * r0) break;
        if (it + 1 == maxIters) break;

        float beta[8] = {0, 0, 0, 0, 0, 0, 0, 0};
        for (int c = 0; c < 3; ++c) {
            beta[c] = beta[4 + c] = rz[c] > 0.0 ? float(sums[c] / rz[c]) : 0.0f;
            rz[c] = sums[c];
        }
        forUnknowns(s.n, [&](long long b, long long e) {
            for (long long i = b; i < e; ++i) {
                float* pi = &s.p[size_t(i) * 8];
                float zi[8];
                precondition(&s.m[size_t(i) * 4], &s.r[size_t(i) * 8], zi);
                for (int c = 0; c < 8; ++c) pi[c] = zi[c] + beta[c] * pi[c];
            }
        });
        if (!pr.report(fractionBase + fractionSpan * std::min(1.0, done / total), false))
            return false;
    }
    if (!pr.report(fractionBase + fractionSpan * std::min(1.0, done / total), true)) return false;
    return true;
}

template <class Src>
bool buildAndSolve(const Src& lv, const System* coarse, System& s, int iters, Progress& pr,
                   double& done, double total, double fractionBase, double fractionSpan) {
    // The building steps each pass over the level once; a heartbeat between
    // them keeps the reports coming on big pictures.
    auto beat = [&] {
        return pr.report(fractionBase + fractionSpan * std::min(1.0, done / total), false);
    };
    // Runs step over the unknowns in slices of about a million, with a
    // heartbeat after each.
    auto sliced = [&](auto&& step) {
        for (long long b = 0; b < s.n; b += kSlice) {
            step(b, std::min(s.n, b + kSlice));
            if (!beat()) return false;
        }
        return true;
    };
    if (!numberUnknowns(lv, s, beat) || !beat()) return false;
    const size_t n = size_t(s.n);
    s.x.allocate(n * 8);
    s.nb.allocate(n * 4);
    s.wt.allocate(n * 8);
    s.m.allocate(n * 4);
    s.r.allocate(n * 8);
    s.p.allocate(n * 8);
    s.q.allocate(n * 8);
    if (!sliced([&](long long b, long long e) { startingGuess(lv, coarse, s, b, e); }))
        return false;
    if (!sliced([&](long long b, long long e) { assemble(lv, s, b, e); })) return false;
    // r = b - A x, with q as scratch for A x (every x is set by now).
    if (!sliced([&](long long b0, long long e0) {
            forUnknowns(b0, e0, [&](long long b, long long e) {
                applyA(s, s.x.data(), s.q.data(), b, e, nullptr);
                for (size_t k = size_t(b) * 8; k < size_t(e) * 8; ++k) s.r[k] -= s.q[k];
            });
        }))
        return false;
    return solveLevel(s, iters, pr, done, total, fractionBase, fractionSpan);
}

}  // namespace

int multiLevelSolve(const Input& in, Result& out, Progress& pr, double fractionBase,
                    double fractionSpan) {
    const int W = in.src.width, H = in.src.height;
    Level0 l0{&in, in.band.grown(kMargin, W, H)};

    // Grid pixels and unknowns are numbered in 32 bits.
    if (l0.box.area() >= (1ll << 31)) {
        setLastError("foreground recovery: region too large");
        return VX_ERR_TOO_LARGE;
    }
    // Budget: level-0 map and unknowns, the pyramid (a third of level 0 in
    // pixels, a third again in unknowns), and the result.
    const long long n0 = countUnknowns(l0);
    const double need = double(l0.box.area()) * (4.0 + 17.0 / 3.0 + 4.0 / 3.0) +
                        double(n0) * double(bytesPerUnknown()) * (1.0 + 1.0 / 3.0) +
                        double(in.band.area()) * 4.0;
    if (need > double(memoryBudgetBytes())) {
        setLastError("foreground recovery needs more memory than the budget");
        return VX_ERR_TOO_LARGE;
    }
    if (!pr.report(fractionBase + 0.02 * fractionSpan, false)) return VX_CANCELLED;

    // Pyramid, finest first: grids[k] is level k + 1.
    std::vector<Grid> grids;
    std::vector<long long> counts{n0};
    for (long long n = n0; n > kCoarsest;) {
        Grid g;
        if (grids.empty()) {
            if (l0.w() < 4 || l0.h() < 4) break;
            coarsen(l0, g);
        } else {
            if (grids.back().w < 4 || grids.back().h < 4) break;
            coarsen(LevelN{&grids.back()}, g);
        }
        grids.push_back(std::move(g));
        n = countUnknowns(LevelN{&grids.back()});
        counts.push_back(n);
        if (!pr.report(fractionBase + 0.05 * fractionSpan, false)) return VX_CANCELLED;
    }
    if (!pr.report(fractionBase + 0.05 * fractionSpan, false)) return VX_CANCELLED;

    const int levels = int(grids.size()) + 1;
    auto itersOf = [&](int level) {
        if (level == levels - 1) return kItersCoarsest;
        return level == 0 ? kItersFinest : kItersLevel;
    };
    double total = 0.0, done = 0.0;
    for (int k = 0; k < levels; ++k) total += double(counts[size_t(k)]) * itersOf(k);
    const double base = fractionBase + 0.05 * fractionSpan, span = 0.93 * fractionSpan;

    System coarse, fine;
    for (int k = levels - 1; k >= 0; --k) {
        const System* prev = k == levels - 1 ? nullptr : &coarse;
        bool ok;
        if (k == 0)
            ok = buildAndSolve(l0, prev, fine, itersOf(k), pr, done, total, base, span);
        else
            ok = buildAndSolve(LevelN{&grids[size_t(k - 1)]}, prev, fine, itersOf(k), pr, done,
                               total, base, span);
        if (!ok) return VX_CANCELLED;
        if (k > 0) grids.resize(size_t(k - 1));  // level k's grid is no longer needed
        std::swap(coarse, fine);
        fine = System{};
    }
    grids.clear();

    // coarse now holds level 0. Write the region's COMPUTE pixels. Pixels
    // near opaque take the compositing residual into F, F += a^8 (I - aF -
    // (1-a)B): an opaque pixel is its own foreground colour, as the
    // compositing equation demands, while the smooth solution stands where
    // alpha is low and the data say little about F. Then F goes into the
    // range the equation allows for some background (feasibleForeground):
    // nothing in the solve keeps the background that would explain a pixel
    // with its F inside 0..1, and where the smooth F is off, a near-opaque
    // pixel would end far from its own colour (by up to 66 levels at true
    // alpha >= 0.9 on the alphamatting scenes, where the bound is 28).
    const System& s = coarse;
    out.band = in.band;
    out.colour.assign(size_t(in.band.area()), 0u);
    parallelChunks(in.band.height(), 32, [&](long long b, long long e) {
        for (long long j = b; j < e; ++j) {
            const int y = in.band.y0 + int(j);
            uint32_t* o = out.colour.data() + size_t(j) * in.band.width();
            for (int x = in.band.x0; x < in.band.x1; ++x) {
                const int32_t k = s.map[size_t(y - l0.box.y0) * s.w + size_t(x - l0.box.x0)];
                if (k < 0) continue;
                const float* xi = &s.x[size_t(k) * 8];
                float v[4];
                l0.values(x - l0.box.x0, y - l0.box.y0, v);
                const float a = v[0], a2 = a * a, a4 = a2 * a2, a8 = a4 * a4;
                int q[3];
                for (int c = 0; c < 3; ++c) {
                    const float r = v[1 + c] - a * xi[c] - (1.0f - a) * xi[4 + c];
                    const float f =
                        feasibleForeground((xi[c] + a8 * r) * 255.0f, v[1 + c] * 255.0f, a);
                    q[c] = int(f + 0.5f);
                }
                o[x - in.band.x0] = packARGB(255, q[0], q[1], q[2]);
            }
        }
    });
    return VX_OK;
}

}  // namespace recover
}  // namespace vx
