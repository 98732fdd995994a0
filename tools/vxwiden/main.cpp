// vxwiden: widens a trimap's unknown band the way users paint it, for
// benchmarks on wide bands: the unknown region becomes every pixel within
// --radius of a pixel that is unknown in the given trimap or fractional in
// the ground truth; the rest is KEEP where the ground truth is at least half
// opaque, CUT otherwise.
//   vxwiden --trimap T --gt G --radius R --out OUT
// Writes an 8-bit grey trimap (0 / 128 / 255). Exit codes: 2 usage, 3
// unreadable input, 4 size mismatch, 7 write failure.
#include <QImage>
#include <QString>
#include <algorithm>
#include <cstdint>
#include <limits>
#include <string>
#include <vector>

#include "cli.h"
#include "imageio.h"

namespace {

constexpr const char* kTool = "vxwiden";

// Squared distance transform of one line (Felzenszwalb & Huttenlocher,
// "Distance Transforms of Sampled Functions", 2012): f holds 0 at seeds and
// a large value elsewhere; out receives min_j f[j] + (i - j)^2.
void distanceLine(const std::vector<float>& f, std::vector<float>& out, std::vector<int>& v,
                  std::vector<float>& z) {
    const int n = int(f.size());
    int k = 0;
    v[0] = 0;
    z[0] = -std::numeric_limits<float>::infinity();
    z[1] = std::numeric_limits<float>::infinity();
    for (int q = 1; q < n; ++q) {
        float s;
        for (;;) {
            const int p = v[size_t(k)];
            s = ((f[size_t(q)] + float(q) * q) - (f[size_t(p)] + float(p) * p)) / (2.0f * (q - p));
            if (s > z[size_t(k)] || k == 0) break;
            --k;
        }
        if (s <= z[size_t(k)]) s = z[size_t(k)];
        ++k;
        v[size_t(k)] = q;
        z[size_t(k)] = s;
        z[size_t(k) + 1] = std::numeric_limits<float>::infinity();
    }
    k = 0;
    for (int q = 0; q < n; ++q) {
        while (z[size_t(k) + 1] < float(q)) ++k;
        const int p = v[size_t(k)];
        out[size_t(q)] = float(q - p) * float(q - p) + f[size_t(p)];
    }
}

}  // namespace

int main(int argc, char** argv) {
    using vxtool::failLine;
    std::string trimapPath, gtPath, outPath, radiusText;
    vxtool::ArgCursor arg(argc, argv);
    while (arg.next()) {
        const std::string& o = arg.option();
        bool ok = true;
        if (o == "--trimap")
            ok = arg.value(&trimapPath);
        else if (o == "--gt")
            ok = arg.value(&gtPath);
        else if (o == "--out")
            ok = arg.value(&outPath);
        else if (o == "--radius")
            ok = arg.value(&radiusText);
        else
            return failLine(kTool, 2, "unknown argument '" + std::string(arg.raw()) + "'");
        if (!ok) return failLine(kTool, 2, o + " needs a value");
    }
    long radius = 0;
    if (trimapPath.empty() || gtPath.empty() || outPath.empty() || radiusText.empty())
        return failLine(kTool, 2, "--trimap, --gt, --out and --radius are required");
    if (!vxtool::parseInt(radiusText, 0, 1000, &radius))
        return failLine(kTool, 2, "--radius must be a whole number in [0, 1000]");

    QString why;
    const QImage tri = vxtool::readImage(QString::fromLocal8Bit(trimapPath.c_str()), &why);
    if (tri.isNull())
        return failLine(kTool, 3,
                        "cannot read '" + trimapPath + "': " + why.toLocal8Bit().toStdString());
    const QImage gtImg = vxtool::readImage(QString::fromLocal8Bit(gtPath.c_str()), &why);
    if (gtImg.isNull())
        return failLine(kTool, 3,
                        "cannot read '" + gtPath + "': " + why.toLocal8Bit().toStdString());
    const int w = tri.width(), h = tri.height();
    if (gtImg.width() != w || gtImg.height() != h)
        return failLine(kTool, 4, "trimap and ground truth differ in size");
    const std::vector<uint8_t> t = vxtool::greyLevels(tri), gt = vxtool::greyLevels(gtImg);

    // Squared distance to the nearest seed: columns, then rows.
    const float far = 1e20f;
    std::vector<float> dist(size_t(w) * h);
    for (size_t i = 0; i < dist.size(); ++i) {
        const bool unknown = t[i] != 0 && t[i] != 255;
        const bool fractional = gt[i] != 0 && gt[i] != 255;
        dist[i] = unknown || fractional ? 0.0f : far;
    }
    const int n = std::max(w, h);
    std::vector<float> f, out;
    std::vector<int> v(static_cast<size_t>(n));
    std::vector<float> z(static_cast<size_t>(n) + 1);
    f.resize(size_t(h));
    out.resize(size_t(h));
    for (int x = 0; x < w; ++x) {
        for (int y = 0; y < h; ++y) f[size_t(y)] = dist[size_t(y) * w + x];
        distanceLine(f, out, v, z);
        for (int y = 0; y < h; ++y) dist[size_t(y) * w + x] = out[size_t(y)];
    }
    f.resize(size_t(w));
    out.resize(size_t(w));
    for (int y = 0; y < h; ++y) {
        std::copy_n(dist.begin() + ptrdiff_t(y) * w, w, f.begin());
        distanceLine(f, out, v, z);
        std::copy_n(out.begin(), w, dist.begin() + ptrdiff_t(y) * w);
    }

    std::vector<uint8_t> result(size_t(w) * h);
    const float r2 = float(radius) * float(radius);
    for (size_t i = 0; i < result.size(); ++i)
        result[i] = dist[i] <= r2 ? 128 : (gt[i] >= 128 ? 255 : 0);
    if (!vxtool::writeGrey(QString::fromLocal8Bit(outPath.c_str()), result.data(), w, h, &why))
        return failLine(kTool, 7,
                        "cannot write '" + outPath + "': " + why.toLocal8Bit().toStdString());
    return 0;
}
