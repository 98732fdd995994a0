// vxscale: enlarges or shrinks a picture by a factor, for building large
// benchmark inputs from small ones.
//   vxscale --in IN --out OUT --factor F [--filter bicubic|nearest] [--grey]
// bicubic: separable cubic convolution (Keys, a = -0.5), edges clamped; it
//   reproduces linear ramps exactly, so smooth mattes stay smooth.
// nearest: every output pixel copies the input pixel it falls in; used for
//   trimaps, whose three levels must not be blended.
// --grey writes 8-bit grey (the input's grey levels); otherwise RGB.
// Exit codes: 2 usage, 3 unreadable input, 7 write failure.
#include <QImage>
#include <QString>
#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

#include "cli.h"
#include "imageio.h"

namespace {

constexpr const char* kTool = "vxscale";

// Four taps and weights of cubic convolution for each output coordinate.
struct Taps {
    // Input positions already clamped to the picture, so the passes below can index without a
    // bounds test; near an edge the same position can occur more than once.
    int index[4];
    float weight[4];
};

// Weight of an input pixel at distance t from the sampling point: 1 at 0, 0 at 1 and at 2 or
// beyond, and negative between 1 and 2.
float cubicKernel(float t) {
    const float a = -0.5f;
    t = std::fabs(t);
    if (t < 1.0f) return ((a + 2.0f) * t - (a + 3.0f)) * t * t + 1.0f;
    if (t < 2.0f) return ((a * t - 5.0f * a) * t + 8.0f * a) * t - 4.0f * a;
    return 0.0f;
}

// Works out positions and weights once per output column or row, so bicubic can reuse them for the
// whole picture.
std::vector<Taps> makeTaps(int inSize, int outSize) {
    std::vector<Taps> taps{size_t(outSize)};
    const double scale = double(inSize) / outSize;
    for (int o = 0; o < outSize; ++o) {
        // Pixel centres line up: output centre o+0.5 maps to input (o+0.5)*scale.
        double src = (o + 0.5) * scale - 0.5;
        // floor, not a plain cast, because src can be negative. Enlarging 4 pixels to 8, output 0
        // has src -0.25, so base is -1 and frac 0.75; a cast would give base 0.
        int base = int(std::floor(src));
        float frac = float(src - base);
        for (int k = 0; k < 4; ++k) {
            int i = base - 1 + k;
            // In that example the positions -2, -1, 0 and 1 become 0, 0, 0 and 1, which repeats
            // the edge pixel.
            taps[o].index[k] = i < 0 ? 0 : (i >= inSize ? inSize - 1 : i);
            // The same example gives about -0.023, 0.227, 0.867 and -0.070. The four weights add
            // up to 1, so flat areas keep their level.
            taps[o].weight[k] = cubicKernel(float(k - 1) - frac);
        }
    }
    return taps;
}

// Resamples `channels` interleaved 8-bit planes of w x h to ow x oh.
std::vector<uint8_t> bicubic(const std::vector<uint8_t>& in, int w, int h, int channels, int ow,
                             int oh) {
    // The horizontal pass goes first and yields ow x h values; the vertical pass then reads those,
    // so each pass needs four taps per value instead of sixteen.
    const std::vector<Taps> tx = makeTaps(w, ow), ty = makeTaps(h, oh);
    // Kept as float, so values outside 0..255 and fractions survive until the second pass;
    // rounding here would lose them.
    std::vector<float> mid(size_t(ow) * h * channels);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < ow; ++x)
            for (int c = 0; c < channels; ++c) {
                float s = 0.0f;
                for (int k = 0; k < 4; ++k)
                    s += tx[x].weight[k] * in[(size_t(y) * w + tx[x].index[k]) * channels + c];
                mid[(size_t(y) * ow + x) * channels + c] = s;
            }
    std::vector<uint8_t> out(size_t(ow) * oh * channels);
    for (int y = 0; y < oh; ++y)
        for (int x = 0; x < ow; ++x)
            for (int c = 0; c < channels; ++c) {
                float s = 0.0f;
                for (int k = 0; k < 4; ++k)
                    s += ty[y].weight[k] * mid[(size_t(ty[y].index[k]) * ow + x) * channels + c];
                // Negative weights can push the sum below 0 or above 255 beside a sharp edge, so
                // it is rounded and clamped before the cast, which would otherwise wrap.
                long v = std::lround(s);
                out[(size_t(y) * ow + x) * channels + c] = uint8_t(v < 0 ? 0 : (v > 255 ? 255 : v));
            }
    return out;
}

std::vector<uint8_t> nearest(const std::vector<uint8_t>& in, int w, int h, int channels, int ow,
                             int oh) {
    std::vector<uint8_t> out(size_t(ow) * oh * channels);
    for (int y = 0; y < oh; ++y) {
        // Samples at the output pixel's centre: shrinking 5 rows to 2 takes rows 1 and 3, from
        // 1.25 and 3.75. The min keeps the index inside the last row.
        int sy = std::min(h - 1, int((y + 0.5) * h / oh));
        for (int x = 0; x < ow; ++x) {
            int sx = std::min(w - 1, int((x + 0.5) * w / ow));
            for (int c = 0; c < channels; ++c)
                out[(size_t(y) * ow + x) * channels + c] = in[(size_t(sy) * w + sx) * channels + c];
        }
    }
    return out;
}

}  // namespace

int main(int argc, char** argv) {
    using vxtool::failLine;
    std::string inPath, outPath, factorText, filter = "bicubic";
    bool grey = false;
    vxtool::ArgCursor arg(argc, argv);
    while (arg.next()) {
        const std::string& o = arg.option();
        // Stays true for the flag without a value; the options that take one report through it,
        // and a single check after the chain handles them.
        bool ok = true;
        if (o == "--in")
            ok = arg.value(&inPath);
        else if (o == "--out")
            ok = arg.value(&outPath);
        else if (o == "--factor")
            ok = arg.value(&factorText);
        else if (o == "--filter")
            ok = arg.value(&filter);
        else if (o == "--grey" && !arg.hasInlineValue())
            grey = true;
        else
            return failLine(kTool, 2, "unknown argument '" + std::string(arg.raw()) + "'");
        if (!ok) return failLine(kTool, 2, o + " needs a value");
    }
    char* end = nullptr;
    const double factor = std::strtod(factorText.c_str(), &end);
    // An absent factor is caught here first, so it gets this message instead of the range error
    // that its parsed value of 0 would cause.
    if (inPath.empty() || outPath.empty() || factorText.empty())
        return failLine(kTool, 2, "--in, --out and --factor are required");
    // Text left after the number, as in 2x, is refused. Writing the test as !(factor > 0.0) also
    // rejects NaN, which strtod accepts.
    if (*end != '\0' || !(factor > 0.0) || factor > 64.0)
        return failLine(kTool, 2, "--factor must be a number in (0, 64]");
    if (filter != "bicubic" && filter != "nearest")
        return failLine(kTool, 2, "--filter must be bicubic or nearest");

    QString why;
    const QImage src = vxtool::readImage(QString::fromLocal8Bit(inPath.c_str()), &why);
    if (src.isNull())
        return failLine(kTool, 3,
                        "cannot read '" + inPath + "': " + why.toLocal8Bit().toStdString());
    const int w = src.width(), h = src.height();
    // Each side keeps at least one pixel: 10 pixels at factor 0.01 round to 0 and become 1.
    const int ow = std::max(1, int(std::lround(w * factor)));
    const int oh = std::max(1, int(std::lround(h * factor)));
    const int channels = grey ? 1 : 3;

    std::vector<uint8_t> in;
    if (grey) {
        in = vxtool::greyLevels(src);
    } else {
        // Gives every pixel the 32-bit layout that the QRgb cast below depends on, whatever format
        // the file had.
        const QImage rgb = src.convertToFormat(QImage::Format_RGB32);
        in.resize(size_t(w) * h * 3);
        for (int y = 0; y < h; ++y) {
            auto* row = reinterpret_cast<const QRgb*>(rgb.constScanLine(y));
            for (int x = 0; x < w; ++x) {
                // Packed as red, green, blue without row padding, the layout both resamplers
                // index; the output loop unpacks in the same order.
                uint8_t* p = &in[(size_t(y) * w + x) * 3];
                p[0] = uint8_t(qRed(row[x]));
                p[1] = uint8_t(qGreen(row[x]));
                p[2] = uint8_t(qBlue(row[x]));
            }
        }
    }
    const std::vector<uint8_t> out = filter == "nearest" ? nearest(in, w, h, channels, ow, oh)
                                                         : bicubic(in, w, h, channels, ow, oh);
    bool ok;
    const QString dst = QString::fromLocal8Bit(outPath.c_str());
    if (grey) {
        ok = vxtool::writeGrey(dst, out.data(), ow, oh, &why);
    } else {
        // Rows are written through scanLine, so the code does not depend on how QImage lays out
        // its lines.
        QImage img(ow, oh, QImage::Format_RGB32);
        for (int y = 0; y < oh; ++y) {
            auto* row = reinterpret_cast<QRgb*>(img.scanLine(y));
            for (int x = 0; x < ow; ++x) {
                const uint8_t* p = &out[(size_t(y) * ow + x) * 3];
                row[x] = qRgb(p[0], p[1], p[2]);
            }
        }
        ok = vxtool::writeRgb(dst, img, &why);
    }
    if (!ok)
        return failLine(kTool, 7,
                        "cannot write '" + outPath + "': " + why.toLocal8Bit().toStdString());
    return 0;
}
