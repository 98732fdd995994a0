// Shared parts of the peer matting programs: picture and trimap input, alpha
// output, a compressed sparse row matrix and a preconditioned conjugate
// gradient solver. The peers are bench-only reference methods written from
// their papers, to score the engine against on the same inputs; they favour
// plainness over speed.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace peers {

struct Picture {
    int w = 0, h = 0;
    std::vector<float> rgb;    // 3 per pixel, 0..1
    std::vector<uint8_t> tri;  // 0 background, 255 foreground, else unknown
    size_t size() const { return size_t(w) * size_t(h); }
    bool known(size_t i) const { return tri[i] == 0 || tri[i] == 255; }
};

// Reads --image and --trimap (any grey or colour encoding the tools read);
// returns false with a message on stderr (and sets *code to the tools' exit
// code: 3 unreadable, 4 sizes differ).
bool readPicture(const std::string& image, const std::string& trimap, Picture& pic, int* code);
// Writes alpha (0..1, clamped) as an 8-bit grey PNG.
bool writeAlpha(const std::string& path, const std::vector<float>& alpha, int w, int h);

// Symmetric sparse matrix in CSR form, assembled from (row, col, value)
// triplets; duplicates are summed.
struct Sparse {
    int n = 0;
    std::vector<int> start, col;
    std::vector<float> val;
    void multiply(const std::vector<double>& x, std::vector<double>& y) const;
    std::vector<double> diagonal() const;
};
struct Triplet {
    int r, c;
    float v;
};
Sparse assemble(int n, std::vector<Triplet>& t);

// Solves A x = b (A symmetric positive definite) by conjugate gradients with
// a Jacobi preconditioner, from the given x; stops at relative residual tol
// or after maxIter. Returns the iterations done.
int solvePcg(const Sparse& A, const std::vector<double>& b, std::vector<double>& x, double tol,
             int maxIter);

// The matting Laplacian of Levin, Lischinski and Weiss ("A Closed-Form
// Solution to Natural Image Matting", PAMI 2008) over 3x3 windows, for the
// windows that touch an unknown pixel. Each entry (i, j) with i an unknown
// pixel's index in `unknownIndex` (-1 for known pixels) is emitted: rows of
// unknowns against unknowns as triplets (scaled by weight), against known
// pixels into rhs (rhs[i] -= weight * L_ij * alpha_j, alpha_j 0 or 1).
void mattingLaplacian(const Picture& pic, const std::vector<int>& unknownIndex, float eps,
                      float weight, std::vector<Triplet>& out, std::vector<double>& rhs);

// Common command line: --image I --trimap T --out A. Returns 0 on success,
// else the exit code (2 usage) after a message.
struct Args {
    std::string image, trimap, out;
};
int parseArgs(int argc, char** argv, const char* tool, Args& a);

}  // namespace peers
