// VxTiffFile against fixtures written here with libtiff's own scanline and
// tile calls, and read back the same way: colours exact (also under low
// alpha), the mask lands in an unassociated alpha channel, and layout and tags
// survive; refusals, failures and failed saves touch nothing.
#include <grp.h>
#include <sys/file.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <tiffio.h>
#include <unistd.h>

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QtTest>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <map>
#include <vector>

#include "vxtiff.h"

namespace {

constexpr uint32_t kPrivateTag = 65000;  // unknown to libtiff: copied as an anonymous tag

// Describes one TIFF for writeFixture. The defaults give a 5 x 4 uncompressed 8-bit RGB picture in
// strips of two rows, so each case needs to state only what differs.
struct Fixture {
    int width = 5, height = 4;
    uint16_t photometric = PHOTOMETRIC_RGB, spp = 3, bps = 8, sampleFormat = SAMPLEFORMAT_UINT;
    std::vector<uint16_t> extras;  // ExtraSamples values
    uint16_t compression = COMPRESSION_NONE, predictor = 0, planar = PLANARCONFIG_CONTIG;
    // The side of square tiles. With 0 the file is written in strips, and only then does
    // rowsPerStrip count.
    uint32_t tile = 0, rowsPerStrip = 2;
    uint16_t orientation = 0;  // 0: no tag
    uint16_t fillOrder = 0;    // 0: no tag
    int pages = 1;
    bool bigTiff = false, bigEndian = false;
    bool richTags = true;          // text, resolution, ICC, XMP, IPTC, private tag, EXIF
    std::vector<uint8_t> samples;  // stored order, interleaved; a pattern when empty
};

// Alpha samples of the pattern include 0 and other low values, whose colours
// a premultiplying reader destroys.
std::vector<uint8_t> patternSamples(const Fixture& f) {
    // Seven values against a shift of two per row keep neighbouring rows different, so a row read
    // from the wrong place shows up.
    static const uint8_t alphas[] = {0, 1, 2, 3, 255, 128, 7};
    std::vector<uint8_t> s(size_t(f.width) * f.height * f.spp);
    for (int y = 0; y < f.height; ++y)
        for (int x = 0; x < f.width; ++x)
            for (int c = 0; c < f.spp; ++c) {
                // Only the last sample of a pixel is alpha, and only when extra samples are
                // declared. The others follow the formula modulo 256: green at (1,2) is 37 + 182 +
                // 53 + 11 = 283, stored as 27.
                const bool alpha = !f.extras.empty() && c == f.spp - 1;
                s[(size_t(y) * f.width + x) * f.spp + c] =
                    alpha ? alphas[(x + 2 * y) % 7] : uint8_t(x * 37 + y * 91 + c * 53 + 11);
            }
    return s;
}

// Red rises with the index, green falls and blue steps by 7, so swapped channels are noticed.
// Multiplying by 257 repeats the byte in both halves of the 16-bit entry, so the high byte gives
// the value back: index 40 has blue 280 & 255 = 24, stored as 6168, and 6168 >> 8 is 24.
uint16_t paletteEntry(int i, int channel) {
    const int v = channel == 0 ? i : channel == 1 ? 255 - i : (i * 7) & 255;
    return uint16_t(v * 257);
}

// A filler profile that is real only in its colour space field at offset 16 of the ICC header.
// roundTrip relies on that field when a grey file becomes RGB and its profile has to go.
QByteArray iccProfile(bool grey) {
    QByteArray p(132, '\0');
    for (int i = 0; i < p.size(); ++i) p[i] = char(i * 3 + 1);
    p.replace(16, 4, grey ? "GRAY" : "RGB ");
    return p;
}

constexpr uint16_t kZipDeflate = 8;            // zip/deflate compression
constexpr uint32_t kImageResourceTag = 34377;  // image resource blocks
const QByteArray kXmp = "<x:xmpmeta xmlns:x='urn:test:meta'><rdf:RDF/></x:xmpmeta>";
// The length is passed explicitly because the bytes contain zeros, at which a plain C string would
// end.
const QByteArray kIptc = QByteArray("\x1c\x02\x00\x00\x02\x00\x04\x00", 8);
const QByteArray kImageResources = QByteArray("8BIM\x04\x04\0\0\0\0\0\0", 12);

// Writes each page through libtiff: tags first, then samples as tiles or scanlines, then the
// directory, and with richTags the EXIF and GPS directories after it. The fixture is taken by
// value, so filling in the pattern does not change the caller's copy. Returns false at the first
// checked step that fails.
bool writeFixture(const QString& path, Fixture f) {
    if (f.samples.empty() && f.bps == 8) f.samples = patternSamples(f);
    // Spells modes such as "wl" or "wb8": a forced byte order, and 8 for BigTIFF. Without BigTIFF
    // the third character is already the terminator.
    const char mode[4] = {'w', f.bigEndian ? 'b' : 'l', f.bigTiff ? '8' : '\0', '\0'};
    TIFF* t = TIFFOpen(QFile::encodeName(path).constData(), mode);
    if (!t) return false;
    // Teaches this handle the private tag as an array of 32-bit values passed with its count.
    // Without the registration libtiff would reject the tag as unknown when it is set below.
    TIFFFieldInfo info{kPrivateTag,
                       TIFF_VARIABLE2,
                       TIFF_VARIABLE2,
                       TIFF_LONG,
                       FIELD_CUSTOM,
                       1,
                       1,
                       const_cast<char*>("VxPrivate")};
    bool ok = TIFFMergeFieldInfo(t, &info, 1) == 0;
    for (int page = 0; ok && page < f.pages; ++page) {
        TIFFSetField(t, TIFFTAG_IMAGEWIDTH, uint32_t(f.width));
        TIFFSetField(t, TIFFTAG_IMAGELENGTH, uint32_t(f.height));
        TIFFSetField(t, TIFFTAG_BITSPERSAMPLE, f.bps);
        TIFFSetField(t, TIFFTAG_SAMPLESPERPIXEL, f.spp);
        TIFFSetField(t, TIFFTAG_SAMPLEFORMAT, f.sampleFormat);
        TIFFSetField(t, TIFFTAG_PHOTOMETRIC, f.photometric);
        TIFFSetField(t, TIFFTAG_PLANARCONFIG, f.planar);
        TIFFSetField(t, TIFFTAG_COMPRESSION, f.compression);
        if (f.predictor) TIFFSetField(t, TIFFTAG_PREDICTOR, f.predictor);
        if (!f.extras.empty())
            TIFFSetField(t, TIFFTAG_EXTRASAMPLES, int(f.extras.size()), f.extras.data());
        if (f.orientation) TIFFSetField(t, TIFFTAG_ORIENTATION, f.orientation);
        if (f.fillOrder) TIFFSetField(t, TIFFTAG_FILLORDER, f.fillOrder);
        // Full-resolution chroma, so every pixel stores three samples like the other layouts;
        // libtiff's default would pack subsampled blocks instead.
        if (f.photometric == PHOTOMETRIC_YCBCR) TIFFSetField(t, TIFFTAG_YCBCRSUBSAMPLING, 1, 1);
        if (f.pages > 1) TIFFSetField(t, TIFFTAG_PAGENUMBER, page, f.pages);
        if (f.photometric == PHOTOMETRIC_PALETTE) {
            std::vector<uint16_t> map[3];
            for (int c = 0; c < 3; ++c)
                for (int i = 0; i < 256; ++i) map[c].push_back(paletteEntry(i, c));
            TIFFSetField(t, TIFFTAG_COLORMAP, map[0].data(), map[1].data(), map[2].data());
        }
        if (f.richTags) {
            // True for both grey kinds, since min-is-white is 0 and min-is-black is 1.
            const bool grey = f.photometric <= PHOTOMETRIC_MINISBLACK;
            const QByteArray icc = iccProfile(grey);
            // 70000 does not fit 16 bits and 4000000000 does not fit a signed 32-bit integer, so a
            // copy through a narrower type would show in the comparison.
            const uint32_t priv[3] = {7, 70000, 4000000000u};
            TIFFSetField(t, TIFFTAG_IMAGEDESCRIPTION, "a test picture");
            TIFFSetField(t, TIFFTAG_SOFTWARE, "fixture writer");
            TIFFSetField(t, TIFFTAG_ARTIST, "somebody");
            TIFFSetField(t, TIFFTAG_DATETIME, "2026:01:02 03:04:05");
            TIFFSetField(t, TIFFTAG_XRESOLUTION, 300.0);
            TIFFSetField(t, TIFFTAG_YRESOLUTION, 150.0);
            TIFFSetField(t, TIFFTAG_RESOLUTIONUNIT, RESUNIT_INCH);
            TIFFSetField(t, TIFFTAG_ICCPROFILE, uint32_t(icc.size()), icc.constData());
            TIFFSetField(t, TIFFTAG_XMLPACKET, uint32_t(kXmp.size()), kXmp.constData());
            TIFFSetField(t, TIFFTAG_RICHTIFFIPTC, uint32_t(kIptc.size()), kIptc.constData());
            TIFFSetField(t, kImageResourceTag, uint32_t(kImageResources.size()),
                         kImageResources.constData());
            TIFFSetField(t, kPrivateTag, uint32_t(3), priv);
            // Zero holds the place of both offsets, which are known only after the two
            // sub-directories have been written further down.
            TIFFSetField(t, TIFFTAG_EXIFIFD, uint64_t(0));
            TIFFSetField(t, TIFFTAG_GPSIFD, uint64_t(0));
        }
        // With separate planes each plane is written as if it were a one-sample picture, and the
        // plane number picks the channel. In contiguous layout there is one plane, and the
        // channels follow each other within the pixel.
        const uint16_t planes = f.planar == PLANARCONFIG_SEPARATE ? f.spp : 1;
        const int per = planes > 1 ? 1 : f.spp;  // samples per pixel in one plane
        auto sample = [&](int x, int y, int c) -> uint8_t {
            if (f.samples.empty()) return uint8_t(x * 5 + y * 3 + c);  // not 8-bit: any bytes
            return f.samples[(size_t(y) * f.width + x) * f.spp + c];
        };
        if (f.tile) {
            TIFFSetField(t, TIFFTAG_TILEWIDTH, f.tile);
            TIFFSetField(t, TIFFTAG_TILELENGTH, f.tile);
            std::vector<uint8_t> buf(size_t(TIFFTileSize(t)));
            for (uint16_t p = 0; ok && p < planes; ++p)
                for (uint32_t ty = 0; ok && ty < uint32_t(f.height); ty += f.tile)
                    for (uint32_t tx = 0; ok && tx < uint32_t(f.width); tx += f.tile) {
                        // Edge tiles reach past the picture. Clearing the buffer keeps the
                        // previous tile's samples out of that part: at width 20 with tiles of 16,
                        // the second tile has only 4 columns of picture.
                        std::fill(buf.begin(), buf.end(), 0);
                        for (uint32_t r = 0; r < f.tile && ty + r < uint32_t(f.height); ++r)
                            for (uint32_t c = 0; c < f.tile && tx + c < uint32_t(f.width); ++c)
                                for (int s = 0; s < per; ++s)
                                    buf[(r * f.tile + c) * per + s] =
                                        sample(int(tx + c), int(ty + r), planes > 1 ? p : s);
                        ok = TIFFWriteTile(t, buf.data(), tx, ty, 0, p) >= 0;
                    }
        } else {
            TIFFSetField(t, TIFFTAG_ROWSPERSTRIP, f.rowsPerStrip);
            std::vector<uint8_t> line(size_t(TIFFScanlineSize(t)));
            for (uint16_t p = 0; ok && p < planes; ++p)
                for (int y = 0; ok && y < f.height; ++y) {
                    // In 8-bit contiguous RGB, byte 7 of the line is pixel 7 / 3 = 2, channel 7 %
                    // 3 = 1. At other depths the bytes have no such meaning and are just filled,
                    // since those files are meant to be refused before their samples matter.
                    for (size_t i = 0; i < line.size(); ++i)
                        line[i] = f.bps == 8
                                      ? sample(int(i) / per, y, planes > 1 ? p : int(i) % per)
                                      : sample(int(i), y, p);
                    ok = TIFFWriteScanline(t, line.data(), uint32_t(y), p) >= 0;
                }
        }
        // Ends the page: the tags set after this belong to a new directory, which is why the loop
        // sets them all again for each page.
        ok = ok && TIFFWriteDirectory(t);
        if (ok && f.richTags) {
            const uint16_t iso[2] = {100, 200};
            const uint8_t gpsVersion[4] = {2, 3, 0, 0};
            uint64_t exifOff = 0, gpsOff = 0;
            // The order matters. Each sub-directory is written first to learn its offset, and the
            // EXIF one is released before the GPS one is begun. Only then is the page's own
            // directory loaded again, given both offsets and written once more. The chain stops at
            // the first call that fails.
            ok = TIFFCreateEXIFDirectory(t) == 0 &&
                 TIFFSetField(t, EXIFTAG_DATETIMEORIGINAL, "2025:12:31 23:59:58") &&
                 TIFFSetField(t, EXIFTAG_EXPOSURETIME, 0.004) &&
                 TIFFSetField(t, EXIFTAG_ISOSPEEDRATINGS, 2, iso) &&
                 TIFFWriteCustomDirectory(t, &exifOff) &&
                 (TIFFFreeDirectory(t), TIFFCreateGPSDirectory(t) == 0) &&
                 TIFFSetField(t, GPSTAG_VERSIONID, gpsVersion) &&
                 TIFFSetField(t, GPSTAG_LATITUDEREF, "N") && TIFFWriteCustomDirectory(t, &gpsOff) &&
                 TIFFSetDirectory(t, tdir_t(page)) && TIFFSetField(t, TIFFTAG_EXIFIFD, exifOff) &&
                 TIFFSetField(t, TIFFTAG_GPSIFD, gpsOff) && TIFFWriteDirectory(t);
        }
    }
    TIFFClose(t);
    return ok;
}

// A file's samples as libtiff's scanline and tile calls return them.
struct Decoded {
    // Stays false when the file does not open, is not 8-bit or a read fails; the sizes may be
    // filled in even then, so callers check this first.
    bool ok = false;
    int width = 0, height = 0, directories = 0;
    uint16_t spp = 0, photometric = 0;
    std::vector<uint16_t> extras;
    std::vector<uint8_t> samples;  // stored order, interleaved
    // Does no range check: the position must lie inside the picture and c below spp.
    uint8_t at(int x, int y, int c) const { return samples[(size_t(y) * width + x) * spp + c]; }
};

// Reads the stored samples with no colour conversion, alpha handling or orientation, so the tests
// can compare them with what was written. Separate planes and tiles are put back into one
// interleaved order, which makes files of different layouts comparable.
Decoded decode(const QString& path) {
    Decoded d;
    TIFF* t = TIFFOpen(QFile::encodeName(path).constData(), "r");
    if (!t) return d;
    uint32_t w = 0, h = 0;
    uint16_t planar = PLANARCONFIG_CONTIG, bps = 0, n = 0;
    uint16_t* ex = nullptr;
    TIFFGetField(t, TIFFTAG_IMAGEWIDTH, &w);
    TIFFGetField(t, TIFFTAG_IMAGELENGTH, &h);
    // These tags may be absent, and then the standard's defaults apply, such as one sample per
    // pixel.
    TIFFGetFieldDefaulted(t, TIFFTAG_BITSPERSAMPLE, &bps);
    TIFFGetFieldDefaulted(t, TIFFTAG_SAMPLESPERPIXEL, &d.spp);
    TIFFGetFieldDefaulted(t, TIFFTAG_PLANARCONFIG, &planar);
    TIFFGetField(t, TIFFTAG_PHOTOMETRIC, &d.photometric);
    // The array belongs to libtiff and goes when the file is closed, so its values are copied.
    if (TIFFGetField(t, TIFFTAG_EXTRASAMPLES, &n, &ex)) d.extras.assign(ex, ex + n);
    d.width = int(w);
    d.height = int(h);
    d.directories = TIFFNumberOfDirectories(t);
    d.samples.assign(size_t(w) * h * d.spp, 0);
    const uint16_t planes = planar == PLANARCONFIG_SEPARATE ? d.spp : 1;
    const int per = planes > 1 ? 1 : d.spp;
    // Everything below takes one byte as one sample, so other depths are reported as not decoded.
    bool ok = bps == 8;
    if (ok && TIFFIsTiled(t)) {
        uint32_t tw = 0, th = 0;
        TIFFGetField(t, TIFFTAG_TILEWIDTH, &tw);
        TIFFGetField(t, TIFFTAG_TILELENGTH, &th);
        std::vector<uint8_t> buf(size_t(TIFFTileSize(t)));
        for (uint16_t p = 0; ok && p < planes; ++p)
            for (uint32_t ty = 0; ok && ty < h; ty += th)
                for (uint32_t tx = 0; ok && tx < w; tx += tw) {
                    // The loops after the read clip each tile to the picture, so the padding of
                    // edge tiles is never copied into the samples.
                    ok = TIFFReadTile(t, buf.data(), tx, ty, 0, p) >= 0;
                    for (uint32_t r = 0; ok && r < th && ty + r < h; ++r)
                        for (uint32_t c = 0; c < tw && tx + c < w; ++c)
                            for (int s = 0; s < per; ++s)
                                d.samples[((ty + r) * w + tx + c) * d.spp + (planes > 1 ? p : s)] =
                                    buf[(r * tw + c) * per + s];
                }
    } else if (ok) {
        std::vector<uint8_t> line(size_t(TIFFScanlineSize(t)));
        for (uint16_t p = 0; ok && p < planes; ++p)
            for (uint32_t y = 0; ok && y < h; ++y) {
                // With separate planes the scanline holds one channel, so one value per pixel is
                // spread out at a distance of spp.
                ok = TIFFReadScanline(t, line.data(), y, p) >= 0;
                for (uint32_t x = 0; ok && x < w; ++x)
                    for (int s = 0; s < per; ++s)
                        d.samples[(y * w + x) * d.spp + (planes > 1 ? p : s)] = line[x * per + s];
            }
    }
    TIFFClose(t);
    d.ok = ok;
    return d;
}

// Everything about a file other than its samples, photometric, samples per
// pixel and extra samples, as text.
QMap<QString, QString> describe(const QString& path) {
    // A tag the file lacks gets no key, so comparing two maps finds lost and added tags as well as
    // changed ones. A file that does not open gives an empty map, which is why roundTrip first
    // checks that some expected keys are there.
    QMap<QString, QString> m;
    TIFF* t = TIFFOpen(QFile::encodeName(path).constData(), "r");
    if (!t) return m;
    uint16_t u16 = 0, comp = 0;
    uint32_t u32 = 0, count = 0;
    float f = 0;
    char* s = nullptr;
    void* p = nullptr;
    TIFFGetFieldDefaulted(t, TIFFTAG_COMPRESSION, &comp);
    m["compression"] = QString::number(comp);
    // The predictor belongs to certain codecs, so it is not asked for with uncompressed or
    // PackBits files.
    if (comp != COMPRESSION_NONE && comp != COMPRESSION_PACKBITS &&
        TIFFGetField(t, TIFFTAG_PREDICTOR, &u16))
        m["predictor"] = QString::number(u16);
    TIFFGetFieldDefaulted(t, TIFFTAG_PLANARCONFIG, &u16);
    m["planar"] = QString::number(u16);
    if (TIFFIsTiled(t) && TIFFGetField(t, TIFFTAG_TILEWIDTH, &u32))
        m["tile"] = QString::number(u32);
    if (!TIFFIsTiled(t) && TIFFGetField(t, TIFFTAG_ROWSPERSTRIP, &u32))
        m["rowsPerStrip"] = QString::number(u32);
    if (TIFFGetField(t, TIFFTAG_ORIENTATION, &u16)) m["orientation"] = QString::number(u16);
    if (TIFFGetField(t, TIFFTAG_FILLORDER, &u16)) m["fillOrder"] = QString::number(u16);
    m["bigEndian"] = QString::number(TIFFIsBigEndian(t));
    m["bigTiff"] = QString::number(TIFFIsBigTIFF(t));
    for (auto [tag, name] : {std::pair{TIFFTAG_IMAGEDESCRIPTION, "description"},
                             {TIFFTAG_SOFTWARE, "software"},
                             {TIFFTAG_ARTIST, "artist"},
                             {TIFFTAG_DATETIME, "date"}})
        if (TIFFGetField(t, tag, &s)) m[name] = QString::fromLatin1(s);
    if (TIFFGetField(t, TIFFTAG_XRESOLUTION, &f)) m["xres"] = QString::number(f);
    if (TIFFGetField(t, TIFFTAG_YRESOLUTION, &f)) m["yres"] = QString::number(f);
    if (TIFFGetField(t, TIFFTAG_RESOLUTIONUNIT, &u16)) m["resUnit"] = QString::number(u16);
    // The count is in elements, and the last figure turns it into bytes: the private tag's 3
    // values of 4 bytes give 12 bytes, shown as 24 hex digits.
    for (auto [tag, name, size] : {std::tuple{TIFFTAG_ICCPROFILE, "icc", 1},
                                   {TIFFTAG_XMLPACKET, "xmp", 1},
                                   {TIFFTAG_RICHTIFFIPTC, "iptc", 1},
                                   {kImageResourceTag, "image resources", 1},
                                   {kPrivateTag, "private", 4}})
        if (TIFFGetField(t, tag, &count, &p))
            m[name] = QByteArray(static_cast<const char*>(p), count * size).toHex();
    uint64_t exif = 0, gps = 0;
    // Must be read before the EXIF directory, which replaces the current directory in the handle;
    // the main directory's tags can no longer be fetched after that.
    TIFFGetField(t, TIFFTAG_GPSIFD, &gps);
    if (TIFFGetField(t, TIFFTAG_EXIFIFD, &exif) && TIFFReadEXIFDirectory(t, exif)) {
        if (TIFFGetField(t, EXIFTAG_DATETIMEORIGINAL, &s)) m["exifDate"] = QString::fromLatin1(s);
        double exposure = 0;
        // libtiff can hand this value out as a float or as a double. The size it reports decides
        // which variable is passed, because a double written into a float would overwrite the
        // memory next to it.
        if (TIFFFieldSetGetSize(TIFFFieldWithTag(t, EXIFTAG_EXPOSURETIME)) == 4) {
            if (TIFFGetField(t, EXIFTAG_EXPOSURETIME, &f)) exposure = f;
        } else {
            TIFFGetField(t, EXIFTAG_EXPOSURETIME, &exposure);
        }
        m["exifExposure"] = QString::number(exposure);
        uint16_t n16 = 0;
        uint16_t* iso = nullptr;
        // The count is checked before both entries are used, so a shortened list drops the key and
        // the comparison fails instead of reading past the array.
        if (TIFFGetField(t, EXIFTAG_ISOSPEEDRATINGS, &n16, &iso) && n16 == 2)
            m["exifIso"] = QStringLiteral("%1,%2").arg(iso[0]).arg(iso[1]);
    }
    if (gps && TIFFReadGPSDirectory(t, gps)) {
        uint8_t* version = nullptr;
        if (TIFFGetField(t, GPSTAG_VERSIONID, &version) && version)
            m["gpsVersion"] = QByteArray(reinterpret_cast<const char*>(version), 4).toHex();
        if (TIFFGetField(t, GPSTAG_LATITUDEREF, &s)) m["gpsLatitudeRef"] = QString::fromLatin1(s);
    }
    TIFFClose(t);
    return m;
}

// An unreadable file and an empty one both give an empty array, so a caller that must tell them
// apart checks for emptiness itself.
QByteArray fileBytes(const QString& path) {
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// Hidden files are listed too, since the temporary files of a save start with a dot; without them
// a leftover would go unnoticed. Sorting by name makes two listings comparable.
QStringList entries(const QString& dir) {
    return QDir(dir).entryList(
        QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot, QDir::Name);
}

// The colour a reader must show for a fixture's stored pixel (no orientation).
QRgb expectedColour(const Fixture& f, const std::vector<uint8_t>& s, int x, int y) {
    // Works from the decoded samples rather than the formula. Min-is-white is inverted, so a
    // stored 11 must show as 244, and a palette index is looked up and reduced to the high byte of
    // its 16-bit entries.
    const uint8_t* px = &s[(size_t(y) * f.width + x) * f.spp];
    switch (f.photometric) {
        case PHOTOMETRIC_MINISBLACK:
            return qRgb(px[0], px[0], px[0]);
        case PHOTOMETRIC_MINISWHITE:
            return qRgb(255 - px[0], 255 - px[0], 255 - px[0]);
        case PHOTOMETRIC_PALETTE:
            return qRgb(paletteEntry(px[0], 0) >> 8, paletteEntry(px[0], 1) >> 8,
                        paletteEntry(px[0], 2) >> 8);
        default:
            return qRgb(px[0], px[1], px[2]);
    }
}

// A mask with every byte value class: 0, low values, 255.
int maskAt(int x, int y) {
    // Wraps modulo 256: pixel (2,3) gets 58 + 249 + 1 = 308, so 52. The value depends on x and y
    // with different factors, so a mask that is shifted or transposed does not match.
    return (x * 29 + y * 83 + 1) & 255;
}

Fixture rgb() {
    return Fixture{};
}
// Returns an edited copy and leaves its argument as it was. The edit is a plain function pointer,
// so the lambdas passed in cannot capture anything.
Fixture with(Fixture f, void (*edit)(Fixture&)) {
    edit(f);
    return f;
}

// Files that open and come back with the mask: the fixture, whether one
// pixel is painted a non-grey colour, the photometric expected after saving.
struct RoundTripCase {
    const char* name;
    Fixture fixture;
    bool editColour;
    // Also decides the expected sample count: any value other than RGB means grey plus alpha, two
    // samples, and RGB means four.
    int photometric;
};

std::vector<RoundTripCase> roundTripCases() {
    std::vector<RoundTripCase> cases;
    auto add = [&](const char* name, Fixture f, bool edit, int ph) {
        cases.push_back({name, f, edit, ph});
    };
    add("rgb uncompressed", rgb(), false, PHOTOMETRIC_RGB);
    add("rgb lzw predictor",
        with(rgb(),
             [](Fixture& f) {
                 f.compression = COMPRESSION_LZW;
                 f.predictor = PREDICTOR_HORIZONTAL;
             }),
        true, PHOTOMETRIC_RGB);
    add("rgb deflate one row per strip",
        with(rgb(),
             [](Fixture& f) {
                 f.compression = kZipDeflate;
                 f.predictor = PREDICTOR_HORIZONTAL;
                 f.rowsPerStrip = 1;
             }),
        false, PHOTOMETRIC_RGB);
    add("rgb packbits lsb-first",
        with(rgb(),
             [](Fixture& f) {
                 f.compression = COMPRESSION_PACKBITS;
                 f.fillOrder = FILLORDER_LSB2MSB;
             }),
        false, PHOTOMETRIC_RGB);
    // Colours under alpha 0 and 1 must come back exactly; a reader that multiplied and divided by
    // alpha would lose them.
    add("rgba unassociated, low alpha",
        with(rgb(),
             [](Fixture& f) {
                 f.spp = 4;
                 f.extras = {EXTRASAMPLE_UNASSALPHA};
                 f.compression = COMPRESSION_LZW;
             }),
        false, PHOTOMETRIC_RGB);
    add("grey min-is-black stays grey",
        with(rgb(),
             [](Fixture& f) {
                 f.photometric = PHOTOMETRIC_MINISBLACK;
                 f.spp = 1;
             }),
        false, PHOTOMETRIC_MINISBLACK);
    add("grey min-is-white stays grey",
        with(rgb(),
             [](Fixture& f) {
                 f.photometric = PHOTOMETRIC_MINISWHITE;
                 f.spp = 1;
                 f.compression = COMPRESSION_LZW;
             }),
        false, PHOTOMETRIC_MINISWHITE);
    // One coloured pixel cannot be held by a grey file, so the whole file is expected to change to
    // RGB with alpha.
    add("grey alpha painted becomes rgb",
        with(rgb(),
             [](Fixture& f) {
                 f.photometric = PHOTOMETRIC_MINISBLACK;
                 f.spp = 2;
                 f.extras = {EXTRASAMPLE_UNASSALPHA};
             }),
        true, PHOTOMETRIC_RGB);
    // Nothing is painted here, yet RGB is expected: the stored bytes are indices, and the file is
    // written back with the colours they stand for.
    add("palette becomes rgb",
        with(rgb(),
             [](Fixture& f) {
                 f.photometric = PHOTOMETRIC_PALETTE;
                 f.spp = 1;
                 f.compression = kZipDeflate;
             }),
        false, PHOTOMETRIC_RGB);
    add("rgb separate planes",
        with(rgb(),
             [](Fixture& f) {
                 f.planar = PLANARCONFIG_SEPARATE;
                 f.compression = COMPRESSION_LZW;
             }),
        false, PHOTOMETRIC_RGB);
    // 20 x 18 in tiles of 16 makes a 2 x 2 grid whose right column holds 4 columns of picture and
    // whose bottom row holds 2 rows.
    add("rgb tiles with partial edges",
        with(rgb(),
             [](Fixture& f) {
                 f.width = 20;
                 f.height = 18;
                 f.tile = 16;
                 f.compression = kZipDeflate;
             }),
        true, PHOTOMETRIC_RGB);
    // 17 x 33 leaves a single column in the right tiles and a single row in the bottom ones, and
    // with two planes of 2 x 3 tiles the file has 12 tiles.
    add("grey separate planes tiled",
        with(rgb(),
             [](Fixture& f) {
                 f.photometric = PHOTOMETRIC_MINISBLACK;
                 f.spp = 2;
                 f.extras = {EXTRASAMPLE_UNASSALPHA};
                 f.planar = PLANARCONFIG_SEPARATE;
                 f.width = 17;
                 f.height = 33;
                 f.tile = 16;
             }),
        false, PHOTOMETRIC_MINISBLACK);
    add("big-endian bigtiff",
        with(rgb(),
             [](Fixture& f) {
                 f.bigTiff = true;
                 f.bigEndian = true;
                 f.compression = COMPRESSION_LZW;
             }),
        false, PHOTOMETRIC_RGB);
    return cases;
}

// Files that cannot be written back without loss.
std::vector<std::pair<const char*, Fixture>> refusedCases() {
    // Each case starts from a plain RGB picture without the rich tags and changes only what should
    // cause the refusal. Strips of 8 rows suit JPEG, which codes in blocks of 8 rows, and hold the
    // four-row picture in one strip.
    std::vector<std::pair<const char*, Fixture>> cases;
    auto add = [&](const char* name, void (*edit)(Fixture&)) {
        Fixture f;
        f.richTags = false;
        f.rowsPerStrip = 8;
        edit(f);
        cases.emplace_back(name, f);
    };
    add("16-bit rgb", [](Fixture& f) { f.bps = 16; });
    add("1-bit bilevel", [](Fixture& f) {
        f.bps = 1;
        f.spp = 1;
        f.photometric = PHOTOMETRIC_MINISBLACK;
    });
    add("32-bit float", [](Fixture& f) {
        f.bps = 32;
        f.sampleFormat = SAMPLEFORMAT_IEEEFP;
    });
    add("signed 8-bit", [](Fixture& f) { f.sampleFormat = SAMPLEFORMAT_INT; });
    add("cmyk", [](Fixture& f) {
        f.photometric = PHOTOMETRIC_SEPARATED;
        f.spp = 4;
    });
    add("lab", [](Fixture& f) { f.photometric = PHOTOMETRIC_CIELAB; });
    add("ycbcr", [](Fixture& f) { f.photometric = PHOTOMETRIC_YCBCR; });
    add("two pages", [](Fixture& f) { f.pages = 2; });
    // The alpha is one the editor could replace, but the fifth sample has no place in an RGB and
    // alpha file and would be lost.
    add("alpha plus another extra", [](Fixture& f) {
        f.spp = 5;
        f.extras = {EXTRASAMPLE_UNASSALPHA, EXTRASAMPLE_UNSPECIFIED};
    });
    // Four samples look like RGBA, but the fourth is not declared as alpha, so writing a mask over
    // it could destroy data of another kind.
    add("extra sample of unknown meaning", [](Fixture& f) {
        f.spp = 4;
        f.extras = {EXTRASAMPLE_UNSPECIFIED};
    });
    add("jpeg", [](Fixture& f) { f.compression = COMPRESSION_JPEG; });
    add("4-bit palette", [](Fixture& f) {
        f.bps = 4;
        f.spp = 1;
        f.photometric = PHOTOMETRIC_PALETTE;
    });
    return cases;
}

// A classic little-endian TIFF put together entry by entry, for what libtiff
// will not write: tiles whose sides are not multiples of 16, damaged colour
// maps, blocks outside the file, tiles far larger than the image.
struct RawTiff {
    // The map keeps its entries sorted by tag number, the order in which a TIFF directory must
    // list them.
    std::map<uint16_t, std::pair<uint16_t, std::vector<uint32_t>>> tags;  // type, values
    // A block at position n in here is at offset n + 8 in the file, which is the base the strip
    // and tile offsets are computed from.
    QByteArray data;  // placed right after the 8-byte header

    // Replaces an earlier value of the same tag, so a case can build a regular image first and
    // then change single entries.
    void set(uint16_t tag, uint16_t type, std::vector<uint32_t> values) {
        tags[tag] = {type, std::move(values)};
    }
    // Lays the file out as header, block data, directory, and then the values too long for their
    // directory entry. Nothing is checked for consistency, so the tags may contradict the data as
    // a test needs.
    QByteArray bytes() const {
        // Appends the n lowest bytes, least significant first: 300 in two bytes becomes 2C 01.
        auto put = [](QByteArray& out, uint32_t v, int n) {
            for (int i = 0; i < n; ++i) out.append(char((v >> (8 * i)) & 0xff));
        };
        QByteArray out("II*\0", 4);
        QByteArray body = data;
        // TIFF wants the directory on an even offset, so odd data gets one byte of padding, which
        // the offset written below already counts.
        if (body.size() % 2) body.append('\0');
        put(out, uint32_t(8 + body.size()), 4);
        out += body;
        // The long values start behind the directory: 2 bytes for the entry count, 12 per tag and
        // 4 for the next directory's offset. Ten tags therefore take 126 bytes.
        const uint32_t extraStart = uint32_t(out.size() + 2 + 12 * tags.size() + 4);
        QByteArray extra;
        put(out, uint32_t(tags.size()), 2);
        for (const auto& [tag, tv] : tags) {
            const auto& [type, values] = tv;
            // Knows only the 16-bit and 32-bit types; every other type is written as single bytes.
            const int size = type == TIFF_SHORT ? 2 : type == TIFF_LONG ? 4 : 1;
            QByteArray raw;
            for (uint32_t v : values) put(raw, v, size);
            put(out, tag, 2);
            put(out, type, 2);
            put(out, uint32_t(values.size()), 4);
            // Values of up to 4 bytes sit in the entry itself, padded with zeros. The three 16-bit
            // BitsPerSample values of an RGB image need 6 bytes, so their entry holds an offset
            // instead.
            if (raw.size() <= 4) {
                out += raw.leftJustified(4, '\0');
            } else {
                put(out, extraStart + uint32_t(extra.size()), 4);
                extra += raw;
                // Keeps the offset of the next long value even.
                if (extra.size() % 2) extra.append('\0');
            }
        }
        // A next-directory offset of zero ends the chain, so the file has exactly one page.
        put(out, 0, 4);
        return out + extra;
    }
};

// The same colour formula as in patternSamples, without its special alpha values.
uint8_t rawSample(uint32_t x, uint32_t y, int c) {
    return uint8_t(x * 37 + y * 91 + c * 53 + 11);
}

// An uncompressed contiguous 8-bit image w x h with spp samples (RGB, or grey
// for one), in tiles tw x tl, or in strips of tl rows when tw is 0. Each
// block holds `blockBytes` bytes (its full size when 0); offsets follow on.
RawTiff rawImage(uint32_t w, uint32_t h, uint32_t tw, uint32_t tl, int spp = 3,
                 uint32_t blockBytes = 0) {
    // The tags describe full blocks even when blockBytes makes the stored ones smaller. That is
    // how hostileFiles declares huge tiles in a file of a few hundred bytes.
    RawTiff t;
    const bool tiled = tw != 0;
    const uint32_t bw = tiled ? tw : w;
    t.set(TIFFTAG_IMAGEWIDTH, TIFF_LONG, {w});
    t.set(TIFFTAG_IMAGELENGTH, TIFF_LONG, {h});
    t.set(TIFFTAG_BITSPERSAMPLE, TIFF_SHORT, std::vector<uint32_t>(size_t(spp), 8));
    t.set(TIFFTAG_COMPRESSION, TIFF_SHORT, {COMPRESSION_NONE});
    t.set(TIFFTAG_PHOTOMETRIC, TIFF_SHORT,
          {uint32_t(spp >= 3 ? PHOTOMETRIC_RGB : PHOTOMETRIC_MINISBLACK)});
    t.set(TIFFTAG_SAMPLESPERPIXEL, TIFF_SHORT, {uint32_t(spp)});
    t.set(TIFFTAG_PLANARCONFIG, TIFF_SHORT, {PLANARCONFIG_CONTIG});
    std::vector<uint32_t> offsets, counts;
    // Rounds up, so partly covered blocks count: 40 x 24 in tiles of 17 x 13 gives 3 across and 2
    // down.
    const uint64_t across = (uint64_t(w) + bw - 1) / bw, down = (uint64_t(h) + tl - 1) / tl;
    for (uint64_t by = 0; by < down; ++by)
        for (uint64_t bx = 0; bx < across; ++bx) {
            // Tiles are stored in full height even at the lower edge, while the last strip has
            // only the remaining rows: 11 rows in strips of 5 end with a strip of 1.
            const uint32_t rows = tiled ? tl : std::min<uint32_t>(tl, h - uint32_t(by) * tl);
            // Needs 64 bits: a tile of 65536 x 65536 with three samples has nearly 12.9 thousand
            // million bytes, far beyond a 32-bit number.
            const uint64_t full = uint64_t(bw) * rows * spp;
            const uint32_t n = blockBytes ? blockBytes : uint32_t(full);
            offsets.push_back(uint32_t(8 + t.data.size()));
            counts.push_back(n);
            QByteArray block(qsizetype(n), '\0');
            // A shortened block is filled with the start of its samples, and blockBytes larger
            // than the full size leaves zeros at the end.
            for (uint64_t i = 0; i < std::min<uint64_t>(n, full); ++i) {
                const uint32_t c = uint32_t(i % spp), px = uint32_t(i / spp);
                // Turns the position in the block into picture coordinates. In tiles 17 wide,
                // sample 52 is channel 1 of pixel 17, which is the first pixel of the tile's
                // second row.
                const uint32_t x = uint32_t(bx) * bw + px % bw, y = uint32_t(by) * tl + px / bw;
                // Tile positions beyond the picture's edge keep the zero the block was created
                // with.
                if (x < w && y < h) block[qsizetype(i)] = char(rawSample(x, y, int(c)));
            }
            t.data += block;
        }
    if (tiled) {
        t.set(TIFFTAG_TILEWIDTH, TIFF_LONG, {tw});
        t.set(TIFFTAG_TILELENGTH, TIFF_LONG, {tl});
        t.set(TIFFTAG_TILEOFFSETS, TIFF_LONG, offsets);
        t.set(TIFFTAG_TILEBYTECOUNTS, TIFF_LONG, counts);
    } else {
        t.set(TIFFTAG_ROWSPERSTRIP, TIFF_LONG, {tl});
        t.set(TIFFTAG_STRIPOFFSETS, TIFF_LONG, offsets);
        t.set(TIFFTAG_STRIPBYTECOUNTS, TIFF_LONG, counts);
    }
    return t;
}

RawTiff rawPalette(int mapEntries) {
    // One strip of 6 x 4 pixels, whose sample pattern then serves as palette indices.
    RawTiff t = rawImage(6, 4, 0, 4, 1);
    t.set(TIFFTAG_PHOTOMETRIC, TIFF_SHORT, {PHOTOMETRIC_PALETTE});
    // The map lists 256 reds, then the greens, then the blues, so 768 entries are complete. 300
    // entries stop after 44 greens, 1000 run on past the blues, and 0 leaves the tag out
    // altogether.
    if (mapEntries > 0) {
        std::vector<uint32_t> map;
        for (int i = 0; i < mapEntries; ++i)
            map.push_back(uint32_t(paletteEntry(i % 256, i / 256)));
        t.set(TIFFTAG_COLORMAP, TIFF_SHORT, map);
    }
    return t;
}

bool writeBytes(const QString& path, const QByteArray& bytes) {
    QFile f(path);
    return f.open(QIODevice::WriteOnly) && f.write(bytes) == bytes.size();
}

// Runs body in a forked child and returns its exit code (99 when it threw),
// or 128 + the signal that ended it. With capBytes, the child's address space may grow by at most
// that much beyond what this process has mapped now, so that an allocation the
// file's tags alone ask for fails instead of succeeding slowly. Not under
// AddressSanitizer, whose shadow mappings defeat such a limit.
int inChild(const std::function<int()>& body, size_t capBytes = 0) {
    // Empties the stdio buffers before the fork, so the child does not inherit pending output that
    // could be printed a second time.
    std::fflush(nullptr);
    const pid_t pid = ::fork();
    if (pid == 0) {
#ifndef __SANITIZE_ADDRESS__
        if (capBytes) {
            // The first number in statm is the size of the mapped address space in pages. It is
            // measured in the child itself, so the cap allows for what the test process already
            // has; if it cannot be read, capBytes alone is the limit.
            long pages = 0;
            if (FILE* f = std::fopen("/proc/self/statm", "r")) {
                if (std::fscanf(f, "%ld", &pages) != 1) pages = 0;
                std::fclose(f);
            }
            const rlim_t cap = rlim_t(pages) * rlim_t(::sysconf(_SC_PAGESIZE)) + capBytes;
            const struct rlimit lim = {cap, cap};
            ::setrlimit(RLIMIT_AS, &lim);
        }
#else
        (void)capBytes;
#endif
        // Signals such as SIGXFSZ dump core by default; a limit of zero keeps a child that is
        // meant to die from leaving a core file.
        const struct rlimit noCore = {0, 0};
        ::setrlimit(RLIMIT_CORE, &noCore);
        // The test framework's crash handler is not for a forked child.
        for (int sig : {SIGABRT, SIGSEGV, SIGBUS, SIGFPE, SIGILL}) std::signal(sig, SIG_DFL);
        // Nothing may unwind into the test framework from here.
        int rc = 99;
        try {
            rc = body();
        } catch (...) {
        }
        ::_exit(rc);
    }
    int status = 0;
    // The exit code of a child lies between 0 and 255, so -1 for a failed fork or wait cannot be
    // mistaken for one.
    if (pid < 0 || ::waitpid(pid, &status, 0) != pid) return -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

// A deflate file of a few KB declaring 9000 x 9000 grey pixels (81 MB of
// samples, 324 MB as the editor's image) whose last strip is damaged.
QByteArray rawDeflateBomb() {
    // At 64 rows each the picture needs 141 strips. 140 of them cover 8960 rows and the last one
    // the remaining 40.
    const uint32_t w = 9000, h = 9000, rows = 64;
    // Asks for blocks of one byte, because only the tags are wanted here; full blocks would build
    // all 81 MB in memory. The data and its offsets are replaced below.
    RawTiff t = rawImage(w, h, 0, rows, 1, 1);
    std::vector<uint32_t> offsets, counts;
    // qCompress puts a 4-byte length in front of the zlib stream; a TIFF strip holds the stream
    // alone, so those bytes are cut off.
    const QByteArray strip = qCompress(QByteArray(qsizetype(w) * rows, '\0')).mid(4);  // zlib
    t.data.clear();
    for (uint32_t y = 0; y < h; y += rows) {
        QByteArray b = strip;
        // Destroys the zlib header of the last strip only. The tags and all earlier strips stay
        // valid, so the damage appears only when decoding reaches the end.
        if (y + rows >= h) b.replace(0, 4, "\xff\xff\xff\xff");
        // The compressed strips differ in size from the one-byte blocks, so both lists are made
        // anew; the 8 is the file header in front of the data.
        offsets.push_back(uint32_t(8 + t.data.size()));
        counts.push_back(uint32_t(b.size()));
        t.data += b;
    }
    t.set(TIFFTAG_COMPRESSION, TIFF_SHORT, {COMPRESSION_ADOBE_DEFLATE});
    t.set(TIFFTAG_STRIPOFFSETS, TIFF_LONG, offsets);
    t.set(TIFFTAG_STRIPBYTECOUNTS, TIFF_LONG, counts);
    return t.bytes();
}

// Files whose tags alone show that they cannot hold what they declare, and
// one whose data says so only when decoded.
std::vector<std::pair<const char*, QByteArray>> hostileFiles() {
    std::vector<std::pair<const char*, QByteArray>> files;
    // Each tile stores 64 bytes whatever size it declares, so a reader that allocates a tile
    // before comparing it with its byte count would ask for far more than the file holds.
    auto bigTiles = [](uint32_t tw, uint32_t tl) {
        return rawImage(40, 24, tw, tl, 3, 64).bytes();
    };
    files.emplace_back("tiles of 65536 x 65536 over 40 x 24", bigTiles(65536, 65536));
    // One more than the largest signed 32-bit integer, so a width kept in an int would turn
    // negative.
    files.emplace_back("a tile 2^31 wide", bigTiles(1u << 31, 16));
    // One tile would hold 16 x 2048 x 3 = 98304 bytes, which is easy to allocate; here it is the
    // 64 stored bytes that give the contradiction away.
    files.emplace_back("tiles 2048 tall over 24 rows", bigTiles(16, 2048));
    RawTiff outside = rawImage(40, 24, 0, 8);
    // The picture has 2880 bytes of samples in three strips, so the second strip now starts far
    // behind the end of the file.
    outside.tags[TIFFTAG_STRIPOFFSETS].second[1] = 1000000;
    files.emplace_back("a strip beyond the end of the file", outside.bytes());
    RawTiff cut = rawImage(40, 24, 0, 8);
    // The third strip needs 40 x 8 x 3 = 960 bytes. Uncompressed data cannot be shorter, so the
    // byte count alone shows the damage.
    cut.tags[TIFFTAG_STRIPBYTECOUNTS].second[2] = 100;
    files.emplace_back("an uncompressed strip cut short", cut.bytes());
    // The strip would decode to 805306368 bytes, three times the 256 MB of extra address space the
    // child process gets.
    files.emplace_back("one strip of 64 bytes for 16384 x 16384",
                       rawImage(16384, 16384, 0, 16384, 3, 64).bytes());
    files.emplace_back("palette without a colour map", rawPalette(0).bytes());
    files.emplace_back("palette with a short colour map", rawPalette(300).bytes());
    files.emplace_back("palette with a long colour map", rawPalette(1000).bytes());
    files.emplace_back("deflate declaring 9000 x 9000, its last strip damaged", rawDeflateBomb());
    return files;
}

}  // namespace

// Lets Qt Test carry a Fixture as a column of its data tables.
Q_DECLARE_METATYPE(Fixture)

class TestVxTiff : public QObject {
    Q_OBJECT

  private slots:
    void initTestCase() {
        // The fixtures provoke libtiff messages on purpose (unknown tags,
        // refused formats); they say nothing here.
        TIFFSetErrorHandler(nullptr);
        TIFFSetWarningHandler(nullptr);
    }

    void roundTrip_data() {
        QTest::addColumn<Fixture>("fixture");
        QTest::addColumn<bool>("editColour");  // paint one pixel a non-grey colour
        QTest::addColumn<int>("photometric");  // expected after saving
        for (const RoundTripCase& c : roundTripCases())
            QTest::newRow(c.name) << c.fixture << c.editColour << c.photometric;
    }

    void roundTrip() {
        QFETCH(Fixture, fixture);
        QFETCH(bool, editColour);
        QFETCH(int, photometric);
        QTemporaryDir dir;
        const QString path = dir.filePath("f.tif");
        QVERIFY(writeFixture(path, fixture));
        // Taken before opening, as the reference for the displayed colours.
        const Decoded before = decode(path);
        QVERIFY(before.ok);
        const QMap<QString, QString> tagsBefore = describe(path);
        // the fixture is what the test thinks
        QVERIFY(tagsBefore.contains("exifIso") && tagsBefore.contains("gpsLatitudeRef"));

        VxTiffFile file;
        QCOMPARE(file.open(path), VxTiffFile::Ok);
        QVERIFY(file.errorText().isEmpty());
        QImage& img = file.image();
        QCOMPARE(img.format(), QImage::Format_ARGB32);
        QCOMPARE(img.size(), QSize(fixture.width, fixture.height));
        for (int y = 0; y < fixture.height; ++y)
            for (int x = 0; x < fixture.width; ++x) {
                // The displayed picture must be opaque even when the file has its own alpha, so
                // colours under a low alpha are visible to the user and are compared in full.
                const QRgb want = expectedColour(fixture, before.samples, x, y) | 0xff000000u;
                if (img.pixel(x, y) != want)
                    QFAIL(qPrintable(QStringLiteral("pixel (%1,%2) is %3, want %4")
                                         .arg(x)
                                         .arg(y)
                                         .arg(img.pixel(x, y), 8, 16)
                                         .arg(want, 8, 16)));
            }

        // A deep copy, so painting the mask leaves the picture held by the file object as it was
        // opened.
        QImage edited = img.copy();
        for (int y = 0; y < edited.height(); ++y)
            for (int x = 0; x < edited.width(); ++x) {
                // ARGB32 keeps colour and alpha apart, so the colour survives even where the mask
                // value is 0.
                const QRgb c = edited.pixel(x, y);
                edited.setPixel(x, y, qRgba(qRed(c), qGreen(c), qBlue(c), maskAt(x, y)));
            }
        // The three channels differ, so a grey file cannot keep this pixel. It gets the mask value
        // of its place, so the alpha check below needs no exception.
        if (editColour) edited.setPixel(1, 1, qRgba(10, 200, 30, maskAt(1, 1)));
        // Starts with a text, so the later check shows that a successful save clears the message
        // rather than leaving it alone.
        QString error = "untouched";
        QVERIFY2(file.saveWithAlpha(edited, &error), qPrintable(error));
        QVERIFY(error.isEmpty());
        // Nothing but the picture may remain in the folder, hidden temporary files included.
        QCOMPARE(entries(dir.path()), QStringList{"f.tif"});

        const Decoded after = decode(path);
        QVERIFY(after.ok);
        // A save that appended a new directory instead of replacing the picture would leave two.
        QCOMPARE(after.directories, 1);
        QCOMPARE(int(after.photometric), photometric);
        const bool grey = photometric != PHOTOMETRIC_RGB;
        QCOMPARE(int(after.spp), grey ? 2 : 4);
        QCOMPARE(after.extras, std::vector<uint16_t>{EXTRASAMPLE_UNASSALPHA});
        for (int y = 0; y < fixture.height; ++y)
            for (int x = 0; x < fixture.width; ++x) {
                const QRgb c = edited.pixel(x, y);
                const bool white = photometric == PHOTOMETRIC_MINISWHITE;
                // The wanted values are in stored form: for min-is-white the grey is inverted
                // back, while the mask is written as it is in both cases.
                const std::vector<int> want =
                    grey ? std::vector<int>{white ? 255 - qRed(c) : qRed(c), maskAt(x, y)}
                         : std::vector<int>{qRed(c), qGreen(c), qBlue(c), maskAt(x, y)};
                for (int s = 0; s < after.spp; ++s)
                    if (after.at(x, y, s) != want[s])
                        QFAIL(qPrintable(QStringLiteral("pixel (%1,%2) sample %3 is %4, want %5")
                                             .arg(x)
                                             .arg(y)
                                             .arg(s)
                                             .arg(after.at(x, y, s))
                                             .arg(want[s])));
            }

        // All other tags must match exactly, so a tag the save adds fails the comparison just like
        // one it drops.
        QMap<QString, QString> tagsWanted = tagsBefore;
        const bool wasGrey = fixture.photometric <= PHOTOMETRIC_MINISBLACK;
        if (wasGrey && !grey) tagsWanted.remove("icc");  // a grey profile cannot describe RGB
        QCOMPARE(describe(path), tagsWanted);

        // The written file opens again and shows the edited colours.
        VxTiffFile again;
        QCOMPARE(again.open(path), VxTiffFile::Ok);
        for (int y = 0; y < fixture.height; ++y)
            for (int x = 0; x < fixture.width; ++x)
                QCOMPARE(again.image().pixel(x, y), edited.pixel(x, y) | 0xff000000u);
    }

    void orientation_data() {
        QTest::addColumn<int>("orientation");
        QTest::addColumn<QString>("display");  // rows of the stored 123/456, as shown
        QTest::newRow("no tag") << 0 << "123/456";
        QTest::newRow("1 top-left") << 1 << "123/456";
        QTest::newRow("2 top-right") << 2 << "321/654";
        QTest::newRow("3 bottom-right") << 3 << "654/321";
        QTest::newRow("4 bottom-left") << 4 << "456/123";
        // From here on the sides are swapped: the stored 3 x 2 picture shows as 2 x 3, and for
        // this one the stored first row 123 becomes the left column.
        QTest::newRow("5 left-top") << 5 << "14/25/36";
        QTest::newRow("6 right-top") << 6 << "41/52/63";
        QTest::newRow("7 right-bottom") << 7 << "63/52/41";
        QTest::newRow("8 left-bottom") << 8 << "36/25/14";
    }

    // The editor shows the picture upright; the mask it saves lands on the
    // stored pixels it was painted over, and the tag stays.
    void orientation() {
        QFETCH(int, orientation);
        QFETCH(QString, display);
        Fixture f;
        f.width = 3;
        f.height = 2;
        f.photometric = PHOTOMETRIC_MINISBLACK;
        f.spp = 1;
        f.orientation = uint16_t(orientation);
        f.richTags = false;
        // Each value is ten times its digit in the display strings. With six different pixels and
        // unequal sides, every one of the eight orientations gives a different text.
        f.samples = {10, 20, 30, 40, 50, 60};
        QTemporaryDir dir;
        const QString path = dir.filePath("o.tif");
        QVERIFY(writeFixture(path, f));
        VxTiffFile file;
        QCOMPARE(file.open(path), VxTiffFile::Ok);
        const QImage& img = file.image();
        QStringList rows;
        for (int y = 0; y < img.height(); ++y) {
            QString row;
            for (int x = 0; x < img.width(); ++x)
                row += QString::number(qRed(img.pixel(x, y)) / 10);
            rows << row;
        }
        QCOMPARE(rows.join('/'), display);

        QImage masked = img.copy();
        for (int y = 0; y < masked.height(); ++y)
            for (int x = 0; x < masked.width(); ++x) {
                // Ties the mask to the pixel instead of its place: the pixel stored as 40 gets 140
                // wherever it is shown. The largest result is 160, so nothing overflows a byte.
                const int g = qRed(masked.pixel(x, y));
                masked.setPixel(x, y, qRgba(g, g, g, g + 100));
            }
        QString error;
        QVERIFY2(file.saveWithAlpha(masked, &error), qPrintable(error));
        const Decoded after = decode(path);
        QVERIFY(after.ok);
        QCOMPARE(after.width, 3);
        // Samples alternate between grey and mask, in the stored order. Pixel i must still have
        // its first value, which shows that the save undid the rotation used for display.
        for (int i = 0; i < 6; ++i) {
            QCOMPARE(int(after.samples[i * 2]), int(f.samples[i]));
            QCOMPARE(int(after.samples[i * 2 + 1]), f.samples[i] + 100);
        }
        // A file without the tag must not gain one; the missing key and the empty string are equal
        // here.
        QCOMPARE(describe(path).value("orientation"),
                 orientation ? QString::number(orientation) : QString());
    }

    // Premultiplied colours are shown straight; with the file's own alpha
    // they premultiply back to exactly the stored samples, and the file is
    // written with unassociated alpha.
    void associatedAlpha() {
        // The alpha runs with x and the green sample with y, so the 65536 pixels contain every
        // pair of sample and alpha.
        Fixture f;
        f.width = 256;
        f.height = 256;
        f.spp = 4;
        f.extras = {EXTRASAMPLE_ASSOCALPHA};
        f.rowsPerStrip = 64;
        f.richTags = false;
        f.compression = COMPRESSION_LZW;
        f.samples.resize(size_t(256) * 256 * 4);
        for (int y = 0; y < 256; ++y)
            for (int x = 0; x < 256; ++x) {
                uint8_t* px = &f.samples[(size_t(y) * 256 + x) * 4];
                px[0] = uint8_t(std::min(x, y));  // valid premultiplied: s <= a
                px[1] = uint8_t(y);               // above a where y > x: clamps
                px[2] = uint8_t(std::min(x, y) / 2);
                px[3] = uint8_t(x);
            }
        QTemporaryDir dir;
        const QString path = dir.filePath("p.tif");
        QVERIFY(writeFixture(path, f));
        VxTiffFile file;
        QCOMPARE(file.open(path), VxTiffFile::Ok);
        const QImage& img = file.image();
        for (int y = 0; y < 256; ++y)
            for (int x = 0; x < 256; ++x) {
                const QRgb c = img.pixel(x, y);
                const uint8_t* px = &f.samples[(size_t(y) * 256 + x) * 4];
                const int a = x;
                for (int ch = 0; ch < 3; ++ch) {
                    const int got = ch == 0 ? qRed(c) : ch == 1 ? qGreen(c) : qBlue(c);
                    const int s = px[ch];
                    // Three rules: alpha 0 shows black, a sample above its alpha is clamped to
                    // 255, and otherwise premultiplying with rounding must return the stored
                    // sample. For s = 40 and a = 100 a shown 102 fits: (10200 + 127) / 255 is 40.
                    const bool ok = a == 0  ? got == 0
                                    : s > a ? got == 255
                                            : (got * a + 127) / 255 == s;
                    if (!ok)
                        QFAIL(qPrintable(
                            QStringLiteral("s=%1 a=%2 shows %3").arg(s).arg(a).arg(got)));
                }
                QCOMPARE(qAlpha(c), 255);
            }
        QString error;
        // Saves the picture as it was opened, fully opaque, so the alpha expected in the file is
        // 255 and not the one it came with.
        QVERIFY2(file.saveWithAlpha(img, &error), qPrintable(error));
        const Decoded after = decode(path);
        QCOMPARE(after.extras, std::vector<uint16_t>{EXTRASAMPLE_UNASSALPHA});
        // The file now holds the straight colour. At this place the old sample was 100 under alpha
        // 200, shown as about half of full intensity, and that shown value is what must be stored.
        QCOMPARE(int(after.at(200, 100, 0)), qRed(img.pixel(200, 100)));
        QCOMPARE(int(after.at(200, 100, 3)), 255);
    }

    void refused_data() {
        QTest::addColumn<Fixture>("fixture");
        for (const auto& [name, fixture] : refusedCases()) QTest::newRow(name) << fixture;
    }

    void refused() {
        QFETCH(Fixture, fixture);
        // Without the codec the fixture itself could not be written, and the test would fail for
        // the wrong reason.
        if (fixture.compression == COMPRESSION_JPEG && !TIFFIsCODECConfigured(COMPRESSION_JPEG))
            QSKIP("this libtiff has no JPEG codec");
        QTemporaryDir dir;
        const QString path = dir.filePath("r.tif");
        QVERIFY(writeFixture(path, fixture));
        const QByteArray bytes = fileBytes(path);
        QVERIFY(!bytes.isEmpty());
        VxTiffFile file;
        // Refused means a readable file that could not be written back without loss; missing or
        // damaged files give Failed, which the next test covers.
        QCOMPARE(file.open(path), VxTiffFile::Refused);
        QVERIFY(!file.errorText().isEmpty());
        // The message has to fit on one line, so text with a line break counts as an error.
        QVERIFY(!file.errorText().contains('\n'));
        QVERIFY(file.image().isNull());
        QString error;
        // The image has the right size and format, so the save can fail only because no file was
        // accepted by open.
        QVERIFY(!file.saveWithAlpha(QImage(fixture.width, fixture.height, QImage::Format_ARGB32),
                                    &error));
        QCOMPARE(fileBytes(path), bytes);
        QCOMPARE(entries(dir.path()), QStringList{"r.tif"});
    }

    void failed_data() {
        QTest::addColumn<QByteArray>("content");  // empty: no file at all
        QTest::newRow("missing") << QByteArray();
        QTest::newRow("not a tiff") << QByteArray("GIF89a this is not a TIFF file at all");
        // The header points to a directory at offset 8 that announces 12 entries, but the file
        // ends right after that count.
        QTest::newRow("damaged directory") << QByteArray("II*\0\x08\0\0\0\x0c\0", 10);
    }

    void failed() {
        QFETCH(QByteArray, content);
        QTemporaryDir dir;
        const QString path = dir.filePath("x.tif");
        // For the empty row no file is created, so open meets a path that does not exist.
        if (!content.isEmpty()) {
            QFile f(path);
            QVERIFY(f.open(QIODevice::WriteOnly));
            f.write(content);
        }
        VxTiffFile file;
        QCOMPARE(file.open(path), VxTiffFile::Failed);
        QVERIFY(!file.errorText().isEmpty());
        QVERIFY(!file.errorText().contains('\n'));
        QVERIFY(file.image().isNull());
        if (!content.isEmpty()) QCOMPARE(fileBytes(path), content);
    }

    void saveFailure_data() {
        QTest::addColumn<QString>("how");
        QTest::newRow("read-only file") << "readOnlyFile";
        QTest::newRow("read-only folder") << "readOnlyFolder";
        QTest::newRow("image of another size") << "wrongSize";
        QTest::newRow("file replaced by a folder") << "notAFile";
    }

    // A failed save returns false with a one-line reason and leaves the
    // original byte for byte and no temporary file.
    void saveFailure() {
        QFETCH(QString, how);
        if (how == "readOnlyFolder" && ::geteuid() == 0)
            QSKIP("root writes into read-only folders; the check cannot fail for root");
        QTemporaryDir dir;
        const QString path = dir.filePath("s.tif");
        QVERIFY(writeFixture(path, rgb()));
        VxTiffFile file;
        // The file is opened while everything is still in order, because open itself refuses what
        // it could not save. The obstacles are put up only afterwards, so it is the save that has
        // to notice them.
        QCOMPARE(file.open(path), VxTiffFile::Ok);
        QImage img = file.image().copy();
        if (how == "readOnlyFile") QVERIFY(::chmod(QFile::encodeName(path).constData(), 0444) == 0);
        if (how == "readOnlyFolder")
            QVERIFY(::chmod(QFile::encodeName(dir.path()).constData(), 0555) == 0);
        // One column narrower, which is the smallest difference the size check has to catch.
        if (how == "wrongSize") img = img.copy(0, 0, img.width() - 1, img.height());
        QByteArray bytes = fileBytes(path);
        if (how == "notAFile") {
            // A folder takes the file's name, and the original goes on under another name so that
            // its bytes can still be compared.
            QVERIFY(QFile::rename(path, path + ".moved"));
            QVERIFY(QDir(dir.path()).mkdir("s.tif"));
            bytes = fileBytes(path + ".moved");
        }
        // Listed after the obstacle is in place, so only changes made by the save itself show up.
        const QStringList listing = entries(dir.path());

        QString error;
        // The result is kept and the folder made writable again before any check, because a
        // failing QVERIFY returns at once and QTemporaryDir could not then empty the folder.
        const bool saved = file.saveWithAlpha(img, &error);
        ::chmod(QFile::encodeName(dir.path()).constData(), 0755);
        QVERIFY(!saved);
        QVERIFY(!error.isEmpty());
        QVERIFY(!error.contains('\n'));
        QCOMPARE(entries(dir.path()), listing);
        QCOMPARE(fileBytes(how == "notAFile" ? path + ".moved" : path), bytes);
    }

    // The new file keeps the old one's permission bits, and a link is
    // followed: its target is rewritten and the link stays a link.
    void keepsModeAndFollowsLink() {
        QTemporaryDir dir;
        const QString real = dir.filePath("real.tif");
        const QString link = dir.filePath("link.tif");
        QVERIFY(writeFixture(real, rgb()));
        // An unusual mode, readable for others but not for the group, so neither a usual umask nor
        // a temporary file's own mode would produce it by chance.
        QVERIFY(::chmod(QFile::encodeName(real).constData(), 0604) == 0);
        QVERIFY(QFile::link("real.tif", link));
        VxTiffFile file;
        QCOMPARE(file.open(link), VxTiffFile::Ok);
        // The path is resolved at open, so the save works on the target and not on the name the
        // user gave.
        QCOMPARE(file.filePath(), QFileInfo(real).canonicalFilePath());
        QString error;
        QVERIFY2(file.saveWithAlpha(file.image(), &error), qPrintable(error));
        QVERIFY(QFileInfo(link).isSymLink());
        QCOMPARE(QFileInfo(link).symLinkTarget(), QFileInfo(real).canonicalFilePath());
        struct stat st;
        QVERIFY(::stat(QFile::encodeName(real).constData(), &st) == 0);
        QCOMPARE(int(st.st_mode & 07777), 0604);
        // The three samples have become four, which proves that the target was rewritten and not
        // some file put in its place elsewhere.
        QCOMPARE(int(decode(real).spp), 4);
        QCOMPARE(entries(dir.path()), (QStringList{"link.tif", "real.tif"}));
    }
    // Refused at once, within a small address space, touching nothing: a
    // buffer the tags size is never larger than what the image can hold.
    void hostileLayoutsAreRefusedAtOnce_data() {
        QTest::addColumn<QByteArray>("content");
        for (const auto& [name, bytes] : hostileFiles()) QTest::newRow(name) << bytes;
    }
    void hostileLayoutsAreRefusedAtOnce() {
        QFETCH(QByteArray, content);
        QTemporaryDir dir;
        const QString path = dir.filePath("h.tif");
        QVERIFY(writeBytes(path, content));
        // Opens in a child with 256 MB of extra address space. The result is 0 for the right
        // refusal, 1 for a wrong message or a remaining image, 10 or more for another status, 99
        // for an exception and above 128 for a signal.
        const int verdict = inChild(
            [&] {
                VxTiffFile file;
                const VxTiffFile::Status st = file.open(path);
                // Failed and not Refused: these files are damaged, not merely unsupported.
                if (st != VxTiffFile::Failed) return 10 + int(st);
                // Refused for the damage, not for the memory it would take.
                return file.image().isNull() && file.errorText().contains("damaged") &&
                               !file.errorText().contains('\n')
                           ? 0
                           : 1;
            },
            size_t(256) << 20);
        QCOMPARE(verdict, 0);
        QCOMPARE(fileBytes(path), content);
        QCOMPARE(entries(dir.path()), QStringList{"h.tif"});
    }

    // Every file that opens can be saved, and comes back with the same
    // colours and the mask as its alpha; every other one is left alone.
    void everyFileThatOpensSaves_data() {
        QTest::addColumn<QByteArray>("content");
        QTest::addColumn<bool>("opens");
        QTemporaryDir dir;
        auto written = [&](const Fixture& f) {
            const QString p = dir.filePath(QString::number(QDateTime::currentMSecsSinceEpoch()) +
                                           QString::number(std::rand()) + ".tif");
            // A fixture that could not be written gives empty content, which the test rejects at
            // its start instead of mistaking it for a file that does not open.
            return writeFixture(p, f) ? fileBytes(p) : QByteArray();
        };
        for (const RoundTripCase& c : roundTripCases())
            QTest::newRow(qPrintable(QStringLiteral("libtiff's %1").arg(c.name)))
                << written(c.fixture) << true;
        for (uint16_t o = 1; o <= 8; ++o) {
            Fixture f;
            f.width = 3;
            f.height = 2;
            f.orientation = o;
            QTest::newRow(qPrintable(QStringLiteral("libtiff's orientation %1").arg(o)))
                << written(f) << true;
        }
        for (const auto& [name, f] : refusedCases())
            if (f.compression != COMPRESSION_JPEG || TIFFIsCODECConfigured(COMPRESSION_JPEG))
                QTest::newRow(qPrintable(QStringLiteral("refused %1").arg(name)))
                    << written(f) << false;
        // Sides that are not multiples of 16 are what libtiff will not write, so these files are
        // put together by hand.
        QTest::newRow("tiles 17 x 13") << rawImage(40, 24, 17, 13).bytes() << true;
        QTest::newRow("tiles 1 x 1") << rawImage(4, 3, 1, 1).bytes() << true;
        QTest::newRow("grey tiles 16 x 48 over 20 x 30")
            << rawImage(20, 30, 16, 48, 1).bytes() << true;
        // One tile of 48 x 24 covers the whole picture of 40 x 24, so the tile length derived from
        // the rows per strip leaves the stored data correct.
        RawTiff widthOnly = rawImage(40, 24, 48, 24);
        widthOnly.tags.erase(TIFFTAG_TILELENGTH);
        widthOnly.set(TIFFTAG_ROWSPERSTRIP, TIFF_LONG, {24});  // libtiff's tile length then
        QTest::newRow("a tile width without a tile length") << widthOnly.bytes() << true;
        QTest::newRow("strips of 5 rows") << rawImage(7, 11, 0, 5).bytes() << true;
        QTest::newRow("a palette with its colour map") << rawPalette(768).bytes() << true;
        for (const auto& [name, bytes] : hostileFiles())
            QTest::newRow(qPrintable(QStringLiteral("hostile %1").arg(name))) << bytes << false;
    }
    void everyFileThatOpensSaves() {
        QFETCH(QByteArray, content);
        QFETCH(bool, opens);
        QVERIFY(!content.isEmpty());
        QTemporaryDir dir;
        const QString path = dir.filePath("f.tif");
        QVERIFY(writeBytes(path, content));
        VxTiffFile file;
        const VxTiffFile::Status st = file.open(path);
        // Refused and Failed count alike here; what matters is only whether the editor lets the
        // user start.
        QCOMPARE(st == VxTiffFile::Ok, opens);
        if (!opens) {
            QCOMPARE(fileBytes(path), content);
            QCOMPARE(entries(dir.path()), QStringList{"f.tif"});
            return;
        }
        // The mask is a function of the colour, so that it can be checked in
        // the file whatever its orientation.
        auto maskOf = [](int red) { return (red * 7 + 3) & 255; };
        // Kept apart from the masked copy, for comparison with the picture shown after the save.
        const QImage shown = file.image().copy();
        QImage masked = shown.copy();
        for (int y = 0; y < masked.height(); ++y)
            for (int x = 0; x < masked.width(); ++x) {
                const QRgb c = masked.pixel(x, y);
                masked.setPixel(x, y, qRgba(qRed(c), qGreen(c), qBlue(c), maskOf(qRed(c))));
            }
        QString error;
        QVERIFY2(file.saveWithAlpha(masked, &error), qPrintable(error));
        QCOMPARE(entries(dir.path()), QStringList{"f.tif"});

        VxTiffFile again;
        QCOMPARE(again.open(path), VxTiffFile::Ok);
        // Compares alpha as well: both pictures are opaque, so the mask just saved must not show
        // when the file is opened again.
        QCOMPARE(again.image(), shown);
        const Decoded after = decode(path);
        QVERIFY(after.ok);
        for (int y = 0; y < after.height; ++y)
            for (int x = 0; x < after.width; ++x) {
                // The first sample is red, or the grey that stands for all three channels.
                // Min-is-white is inverted to get the shown value, from which the mask was
                // computed; a stored 200 was shown as 55 and so has the mask 388 & 255 = 132.
                const int first = after.at(x, y, 0);
                const int red = after.photometric == PHOTOMETRIC_MINISWHITE ? 255 - first : first;
                QCOMPARE(int(after.at(x, y, after.spp - 1)), maskOf(red));
            }
    }

    void unsaveableFilesAreRefusedAtOpen_data() {
        QTest::addColumn<bool>("folder");  // else the file itself
        QTest::newRow("a file without write permission") << false;
        QTest::newRow("a file in a folder the user cannot write") << true;
    }
    // Refused before the user starts, with the reason; the file as it was.
    void unsaveableFilesAreRefusedAtOpen() {
        QFETCH(bool, folder);
        QTemporaryDir dir;
        const QString path = dir.filePath("r.tif");
        QVERIFY(writeFixture(path, rgb()));
        const QByteArray bytes = fileBytes(path);
        const QByteArray dirName = QFile::encodeName(dir.path());
        const QByteArray file = QFile::encodeName(path);
        // Root may write any folder, so that case is tried as another user.
        const bool asOther = folder && ::geteuid() == 0;
        // In the folder case the file itself is writable for everyone, so the folder is the only
        // possible ground for refusal. In the other case the file is read-only and the folder
        // writable.
        QVERIFY(::chmod(file.constData(), folder ? 0666 : 0444) == 0);
        // For root the folder stays 0755, since the attempt is made by another user, who may enter
        // it but not write; an ordinary user needs 0555 to be shut out of the own folder.
        QVERIFY(::chmod(dirName.constData(), asOther ? 0755 : folder ? 0555 : 0700) == 0);
        // Gives 1 when the file was not refused or left an image behind, 2 when the reason is the
        // wrong one, and 0 when all is as wanted.
        auto attempt = [&] {
            VxTiffFile f;
            if (f.open(path) != VxTiffFile::Refused || !f.image().isNull()) return 1;
            const QString why = f.errorText();
            return why.contains(folder ? "not writable" : "read-only") && !why.contains('\n') ? 0
                                                                                              : 2;
        };
        // The change of user cannot be taken back, so it happens in a child and the test process
        // stays root.
        const int verdict = asOther ? inChild([&] {
            const gid_t nobody = 65534;
            // Groups go first and the user last, because after setuid the process no longer has
            // the right to change its groups.
            if (::setgroups(0, nullptr) != 0 || ::setgid(nobody) != 0 || ::setuid(nobody) != 0)
                return 3;
            return attempt();
        })
                                    : attempt();
        ::chmod(dirName.constData(), 0700);
        QCOMPARE(verdict, 0);
        QCOMPARE(fileBytes(path), bytes);
        QCOMPARE(entries(dir.path()), QStringList{"r.tif"});
    }

    // A save killed part-way (here by the file size limit, whose signal ends
    // the process in the middle of writing) leaves the file as it was and
    // nothing beside it.
    void killedSaveLeavesNothing() {
        QTemporaryDir dir;
        const QString path = dir.filePath("k.tif");
        // The samples take 300 x 200 x 3 = 180000 bytes, well above the 65536 byte limit set
        // below, so the save is stopped while it writes.
        Fixture f;
        f.width = 300;
        f.height = 200;
        f.rowsPerStrip = 16;
        QVERIFY(writeFixture(path, f));
        const QByteArray bytes = fileBytes(path);
        const int ended = inChild([&] {
            VxTiffFile file;
            if (file.open(path) != VxTiffFile::Ok) return 1;
            // The signal must have its default action for the process to die; if it were ignored,
            // the write would only return an error and the save could tidy up by itself.
            std::signal(SIGXFSZ, SIG_DFL);
            // Set after open, so only the writing of the new file is limited.
            const struct rlimit lim = {65536, 65536};
            ::setrlimit(RLIMIT_FSIZE, &lim);
            QString error;
            // The signal ends the child inside this call. The code 2 after it is reached only if
            // the save came back, and then the comparison with 128 + SIGXFSZ fails.
            file.saveWithAlpha(file.image(), &error);
            return 2;
        });
        QCOMPARE(ended, 128 + SIGXFSZ);
        QCOMPARE(entries(dir.path()), QStringList{"k.tif"});
        QCOMPARE(fileBytes(path), bytes);
    }

    // What killed saves of the file left behind goes at the next open; a
    // save still running, other files' and the user's own files stay.
    void abandonedSavesAreRemovedAtOpen() {
        // A leftover is named with a dot, the file's name, another dot and six letters or digits.
        // The name alone is not enough for removal: what a file holds, its type and any lock on it
        // count too.
        QTemporaryDir dir;
        QVERIFY(writeFixture(dir.filePath("f.tif"), rgb()));
        const QByteArray tiffStart("II*\0\x08\0\0\0", 8);
        QVERIFY(writeBytes(dir.filePath(".f.tif.Ab12Cd"), tiffStart + QByteArray(5000, 'x')));
        // Stands for a save killed before its first byte, so an empty file with a fitting name is
        // expected to go as well.
        QVERIFY(writeBytes(dir.filePath(".f.tif.000000"), QByteArray()));
        QVERIFY(writeBytes(dir.filePath(".f.tif.Xy34Zw"), tiffStart));  // being written
        // The name fits with six characters after the last dot, but the content does not start
        // like a TIFF, so it stays.
        QVERIFY(writeBytes(dir.filePath(".f.tif.notes1"), "the user's notes"));
        // Belongs to g.tif, and opening f.tif must not touch it.
        QVERIFY(writeBytes(dir.filePath(".g.tif.Ab12Cd"), tiffStart));
        // Five characters instead of six, so it is not a name a save would have made.
        QVERIFY(writeBytes(dir.filePath(".f.tif.Ab12C"), tiffStart));
        // A link with a fitting name that leads to a TIFF start stays too, and so does its target.
        QVERIFY(QFile::link(".g.tif.Ab12Cd", dir.filePath(".f.tif.Lk12Cd")));
        // An exclusive lock marks a save as still running. Such a lock belongs to the open file
        // and not to the process, so open meets it even though this same process holds it; reading
        // rights are enough to take it.
        const int running =
            ::open(QFile::encodeName(dir.filePath(".f.tif.Xy34Zw")).constData(), O_RDONLY);
        QVERIFY(running >= 0 && ::flock(running, LOCK_EX) == 0);
        VxTiffFile file;
        // The status is kept until the descriptor is closed, because a failing check would return
        // before that and leave the lock held.
        const VxTiffFile::Status st = file.open(dir.filePath("f.tif"));
        ::close(running);
        QCOMPARE(st, VxTiffFile::Ok);
        // Gone are only the leftover with a TIFF start and the empty one; the other five hidden
        // entries and the picture remain.
        QCOMPARE(entries(dir.path()), (QStringList{".f.tif.Ab12C", ".f.tif.Lk12Cd", ".f.tif.Xy34Zw",
                                                   ".f.tif.notes1", ".g.tif.Ab12Cd", "f.tif"}));
    }
};

QTEST_MAIN(TestVxTiff)
#include "tst_vxtiff.moc"
