#include "vxtrimapfile.h"

#include <tiffio.h>

#include <QBuffer>
#include <QFile>
#include <QImageReader>
#include <QImageWriter>
#include <QSaveFile>
#include <algorithm>
#include <cstring>

#include "vxtiff_internal.h"

namespace {

// Read-only libtiff I/O over the file's bytes in memory.
struct ReadIo {
    const QByteArray& data;
    qint64 pos = 0;
};

tmsize_t ioRead(thandle_t h, void* buf, tmsize_t n) {
    auto* io = static_cast<ReadIo*>(h);
    const qint64 k = std::clamp<qint64>(io->data.size() - io->pos, 0, n);
    if (k > 0) std::memcpy(buf, io->data.constData() + io->pos, size_t(k));
    io->pos += k;
    return tmsize_t(k);
}
tmsize_t ioWrite(thandle_t, void*, tmsize_t) {
    return 0;
}
toff_t ioSeek(thandle_t h, toff_t off, int whence) {
    auto* io = static_cast<ReadIo*>(h);
    const qint64 base = whence == SEEK_CUR ? io->pos : whence == SEEK_END ? io->data.size() : 0;
    const qint64 to = base + qint64(off);
    if (to < 0) return toff_t(-1);
    io->pos = to;
    return toff_t(to);
}
int ioClose(thandle_t) {
    return 0;
}
toff_t ioSize(thandle_t h) {
    return toff_t(static_cast<ReadIo*>(h)->data.size());
}
int ioMap(thandle_t, void**, toff_t*) {
    return 0;
}
void ioUnmap(thandle_t, void*, toff_t) {}

bool isTiff(const QByteArray& d) {
    return d.startsWith(QByteArray("II*\0", 4)) || d.startsWith(QByteArray("MM\0*", 4)) ||
           d.startsWith(QByteArray("II+\0", 4)) || d.startsWith(QByteArray("MM\0+", 4));
}

// A TIFF's tags decide how much the toolkit's reader allocates before a
// pixel is seen (a 216-byte file declaring thousands of samples a pixel
// asks for gigabytes). A trimap/mask file is one 8-bit sample a pixel of the
// picture's size in strips or tiles no larger than the picture: anything
// else is refused here, before the reader sees it.
bool tiffFitsTrimap(const QByteArray& data, QSize size) {
    vxtiff::TiffMessages msgs;
    vxtiff::Options opts(&msgs);
    ReadIo io{data};
    TIFF* raw = TIFFClientOpenExt("trimap", "rm", &io, ioRead, ioWrite, ioSeek, ioClose, ioSize,
                                  ioMap, ioUnmap, opts.opts);
    if (!raw) return false;
    const vxtiff::TiffPtr tif(raw);
    uint32_t w = 0, h = 0;
    uint16_t spp = 1, bps = 1;
    TIFFGetField(raw, TIFFTAG_IMAGEWIDTH, &w);
    TIFFGetField(raw, TIFFTAG_IMAGELENGTH, &h);
    TIFFGetFieldDefaulted(raw, TIFFTAG_SAMPLESPERPIXEL, &spp);
    TIFFGetFieldDefaulted(raw, TIFFTAG_BITSPERSAMPLE, &bps);
    if (qint64(w) != size.width() || qint64(h) != size.height() || spp != 1 || bps != 8)
        return false;
    const uint64_t limit = uint64_t(w) * h + 65536;
    const uint64_t block =
        TIFFIsTiled(raw) ? uint64_t(TIFFTileSize64(raw)) : uint64_t(TIFFStripSize64(raw));
    return block > 0 && block <= limit;
}

QImage readChecked(QImageReader& reader, QSize size) {
    // The size is checked before any pixel is decoded, so a file made for
    // another picture costs nothing.
    if (reader.size().isValid() && reader.size() != size) return {};
    QImage file;
    if (!reader.read(&file)) return {};
    if (file.size() != size) return {};
    // Written as 8-bit grey; Qt's reader gives it back as grey, an indexed
    // writer's file as indexed: both carry one byte per pixel unchanged.
    if (file.format() == QImage::Format_Grayscale8) return file;
    if (file.format() != QImage::Format_Indexed8) return {};
    // Indices are only the bytes when the table is the grey identity.
    const QList<QRgb> table = file.colorTable();
    for (int i = 0; i < table.size(); ++i)
        if (table[i] != qRgb(i, i, i)) return {};
    return file;
}

}  // namespace

bool vxSaveTrimapFile(const QString& fileName, const QImage& buffer, bool isTrimap) {
    if (buffer.isNull() || buffer.depth() != 8) return false;
    QImage marked = buffer;  // shares the pixels until the first byte changes
    uchar first = marked.constBits()[0];
    first = isTrimap ? uchar(first | 2) : uchar(first & ~2);
    if (first != marked.constBits()[0]) marked.bits()[0] = first;
    QSaveFile file(fileName);
    if (!file.open(QIODevice::WriteOnly)) return false;
    QImageWriter writer(&file, "TIFF");
    writer.setQuality(100);
    return writer.write(marked) && file.commit();
}

QImage vxLoadTrimapFile(const QString& fileName, QSize size) {
    QFile file(fileName);
    if (!file.open(QIODevice::ReadOnly)) return {};
    // A file holds at most the picture's bytes and its tags; a larger one is
    // not this picture's trimap, and is never read into memory.
    const qint64 most = qint64(size.width()) * size.height() * 2 + (qint64(1) << 20);
    if (file.size() > most) return {};
    return vxReadTrimapFile(file.readAll(), size);
}

QImage vxReadTrimapFile(const QByteArray& data, QSize size) {
    if (size.isEmpty()) return {};
    if (isTiff(data) && !tiffFitsTrimap(data, size)) return {};
    QBuffer device;
    device.setData(data);
    if (!device.open(QIODevice::ReadOnly)) return {};
    QImageReader reader(&device);
    return readChecked(reader, size);
}
