// One TIFF file opened for the editor's file mode: its colours are read
// exactly (never premultiplied), and the finished mask is written back into
// the file as its alpha channel with every other sample and tag kept.
//
// What is accepted (anything else is Refused at open, touching nothing):
//  - one image directory (no further pages, no SubIFDs), 8-bit unsigned
//    samples, RGB, grey (min-is-black or min-is-white) or an 8-bit palette,
//    with at most one extra sample, which must be declared alpha
//    (unassociated, or associated = premultiplied; see below);
//  - lossless compression only: none, LZW, Deflate, PackBits, and ZSTD or
//    LZMA where this libtiff has them; predictor none or horizontal. Lossy
//    codings (JPEG, old-style JPEG, WebP, ...) are refused, since writing them
//    back would either re-encode lossily or silently change the compression;
//  - strips or tiles, contiguous or separate planes, either byte order,
//    classic or BigTIFF; all of that is kept on save, except that tiles whose
//    sides are not multiples of 16 (which libtiff reads but will not write)
//    are written back as strips;
//  - a file the user can save over: one without a write permission bit, or
//    in a folder where the user cannot create and rename files, is Refused.
//
// What the tags declare is checked before anything is allocated for the
// pixels (a damaged file is Failed at once): every strip and tile must lie
// inside the file, an uncompressed one must hold all its bytes, and a tile may
// pass the image's edge only by padding (up to the side rounded up to 16, or
// 1024 pixels for small images). A compressed file whose pixels take more than
// 32 times its own size is decoded once through a one-row or one-tile buffer
// before the image is allocated, so that damage at the end of its data costs
// no more memory than that. A palette file must store its colour model
// and a colour map of 3 x 256 entries; libtiff would read one without as grey.
//
// The image. image() is Format_ARGB32 in display order (the Orientation tag
// applied), alpha 255 everywhere: the editor does not use the file's own
// alpha, its mask starts all KEEP. Grey files come as R = G = B, palette files
// through their colour map (16-bit entries scaled by >> 8; a map whose entries
// all fit in 8 bits is taken as an 8-bit map).
//
// Associated alpha. The colours of such a file are premultiplied. They are
// shown un-premultiplied, c = a ? min(255, round(s * 255 / a)) : 0, and the
// file is written back with unassociated alpha (ExtraSamples = 2), because the
// new alpha is the mask, not the old coverage. For a > 0 with s <= a this is
// exact: premultiplying c by the old a gives s back; colours under a = 0 were
// never in the file. Min-is-white grey with associated alpha is refused.
//
// What saveWithAlpha() writes: the colours of the given image, an 8-bit
// unassociated alpha = the image's alpha (ExtraSamples = 2), replacing any
// alpha the file had, and the kept layout and tags:
//  - RGB stays RGB. Grey stays grey (min-is-black or min-is-white as it was)
//    when every pixel of the given image still has R = G = B; otherwise it
//    becomes RGB. A palette file becomes RGB, since a palette carries no
//    per-pixel alpha. When the photometric changes, the transfer function and
//    a grey ICC profile (which cannot describe RGB) are dropped; any other
//    profile is kept.
//  - Every tag read at open is written back as it was: resolution and unit,
//    ICC profile, description, software, date, artist, XMP, IPTC, image
//    resource blocks and every other tag, known or private, copied generically; the EXIF and
//    GPS directories with their tags. Not kept: codec settings that a file
//    does not record (the Deflate/ZSTD/LZMA level: the library default is
//    used), per-sample SMin/SMaxSampleValue, offsets into the old file
//    (FreeOffsets, private tags of TIFF type IFD), the EXIF Interoperability
//    directory, and YCbCr and CMYK fields, meaningless in what is accepted.
//    Strips keep their rows per strip, tiles their size, so a strip or tile
//    grows by the alpha sample.
//
// Compressed strips or tiles are compressed on several threads
// (VX_ENGINE_THREADS when set, else one per core); the file written does not
// depend on the thread count.
//
// Writing is atomic: a new file in the same folder, flushed and fsynced,
// given the original's permission bits (and its owner where allowed), then
// renamed over the original. The new file has no name until it is complete
// (O_TMPFILE), so a save killed part-way leaves nothing behind; where the file
// system has no unnamed files it is the hidden "." + name + ".XXXXXX", locked
// while written, and open() removes such files that a killed save left. Every
// failure returns false with a one-line error and leaves the original byte
// for byte as it was and no temporary. A file with no write permission bit is
// refused explicitly, even for a user who could replace it anyway. A symbolic
// link is resolved at open: its target is rewritten, the link stays a link.
#pragma once

#include <QImage>
#include <QString>
#include <memory>

class VxTiffFile {
  public:
    enum Status { Ok, Failed, Refused };

    VxTiffFile();
    ~VxTiffFile();
    VxTiffFile(const VxTiffFile&) = delete;
    VxTiffFile& operator=(const VxTiffFile&) = delete;

    // Reads path: the image and everything needed to write it back. Failed:
    // missing, unreadable or damaged. Refused: a TIFF that cannot be written
    // back without loss, or a file that cannot be saved over (see above).
    // errorText() says why in one line.
    Status open(const QString& path);
    Status status() const { return m_status; }
    const QString& errorText() const { return m_error; }

    // The file's colours, ARGB32, display order, alpha 255. Null unless Ok.
    QImage& image() { return m_image; }
    // The file that saveWithAlpha() rewrites: the opened path, links resolved.
    const QString& filePath() const { return m_filePath; }

    // Writes argb (the size of image(); converted to ARGB32 when in another
    // format) over filePath(), atomically. On failure returns false and, if
    // error is given, sets it to a one-line reason. Can be called again; each
    // call writes the tags kept at open.
    bool saveWithAlpha(const QImage& argb, QString* error);

    struct Kept;

  private:
    Status fail(Status s, const QString& why);

    Status m_status = Failed;
    QString m_error;
    QString m_filePath;
    QImage m_image;
    std::unique_ptr<Kept> m_kept;
};
