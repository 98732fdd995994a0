// VxTiffFile: opening a file, checking that it can be written back without
// loss, and reading its colours and the tags its save keeps.
#include <fcntl.h>
#include <sys/stat.h>
#include <tiffio.h>
#include <unistd.h>

#include <QFile>
#include <QFileInfo>
#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <vector>

#include "vxtiff.h"
#include "vxtiff_internal.h"

using namespace vxtiff;

namespace {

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

// Captures every tag of the current directory that libtiff keeps outside its
// fixed fields (which is every descriptive tag: text, ICC, XMP, IPTC, EXIF's
// values, private tags, ...). spp is the file's samples per pixel.
void captureTags(TIFF* tif, int spp, std::vector<TagValue>& out) {
    // The list belongs to the handle's current directory, so the same function serves the main,
    // EXIF and GPS directories, depending on which was read last.
    const int n = TIFFGetTagListCount(tif);
    for (int i = 0; i < n; ++i) {
        const uint32_t tag = TIFFGetTagListEntry(tif, i);
        const TIFFField* fip = TIFFFieldWithTag(tif, tag);
        // Without a field description neither the type nor the way to fetch the value is known.
        if (!fip || isStructuralTag(tag)) continue;
        TagValue v;
        v.tag = tag;
        v.type = TIFFFieldDataType(fip);
        if (v.type == TIFF_IFD || v.type == TIFF_IFD8) continue;  // offsets into this file
        v.readCount = TIFFFieldReadCount(fip);
        v.writeCount = TIFFFieldWriteCount(fip);
        v.passCount = TIFFFieldPassCount(fip) != 0;
        v.anonymous = TIFFFieldIsAnonymous(fip) != 0;
        // This is the size in memory, not in the file: a rational takes 8 bytes on disk but
        // arrives as a floating-point number.
        v.elemSize = TIFFFieldSetGetSize(fip);
        if (const char* nm = TIFFFieldName(fip)) v.name = nm;
        if (v.elemSize <= 0) continue;
        void* p = nullptr;
        if (v.passCount) {
            v.form = TagValue::Counted;
            // TIFFGetField is variadic and writes the count through the pointer it gets, so the
            // variable must have the width that the field declares, 4 or 2 bytes.
            if (TIFFFieldSetGetCountSize(fip) == 4) {
                uint32_t c = 0;
                if (!TIFFGetField(tif, tag, &c, &p)) continue;
                v.count = c;
            } else {
                uint16_t c = 0;
                if (!TIFFGetField(tif, tag, &c, &p)) continue;
                v.count = c;
            }
            // No value at all: nothing to keep, and libtiff refuses to write
            // a counted tag without one.
            if (v.count == 0) continue;
        } else if (v.type == TIFF_ASCII) {
            v.form = TagValue::Ascii;
            char* s = nullptr;
            if (!TIFFGetField(tif, tag, &s) || !s) continue;
            p = s;
            // The terminating zero is counted: "abc" gives a count of 4 and 4 bytes of data.
            v.count = uint32_t(std::strlen(s) + 1);
            v.elemSize = 1;
        } else if (v.readCount == 1) {
            v.form = TagValue::Single;
            // A single value is written straight into the caller's memory instead of being
            // returned as a pointer. The aligned buffer has room for the widest scalar, and the
            // first elemSize bytes are kept. This branch stores its own entry because p stays
            // null.
            alignas(8) unsigned char buf[16] = {};
            if (!TIFFGetField(tif, tag, buf)) continue;
            v.count = 1;
            v.data = QByteArray(reinterpret_cast<const char*>(buf), v.elemSize);
            out.push_back(std::move(v));
            continue;
        } else if (v.readCount > 1 || v.readCount == TIFF_SPP) {
            // These arrays come as a bare pointer, so the count is taken from the field
            // description or, for per-sample fields, from spp: 2-byte elements with spp = 4 make 8
            // bytes.
            v.form = v.readCount > 1 ? TagValue::Array : TagValue::PerSample;
            if (!TIFFGetField(tif, tag, &p)) continue;
            v.count = v.readCount > 1 ? uint32_t(v.readCount) : uint32_t(spp);
        } else {
            continue;  // a variable count libtiff does not report
        }
        if (!p && v.count) continue;
        // Copies the bytes, because p points into memory owned by the handle, which is released
        // when another directory is read or the file is closed.
        v.data = QByteArray(static_cast<const char*>(p), qsizetype(v.count) * v.elemSize);
        out.push_back(std::move(v));
    }
}

// Zip/deflate compression as most writers record it (code 8).
constexpr uint16_t kZipDeflate = 8;

// A list of what is accepted: a codec missing here is refused by readStructure(), whether or not
// it loses data.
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

// The codecs accepted above except no compression and PackBits, which have no predictor.
bool usesPredictor(uint16_t c) {
    return c == COMPRESSION_LZW || c == kZipDeflate || c == COMPRESSION_DEFLATE ||
           c == COMPRESSION_ZSTD || c == COMPRESSION_LZMA;
}

// Divides with rounding: s = 64, a = 128 gives (16320 + 64) / 128 = 128. A colour larger than its
// alpha would exceed 255 and is capped: s = 200, a = 100 gives 510, stored as 255. Zero alpha
// holds no recoverable colour and gives 0, which also avoids the division by zero.
inline uchar unpremultiply(uint s, uint a) {
    if (a == 0) return 0;
    return uchar(std::min(255u, (s * 255u + a / 2) / a));
}

}  // namespace

VxTiffFile::VxTiffFile() = default;
VxTiffFile::~VxTiffFile() = default;

// Drops the image and the kept tags, so that a failed open leaves nothing of an earlier file
// behind. m_filePath is left alone. The status is handed back so that callers can return the call
// itself.
VxTiffFile::Status VxTiffFile::fail(Status s, const QString& why) {
    m_status = s;
    m_error = why.simplified();
    m_image = QImage();
    m_kept.reset();
    return s;
}

namespace {

using Status = VxTiffFile::Status;

// Result of one checking step. The default is Ok with no reason, so "return {}" means the check
// passed; open() passes anything else on to fail().
struct Verdict {
    Status status = VxTiffFile::Ok;
    QString why;
};

// For a file whose content or form is not supported or would not survive being written back.
Verdict refuse(const QString& why) {
    return {VxTiffFile::Refused, why};
}
// For a file that is damaged or cannot be read.
Verdict failed(const QString& why) {
    return {VxTiffFile::Failed, why};
}

// The largest tile side accepted for an image side of `side` pixels: the side
// rounded up to a multiple of 16 (tile sides must be multiples of 16, so that
// much padding is normal), or kMaxPaddedTileSide for small images, which
// writers commonly store in their usual tiles of 256 or 512.
constexpr uint32_t kMaxPaddedTileSide = 1024;
// A side of 3000 gives 3015 / 16 * 16 = 3008; a side of 200 gives 1024. readStructure() limits the
// sides to 2^20 before calling this, so the addition cannot overflow.
uint32_t maxTileSide(uint32_t side) {
    return std::max<uint32_t>(kMaxPaddedTileSide, (side + 15) / 16 * 16);
}

// Reads and checks the structure of the current directory into k.
Verdict readStructure(TIFF* tif, VxTiffFile::Kept& k) {
    if (TIFFNumberOfDirectories(tif) != 1)
        return refuse(QStringLiteral("The file has %1 pages; only single-page files can be "
                                     "written back without loss")
                          .arg(TIFFNumberOfDirectories(tif)));
    // Sub-images hang off the main directory and are not part of the chain that
    // TIFFNumberOfDirectories counts, so they need a test of their own.
    uint16_t nsub = 0;
    void* subs = nullptr;
    if (TIFFGetField(tif, TIFFTAG_SUBIFD, &nsub, &subs) && nsub > 0)
        return refuse(QStringLiteral("The file holds sub-images, which would be lost"));

    if (!TIFFGetField(tif, TIFFTAG_IMAGEWIDTH, &k.width) ||
        !TIFFGetField(tif, TIFFTAG_IMAGELENGTH, &k.height) || k.width == 0 || k.height == 0)
        return failed(QStringLiteral("The file has no image size"));
    // The product is taken in 64 bits so that it cannot wrap. At 4 bytes per ARGB32 pixel, 2^29
    // pixels are 2 GiB: 20000 x 20000 passes, 30000 x 20000 does not. The limit on the sides also
    // keeps the later conversions to int in range.
    if (quint64(k.width) * k.height > (quint64(1) << 29) || k.width > (1u << 20) ||
        k.height > (1u << 20))
        return refuse(
            QStringLiteral("The image is too large (%1 x %2)").arg(k.width).arg(k.height));

    // TIFF's default is 1 bit per sample, so a file without that tag is refused by the test for 8
    // bits.
    uint16_t bps = 1, sfmt = SAMPLEFORMAT_UINT;
    uint32_t imageDepth = 1;
    TIFFGetFieldDefaulted(tif, TIFFTAG_BITSPERSAMPLE, &bps);
    TIFFGetFieldDefaulted(tif, TIFFTAG_SAMPLESPERPIXEL, &k.spp);
    // Fetched without defaults, so that k.sampleFormat stays empty when the tag is absent, while
    // sfmt keeps the unsigned default for the check below.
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
    // Sets how many samples carry colour; the samples beyond that number are the extra channels
    // judged below.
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
    // Not negative after the test above. RGB with 4 samples gives 1, a possible alpha channel;
    // grey with 3 samples gives 2 and is refused.
    const int extra = k.spp - k.colourSamples;
    if (extra > 1)
        return refuse(QStringLiteral("The file has %1 extra channels; only one alpha channel "
                                     "can be replaced without loss")
                          .arg(extra));
    if (extra == 1) {
        uint16_t n = 0;
        uint16_t* types = nullptr;
        TIFFGetFieldDefaulted(tif, TIFFTAG_EXTRASAMPLES, &n, &types);
        // A missing ExtraSamples tag ends up here too, with n = 0. Since the unspecified kind has
        // the value 0, refusing it keeps alphaKind = 0 free to mean that there is no alpha.
        if (n != 1 || !types || types[0] == EXTRASAMPLE_UNSPECIFIED)
            return refuse(
                QStringLiteral("The file's extra channel is not declared alpha; the "
                               "mask would overwrite it"));
        k.alphaKind = types[0];
        // readPixels() inverts min-is-white grey without undoing a premultiplication, so this pair
        // must not get past here.
        if (k.alphaKind == EXTRASAMPLE_ASSOCALPHA && k.photometric == PHOTOMETRIC_MINISWHITE)
            return refuse(
                QStringLiteral("Min-is-white grey with premultiplied alpha is not "
                               "supported"));
    }

    TIFFGetFieldDefaulted(tif, TIFFTAG_COMPRESSION, &k.compression);
    // isLosslessCodec() would turn JPEG away as well; this test comes first to give the clearer
    // reason.
    if (k.compression == COMPRESSION_JPEG || k.compression == COMPRESSION_OJPEG)
        return refuse(
            QStringLiteral("JPEG-compressed files are refused: writing them back "
                           "would re-encode them lossily"));
    if (!isLosslessCodec(k.compression))
        return refuse(
            QStringLiteral("Compression %1 cannot be written back losslessly").arg(k.compression));
    // A libtiff build can know a codec's number without including the codec itself, so this is
    // settled before any data is decoded.
    if (!TIFFIsCODECConfigured(k.compression))
        return refuse(QStringLiteral("Compression %1 is not available").arg(k.compression));
    if (usesPredictor(k.compression)) {
        uint16_t pred = PREDICTOR_NONE;
        if (TIFFGetField(tif, TIFFTAG_PREDICTOR, &pred)) k.predictor = pred;
        // Rejects the floating-point predictor, among others; the samples here are 8-bit integers.
        if (pred != PREDICTOR_NONE && pred != PREDICTOR_HORIZONTAL)
            return refuse(QStringLiteral("Predictor %1 is not supported").arg(pred));
    }

    TIFFGetFieldDefaulted(tif, TIFFTAG_PLANARCONFIG, &k.planar);
    uint16_t u16 = 0;
    // An empty optional records that the tag was absent, which a default value would hide.
    // Orientation uses a separate flag for the same purpose, with 1 as its working value.
    if (TIFFGetField(tif, TIFFTAG_FILLORDER, &u16)) k.fillOrder = u16;
    if (TIFFGetField(tif, TIFFTAG_ORIENTATION, &u16)) {
        k.hasOrientation = true;
        k.orientation = u16;
    }
    k.tiled = TIFFIsTiled(tif) != 0;
    if (k.tiled) {
        TIFFGetField(tif, TIFFTAG_TILEWIDTH, &k.tileWidth);
        TIFFGetField(tif, TIFFTAG_TILELENGTH, &k.tileLength);
        // A side of zero would also keep the loops of forEachBlock() from ever advancing.
        if (k.tileWidth == 0 || k.tileLength == 0)
            return failed(QStringLiteral("The file's tiles have no size"));
        // A tile is decoded whole, so its buffer is sized by these two tags
        // alone: beyond the image it may hold only padding.
        if (k.tileWidth > maxTileSide(k.width) || k.tileLength > maxTileSide(k.height))
            return failed(QStringLiteral("The file is damaged: its tiles (%1 x %2) are far "
                                         "larger than its image (%3 x %4)")
                              .arg(k.tileWidth)
                              .arg(k.tileLength)
                              .arg(k.width)
                              .arg(k.height));
    } else {
        // Without the tag the default is the largest 32-bit number, meaning one strip for the
        // whole image. Clamping it to the height keeps the row counter in forEachBlock() from
        // wrapping, and the lower bound of 1 keeps it moving. The height is known to be at least 1
        // here, as std::clamp needs.
        TIFFGetFieldDefaulted(tif, TIFFTAG_ROWSPERSTRIP, &k.rowsPerStrip);
        k.rowsPerStrip = std::clamp<uint32_t>(k.rowsPerStrip, 1, k.height);
    }
    k.bigEndian = TIFFIsBigEndian(tif) != 0;
    k.bigTiff = TIFFIsBigTIFF(tif) != 0;

    if (k.photometric == PHOTOMETRIC_PALETTE) {
        uint16_t *r = nullptr, *g = nullptr, *b = nullptr;
        if (!TIFFGetField(tif, TIFFTAG_COLORMAP, &r, &g, &b) || !r || !g || !b)
            return failed(QStringLiteral("The palette file has no colour map"));
        bool eightBit = true;
        // Colour map entries are 16-bit by the format, but some files hold values of 0..255. If
        // all 768 entries are below 256 they are used as they are; a single larger one makes the
        // whole map 16-bit, where 65535 >> 8 gives 255. The 256 entries per channel follow from
        // the 8-bit samples checked above.
        for (int i = 0; i < 256; ++i) eightBit = eightBit && r[i] < 256 && g[i] < 256 && b[i] < 256;
        const int shift = eightBit ? 0 : 8;
        for (int i = 0; i < 256; ++i)
            k.palette[i] = qRgb(r[i] >> shift, g[i] >> shift, b[i] >> shift);
    }
    return {};
}

// Fixed directory fields that carry description rather than structure.
void readDescriptiveFields(TIFF* tif, VxTiffFile::Kept& k) {
    // These variables are reused from tag to tag and copied only after a successful read. The
    // plain TIFFGetField matters: the defaulted variant would make absent tags look present.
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
    // The six floats belong to libtiff, so they are copied out.
    if (TIFFGetField(tif, TIFFTAG_REFERENCEBLACKWHITE, &rbw) && rbw) {
        std::array<float, 6> v;
        std::copy(rbw, rbw + 6, v.begin());
        k.refBlackWhite = v;
    }
    uint16_t* t[3] = {nullptr, nullptr, nullptr};
    if (TIFFGetField(tif, TIFFTAG_TRANSFERFUNCTION, &t[0], &t[1], &t[2]) && t[0]) {
        // libtiff returns three tables when more than one sample is not an extra one, otherwise
        // one: RGB with alpha has 4 - 1 = 3 such samples and gets three tables, grey with alpha
        // has 2 - 1 = 1 and gets one. Each table has 2^8 = 256 entries.
        k.transferTables = (k.spp - (k.alphaKind ? 1 : 0)) > 1 ? 3 : 1;
        for (int i = 0; i < k.transferTables; ++i)
            if (t[i]) k.transfer[i].assign(t[i], t[i] + 256);
        // An incomplete set of three is ignored as a whole.
        if (k.transferTables == 3 && (k.transfer[1].empty() || k.transfer[2].empty()))
            k.transferTables = 0;
    }
}

// Decodes every strip or tile into stored (ARGB32, stored order).
Verdict readPixels(TIFF* tif, const VxTiffFile::Kept& k, QImage& stored, TiffMessages& msgs) {
    const int spp = k.spp;
    // With one sample per pixel, separate planes and interleaved samples are the same layout.
    const bool separate = k.planar == PLANARCONFIG_SEPARATE && spp > 1;
    std::vector<uint8_t> buf, plane;
    Verdict v;
    // The callback returns false to stop at the first bad block, leaving the reason in v; if no
    // block fails, v stays Ok.
    forEachBlock(k, [&](const Block& b) {
        // Sized for the whole block, including a tile's padding: 256 x 256 pixels with 4 samples
        // need 262144 bytes. The vectors are reused from block to block.
        const size_t px = size_t(b.bufWidth) * b.bufRows;
        buf.resize(px * spp);
        if (separate) plane.resize(px);
        // Separate planes are decoded one at a time and woven into buf, so that the colour code
        // below sees interleaved samples in either case.
        for (uint16_t p = 0; p < (separate ? spp : 1); ++p) {
            uint8_t* dst = separate ? plane.data() : buf.data();
            const tmsize_t want = tmsize_t(separate ? px : px * spp);
            const uint32_t idx = blockIndex(tif, k, b, p);
            const tmsize_t got = k.tiled ? TIFFReadEncodedTile(tif, idx, dst, want)
                                         : TIFFReadEncodedStrip(tif, idx, dst, want);
            // Covers both a block that decodes to too few bytes and libtiff's error value of -1,
            // which works because tmsize_t is signed.
            if (got < want) {
                v = failed(QStringLiteral("The file's image data is damaged%1")
                               .arg(msgs.first.isEmpty() ? QString() : ": " + msgs.first));
                return false;
            }
            if (separate)
                for (size_t i = 0; i < px; ++i) buf[i * spp + p] = plane[i];
        }
        for (uint32_t r = 0; r < b.rows; ++r) {
            // Rows are spaced by the buffer's width, while just b.cols pixels of each are used. In
            // an image 300 wide with tiles of 256, the second tile starts at x = 256 and supplies
            // 44 pixels per row; the other 212 are padding.
            const uint8_t* s = buf.data() + size_t(r) * b.bufWidth * spp;
            QRgb* d = reinterpret_cast<QRgb*>(stored.scanLine(int(b.y + r))) + b.x;
            const bool assoc = k.alphaKind == EXTRASAMPLE_ASSOCALPHA;
            // qRgb() sets alpha to 255 in each case, so the image is opaque and the file's own
            // alpha serves just to undo premultiplied colour. Alpha that is not premultiplied
            // leaves the colours unchanged.
            switch (k.photometric) {
                case PHOTOMETRIC_RGB:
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
                        // In grey files the alpha sample follows directly after the grey one.
                        const uchar g = assoc ? unpremultiply(s[0], s[1]) : s[0];
                        d[x] = qRgb(g, g, g);
                    }
                    break;
                case PHOTOMETRIC_MINISWHITE:
                    for (uint32_t x = 0; x < b.cols; ++x, s += spp) {
                        // Stored 0 is white here, so it becomes 255.
                        const uchar g = uchar(255 - s[0]);
                        d[x] = qRgb(g, g, g);
                    }
                    break;
                // readStructure() lets no other colour model through, and a one-byte index always
                // falls within the 256 palette entries.
                default:  // palette
                    for (uint32_t x = 0; x < b.cols; ++x, s += spp) d[x] = k.palette[s[0]];
                    break;
            }
        }
        return true;
    });
    return v;
}

// Every strip or tile must lie inside the file, and an uncompressed one must
// hold all of its bytes. Checked on the tags alone, so that a file whose data
// is missing or cut off is refused before anything is allocated for its
// pixels.
Verdict checkBlocks(TIFF* tif, const VxTiffFile::Kept& k, uint64_t fileSize) {
    const bool separate = k.planar == PLANARCONFIG_SEPARATE && k.spp > 1;
    const uint16_t planes = separate ? k.spp : 1;
    const uint32_t blocks = k.tiled ? TIFFNumberOfTiles(tif) : TIFFNumberOfStrips(tif);
    // Each block needs an offset and a byte count in the file.
    if (blocks == 0 || blocks > fileSize / 2)
        return failed(QStringLiteral("The file is damaged: it cannot hold its %1 %2")
                          .arg(blocks)
                          .arg(k.tiled ? "tiles" : "strips"));
    Verdict v;
    forEachBlock(k, [&](const Block& b) {
        for (uint16_t p = 0; p < planes; ++p) {
            const uint32_t idx = blockIndex(tif, k, b, p);
            int err = 0;
            // An index beyond the tables is not looked up; its count stays 0 and the block is
            // reported as missing.
            const uint64_t off = idx < blocks ? TIFFGetStrileOffsetWithErr(tif, idx, &err) : 0;
            const uint64_t count = idx < blocks ? TIFFGetStrileByteCountWithErr(tif, idx, &err) : 0;
            // For a strip of 100 x 8 pixels with 3 interleaved samples this is 2400 bytes; with
            // separate planes each plane needs 800.
            const uint64_t need = uint64_t(b.bufWidth) * b.bufRows * (separate ? 1 : k.spp);
            // The offset is compared with the file size before being subtracted from it, since the
            // unsigned difference would otherwise wrap; adding offset and count could overflow.
            // The decoded size says nothing about how long compressed data must be, so need
            // applies to uncompressed blocks alone.
            if (err || count == 0 || off > fileSize || count > fileSize - off ||
                (k.compression == COMPRESSION_NONE && count < need)) {
                v = failed(QStringLiteral("The file's image data is damaged: %1 %2 is missing "
                                          "or cut off")
                               .arg(k.tiled ? "tile" : "strip")
                               .arg(idx));
                return false;
            }
        }
        return true;
    });
    return v;
}

// A file whose pixels take this many times its own size, or more, is first
// decoded through a buffer of one row (strips) or one tile. Lossless photos
// compress 1.5 to 3 times; a few hundred KB of deflate or LZW can declare a
// gigabyte of pixels, and damage at the end of their data would otherwise be
// found only after the whole image was allocated and filled.
constexpr uint64_t kProbeExpansion = 32;

Verdict probeCompressed(TIFF* tif, const VxTiffFile::Kept& k, uint64_t fileSize,
                        TiffMessages& msgs) {
    const uint64_t decoded = uint64_t(k.width) * k.height * k.spp;
    // A 10000 x 10000 RGB image decodes to 300,000,000 bytes, so it is probed when its file is
    // smaller than 9,375,000 bytes. Uncompressed data was already measured by checkBlocks().
    if (k.compression == COMPRESSION_NONE || decoded <= kProbeExpansion * fileSize) return {};
    // Builds the text when called, so that it includes the libtiff error which the failed read has
    // just reported.
    auto damaged = [&] {
        return failed(QStringLiteral("The file's image data is damaged%1")
                          .arg(msgs.first.isEmpty() ? QString() : ": " + msgs.first));
    };
    const bool separate = k.planar == PLANARCONFIG_SEPARATE && k.spp > 1;
    if (k.tiled) {
        // With separate planes the tile count covers the tiles of all planes, so one loop reaches
        // everything. A size of 0, which libtiff returns on error, leaves the buffer empty and
        // counts as damage.
        std::vector<uint8_t> buf(size_t(TIFFTileSize64(tif)));
        const uint32_t tiles = TIFFNumberOfTiles(tif);
        for (uint32_t i = 0; i < tiles; ++i)
            if (buf.empty() || TIFFReadEncodedTile(tif, i, buf.data(), tmsize_t(buf.size())) <
                                   tmsize_t(buf.size()))
                return damaged();
        return {};
    }
    std::vector<uint8_t> line(size_t(TIFFScanlineSize64(tif)));
    // Rows are read from top to bottom within each plane because compressed strips decode
    // forwards; going back would restart a strip.
    for (uint16_t p = 0; p < (separate ? k.spp : 1); ++p)
        for (uint32_t y = 0; y < k.height; ++y)
            if (line.empty() || TIFFReadScanline(tif, line.data(), y, p) < 0) return damaged();
    return {};
}

// The colour model and colour map exactly as the file's main directory
// stores them. libtiff repairs a palette file whose colour map is missing or
// has the wrong length by reading it as grey, without an error; such a file
// would be shown and saved as grey.
struct StoredColour {
    bool hasPhotometric = false;
    uint64_t photometric = 0;
    bool hasColourMap = false;
    uint64_t colourMapCount = 0;
};

// Parses the directory directly from the file, without libtiff's repairs. Gives nullopt when the
// directory does not fit in the file or cannot be read. dirOffset must be that of the main
// directory, and the two flags must match the file's header.
std::optional<StoredColour> readStoredColour(int fd, uint64_t fileSize, uint64_t dirOffset,
                                             bool bigEndian, bool bigTiff) {
    // Assembles n bytes in the file's byte order: the bytes 1, 0 mean 256 in a big-endian file and
    // 1 in a little-endian one.
    auto number = [bigEndian](const uint8_t* p, int n) {
        uint64_t v = 0;
        for (int i = 0; i < n; ++i)
            v = bigEndian ? (v << 8) | p[i] : v | (uint64_t(p[i]) << (8 * i));
        return v;
    };
    // Repeats after short or interrupted reads; reaching the end of the file early is a failure.
    // pread() matters because fd shares its file position with the duplicate that libtiff reads
    // through, and that position must not move.
    auto readAt = [fd](void* buf, size_t n, uint64_t off) {
        size_t done = 0;
        while (done < n) {
            const ssize_t r =
                ::pread(fd, static_cast<char*>(buf) + done, n - done, off_t(off + done));
            if (r < 0 && errno == EINTR) continue;
            if (r <= 0) return false;
            done += size_t(r);
        }
        return true;
    };
    // An entry is a 2-byte tag, a 2-byte type, a count and a value: 2 + 2 + 4 + 4 = 12 bytes in
    // classic TIFF, 2 + 2 + 8 + 8 = 20 in BigTIFF.
    const int countBytes = bigTiff ? 8 : 2, entryBytes = bigTiff ? 20 : 12;
    const int fieldBytes = bigTiff ? 8 : 4;  // an entry's count and its value or offset
    uint8_t head[8];
    if (dirOffset > fileSize || fileSize - dirOffset < uint64_t(countBytes) ||
        !readAt(head, size_t(countBytes), dirOffset))
        return std::nullopt;
    const uint64_t entries = number(head, countBytes);
    // The count comes from the file and sizes the vector below, so it is first held against the
    // bytes that remain. Dividing the remainder avoids the overflow that multiplying a huge
    // BigTIFF count could cause.
    if (entries > (fileSize - dirOffset - countBytes) / entryBytes) return std::nullopt;
    std::vector<uint8_t> dir(size_t(entries) * entryBytes);
    if (!readAt(dir.data(), dir.size(), dirOffset + countBytes)) return std::nullopt;
    StoredColour c;
    for (uint64_t i = 0; i < entries; ++i) {
        const uint8_t* e = dir.data() + i * entryBytes;
        const uint64_t tag = number(e, 2), type = number(e + 2, 2);
        const uint64_t count = number(e + 4, fieldBytes);
        const uint8_t* value = e + 4 + fieldBytes;  // left-justified in either byte order
        // If a tag occurs twice, the later entry wins.
        if (tag == TIFFTAG_PHOTOMETRIC && count >= 1) {
            c.hasPhotometric = true;
            // A type that is not expected here gives all ones, which no 16-bit colour model can
            // equal, so checkStoredColour() rejects the file.
            c.photometric = type == TIFF_BYTE    ? value[0]
                            : type == TIFF_LONG  ? number(value, 4)
                            : type == TIFF_SHORT ? number(value, 2)
                                                 : ~uint64_t(0);
        } else if (tag == TIFFTAG_COLORMAP) {
            c.hasColourMap = true;
            c.colourMapCount = count;
        }
    }
    return c;
}

// Compares the raw entries with what libtiff reported in k; a difference means that libtiff read
// the file as something it does not say it is.
Verdict checkStoredColour(const StoredColour& c, const VxTiffFile::Kept& k) {
    if (!c.hasPhotometric)
        return refuse(QStringLiteral("The file does not say how its samples are coloured"));
    // Tested before the general comparison to give the more exact reason. An 8-bit palette needs 3
    // * 256 = 768 entries.
    if (c.photometric == PHOTOMETRIC_PALETTE &&
        (k.photometric != PHOTOMETRIC_PALETTE || !c.hasColourMap || c.colourMapCount != 3 * 256))
        return failed(
            QStringLiteral("The palette file is damaged: its colour map is missing or "
                           "has the wrong length"));
    if (c.photometric != k.photometric)
        return failed(QStringLiteral("The file is damaged: its colour model %1 cannot be read")
                          .arg(c.photometric));
    return {};
}

}  // namespace

// Goes from cheap checks to costly ones: path and permissions, structure, stored colour entries,
// block table, trial decoding, then the full image. Results are built in locals and reach m_image
// and m_kept at the end; each early return goes through fail(). m_filePath is set near the start
// and stays set when a later step fails.
VxTiffFile::Status VxTiffFile::open(const QString& path) {
    m_filePath.clear();
    const QByteArray local = QFile::encodeName(path);
    // Links are resolved so that a save renames over the real file instead of replacing the link.
    // With a null buffer realpath() allocates the result, hence the free() below.
    char* real = ::realpath(local.constData(), nullptr);
    if (!real) return fail(Failed, QStringLiteral("Cannot open %1: %2").arg(path, sysError(errno)));
    m_filePath = QFile::decodeName(real);
    std::free(real);
    const QByteArray target = QFile::encodeName(m_filePath);

    // O_NONBLOCK: a FIFO in place of the file must not hang the open.
    const int fd = ::open(target.constData(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0)
        return fail(Failed, QStringLiteral("Cannot open %1: %2").arg(m_filePath, sysError(errno)));
    // Closes fd on each way out of this function. It is still needed after libtiff has opened the
    // file, for readStoredColour().
    const UniqueFd own(fd);
    struct stat st;
    // Asks the open descriptor, not the path, so that the type and size belong to the very file
    // being read.
    if (::fstat(fd, &st) != 0)
        return fail(Failed, QStringLiteral("Cannot open %1: %2").arg(m_filePath, sysError(errno)));
    if (!S_ISREG(st.st_mode))
        return fail(Failed, QStringLiteral("Cannot open %1: not a regular file").arg(m_filePath));
    // The file is saved over itself at the end of the user's work: a file
    // that cannot be saved is refused now, before any of it.
    const QString unsaveable = whyNotWritable(m_filePath);
    if (!unsaveable.isEmpty())
        return fail(
            Refused,
            QStringLiteral("%1 could not be saved after editing: %2").arg(m_filePath, unsaveable));
    // Comes after the check above, so that a file refused as unsaveable leaves its folder
    // untouched.
    removeAbandonedSaves(m_filePath);

    // libtiff reads (and closes) a descriptor of its own.
    const int libFd = ::fcntl(fd, F_DUPFD_CLOEXEC, 0);
    if (libFd < 0)
        return fail(Failed, QStringLiteral("Cannot open %1: %2").arg(m_filePath, sysError(errno)));
    // msgs and options are declared before tif and so outlive it; libtiff can still report an
    // error into msgs while closing.
    TiffMessages msgs;
    Options options(&msgs);
    TiffPtr tif(TIFFFdOpenExt(libFd, target.constData(), "r", options.opts));
    // libtiff takes over libFd when the open succeeds; after a failure it is still ours to close.
    if (!tif) {
        ::close(libFd);
        return fail(Failed, QStringLiteral("Not a readable TIFF file: %1%2")
                                .arg(m_filePath,
                                     msgs.first.isEmpty() ? QString() : " (" + msgs.first + ")"));
    }

    auto k = std::make_unique<Kept>();
    Verdict v = readStructure(tif.get(), *k);
    if (v.status != Ok) return fail(v.status, v.why);
    // Has to follow readStructure(), which fills in the byte order and the BigTIFF flag, and to
    // run while the main directory is still the current one.
    const std::optional<StoredColour> colour = readStoredColour(
        fd, uint64_t(st.st_size), TIFFCurrentDirOffset(tif.get()), k->bigEndian, k->bigTiff);
    if (!colour) return fail(Failed, QStringLiteral("The file's directory is damaged"));
    v = checkStoredColour(*colour, *k);
    if (v.status != Ok) return fail(v.status, v.why);
    v = checkBlocks(tif.get(), *k, uint64_t(st.st_size));
    if (v.status != Ok) return fail(v.status, v.why);
    v = probeCompressed(tif.get(), *k, uint64_t(st.st_size), msgs);
    if (v.status != Ok) return fail(v.status, v.why);
    readDescriptiveFields(tif.get(), *k);
    captureTags(tif.get(), k->spp, k->tags);

    // Both offsets are fetched while the main directory is current; once the EXIF directory is
    // read, the GPS pointer can no longer be asked for. libtiff stores these offsets as 64-bit
    // values, and zero counts as absent.
    uint64_t exifOff = 0, gpsOff = 0;
    k->hasExif = TIFFGetField(tif.get(), TIFFTAG_EXIFIFD, &exifOff) && exifOff;
    k->hasGps = TIFFGetField(tif.get(), TIFFTAG_GPSIFD, &gpsOff) && gpsOff;

    // The size is the stored one, before orientation. The new image's pixels are uninitialised;
    // readPixels() fills them all, since the blocks together cover the image.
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
        // The EXIF directory is now the current one, so this collects its values, separate from
        // the main tags captured earlier.
        captureTags(tif.get(), k->spp, k->exif);
        // A directory without a value it can keep carries nothing, and
        // libtiff cannot write an empty one: it is left out.
        k->hasExif = !k->exif.empty();
    }
    if (k->hasGps) {
        if (!TIFFReadGPSDirectory(tif.get(), gpsOff))
            return fail(Refused,
                        QStringLiteral("The file's GPS data is damaged and would be lost"));
        captureTags(tif.get(), k->spp, k->gps);
        // As with EXIF, a directory that yielded no value is treated as absent.
        k->hasGps = !k->gps.empty();
    }

    // Turns the pixels to display order, while k keeps the stored width and height: with
    // orientation 6 a stored 3000 x 2000 image is shown as 2000 x 3000.
    m_image = reorient(stored, k->orientation, true);
    if (m_image.isNull()) return fail(Failed, QStringLiteral("Not enough memory for the image"));
    // From here on nothing can fail, so the members change together and describe the same file.
    m_kept = std::move(k);
    m_status = Ok;
    m_error.clear();
    return Ok;
}
