// The editor on a 24-megapixel picture (6000 x 4000), offscreen:
//   OpenToShownWindow  an LZW TIFF read, the window built over it (data model,
//                      copies, history, trimap view) and shown
//   CanvasRepaint      one full repaint of the main canvas at the fit zoom
//                      and at 400 %, beside a plain copy of the pane's pixels
// Not a test: it prints figures. Threads: VX_ENGINE_THREADS (default 2).
#include <benchmark/benchmark.h>
#include <tiffio.h>

#include <QApplication>
#include <QFile>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

#include "ImProc.h"
#include "VxImage.h"
#include "mainwindow.h"
#include "vxtiff.h"

namespace {

// Writes one synthetic TIFF to a temporary directory, then times reading it into a shown window,
// repainting a window's main canvas, and a bare memory copy for comparison. main creates the
// application and the global engine object, stores the picture's path in gPicture and only then
// runs the benchmarks, which rely on all three. The open benchmark builds a window per iteration,
// whereas the repaint runs share one.
constexpr int kWidth = 6000, kHeight = 4000;

bool writePicture(const QString& path) {
    TIFF* t = TIFFOpen(QFile::encodeName(path).constData(), "w");
    if (!t) return false;
    TIFFSetField(t, TIFFTAG_IMAGEWIDTH, uint32_t(kWidth));
    TIFFSetField(t, TIFFTAG_IMAGELENGTH, uint32_t(kHeight));
    TIFFSetField(t, TIFFTAG_BITSPERSAMPLE, 8);
    TIFFSetField(t, TIFFTAG_SAMPLESPERPIXEL, 3);
    TIFFSetField(t, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_RGB);
    TIFFSetField(t, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
    TIFFSetField(t, TIFFTAG_COMPRESSION, COMPRESSION_LZW);
    // The predictor tag belongs to the LZW codec, so libtiff accepts it only once the compression
    // is set.
    TIFFSetField(t, TIFFTAG_PREDICTOR, PREDICTOR_HORIZONTAL);
    // The default strip height is derived from the scanline size, so the width, sample and planar
    // tags have to be set before this.
    TIFFSetField(t, TIFFTAG_ROWSPERSTRIP, TIFFDefaultStripSize(t, 0));
    std::vector<uint8_t> row(size_t(kWidth) * 3);
    uint32_t seed = 12345;
    bool ok = true;
    for (int y = 0; ok && y < kHeight; ++y) {
        for (int x = 0; x < kWidth; ++x) {
            seed = seed * 1664525u + 1013904223u;
            // The top three bits give noise of 0 to 7, added alike to the three channels; the mask
            // below wraps sums past 255, so red at x = 5999 with n = 7 is 254 + 7 = 261, stored as
            // 5.
            const int n = int(seed >> 29);
            row[size_t(x) * 3] = uint8_t((x * 255 / kWidth + n) & 255);
            row[size_t(x) * 3 + 1] = uint8_t((y * 255 / kHeight + n) & 255);
            row[size_t(x) * 3 + 2] = uint8_t(((x + y) / 40 + n) & 255);
        }
        ok = TIFFWriteScanline(t, row.data(), uint32_t(y), 0) >= 0;
    }
    TIFFClose(t);
    return ok;
}

QTemporaryDir* gDir = nullptr;
QString gPicture;

// The window receives raw pointers into tiff's image and mask, so both are declared before it and
// outlive it.
void BM_OpenToShownWindow(benchmark::State& st) {
    for (auto _ : st) {
        VxTiffFile tiff;
        if (tiff.open(gPicture) != VxTiffFile::Ok) {
            st.SkipWithError("cannot open the picture");
            return;
        }
        QImage& image = tiff.image();
        QImage mask(image.width(), image.height(), QImage::Format_Grayscale8);
        mask.fill(255);
        auto w = std::make_unique<MyMainWindow>(image.width(), image.height(), image.bits(),
                                                int(image.bytesPerLine()), mask.bits(),
                                                int(mask.bytesPerLine()));
        w->resize(1600, 1000);
        w->show();
        w->doPreProcessing(true);
        QCoreApplication::processEvents();
        benchmark::DoNotOptimize(w.get());
        // Destroying the window is kept out of the measured time.
        st.PauseTiming();
        w.reset();
        st.ResumeTiming();
    }
}
BENCHMARK(BM_OpenToShownWindow)->Unit(benchmark::kMillisecond)->Iterations(5);

// The buffers are declared before w, so they are destroyed after the window that was given their
// pointers.
struct Shown {
    std::vector<uchar> argb, mask;
    std::unique_ptr<MyMainWindow> w;
    Shown() : argb(size_t(kWidth) * kHeight * 4), mask(size_t(kWidth) * kHeight, 255) {
        // The product is formed before the shift and its bits 24 to 31 are kept: i = 1 gives 158,
        // i = 2 gives 60.
        for (size_t i = 0; i < argb.size(); ++i) argb[i] = uchar(i * 2654435761u >> 24);
        w = std::make_unique<MyMainWindow>(kWidth, kHeight, argb.data(), 4 * kWidth, mask.data(),
                                           kWidth);
        w->resize(1600, 1000);
        w->show();
        QCoreApplication::processEvents();
    }
};

void BM_CanvasRepaint(benchmark::State& st) {
    // Built on the first call, outside the timed loop, and reused for both zoom arguments.
    static Shown shown;
    VxImage* c = shown.w->mainCanvas();
    c->setZoom(st.range(0) == 0 ? 0.0 : 4.0);
    QCoreApplication::processEvents();
    // repaint() paints synchronously, unlike update(), so each iteration contains its whole paint.
    for (auto _ : st) c->repaint();
    st.counters["canvas_px"] = double(c->width()) * c->height();
    st.SetLabel(st.range(0) == 0 ? "fit zoom" : "400 %");
}
BENCHMARK(BM_CanvasRepaint)->ArgName("zoom400")->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

// The pane's pixels copied once: the floor a repaint cannot beat.
void BM_PaneMemcpy(benchmark::State& st) {
    const size_t bytes = size_t(1400) * 950 * 4;
    std::vector<uchar> a(bytes, 1), b(bytes);
    for (auto _ : st) {
        std::memcpy(b.data(), a.data(), bytes);
        benchmark::ClobberMemory();
    }
}
BENCHMARK(BM_PaneMemcpy)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
    // Qt picks its platform plugin when QApplication is constructed, so the default must be in
    // place first; a value already set wins.
    if (!std::getenv("QT_QPA_PLATFORM")) setenv("QT_QPA_PLATFORM", "offscreen", 1);
    if (!std::getenv("VX_ENGINE_THREADS")) setenv("VX_ENGINE_THREADS", "2", 1);
    QApplication app(argc, argv);
    QStandardPaths::setTestModeEnabled(true);
    gVxLib_p = new VxImProc();
    // Deletes the directory and picture when it goes out of scope, so it has to live past the
    // benchmark run.
    QTemporaryDir dir;
    gDir = &dir;
    gPicture = dir.filePath("picture.tif");
    if (!writePicture(gPicture)) return 1;
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    delete gVxLib_p;
    return 0;
}
