#include "vxtrimapfile.h"

#include <QBuffer>
#include <QImageReader>
#include <QImageWriter>
#include <QSaveFile>

namespace {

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
    QImageReader reader(fileName);
    return readChecked(reader, size);
}

QImage vxReadTrimapFile(const QByteArray& data, QSize size) {
    QBuffer device;
    device.setData(data);
    if (!device.open(QIODevice::ReadOnly)) return {};
    QImageReader reader(&device);
    return readChecked(reader, size);
}
