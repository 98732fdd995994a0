// Opening and saving a 6000 x 4000 RGB TIFF through VxTiffFile, uncompressed
// and LZW with the horizontal predictor, beside a plain memcpy of the file's
// colour bytes. The pictures are made at start-up in a temporary folder and
// removed at the end. Not a test: it prints figures.
#include <benchmark/benchmark.h>
#include <tiffio.h>

#include <QFile>
#include <QTemporaryDir>
#include <cstring>
#include <vector>

#include "vxtiff.h"

namespace {

// Times opening and saving through VxTiffFile on two generated pictures and sets a bare memory
// copy beside them. A benchmark's argument picks the picture by way of pathFor, and the first such
// request writes both files, before the timed loop starts. An empty path is the sign that writing
// failed, and the benchmark is then skipped with an error. Throughput counts uncompressed colour
// bytes, 6000 * 4000 * 3 = 72,000,000 a pass, whatever the file's size on disk.
constexpr int kWidth = 6000, kHeight = 4000;

// A smooth picture with some noise, so that LZW meets photograph-like data.
std::vector<uint8_t> pictureRow(int y) {
    std::vector<uint8_t> row(size_t(kWidth) * 3);
    // Seeding from y alone makes a row the same on every call, so both files hold identical
    // pixels.
    uint32_t seed = 2654435761u * uint32_t(y + 1);
    for (int x = 0; x < kWidth; ++x) {
        seed = seed * 1664525u + 1013904223u;
        // The top three bits give noise of 0..7. The sums below can wrap: at x = 5999 the red ramp
        // is 254, and noise 7 makes 261, stored as 5.
        const int noise = int(seed >> 29);
        row[size_t(x) * 3 + 0] = uint8_t((x * 255 / kWidth + noise) & 255);
        row[size_t(x) * 3 + 1] = uint8_t((y * 255 / kHeight + noise) & 255);
        row[size_t(x) * 3 + 2] = uint8_t(((x + y) / 40 + noise) & 255);
    }
    return row;
}

bool writePicture(const QString& path, uint16_t compression) {
    TIFF* t = TIFFOpen(QFile::encodeName(path).constData(), "w");
    if (!t) return false;
    TIFFSetField(t, TIFFTAG_IMAGEWIDTH, uint32_t(kWidth));
    TIFFSetField(t, TIFFTAG_IMAGELENGTH, uint32_t(kHeight));
    TIFFSetField(t, TIFFTAG_BITSPERSAMPLE, 8);
    TIFFSetField(t, TIFFTAG_SAMPLESPERPIXEL, 3);
    TIFFSetField(t, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_RGB);
    TIFFSetField(t, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
    TIFFSetField(t, TIFFTAG_COMPRESSION, compression);
    // libtiff knows the predictor tag only once the compression that uses it is set, so this must
    // follow the line above.
    if (compression == COMPRESSION_LZW) TIFFSetField(t, TIFFTAG_PREDICTOR, PREDICTOR_HORIZONTAL);
    // The default strip size is worked out from the row size, so width, samples and depth must be
    // set by now.
    TIFFSetField(t, TIFFTAG_ROWSPERSTRIP, TIFFDefaultStripSize(t, 0));
    bool ok = true;
    for (int y = 0; ok && y < kHeight; ++y) {
        // Made anew for each write, since libtiff's horizontal differencing may alter the caller's
        // buffer.
        std::vector<uint8_t> row = pictureRow(y);
        ok = TIFFWriteScanline(t, row.data(), uint32_t(y), 0) >= 0;
    }
    TIFFClose(t);
    return ok;
}

struct Pictures {
    // Must stay the first member: members are built in declaration order, and both paths come from
    // it.
    QTemporaryDir dir;
    QString plain, lzw;
    Pictures() : plain(dir.filePath("plain.tif")), lzw(dir.filePath("lzw.tif")) {
        if (!writePicture(plain, COMPRESSION_NONE) || !writePicture(lzw, COMPRESSION_LZW))
            plain.clear();
    }
};

// Built once on the first call and destroyed at program exit, when the temporary folder goes too.
Pictures& pictures() {
    static Pictures p;
    return p;
}

const QString& pathFor(int which) {
    return which ? pictures().lzw : pictures().plain;
}

void BM_TiffOpen(benchmark::State& state) {
    const QString& path = pathFor(int(state.range(0)));
    if (path.isEmpty()) return state.SkipWithError("cannot write the pictures");
    for (auto _ : state) {
        // Declared inside the loop, so building and destroying the object are timed with the open.
        VxTiffFile file;
        if (file.open(path) != VxTiffFile::Ok)
            return state.SkipWithError(qPrintable(file.errorText()));
        benchmark::DoNotOptimize(file.image().constBits());
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * kWidth * kHeight * 3);
    state.SetLabel(state.range(0) ? "lzw" : "uncompressed");
}

void BM_TiffSave(benchmark::State& state) {
    const QString& path = pathFor(int(state.range(0)));
    if (path.isEmpty()) return state.SkipWithError("cannot write the pictures");
    VxTiffFile file;
    if (file.open(path) != VxTiffFile::Ok) return state.SkipWithError(qPrintable(file.errorText()));
    // A deep copy, so the edits below leave the image held by file alone.
    QImage img = file.image().copy();
    for (int y = 0; y < img.height(); y += 2)  // a mask that is not all one value
        std::memset(img.scanLine(y) + 3, 0, 1);
    for (auto _ : state) {
        QString error;
        if (!file.saveWithAlpha(img, &error)) return state.SkipWithError(qPrintable(error));
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * kWidth * kHeight * 3);
    state.SetLabel(state.range(0) ? "lzw" : "uncompressed");
}

void BM_Memcpy(benchmark::State& state) {
    // Filling both buffers here touches their memory before timing starts.
    std::vector<uint8_t> src(size_t(kWidth) * kHeight * 3, 7), dst(src.size());
    for (auto _ : state) {
        std::memcpy(dst.data(), src.data(), src.size());
        benchmark::DoNotOptimize(dst.data());
        // Makes the compiler treat the copied bytes as read, so the memcpy can't be dropped.
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(src.size()));
}

}  // namespace

// Arg 0 is the uncompressed picture, 1 the LZW one. Rates use wall-clock time, so work done on
// other threads counts by its elapsed time.
BENCHMARK(BM_TiffOpen)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_TiffSave)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_Memcpy)->Unit(benchmark::kMillisecond)->UseRealTime();

BENCHMARK_MAIN();
