// Closed-form matting solve: the matting Laplacian of 3x3 windows assembled
// as a 5x5 stencil per unknown pixel, solved with Jacobi-preconditioned
// conjugate gradients, coarse to fine (each level's solution, upsampled,
// starts the next finer level).
#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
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
    // (~70, the product's accumulator included). Per unknown: the stencil's
    // forward half (48 per unknown where the domain is sparse; 48 per domain
    // pixel where at least 40 % of it is unknown, so at most 120 per
    // unknown), its right-hand side and diagonal, the CG vectors and indices
    // (~40). Coarser levels add about a third.
    const size_t perPixel = 26 + 72, perUnknown = 120 + 40;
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

// Sum of a[i] * b[i] over [0, n) in eight interleaved lanes: a single
// running sum is one dependency chain the compiler may not reorder, the lanes
// are independent and vectorise. The lane order is fixed, so the result
// still does not depend on the thread count.
inline double laneDot(const float* a, const float* b, long long n) {
    double s[8] = {};
    long long i = 0;
    for (; i + 8 <= n; i += 8)
        for (int k = 0; k < 8; ++k) s[k] += double(a[i + k]) * double(b[i + k]);
    for (int k = 0; i < n; ++i, ++k) s[k] += double(a[i]) * double(b[i]);
    return ((s[0] + s[1]) + (s[2] + s[3])) + ((s[4] + s[5]) + (s[6] + s[7]));
}

// Zeroes n floats in parallel: one thread's memset of the few hundred
// megabytes of a large level's grids kept the caller's progress display
// silent for a tenth of a second.
void parallelZero(float* p, size_t n, Progress& progress) {
    constexpr long long kChunk = 1 << 20;
    parallelChunks((long long)n, kChunk, [&](long long a, long long b) {
        progress.tick();
        std::memset(p + a, 0, size_t(b - a) * sizeof(float));
    });
}

double dot(const float* a, const float* b, long long n) {
    return chunkedSum(n, 8192,
                      [&](long long b0, long long b1) { return laneDot(a + b0, b + b0, b1 - b0); });
}

// ---- the symmetric stencil product ----------------------------------------
//
// Where most of a domain is unknown, the stencil is kept on the grid as its
// forward half: for each of the twelve offsets with a positive grid step, the
// coefficient between a pixel and that neighbour. Row i of the product then
// reads the backward half from the neighbours' own entries,
//     y_i = d_i g_i + sum_o c_o[i] g[i + off_o] + c_o[i - off_o] g[i - off_o],
// which makes the operator exactly symmetric and halves the coefficient
// traffic that bounds the solver (entries at known pixels are zero, and the
// search direction is zero there too).

constexpr int kHalf = 12;  // forward offsets: stencil entries 13 .. 24

// Eight-lane (and below, four-lane double) vectors of GCC's vector extension:
// on the baseline target each operation is split into SSE halves, under the
// AVX2 wrappers it is one instruction.
typedef float V8 __attribute__((vector_size(32)));

[[gnu::always_inline]] inline V8 load8(const float* p) {
    V8 v;
    std::memcpy(&v, p, sizeof v);
    return v;
}

// One run of `len` unknowns starting at grid index i0; d: their diagonal.
[[gnu::always_inline]] inline void halfStencilRun(const float* cf, size_t stride, const int* fwd,
                                                  const float* d, const float* g, long long i0,
                                                  int len, float* y) {
    int k = 0;
    for (; k + 8 <= len; k += 8) {
        const long long i = i0 + k;
        V8 s = load8(d + k) * load8(g + i);
        for (int o = 0; o < kHalf; ++o) {
            const float* c = cf + size_t(o) * stride + i;
            s += load8(c) * load8(g + i + fwd[o]);
            s += load8(c - fwd[o]) * load8(g + i - fwd[o]);
        }
        std::memcpy(y + k, &s, sizeof s);
    }
    for (; k < len; ++k) {
        const long long i = i0 + k;
        float s = d[k] * g[i];
        for (int o = 0; o < kHalf; ++o) {
            const float* c = cf + size_t(o) * stride + i;
            s += c[0] * g[i + fwd[o]];
            s += c[-fwd[o]] * g[i - fwd[o]];
        }
        y[k] = s;
    }
}

// The same product for sparse domains, with the forward half stored per
// unknown (entry o of unknown u at sc[o * U + u]): each run gathers its
// forward terms into the grid accumulator yg and scatters the backward ones,
// c_o[u] g_i, to yg[i + off_o] in the rows below (or further along its own
// row). Entries towards known pixels are zero, so those accumulator cells
// stay zero.
[[gnu::always_inline]] inline void scatterStencilRun(const float* __restrict sc, size_t U,
                                                     const int* fwd, const float* __restrict d,
                                                     const float* __restrict g,
                                                     float* __restrict yg, long long i0,
                                                     long long u0, int len) {
    int k = 0;
    for (; k + 8 <= len; k += 8) {
        const long long i = i0 + k;
        V8 s = load8(d + k) * load8(g + i);
        for (int o = 0; o < kHalf; ++o)
            s += load8(sc + size_t(o) * U + size_t(u0 + k)) * load8(g + i + fwd[o]);
        const V8 y = load8(yg + i) + s;
        std::memcpy(yg + i, &y, sizeof y);
    }
    for (; k < len; ++k) {
        const long long i = i0 + k;
        float s = d[k] * g[i];
        for (int o = 0; o < kHalf; ++o) s += sc[size_t(o) * U + size_t(u0 + k)] * g[i + fwd[o]];
        yg[i] += s;
    }
    for (int o = 0; o < kHalf; ++o) {
        const float* __restrict c = sc + size_t(o) * U + size_t(u0);
        float* __restrict t = yg + i0 + fwd[o];
        const float* __restrict gi = g + i0;
        for (int j = 0; j < len; ++j) t[j] += c[j] * gi[j];
    }
}

void halfStencilRunBase(const float* cf, size_t stride, const int* fwd, const float* d,
                        const float* g, long long i0, int len, float* y) {
    halfStencilRun(cf, stride, fwd, d, g, i0, len, y);
}

[[gnu::target("avx2,fma")]] void halfStencilRunAvx2(const float* cf, size_t stride, const int* fwd,
                                                    const float* d, const float* g, long long i0,
                                                    int len, float* y) {
    halfStencilRun(cf, stride, fwd, d, g, i0, len, y);
}

void scatterStencilRunBase(const float* sc, size_t U, const int* fwd, const float* d,
                           const float* g, float* yg, long long i0, long long u0, int len) {
    scatterStencilRun(sc, U, fwd, d, g, yg, i0, u0, len);
}

[[gnu::target("avx2,fma")]] void scatterStencilRunAvx2(const float* sc, size_t U, const int* fwd,
                                                       const float* d, const float* g, float* yg,
                                                       long long i0, long long u0, int len) {
    scatterStencilRun(sc, U, fwd, d, g, yg, i0, u0, len);
}

using ScatterStencilKernel = void (*)(const float*, size_t, const int*, const float*, const float*,
                                      float*, long long, long long, int);

using HalfStencilKernel = void (*)(const float*, size_t, const int*, const float*, const float*,
                                   long long, int, float*);

bool hasAvx2() {
    static const bool has = __builtin_cpu_supports("avx2") && __builtin_cpu_supports("fma");
    return has;
}

HalfStencilKernel halfStencilKernel(bool wide) {
    return wide && hasAvx2() ? halfStencilRunAvx2 : halfStencilRunBase;
}

ScatterStencilKernel scatterStencilKernel(bool wide) {
    return wide && hasAvx2() ? scatterStencilRunAvx2 : scatterStencilRunBase;
}

// x += a d; r -= a q; z = m r (m: the inverse diagonal) over n entries. The
// restrict-qualified arguments let these loops vectorise; written inline, the
// possible aliasing between the vectors kept them scalar.
void cgStep(float* __restrict x, float* __restrict r, float* __restrict z,
            const float* __restrict d, const float* __restrict q, const float* __restrict m,
            float a, long long n) {
    for (long long k = 0; k < n; ++k) {
        x[k] += a * d[k];
        const float rk = r[k] - a * q[k];
        r[k] = rk;
        z[k] = rk * m[k];
    }
}

// d = z + beta d over one run, mirrored onto its grid positions.
void cgDirection(float* __restrict d, float* __restrict grid, const float* __restrict z, float beta,
                 int n) {
    for (int k = 0; k < n; ++k) {
        const float v = z[k] + beta * d[k];
        d[k] = v;
        grid[k] = v;
    }
}

// ---- assembly of the stencil rows ------------------------------------------

// What the rows are assembled from: colour planes (padded so that the reads
// of masked-out lanes at the domain's corners stay in memory), and per window
// centre the mean colour, the six entries of the inverse window covariance
// and whether the window takes part (zero statistics where it does not).
struct WindowStats {
    int W = 0, H = 0;
    const float* colour[3];
    const float* mean[3];
    const double* inverse[6];
    const uint8_t* valid;
};

typedef double D4 __attribute__((vector_size(32)));
typedef float F4 __attribute__((vector_size(16)));

[[gnu::always_inline]] inline D4 widen4(const float* p) {
    F4 v;
    std::memcpy(&v, p, sizeof v);
    return __builtin_convertvector(v, D4);
}

[[gnu::always_inline]] inline D4 load4(const double* p) {
    D4 v;
    std::memcpy(&v, p, sizeof v);
    return v;
}

// The 25 Laplacian entries of the rows of four consecutive pixels i .. i + 3
// of one image row, window by window in the order of the one-pixel form
// below, so each lane sums exactly what that form sums. A window that does
// not take part has zero statistics and weight, and adds zeros.
[[gnu::always_inline]] inline void laplacianRows4(const WindowStats& in, int i, double out[][4]) {
    const int W = in.W, H = in.H, x = i % W, y = i / W;
    D4 acc[kStencil] = {};
    const D4 c0 = widen4(in.colour[0] + i), c1 = widen4(in.colour[1] + i),
             c2 = widen4(in.colour[2] + i);
    for (int wy = 0; wy < 3; ++wy) {
        const int ky = y + wy - 1;
        if (ky < 1 || ky > H - 2) continue;
        for (int wx = 0; wx < 3; ++wx) {
            const int k = ky * W + x + wx - 1;
            const uint8_t* v = in.valid + k;
            if (!(v[0] | v[1] | v[2] | v[3])) continue;
            const D4 weight = {double(v[0]), double(v[1]), double(v[2]), double(v[3])};
            const D4 m0 = widen4(in.mean[0] + k), m1 = widen4(in.mean[1] + k),
                     m2 = widen4(in.mean[2] + k);
            const D4 a = load4(in.inverse[0] + k), b = load4(in.inverse[1] + k),
                     c = load4(in.inverse[2] + k), d = load4(in.inverse[3] + k),
                     e = load4(in.inverse[4] + k), f = load4(in.inverse[5] + k);
            const D4 d0 = c0 - m0, d1 = c1 - m1, d2 = c2 - m2;
            const D4 v0 = a * d0 + b * d1 + c * d2;
            const D4 v1 = b * d0 + d * d1 + e * d2;
            const D4 v2 = c * d0 + e * d1 + f * d2;
            acc[12] += weight;
            for (int ey = 0; ey < 3; ++ey)
                for (int ex = 0; ex < 3; ++ex) {
                    const int o = (wy + ey) * 5 + wx + ex;
                    const int j = k + (ey - 1) * W + ex - 1;
                    const D4 g = v0 * (widen4(in.colour[0] + j) - m0) +
                                 v1 * (widen4(in.colour[1] + j) - m1) +
                                 v2 * (widen4(in.colour[2] + j) - m2);
                    acc[o] -= (weight + g) * (1.0 / 9.0);
                }
        }
    }
    for (int o = 0; o < kStencil; ++o)
        for (int l = 0; l < 4; ++l) out[o][l] = acc[o][l];
}

void laplacianRows4Base(const WindowStats& in, int i, double out[][4]) {
    laplacianRows4(in, i, out);
}

[[gnu::target("avx2,fma")]] void laplacianRows4Avx2(const WindowStats& in, int i, double out[][4]) {
    laplacianRows4(in, i, out);
}

using LaplacianRowsKernel = void (*)(const WindowStats&, int, double[][4]);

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

SolveParams::Layout stencilLayout(SolveParams::Layout requested, size_t pixels, size_t unknowns) {
    using Layout = SolveParams::Layout;
    if (requested != Layout::Automatic) return requested;
    return pixels <= unknowns * 5 / 2 ? Layout::Half : Layout::Scatter;
}

namespace {

// The unknowns' grid indices in raster order: counted per chunk, then
// placed.
Plane<int> unknownList(const Problem& p, Progress& progress) {
    const size_t N = p.size();
    constexpr long long kScan = 1 << 16;
    const long long scans = ((long long)N + kScan - 1) / kScan;
    std::vector<long long> before(size_t(scans) + 1, 0);
    parallelChunks((long long)N, kScan, [&](long long i0, long long i1) {
        progress.tick();
        long long n = 0;
        for (long long i = i0; i < i1; ++i) n += p.kind[size_t(i)] == kUnknown;
        before[size_t(i0 / kScan) + 1] = n;
    });
    for (long long c = 0; c < scans; ++c) before[size_t(c) + 1] += before[size_t(c)];
    Plane<int> unk(size_t(before[size_t(scans)]));
    parallelChunks((long long)N, kScan, [&](long long i0, long long i1) {
        int* out = unk.data() + before[size_t(i0 / kScan)];
        for (long long i = i0; i < i1; ++i)
            if (p.kind[size_t(i)] == kUnknown) *out++ = int(i);
    });
    return unk;
}

// Window statistics for every window fully inside the domain that touches an
// unknown pixel: mean colour and inverse of (covariance + eps/9 I), and
// whether the window takes part. The inverses and the products with them
// stay in double: where a window's colours are collinear (any clean blend of
// two colours) entries reach the order of 9/eps, and float rounding alone
// then makes the Laplacian unsymmetric and indefinite, which stalls the
// conjugate gradients (wrong, non-monotone alpha).
class WindowTables {
  public:
    WindowTables(const Problem& p, float epsilon, Progress& progress) {
        const int W = p.width, H = p.height;
        const size_t N = p.size();
        const int nWin = 9;
        // Struct-of-arrays, so four neighbouring windows load as one vector;
        // every centre is written (zeros where the window does not take
        // part). Three zero entries past the end: the four-pixel form reads
        // that far past its first pixel even where only that pixel's row is
        // wanted.
        constexpr size_t kLanePad = 3;
        m_mean.reset(new float[3 * N + kLanePad]);
        m_inverse.reset(new double[6 * N + kLanePad]);
        float* meanStore = m_mean.get();
        double* inverseStore = m_inverse.get();
        std::fill_n(meanStore + 3 * N, kLanePad, 0.0f);
        std::fill_n(inverseStore + 6 * N, kLanePad, 0.0);
        m_valid.resize(N + kLanePad);
        Plane<uint8_t>& validCenter = m_valid;
        std::fill_n(validCenter.data() + N, kLanePad, uint8_t(0));
        // Colour planes, padded by a row and four pixels on both ends.
        const size_t colourPad = size_t(W) + 4;
        // Left uninitialised but for the padding: the loop below writes
        // every pixel of every plane.
        m_colour.resize(3 * (N + 2 * colourPad));
        for (int c = 0; c < 3; ++c) {
            float* plane = m_colour.data() + size_t(c) * (N + 2 * colourPad);
            std::fill_n(plane, colourPad, 0.0f);
            std::fill_n(plane + colourPad + N, colourPad, 0.0f);
        }
        float* colourPlane[3];
        WindowStats& ws = m_stats;
        ws.W = W;
        ws.H = H;
        for (int c = 0; c < 3; ++c) {
            colourPlane[c] = m_colour.data() + size_t(c) * (N + 2 * colourPad) + colourPad;
            ws.colour[c] = colourPlane[c];
            ws.mean[c] = meanStore + size_t(c) * N;
        }
        for (int m = 0; m < 6; ++m) ws.inverse[m] = inverseStore + size_t(m) * N;
        ws.valid = validCenter.data();
        const double epsW = double(epsilon) / nWin;
        parallelChunks(H, 8, [&](long long y0, long long y1) {
            progress.tick();
            for (int y = int(y0); y < int(y1); ++y) {
                for (int x = 0; x < W; ++x) {
                    const size_t c = size_t(y) * W + x;
                    for (int k = 0; k < 3; ++k) colourPlane[k][c] = p.rgb[3 * c + size_t(k)];
                }
                for (int x = 0; x < W; ++x) {
                    const size_t c = size_t(y) * W + x;
                    // Only windows inside the domain that touch an unknown
                    // pixel matter.
                    bool any = false;
                    if (y >= 1 && y <= H - 2 && x >= 1 && x <= W - 2)
                        for (int dy = -1; dy <= 1 && !any; ++dy)
                            for (int dx = -1; dx <= 1; ++dx)
                                if (p.kind[c + ptrdiff_t(dy) * W + dx] == kUnknown) {
                                    any = true;
                                    break;
                                }
                    if (!any) {
                        for (int k = 0; k < 3; ++k) meanStore[size_t(k) * N + c] = 0.0f;
                        for (int m = 0; m < 6; ++m) inverseStore[size_t(m) * N + c] = 0.0;
                        validCenter[c] = 0;
                        continue;
                    }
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
                    meanStore[c] = float(m0);
                    meanStore[N + c] = float(m1);
                    meanStore[2 * N + c] = float(m2);
                    double inv[6];
                    invertSym3(cov, inv);
                    for (int m = 0; m < 6; ++m) inverseStore[size_t(m) * N + c] = inv[m];
                    validCenter[c] = 1;
                }
            }
        });
    }
    const WindowStats& stats() const { return m_stats; }

  private:
    std::unique_ptr<float[]> m_mean;
    std::unique_ptr<double[]> m_inverse;
    Plane<uint8_t> m_valid;
    Plane<float> m_colour;
    WindowStats m_stats;
};

// The stencil rows of a level's unknowns, each summed window by window in a
// fixed order, in double, and stored in float in the chosen layout: dense
// levels keep the forward half on the grid, sparse ones (where a grid array
// would be mostly empty) per unknown; see the kernels above. All 25 entries
// per unknown, stored by stencil offset, is the plain reference the tests
// compare with.
struct Stencil {
    SolveParams::Layout layout = SolveParams::Layout::Full;
    bool half = false, scatter = false;
    // The grid's padding (two rows and two pixels on both ends: stencil
    // offsets of pixels at the domain's edge point outside it, where their
    // coefficients are 0) and the padded grid's size.
    size_t pad = 0, stride = 0;
    std::vector<float> coefT;  // Full: entry o of unknown u at [o * U + u]
    // Half: entry 13 + o of grid pixel i at cf[o * stride + i]; zero where no
    // unknown writes its row (known pixels and the padding).
    Plane<float> halfStore;
    float* cf = nullptr;
    Plane<float> sc;  // Scatter: entry 13 + o of unknown u at [o * U + u]
    Plane<float> dg;  // Half and Scatter: the diagonal
    Plane<float> rhs, invDiag;
};

void assembleStencil(const Problem& p, const SolveParams& sp, const Plane<int>& unk,
                     const WindowStats& ws, Stencil& st, Progress& progress) {
    using Layout = SolveParams::Layout;
    const int W = p.width;
    const size_t N = p.size();
    const long long U = (long long)unk.size();
    st.layout = stencilLayout(sp.layout, N, size_t(U));
    st.half = st.layout == Layout::Half;
    st.scatter = st.layout == Layout::Scatter;
    const bool halfLayout = st.half, scatterLayout = st.scatter;
    st.pad = 2 * size_t(W) + 2;
    st.stride = N + 2 * st.pad;
    const size_t stride = st.stride;
    st.coefT.resize(st.layout == Layout::Full ? size_t(U) * kStencil : 0);
    st.halfStore.resize(halfLayout ? size_t(kHalf) * stride : 0);
    parallelZero(st.halfStore.data(), st.halfStore.size(), progress);
    st.cf = halfLayout ? st.halfStore.data() + st.pad : nullptr;
    // Every unknown's row writes its entries of these.
    st.sc.resize(scatterLayout ? size_t(kHalf) * size_t(U) : 0);
    st.dg.resize(halfLayout || scatterLayout ? size_t(U) : 0);
    st.rhs.resize(static_cast<size_t>(U));
    st.invDiag.resize(static_cast<size_t>(U));
    float* cf = st.cf;
    float* sc = st.sc.data();
    float* dg = st.dg.data();
    float* coefT = st.coefT.data();
    float* rhs = st.rhs.data();
    float* invDiag = st.invDiag.data();
    // Known neighbours move to the right-hand side; the data term joins the
    // diagonal; the row is stored in the chosen layout.
    auto finishRow = [&](long long u, double* acc) {
        const int i = unk[size_t(u)];
        double b = 0.0;
        // A held pixel: the row's product with the state before the stroke
        // goes to the right-hand side, so that with no new mark in reach the
        // current solution solves the row exactly and a new mark drives it
        // by its change alone.
        if (!p.anchor.empty() && p.anchor[size_t(i)] == kHeld)
            for (int o = 0; o < kStencil; ++o) {
                if (acc[o] == 0.0) continue;
                b += acc[o] * double(p.before[size_t(i + (o / 5 - 2) * W + (o % 5 - 2))]);
            }
        // Known neighbours move to the right-hand side.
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
        if (halfLayout) {
            dg[size_t(u)] = float(acc[12]);
            for (int o = 0; o < kHalf; ++o) cf[size_t(o) * stride + size_t(i)] = float(acc[13 + o]);
        } else if (scatterLayout) {
            dg[size_t(u)] = float(acc[12]);
            for (int o = 0; o < kHalf; ++o)
                sc[size_t(o) * size_t(U) + size_t(u)] = float(acc[13 + o]);
        } else {
            for (int o = 0; o < kStencil; ++o)
                coefT[size_t(o) * size_t(U) + size_t(u)] = float(acc[o]);
        }
        rhs[size_t(u)] = float(b);
        invDiag[size_t(u)] = 1.0f / std::max(float(acc[12]), 1e-8f);
    };
    const LaplacianRowsKernel rows4 =
        sp.wideKernels && hasAvx2() ? laplacianRows4Avx2 : laplacianRows4Base;
    parallelChunks(U, 1024, [&](long long u0, long long u1) {
        progress.tick();
        double four[kStencil][4], one[kStencil];
        for (long long u = u0; u < u1;) {
            const int i = unk[size_t(u)];
            // Four unknowns side by side in one row go together; any other
            // unknown takes lane 0 of the four pixels from it (the others
            // are read, within the padding, and dropped).
            const int lanes = u + 3 < u1 && unk[size_t(u + 3)] == i + 3 && i % W + 3 < W ? 4 : 1;
            rows4(ws, i, four);
            for (int l = 0; l < lanes; ++l) {
                for (int o = 0; o < kStencil; ++o) one[o] = four[o][l];
                finishRow(u + l, one);
            }
            u += lanes;
        }
    });
}

// Unknowns grouped in row runs (consecutive grid indices, at most 512), so
// the product is a set of contiguous, vectorisable multiply-adds per run.
struct Run {
    int u0, len;
};

std::vector<Run> unknownRuns(const Plane<int>& unk) {
    const long long U = (long long)unk.size();
    std::vector<Run> runs;
    for (long long u = 0; u < U;) {
        long long e = u + 1;
        while (e < U && unk[size_t(e)] == unk[size_t(e - 1)] + 1 && e - u < 512) ++e;
        runs.push_back(Run{int(u), int(e - u)});
        u = e;
    }
    return runs;
}

// Every loop of an iteration runs over the same pairs of row bands, so that
// with any thread count each thread works on the same unknowns in each loop
// (see workers.h), and its partial sums are kept per band or pair and added
// in their order, so they do not depend on the thread count. A band is whole
// rows, at least three, so that a band's scatter (below) stays within the
// next band: it reaches two rows down and two pixels on, which from the end
// of a row is the start of the third row (the coefficient there is zero, but
// the cell is still written, and a write racing with the band that owns the
// cell could lose its sum). And at least kBandUnknowns unknowns (the last
// may have fewer): about 64 bands, so that even a small level splits evenly
// among a few threads.
struct Band {
    long long r0, r1;  // its runs
    long long u0, u1;  // its unknowns
};

std::vector<Band> rowBands(const std::vector<Run>& runs, const Plane<int>& unk, int W) {
    const long long U = (long long)unk.size();
    const long long nRuns = (long long)runs.size();
    std::vector<Band> bands;
    // A band ends before a run three rows or more below its first run, once
    // it has enough unknowns; so the first unknowns of the band after next
    // are at least four rows below the last of this one, beyond the reach of
    // its scatter and of its reads.
    const long long kBandUnknowns = std::clamp<long long>(U / 64, 256, 1024);
    auto rowOf = [&](long long ri) { return unk[size_t(runs[size_t(ri)].u0)] / W; };
    long long r0 = 0;
    for (long long ri = 1; ri <= nRuns; ++ri) {
        if (ri < nRuns && (rowOf(ri) < rowOf(r0) + 3 ||
                           runs[size_t(ri)].u0 - runs[size_t(r0)].u0 < kBandUnknowns))
            continue;
        bands.push_back(Band{r0, ri, runs[size_t(r0)].u0, ri < nRuns ? runs[size_t(ri)].u0 : U});
        r0 = ri;
    }
    return bands;
}

// The product out = A g of a level's operator, band by band. Scatter
// layout: the product accumulates on the grid (yg). Even bands run
// together, then odd ones, so the order of the sums into each cell is fixed
// by the bands, whatever the thread count. A band's cells are final once it
// and the band before it have run; they are collected into `out` and
// cleared for the next product then. Half and full layouts gather each
// band's rows. With `weights`, each band's dot of them with its product goes
// to bandDot.
class StencilProduct {
  public:
    StencilProduct(const Stencil& st, const Plane<int>& unk, const std::vector<Run>& runs,
                   const std::vector<Band>& bands, int W, bool wide, Progress& progress)
        : m_st(st),
          m_unk(unk.data()),
          m_U(size_t(unk.size())),
          m_runs(runs),
          m_bands(bands),
          m_nBands((long long)bands.size()),
          m_bandDot(bands.size()),
          m_halfRun(halfStencilKernel(wide)),
          m_scatterRun(scatterStencilKernel(wide)) {
        // Offsets of the stencil in the grid.
        for (int o = 0; o < kStencil; ++o) m_off[o] = (o / 5 - 2) * W + (o % 5 - 2);
        for (int o = 0; o < kHalf; ++o) m_fwd[o] = m_off[13 + o];
        m_ygStore.resize(st.scatter ? st.stride : 0);
        parallelZero(m_ygStore.data(), m_ygStore.size(), progress);
        m_yg = st.scatter ? m_ygStore.data() + st.pad : nullptr;
    }

    // Band b's scatter of grd into the accumulator.
    void scatterBand(long long b, const float* grd) {
        const Band& band = m_bands[size_t(b)];
        for (long long ri = band.r0; ri < band.r1; ++ri) {
            const int u0 = m_runs[size_t(ri)].u0;
            m_scatterRun(m_st.sc.data(), m_U, m_fwd, &m_st.dg[size_t(u0)], grd, m_yg,
                         m_unk[size_t(u0)], u0, m_runs[size_t(ri)].len);
        }
    }

    // The odd phase of pair pr: band 2pr + 1, then the bands it completes
    // (pair 0 also collects band 0, which no other band reaches).
    void oddPhase(long long pr, const float* grd, float* out, const float* weights) {
        if (pr == 0) collectBand(0, out, weights);
        if (2 * pr + 1 >= m_nBands) return;
        scatterBand(2 * pr + 1, grd);
        collectBand(2 * pr + 1, out, weights);
        if (2 * pr + 2 < m_nBands) collectBand(2 * pr + 2, out, weights);
    }

    // Half and full layouts: the product of pair pr's bands.
    void gatherPair(long long pr, const float* grd, float* out, const float* weights) {
        gatherBand(2 * pr, grd, out, weights);
        if (2 * pr + 1 < m_nBands) gatherBand(2 * pr + 1, grd, out, weights);
    }

    // The sum of the bands' dots, in their order.
    double dotSum() const {
        double s = 0.0;
        for (double v : m_bandDot) s += v;
        return s;
    }

  private:
    // Collects band b's product; its dot with `weights` goes to bandDot[b].
    void collectBand(long long b, float* out, const float* weights) {
        const Band& band = m_bands[size_t(b)];
        double acc = 0.0;
        for (long long ri = band.r0; ri < band.r1; ++ri) {
            const int u0 = m_runs[size_t(ri)].u0, len = m_runs[size_t(ri)].len;
            float* cell = m_yg + m_unk[size_t(u0)];
            float* dst = out + u0;
            for (int k = 0; k < len; ++k) {
                dst[k] = cell[k];
                cell[k] = 0.0f;
            }
            if (weights) acc += laneDot(weights + u0, dst, len);
        }
        m_bandDot[size_t(b)] = acc;
    }

    // Half and full layouts: the product of band b, gathered run by run.
    void gatherBand(long long b, const float* grd, float* out, const float* weights) {
        const Band& band = m_bands[size_t(b)];
        const float* coefT = m_st.coefT.data();
        const size_t U = m_U;
        double acc = 0.0;
        for (long long ri = band.r0; ri < band.r1; ++ri) {
            const int u0 = m_runs[size_t(ri)].u0, len = m_runs[size_t(ri)].len;
            float* dst = out + u0;
            if (m_st.half) {
                m_halfRun(m_st.cf, m_st.stride, m_fwd, &m_st.dg[size_t(u0)], grd, m_unk[size_t(u0)],
                          len, dst);
            } else {
                const float* g0 = grd + m_unk[size_t(u0)];
                // Blocks of 16 keep the sums in registers across the 25 taps.
                int k0 = 0;
                for (; k0 + 16 <= len; k0 += 16) {
                    float sum[16] = {};
                    for (int o = 0; o < kStencil; ++o) {
                        const float* c = &coefT[size_t(o) * U + size_t(u0 + k0)];
                        const float* g = g0 + m_off[o] + k0;
                        for (int k = 0; k < 16; ++k) sum[k] += c[k] * g[k];
                    }
                    for (int k = 0; k < 16; ++k) dst[k0 + k] = sum[k];
                }
                for (int k = k0; k < len; ++k) {
                    float sum = 0.0f;
                    for (int o = 0; o < kStencil; ++o)
                        sum += coefT[size_t(o) * U + size_t(u0 + k)] * g0[m_off[o] + k];
                    dst[k] = sum;
                }
            }
            if (weights) acc += laneDot(weights + u0, dst, len);
        }
        m_bandDot[size_t(b)] = acc;
    }

    const Stencil& m_st;
    const int* m_unk;
    size_t m_U;
    const std::vector<Run>& m_runs;
    const std::vector<Band>& m_bands;
    long long m_nBands;
    std::vector<double> m_bandDot;
    HalfStencilKernel m_halfRun;
    ScatterStencilKernel m_scatterRun;
    int m_off[kStencil];
    int m_fwd[kHalf];
    Plane<float> m_ygStore;
    float* m_yg = nullptr;
};

// The iteration's stop test: the residual within tolerance of the
// right-hand side's norm.
bool withinTolerance(double rr, double bnorm, float tolerance) {
    return std::sqrt(rr) <= tolerance * bnorm;
}

// Jacobi-preconditioned conjugate gradients on the unknowns, from p.value;
// the solution, clamped to 0..1, goes back to p.value. The search direction
// lives on the grid (zero on known pixels) so the stencil can gather from it.
LevelSolve conjugateGradients(Problem& p, const Plane<int>& unk, const Stencil& st,
                              const SolveParams& sp, int maxIterations, Progress& progress,
                              int progressFrom, int progressTo) {
    const long long U = (long long)unk.size();
    const size_t nU = size_t(U);
    Plane<float> xv(nU), r(nU), z(nU), q(nU), dir(nU);
    Plane<float> pgStore(st.stride);
    parallelZero(pgStore.data(), pgStore.size(), progress);
    float* pg = pgStore.data() + st.pad;
    const std::vector<Run> runs = unknownRuns(unk);
    const std::vector<Band> bands = rowBands(runs, unk, p.width);
    const long long nBands = (long long)bands.size();
    const long long nPairs = (nBands + 1) / 2;
    auto pairUnknowns = [&](long long pr, long long& u0, long long& u1) {
        u0 = bands[size_t(2 * pr)].u0;
        u1 = bands[size_t(std::min(2 * pr + 1, nBands - 1))].u1;
    };
    std::vector<double> pairZ(static_cast<size_t>(nPairs)), pairR(static_cast<size_t>(nPairs));
    auto sumOf = [](const std::vector<double>& part) {
        double s = 0.0;
        for (double v : part) s += v;
        return s;
    };
    StencilProduct product(st, unk, runs, bands, p.width, sp.wideKernels, progress);
    const bool scatterLayout = st.scatter;
    const float* rhs = st.rhs.data();
    const float* invDiag = st.invDiag.data();
    // dir = z + beta dir on pair pr's unknowns, mirrored onto the grid.
    auto directionPair = [&](long long pr, float beta) {
        const long long rEnd = bands[size_t(std::min(2 * pr + 1, nBands - 1))].r1;
        for (long long ri = bands[size_t(2 * pr)].r0; ri < rEnd; ++ri) {
            const int u0 = runs[size_t(ri)].u0;
            cgDirection(&dir[size_t(u0)], pg + unk[size_t(u0)], &z[size_t(u0)], beta,
                        runs[size_t(ri)].len);
        }
    };

    // The start: x on the grid, r = b - A x, z = M^-1 r; dir is zero, so the
    // first direction is z.
    parallelChunks(nPairs, 1, [&](long long pr, long long) {
        long long u0, u1;
        pairUnknowns(pr, u0, u1);
        for (long long u = u0; u < u1; ++u) {
            xv[size_t(u)] = p.value[size_t(unk[size_t(u)])];
            pg[size_t(unk[size_t(u)])] = xv[size_t(u)];
            dir[size_t(u)] = 0.0f;
        }
    });
    if (scatterLayout) {
        parallelChunks(nPairs, 1,
                       [&](long long pr, long long) { product.scatterBand(2 * pr, pg); });
        parallelChunks(nPairs, 1, [&](long long pr, long long) {
            product.oddPhase(pr, pg, q.data(), nullptr);
        });
    } else {
        parallelChunks(nPairs, 1, [&](long long pr, long long) {
            product.gatherPair(pr, pg, q.data(), nullptr);
        });
    }
    parallelChunks(nPairs, 1, [&](long long pr, long long) {
        long long u0, u1;
        pairUnknowns(pr, u0, u1);
        for (long long u = u0; u < u1; ++u) {
            r[size_t(u)] = rhs[size_t(u)] - q[size_t(u)];
            z[size_t(u)] = r[size_t(u)] * invDiag[size_t(u)];
        }
        pairZ[size_t(pr)] = laneDot(&r[size_t(u0)], &z[size_t(u0)], u1 - u0);
        pairR[size_t(pr)] = laneDot(&r[size_t(u0)], &r[size_t(u0)], u1 - u0);
    });
    double rz = sumOf(pairZ), rr = sumOf(pairR);
    const double bnorm = std::sqrt(std::max(dot(rhs, rhs, U), 1e-30));
    float beta = 0.0f;
    int it = 0;
    // Three loops an iteration: the new direction with the even bands'
    // product (a band's scatter reads the direction in its own rows and the
    // next three, all within its pair), the odd bands' with the collection
    // and the dot p.q, and the step with the dots r.z and r.r. The half and
    // full layouts gather from the rows above too, so their product waits
    // for the whole direction.
    for (; it < maxIterations; ++it) {
        if (withinTolerance(rr, bnorm, sp.tolerance)) break;
        if (scatterLayout) {
            parallelChunks(nPairs, 1, [&](long long pr, long long) {
                directionPair(pr, beta);
                product.scatterBand(2 * pr, pg);
            });
            parallelChunks(nPairs, 1, [&](long long pr, long long) {
                product.oddPhase(pr, pg, q.data(), dir.data());
            });
        } else {
            parallelChunks(nPairs, 1, [&](long long pr, long long) { directionPair(pr, beta); });
            parallelChunks(nPairs, 1, [&](long long pr, long long) {
                product.gatherPair(pr, pg, q.data(), dir.data());
            });
        }
        const double pq = product.dotSum();
        // The direction no longer descends (zero, or the operator not
        // positive along it): nothing more to gain.
        if (!(pq > 0.0)) break;
        const float alpha = float(rz / pq);
        // x += alpha p; r -= alpha q; z = M^-1 r; with r.z and r.r fused.
        parallelChunks(nPairs, 1, [&](long long pr, long long) {
            long long u0, u1;
            pairUnknowns(pr, u0, u1);
            cgStep(&xv[size_t(u0)], &r[size_t(u0)], &z[size_t(u0)], &dir[size_t(u0)],
                   &q[size_t(u0)], &invDiag[size_t(u0)], alpha, u1 - u0);
            pairZ[size_t(pr)] = laneDot(&r[size_t(u0)], &z[size_t(u0)], u1 - u0);
            pairR[size_t(pr)] = laneDot(&r[size_t(u0)], &r[size_t(u0)], u1 - u0);
        });
        const double rzNew = sumOf(pairZ);
        rr = sumOf(pairR);
        beta = float(rzNew / rz);
        rz = rzNew;
        progress.report(progressFrom + (progressTo - progressFrom) * (it + 1) / maxIterations);
    }
    parallelChunks(nPairs, 1, [&](long long pr, long long) {
        long long u0, u1;
        pairUnknowns(pr, u0, u1);
        for (long long u = u0; u < u1; ++u)
            p.value[size_t(unk[size_t(u)])] = std::clamp(xv[size_t(u)], 0.0f, 1.0f);
    });
    return LevelSolve{it, std::sqrt(rr) / bnorm};
}

}  // namespace

LevelSolve solveLevel(Problem& p, const SolveParams& sp, int maxIterations, Progress& progress,
                      int progressFrom, int progressTo) {
    const Plane<int> unk = unknownList(p, progress);
    if (unk.empty()) return {};
    // One thread per 1024 unknowns at most: below that the loops are too
    // short to pay for waking more. Measured on the photo set (sums, taskset
    // 1 / 4 / 15 CPUs, against 4096): high quality 0.956 / 0.363 / 0.260 s
    // (0.968 / 0.385 / 0.288), fast 0.387 / 0.170 / 0.138 s (0.377 / 0.184
    // / 0.156), now that every loop of an iteration keeps a thread on the
    // same unknowns.
    ThreadCap cap((long long)unk.size(), 1024);
    Stencil st;
    {
        const WindowTables windows(p, sp.epsilon, progress);
        assembleStencil(p, sp, unk, windows.stats(), st, progress);
    }
    return conjugateGradients(p, unk, st, sp, maxIterations, progress, progressFrom, progressTo);
}

namespace {

size_t countUnknown(const Problem& p) {
    return size_t(std::count(p.kind.begin(), p.kind.end(), uint8_t(kUnknown)));
}

}  // namespace

void prolong(const Problem& c, Problem& f) {
    parallelChunks(f.height, 16, [&](long long y0, long long y1) {
        for (int y = int(y0); y < int(y1); ++y) {
            const CoarseTap ty = coarseTap(y, c.height);
            const float* row0 = &c.value[size_t(ty.i0) * c.width];
            const float* row1 = &c.value[size_t(ty.i1) * c.width];
            for (int x = 0; x < f.width; ++x) {
                const size_t fi = size_t(y) * f.width + x;
                if (f.kind[fi] != kUnknown) continue;
                const CoarseTap tx = coarseTap(x, c.width);
                f.value[fi] = (row0[tx.i0] * (1 - tx.t) + row0[tx.i1] * tx.t) * (1 - ty.t) +
                              (row1[tx.i0] * (1 - tx.t) + row1[tx.i1] * tx.t) * ty.t;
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
    // Anchored pixels start from the current solution, which the coarse
    // levels only blur.
    if (!fine.anchor.empty() && !levels.empty())
        for (size_t i = 0; i < fine.size(); ++i)
            if (fine.kind[i] == kUnknown && fine.anchor[i] != kFree) fine.value[i] = fine.prior[i];
    solveLevel(fine, sp, sp.fineIterations, progress, at, progressTo);
}

}  // namespace vx::matting
