// bench_alpha_bias: the signed error of an alpha matte per ground-truth bin,
// over the trimap's unknown pixels (grey neither 0 nor 255), alpha in [0, 1].
//
//   bench_alpha_bias --alpha A.png --gt GT.png --trimap T.png [--box X0,Y0,X1,Y1]
//
// Prints one line of key=value words:
//   b0 .. b9  mean (alpha - gt) of the unknown pixels whose gt lies in
//             [k/10, (k+1)/10) (b9 takes gt = 1 too); "-" for an empty bin
//   n0 .. n9  their counts
//   hi_n      unknown pixels with gt >= 0.9
//   hi_mean   their mean alpha, hi_gt their mean gt
//   hi_low%   the share of them whose alpha is below 0.9
// and with --box (inclusive pixel bounds) the same over the unknown pixels
// inside it: box_n, box_mean, box_gt, and box_hi_mean, box_hi_gt over those
// with gt >= 0.9.
// A matte too low on near-opaque pixels shows as a negative b9 and a large
// hi_low%; one too high on faint ones as a positive b0. Exit codes: 2 usage,
// 3 unreadable input, 4 sizes differ.
#include <QImage>
#include <QString>
#include <algorithm>
#include <cstdio>
#include <sstream>
#include <string>
#include <vector>

#include "cli.h"
#include "imageio.h"

namespace {

constexpr const char* kTool = "bench_alpha_bias";

bool parseBox(const std::string& s, int box[4]) {
    std::stringstream in(s);
    std::string part;
    for (int k = 0; k < 4; ++k) {
        if (!std::getline(in, part, ',')) return false;
        long v = 0;
        if (!vxtool::parseInt(part, 0, 1 << 20, &v)) return false;
        box[k] = int(v);
    }
    return in.peek() == EOF && box[0] <= box[2] && box[1] <= box[3];
}

}  // namespace

int main(int argc, char** argv) {
    using vxtool::failLine;
    std::string alphaPath, gtPath, trimapPath, boxText;
    vxtool::ArgCursor arg(argc, argv);
    while (arg.next()) {
        const std::string& o = arg.option();
        std::string* dst = nullptr;
        if (o == "--help" || o == "-h") {
            std::puts(
                "usage: bench_alpha_bias --alpha A.png --gt GT.png --trimap T.png"
                " [--box X0,Y0,X1,Y1]");
            return 0;
        } else if (o == "--alpha") {
            dst = &alphaPath;
        } else if (o == "--gt") {
            dst = &gtPath;
        } else if (o == "--trimap") {
            dst = &trimapPath;
        } else if (o == "--box") {
            dst = &boxText;
        } else {
            return failLine(kTool, 2, "unknown argument '" + std::string(arg.raw()) + "'");
        }
        if (!arg.value(dst)) return failLine(kTool, 2, o + " needs a value");
    }
    if (alphaPath.empty() || gtPath.empty() || trimapPath.empty())
        return failLine(kTool, 2, "--alpha, --gt and --trimap are required");
    int box[4] = {0, 0, -1, -1};
    const bool withBox = !boxText.empty();
    if (withBox && !parseBox(boxText, box))
        return failLine(kTool, 2, "--box wants X0,Y0,X1,Y1 with X0 <= X1 and Y0 <= Y1");

    QImage img[3];
    const std::string paths[3] = {alphaPath, gtPath, trimapPath};
    for (int k = 0; k < 3; ++k) {
        QString why;
        img[k] = vxtool::readImage(QString::fromLocal8Bit(paths[k].c_str()), &why);
        if (img[k].isNull())
            return failLine(kTool, 3,
                            "cannot read '" + paths[k] + "': " + why.toLocal8Bit().toStdString());
        if (img[k].size() != img[0].size())
            return failLine(kTool, 4, "'" + paths[k] + "' and '" + paths[0] + "' differ in size");
    }
    const int w = img[0].width(), h = img[0].height();
    const std::vector<uint8_t> alpha = vxtool::greyLevels(img[0]);
    const std::vector<uint8_t> gt = vxtool::greyLevels(img[1]);
    const std::vector<uint8_t> tri = vxtool::greyLevels(img[2]);

    double binSum[10] = {};
    size_t binCount[10] = {};
    double hiAlpha = 0.0, hiGt = 0.0;
    size_t hiCount = 0, hiLow = 0;
    double boxAlpha = 0.0, boxGt = 0.0, boxHiAlpha = 0.0, boxHiGt = 0.0;
    size_t boxCount = 0, boxHiCount = 0;
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            const size_t i = size_t(y) * w + x;
            if (tri[i] == 0 || tri[i] == 255) continue;
            const double a = alpha[i] / 255.0, g = gt[i] / 255.0;
            const int bin = std::min(int(g * 10.0), 9);
            binSum[bin] += a - g;
            ++binCount[bin];
            // gt >= 0.9 in levels: 229.5 and up.
            const bool hi = gt[i] >= 230;
            if (hi) {
                hiAlpha += a;
                hiGt += g;
                ++hiCount;
                hiLow += alpha[i] < 230;
            }
            if (withBox && x >= box[0] && x <= box[2] && y >= box[1] && y <= box[3]) {
                boxAlpha += a;
                boxGt += g;
                ++boxCount;
                if (hi) {
                    boxHiAlpha += a;
                    boxHiGt += g;
                    ++boxHiCount;
                }
            }
        }
    auto mean = [](double s, size_t n) {
        char buf[32];
        if (n == 0) return std::string("-");
        std::snprintf(buf, sizeof buf, "%.4f", s / double(n));
        return std::string(buf);
    };
    std::string line;
    for (int k = 0; k < 10; ++k)
        line += "b" + std::to_string(k) + "=" + mean(binSum[k], binCount[k]) + " ";
    for (int k = 0; k < 10; ++k)
        line += "n" + std::to_string(k) + "=" + std::to_string(binCount[k]) + " ";
    char buf[64];
    std::snprintf(buf, sizeof buf, "%.2f", hiCount ? 100.0 * double(hiLow) / double(hiCount) : 0.0);
    line += "hi_n=" + std::to_string(hiCount) + " hi_mean=" + mean(hiAlpha, hiCount) +
            " hi_gt=" + mean(hiGt, hiCount) + " hi_low%=" + buf;
    if (withBox)
        line += " box_n=" + std::to_string(boxCount) + " box_mean=" + mean(boxAlpha, boxCount) +
                " box_gt=" + mean(boxGt, boxCount) +
                " box_hi_mean=" + mean(boxHiAlpha, boxHiCount) +
                " box_hi_gt=" + mean(boxHiGt, boxHiCount);
    std::puts(line.c_str());
    return 0;
}
