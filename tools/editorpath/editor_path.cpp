// editor_path: one alpha compute through the editor's real file-mode run, so
// that its result can be set beside vxmatte's on the same trimap.
//
//   editor_path IMAGE TRIMAP OUT_ALPHA.png [--quality hq|fast] [--recovery N]
//
// The picture is written as an 8-bit RGB TIFF into a temporary folder and
// handed to vxEditorMain exactly as the program's main hands it a file. Once
// the window is up the trimap goes into the trimap-and-mask buffer in the
// editor's encoding (grey 0 CUT, 255 KEEP, anything else COMPUTE), a history
// snapshot is taken, the quality is set on the adapter, then "Compute Mask"
// and OK are clicked. OK writes the mask into the TIFF as its alpha channel;
// that channel, read back with libtiff, becomes OUT_ALPHA.png (8-bit grey).
//
// With --recovery N the Recovery slider is set to N before OK, so the file
// also gets the recovered colours. Prints compute_s=<seconds of the Compute
// Mask click>, editor_rc=<the run driver's exit code>, and the pixels whose
// colours OK changed in the file, split by the finished mask into the hard
// parts (below 5 or above 250) and the soft band. Exit codes: 0 done, 2 usage, 3 unreadable input,
// 4 sizes differ, 5 the editor run failed, 6 the compute did not finish,
// 7 the saved file is not as expected or OUT_ALPHA cannot be written.
// Settings are read from and written to the temporary folder: every run is a
// first run, and neither the user's settings nor the tests' are touched.
#include <tiffio.h>

#include <QFile>
#include <QImage>
#include <QPushButton>
#include <QSettings>
#include <QTemporaryDir>
#include <QTimer>
#include <QToolButton>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "ImProc.h"
#include "VxImageData.h"
#include "VxSlider.h"
#include "imageio.h"
#include "mainwindow.h"
#include "vxapp.h"

namespace {

int fail(int code, const std::string& line) {
    std::fprintf(stderr, "editor_path: %s\n", line.c_str());
    return code;
}

// The picture's colours as an uncompressed 8-bit RGB TIFF (no alpha).
bool writeRgbTiff(const QString& path, const QImage& picture) {
    const QImage argb = picture.convertToFormat(QImage::Format_ARGB32);
    TIFF* t = TIFFOpen(QFile::encodeName(path).constData(), "w");
    if (!t) return false;
    const int w = argb.width(), h = argb.height();
    TIFFSetField(t, TIFFTAG_IMAGEWIDTH, uint32_t(w));
    TIFFSetField(t, TIFFTAG_IMAGELENGTH, uint32_t(h));
    TIFFSetField(t, TIFFTAG_BITSPERSAMPLE, 8);
    TIFFSetField(t, TIFFTAG_SAMPLESPERPIXEL, 3);
    TIFFSetField(t, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_RGB);
    TIFFSetField(t, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
    TIFFSetField(t, TIFFTAG_COMPRESSION, COMPRESSION_NONE);
    TIFFSetField(t, TIFFTAG_ROWSPERSTRIP, TIFFDefaultStripSize(t, 0));
    std::vector<uint8_t> row(size_t(w) * 3);
    bool ok = true;
    for (int y = 0; ok && y < h; ++y) {
        auto* px = reinterpret_cast<const QRgb*>(argb.constScanLine(y));
        for (int x = 0; x < w; ++x) {
            row[size_t(x) * 3] = uint8_t(qRed(px[x]));
            row[size_t(x) * 3 + 1] = uint8_t(qGreen(px[x]));
            row[size_t(x) * 3 + 2] = uint8_t(qBlue(px[x]));
        }
        ok = TIFFWriteScanline(t, row.data(), uint32_t(y), 0) >= 0;
    }
    TIFFClose(t);
    return ok;
}

// The saved file's samples as R, G, B, A per pixel: 8-bit RGB plus one
// extra sample, contiguous or planar. Empty on anything else (why says what).
std::vector<uint8_t> readTiffRgba(const QString& path, int w, int h, std::string* why) {
    TIFF* t = TIFFOpen(QFile::encodeName(path).constData(), "r");
    if (!t) {
        *why = "cannot open the saved TIFF";
        return {};
    }
    uint32_t tw = 0, th = 0;
    uint16_t bps = 0, spp = 0, planar = PLANARCONFIG_CONTIG, extraCount = 0;
    uint16_t* extra = nullptr;
    TIFFGetField(t, TIFFTAG_IMAGEWIDTH, &tw);
    TIFFGetField(t, TIFFTAG_IMAGELENGTH, &th);
    TIFFGetFieldDefaulted(t, TIFFTAG_BITSPERSAMPLE, &bps);
    TIFFGetFieldDefaulted(t, TIFFTAG_SAMPLESPERPIXEL, &spp);
    TIFFGetFieldDefaulted(t, TIFFTAG_PLANARCONFIG, &planar);
    TIFFGetFieldDefaulted(t, TIFFTAG_EXTRASAMPLES, &extraCount, &extra);
    std::vector<uint8_t> rgba;
    if (int(tw) != w || int(th) != h || bps != 8 || spp != 4 || extraCount != 1 ||
        extra[0] != EXTRASAMPLE_UNASSALPHA || TIFFIsTiled(t)) {
        *why = "the saved TIFF is not 8-bit RGB with one unassociated alpha sample in strips";
        TIFFClose(t);
        return {};
    }
    rgba.resize(size_t(w) * h * 4);
    std::vector<uint8_t> line(TIFFScanlineSize(t));
    const bool contig = planar == PLANARCONFIG_CONTIG;
    for (int plane = 0; plane < (contig ? 1 : 4) && !rgba.empty(); ++plane)
        for (int y = 0; y < h; ++y) {
            if (TIFFReadScanline(t, line.data(), uint32_t(y), uint16_t(plane)) < 0) {
                *why = "cannot read row " + std::to_string(y) + " of the saved TIFF";
                rgba.clear();
                break;
            }
            uint8_t* out = &rgba[size_t(y) * w * 4];
            for (int x = 0; x < w; ++x) {
                if (contig)
                    for (int c = 0; c < 4; ++c) out[4 * size_t(x) + c] = line[size_t(x) * 4 + c];
                else
                    out[4 * size_t(x) + plane] = line[size_t(x)];
            }
        }
    TIFFClose(t);
    return rgba;
}

struct Drive {
    std::vector<uint8_t> trimap;
    bool hq = true;
    int recovery = 0;  // the Recovery slider before OK
    bool started = false;
    bool computed = false;
    bool sizeOk = true;
    double computeS = 0.0;
};

// Runs once the window is up: trimap in, snapshot, quality, Compute Mask, OK.
void driveWindow(MyMainWindow* w, Drive* d) {
    d->started = true;
    VxImageData* data = w->getDataPtr();
    QImage* alpha = data->getAlphaPtr();
    const QSize size = data->getImageSize();
    if (size_t(size.width()) * size.height() != d->trimap.size()) {
        d->sizeOk = false;
        w->m_cancelButton->click();
        return;
    }
    uchar* bits = alpha->bits();
    for (int y = 0; y < size.height(); ++y) {
        uchar* row = bits + y * alpha->bytesPerLine();
        const uint8_t* grey = &d->trimap[size_t(y) * size.width()];
        for (int x = 0; x < size.width(); ++x) row[x] = vxtool::trimapByte(grey[x]);
    }
    data->historyRequest(1);
    gVxLib_p->setHQCompute(d->hq);
    const auto t0 = std::chrono::steady_clock::now();
    w->m_computeButton->click();
    d->computeS = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    d->computed = gVxLib_p->isComputed();
    if (d->computed && d->recovery > 0) {
        // Recovery follows the slider only while a pane shows the Keep view.
        w->m_keepViewButton->click();
        w->m_recoverySlider->updateSlider(d->recovery);
    }
    if (d->computed)
        w->m_okButton->click();
    else
        w->m_cancelButton->click();
}

// The program's run on the TIFF: an application object, the run driver with
// the file as its argument, the window driven from a timer once it shows.
// The application object is gone when this returns, so the PNG is written
// as by a program without one (QImage's default resolution differs).
int runEditor(const QString& tiffPath, const QString& settingsDir, Drive* drive) {
    int appArgc = 1;
    char appName[] = "orvexnimbra3";
    char* appArgv[] = {appName, nullptr};
    VXApp app(appArgc, appArgv);
    QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope, settingsDir);
    QTimer poll;
    poll.setInterval(20);
    QObject::connect(&poll, &QTimer::timeout, [&] {
        MyMainWindow* w = app.mainWindow();
        if (!w || !w->isVisible() || drive->started) return;
        poll.stop();
        driveWindow(w, drive);
    });
    poll.start();
    QByteArray file = QFile::encodeName(tiffPath);
    char* runArgv[] = {appName, file.data(), nullptr};
    return vxEditorMain(app, 2, runArgv);
}

}  // namespace

int main(int argc, char** argv) {
    if (!std::getenv("QT_QPA_PLATFORM")) setenv("QT_QPA_PLATFORM", "offscreen", 1);
    std::vector<std::string> pos;
    bool hq = true;
    int recovery = 0;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        if (a == "--quality" && i + 1 < argc) {
            const std::string q = argv[++i];
            if (q != "hq" && q != "fast") return fail(2, "--quality must be hq or fast");
            hq = q == "hq";
        } else if (a == "--recovery" && i + 1 < argc) {
            recovery = std::atoi(argv[++i]);
            if (recovery < 0 || recovery > 100) return fail(2, "--recovery must be 0..100");
        } else if (a.rfind("--", 0) == 0) {
            return fail(2, "unknown argument '" + a + "'");
        } else {
            pos.push_back(a);
        }
    }
    if (pos.size() != 3)
        return fail(
            2, "usage: editor_path IMAGE TRIMAP OUT_ALPHA.png [--quality hq|fast] [--recovery N]");

    const QImage picture =
        QImage(QString::fromLocal8Bit(pos[0].c_str())).convertToFormat(QImage::Format_RGB32);
    if (picture.isNull()) return fail(3, "cannot read image '" + pos[0] + "'");
    const QImage tri(QString::fromLocal8Bit(pos[1].c_str()));
    if (tri.isNull()) return fail(3, "cannot read trimap '" + pos[1] + "'");
    if (tri.size() != picture.size()) return fail(4, "trimap and image sizes differ");

    QTemporaryDir dir;
    if (!dir.isValid()) return fail(7, "no temporary folder");
    const QString tiffPath = dir.filePath(QStringLiteral("picture.tif"));
    if (!writeRgbTiff(tiffPath, picture)) return fail(7, "cannot write the TIFF");

    Drive drive;
    drive.trimap = vxtool::greyLevels(tri);
    drive.hq = hq;
    drive.recovery = recovery;
    const int rc = runEditor(tiffPath, dir.filePath(QStringLiteral("settings")), &drive);
    std::printf("compute_s=%.4f\neditor_rc=%d\n", drive.computeS, rc);
    if (!drive.started) return fail(5, "the window never came up");
    if (!drive.sizeOk) return fail(4, "the editor's buffer is not the trimap's size");
    if (!drive.computed) return fail(6, "Compute Mask did not finish a compute");
    if (rc != 0) return fail(5, "the editor run ended with " + std::to_string(rc));

    std::string why;
    const std::vector<uint8_t> rgba =
        readTiffRgba(tiffPath, picture.width(), picture.height(), &why);
    if (rgba.empty()) return fail(7, why);
    // Colours OK changed in the file, counted by the finished mask: the hard
    // parts (below 5, above 250) and the soft band between.
    long changedHard = 0, changedSoft = 0;
    QImage out(picture.width(), picture.height(), QImage::Format_Grayscale8);
    for (int y = 0; y < out.height(); ++y) {
        const QRgb* px = reinterpret_cast<const QRgb*>(picture.constScanLine(y));
        for (int x = 0; x < out.width(); ++x) {
            const uint8_t* p = &rgba[(size_t(y) * out.width() + x) * 4];
            out.scanLine(y)[x] = p[3];
            const bool changed =
                p[0] != qRed(px[x]) || p[1] != qGreen(px[x]) || p[2] != qBlue(px[x]);
            (p[3] < 5 || p[3] > 250 ? changedHard : changedSoft) += changed;
        }
    }
    std::printf("colours_changed_hard=%ld\ncolours_changed_soft=%ld\npixels=%ld\n", changedHard,
                changedSoft, long(out.width()) * out.height());
    if (!out.save(QString::fromLocal8Bit(pos[2].c_str()), "PNG"))
        return fail(7, "cannot write '" + pos[2] + "'");
    return 0;
}
