// VxTiffFile: writing the finished mask back into the opened file, with the
// layout and tags kept at open, atomically.
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <tiffio.h>
#include <unistd.h>

#include <QFile>
#include <QFileInfo>
#include <QRandomGenerator>
#include <QThread>
#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <thread>
#include <vector>

#include "vxtiff.h"
#include "vxtiff_internal.h"

using namespace vxtiff;

namespace {

// I/O on a file descriptor this module owns (libtiff never closes it), so that
// every write error is seen and the descriptor can be fsynced and closed with
// its result checked.
struct FdIo {
    int fd = -1;
    int error = 0;  // first errno of a failed read, write or seek
};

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

toff_t fdSeek(thandle_t h, toff_t off, int whence) {
    auto* io = static_cast<FdIo*>(h);
    const off_t r = ::lseek(io->fd, off_t(off), whence);
    if (r < 0) {
        if (!io->error) io->error = errno;
        return toff_t(-1);
    }
    return toff_t(r);
}

int fdClose(thandle_t) {
    return 0;
}

toff_t fdSize(thandle_t h) {
    struct stat st;
    if (::fstat(static_cast<FdIo*>(h)->fd, &st) != 0) return 0;
    return toff_t(st.st_size);
}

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

tmsize_t memRead(thandle_t h, void* buf, tmsize_t n) {
    auto* m = static_cast<MemIo*>(h);
    const size_t k = m->pos < m->data.size() ? std::min(size_t(n), m->data.size() - m->pos) : 0;
    std::memcpy(buf, m->data.data() + m->pos, k);
    m->pos += k;
    return tmsize_t(k);
}

tmsize_t memWrite(thandle_t h, void* buf, tmsize_t n) {
    auto* m = static_cast<MemIo*>(h);
    if (m->pos + size_t(n) > m->data.size()) m->data.resize(m->pos + size_t(n));
    std::memcpy(m->data.data() + m->pos, buf, size_t(n));
    m->pos += size_t(n);
    return n;
}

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
    bool ok = false;
    const int env = qEnvironmentVariableIntValue("VX_ENGINE_THREADS", &ok);
    return std::clamp(ok && env > 0 ? env : QThread::idealThreadCount(), 1, 64);
}

// Writes a captured tag into the current directory of out. A per-sample tag is
// written only while the number of samples is unchanged.
bool applyTag(TIFF* out, const TagValue& v, bool sameSpp) {
    if (v.form == TagValue::PerSample && !sameSpp) return true;
    if (!TIFFFindField(out, v.tag, TIFF_ANY)) {
        if (!v.anonymous) return true;  // not part of this directory's schema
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

}  // namespace

namespace {

// Everything written into one new file; any false return leaves a reason in
// why.
struct Writer {
    const VxTiffFile::Kept& k;
    const QImage& stored;  // ARGB32, stored order
    bool grey;             // write grey + alpha, else RGB + alpha
    TIFF* out;
    QString why;

    uint16_t photometric() const {
        if (!grey) return PHOTOMETRIC_RGB;
        return k.photometric == PHOTOMETRIC_MINISWHITE ? PHOTOMETRIC_MINISWHITE
                                                       : PHOTOMETRIC_MINISBLACK;
    }
    uint16_t spp() const { return grey ? 2 : 4; }

    bool set(bool ok, const char* what) {
        if (!ok && why.isEmpty()) why = QStringLiteral("Cannot write the tag %1").arg(what);
        return ok;
    }

    // The structure of the new image, on out or on a scratch file that
    // compresses some of its strips or tiles.
    bool setLayout(TIFF* t) {
        const uint16_t extra[1] = {EXTRASAMPLE_UNASSALPHA};
        TIFF* out = t;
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
        if (samePhotometric && k.transferTables)
            ok = ok && set(TIFFSetField(out, TIFFTAG_TRANSFERFUNCTION, k.transfer[0].data(),
                                        k.transfer[k.transferTables - 1].data(),
                                        k.transfer[k.transferTables - 1].data()),
                           "TransferFunction");
        if (!ok) return false;

        for (const TagValue& t : k.tags) {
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
        const int n = spp();
        const size_t px = size_t(b.bufWidth) * b.bufRows;
        if (repack) {
            buf.assign(px * n, 0);
            for (uint32_t r = 0; r < b.rows; ++r)
                pack(reinterpret_cast<const QRgb*>(stored.constScanLine(int(b.y + r))) + b.x,
                     b.cols, buf.data() + size_t(r) * b.bufWidth * n);
        }
        if (k.planar != PLANARCONFIG_SEPARATE) return {buf.data(), px * n};
        plane.resize(px);
        for (size_t i = 0; i < px; ++i) plane[i] = buf[i * n + p];
        return {plane.data(), px};
    }

    uint16_t planes() const { return k.planar == PLANARCONFIG_SEPARATE ? spp() : 1; }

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
        const int threads = int(std::min<size_t>(size_t(encoderThreads()), blocks.size()));
        const size_t blockBytes = size_t(blocks[0].bufWidth) * blocks[0].bufRows * spp();
        const size_t chunk = std::max<size_t>(size_t(threads) * 4, (size_t(32) << 20) / blockBytes);
        const uint16_t np = planes();
        struct Piece {
            int worker = -1;
            uint64_t offset = 0, size = 0;
        };
        std::vector<MemIo> scratch(static_cast<size_t>(threads));
        std::vector<Piece> pieces;
        std::vector<char> failure(static_cast<size_t>(threads), 0);
        std::vector<QString> reasons(static_cast<size_t>(threads));
        const char mode[3] = {'w', k.bigEndian ? 'b' : 'l', '\0'};

        for (size_t begin = 0; begin < blocks.size(); begin += chunk) {
            const size_t end = std::min(blocks.size(), begin + chunk);
            pieces.assign((end - begin) * np, Piece());
            std::atomic<size_t> next{begin};
            std::atomic<bool> stop{false};
            auto work = [&](int w) {
                MemIo& io = scratch[size_t(w)];
                io.data.clear();
                io.pos = 0;
                TiffMessages msgs;
                Options options(&msgs);
                TIFF* t = TIFFClientOpenExt("scratch", mode, &io, memRead, memWrite, memSeek,
                                            fdClose, memSize, fdMap, fdUnmap, options.opts);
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
                if (t) TIFFClose(t);
                if (!ok) {
                    failure[size_t(w)] = 1;
                    reasons[size_t(w)] = !msgs.first.isEmpty() ? msgs.first : local.why;
                    stop = true;
                }
            };
            std::vector<std::thread> pool;
            for (int w = 1; w < threads; ++w) pool.emplace_back(work, w);
            work(0);
            for (std::thread& th : pool) th.join();
            for (int w = 0; w < threads; ++w)
                if (failure[size_t(w)]) {
                    why = reasons[size_t(w)].isEmpty() ? QStringLiteral("Cannot compress the image")
                                                       : reasons[size_t(w)];
                    return false;
                }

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

    bool writePrivateDir(bool exif, uint64_t* off) {
        // libtiff 4.5 does not free a written custom directory when the next
        // is created: the GPS directory after an EXIF one would leak its
        // values.
        if (!exif && k.hasExif) TIFFFreeDirectory(out);
        const bool created =
            exif ? TIFFCreateEXIFDirectory(out) == 0 : TIFFCreateGPSDirectory(out) == 0;
        if (!set(created, exif ? "EXIF directory" : "GPS directory")) return false;
        for (const TagValue& t : exif ? k.exif : k.gps)
            if (!set(applyTag(out, t, true), t.name.c_str())) return false;
        return set(TIFFWriteCustomDirectory(out, off) != 0,
                   exif ? "EXIF directory" : "GPS directory");
    }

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

namespace {

// Rows per strip when tiles are written as strips: strips of about this many
// bytes before compression (as large as libtiff's default strips times 32,
// so that a big picture does not become hundreds of thousands of strips).
constexpr uint32_t kStripBytes = 256 * 1024;

// libtiff writes only tiles whose sides are multiples of 16, though it reads
// others. Such a file is written back as strips: the same pixels, another
// layout.
bool tilesWritable(const VxTiffFile::Kept& k) {
    return k.tileWidth % 16 == 0 && k.tileLength % 16 == 0;
}

// The new file of a save. Unnamed (O_TMPFILE) where the file system allows:
// a save killed part-way then leaves nothing behind, and the file gets its
// name only when complete. Elsewhere it is named like the file (see
// removeAbandonedSaves) and locked while it is written, so that the next
// open can tell an abandoned one from a save still running.
struct NewFile {
    int fd = -1;
    QByteArray name;  // set once it has a name in the folder, cleared once renamed
    ~NewFile() {
        if (fd >= 0) ::close(fd);
        if (!name.isEmpty()) ::unlink(name.constData());
    }
};

QByteArray temporaryName(const QFileInfo& info) {
    static const char letters[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
    QByteArray tail(6, 'X');
    for (char& c : tail) c = letters[QRandomGenerator::global()->bounded(62)];
    return QFile::encodeName(info.absolutePath() + "/." + info.fileName() + ".") + tail;
}

// Gives the unnamed file fd a temporary name beside the file. False when
// this system offers no way to (no /proc, and no right to link by
// descriptor).
bool nameUnnamed(int fd, const QFileInfo& info, QByteArray& name) {
    const QByteArray self = "/proc/self/fd/" + QByteArray::number(fd);
    for (int attempt = 0; attempt < 100; ++attempt) {
        const QByteArray candidate = temporaryName(info);
        int r = ::linkat(AT_FDCWD, self.constData(), AT_FDCWD, candidate.constData(),
                         AT_SYMLINK_FOLLOW);
        if (r != 0 && errno == ENOENT)
            r = ::linkat(fd, "", AT_FDCWD, candidate.constData(), AT_EMPTY_PATH);
        if (r == 0) {
            name = candidate;
            return true;
        }
        if (errno != EEXIST) return false;
    }
    return false;
}

}  // namespace

bool VxTiffFile::saveWithAlpha(const QImage& argb, QString* error) {
    auto failWith = [&](const QString& why) {
        if (error) *error = why.simplified();
        return false;
    };
    if (m_status != Ok || !m_kept) return failWith(QStringLiteral("No file is open"));
    if (argb.size() != m_image.size())
        return failWith(QStringLiteral("The image is %1 x %2, the file %3 x %4")
                            .arg(argb.width())
                            .arg(argb.height())
                            .arg(m_image.width())
                            .arg(m_image.height()));
    std::optional<Kept> restriped;
    if (m_kept->tiled && !tilesWritable(*m_kept)) {
        restriped.emplace(*m_kept);
        restriped->tiled = false;
        restriped->rowsPerStrip = std::clamp<uint32_t>(
            uint32_t(kStripBytes / (uint64_t(restriped->width) * 4)), 1, restriped->height);
    }
    const Kept& k = restriped ? *restriped : *m_kept;
    const QImage display =
        argb.format() == QImage::Format_ARGB32 ? argb : argb.convertToFormat(QImage::Format_ARGB32);
    const QImage stored = reorient(display, k.orientation, false);
    if (stored.isNull()) return failWith(QStringLiteral("Not enough memory to save"));

    bool grey = k.photometric == PHOTOMETRIC_MINISBLACK || k.photometric == PHOTOMETRIC_MINISWHITE;
    for (int y = 0; grey && y < stored.height(); ++y) {
        const QRgb* row = reinterpret_cast<const QRgb*>(stored.constScanLine(y));
        for (int x = 0; x < stored.width(); ++x)
            if (qRed(row[x]) != qGreen(row[x]) || qGreen(row[x]) != qBlue(row[x])) {
                grey = false;
                break;
            }
    }

    // The original must still be a regular file we may write (open checked
    // it too; it may have changed since).
    const QByteArray target = QFile::encodeName(m_filePath);
    const QString unwritable = whyNotWritable(m_filePath);
    if (!unwritable.isEmpty())
        return failWith(QStringLiteral("Cannot save %1: %2").arg(m_filePath, unwritable));
    struct stat st;
    if (::stat(target.constData(), &st) != 0)
        return failWith(QStringLiteral("Cannot save %1: %2").arg(m_filePath, sysError(errno)));

    const QFileInfo info(m_filePath);
    const QByteArray folder = QFile::encodeName(info.absolutePath());
    auto discard = [&](const QString& why) {
        return failWith(QStringLiteral("Cannot save %1: %2").arg(m_filePath, why));
    };

    // Writes the whole new file into fd and makes it durable, with the
    // original's owner and mode. Empty on success, else the reason.
    auto writeInto = [&](int fd) -> QString {
        FdIo io;
        io.fd = fd;
        TiffMessages msgs;
        Options options(&msgs);
        char mode[4] = {'w', k.bigEndian ? 'b' : 'l', k.bigTiff ? '8' : '\0', '\0'};
        TIFF* out = TIFFClientOpenExt(target.constData(), mode, &io, fdRead, fdWrite, fdSeek,
                                      fdClose, fdSize, fdMap, fdUnmap, options.opts);
        if (!out)
            return msgs.first.isEmpty() ? QStringLiteral("cannot start the file") : msgs.first;
        Writer w{k, stored, grey, out, {}};
        bool ok = w.writeAll();
        ok = ok && TIFFFlush(out) != 0;
        TIFFClose(out);
        if (io.error) return sysError(io.error);
        if (!ok) return !msgs.first.isEmpty() ? msgs.first : w.why;
        if (::fsync(fd) != 0) return sysError(errno);
        // Owner first: changing it may clear set-id bits that the mode
        // restores. Only the owner's own user may do so; elsewhere the new
        // file keeps ours.
        [[maybe_unused]] const int chowned = ::fchown(fd, st.st_uid, st.st_gid);
        if (::fchmod(fd, st.st_mode & 07777) != 0) return sysError(errno);
        return {};
    };

    NewFile file;
    file.fd = ::open(folder.constData(), O_TMPFILE | O_RDWR | O_CLOEXEC, S_IRUSR | S_IWUSR);
    if (file.fd >= 0) {
        const QString why = writeInto(file.fd);
        if (!why.isEmpty()) return discard(why);
        if (!nameUnnamed(file.fd, info, file.name)) {
            ::close(file.fd);
            file.fd = -1;
        }
    } else if (errno != EOPNOTSUPP && errno != EISDIR && errno != EINVAL) {
        return failWith(QStringLiteral("Cannot create a file in %1: %2")
                            .arg(info.absolutePath(), sysError(errno)));
    }
    if (file.fd < 0) {
        // No unnamed files here: a named one, locked while it is written.
        QByteArray tmpl = folder + "/." + QFile::encodeName(info.fileName()) + ".XXXXXX";
        file.fd = ::mkostemp(tmpl.data(), O_CLOEXEC);
        if (file.fd < 0)
            return failWith(QStringLiteral("Cannot create a file in %1: %2")
                                .arg(info.absolutePath(), sysError(errno)));
        file.name = tmpl;
        ::flock(file.fd, LOCK_EX);
        const QString why = writeInto(file.fd);
        if (!why.isEmpty()) return discard(why);
    }

    const int fd = file.fd;
    file.fd = -1;
    if (::close(fd) != 0) return discard(sysError(errno));
    if (::rename(file.name.constData(), target.constData()) != 0) return discard(sysError(errno));
    file.name.clear();

    // Make the rename itself durable; the new file is complete either way.
    const int dirFd = ::open(folder.constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dirFd >= 0) {
        ::fsync(dirFd);
        ::close(dirFd);
    }
    if (error) error->clear();
    return true;
}
