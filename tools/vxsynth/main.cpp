// vxsynth: writes one synthetic composite as pictures, for the benchmarks
// and for trying the tools by hand.
//   vxsynth --kind mixed --seed 1 --size 320x240 [--band 8] --out DIR
// DIR receives image.png, trimap.png (0 / 128 / 255 grey), alpha.png (grey
// ground truth), fg.png and bg.png (RGB). Exit codes: 2 usage, 7 write failure.
#include <QDir>
#include <QImage>
#include <QString>
#include <cstdio>
#include <string>

#include "cli.h"
#include "imageio.h"
#include "vxsynth.h"

namespace {

// Turns the command line into a vxsynth::Options, builds one composite from it and saves its five
// pictures. Each option is checked as it is read, and the first bad one ends the run with code 2
// before the disk is touched. The output folder is then created, makeComposite runs once, and the
// colour planes pass through toQImage while the trimap and alpha go to the writer as plain bytes.
// The writers share one error string, which the failure message reads back.
constexpr const char* kTool = "vxsynth";

const char kUsageText[] =
    "usage: vxsynth [--kind strands|softedge|semitransparent|busybackground|mixed|\n"
    "                hairbusy|glass]\n"
    "               [--seed N] [--size WxH] [--band R] --out DIR\n";

// Exact, case-sensitive lookup in a small table. "busy" is a second spelling of "busybackground".
// On no match *k keeps its old value.
bool parseKind(const std::string& s, vxsynth::Kind* k) {
    struct Row {
        const char* name;
        vxsynth::Kind kind;
    };
    static const Row rows[] = {{"strands", vxsynth::Kind::Strands},
                               {"softedge", vxsynth::Kind::SoftEdge},
                               {"semitransparent", vxsynth::Kind::SemiTransparent},
                               {"busybackground", vxsynth::Kind::BusyBackground},
                               {"busy", vxsynth::Kind::BusyBackground},
                               {"mixed", vxsynth::Kind::Mixed},
                               {"hairbusy", vxsynth::Kind::HairBusy},
                               {"glass", vxsynth::Kind::Glass}};
    for (const Row& r : rows)
        if (s == r.name) {
            *k = r.kind;
            return true;
        }
    return false;
}

// Expects at least w * h pixels, row-major without padding. Rows are copied one at a time through
// scanLine, so the image's own row stride decides where each begins. The words are copied
// unchanged and so must already be laid out as QRgb.
QImage toQImage(const std::vector<uint32_t>& px, int w, int h) {
    QImage img(w, h, QImage::Format_RGB32);
    for (int y = 0; y < h; ++y)
        std::copy(px.begin() + ptrdiff_t(y) * w, px.begin() + ptrdiff_t(y + 1) * w,
                  reinterpret_cast<QRgb*>(img.scanLine(y)));
    return img;
}

}  // namespace

int main(int argc, char** argv) {
    using vxtool::failLine;
    vxsynth::Options opt;
    std::string outDir, value;
    vxtool::ArgCursor arg(argc, argv);
    while (arg.next()) {
        const std::string& o = arg.option();
        long n = 0;
        // Acts as soon as it is reached, so a bad option placed before it still ends with code 2.
        if (o == "--help" || o == "-h") {
            std::fputs(kUsageText, stdout);
            return 0;
        } else if (o == "--kind") {
            if (!arg.value(&value) || !parseKind(value, &opt.kind))
                return failLine(kTool, 2,
                                "--kind must be one of strands, softedge, "
                                "semitransparent, busybackground, mixed, hairbusy, glass");
        } else if (o == "--seed") {
            // The upper bound is the largest 32-bit unsigned value, so the cast to unsigned below
            // keeps the whole number.
            if (!arg.value(&value) || !vxtool::parseInt(value, 0, 4294967295L, &n))
                return failLine(kTool, 2, "--seed needs a whole number 0..4294967295");
            opt.seed = unsigned(n);
        } else if (o == "--band") {
            if (!arg.value(&value) || !vxtool::parseInt(value, 0, 1000, &n))
                return failLine(kTool, 2, "--band needs a whole number 0..1000");
            opt.bandRadius = int(n);
        } else if (o == "--size") {
            long w = 0, h = 0;
            // Staying at npos covers both a missing value and one without an 'x', and it is tested
            // before either substr uses it. For "320x240" x is 3, giving "320" and "240".
            size_t x = std::string::npos;
            if (arg.value(&value)) x = value.find('x');
            if (x == std::string::npos || !vxtool::parseInt(value.substr(0, x), 1, 20000, &w) ||
                !vxtool::parseInt(value.substr(x + 1), 1, 20000, &h))
                return failLine(kTool, 2, "--size needs WxH, e.g. 320x240");
            opt.width = int(w);
            opt.height = int(h);
        } else if (o == "--out") {
            if (!arg.value(&outDir)) return failLine(kTool, 2, "--out needs a folder");
        } else {
            return failLine(kTool, 2, "unknown argument '" + std::string(arg.raw()) + "'");
        }
    }
    // Checked after the loop because options may come in any order; an empty folder name is
    // refused too.
    if (outDir.empty()) return failLine(kTool, 2, "--out DIR is required (try --help)");

    const QString dir = QString::fromLocal8Bit(outDir.c_str());
    // mkpath also creates missing parents and succeeds if the folder exists. Doing this first
    // means an unusable path fails before the composite is computed.
    if (!QDir().mkpath(dir)) return failLine(kTool, 7, "cannot create folder '" + outDir + "'");
    const vxsynth::Composite c = vxsynth::makeComposite(opt);
    QString why;
    auto path = [&](const char* name) { return QDir(dir).filePath(QString::fromLatin1(name)); };
    // Captures `why` by reference, so it must be called straight after the write that failed,
    // before another call can change the text.
    auto failed = [&](const char* name) {
        return failLine(kTool, 7,
                        "cannot write '" + path(name).toLocal8Bit().toStdString() +
                            "': " + why.toLocal8Bit().toStdString());
    };
    // The first failure ends the run, and pictures already written stay: if alpha.png fails,
    // image.png and trimap.png remain in the folder.
    if (!vxtool::writeRgb(path("image.png"), toQImage(c.image, c.width, c.height), &why))
        return failed("image.png");
    if (!vxtool::writeGrey(path("trimap.png"), c.trimap.data(), c.width, c.height, &why))
        return failed("trimap.png");
    if (!vxtool::writeGrey(path("alpha.png"), c.alpha.data(), c.width, c.height, &why))
        return failed("alpha.png");
    if (!vxtool::writeRgb(path("fg.png"), toQImage(c.foreground, c.width, c.height), &why))
        return failed("fg.png");
    if (!vxtool::writeRgb(path("bg.png"), toQImage(c.background, c.width, c.height), &why))
        return failed("bg.png");
    return 0;
}
