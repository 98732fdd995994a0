// Internals shared by the TIFF file's reader (vxtiff_read.cpp) and writer
// (vxtiff_write.cpp): libtiff's messages and open options, the directory an
// opened file keeps for its save, the orientation transform.
#pragma once

#include <tiffio.h>
#include <unistd.h>

#include <QImage>
#include <QString>
#include <algorithm>
#include <array>
#include <cstdarg>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "vxtiff.h"

namespace vxtiff {

// The first error libtiff reports on one handle, as one line. Warnings (for
// instance about private tags it does not know) are dropped: what matters is
// decided from the tags themselves.
struct TiffMessages {
    QString first;
};

int onTiffError(TIFF*, void* user, const char* module, const char* fmt, va_list ap);
int onTiffWarning(TIFF*, void*, const char*, const char*, va_list);

// Open options that route libtiff's messages of one handle into msgs.
struct Options {
    explicit Options(TiffMessages* msgs) : opts(TIFFOpenOptionsAlloc()) {
        TIFFOpenOptionsSetErrorHandlerExtR(opts, onTiffError, msgs);
        TIFFOpenOptionsSetWarningHandlerExtR(opts, onTiffWarning, nullptr);
    }
    ~Options() { TIFFOpenOptionsFree(opts); }
    TIFFOpenOptions* opts;
};

struct TiffCloser {
    void operator()(TIFF* t) const {
        if (t) TIFFClose(t);
    }
};
using TiffPtr = std::unique_ptr<TIFF, TiffCloser>;

QString sysError(int err);

// A file descriptor closed with its owner.
class UniqueFd {
  public:
    explicit UniqueFd(int fd = -1) : m_fd(fd) {}
    ~UniqueFd() {
        if (m_fd >= 0) ::close(m_fd);
    }
    UniqueFd(const UniqueFd&) = delete;
    UniqueFd& operator=(const UniqueFd&) = delete;
    int get() const { return m_fd; }

  private:
    int m_fd;
};

// Empty when the regular file at path (links resolved) can be saved over: it
// has a write permission bit, the user may write it, and may create and
// rename files in its folder. Else the reason, as part of a sentence.
QString whyNotWritable(const QString& path);

// Temporary files of a save are named "." + the file's name + "." + six
// letters or digits, in the file's folder. A save killed while one had its
// name leaves it behind; this removes such files of path, leaving alone any
// that a save running now holds locked and anything that is not a plain file
// of ours beginning like a TIFF file (or empty).
void removeAbandonedSaves(const QString& path);
bool isSaveTemporaryName(const QString& entry, const QString& fileName);

// One tag outside libtiff's fixed directory fields, kept as its raw value.
struct TagValue {
    enum Form { Ascii, Counted, Array, PerSample, Single };
    uint32_t tag = 0;
    Form form = Single;
    TIFFDataType type = TIFF_NOTYPE;
    int readCount = 0, writeCount = 0;
    bool passCount = false;
    bool anonymous = false;  // not known to libtiff: registered on the output
    int elemSize = 0;        // bytes of one element as libtiff stores it
    uint32_t count = 0;      // elements in data
    QByteArray data;
    std::string name;
};

// Orientation: the Orientation tag says where the stored first row and first
// column belong on screen; values 5..8 swap width and height. Stored order ->
// display order (toDisplay) or back. Both are ARGB32.
QImage reorient(const QImage& src, int o, bool toDisplay);

}  // namespace vxtiff

// ---------------------------------------------------------------------------

struct VxTiffFile::Kept {
    uint32_t width = 0, height = 0;  // stored (before orientation)
    uint16_t orientation = 1;
    bool hasOrientation = false;
    uint16_t photometric = PHOTOMETRIC_RGB;
    uint16_t spp = 3;
    uint16_t colourSamples = 3;  // 3 for RGB, 1 for grey and palette
    uint16_t alphaKind = 0;      // 0 none, else the file's ExtraSamples value
    uint16_t compression = COMPRESSION_NONE;
    std::optional<uint16_t> predictor;
    uint16_t planar = PLANARCONFIG_CONTIG;
    std::optional<uint16_t> fillOrder, sampleFormat;
    bool tiled = false;
    uint32_t rowsPerStrip = 0, tileWidth = 0, tileLength = 0;
    bool bigEndian = false, bigTiff = false;
    std::array<QRgb, 256> palette{};

    // Fixed directory fields other than the structure, each only if present.
    std::optional<uint32_t> subfileType;
    std::optional<uint16_t> thresholding, minSample, maxSample, resUnit;
    std::optional<float> xRes, yRes, xPos, yPos;
    std::optional<std::array<uint16_t, 2>> pageNumber, halftoneHints;
    std::optional<std::array<float, 6>> refBlackWhite;
    std::vector<uint16_t> transfer[3];
    int transferTables = 0;

    std::vector<vxtiff::TagValue> tags, exif, gps;
    bool hasExif = false, hasGps = false;
};

namespace vxtiff {

// One strip or tile: where it sits in the stored image and how big its buffer
// is (a tile's buffer is always a whole tile).
struct Block {
    uint32_t x, y, cols, rows;  // part inside the image
    uint32_t bufWidth, bufRows;
};

template <typename F>
void forEachBlock(const VxTiffFile::Kept& k, F&& f) {
    const uint32_t bw = k.tiled ? k.tileWidth : k.width;
    const uint32_t bh = k.tiled ? k.tileLength : k.rowsPerStrip;
    for (uint32_t y = 0; y < k.height; y += bh)
        for (uint32_t x = 0; x < k.width; x += bw) {
            const Block b{x,
                          y,
                          std::min(bw, k.width - x),
                          std::min(bh, k.height - y),
                          bw,
                          k.tiled ? bh : std::min(bh, k.height - y)};
            if (!f(b)) return;
        }
}

inline uint32_t blockIndex(TIFF* tif, const VxTiffFile::Kept& k, const Block& b, uint16_t plane) {
    return k.tiled ? TIFFComputeTile(tif, b.x, b.y, 0, plane) : TIFFComputeStrip(tif, b.y, plane);
}

}  // namespace vxtiff
