// peer_closed_form: closed-form matting (Levin, Lischinski, Weiss, "A
// Closed-Form Solution to Natural Image Matting", PAMI 2008), as a reference
// to score the engine against: the matting Laplacian over 3x3 windows with
// eps 1e-7, the trimap's known pixels as hard constraints, and no data term.
// The system over the unknown pixels is solved by Jacobi-preconditioned
// conjugate gradients, started from the same problem solved at half
// resolution (recursively while it has many unknowns), which only speeds
// convergence: the answer is the full-resolution minimiser.
//   peer_closed_form --image I.png --trimap T.png --out A.png
// Exit codes: 2 usage, 3 unreadable input, 4 sizes differ, 7 write failure.
#include <algorithm>
#include <cmath>
#include <cstdio>

#include "peer_common.h"

namespace {

constexpr float kEps = 1e-7f;
constexpr double kTolerance = 1e-6;
constexpr int kMaxIterations = 4000;
// Below this many unknowns CG converges quickly from any start.
constexpr size_t kCoarseUnknowns = 20000;

peers::Picture half(const peers::Picture& p) {
    peers::Picture h;
    h.w = (p.w + 1) / 2;
    h.h = (p.h + 1) / 2;
    h.rgb.assign(3 * h.size(), 0.0f);
    h.tri.assign(h.size(), 128);
    for (int y = 0; y < h.h; ++y)
        for (int x = 0; x < h.w; ++x) {
            int fg = 0, bg = 0, n = 0;
            float s[3] = {0, 0, 0};
            for (int dy = 0; dy < 2; ++dy)
                for (int dx = 0; dx < 2; ++dx) {
                    const int xx = std::min(2 * x + dx, p.w - 1),
                              yy = std::min(2 * y + dy, p.h - 1);
                    const size_t i = size_t(yy) * p.w + xx;
                    for (int c = 0; c < 3; ++c) s[c] += p.rgb[3 * i + size_t(c)];
                    fg += p.tri[i] == 255;
                    bg += p.tri[i] == 0;
                    ++n;
                }
            const size_t o = size_t(y) * h.w + x;
            for (int c = 0; c < 3; ++c) h.rgb[3 * o + size_t(c)] = s[c] / float(n);
            h.tri[o] = fg == n ? 255 : (bg == n ? 0 : 128);
        }
    return h;
}

std::vector<float> solve(const peers::Picture& pic, int depth) {
    const size_t N = pic.size();
    std::vector<int> index(N, -1);
    int n = 0;
    for (size_t i = 0; i < N; ++i)
        if (!pic.known(i)) index[i] = n++;
    std::vector<float> alpha(N);
    for (size_t i = 0; i < N; ++i) alpha[i] = pic.tri[i] == 255 ? 1.0f : 0.0f;
    if (n == 0) return alpha;

    std::vector<double> x(size_t(n), 0.5);
    if (size_t(n) > kCoarseUnknowns && std::min(pic.w, pic.h) >= 64) {
        const peers::Picture c = half(pic);
        const std::vector<float> ca = solve(c, depth + 1);
        for (int y = 0; y < pic.h; ++y)
            for (int xx = 0; xx < pic.w; ++xx) {
                const size_t i = size_t(y) * pic.w + xx;
                if (index[i] < 0) continue;
                // Bilinear, centres aligned.
                const float fx = std::clamp((xx - 0.5f) * 0.5f, 0.0f, float(c.w - 1));
                const float fy = std::clamp((y - 0.5f) * 0.5f, 0.0f, float(c.h - 1));
                const int x0 = int(fx), y0 = int(fy);
                const int x1 = std::min(x0 + 1, c.w - 1), y1 = std::min(y0 + 1, c.h - 1);
                const float tx = fx - x0, ty = fy - y0;
                const float top =
                    ca[size_t(y0) * c.w + x0] * (1 - tx) + ca[size_t(y0) * c.w + x1] * tx;
                const float bot =
                    ca[size_t(y1) * c.w + x0] * (1 - tx) + ca[size_t(y1) * c.w + x1] * tx;
                x[size_t(index[i])] = top * (1 - ty) + bot * ty;
            }
    }
    std::vector<peers::Triplet> t;
    std::vector<double> b(size_t(n), 0.0);
    peers::mattingLaplacian(pic, index, kEps, 1.0f, t, b);
    // A pixel in no window (an unknown image corner) keeps its start; a tiny
    // diagonal keeps the system definite there.
    for (int i = 0; i < n; ++i) t.push_back({i, i, 1e-9f});
    const peers::Sparse A = peers::assemble(n, t);
    const int it = peers::solvePcg(A, b, x, kTolerance, kMaxIterations);
    std::fprintf(stderr, "level %d: %d unknowns, %d iterations\n", depth, n, it);
    for (size_t i = 0; i < N; ++i)
        if (index[i] >= 0) alpha[i] = float(std::clamp(x[size_t(index[i])], 0.0, 1.0));
    return alpha;
}

}  // namespace

int main(int argc, char** argv) {
    peers::Args a;
    if (int rc = peers::parseArgs(argc, argv, "peer_closed_form", a)) return rc;
    peers::Picture pic;
    int code = 0;
    if (!peers::readPicture(a.image, a.trimap, pic, &code)) return code;
    const std::vector<float> alpha = solve(pic, 0);
    return peers::writeAlpha(a.out, alpha, pic.w, pic.h) ? 0 : 7;
}
