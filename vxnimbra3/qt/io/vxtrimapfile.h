// Trimap/mask files: the trimap-and-mask buffer saved for later, as an 8-bit
// grey TIFF of the picture's size holding the buffer's bytes, except that
// bit 1 of pixel (0, 0) marks what it is: set for a trimap (saved before any
// mask was computed), clear for a mask.
#pragma once

#include <QByteArray>
#include <QImage>
#include <QSize>
#include <QString>

// Writes buffer (8-bit, one byte a pixel) to fileName with the marker bit of
// its first byte set for a trimap and cleared for a mask; the buffer itself
// is not changed. The file is written to a temporary beside the target and
// renamed over it, so a failed save never leaves half a file where an older
// one was. Returns false when the file could not be written.
bool vxSaveTrimapFile(const QString& fileName, const QImage& buffer, bool isTrimap);

// Reads a trimap/mask file saved for a picture of the given size: an 8-bit
// grey image, or an indexed one whose colour table is the grey identity (so
// its indices are the bytes). Returns the image, Format_Grayscale8 or
// Format_Indexed8, whose bytes (the marker included) are the buffer's; a null
// image for a file that is missing, unreadable, of another size or of
// another kind.
QImage vxLoadTrimapFile(const QString& fileName, QSize size);
// The same from the file's bytes already in memory.
QImage vxReadTrimapFile(const QByteArray& data, QSize size);

// The marker of a buffer or a loaded file: true for a trimap.
inline bool vxIsTrimapMarked(const QImage& buffer) {
    return !buffer.isNull() && (buffer.constBits()[0] & 2);
}
