// Closed-form matting solve: the matting Laplacian of 3x3 windows assembled
// as a 5x5 stencil per unknown pixel, solved with Jacobi-preconditioned
// conjugate gradients, coarse to fine (each level's solution, upsampled,
// starts the next finer level).
#include <algorithm>
#include <cmath>
#include <memory>

#include "matting.h"

namespace vx::matting {

void Progress::report(int done, bool force) {
    if (!m_cb || std::this_thread::get_id() != m_owner) return;
    m_done = std::max(m_done, std::clamp(done, 0, 1000));
    auto now = std::chrono::steady_clock::now();
    if (!force && m_started && now - m_last < std::chrono::milliseconds(50)) return;
    m_started = true;
    m_last = now;
    m_cb(m_done, 1000, m_user);
}

size_t estimateMemory(size_t pixels, size_t unknowns) {
    // Per domain pixel: the problem itself (~26 bytes) plus the larger of the
    // sampling state (~72) and the solver's window statistics and grids
    // (~70). Per unknown: the stencil (100), its right-hand side and diagonal,
    // the CG vectors and indices (~40). Coarser levels add about a third.
    const size_t perPixel = 26 + 72, perUnknown = 100 + 40;
    return (pixels * perPixel + unknowns * perUnknown) * 4 / 3;
}

namespace {

constexpr int kStencil = 25;  // offsets (-2..2)^2 of the 3x3-window Laplacian

// Deterministic parallel sum of f(begin, end) over fixed chunks of [0, n).
template <class F>
double chunkedSum(long long n, long long chunk, F&& f) {
    if (n <= 0) return 0.0;
    const long long chunks = (n + chunk - 1) / chunk;
    std::vector<double> part(size_t(chunks), 0.0);
    parallelChunks(n, chunk,
                   [&](long long b0, long long b1) { part[size_t(b0 / chunk)] = f(b0, b1); });
    double s = 0.0;
    for (double v : part) s += v;
    return s;
}

double dot(const float* a, const float* b, long long n) {
    return chunkedSum(n, 8192, [&](long long b0, long long b1) {
        double s = 0.0;
        for (long long i = b0; i < b1; ++i) s += double(a[i]) * double(b[i]);
        return s;
    });
}

// 3x3 symmetric inverse; m = (xx, xy, xz, yy, yz, zz).
inline void invertSym3(const double m[6], double out[6]) {
    const double a = m[0], b = m[1], c = m[2], d = m[3], e = m[4], f = m[5];
    const double A = d * f - e * e, B = c * e - b * f, C = b * e - c * d;
    const double D = a * f - c * c, E = b * c - a * e, F = a * d - b * b;
    double det = a * A + b * B + c * C;
    if (std::fabs(det) < 1e-30) det = det < 0 ? -1e-30 : 1e-30;
    const double inv = 1.0 / det;
    out[0] = A * inv;
    out[1] = B * inv;
    out[2] = C * inv;
    out[3] = D * inv;
    out[4] = E * inv;
    out[5] = F * inv;
}

struct Level {
    Problem p;
    std::vector<int> unknownIndex;  // grid position of each unknown
};

}  // namespace

// Builds the next coarser problem: 2x2 blocks; a block is known only when
// all its pixels are, with their mean value. Known children of a mixed block
// become data for it, so the coarse solve sees where KEEP and CUT lie.
Problem coarsen(const Problem& f, Progress& progress) {
    Problem c;
    c.width = (f.width + 1) / 2;
    c.height = (f.height + 1) / 2;
    const size_t n = c.size();
    c.rgb.assign(3 * n, 0.0f);
    c.kind.assign(n, kUnknown);
    c.value.assign(n, 0.0f);
    c.prior.assign(n, 0.0f);
    c.conf.assign(n, 0.0f);
    c.sampleClass.assign(n, 0);
    parallelChunks(c.height, 16, [&](long long y0, long long y1) {
        progress.tick();
        for (int y = int(y0); y < int(y1); ++y)
            for (int x = 0; x < c.width; ++x) {
                const size_t ci = size_t(y) * c.width + x;
                float rgb[3] = {0, 0, 0};
                int count = 0, known = 0;
                uint8_t cls = 0xFF;
                float knownSum = 0, dataW = 0, dataSum = 0, valueSum = 0;
                for (int dy = 0; dy < 2; ++dy)
                    for (int dx = 0; dx < 2; ++dx) {
                        const int fx = 2 * x + dx, fy = 2 * y + dy;
                        if (fx >= f.width || fy >= f.height) continue;
                        const size_t fi = size_t(fy) * f.width + fx;
                        for (int k = 0; k < 3; ++k) rgb[k] += f.rgb[3 * fi + k];
                        ++count;
                        valueSum += f.value[fi];
                        cls = cls == 0xFF || cls == f.sampleClass[fi] ? f.sampleClass[fi] : 0;
                        if (f.kind[fi] == kKnown) {
                            ++known;
                            knownSum += f.value[fi];
                            dataW += 1.0f;
                            dataSum += f.value[fi];
                        } else {
                            dataW += f.conf[fi];
                            dataSum += f.conf[fi] * f.prior[fi];
                        }
                    }
                for (int k = 0; k < 3; ++k) c.rgb[3 * ci + k] = rgb[k] / float(count);
                if (known == count) {
                    c.kind[ci] = kKnown;
                    c.value[ci] = knownSum / float(count);
                    c.sampleClass[ci] = cls == 0xFF ? 0 : cls;
                } else {
                    c.value[ci] = valueSum / float(count);
                    c.conf[ci] = dataW / float(count);
                    c.prior[ci] = dataW > 0 ? dataSum / dataW : 0.5f;
                }
            }
    });
    return c;
}

namespace {

// Solves one level in place, starting from p.value on the unknown pixels.
void solveLevel(Problem& p, const SolveParams& sp, int maxIterations, Progress& progress,
                int progressFrom, int progressTo) {
    const int W = p.width, H = p.height;
    const size_t N = p.size();
    std::vector<int> unk;
    unk.reserve(N / 4);
    for (size_t i = 0; i < N; ++i) {
        if ((i & 0xFFFF) == 0) progress.tick();
        if (p.kind[i] == kUnknown) unk.push_back(int(i));
    }
    const long long U = (long long)unk.size();
    if (U == 0) return;
    // One thread per ~8k unknowns: below that the loops are too short to
    // pay for waking more.
    ThreadCap cap(U, 8192);

    // Window statistics for every window fully inside the domain: mean colour
    // and inverse of (covariance + eps/9 I). The inverses and the products
    // with them stay in double: where a window's colours are collinear (any
    // clean blend of two colours) entries reach the order of 9/eps, and float
    // rounding alone then makes the Laplacian unsymmetric and indefinite,
    // which stalls the conjugate gradients (wrong, non-monotone alpha).
    const int nWin = 9;
    // Left uninitialised: only entries of valid centres are written and read,
    // and zeroing hundreds of megabytes on large pictures costs real time.
    std::unique_ptr<float[]> mean(new float[3 * N]);
    std::unique_ptr<double[]> invCov(new double[6 * N]);
    std::vector<uint8_t> validCenter(N, 0);
    const double epsW = double(sp.epsilon) / nWin;
    parallelChunks(H, 8, [&](long long y0, long long y1) {
        progress.tick();
        for (int y = int(y0); y < int(y1); ++y) {
            if (y < 1 || y > H - 2) continue;
            for (int x = 1; x <= W - 2; ++x) {
                const size_t c = size_t(y) * W + x;
                // Only windows that touch an unknown pixel matter.
                bool any = false;
                for (int dy = -1; dy <= 1 && !any; ++dy)
                    for (int dx = -1; dx <= 1; ++dx)
                        if (p.kind[c + ptrdiff_t(dy) * W + dx] == kUnknown) {
                            any = true;
                            break;
                        }
                if (!any) continue;
                double s[3] = {0, 0, 0}, ss[6] = {0, 0, 0, 0, 0, 0};
                for (int dy = -1; dy <= 1; ++dy)
                    for (int dx = -1; dx <= 1; ++dx) {
                        const float* q = &p.rgb[3 * (c + ptrdiff_t(dy) * W + dx)];
                        s[0] += q[0];
                        s[1] += q[1];
                        s[2] += q[2];
                        ss[0] += double(q[0]) * q[0];
                        ss[1] += double(q[0]) * q[1];
                        ss[2] += double(q[0]) * q[2];
                        ss[3] += double(q[1]) * q[1];
                        ss[4] += double(q[1]) * q[2];
                        ss[5] += double(q[2]) * q[2];
                    }
                const double m0 = s[0] / nWin, m1 = s[1] / nWin, m2 = s[2] / nWin;
                double cov[6] = {ss[0] / nWin - m0 * m0 + epsW, ss[1] / nWin - m0 * m1,
                                 ss[2] / nWin - m0 * m2,        ss[3] / nWin - m1 * m1 + epsW,
                                 ss[4] / nWin - m1 * m2,        ss[5] / nWin - m2 * m2 + epsW};
                mean[3 * c] = float(m0);
                mean[3 * c + 1] = float(m1);
                mean[3 * c + 2] = float(m2);
                invertSym3(cov, &invCov[6 * c]);
                validCenter[c] = 1;
            }
        }
    });

    // Stencil rows of the unknown pixels, stored by stencil offset (entry o of
    // unknown u at coefT[o * U + u]) so that the product below runs over
    // contiguous memory. Each row is summed window by window in a fixed order,
    // in double, from a local copy of the pixel's 5x5 neighbourhood.
    std::vector<float> coefT(size_t(U) * kStencil);
    std::vector<float> rhs(static_cast<size_t>(U), 0.0f), diag(static_cast<size_t>(U), 0.0f);
    parallelChunks(U, 1024, [&](long long u0, long long u1) {
        progress.tick();
        for (long long u = u0; u < u1; ++u) {
            const int i = unk[size_t(u)];
            const int x = i % W, y = i / W;
            // Colours around i; entries outside the domain are never read
            // (every valid window lies inside it).
            double blk[kStencil][3];
            for (int o = 0; o < kStencil; ++o) {
                const int jx = x + o % 5 - 2, jy = y + o / 5 - 2;
                const bool inside = jx >= 0 && jy >= 0 && jx < W && jy < H;
                const float* Ij = inside ? &p.rgb[3 * (size_t(jy) * W + jx)] : nullptr;
                for (int c = 0; c < 3; ++c) blk[o][c] = inside ? Ij[c] : 0.0;
            }
            double acc[kStencil] = {};
            for (int wy = 0; wy < 3; ++wy) {
                const int ky = y + wy - 1;
                if (ky < 1 || ky > H - 2) continue;
                for (int wx = 0; wx < 3; ++wx) {
                    const int kx = x + wx - 1;
                    if (kx < 1 || kx > W - 2) continue;
                    const size_t k = size_t(ky) * W + kx;
                    if (!validCenter[k]) continue;
                    const double m0 = mean[3 * k], m1 = mean[3 * k + 1], m2 = mean[3 * k + 2];
                    const double* D = &invCov[6 * k];
                    const double d0 = blk[12][0] - m0, d1 = blk[12][1] - m1, d2 = blk[12][2] - m2;
                    const double v0 = D[0] * d0 + D[1] * d1 + D[2] * d2;
                    const double v1 = D[1] * d0 + D[3] * d1 + D[4] * d2;
                    const double v2 = D[2] * d0 + D[4] * d1 + D[5] * d2;
                    acc[12] += 1.0;
                    for (int ey = 0; ey < 3; ++ey)
                        for (int ex = 0; ex < 3; ++ex) {
                            const int o = (wy + ey) * 5 + wx + ex;
                            const double g = v0 * (blk[o][0] - m0) + v1 * (blk[o][1] - m1) +
                                             v2 * (blk[o][2] - m2);
                            acc[o] -= (1.0 + g) * (1.0 / nWin);
                        }
                }
            }
            // Known neighbours move to the right-hand side.
            double b = 0.0;
            for (int o = 0; o < kStencil; ++o) {
                if (o == 12 || acc[o] == 0.0) continue;
                const size_t j = size_t(i + (o / 5 - 2) * W + (o % 5 - 2));
                if (p.kind[j] == kKnown) {
                    b -= acc[o] * p.value[j];
                    acc[o] = 0.0;
                }
            }
            // Data term, plus a faint pull to the prior (or to 0.5 without
            // data) that keeps pixels with no path to a constraint solvable.
            const float w = sp.lambda * p.conf[size_t(i)] + 1e-5f;
            const float target = p.conf[size_t(i)] > 0.0f ? p.prior[size_t(i)] : 0.5f;
            acc[12] += w;
            b += double(w) * target;
            for (int o = 0; o < kStencil; ++o)
                coefT[size_t(o) * size_t(U) + size_t(u)] = float(acc[o]);
            rhs[size_t(u)] = float(b);
            diag[size_t(u)] = std::max(float(acc[12]), 1e-8f);
        }
    });
    mean.reset();
    invCov.reset();

    // Offsets of the stencil in the grid.
    int off[kStencil];
    for (int o = 0; o < kStencil; ++o) off[o] = (o / 5 - 2) * W + (o % 5 - 2);

    // Conjugate gradients on the unknowns; the search direction lives on the
    // grid (zero on known pixels) so the stencil can gather from it.
    const size_t nU = size_t(U);
    std::vector<float> xv(nU), r(nU), z(nU), q(nU);
    // Padded by two rows and two pixels on both ends: stencil offsets of
    // pixels at the domain edge point outside it (their coefficients are 0).
    const size_t pad = 2 * size_t(W) + 2;
    std::vector<float> pgStore(N + 2 * pad, 0.0f);
    float* pg = pgStore.data() + pad;
    for (long long u = 0; u < U; ++u) xv[size_t(u)] = p.value[size_t(unk[size_t(u)])];

    // Coefficients by stencil offset and unknowns grouped in row runs, so the
    // product is a set of contiguous, vectorisable multiply-adds per run.
    struct Run {
        int u0, len;
    };
    std::vector<Run> runs;
    for (long long u = 0; u < U;) {
        long long e = u + 1;
        while (e < U && unk[size_t(e)] == unk[size_t(e - 1)] + 1 && e - u < 512) ++e;
        runs.push_back(Run{int(u), int(e - u)});
        u = e;
    }
    const long long nRuns = (long long)runs.size();
    // out = A * grd on the unknowns; returns sum(weights[u] * out[u]) when
    // weights is given (fused dot product, summed in fixed chunk order).
    auto applyA = [&](const float* grd, std::vector<float>& out, const float* weights) {
        return chunkedSum(nRuns, 64, [&](long long r0, long long r1) {
            double acc = 0.0;
            for (long long ri = r0; ri < r1; ++ri) {
                const int u0 = runs[size_t(ri)].u0, len = runs[size_t(ri)].len;
                float* dst = &out[size_t(u0)];
                const float* g0 = grd + unk[size_t(u0)];
                // Blocks of 16 keep the sums in registers across the 25 taps.
                int k0 = 0;
                for (; k0 + 16 <= len; k0 += 16) {
                    float sum[16] = {};
                    for (int o = 0; o < kStencil; ++o) {
                        const float* c = &coefT[size_t(o) * size_t(U) + size_t(u0 + k0)];
                        const float* g = g0 + off[o] + k0;
                        for (int k = 0; k < 16; ++k) sum[k] += c[k] * g[k];
                    }
                    for (int k = 0; k < 16; ++k) dst[k0 + k] = sum[k];
                }
                for (int k = k0; k < len; ++k) {
                    float sum = 0.0f;
                    for (int o = 0; o < kStencil; ++o)
                        sum += coefT[size_t(o) * size_t(U) + size_t(u0 + k)] * g0[off[o] + k];
                    dst[k] = sum;
                }
                if (weights)
                    for (int k = 0; k < len; ++k) acc += double(weights[u0 + k]) * dst[k];
            }
            return acc;
        });
    };
    auto scatter = [&](const std::vector<float>& v) {
        parallelChunks(U, 8192, [&](long long u0, long long u1) {
            for (long long u = u0; u < u1; ++u) pg[size_t(unk[size_t(u)])] = v[size_t(u)];
        });
    };

    scatter(xv);
    applyA(pg, q, nullptr);
    for (long long u = 0; u < U; ++u) {
        r[size_t(u)] = rhs[size_t(u)] - q[size_t(u)];
        z[size_t(u)] = r[size_t(u)] / diag[size_t(u)];
    }
    std::vector<float> dir = z;
    scatter(dir);
    double rz = dot(r.data(), z.data(), U);
    double rr = dot(r.data(), r.data(), U);
    const double bnorm = std::sqrt(std::max(dot(rhs.data(), rhs.data(), U), 1e-30));
    for (int it = 0; it < maxIterations; ++it) {
        if (std::sqrt(rr) <= sp.tolerance * bnorm) break;
        const double pq = applyA(pg, q, dir.data());
        if (!(pq > 0.0)) break;
        const float alpha = float(rz / pq);
        // x += alpha p; r -= alpha q; z = M^-1 r; with r.z and r.r fused.
        const long long kChunk = 8192, nChunks = (U + kChunk - 1) / kChunk;
        std::vector<double> partZ(static_cast<size_t>(nChunks)),
            partR(static_cast<size_t>(nChunks));
        parallelChunks(U, kChunk, [&](long long u0, long long u1) {
            double sz = 0.0, sr = 0.0;
            for (long long u = u0; u < u1; ++u) {
                xv[size_t(u)] += alpha * dir[size_t(u)];
                const float ru = r[size_t(u)] - alpha * q[size_t(u)];
                const float zu = ru / diag[size_t(u)];
                r[size_t(u)] = ru;
                z[size_t(u)] = zu;
                sz += double(ru) * zu;
                sr += double(ru) * ru;
            }
            partZ[size_t(u0 / kChunk)] = sz;
            partR[size_t(u0 / kChunk)] = sr;
        });
        double rzNew = 0.0;
        rr = 0.0;
        for (long long c = 0; c < nChunks; ++c) {
            rzNew += partZ[size_t(c)];
            rr += partR[size_t(c)];
        }
        const float beta = float(rzNew / rz);
        rz = rzNew;
        parallelChunks(U, 8192, [&](long long u0, long long u1) {
            for (long long u = u0; u < u1; ++u) {
                const float d = z[size_t(u)] + beta * dir[size_t(u)];
                dir[size_t(u)] = d;
                pg[size_t(unk[size_t(u)])] = d;
            }
        });
        progress.report(progressFrom + (progressTo - progressFrom) * (it + 1) / maxIterations);
    }
    for (long long u = 0; u < U; ++u)
        p.value[size_t(unk[size_t(u)])] = std::clamp(xv[size_t(u)], 0.0f, 1.0f);
}

size_t countUnknown(const Problem& p) {
    return size_t(std::count(p.kind.begin(), p.kind.end(), uint8_t(kUnknown)));
}

}  // namespace

void prolong(const Problem& c, Problem& f) {
    parallelChunks(f.height, 16, [&](long long y0, long long y1) {
        for (int y = int(y0); y < int(y1); ++y) {
            const float cy = std::clamp((y - 0.5f) * 0.5f, 0.0f, float(c.height - 1));
            const int iy = std::min(int(cy), c.height - 2 < 0 ? 0 : c.height - 2);
            const float ty = c.height > 1 ? cy - iy : 0.0f;
            const int iy1 = std::min(iy + 1, c.height - 1);
            for (int x = 0; x < f.width; ++x) {
                const size_t fi = size_t(y) * f.width + x;
                if (f.kind[fi] != kUnknown) continue;
                const float cx = std::clamp((x - 0.5f) * 0.5f, 0.0f, float(c.width - 1));
                const int ix = std::min(int(cx), c.width - 2 < 0 ? 0 : c.width - 2);
                const float tx = c.width > 1 ? cx - ix : 0.0f;
                const int ix1 = std::min(ix + 1, c.width - 1);
                const float a = c.value[size_t(iy) * c.width + ix];
                const float b = c.value[size_t(iy) * c.width + ix1];
                const float d = c.value[size_t(iy1) * c.width + ix];
                const float e = c.value[size_t(iy1) * c.width + ix1];
                f.value[fi] = (a * (1 - tx) + b * tx) * (1 - ty) + (d * (1 - tx) + e * tx) * ty;
            }
        }
    });
}

void solveAlpha(Problem& fine, const SolveParams& sp, Progress& progress, int progressFrom,
                int progressTo) {
    // Pyramid: coarsen while the level still has many unknowns.
    std::vector<std::unique_ptr<Problem>> levels;
    const Problem* cur = &fine;
    for (int l = 1; l < sp.maxLevels; ++l) {
        if (countUnknown(*cur) < size_t(sp.minCoarseUnknowns) || cur->width < 16 ||
            cur->height < 16)
            break;
        levels.push_back(std::make_unique<Problem>(coarsen(*cur, progress)));
        cur = levels.back().get();
    }
    const int span = progressTo - progressFrom;
    int at = progressFrom;
    for (int l = int(levels.size()) - 1; l >= 0; --l) {
        Problem& c = *levels[size_t(l)];
        const int next = at + span / (2 * int(levels.size()));
        solveLevel(c, sp, sp.coarseIterations, progress, at, next);
        at = next;
        Problem& f = l == 0 ? fine : *levels[size_t(l - 1)];
        prolong(c, f);
    }
    solveLevel(fine, sp, sp.fineIterations, progress, at, progressTo);
}

}  // namespace vx::matting
