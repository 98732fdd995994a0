// bench_recompose: a real foreground over a new background, with its true
// alpha. From a photograph I and its ground-truth alpha a it estimates the
// background B (the a = 0 pixels' colours filled into the rest by push-pull
// interpolation) and the foreground F = (I - (1 - a) B) / a, trusted by a^2
// and filled the same way where alpha is small (pixels with a >= 0.98 keep
// their own colour; layers.h); then writes the composite a F + (1 - a) B'
// over a new background B', a second picture mirrored left to right and
// stretched to the size. The composite is exact by construction (rounded to 8 bits), so
// the true alpha scores it whatever the estimates' errors; they only decide
// how natural it looks.
//   bench_recompose --image I.png --alpha GT.png --trimap T.png --bg B.png --out DIR
// DIR receives image.png, trimap.png (the given one), alpha.png (the given
// truth). Exit codes: 2 usage, 3 unreadable input, 4 sizes differ, 7 write
// failure.
#include <QDir>
#include <QImage>
#include <QString>
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

#include "cli.h"
#include "imageio.h"
#include "layers.h"

namespace {

constexpr const char* kTool = "bench_recompose";

}  // namespace

int main(int argc, char** argv) {
    using vxtool::failLine;
    std::string imagePath, alphaPath, trimapPath, bgPath, outDir;
    vxtool::ArgCursor arg(argc, argv);
    while (arg.next()) {
        const std::string& o = arg.option();
        std::string* dst = nullptr;
        if (o == "--image")
            dst = &imagePath;
        else if (o == "--alpha")
            dst = &alphaPath;
        else if (o == "--trimap")
            dst = &trimapPath;
        else if (o == "--bg")
            dst = &bgPath;
        else if (o == "--out")
            dst = &outDir;
        else
            return failLine(kTool, 2, "unknown argument '" + std::string(arg.raw()) + "'");
        if (!arg.value(dst)) return failLine(kTool, 2, o + " needs a value");
    }
    if (imagePath.empty() || alphaPath.empty() || trimapPath.empty() || bgPath.empty() ||
        outDir.empty())
        return failLine(kTool, 2, "--image, --alpha, --trimap, --bg and --out are required");

    QImage in[4];
    const std::string paths[4] = {imagePath, alphaPath, trimapPath, bgPath};
    for (int k = 0; k < 4; ++k) {
        QString why;
        in[k] = vxtool::readImage(QString::fromLocal8Bit(paths[k].c_str()), &why);
        if (in[k].isNull())
            return failLine(kTool, 3,
                            "cannot read '" + paths[k] + "': " + why.toLocal8Bit().toStdString());
        if (k < 3 && in[k].size() != in[0].size())
            return failLine(kTool, 4, "'" + paths[k] + "' and '" + paths[0] + "' differ in size");
    }
    const QImage img = vxtool::toOpaqueArgb32(in[0]);
    const int W = img.width(), H = img.height();
    const size_t N = size_t(W) * H;
    const std::vector<uint8_t> gt = vxtool::greyLevels(in[1]);
    const std::vector<uint8_t> tri = vxtool::greyLevels(in[2]);
    const QImage bg = vxtool::toOpaqueArgb32(in[3])
                          .mirrored(true, false)
                          .scaled(W, H, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);

    std::vector<float> I(3 * N);
    for (int y = 0; y < H; ++y) {
        const QRgb* row = reinterpret_cast<const QRgb*>(img.constScanLine(y));
        for (int x = 0; x < W; ++x) {
            const size_t i = size_t(y) * W + x;
            I[3 * i] = qRed(row[x]) / 255.0f;
            I[3 * i + 1] = qGreen(row[x]) / 255.0f;
            I[3 * i + 2] = qBlue(row[x]) / 255.0f;
        }
    }
    const std::vector<float> F = benchlayers::estimateLayers(I, gt, W, H).F;

    QImage out(W, H, QImage::Format_RGB32);
    for (int y = 0; y < H; ++y) {
        const QRgb* brow = reinterpret_cast<const QRgb*>(bg.constScanLine(y));
        QRgb* orow = reinterpret_cast<QRgb*>(out.scanLine(y));
        for (int x = 0; x < W; ++x) {
            const size_t i = size_t(y) * W + x;
            const float a = gt[i] / 255.0f;
            const float nb[3] = {qRed(brow[x]) / 255.0f, qGreen(brow[x]) / 255.0f,
                                 qBlue(brow[x]) / 255.0f};
            int v[3];
            for (int c = 0; c < 3; ++c) {
                const float f = gt[i] == 255 ? I[3 * i + size_t(c)] : F[3 * i + size_t(c)];
                v[c] =
                    int(std::lround(std::clamp(a * f + (1.0f - a) * nb[c], 0.0f, 1.0f) * 255.0f));
            }
            orow[x] = qRgb(v[0], v[1], v[2]);
        }
    }
    const QString dir = QString::fromLocal8Bit(outDir.c_str());
    if (!QDir().mkpath(dir)) return failLine(kTool, 7, "cannot create folder '" + outDir + "'");
    QString why;
    auto path = [&](const char* name) { return QDir(dir).filePath(QString::fromLatin1(name)); };
    if (!vxtool::writeRgb(path("image.png"), out, &why) ||
        !vxtool::writeGrey(path("trimap.png"), tri.data(), W, H, &why) ||
        !vxtool::writeGrey(path("alpha.png"), gt.data(), W, H, &why))
        return failLine(kTool, 7,
                        "cannot write into '" + outDir + "': " + why.toLocal8Bit().toStdString());
    return 0;
}
