// vxscore: scores an alpha matte (and optionally recovered foreground
// colours) against ground truth, by the usual matting-benchmark convention:
//   alpha in [0, 1];
//   sad    = sum over the whole picture of |alpha - gt|, divided by 1000;
//   mse    = mean of (alpha - gt)^2 over the unknown pixels of the trimap
//            (grey neither 0 nor 255);
//   fg_mse = mean over unknown pixels with gt alpha > 0 of the squared colour
//            error, colours in [0, 1], averaged over R, G and B.
// Prints one line "sad=<> mse=<> [fg_mse=<>] unknown=<count of unknown
// pixels>", fg_mse only with --fg/--gtfg. Ground truth may be grey, palette or RGB (its grey is
// used). Exit codes: 2 usage, 3 unreadable input, 4 sizes differ.
#include <QImage>
#include <QString>
#include <cstdio>
#include <string>
#include <vector>

#include "cli.h"
#include "imageio.h"

namespace {

constexpr const char* kTool = "vxscore";

struct Loaded {
    QImage img;
    std::string path;
};

}  // namespace

int main(int argc, char** argv) {
    using vxtool::failLine;
    std::string alphaPath, gtPath, trimapPath, fgPath, gtfgPath;
    vxtool::ArgCursor arg(argc, argv);
    while (arg.next()) {
        const std::string& o = arg.option();
        std::string* dst = nullptr;
        if (o == "--help" || o == "-h") {
            std::puts(
                "usage: vxscore --alpha A.png --gt GT.png --trimap T.png"
                " [--fg FG.png --gtfg GTFG.png]");
            return 0;
        } else if (o == "--alpha") {
            dst = &alphaPath;
        } else if (o == "--gt") {
            dst = &gtPath;
        } else if (o == "--trimap") {
            dst = &trimapPath;
        } else if (o == "--fg") {
            dst = &fgPath;
        } else if (o == "--gtfg") {
            dst = &gtfgPath;
        } else {
            return failLine(kTool, 2, "unknown argument '" + std::string(arg.raw()) + "'");
        }
        if (!arg.value(dst)) return failLine(kTool, 2, o + " needs a file name");
    }
    if (alphaPath.empty() || gtPath.empty() || trimapPath.empty())
        return failLine(kTool, 2, "--alpha, --gt and --trimap are required");
    if (fgPath.empty() != gtfgPath.empty())
        return failLine(kTool, 2, "--fg and --gtfg go together");
    const bool withFg = !fgPath.empty();

    std::vector<Loaded> in = {{{}, alphaPath}, {{}, gtPath}, {{}, trimapPath}};
    if (withFg) {
        in.push_back({{}, fgPath});
        in.push_back({{}, gtfgPath});
    }
    for (Loaded& l : in) {
        QString why;
        l.img = vxtool::readImage(QString::fromLocal8Bit(l.path.c_str()), &why);
        if (l.img.isNull())
            return failLine(kTool, 3,
                            "cannot read '" + l.path + "': " + why.toLocal8Bit().toStdString());
        if (l.img.size() != in[0].img.size())
            return failLine(kTool, 4,
                            "'" + l.path + "' is " + std::to_string(l.img.width()) + "x" +
                                std::to_string(l.img.height()) + " but '" + in[0].path + "' is " +
                                std::to_string(in[0].img.width()) + "x" +
                                std::to_string(in[0].img.height()));
    }
    const std::vector<uint8_t> alpha = vxtool::greyLevels(in[0].img);
    const std::vector<uint8_t> gt = vxtool::greyLevels(in[1].img);
    const std::vector<uint8_t> tri = vxtool::greyLevels(in[2].img);

    double sad = 0.0, se = 0.0, fgSe = 0.0;
    size_t unknown = 0, fgCount = 0;
    for (size_t i = 0; i < alpha.size(); ++i) {
        const double d = (double(alpha[i]) - gt[i]) / 255.0;
        sad += d < 0 ? -d : d;
        if (tri[i] != 0 && tri[i] != 255) {
            se += d * d;
            ++unknown;
        }
    }
    if (withFg) {
        const QImage fg = in[3].img.convertToFormat(QImage::Format_RGB32);
        const QImage gtfg = in[4].img.convertToFormat(QImage::Format_RGB32);
        const int w = fg.width();
        for (int y = 0; y < fg.height(); ++y) {
            auto* a = reinterpret_cast<const QRgb*>(fg.constScanLine(y));
            auto* b = reinterpret_cast<const QRgb*>(gtfg.constScanLine(y));
            for (int x = 0; x < w; ++x) {
                const size_t i = size_t(y) * w + x;
                if (tri[i] == 0 || tri[i] == 255 || gt[i] == 0) continue;
                const double dr = (qRed(a[x]) - qRed(b[x])) / 255.0;
                const double dg = (qGreen(a[x]) - qGreen(b[x])) / 255.0;
                const double db = (qBlue(a[x]) - qBlue(b[x])) / 255.0;
                fgSe += (dr * dr + dg * dg + db * db) / 3.0;
                ++fgCount;
            }
        }
    }
    std::printf("sad=%.4f mse=%.6f", sad / 1000.0, unknown ? se / double(unknown) : 0.0);
    if (withFg) std::printf(" fg_mse=%.6f", fgCount ? fgSe / double(fgCount) : 0.0);
    std::printf(" unknown=%zu\n", unknown);
    return 0;
}
