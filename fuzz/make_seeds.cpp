// Writes the fuzz targets' seed corpora: small TIFF files of every kind the
// file-mode reader accepts and of the kinds it refuses, and trimap/mask files
// written by the editor's own saver. The committed corpus under fuzz/corpus/
// was made with it:
//
//   vxfuzz_make_seeds fuzz/corpus
//
// Seeds are small (a few KB) on purpose: the fuzzer mutates bytes, and every
// byte of pixels is a byte not spent on the structure that breaks readers.
#include <tiffio.h>

#include <QBuffer>
#include <QDir>
#include <QFile>
#include <QImage>
#include <cstdio>
#include <cstring>
#include <vector>

#include "vxtrimapfile.h"

namespace {

constexpr uint16_t kZipDeflate = 8;  // the Deflate code most writers record
// libtiff does not know this tag until writeTiff() registers it, so setLayout() can set it only
// after that.
constexpr uint32_t kPrivateTag = 65100;

// One file to write, given by how it differs from a plain RGB file of 4 strips, each 24 * 3 * 4 =
// 288 bytes. The kTiffSeeds entries use designated initializers, which must follow the order of
// the fields here. spp counts the extra sample too, so RGBA is spp 4 with extra set.
struct Seed {
    const char* name;
    uint32_t width = 24, height = 16;
    uint16_t photometric = PHOTOMETRIC_RGB, spp = 3, bps = 8;
    uint16_t sampleFormat = SAMPLEFORMAT_UINT;
    uint16_t extra = 0;  // ExtraSamples value of one extra sample; 0: none
    uint16_t compression = COMPRESSION_NONE, predictor = 0;
    uint16_t planar = PLANARCONFIG_CONTIG;
    // A tile of 0 means strips; otherwise it is the side of square tiles, and rowsPerStrip is
    // unused.
    uint32_t tile = 0, rowsPerStrip = 4;
    uint16_t orientation = 0, fillOrder = 0;  // 0: no tag
    bool bigEndian = false, bigTiff = false;
    int pages = 1;
    bool descriptive = false;  // text, resolution, ICC, XMP, a private tag, EXIF
    long truncateTo = 0;       // > 0: the file cut after so many bytes
    bool damaged = false;      // bytes of the first strip or tile overwritten
};

// Sums wrap at 256: x 23, y 15, c 2 gives 207 + 255 + 160 = 622, stored as 110. The last sample
// counts as alpha only when extra is set; the fourth sample of the CMYK seed follows the colour
// formula.
uint8_t sampleAt(const Seed& s, uint32_t x, uint32_t y, int c) {
    if (s.extra && c == s.spp - 1) return uint8_t((x * 41 + y * 13) & 255);  // alpha
    return uint8_t(x * 9 + y * 17 + c * 80);
}

// Runs before any pixel is written, because libtiff derives tile and scanline sizes from these
// tags. Only a refused compression returns false; the other results are not looked at.
bool setLayout(TIFF* t, const Seed& s, int page) {
    TIFFSetField(t, TIFFTAG_IMAGEWIDTH, s.width);
    TIFFSetField(t, TIFFTAG_IMAGELENGTH, s.height);
    TIFFSetField(t, TIFFTAG_BITSPERSAMPLE, s.bps);
    TIFFSetField(t, TIFFTAG_SAMPLESPERPIXEL, s.spp);
    TIFFSetField(t, TIFFTAG_SAMPLEFORMAT, s.sampleFormat);
    TIFFSetField(t, TIFFTAG_PHOTOMETRIC, s.photometric);
    TIFFSetField(t, TIFFTAG_PLANARCONFIG, s.planar);
    // The predictor and JPEG tags below belong to the codec and are unknown to libtiff until the
    // compression is set, so this call has to precede them.
    if (!TIFFSetField(t, TIFFTAG_COMPRESSION, s.compression)) return false;
    if (s.compression == COMPRESSION_JPEG) {
        TIFFSetField(t, TIFFTAG_JPEGQUALITY, 75);
        // YCbCr files take RGB scanlines and convert them.
        if (s.photometric == PHOTOMETRIC_YCBCR)
            TIFFSetField(t, TIFFTAG_JPEGCOLORMODE, JPEGCOLORMODE_RGB);
    }
    if (s.predictor) TIFFSetField(t, TIFFTAG_PREDICTOR, s.predictor);
    if (s.extra) {
        const uint16_t extra[1] = {s.extra};
        TIFFSetField(t, TIFFTAG_EXTRASAMPLES, 1, extra);
    } else if (s.photometric == PHOTOMETRIC_RGB && s.spp > 3) {
        // EXTRASAMPLE_UNSPECIFIED is 0, which Seed uses for no extra sample, so RGB with more than
        // 3 samples is handled here: spp 4 declares one unspecified sample.
        std::vector<uint16_t> unspecified(s.spp - 3, EXTRASAMPLE_UNSPECIFIED);
        TIFFSetField(t, TIFFTAG_EXTRASAMPLES, int(unspecified.size()), unspecified.data());
    }
    if (s.orientation) TIFFSetField(t, TIFFTAG_ORIENTATION, s.orientation);
    if (s.fillOrder) TIFFSetField(t, TIFFTAG_FILLORDER, s.fillOrder);
    if (s.pages > 1) TIFFSetField(t, TIFFTAG_PAGENUMBER, uint16_t(page), uint16_t(s.pages));
    // libtiff copies 1 << bps entries from each array, so bps must be set already, and 256 entries
    // fit 8 bits. Map values are 16-bit: 257 stretches 255 to 65535, and entry 1 becomes 257,
    // 65278, 1285.
    if (s.photometric == PHOTOMETRIC_PALETTE) {
        std::vector<uint16_t> map[3];
        for (int i = 0; i < 256; ++i) {
            map[0].push_back(uint16_t(i * 257));
            map[1].push_back(uint16_t((255 - i) * 257));
            map[2].push_back(uint16_t(((i * 5) & 255) * 257));
        }
        TIFFSetField(t, TIFFTAG_COLORMAP, map[0].data(), map[1].data(), map[2].data());
    }
    if (s.descriptive) {
        QByteArray icc(132, '\0');
        for (int i = 0; i < icc.size(); ++i) icc[i] = char(i * 7 + 3);
        icc.replace(16, 4, s.photometric == PHOTOMETRIC_RGB ? "RGB " : "GRAY");
        const QByteArray xmp = "<x:xmpmeta xmlns:x='urn:seed'><rdf:RDF/></x:xmpmeta>";
        const uint32_t priv[2] = {11, 3000000000u};
        TIFFSetField(t, TIFFTAG_IMAGEDESCRIPTION, "seed picture");
        TIFFSetField(t, TIFFTAG_SOFTWARE, "seed writer");
        TIFFSetField(t, TIFFTAG_DATETIME, "2026:02:03 04:05:06");
        TIFFSetField(t, TIFFTAG_XRESOLUTION, 240.0);
        TIFFSetField(t, TIFFTAG_YRESOLUTION, 120.0);
        TIFFSetField(t, TIFFTAG_RESOLUTIONUNIT, RESUNIT_CENTIMETER);
        TIFFSetField(t, TIFFTAG_ICCPROFILE, uint32_t(icc.size()), icc.constData());
        TIFFSetField(t, TIFFTAG_XMLPACKET, uint32_t(xmp.size()), xmp.constData());
        // The field is registered with a 32-bit count, so the count comes first and as uint32_t;
        // varargs would not convert another type.
        TIFFSetField(t, kPrivateTag, uint32_t(2), priv);
        // Puts the tag into the directory from the start; writeExif() replaces the 0 once the EXIF
        // directory has an offset.
        TIFFSetField(t, TIFFTAG_EXIFIFD, uint64_t(0));
    }
    if (s.tile) {
        TIFFSetField(t, TIFFTAG_TILEWIDTH, s.tile);
        TIFFSetField(t, TIFFTAG_TILELENGTH, s.tile);
    } else {
        TIFFSetField(t, TIFFTAG_ROWSPERSTRIP, s.rowsPerStrip);
    }
    return true;
}

// Pixels through libtiff's tile and scanline calls: one buffer per tile or
// row and plane, samples interleaved within a plane.
bool writePixels(TIFF* t, const Seed& s) {
    const uint16_t planes = s.planar == PLANARCONFIG_SEPARATE ? s.spp : 1;
    const int per = planes > 1 ? 1 : s.spp;
    const int bytes = s.bps / 8;
    // Repeats one value in all bytes of a sample, so byte order makes no difference: in 16 bits,
    // 80 becomes 0x5050 on any machine.
    auto put = [&](uint8_t* at, uint32_t x, uint32_t y, int c) {
        for (int b = 0; b < bytes; ++b) at[b] = sampleAt(s, x, y, c);
    };
    if (s.tile) {
        std::vector<uint8_t> buf(size_t(TIFFTileSize(t)));
        for (uint16_t p = 0; p < planes; ++p)
            for (uint32_t ty = 0; ty < s.height; ty += s.tile)
                for (uint32_t tx = 0; tx < s.width; tx += s.tile) {
                    // libtiff takes whole tiles even at the edges. A 40 x 24 picture needs 3 x 2
                    // tiles of 16, the last column and row half filled; without the clearing, the
                    // rest would hold samples of the tile before.
                    std::fill(buf.begin(), buf.end(), 0);
                    // Stops at the picture's edge but steps by the full tile width: in a 16-pixel
                    // RGB tile, row 1, column 2, sample 1 lies at (16 + 2) * 3 + 1 = 55.
                    for (uint32_t r = 0; r < s.tile && ty + r < s.height; ++r)
                        for (uint32_t c = 0; c < s.tile && tx + c < s.width; ++c)
                            for (int k = 0; k < per; ++k)
                                put(&buf[((r * s.tile + c) * per + k) * bytes], tx + c, ty + r,
                                    planes > 1 ? p : k);
                    if (TIFFWriteTile(t, buf.data(), tx, ty, 0, p) < 0) return false;
                }
        return true;
    }
    std::vector<uint8_t> line(size_t(TIFFScanlineSize(t)));
    for (uint16_t p = 0; p < planes; ++p)
        for (uint32_t y = 0; y < s.height; ++y) {
            for (uint32_t x = 0; x < s.width; ++x)
                for (int k = 0; k < per; ++k)
                    put(&line[(x * per + k) * bytes], x, y, planes > 1 ? p : k);
            if (TIFFWriteScanline(t, line.data(), y, p) < 0) return false;
        }
    return true;
}

// Needs the page's own directory already written. Creating the EXIF directory replaces the one in
// memory, so the page is loaded again by its index before the offset is set and the directory
// rewritten. TIFFCreateEXIFDirectory() reports success as 0, unlike the other calls in the chain.
bool writeExif(TIFF* t, int page) {
    uint64_t off = 0;
    return TIFFCreateEXIFDirectory(t) == 0 &&
           TIFFSetField(t, EXIFTAG_DATETIMEORIGINAL, "2026:01:01 00:00:01") &&
           TIFFSetField(t, EXIFTAG_EXPOSURETIME, 0.01) && TIFFWriteCustomDirectory(t, &off) &&
           TIFFSetDirectory(t, tdir_t(page)) && TIFFSetField(t, TIFFTAG_EXIFIFD, off) &&
           TIFFWriteDirectory(t);
}

bool writeTiff(const QString& path, const Seed& s) {
    // In libtiff's mode string b and l choose the byte order, not binary mode, and 8 asks for
    // BigTIFF, as in wl8. Without bigTiff the zero in the third place ends the string early.
    const char mode[4] = {'w', s.bigEndian ? 'b' : 'l', s.bigTiff ? '8' : '\0', '\0'};
    TIFF* t = TIFFOpen(QFile::encodeName(path).constData(), mode);
    if (!t) return false;
    // TIFF_VARIABLE2 with the pass-count flag lets setLayout() hand over a count and an array. The
    // tag must be registered before the first page is laid out.
    TIFFFieldInfo info{kPrivateTag,
                       TIFF_VARIABLE2,
                       TIFF_VARIABLE2,
                       TIFF_LONG,
                       FIELD_CUSTOM,
                       1,
                       1,
                       const_cast<char*>("SeedPrivate")};
    bool ok = TIFFMergeFieldInfo(t, &info, 1) == 0;
    for (int page = 0; ok && page < s.pages; ++page) {
        ok = setLayout(t, s, page) && writePixels(t, s) && TIFFWriteDirectory(t);
        if (ok && s.descriptive) ok = writeExif(t, page);
    }
    // Runs after a failure too, and has to precede the steps below, which work on the bytes on
    // disk.
    TIFFClose(t);
    // In the truncated seed the pixels alone take 24 * 16 * 3 = 1152 bytes, so a cut at 400 also
    // removes the directory that libtiff writes after them.
    if (ok && s.truncateTo > 0) ok = QFile::resize(path, s.truncateTo);
    if (ok && s.damaged) {
        // libtiff writes the first strip right after the 8-byte header.
        QFile f(path);
        ok = f.open(QIODevice::ReadWrite);
        QByteArray bytes = f.readAll();
        // Changes bytes 16 to 47, so the header and the first 8 bytes of pixel data stay as they
        // were. The size does not change, so writing over the file from position 0 is enough.
        for (int i = 16; ok && i < 48 && i < bytes.size(); ++i) bytes[i] = char(bytes[i] ^ 0x5a);
        ok = ok && f.seek(0) && f.write(bytes) == bytes.size();
    }
    return ok;
}

// clang-format off
const Seed kTiffSeeds[] = {
    // Accepted: every layout, coding and colour model that can be written back.
    {.name = "rgb-strips-none.tif"},
    {.name = "rgb-lzw-predictor.tif", .compression = COMPRESSION_LZW, .predictor = PREDICTOR_HORIZONTAL},
    {.name = "rgb-deflate-tiles-partial.tif", .width = 40, .height = 24,
     .compression = kZipDeflate, .tile = 16},
    {.name = "rgb-packbits-bigendian.tif", .compression = COMPRESSION_PACKBITS, .bigEndian = true},
    {.name = "rgb-bigtiff-tiles.tif", .compression = COMPRESSION_LZW, .tile = 16, .bigTiff = true},
    {.name = "rgb-zstd-orientation6.tif", .compression = COMPRESSION_ZSTD, .orientation = 6},
    {.name = "rgb-lzma-separate.tif", .compression = COMPRESSION_LZMA,
     .planar = PLANARCONFIG_SEPARATE},
    {.name = "rgb-tags-exif.tif", .compression = COMPRESSION_LZW, .orientation = 3,
     .descriptive = true},
    {.name = "rgba-unassoc-deflate.tif", .spp = 4, .extra = EXTRASAMPLE_UNASSALPHA,
     .compression = COMPRESSION_ADOBE_DEFLATE, .predictor = PREDICTOR_HORIZONTAL},
    {.name = "rgba-assoc-packbits-tiles.tif", .spp = 4, .extra = EXTRASAMPLE_ASSOCALPHA,
     .compression = COMPRESSION_PACKBITS, .tile = 16},
    {.name = "rgba-separate-bigendian-tiles.tif", .spp = 4, .extra = EXTRASAMPLE_UNASSALPHA,
     .planar = PLANARCONFIG_SEPARATE, .tile = 16, .bigEndian = true},
    {.name = "grey-minisblack-lzw.tif", .photometric = PHOTOMETRIC_MINISBLACK, .spp = 1,
     .compression = COMPRESSION_LZW},
    {.name = "grey-miniswhite-fillorder2.tif", .photometric = PHOTOMETRIC_MINISWHITE, .spp = 1,
     .fillOrder = FILLORDER_LSB2MSB},
    {.name = "greya-assoc-deflate-tags.tif", .photometric = PHOTOMETRIC_MINISBLACK, .spp = 2,
     .extra = EXTRASAMPLE_ASSOCALPHA, .compression = kZipDeflate, .descriptive = true},
    {.name = "greya-separate-bigtiff.tif", .photometric = PHOTOMETRIC_MINISBLACK, .spp = 2,
     .extra = EXTRASAMPLE_UNASSALPHA, .planar = PLANARCONFIG_SEPARATE, .bigTiff = true},
    {.name = "palette-strips.tif", .photometric = PHOTOMETRIC_PALETTE, .spp = 1},
    {.name = "palette-lzw-tiles-bigendian.tif", .photometric = PHOTOMETRIC_PALETTE, .spp = 1,
     .compression = COMPRESSION_LZW, .tile = 16, .bigEndian = true},
    // Refused or failed: lossy coding, other sample kinds, more than can be
    // written back, damage.
    {.name = "refused-jpeg-rgb.tif", .compression = COMPRESSION_JPEG, .rowsPerStrip = 16},
    {.name = "refused-jpeg-ycbcr.tif", .photometric = PHOTOMETRIC_YCBCR,
     .compression = COMPRESSION_JPEG, .rowsPerStrip = 16},
    {.name = "refused-16bit.tif", .bps = 16},
    {.name = "refused-float-grey.tif", .photometric = PHOTOMETRIC_MINISBLACK, .spp = 1, .bps = 32,
     .sampleFormat = SAMPLEFORMAT_IEEEFP},
    {.name = "refused-two-pages.tif", .pages = 2},
    {.name = "refused-cmyk.tif", .photometric = PHOTOMETRIC_SEPARATED, .spp = 4},
    {.name = "refused-unspecified-extra.tif", .spp = 4},
    {.name = "refused-miniswhite-assoc.tif", .photometric = PHOTOMETRIC_MINISWHITE, .spp = 2,
     .extra = EXTRASAMPLE_ASSOCALPHA},
    {.name = "failed-truncated.tif", .truncateTo = 400},
    {.name = "failed-damaged-lzw.tif", .compression = COMPRESSION_LZW, .damaged = true},
    {.name = "failed-damaged-deflate-tiles.tif", .width = 40, .height = 24,
     .compression = kZipDeflate, .tile = 16, .damaged = true},
};
// clang-format on

// A trimap-and-mask buffer: KEEP, CUT, the fill and estimates in a pattern.
QImage trimapBuffer(int w, int h) {
    QImage b(w, h, QImage::Format_Grayscale8);
    const uchar bytes[] = {255, 1, 126, 0, 2, 254, 100, 128};
    // Runs of 3 pixels, moved by one value per row: x 7, y 5 takes entry (2 + 5) % 8 = 7. Small
    // sizes do not reach the whole list: 1 x 1 holds only 255, and 7 x 5 stops at entry 6.
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) b.scanLine(y)[x] = bytes[(x / 3 + y) % 8];
    return b;
}

bool writeImage(const QString& path, const QImage& image, const char* format) {
    QFile f(path);
    return f.open(QIODevice::WriteOnly) && image.save(&f, format);
}

bool writeTrimapSeeds(const QString& dir) {
    bool ok = true;
    // The saver's own files, for each size the fuzz target tries.
    ok = ok && vxSaveTrimapFile(dir + "/trimap-1x1.tiff", trimapBuffer(1, 1), true);
    // The last argument says whether the file carries the trimap marker. The 7 x 5 buffer is saved
    // both ways, so the same bytes are tried with and without it.
    ok = ok && vxSaveTrimapFile(dir + "/trimap-7x5.tiff", trimapBuffer(7, 5), true);
    ok = ok && vxSaveTrimapFile(dir + "/mask-7x5.tiff", trimapBuffer(7, 5), false);
    ok = ok && vxSaveTrimapFile(dir + "/mask-33x17.tiff", trimapBuffer(33, 17), false);
    ok = ok && vxSaveTrimapFile(dir + "/trimap-64x48.tiff", trimapBuffer(64, 48), true);
    // Other files the loader accepts: grey PNG, an indexed PNG under the grey
    // identity table; and refuses: an indexed one under another table, a
    // colour TIFF of a tried size.
    ok = ok && writeImage(dir + "/grey-33x17.png", trimapBuffer(33, 17), "PNG");
    QImage indexed(7, 5, QImage::Format_Indexed8);
    QList<QRgb> table;
    for (int i = 0; i < 256; ++i) table << qRgb(i, i, i);
    indexed.setColorTable(table);
    const QImage grey = trimapBuffer(7, 5);
    // Row by row, because QImage pads each 7-byte row to 8 bytes; only the indices are copied, the
    // table stays.
    for (int y = 0; y < 5; ++y) std::memcpy(indexed.scanLine(y), grey.constScanLine(y), 7);
    ok = ok && writeImage(dir + "/indexed-identity-7x5.png", indexed, "PNG");
    // One wrong entry is enough to break the identity, and the pattern does use index 1: pixels 3
    // to 5 of the first row.
    table[1] = qRgb(200, 10, 10);
    indexed.setColorTable(table);
    ok = ok && writeImage(dir + "/refused-indexed-colour-7x5.png", indexed, "PNG");
    QImage colour(7, 5, QImage::Format_RGB32);
    colour.fill(qRgb(10, 200, 30));
    ok = ok && writeImage(dir + "/refused-colour-7x5.tiff", colour, "TIFF");
    return ok;
}

}  // namespace

// Exits with 2 for wrong usage and 1 when a folder or seed could not be made. A failed TIFF seed
// does not stop the others, so one run names each that failed.
int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s OUTPUT_FOLDER (writes OUTPUT_FOLDER/tiff and /trimap)\n",
                     argv[0]);
        return 2;
    }
    const QString out = QFile::decodeName(argv[1]);
    const QString tiffDir = out + "/tiff", trimapDir = out + "/trimap";
    if (!QDir().mkpath(tiffDir) || !QDir().mkpath(trimapDir)) {
        std::fprintf(stderr, "cannot create the folders under %s\n", argv[1]);
        return 1;
    }
    int failures = 0;
    for (const Seed& s : kTiffSeeds)
        if (!writeTiff(tiffDir + "/" + s.name, s)) {
            std::fprintf(stderr, "cannot write %s\n", s.name);
            ++failures;
        }
    // As Qt's own writer lays a file out: RGBA with an extra sample.
    QImage argb(24, 16, QImage::Format_ARGB32);
    // Colours stay in range (23 * 10 = 230, 15 * 15 = 225), while alpha wraps: the last corner
    // gives 2415 & 255 = 111.
    for (int y = 0; y < argb.height(); ++y)
        for (int x = 0; x < argb.width(); ++x)
            argb.setPixel(x, y, qRgba(x * 10, y * 15, 90, (x * y * 7) & 255));
    if (!writeImage(tiffDir + "/qt-argb32.tif", argb, "TIFF")) {
        std::fprintf(stderr, "cannot write qt-argb32.tif\n");
        ++failures;
    }
    if (!writeTrimapSeeds(trimapDir)) {
        std::fprintf(stderr, "cannot write the trimap seeds\n");
        ++failures;
    }
    return failures ? 1 : 0;
}
