/*
 * Reads a single-page 8-bit TIFF into an opaque ARGB32 image in display orientation, then replaces
 * that file on disk with one holding new pixels plus a straight alpha channel, carrying over its
 * layout, compression and captured tags. open() checks the structure and gathers into Kept
 * whatever the pixels do not say, so saveWithAlpha() depends on a successful open() before it.
 * Pixels come in through readPixels() and reorient(), and go out through reorient() and Writer in
 * the reverse order. The new file is built next to the old one and takes over its name once it has
 * been written and synced.
 */
#include "vxtiff.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <tiffio.h>
#include <unistd.h>

#include <QFile>
#include <QFileInfo>
#include <QThread>
#include <algorithm>
#include <array>
#include <atomic>
#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace {

// ---------------------------------------------------------------------------
// libtiff plumbing

// The first error libtiff reports on one handle, as one line. Warnings (for
// instance about private tags it does not know) are dropped: what matters is
// decided from the tags themselves.
struct TiffMessages {
    QString first;
};

// Keeps the first message and ignores later ones, which tend to be consequences of it. The text is
// cut at 511 characters, and the module name stands in when the text comes out empty. Returning 1
// tells libtiff that the message is handled, so its global handler does not print it too.
int onTiffError(TIFF*, void* user, const char* module, const char* fmt, va_list ap) {
    auto* m = static_cast<TiffMessages*>(user);
    if (m && m->first.isEmpty()) {
        char buf[512];
        std::vsnprintf(buf, sizeof buf, fmt, ap);
        m->first = QString::fromLocal8Bit(buf).simplified();
        if (m->first.isEmpty() && module) m->first = QString::fromLocal8Bit(module);
    }
    return 1;
}

// Returning 1 swallows the warning; with 0 libtiff would go on to its global warning handler.
int onTiffWarning(TIFF*, void*, const char*, const char*, va_list) {
    return 1;
}

// Open options that route libtiff's messages of one handle into msgs.
struct Options {
    // libtiff stores msgs as a bare pointer in the handle and may report errors as late as
    // TIFFClose(), so msgs has to outlive the handle and not merely these options. Callers
    // therefore declare TiffMessages before they open the file.
    explicit Options(TiffMessages* msgs) : opts(TIFFOpenOptionsAlloc()) {
        TIFFOpenOptionsSetErrorHandlerExtR(opts, onTiffError, msgs);
        TIFFOpenOptionsSetWarningHandlerExtR(opts, onTiffWarning, nullptr);
    }
    ~Options() { TIFFOpenOptionsFree(opts); }
    TIFFOpenOptions* opts;
};

// Lets TiffPtr close the handle on every early return of open(). The writing code calls
// TIFFClose() by hand instead, because it has to look at errors raised by the closing itself.
struct TiffCloser {
    void operator()(TIFF* t) const {
        if (t) TIFFClose(t);
    }
};
using TiffPtr = std::unique_ptr<TIFF, TiffCloser>;

// I/O on a file descriptor this module owns (libtiff never closes it), so that
// every write error is seen and the descriptor can be fsynced and closed with
// its result checked.
struct FdIo {
    int fd = -1;
    int error = 0;  // first errno of a failed read, write or seek
};

// Repeats short reads until n bytes have arrived. End of file ends the loop early and gives a
// short count, which is not recorded as an error; a failing read gives -1 and leaves its errno in
// the FdIo.
tmsize_t fdRead(thandle_t h, void* buf, tmsize_t n) {
    auto* io = static_cast<FdIo*>(h);
    tmsize_t done = 0;
    while (done < n) {
        const ssize_t r = ::read(io->fd, static_cast<char*>(buf) + done, size_t(n - done));
        if (r < 0 && errno == EINTR) continue;
        if (r < 0) {
            if (!io->error) io->error = errno;
            return -1;
        }
        if (r == 0) break;
        done += r;
    }
    return done;
}

// Writes all n bytes or returns -1, so there is no partial success. A write() that returns 0 sets
// no errno; it is recorded as EIO, which also keeps the loop from spinning without progress.
tmsize_t fdWrite(thandle_t h, void* buf, tmsize_t n) {
    auto* io = static_cast<FdIo*>(h);
    tmsize_t done = 0;
    while (done < n) {
        const ssize_t r = ::write(io->fd, static_cast<const char*>(buf) + done, size_t(n - done));
        if (r < 0 && errno == EINTR) continue;
        if (r <= 0) {
            if (!io->error) io->error = r < 0 ? errno : EIO;
            return -1;
        }
        done += r;
    }
    return done;
}

// The new position goes back to libtiff, with -1 cast to toff_t as the failure value. Like the
// read and write callbacks, it keeps an errno that is already recorded, so the first cause is the
// one reported.
toff_t fdSeek(thandle_t h, toff_t off, int whence) {
    auto* io = static_cast<FdIo*>(h);
    const off_t r = ::lseek(io->fd, off_t(off), whence);
    if (r < 0) {
        if (!io->error) io->error = errno;
        return toff_t(-1);
    }
    return toff_t(r);
}

// Reports success without closing, because saveWithAlpha() still needs the descriptor after
// TIFFClose() for fsync, fchown and fchmod.
int fdClose(thandle_t) {
    return 0;
}

toff_t fdSize(thandle_t h) {
    struct stat st;
    if (::fstat(static_cast<FdIo*>(h)->fd, &st) != 0) return 0;
    return toff_t(st.st_size);
}

// Returning 0 says that mapping is unavailable, so libtiff goes through the read callback. The
// scratch files use this callback as well.
int fdMap(thandle_t, void**, toff_t*) {
    return 0;
}
void fdUnmap(thandle_t, void*, toff_t) {}

// I/O on a growing memory buffer: the scratch files in which strips and tiles
// are compressed in parallel.
struct MemIo {
    std::vector<char> data;
    size_t pos = 0;
};

// Reading at or past the end yields 0 bytes. With 10 bytes of data, pos 8 and n 5, it copies 2
// bytes and returns 2.
tmsize_t memRead(thandle_t h, void* buf, tmsize_t n) {
    auto* m = static_cast<MemIo*>(h);
    const size_t k = m->pos < m->data.size() ? std::min(size_t(n), m->data.size() - m->pos) : 0;
    std::memcpy(buf, m->data.data() + m->pos, k);
    m->pos += k;
    return tmsize_t(k);
}

// Grows the buffer when the write passes its end, and the vector fills a gap left by an earlier
// seek with zeros. Growing may move the data, so others must remember positions in it as offsets
// and not as pointers.
tmsize_t memWrite(thandle_t h, void* buf, tmsize_t n) {
    auto* m = static_cast<MemIo*>(h);
    if (m->pos + size_t(n) > m->data.size()) m->data.resize(m->pos + size_t(n));
    std::memcpy(m->data.data() + m->pos, buf, size_t(n));
    m->pos += size_t(n);
    return n;
}

// A position past the end is accepted and the buffer stays as it is until memWrite() runs. The sum
// is done in signed 64 bits so that a negative offset, which arrives in the unsigned toff_t, still
// moves backwards.
toff_t memSeek(thandle_t h, toff_t off, int whence) {
    auto* m = static_cast<MemIo*>(h);
    const int64_t base = whence == SEEK_CUR   ? int64_t(m->pos)
                         : whence == SEEK_END ? int64_t(m->data.size())
                                              : 0;
    const int64_t to = base + int64_t(off);
    if (to < 0) return toff_t(-1);
    m->pos = size_t(to);
    return toff_t(to);
}

toff_t memSize(thandle_t h) {
    return toff_t(static_cast<MemIo*>(h)->data.size());
}

// The number of threads that compress: VX_ENGINE_THREADS when set, as for the
// engine, else one per core.
int encoderThreads() {
    // A value that is missing, not a number, zero or negative falls back to the core count. The
    // result is held within 1 to 64, so a setting of 200 gives 64 and writeCompressed() has at
    // least one worker.
    bool ok = false;
    const int env = qEnvironmentVariableIntValue("VX_ENGINE_THREADS", &ok);
    return std::clamp(ok && env > 0 ? env : QThread::idealThreadCount(), 1, 64);
}

QString sysError(int err) {
    return QString::fromLocal8Bit(std::strerror(err));
}

// ---------------------------------------------------------------------------
// Tags

// Tags never copied as values: the image structure (written from scratch),
// offsets into the old file, and the pointers to private directories (whose
// contents are copied separately).
bool isStructuralTag(uint32_t tag) {
    switch (tag) {
        case TIFFTAG_EXIFIFD:
        case TIFFTAG_GPSIFD:
        case TIFFTAG_INTEROPERABILITYIFD:
        case TIFFTAG_FREEOFFSETS:
        case TIFFTAG_FREEBYTECOUNTS:
        case TIFFTAG_JPEGIFOFFSET:
        case TIFFTAG_JPEGIFBYTECOUNT:
        case TIFFTAG_DOTRANGE:  // passed as two separate values, CMYK only
            return true;
        default:
            return false;
    }
}

// One tag outside libtiff's fixed directory fields, kept as its raw value.
struct TagValue {
    // The form records how libtiff hands the value over, and so which argument list TIFFSetField()
    // needs later: a string, a count with a pointer, a pointer to a fixed or per-sample number of
    // elements, or one plain value.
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

// Captures every tag of the current directory that libtiff keeps outside its
// fixed fields (which is every descriptive tag: text, ICC, XMP, IPTC, EXIF's
// values, private tags, ...). spp is the file's samples per pixel.
void captureTags(TIFF* tif, int spp, std::vector<TagValue>& out) {
    // TIFFGetField() is variadic and cannot check its arguments, so each branch below has to pass
    // exactly the pointer types that the field's description calls for. A tag that cannot be
    // fetched is skipped without failing the open.
    const int n = TIFFGetTagListCount(tif);
    for (int i = 0; i < n; ++i) {
        const uint32_t tag = TIFFGetTagListEntry(tif, i);
        const TIFFField* fip = TIFFFieldWithTag(tif, tag);
        if (!fip || isStructuralTag(tag)) continue;
        TagValue v;
        v.tag = tag;
        v.type = TIFFFieldDataType(fip);
        if (v.type == TIFF_IFD || v.type == TIFF_IFD8) continue;  // offsets into this file
        v.readCount = TIFFFieldReadCount(fip);
        v.writeCount = TIFFFieldWriteCount(fip);
        v.passCount = TIFFFieldPassCount(fip) != 0;
        v.anonymous = TIFFFieldIsAnonymous(fip) != 0;
        v.elemSize = TIFFFieldSetGetSize(fip);
        if (const char* nm = TIFFFieldName(fip)) v.name = nm;
        if (v.elemSize <= 0) continue;
        void* p = nullptr;
        if (v.passCount) {
            v.form = TagValue::Counted;
            // The count is written through a pointer whose width depends on the field. A uint16_t
            // where libtiff writes 32 bits would overrun the variable, and the reverse would leave
            // half of it unset.
            if (TIFFFieldSetGetCountSize(fip) == 4) {
                uint32_t c = 0;
                if (!TIFFGetField(tif, tag, &c, &p)) continue;
                v.count = c;
            } else {
                uint16_t c = 0;
                if (!TIFFGetField(tif, tag, &c, &p)) continue;
                v.count = c;
            }
        } else if (v.type == TIFF_ASCII) {
            v.form = TagValue::Ascii;
            char* s = nullptr;
            if (!TIFFGetField(tif, tag, &s) || !s) continue;
            p = s;
            // The terminating zero is stored too, because applyTag() passes the bytes on as a C
            // string. \"Abc\" is kept as 4 bytes.
            v.count = uint32_t(std::strlen(s) + 1);
            v.elemSize = 1;
        } else if (v.readCount == 1) {
            v.form = TagValue::Single;
            // For a single value libtiff writes into the caller's memory instead of returning a
            // pointer. The buffer is aligned and large enough for an 8-byte number, and the first
            // elemSize bytes of it are kept.
            alignas(8) unsigned char buf[16] = {};
            if (!TIFFGetField(tif, tag, buf)) continue;
            v.count = 1;
            v.data = QByteArray(reinterpret_cast<const char*>(buf), v.elemSize);
            out.push_back(std::move(v));
            continue;
        } else if (v.readCount > 1 || v.readCount == TIFF_SPP) {
            v.form = v.readCount > 1 ? TagValue::Array : TagValue::PerSample;
            if (!TIFFGetField(tif, tag, &p)) continue;
            v.count = v.readCount > 1 ? uint32_t(v.readCount) : uint32_t(spp);
        } else {
            continue;  // a variable count libtiff does not report
        }
        if (!p && v.count) continue;
        // A deep copy is needed: p points into memory owned by the current directory, which is
        // released when open() moves on to the EXIF or GPS directory or closes the file. An array
        // of 3 elements of 4 bytes becomes 12 bytes.
        v.data = QByteArray(static_cast<const char*>(p), qsizetype(v.count) * v.elemSize);
        out.push_back(std::move(v));
    }
}

// Writes a captured tag into the current directory of out. A per-sample tag is
// written only while the number of samples is unchanged.
bool applyTag(TIFF* out, const TagValue& v, bool sameSpp) {
    // Returning true means that nothing went wrong, not that the tag was written. An RGB file
    // without alpha goes from 3 to 4 samples, so its per-sample tags no longer fit and are left
    // out; an RGBA file keeps them.
    if (v.form == TagValue::PerSample && !sameSpp) return true;
    if (!TIFFFindField(out, v.tag, TIFF_ANY)) {
        if (!v.anonymous) return true;  // not part of this directory's schema
        // A private tag has to be declared on the output before TIFFSetField() accepts it, so its
        // description is rebuilt from what captureTags() noted. The name is handed over as a
        // pointer into the TagValue, which belongs to Kept and so outlives the output handle.
        TIFFFieldInfo info;
        info.field_tag = v.tag;
        info.field_readcount = short(v.readCount);
        info.field_writecount = short(v.writeCount);
        info.field_type = v.type;
        info.field_bit = FIELD_CUSTOM;
        info.field_oktochange = 1;
        info.field_passcount = v.passCount ? 1 : 0;
        info.field_name = const_cast<char*>(v.name.c_str());
        if (TIFFMergeFieldInfo(out, &info, 1) != 0) return false;
    }
    const char* d = v.data.constData();
    switch (v.form) {
        case TagValue::Counted:
            // The count travels as a variadic argument, so its type must match what libtiff reads
            // back: 32 bits unsigned for TIFF_VARIABLE2 fields, an int for the ones with a short
            // count.
            if (v.writeCount == TIFF_VARIABLE2) return TIFFSetField(out, v.tag, v.count, d) != 0;
            return TIFFSetField(out, v.tag, int(v.count), d) != 0;
        case TagValue::Ascii:
            return TIFFSetField(out, v.tag, d) != 0;
        case TagValue::Array:
        case TagValue::PerSample:
            return TIFFSetField(out, v.tag, d) != 0;
        case TagValue::Single:
            break;
    }
    // Real numbers, rationals among them, are passed to TIFFSetField() as double whatever their
    // stored width, since a float argument is promoted to double in a variadic call. The stored
    // width decides how the bytes are read back here.
    const bool real = v.type == TIFF_FLOAT || v.type == TIFF_DOUBLE || v.type == TIFF_RATIONAL ||
                      v.type == TIFF_SRATIONAL;
    if (real) {
        double x;
        if (v.elemSize == 4) {
            float f;
            std::memcpy(&f, d, 4);
            x = f;
        } else {
            std::memcpy(&x, d, 8);
        }
        return TIFFSetField(out, v.tag, x) != 0;
    }
    // Integers of 1 and 2 bytes go as int, as variadic promotion requires, and wider ones keep
    // their own width. Signed values travel as their bit pattern: a 16-bit -2 is passed as 65534,
    // whose low 16 bits are the same.
    switch (v.elemSize) {
        case 1:
            return TIFFSetField(out, v.tag, int(static_cast<unsigned char>(d[0]))) != 0;
        case 2: {
            uint16_t u;
            std::memcpy(&u, d, 2);
            return TIFFSetField(out, v.tag, int(u)) != 0;
        }
        case 4: {
            uint32_t u;
            std::memcpy(&u, d, 4);
            return TIFFSetField(out, v.tag, u) != 0;
        }
        case 8: {
            uint64_t u;
            std::memcpy(&u, d, 8);
            return TIFFSetField(out, v.tag, u) != 0;
        }
        default:
            return true;
    }
}

// Zip/deflate compression as most writers record it (code 8).
constexpr uint16_t kZipDeflate = 8;

// An allow list: a codec that is not named here makes readStructure() refuse the file, so that
// saving cannot degrade pixels the user did not touch.
bool isLosslessCodec(uint16_t c) {
    switch (c) {
        case COMPRESSION_NONE:
        case COMPRESSION_LZW:
        case kZipDeflate:
        case COMPRESSION_DEFLATE:
        case COMPRESSION_PACKBITS:
        case COMPRESSION_ZSTD:
        case COMPRESSION_LZMA:
            return true;
        default:
            return false;
    }
}

// The Predictor tag belongs to these codecs. For the others readStructure() does not ask for it,
// k.predictor stays empty and setLayout() does not write it.
bool usesPredictor(uint16_t c) {
    return c == COMPRESSION_LZW || c == kZipDeflate || c == COMPRESSION_DEFLATE ||
           c == COMPRESSION_ZSTD || c == COMPRESSION_LZMA;
}

// ---------------------------------------------------------------------------
// Orientation: the Orientation tag says where the stored first row and first
// column belong on screen. For a stored W x H image, displayPos() gives the
// display position of stored pixel (x, y); values 5..8 swap width and height.

struct Pos {
    int x, y;
};

// w and h are the stored size, also for the values that swap axes. With o = 6 and a stored 4 x 3
// image the display is 3 x 4: stored (0, 0) lands at (2, 0) and stored (3, 0) at (2, 3).
Pos displayPos(int o, int x, int y, int w, int h) {
    switch (o) {
        case 2:
            return {w - 1 - x, y};
        case 3:
            return {w - 1 - x, h - 1 - y};
        case 4:
            return {x, h - 1 - y};
        case 5:
            return {y, x};
        case 6:
            return {h - 1 - y, x};
        case 7:
            return {h - 1 - y, w - 1 - x};
        case 8:
            return {y, w - 1 - x};
        default:
            return {x, y};
    }
}

bool swapsAxes(int o) {
    return o >= 5 && o <= 8;
}

// Stored order -> display order (toDisplay) or back. Both are ARGB32.
QImage reorient(const QImage& src, int o, bool toDisplay) {
    // Values outside 2 to 8 mean that there is nothing to move, and the source comes back as an
    // implicitly shared copy. A null result means that the new image could not be allocated, which
    // both callers check.
    if (o < 2 || o > 8) return src;
    const bool swap = swapsAxes(o);
    // The loops run over stored coordinates in both directions, so the stored size has to be
    // recovered first. On the way back with swapped axes src is the display image: a 3 x 4 display
    // gives w = 4 and h = 3.
    const int w = (toDisplay || !swap) ? src.width() : src.height();  // stored size
    const int h = (toDisplay || !swap) ? src.height() : src.width();
    QImage dst = toDisplay && swap ? QImage(h, w, src.format()) : QImage(w, h, src.format());
    if (dst.isNull()) return dst;
    const uchar* sBits = src.constBits();
    uchar* dBits = dst.bits();
    const qsizetype sStride = src.bytesPerLine(), dStride = dst.bytesPerLine();
    for (int y = 0; y < h; ++y) {
        for (int x = 0; x < w; ++x) {
            // The same mapping serves both directions, with source and target exchanged. That
            // makes saving the exact inverse of opening, so a pixel returns to the place it was
            // read from.
            const Pos p = displayPos(o, x, y, w, h);
            if (toDisplay)
                reinterpret_cast<QRgb*>(dBits + p.y * dStride)[p.x] =
                    reinterpret_cast<const QRgb*>(sBits + y * sStride)[x];
            else
                reinterpret_cast<QRgb*>(dBits + y * dStride)[x] =
                    reinterpret_cast<const QRgb*>(sBits + p.y * sStride)[p.x];
        }
    }
    return dst;
}

// Rounds to the nearest value. s = 64 with a = 128 gives (16320 + 64) / 128 = 128. A sample larger
// than its alpha would exceed 255 and is clamped, and alpha 0 gives 0, since no colour can be
// recovered from it.
inline uchar unpremultiply(uint s, uint a) {
    if (a == 0) return 0;
    return uchar(std::min(255u, (s * 255u + a / 2) / a));
}

}  // namespace

// ---------------------------------------------------------------------------

struct VxTiffFile::Kept {
    // What open() learned about the file and saveWithAlpha() needs to write it again. An empty
    // optional means that the tag was absent, and it then stays absent in the new file instead of
    // being written with its default.
    uint32_t width = 0, height = 0;  // stored (before orientation)
    uint16_t orientation = 1;
    bool hasOrientation = false;
    uint16_t photometric = PHOTOMETRIC_RGB;
    uint16_t spp = 3;
    uint16_t colourSamples = 3;  // 3 for RGB, 1 for grey and palette
    // Tells readPixels() whether to divide the alpha out. The old alpha values themselves are not
    // kept, and the new file declares unassociated alpha whatever stands here.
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
    // 0, 1 or 3. With 0 nothing is written; otherwise this many entries of transfer hold 256
    // values each.
    int transferTables = 0;

    // Values of the main, EXIF and GPS directories. They are kept apart because each list is
    // written back while its own kind of directory is current on the output.
    std::vector<TagValue> tags, exif, gps;
    bool hasExif = false, hasGps = false;
};

VxTiffFile::VxTiffFile() = default;
VxTiffFile::~VxTiffFile() = default;

// Puts the object into a state without an image: dropping m_kept makes saveWithAlpha() refuse
// until a later open() succeeds. m_filePath is left alone, so it still names the file that was
// tried if its path could be resolved.
VxTiffFile::Status VxTiffFile::fail(Status s, const QString& why) {
    m_status = s;
    m_error = why.simplified();
    m_image = QImage();
    m_kept.reset();
    return s;
}

namespace {

using Status = VxTiffFile::Status;

// Result of a checking step, with a default-constructed one meaning success. Refused is for files
// that are understood but cannot be written back faithfully or are not supported, Failed for ones
// whose content is missing or damaged.
struct Verdict {
    Status status = VxTiffFile::Ok;
    QString why;
};

Verdict refuse(const QString& why) {
    return {VxTiffFile::Refused, why};
}
Verdict failed(const QString& why) {
    return {VxTiffFile::Failed, why};
}

// Reads and checks the structure of the current directory into k.
Verdict readStructure(TIFF* tif, VxTiffFile::Kept& k) {
    // The checks run from cheap to detailed, and the first objection ends them. Later code leans
    // on them: 8-bit unsigned samples, at most one alpha sample, a nonzero size and a known
    // photometric are not tested again.
    if (TIFFNumberOfDirectories(tif) != 1)
        return refuse(QStringLiteral("The file has %1 pages; only single-page files can be "
                                     "written back without loss")
                          .arg(TIFFNumberOfDirectories(tif)));
    uint16_t nsub = 0;
    void* subs = nullptr;
    if (TIFFGetField(tif, TIFFTAG_SUBIFD, &nsub, &subs) && nsub > 0)
        return refuse(QStringLiteral("The file holds sub-images, which would be lost"));

    if (!TIFFGetField(tif, TIFFTAG_IMAGEWIDTH, &k.width) ||
        !TIFFGetField(tif, TIFFTAG_IMAGELENGTH, &k.height) || k.width == 0 || k.height == 0)
        return failed(QStringLiteral("The file has no image size"));
    // The limits are 2^29 pixels and 2^20 per side; 32768 x 16384 is exactly 2^29 and still
    // passes. At 4 bytes per pixel that is 2 GiB. The product is taken in 64 bits so that it
    // cannot wrap, and both sides fit the int that QImage takes.
    if (quint64(k.width) * k.height > (quint64(1) << 29) || k.width > (1u << 20) ||
        k.height > (1u << 20))
        return refuse(
            QStringLiteral("The image is too large (%1 x %2)").arg(k.width).arg(k.height));

    uint16_t bps = 1, sfmt = SAMPLEFORMAT_UINT;
    uint32_t imageDepth = 1;
    // The Defaulted calls supply the TIFF default when a tag is absent. SampleFormat is fetched
    // with the plain call, so that k.sampleFormat records whether the file really carried the tag.
    TIFFGetFieldDefaulted(tif, TIFFTAG_BITSPERSAMPLE, &bps);
    TIFFGetFieldDefaulted(tif, TIFFTAG_SAMPLESPERPIXEL, &k.spp);
    if (TIFFGetField(tif, TIFFTAG_SAMPLEFORMAT, &sfmt)) k.sampleFormat = sfmt;
    TIFFGetFieldDefaulted(tif, TIFFTAG_IMAGEDEPTH, &imageDepth);
    if (bps != 8)
        return refuse(QStringLiteral("The file has %1-bit samples; only 8-bit files can be "
                                     "written back without loss")
                          .arg(bps));
    if (sfmt != SAMPLEFORMAT_UINT)
        return refuse(QStringLiteral("The file has signed or floating-point samples"));
    if (imageDepth > 1) return refuse(QStringLiteral("The file holds a volume, not an image"));

    if (!TIFFGetField(tif, TIFFTAG_PHOTOMETRIC, &k.photometric))
        return refuse(QStringLiteral("The file does not say how its samples are coloured"));
    switch (k.photometric) {
        case PHOTOMETRIC_MINISWHITE:
        case PHOTOMETRIC_MINISBLACK:
        case PHOTOMETRIC_PALETTE:
            k.colourSamples = 1;
            break;
        case PHOTOMETRIC_RGB:
            k.colourSamples = 3;
            break;
        case PHOTOMETRIC_SEPARATED:
            return refuse(QStringLiteral("CMYK files cannot be written back without loss"));
        case PHOTOMETRIC_YCBCR:
            return refuse(QStringLiteral("YCbCr files cannot be written back without loss"));
        case PHOTOMETRIC_CIELAB:
        case PHOTOMETRIC_ICCLAB:
        case PHOTOMETRIC_ITULAB:
            return refuse(QStringLiteral("Lab files cannot be written back without loss"));
        default:
            return refuse(QStringLiteral("Colour model %1 cannot be written back without loss")
                              .arg(k.photometric));
    }
    if (k.spp < k.colourSamples)
        return failed(QStringLiteral("The file has too few samples per pixel (%1)").arg(k.spp));
    // RGB with 4 samples or grey with 2 leaves one extra sample, which has to be alpha. A palette
    // file with 3 samples leaves two and is refused.
    const int extra = k.spp - k.colourSamples;
    if (extra > 1)
        return refuse(QStringLiteral("The file has %1 extra channels; only one alpha channel "
                                     "can be replaced without loss")
                          .arg(extra));
    if (extra == 1) {
        uint16_t n = 0;
        uint16_t* types = nullptr;
        TIFFGetFieldDefaulted(tif, TIFFTAG_EXTRASAMPLES, &n, &types);
        // An unspecified extra channel may hold anything, for instance a spot colour, and the new
        // alpha would take its place. Either declared kind of alpha, associated or not, is
        // accepted.
        if (n != 1 || !types || types[0] == EXTRASAMPLE_UNSPECIFIED)
            return refuse(
                QStringLiteral("The file's extra channel is not declared alpha; the "
                               "mask would overwrite it"));
        k.alphaKind = types[0];
        if (k.alphaKind == EXTRASAMPLE_ASSOCALPHA && k.photometric == PHOTOMETRIC_MINISWHITE)
            return refuse(
                QStringLiteral("Min-is-white grey with premultiplied alpha is not "
                               "supported"));
    }

    TIFFGetFieldDefaulted(tif, TIFFTAG_COMPRESSION, &k.compression);
    if (k.compression == COMPRESSION_JPEG || k.compression == COMPRESSION_OJPEG)
        return refuse(
            QStringLiteral("JPEG-compressed files are refused: writing them back "
                           "would re-encode them lossily"));
    if (!isLosslessCodec(k.compression))
        return refuse(
            QStringLiteral("Compression %1 cannot be written back losslessly").arg(k.compression));
    // A codec can be known to libtiff and still be left out of the installed build, as can happen
    // with ZSTD or LZMA. Asking now reports it on opening instead of on saving.
    if (!TIFFIsCODECConfigured(k.compression))
        return refuse(QStringLiteral("Compression %1 is not available").arg(k.compression));
    if (usesPredictor(k.compression)) {
        // Starts as PREDICTOR_NONE, so a missing tag passes the check below while k.predictor
        // stays empty.
        uint16_t pred = PREDICTOR_NONE;
        if (TIFFGetField(tif, TIFFTAG_PREDICTOR, &pred)) k.predictor = pred;
        if (pred != PREDICTOR_NONE && pred != PREDICTOR_HORIZONTAL)
            return refuse(QStringLiteral("Predictor %1 is not supported").arg(pred));
    }

    TIFFGetFieldDefaulted(tif, TIFFTAG_PLANARCONFIG, &k.planar);
    uint16_t u16 = 0;
    if (TIFFGetField(tif, TIFFTAG_FILLORDER, &u16)) k.fillOrder = u16;
    if (TIFFGetField(tif, TIFFTAG_ORIENTATION, &u16)) {
        k.hasOrientation = true;
        k.orientation = u16;
    }
    k.tiled = TIFFIsTiled(tif) != 0;
    if (k.tiled) {
        TIFFGetField(tif, TIFFTAG_TILEWIDTH, &k.tileWidth);
        TIFFGetField(tif, TIFFTAG_TILELENGTH, &k.tileLength);
        if (k.tileWidth == 0 || k.tileLength == 0)
            return failed(QStringLiteral("The file's tiles have no size"));
    } else {
        TIFFGetFieldDefaulted(tif, TIFFTAG_ROWSPERSTRIP, &k.rowsPerStrip);
        // Without the tag libtiff reports a huge default that stands for one strip holding the
        // whole image. Clamping turns it into the height, so forEachBlock() can step by it, and
        // the lower bound of 1 keeps that loop moving.
        k.rowsPerStrip = std::clamp<uint32_t>(k.rowsPerStrip, 1, k.height);
    }
    k.bigEndian = TIFFIsBigEndian(tif) != 0;
    k.bigTiff = TIFFIsBigTIFF(tif) != 0;

    if (k.photometric == PHOTOMETRIC_PALETTE) {
        uint16_t *r = nullptr, *g = nullptr, *b = nullptr;
        if (!TIFFGetField(tif, TIFFTAG_COLORMAP, &r, &g, &b) || !r || !g || !b)
            return failed(QStringLiteral("The palette file has no colour map"));
        // Colour map entries are 16 bits wide, but some files fill them with 8-bit values. If all
        // 768 entries are below 256 they are used as they are; otherwise the high byte is taken,
        // so 65535 becomes 255.
        bool eightBit = true;
        for (int i = 0; i < 256; ++i) eightBit = eightBit && r[i] < 256 && g[i] < 256 && b[i] < 256;
        const int shift = eightBit ? 0 : 8;
        for (int i = 0; i < 256; ++i)
            k.palette[i] = qRgb(r[i] >> shift, g[i] >> shift, b[i] >> shift);
    }
    return {};
}

// Fixed directory fields that carry description rather than structure.
void readDescriptiveFields(TIFF* tif, VxTiffFile::Kept& k) {
    // These are plain TIFFGetField() calls on purpose: a field that is absent leaves its optional
    // empty, and no default finds its way into the new file.
    uint32_t u32;
    uint16_t a, b;
    float f;
    if (TIFFGetField(tif, TIFFTAG_SUBFILETYPE, &u32)) k.subfileType = u32;
    if (TIFFGetField(tif, TIFFTAG_THRESHHOLDING, &a)) k.thresholding = a;
    if (TIFFGetField(tif, TIFFTAG_MINSAMPLEVALUE, &a)) k.minSample = a;
    if (TIFFGetField(tif, TIFFTAG_MAXSAMPLEVALUE, &a)) k.maxSample = a;
    if (TIFFGetField(tif, TIFFTAG_RESOLUTIONUNIT, &a)) k.resUnit = a;
    if (TIFFGetField(tif, TIFFTAG_XRESOLUTION, &f)) k.xRes = f;
    if (TIFFGetField(tif, TIFFTAG_YRESOLUTION, &f)) k.yRes = f;
    if (TIFFGetField(tif, TIFFTAG_XPOSITION, &f)) k.xPos = f;
    if (TIFFGetField(tif, TIFFTAG_YPOSITION, &f)) k.yPos = f;
    if (TIFFGetField(tif, TIFFTAG_PAGENUMBER, &a, &b)) k.pageNumber = std::array<uint16_t, 2>{a, b};
    if (TIFFGetField(tif, TIFFTAG_HALFTONEHINTS, &a, &b))
        k.halftoneHints = std::array<uint16_t, 2>{a, b};
    float* rbw = nullptr;
    if (TIFFGetField(tif, TIFFTAG_REFERENCEBLACKWHITE, &rbw) && rbw) {
        std::array<float, 6> v;
        std::copy(rbw, rbw + 6, v.begin());
        k.refBlackWhite = v;
    }
    // libtiff fills in one pointer or three, depending on the number of colour samples, so all of
    // them start as null. An RGB file with alpha has 4 - 1 = 3 colour samples and gets three
    // tables, a grey one with alpha gets one.
    uint16_t* t[3] = {nullptr, nullptr, nullptr};
    if (TIFFGetField(tif, TIFFTAG_TRANSFERFUNCTION, &t[0], &t[1], &t[2]) && t[0]) {
        k.transferTables = (k.spp - (k.alphaKind ? 1 : 0)) > 1 ? 3 : 1;
        for (int i = 0; i < k.transferTables; ++i)
            if (t[i]) k.transfer[i].assign(t[i], t[i] + 256);
        // An incomplete set of three is dropped as a whole, because writing the tag needs all the
        // tables.
        if (k.transferTables == 3 && (k.transfer[1].empty() || k.transfer[2].empty()))
            k.transferTables = 0;
    }
}

// One strip or tile: where it sits in the stored image and how big its buffer
// is (a tile's buffer is always a whole tile).
struct Block {
    uint32_t x, y, cols, rows;  // part inside the image
    // Row stride and number of rows in the buffer, in pixels. They exceed cols and rows for tiles
    // that hang over the right or bottom edge.
    uint32_t bufWidth, bufRows;
};

// Visits the blocks row by row, left to right, until f returns false. Tiles of 256 in an image 600
// wide give x = 0, 256 and 512 with 256, 256 and 88 columns inside, each with a buffer 256 wide.
// Strips of 32 rows in a height of 100 end with one of 4 rows, whose buffer is 4 rows as well.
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

// Turns a block and plane into libtiff's own strip or tile number. Handles with the same layout
// give the same number, which is why a scratch file and the output agree on it.
uint32_t blockIndex(TIFF* tif, const VxTiffFile::Kept& k, const Block& b, uint16_t plane) {
    return k.tiled ? TIFFComputeTile(tif, b.x, b.y, 0, plane) : TIFFComputeStrip(tif, b.y, plane);
}

// Decodes every strip or tile into stored (ARGB32, stored order).
Verdict readPixels(TIFF* tif, const VxTiffFile::Kept& k, QImage& stored, TiffMessages& msgs) {
    // buf holds one block with its samples interleaved, whatever the file's layout, so the colour
    // conversion below needs a single form. stored must already be allocated at the stored size.
    const int spp = k.spp;
    const bool separate = k.planar == PLANARCONFIG_SEPARATE && spp > 1;
    std::vector<uint8_t> buf, plane;
    Verdict v;
    forEachBlock(k, [&](const Block& b) {
        const size_t px = size_t(b.bufWidth) * b.bufRows;
        buf.resize(px * spp);
        if (separate) plane.resize(px);
        for (uint16_t p = 0; p < (separate ? spp : 1); ++p) {
            uint8_t* dst = separate ? plane.data() : buf.data();
            const tmsize_t want = tmsize_t(separate ? px : px * spp);
            const uint32_t idx = blockIndex(tif, k, b, p);
            const tmsize_t got = k.tiled ? TIFFReadEncodedTile(tif, idx, dst, want)
                                         : TIFFReadEncodedStrip(tif, idx, dst, want);
            // A short read counts as damage just like an outright error of -1. bufRows already
            // allows for a shorter last strip, so an intact one delivers the full amount.
            if (got < want) {
                v = failed(QStringLiteral("The file's image data is damaged%1")
                               .arg(msgs.first.isEmpty() ? QString() : ": " + msgs.first));
                return false;
            }
            if (separate)
                for (size_t i = 0; i < px; ++i) buf[i * spp + p] = plane[i];
        }
        for (uint32_t r = 0; r < b.rows; ++r) {
            // Steps by the buffer width but copies just b.cols pixels, which leaves out the
            // padding of edge tiles.
            const uint8_t* s = buf.data() + size_t(r) * b.bufWidth * spp;
            QRgb* d = reinterpret_cast<QRgb*>(stored.scanLine(int(b.y + r))) + b.x;
            const bool assoc = k.alphaKind == EXTRASAMPLE_ASSOCALPHA;
            switch (k.photometric) {
                case PHOTOMETRIC_RGB:
                    // qRgb() sets alpha to 255, so the image comes out opaque and an alpha channel
                    // in the file affects it only where premultiplied colour has to be divided
                    // out.
                    for (uint32_t x = 0; x < b.cols; ++x, s += spp) {
                        if (assoc)
                            d[x] = qRgb(unpremultiply(s[0], s[3]), unpremultiply(s[1], s[3]),
                                        unpremultiply(s[2], s[3]));
                        else
                            d[x] = qRgb(s[0], s[1], s[2]);
                    }
                    break;
                case PHOTOMETRIC_MINISBLACK:
                    for (uint32_t x = 0; x < b.cols; ++x, s += spp) {
                        const uchar g = assoc ? unpremultiply(s[0], s[1]) : s[0];
                        d[x] = qRgb(g, g, g);
                    }
                    break;
                case PHOTOMETRIC_MINISWHITE:
                    for (uint32_t x = 0; x < b.cols; ++x, s += spp) {
                        // Inverted so that 0 is black in the image, as everywhere else; pack()
                        // inverts again on the way out. Premultiplied alpha needs no handling here
                        // because readStructure() refuses that combination.
                        const uchar g = uchar(255 - s[0]);
                        d[x] = qRgb(g, g, g);
                    }
                    break;
                default:  // palette
                    for (uint32_t x = 0; x < b.cols; ++x, s += spp) d[x] = k.palette[s[0]];
                    break;
            }
        }
        return true;
    });
    return v;
}

}  // namespace

// Work happens on a local Kept, and m_image and m_kept are set at the very end, so each failure
// leaves through fail() with both empty. Tags are captured before the pixels are decoded, and the
// EXIF and GPS offsets have to be fetched while the main directory is still current.
VxTiffFile::Status VxTiffFile::open(const QString& path) {
    m_filePath.clear();
    const QByteArray local = QFile::encodeName(path);
    // Symbolic links are resolved here because saving renames a new file over this path. Renaming
    // over the link would replace the link and leave the file it points to unchanged.
    char* real = ::realpath(local.constData(), nullptr);
    if (!real) return fail(Failed, QStringLiteral("Cannot open %1: %2").arg(path, sysError(errno)));
    m_filePath = QFile::decodeName(real);
    std::free(real);
    const QByteArray target = QFile::encodeName(m_filePath);

    TiffMessages msgs;
    Options options(&msgs);
    TiffPtr tif(TIFFOpenExt(target.constData(), "r", options.opts));
    if (!tif) {
        // Separates a file that cannot be read at all, where the system's reason is the useful
        // one, from a file that can be read but that libtiff does not accept.
        if (::access(target.constData(), R_OK) != 0)
            return fail(Failed,
                        QStringLiteral("Cannot open %1: %2").arg(m_filePath, sysError(errno)));
        return fail(Failed, QStringLiteral("Not a readable TIFF file: %1%2")
                                .arg(m_filePath,
                                     msgs.first.isEmpty() ? QString() : " (" + msgs.first + ")"));
    }

    auto k = std::make_unique<Kept>();
    Verdict v = readStructure(tif.get(), *k);
    if (v.status != Ok) return fail(v.status, v.why);
    readDescriptiveFields(tif.get(), *k);
    captureTags(tif.get(), k->spp, k->tags);

    uint64_t exifOff = 0, gpsOff = 0;
    k->hasExif = TIFFGetField(tif.get(), TIFFTAG_EXIFIFD, &exifOff) && exifOff;
    k->hasGps = TIFFGetField(tif.get(), TIFFTAG_GPSIFD, &gpsOff) && gpsOff;

    QImage stored(int(k->width), int(k->height), QImage::Format_ARGB32);
    if (stored.isNull()) return fail(Failed, QStringLiteral("Not enough memory for the image"));
    v = readPixels(tif.get(), *k, stored, msgs);
    if (v.status != Ok) return fail(v.status, v.why);

    // The private directories come last: reading one leaves the main
    // directory behind.
    if (k->hasExif) {
        if (!TIFFReadEXIFDirectory(tif.get(), exifOff))
            return fail(Refused,
                        QStringLiteral("The file's EXIF data is damaged and would be lost"));
        captureTags(tif.get(), k->spp, k->exif);
    }
    if (k->hasGps) {
        if (!TIFFReadGPSDirectory(tif.get(), gpsOff))
            return fail(Refused,
                        QStringLiteral("The file's GPS data is damaged and would be lost"));
        captureTags(tif.get(), k->spp, k->gps);
    }

    // Needs a second full-size image when the orientation is not the normal one, so it can run out
    // of memory even though stored was allocated.
    m_image = reorient(stored, k->orientation, true);
    if (m_image.isNull()) return fail(Failed, QStringLiteral("Not enough memory for the image"));
    m_kept = std::move(k);
    m_status = Ok;
    m_error.clear();
    return Ok;
}

namespace {

// Everything written into one new file; any false return leaves a reason in
// why.
struct Writer {
    const VxTiffFile::Kept& k;
    const QImage& stored;  // ARGB32, stored order
    // Chosen by saveWithAlpha() from the actual pixels. It settles the number of samples and the
    // photometric of the new file, both of which may differ from the old one.
    bool grey;             // write grey + alpha, else RGB + alpha
    TIFF* out;
    QString why;

    // MINISWHITE is kept for grey output, with pack() inverting to match. A palette file, or a
    // grey file that has gained colour, becomes RGB.
    uint16_t photometric() const {
        if (!grey) return PHOTOMETRIC_RGB;
        return k.photometric == PHOTOMETRIC_MINISWHITE ? PHOTOMETRIC_MINISWHITE
                                                       : PHOTOMETRIC_MINISBLACK;
    }
    uint16_t spp() const { return grey ? 2 : 4; }

    // Passes ok through, so that calls can be chained with &&, and notes the first failing tag.
    // saveWithAlpha() prefers libtiff's own message to this one if there is any.
    bool set(bool ok, const char* what) {
        if (!ok && why.isEmpty()) why = QStringLiteral("Cannot write the tag %1").arg(what);
        return ok;
    }

    // The structure of the new image, on out or on a scratch file that
    // compresses some of its strips or tiles.
    bool setLayout(TIFF* t) {
        const uint16_t extra[1] = {EXTRASAMPLE_UNASSALPHA};
        // Hides the member of the same name: everything below must go to t, which in
        // writeCompressed() is a scratch file and not the output.
        TIFF* out = t;
        // The order matters. SamplesPerPixel comes before ExtraSamples, which is checked against
        // it, and Compression comes before Predictor, because libtiff knows the predictor tag only
        // once a codec that has it is selected.
        bool ok = set(TIFFSetField(out, TIFFTAG_IMAGEWIDTH, k.width), "ImageWidth") &&
                  set(TIFFSetField(out, TIFFTAG_IMAGELENGTH, k.height), "ImageLength") &&
                  set(TIFFSetField(out, TIFFTAG_BITSPERSAMPLE, 8), "BitsPerSample") &&
                  set(TIFFSetField(out, TIFFTAG_SAMPLESPERPIXEL, spp()), "SamplesPerPixel") &&
                  set(TIFFSetField(out, TIFFTAG_PHOTOMETRIC, photometric()), "Photometric") &&
                  set(TIFFSetField(out, TIFFTAG_PLANARCONFIG, k.planar), "PlanarConfig") &&
                  set(TIFFSetField(out, TIFFTAG_EXTRASAMPLES, 1, extra), "ExtraSamples") &&
                  set(TIFFSetField(out, TIFFTAG_COMPRESSION, k.compression), "Compression");
        if (!ok) return false;
        if (k.predictor && !set(TIFFSetField(out, TIFFTAG_PREDICTOR, *k.predictor), "Predictor"))
            return false;
        if (k.sampleFormat &&
            !set(TIFFSetField(out, TIFFTAG_SAMPLEFORMAT, *k.sampleFormat), "SampleFormat"))
            return false;
        if (k.fillOrder && !set(TIFFSetField(out, TIFFTAG_FILLORDER, *k.fillOrder), "FillOrder"))
            return false;
        if (k.tiled)
            return set(TIFFSetField(out, TIFFTAG_TILEWIDTH, k.tileWidth), "TileWidth") &&
                   set(TIFFSetField(out, TIFFTAG_TILELENGTH, k.tileLength), "TileLength");
        return set(TIFFSetField(out, TIFFTAG_ROWSPERSTRIP, k.rowsPerStrip), "RowsPerStrip");
    }

    bool writeTags() {
        // Decides whether descriptions tied to the old colour model still hold. It is false for
        // palette files and for grey ones saved as RGB.
        const bool samePhotometric = photometric() == k.photometric;
        if (!setLayout(out)) return false;
        if (k.hasOrientation &&
            !set(TIFFSetField(out, TIFFTAG_ORIENTATION, k.orientation), "Orientation"))
            return false;
        bool ok = true;

        if (k.subfileType)
            ok = ok && set(TIFFSetField(out, TIFFTAG_SUBFILETYPE, *k.subfileType), "SubfileType");
        if (k.thresholding)
            ok = ok &&
                 set(TIFFSetField(out, TIFFTAG_THRESHHOLDING, *k.thresholding), "Thresholding");
        if (k.minSample)
            ok = ok &&
                 set(TIFFSetField(out, TIFFTAG_MINSAMPLEVALUE, *k.minSample), "MinSampleValue");
        if (k.maxSample)
            ok = ok &&
                 set(TIFFSetField(out, TIFFTAG_MAXSAMPLEVALUE, *k.maxSample), "MaxSampleValue");
        if (k.resUnit)
            ok = ok && set(TIFFSetField(out, TIFFTAG_RESOLUTIONUNIT, *k.resUnit), "ResolutionUnit");
        if (k.xRes)
            ok = ok && set(TIFFSetField(out, TIFFTAG_XRESOLUTION, double(*k.xRes)), "XResolution");
        if (k.yRes)
            ok = ok && set(TIFFSetField(out, TIFFTAG_YRESOLUTION, double(*k.yRes)), "YResolution");
        if (k.xPos)
            ok = ok && set(TIFFSetField(out, TIFFTAG_XPOSITION, double(*k.xPos)), "XPosition");
        if (k.yPos)
            ok = ok && set(TIFFSetField(out, TIFFTAG_YPOSITION, double(*k.yPos)), "YPosition");
        if (k.pageNumber)
            ok = ok &&
                 set(TIFFSetField(out, TIFFTAG_PAGENUMBER, (*k.pageNumber)[0], (*k.pageNumber)[1]),
                     "PageNumber");
        if (k.halftoneHints)
            ok = ok && set(TIFFSetField(out, TIFFTAG_HALFTONEHINTS, (*k.halftoneHints)[0],
                                        (*k.halftoneHints)[1]),
                           "HalftoneHints");
        if (k.refBlackWhite)
            ok = ok && set(TIFFSetField(out, TIFFTAG_REFERENCEBLACKWHITE, k.refBlackWhite->data()),
                           "ReferenceBlackWhite");
        // Transfer tables match the colour samples they were made for, so they are left out when
        // the model changes. With a single table the index is 0 and it is passed three times; with
        // three, the third also stands in the second place.
        if (samePhotometric && k.transferTables)
            ok = ok && set(TIFFSetField(out, TIFFTAG_TRANSFERFUNCTION, k.transfer[0].data(),
                                        k.transfer[k.transferTables - 1].data(),
                                        k.transfer[k.transferTables - 1].data()),
                           "TransferFunction");
        if (!ok) return false;

        for (const TagValue& t : k.tags) {
            // Bytes 16 to 19 of an ICC profile header name its colour space. A grey profile does
            // not describe RGB data, so it is left out when a grey file turns into RGB; other
            // profiles are kept.
            if (t.tag == TIFFTAG_ICCPROFILE && !samePhotometric && t.data.size() >= 20 &&
                t.data.mid(16, 4) == "GRAY")
                continue;
            if (!set(applyTag(out, t, spp() == k.spp), t.name.c_str())) return false;
        }
        // Placeholders, so that the main directory keeps its size when the
        // real offsets are filled in.
        if (k.hasExif && !set(TIFFSetField(out, TIFFTAG_EXIFIFD, uint64_t(0)), "ExifIFD"))
            return false;
        if (k.hasGps && !set(TIFFSetField(out, TIFFTAG_GPSIFD, uint64_t(0)), "GPSIFD"))
            return false;
        return true;
    }

    // Converts n pixels to the file's sample order with alpha last and not multiplied in. Red
    // stands for grey, since the three are equal whenever grey is set. For min-is-white a file
    // value of 30 was read as 225 and is written as 30 again.
    void pack(const QRgb* s, uint32_t n, uint8_t* d) const {
        if (grey) {
            const bool invert = k.photometric == PHOTOMETRIC_MINISWHITE;
            for (uint32_t x = 0; x < n; ++x, d += 2) {
                d[0] = uint8_t(invert ? 255 - qRed(s[x]) : qRed(s[x]));
                d[1] = uint8_t(qAlpha(s[x]));
            }
        } else {
            for (uint32_t x = 0; x < n; ++x, d += 4) {
                d[0] = uint8_t(qRed(s[x]));
                d[1] = uint8_t(qGreen(s[x]));
                d[2] = uint8_t(qBlue(s[x]));
                d[3] = uint8_t(qAlpha(s[x]));
            }
        }
    }

    // Packs the part of block b inside the image into buf (zero outside: tile
    // padding) and returns plane p of it, or all samples when contiguous.
    std::pair<const uint8_t*, size_t> fill(const Block& b, uint16_t p, bool repack,
                                           std::vector<uint8_t>& buf,
                                           std::vector<uint8_t>& plane) const {
        // The caller has to pass the same buf for all planes of a block and set repack for the
        // first of them. Later planes are picked out of the pixels already packed there. The
        // returned pointer refers to buf or plane and lasts until the next call with them.
        const int n = spp();
        const size_t px = size_t(b.bufWidth) * b.bufRows;
        if (repack) {
            buf.assign(px * n, 0);
            for (uint32_t r = 0; r < b.rows; ++r)
                pack(reinterpret_cast<const QRgb*>(stored.constScanLine(int(b.y + r))) + b.x,
                     b.cols, buf.data() + size_t(r) * b.bufWidth * n);
        }
        // Contiguous data needs no second buffer. For separate planes, plane p of RGB + alpha
        // takes bytes p, p + 4, p + 8 and so on.
        if (k.planar != PLANARCONFIG_SEPARATE) return {buf.data(), px * n};
        plane.resize(px);
        for (size_t i = 0; i < px; ++i) plane[i] = buf[i * n + p];
        return {plane.data(), px};
    }

    // The number of strips or tiles written for each block: 2 or 4 when planes are separate, else
    // 1.
    uint16_t planes() const { return k.planar == PLANARCONFIG_SEPARATE ? spp() : 1; }

    // Uncompressed data goes straight to the output, since there is no encoding work worth sharing
    // among threads. Tags must be set first, because libtiff works out the block sizes and numbers
    // from them.
    bool writePixels() {
        if (k.compression != COMPRESSION_NONE) return writeCompressed();
        std::vector<uint8_t> buf, plane;
        bool ok = true;
        forEachBlock(k, [&](const Block& b) {
            for (uint16_t p = 0; ok && p < planes(); ++p) {
                const auto [data, size] = fill(b, p, p == 0, buf, plane);
                const uint32_t idx = blockIndex(out, k, b, p);
                void* d = const_cast<uint8_t*>(data);
                ok = (k.tiled ? TIFFWriteEncodedTile(out, idx, d, tmsize_t(size))
                              : TIFFWriteEncodedStrip(out, idx, d, tmsize_t(size))) >= 0;
            }
            return ok;
        });
        if (!ok && why.isEmpty()) why = QStringLiteral("Cannot write the image data");
        return ok;
    }

    // Compression dominates the time of a save, and strips and tiles are
    // compressed independently: threads compress a run of blocks each into a
    // scratch file of the same layout, then the compressed bytes go into the
    // file in order, untouched.
    bool writeCompressed() {
        std::vector<Block> blocks;
        forEachBlock(k, [&](const Block& b) {
            blocks.push_back(b);
            return true;
        });
        // No more threads than blocks. blocks holds at least one entry, as readStructure() rejects
        // a width or height of zero, so blocks[0] exists and threads is at least 1.
        const int threads = int(std::min<size_t>(size_t(encoderThreads()), blocks.size()));
        const size_t blockBytes = size_t(blocks[0].bufWidth) * blocks[0].bufRows * spp();
        // Works in rounds of about 32 MiB of raw pixels, which limits how much compressed data
        // waits in memory. A 256 x 256 tile of 4 samples takes 262144 bytes, so 128 fit; 8 threads
        // ask for at least 32, and the round is 128 blocks. Very large blocks still get 4 per
        // thread.
        const size_t chunk = std::max<size_t>(size_t(threads) * 4, (size_t(32) << 20) / blockBytes);
        const uint16_t np = planes();
        // Where one compressed strip or tile lies: which worker's scratch buffer, and the byte
        // range in it. An offset is kept because the buffer may move as it grows.
        struct Piece {
            int worker = -1;
            uint64_t offset = 0, size = 0;
        };
        std::vector<MemIo> scratch(static_cast<size_t>(threads));
        std::vector<Piece> pieces;
        std::vector<char> failure(static_cast<size_t>(threads), 0);
        std::vector<QString> reasons(static_cast<size_t>(threads));
        // The scratch files use the byte order of the output, so their encoded bytes can be taken
        // over as they are.
        const char mode[3] = {'w', k.bigEndian ? 'b' : 'l', '\0'};

        for (size_t begin = 0; begin < blocks.size(); begin += chunk) {
            const size_t end = std::min(blocks.size(), begin + chunk);
            pieces.assign((end - begin) * np, Piece());
            // Shared by the workers: each next++ hands a block number to exactly one thread, so
            // quick threads take more blocks. Each slot of pieces thus has one writer, and it is
            // read after the join, so no lock is needed.
            std::atomic<size_t> next{begin};
            std::atomic<bool> stop{false};
            auto work = [&](int w) {
                MemIo& io = scratch[size_t(w)];
                // The buffer is used again in each round. The previous round's bytes have been
                // copied to the output by then, and clear() keeps the memory it had.
                io.data.clear();
                io.pos = 0;
                TiffMessages msgs;
                Options options(&msgs);
                TIFF* t = TIFFClientOpenExt("scratch", mode, &io, memRead, memWrite, memSeek,
                                            fdClose, memSize, fdMap, fdUnmap, options.opts);
                // A separate Writer gives this thread its own reason string, so that why of the
                // real one is not touched from several threads. It shares the pixels, which are
                // only read.
                Writer local{k, stored, grey, t, {}};
                bool ok = t && local.setLayout(t);
                std::vector<uint8_t> buf, plane;
                for (size_t i; ok && !stop && (i = next++) < end;) {
                    for (uint16_t p = 0; ok && p < np; ++p) {
                        const auto [data, size] = fill(blocks[i], p, p == 0, buf, plane);
                        const uint32_t idx = blockIndex(t, k, blocks[i], p);
                        void* d = const_cast<uint8_t*>(data);
                        ok = (k.tiled ? TIFFWriteEncodedTile(t, idx, d, tmsize_t(size))
                                      : TIFFWriteEncodedStrip(t, idx, d, tmsize_t(size))) >= 0;
                        // Fetched again after each write, because that is when libtiff enters the
                        // position and size of the strip or tile just encoded. idx applies to
                        // these arrays although most of their entries stay empty in a scratch
                        // file.
                        uint64_t *offsets = nullptr, *counts = nullptr;
                        ok = ok &&
                             TIFFGetField(t, k.tiled ? TIFFTAG_TILEOFFSETS : TIFFTAG_STRIPOFFSETS,
                                          &offsets) &&
                             TIFFGetField(
                                 t, k.tiled ? TIFFTAG_TILEBYTECOUNTS : TIFFTAG_STRIPBYTECOUNTS,
                                 &counts) &&
                             offsets && counts;
                        if (ok) pieces[(i - begin) * np + p] = {w, offsets[idx], counts[idx]};
                    }
                }
                // Closing appends the scratch directory behind the encoded data, so the recorded
                // offsets remain valid. It comes before msgs is read, so an error during closing
                // can still supply the reason.
                if (t) TIFFClose(t);
                if (!ok) {
                    failure[size_t(w)] = 1;
                    reasons[size_t(w)] = !msgs.first.isEmpty() ? msgs.first : local.why;
                    // Other workers check this before taking their next block and end early. Their
                    // slots may stay empty, which does no harm because the round is given up after
                    // the join.
                    stop = true;
                }
            };
            std::vector<std::thread> pool;
            // The calling thread acts as worker 0, so the pool holds one thread fewer than the
            // count; with a single worker no thread is started.
            for (int w = 1; w < threads; ++w) pool.emplace_back(work, w);
            work(0);
            for (std::thread& th : pool) th.join();
            for (int w = 0; w < threads; ++w)
                if (failure[size_t(w)]) {
                    why = reasons[size_t(w)].isEmpty() ? QStringLiteral("Cannot compress the image")
                                                       : reasons[size_t(w)];
                    return false;
                }

            // Runs on the calling thread alone, since the output handle is not shared. Going in
            // block order, and by plane within a block, makes the order of the data independent of
            // which thread finished first.
            for (size_t i = begin; i < end; ++i)
                for (uint16_t p = 0; p < np; ++p) {
                    const Piece& piece = pieces[(i - begin) * np + p];
                    const MemIo& io = scratch[size_t(piece.worker)];
                    if (piece.worker < 0 || piece.offset + piece.size > io.data.size()) {
                        why = QStringLiteral("Cannot compress the image");
                        return false;
                    }
                    void* d = const_cast<char*>(io.data.data() + piece.offset);
                    const uint32_t idx = blockIndex(out, k, blocks[i], p);
                    const tmsize_t n = tmsize_t(piece.size);
                    if ((k.tiled ? TIFFWriteRawTile(out, idx, d, n)
                                 : TIFFWriteRawStrip(out, idx, d, n)) != n) {
                        if (why.isEmpty()) why = QStringLiteral("Cannot write the image data");
                        return false;
                    }
                }
        }
        return true;
    }

    // Starts an empty EXIF or GPS directory on the output, fills it and reports its file offset in
    // off. It replaces the current directory, so the main one must have been written before.
    // applyTag() skips known tags that do not belong to this kind of directory.
    bool writePrivateDir(bool exif, uint64_t* off) {
        const bool created =
            exif ? TIFFCreateEXIFDirectory(out) == 0 : TIFFCreateGPSDirectory(out) == 0;
        if (!set(created, exif ? "EXIF directory" : "GPS directory")) return false;
        for (const TagValue& t : exif ? k.exif : k.gps)
            if (!set(applyTag(out, t, true), t.name.c_str())) return false;
        return set(TIFFWriteCustomDirectory(out, off) != 0,
                   exif ? "EXIF directory" : "GPS directory");
    }

    // The offsets of the private directories are not known until they have been written, and they
    // cannot be written before the main directory is out. So the main directory is written with
    // placeholders, loaded again as directory 0, given the real offsets and written a second time.
    bool writeAll() {
        if (!writeTags() || !writePixels()) return false;
        if (!set(TIFFWriteDirectory(out) != 0, "directory")) return false;
        if (!k.hasExif && !k.hasGps) return true;
        uint64_t exifOff = 0, gpsOff = 0;
        if (k.hasExif && !writePrivateDir(true, &exifOff)) return false;
        if (k.hasGps && !writePrivateDir(false, &gpsOff)) return false;
        if (!set(TIFFSetDirectory(out, 0) != 0, "directory")) return false;
        if (k.hasExif && !set(TIFFSetField(out, TIFFTAG_EXIFIFD, exifOff), "ExifIFD")) return false;
        if (k.hasGps && !set(TIFFSetField(out, TIFFTAG_GPSIFD, gpsOff), "GPSIFD")) return false;
        return set(TIFFWriteDirectory(out) != 0, "directory");
    }
};

}  // namespace

// Needs an open() that succeeded, and takes argb in display orientation at the size of the opened
// image. Until the rename the original stays untouched, so each failure before it leaves the old
// file as it was. error may be null; it is cleared on success.
bool VxTiffFile::saveWithAlpha(const QImage& argb, QString* error) {
    auto failWith = [&](const QString& why) {
        if (error) *error = why.simplified();
        return false;
    };
    if (m_status != Ok || !m_kept) return failWith(QStringLiteral("No file is open"));
    const Kept& k = *m_kept;
    if (argb.size() != m_image.size())
        return failWith(QStringLiteral("The image is %1 x %2, the file %3 x %4")
                            .arg(argb.width())
                            .arg(argb.height())
                            .arg(m_image.width())
                            .arg(m_image.height()));
    // Brings other formats, premultiplied ones included, to straight alpha, which is what
    // reorient() and pack() read and what the new file declares.
    const QImage display =
        argb.format() == QImage::Format_ARGB32 ? argb : argb.convertToFormat(QImage::Format_ARGB32);
    // Back to stored order, because the Orientation tag is written unchanged and a viewer will
    // apply it again.
    const QImage stored = reorient(display, k.orientation, false);
    if (stored.isNull()) return failWith(QStringLiteral("Not enough memory to save"));

    bool grey = k.photometric == PHOTOMETRIC_MINISBLACK || k.photometric == PHOTOMETRIC_MINISWHITE;
    // A grey file stays grey only if each pixel has equal red, green and blue, transparent ones
    // included. A single pixel of (100, 100, 101) makes the whole file RGB, as two samples could
    // not hold it.
    for (int y = 0; grey && y < stored.height(); ++y) {
        const QRgb* row = reinterpret_cast<const QRgb*>(stored.constScanLine(y));
        for (int x = 0; x < stored.width(); ++x)
            if (qRed(row[x]) != qGreen(row[x]) || qGreen(row[x]) != qBlue(row[x])) {
                grey = false;
                break;
            }
    }

    // The original must still be a regular file we may write. Its permission
    // bits are checked as well as access(): a read-only file would otherwise
    // be replaced by the rename wherever the folder is writable.
    const QByteArray target = QFile::encodeName(m_filePath);
    struct stat st;
    if (::stat(target.constData(), &st) != 0)
        return failWith(QStringLiteral("Cannot save %1: %2").arg(m_filePath, sysError(errno)));
    if (!S_ISREG(st.st_mode))
        return failWith(QStringLiteral("Cannot save %1: not a regular file").arg(m_filePath));
    if ((st.st_mode & (S_IWUSR | S_IWGRP | S_IWOTH)) == 0 ||
        ::access(target.constData(), W_OK) != 0)
        return failWith(QStringLiteral("Cannot save %1: the file is read-only").arg(m_filePath));

    const QFileInfo info(m_filePath);
    // In the same folder as the target, because rename() replaces a file in one step only within
    // one file system. mkstemp() puts the actual name into tmpl, which the later unlink and rename
    // use.
    QByteArray tmpl = QFile::encodeName(info.absolutePath() + "/." + info.fileName() + ".XXXXXX");
    FdIo io;
    io.fd = ::mkstemp(tmpl.data());
    if (io.fd < 0)
        return failWith(QStringLiteral("Cannot create a file in %1: %2")
                            .arg(info.absolutePath(), sysError(errno)));
    // Common exit once the temporary file exists: closes the descriptor if it is still open,
    // removes the file and reports the reason. Callers turn errno into text in the argument,
    // before close() or unlink() can change it.
    auto discard = [&](const QString& why) {
        if (io.fd >= 0) ::close(io.fd);
        ::unlink(tmpl.constData());
        return failWith(QStringLiteral("Cannot save %1: %2").arg(m_filePath, why));
    };

    {
        TiffMessages msgs;
        Options options(&msgs);
        // Keeps the byte order and the classic or BigTIFF form of the original: \"wb8\" for a
        // big-endian BigTIFF, \"wl\" for a little-endian classic file, where the third character
        // already ends the string.
        char mode[4] = {'w', k.bigEndian ? 'b' : 'l', k.bigTiff ? '8' : '\0', '\0'};
        TIFF* out = TIFFClientOpenExt(tmpl.constData(), mode, &io, fdRead, fdWrite, fdSeek, fdClose,
                                      fdSize, fdMap, fdUnmap, options.opts);
        if (!out)
            return discard(msgs.first.isEmpty() ? QStringLiteral("cannot start the file")
                                                : msgs.first);
        Writer w{k, stored, grey, out, {}};
        bool ok = w.writeAll();
        ok = ok && TIFFFlush(out) != 0;
        TIFFClose(out);
        // Checked after TIFFClose(), which may still write. A recorded errno such as a full disk
        // comes first, because it is the cause behind whatever libtiff reports.
        if (io.error) return discard(sysError(io.error));
        if (!ok) return discard(!msgs.first.isEmpty() ? msgs.first : w.why);
    }

    // The data must reach the disk before the rename. Otherwise a crash could leave the old name
    // pointing at a file whose content was not yet stored.
    if (::fsync(io.fd) != 0) return discard(sysError(errno));
    // Owner first: changing it may clear set-id bits that the mode restores.
    // Only the owner's own user may do so; elsewhere the new file keeps ours.
    [[maybe_unused]] const int chowned = ::fchown(io.fd, st.st_uid, st.st_gid);
    // mkstemp() creates the file readable and writable for its owner alone, so the original
    // permissions, with the set-id and sticky bits, have to be put back.
    if (::fchmod(io.fd, st.st_mode & 07777) != 0) return discard(sysError(errno));
    const int fd = io.fd;
    // Cleared before close() is called, so that discard() does not close the same number twice; a
    // descriptor should not be closed again even when close() reports an error.
    io.fd = -1;
    if (::close(fd) != 0) return discard(sysError(errno));
    // From here on the path names the new file. A program that still has the old one open keeps
    // reading the old content.
    if (::rename(tmpl.constData(), target.constData()) != 0) return discard(sysError(errno));

    // Make the rename itself durable; the new file is complete either way.
    const int dirFd =
        ::open(QFile::encodeName(info.absolutePath()).constData(), O_RDONLY | O_DIRECTORY);
    if (dirFd >= 0) {
        ::fsync(dirFd);
        ::close(dirFd);
    }
    if (error) error->clear();
    return true;
}
