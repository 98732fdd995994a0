/*
 * Gives the matting programs their input, output and sparse linear algebra. The paths from the
 * command line lead to a picture of 0..1 colours plus trimap levels; the Laplacian turns these
 * into triplets and a right-hand side over the unknown pixels. Assembling merges the triplets into
 * compressed rows, which the conjugate gradient solver then multiplies by repeatedly. Unknowns are
 * numbered by the caller's index, where a negative entry marks a known pixel.
 */
#include "peer_common.h"

#include <QImage>
#include <QString>
#include <algorithm>
#include <cmath>
#include <cstdio>

#include "cli.h"
#include "imageio.h"

namespace peers {

// Returns false with a message on stderr and the exit code in *code; on success *code is left
// untouched.
bool readPicture(const std::string& image, const std::string& trimap, Picture& pic, int* code) {
    QString why;
    const QImage img = vxtool::readImage(QString::fromLocal8Bit(image.c_str()), &why);
    if (img.isNull()) {
        std::fprintf(stderr, "cannot read '%s': %s\n", image.c_str(), why.toLocal8Bit().data());
        *code = 3;
        return false;
    }
    const QImage tri = vxtool::readImage(QString::fromLocal8Bit(trimap.c_str()), &why);
    if (tri.isNull()) {
        std::fprintf(stderr, "cannot read '%s': %s\n", trimap.c_str(), why.toLocal8Bit().data());
        *code = 3;
        return false;
    }
    // Colours and trimap are later read with the same pixel index, so unequal sizes cannot go on.
    if (img.size() != tri.size()) {
        std::fprintf(stderr, "picture and trimap differ in size\n");
        *code = 4;
        return false;
    }
    const QImage argb = vxtool::toOpaqueArgb32(img);
    pic.w = argb.width();
    pic.h = argb.height();
    pic.rgb.resize(3 * pic.size());
    for (int y = 0; y < pic.h; ++y) {
        // The cast needs 32-bit pixels, hence the converted picture and not the one that was read.
        const QRgb* row = reinterpret_cast<const QRgb*>(argb.constScanLine(y));
        for (int x = 0; x < pic.w; ++x) {
            const size_t i = size_t(y) * pic.w + x;
            pic.rgb[3 * i] = qRed(row[x]) / 255.0f;
            pic.rgb[3 * i + 1] = qGreen(row[x]) / 255.0f;
            pic.rgb[3 * i + 2] = qBlue(row[x]) / 255.0f;
        }
    }
    pic.tri = vxtool::greyLevels(tri);
    return true;
}

// Values outside 0..1 are clamped before rounding, so the byte cannot wrap; 0.5 becomes 127.5 and
// is stored as 128.
bool writeAlpha(const std::string& path, const std::vector<float>& alpha, int w, int h) {
    std::vector<uint8_t> grey(alpha.size());
    for (size_t i = 0; i < alpha.size(); ++i)
        grey[i] = uint8_t(std::lround(std::clamp(alpha[i], 0.0f, 1.0f) * 255.0f));
    QString why;
    if (!vxtool::writeGrey(QString::fromLocal8Bit(path.c_str()), grey.data(), w, h, &why)) {
        std::fprintf(stderr, "cannot write '%s': %s\n", path.c_str(), why.toLocal8Bit().data());
        return false;
    }
    return true;
}

// x and y must be different vectors: each row writes y while later rows still read x.
void Sparse::multiply(const std::vector<double>& x, std::vector<double>& y) const {
    y.resize(size_t(n));
    for (int r = 0; r < n; ++r) {
        double s = 0.0;
        for (int k = start[size_t(r)]; k < start[size_t(r) + 1]; ++k)
            s += double(val[size_t(k)]) * x[size_t(col[size_t(k)])];
        y[size_t(r)] = s;
    }
}

// A row without a diagonal entry yields 0, which solvePcg has to guard against before dividing.
std::vector<double> Sparse::diagonal() const {
    std::vector<double> d(size_t(n), 0.0);
    for (int r = 0; r < n; ++r)
        for (int k = start[size_t(r)]; k < start[size_t(r) + 1]; ++k)
            if (col[size_t(k)] == r) d[size_t(r)] += val[size_t(k)];
    return d;
}

// Duplicates are expected, since overlapping windows add to the same pair of pixels. Sorting by
// row, then column, brings them together so that one pass can sum them. Row numbers must lie in
// 0..n-1, and the caller's list is emptied.
Sparse assemble(int n, std::vector<Triplet>& t) {
    std::sort(t.begin(), t.end(), [](const Triplet& a, const Triplet& b) {
        return a.r != b.r ? a.r < b.r : a.c < b.c;
    });
    Sparse m;
    m.n = n;
    m.start.assign(size_t(n) + 1, 0);
    for (size_t k = 0; k < t.size();) {
        size_t e = k;
        double s = 0.0;
        while (e < t.size() && t[e].r == t[k].r && t[e].c == t[k].c) s += t[e++].v;
        m.col.push_back(t[k].c);
        m.val.push_back(float(s));
        // Counts go one slot late, so that the running sum below turns them into row starts: rows
        // of 2, 0 and 3 entries give 0, 2, 0, 3 and then 0, 2, 2, 5.
        ++m.start[size_t(t[k].r) + 1];
        k = e;
    }
    for (int r = 0; r < n; ++r) m.start[size_t(r) + 1] += m.start[size_t(r)];
    // Assigning a fresh vector gives up the storage as well, which clear() would keep.
    t = std::vector<Triplet>();
    return m;
}

// A must be symmetric and positive definite, and x must arrive holding n starting values; it is
// improved in place. The return value counts completed steps, so 0 means the start was already
// good enough and maxIter that the limit was reached.
int solvePcg(const Sparse& A, const std::vector<double>& b, std::vector<double>& x, double tol,
             int maxIter) {
    const size_t n = size_t(A.n);
    std::vector<double> inv = A.diagonal();
    // Rows with a missing or tiny diagonal go unscaled instead of being divided by almost zero.
    for (double& d : inv) d = d > 1e-12 ? 1.0 / d : 1.0;
    std::vector<double> r(n), z(n), p(n), q(n);
    A.multiply(x, q);
    double bn = 0.0;
    for (size_t i = 0; i < n; ++i) {
        r[i] = b[i] - q[i];
        bn += b[i] * b[i];
    }
    // The residual is measured against the size of b, not against the first residual, so a better
    // start saves steps. The floor keeps the threshold above zero when b is all zeros.
    bn = std::sqrt(std::max(bn, 1e-30));
    double rz = 0.0;
    for (size_t i = 0; i < n; ++i) {
        z[i] = inv[i] * r[i];
        p[i] = z[i];
        rz += r[i] * z[i];
    }
    int it = 0;
    for (; it < maxIter; ++it) {
        double rn = 0.0;
        for (size_t i = 0; i < n; ++i) rn += r[i] * r[i];
        if (std::sqrt(rn) <= tol * bn) break;
        A.multiply(p, q);
        double pq = 0.0;
        for (size_t i = 0; i < n; ++i) pq += p[i] * q[i];
        // Written as a negation so that NaN stops the loop too; a zero pq would otherwise be
        // divided by.
        if (!(pq > 0.0)) break;
        const double a = rz / pq;
        double rz2 = 0.0;
        for (size_t i = 0; i < n; ++i) {
            x[i] += a * p[i];
            // The residual is updated from q, already at hand, which saves a second matrix product
            // per step.
            r[i] -= a * q[i];
            z[i] = inv[i] * r[i];
            rz2 += r[i] * z[i];
        }
        const double beta = rz2 / rz;
        rz = rz2;
        for (size_t i = 0; i < n; ++i) p[i] = z[i] + beta * p[i];
    }
    return it;
}

// Appends to out and adjusts rhs without clearing either, so rhs must already have one entry per
// unknown. Windows lie wholly inside the picture, so one less than 3 pixels wide or high adds
// nothing.
void mattingLaplacian(const Picture& pic, const std::vector<int>& unknownIndex, float eps,
                      float weight, std::vector<Triplet>& out, std::vector<double>& rhs) {
    const int W = pic.w, H = pic.h;
    for (int cy = 1; cy + 1 < H; ++cy)
        for (int cx = 1; cx + 1 < W; ++cx) {
            size_t idx[9];
            bool any = false;
            for (int k = 0; k < 9; ++k) {
                idx[k] = size_t(cy - 1 + k / 3) * W + size_t(cx - 1 + k % 3);
                any = any || unknownIndex[idx[k]] >= 0;
            }
            // A window of known pixels alone would add no row, so its matrix work is skipped.
            if (!any) continue;
            // Window mean and covariance of the colours.
            double mu[3] = {0, 0, 0}, c[6] = {0, 0, 0, 0, 0, 0};
            for (int k = 0; k < 9; ++k)
                for (int a = 0; a < 3; ++a) mu[a] += pic.rgb[3 * idx[k] + size_t(a)] / 9.0;
            for (int k = 0; k < 9; ++k) {
                const float* p = &pic.rgb[3 * idx[k]];
                const double d0 = p[0] - mu[0], d1 = p[1] - mu[1], d2 = p[2] - mu[2];
                c[0] += d0 * d0 / 9.0;
                c[1] += d0 * d1 / 9.0;
                c[2] += d0 * d2 / 9.0;
                c[3] += d1 * d1 / 9.0;
                c[4] += d1 * d2 / 9.0;
                c[5] += d2 * d2 / 9.0;
            }
            // In a window of one flat colour the covariance is zero and could not be inverted.
            // With eps 1e-7 this adds about 1.1e-8 to each diagonal term, so the determinant stays
            // above zero.
            const double reg = double(eps) / 9.0;
            c[0] += reg;
            c[3] += reg;
            c[5] += reg;
            // Inverse of the symmetric 3x3 matrix.
            const double A = c[3] * c[5] - c[4] * c[4], B = c[2] * c[4] - c[1] * c[5],
                         C = c[1] * c[4] - c[2] * c[3];
            const double D = c[0] * c[5] - c[2] * c[2], E = c[1] * c[2] - c[0] * c[4],
                         F = c[0] * c[3] - c[1] * c[1];
            const double det = c[0] * A + c[1] * B + c[2] * C;
            // Kept in the same order as c: 00, 01, 02, 11, 12, 22. The cofactors serve directly as
            // the inverse because the matrix is symmetric.
            const double inv[6] = {A / det, B / det, C / det, D / det, E / det, F / det};
            double d[9][3];
            for (int k = 0; k < 9; ++k)
                for (int a = 0; a < 3; ++a) d[k][a] = pic.rgb[3 * idx[k] + size_t(a)] - mu[a];
            for (int i = 0; i < 9; ++i) {
                const int ui = unknownIndex[idx[i]];
                // Known pixels get no equation of their own; they act only through the rows of
                // unknown ones.
                if (ui < 0) continue;
                const double v0 = inv[0] * d[i][0] + inv[1] * d[i][1] + inv[2] * d[i][2];
                const double v1 = inv[1] * d[i][0] + inv[3] * d[i][1] + inv[4] * d[i][2];
                const double v2 = inv[2] * d[i][0] + inv[4] * d[i][1] + inv[5] * d[i][2];
                for (int j = 0; j < 9; ++j) {
                    // The offsets d sum to zero over the window, so g sums to 1 over j and each
                    // row of l to 0: a constant alpha costs nothing. In a flat window g is 1/9,
                    // giving 8/9 on the diagonal and -1/9 elsewhere.
                    const double g = (1.0 + v0 * d[j][0] + v1 * d[j][1] + v2 * d[j][2]) / 9.0;
                    const double l = (i == j ? 1.0 : 0.0) - g;
                    // A known neighbour's term moves to the right-hand side. Foreground has alpha
                    // 1, so l = -1/9 at weight 1 raises rhs by 1/9; background has alpha 0 and
                    // adds nothing.
                    const int uj = unknownIndex[idx[j]];
                    if (uj >= 0)
                        out.push_back({ui, uj, float(weight * l)});
                    else if (pic.tri[idx[j]] == 255)
                        rhs[size_t(ui)] -= weight * l;
                }
            }
        }
}

// Returns 0 when the program may go on, otherwise the value it should exit with; the help option
// ends the process here.
int parseArgs(int argc, char** argv, const char* tool, Args& a) {
    vxtool::ArgCursor arg(argc, argv);
    while (arg.next()) {
        const std::string& o = arg.option();
        std::string* dst = nullptr;
        if (o == "--help" || o == "-h") {
            std::printf("usage: %s --image I.png --trimap T.png --out A.png\n", tool);
            std::exit(0);
        } else if (o == "--image") {
            dst = &a.image;
        } else if (o == "--trimap") {
            dst = &a.trimap;
        } else if (o == "--out") {
            dst = &a.out;
        } else {
            return vxtool::failLine(tool, 2, "unknown argument '" + std::string(arg.raw()) + "'");
        }
        if (!arg.value(dst)) return vxtool::failLine(tool, 2, o + " needs a value");
    }
    // Tested after the loop so that the options may come in any order; an empty path counts as
    // missing.
    if (a.image.empty() || a.trimap.empty() || a.out.empty())
        return vxtool::failLine(tool, 2, "--image, --trimap and --out are required");
    return 0;
}

}  // namespace peers
