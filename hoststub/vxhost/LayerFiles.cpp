/*
 * Moves pictures between files, the interleaved Picture form and the planes of a Layer. The
 * readers keep the file's own depth, 0..255 or 0..65535, and layerFromPictures then splits the
 * samples into planes and rescales them to the document's range. Writing goes straight from the
 * planes to a TIFF with a colour page and, if the layer has a mask, a second grey page; nothing is
 * rescaled there, so 16-bit files hold 0..32768. Failures return false with a reason in *error,
 * which must not be null, and may leave the result partly filled.
 */
#include "LayerFiles.h"

#include <tiffio.h>

#include <QImage>
#include <memory>

namespace vxhost {
namespace {

// Only the end of s is lower-cased, and only ASCII letters, so tail must be given in lower case:
// ".TIF" matches ".tif".
bool endsWith(const std::string& s, const std::string& tail) {
    // The subtraction below is unsigned and would wrap for a string shorter than the tail.
    if (s.size() < tail.size()) return false;
    std::string end = s.substr(s.size() - tail.size());
    for (char& c : end)
        if (c >= 'A' && c <= 'Z') c = char(c - 'A' + 'a');
    return end == tail;
}

// Lets TiffPtr close the file on every return path, the early failures included.
struct TiffCloser {
    void operator()(TIFF* t) const { TIFFClose(t); }
};
using TiffPtr = std::unique_ptr<TIFF, TiffCloser>;

// libtiff's handlers are global to the process. With them off, its own messages stay out of the
// error output and the reason travels only through *error.
void quietTiff() {
    TIFFSetWarningHandler(nullptr);
    TIFFSetErrorHandler(nullptr);
}

// Reads the directory the handle currently stands on, and checks size and layout before it
// allocates anything.
bool readTiffPage(TIFF* t, Picture* out, std::string* error) {
    // A missing size tag leaves these at 0, which the size check below refuses.
    uint32_t w = 0, h = 0;
    uint16_t bps = 8, spp = 1, planar = PLANARCONFIG_CONTIG, photometric = PHOTOMETRIC_RGB;
    TIFFGetField(t, TIFFTAG_IMAGEWIDTH, &w);
    TIFFGetField(t, TIFFTAG_IMAGELENGTH, &h);
    // The Defaulted calls fill in the TIFF defaults for absent tags: a file without a bit depth
    // counts as 1-bit and is refused.
    TIFFGetFieldDefaulted(t, TIFFTAG_BITSPERSAMPLE, &bps);
    TIFFGetFieldDefaulted(t, TIFFTAG_SAMPLESPERPIXEL, &spp);
    TIFFGetFieldDefaulted(t, TIFFTAG_PLANARCONFIG, &planar);
    TIFFGetFieldDefaulted(t, TIFFTAG_PHOTOMETRIC, &photometric);
    if (w == 0 || h == 0 || w > 1000000 || h > 1000000) {
        *error = "unsupported TIFF size";
        return false;
    }
    if ((bps != 8 && bps != 16) || spp < 1 || spp > 4 || planar != PLANARCONFIG_CONTIG ||
        (photometric != PHOTOMETRIC_RGB && photometric != PHOTOMETRIC_MINISBLACK)) {
        *error = "unsupported TIFF layout (8/16-bit contiguous grey or RGB(A) only)";
        return false;
    }
    out->width = int(w);
    out->height = int(h);
    out->channels = spp;
    out->sixteen = bps == 16;
    // Widening w first keeps the product from being computed in 32 bits.
    out->samples.assign(size_t(w) * h * spp, 0);
    std::vector<uint8_t> line(size_t(TIFFScanlineSize(t)));
    // Rows are read in ascending order because libtiff cannot jump about freely within a
    // compressed strip.
    for (uint32_t y = 0; y < h; ++y) {
        if (TIFFReadScanline(t, line.data(), y) < 0) {
            *error = "cannot read TIFF row " + std::to_string(y);
            return false;
        }
        uint16_t* dst = out->samples.data() + size_t(y) * w * spp;
        // i counts samples, not pixels. libtiff has already put 16-bit samples into the machine's
        // byte order.
        for (size_t i = 0; i < size_t(w) * spp; ++i)
            dst[i] = bps == 16 ? reinterpret_cast<const uint16_t*>(line.data())[i] : line[i];
    }
    return true;
}

bool readPng(const std::string& path, Picture* out, std::string* error) {
    QImage img(QString::fromStdString(path));
    if (img.isNull()) {
        *error = "cannot read " + path;
        return false;
    }
    out->width = img.width();
    out->height = img.height();
    // This looks at the colours, not the file's declared type: an 8-bit RGB file with only grey
    // pixels also becomes one channel, which layerFromPictures takes as a mask but refuses as the
    // image.
    const bool grey = img.isGrayscale();
    // 16-bit colour images take 64 bits a pixel, but 16-bit grey has a depth of only 16 and must
    // be recognised by its format.
    out->sixteen = img.depth() >= 48 || img.format() == QImage::Format_Grayscale16;
    if (grey) {
        out->channels = 1;
        const QImage g = img.convertToFormat(out->sixteen ? QImage::Format_Grayscale16
                                                          : QImage::Format_Grayscale8);
        out->samples.resize(size_t(g.width()) * g.height());
        // QImage pads rows to four bytes, so a 7-pixel 8-bit row takes 8; each row must be fetched
        // by scan line.
        for (int y = 0; y < g.height(); ++y)
            for (int x = 0; x < g.width(); ++x)
                out->samples[size_t(y) * g.width() + x] =
                    out->sixteen ? reinterpret_cast<const uint16_t*>(g.constScanLine(y))[x]
                                 : g.constScanLine(y)[x];
        return true;
    }
    out->channels = img.hasAlphaChannel() ? 4 : 3;
    const int c = out->channels;
    out->samples.resize(size_t(img.width()) * img.height() * c);
    if (out->sixteen) {
        // This format has four samples a pixel in the order R, G, B, A, not premultiplied, so px
        // steps by 4 even when only three are kept.
        const QImage g = img.convertToFormat(QImage::Format_RGBA64);
        for (int y = 0; y < g.height(); ++y) {
            const auto* px = reinterpret_cast<const uint16_t*>(g.constScanLine(y));
            for (int x = 0; x < g.width(); ++x)
                for (int k = 0; k < c; ++k)
                    out->samples[(size_t(y) * g.width() + x) * c + k] = px[4 * x + k];
        }
    } else {
        const QImage g = img.convertToFormat(QImage::Format_RGBA8888);
        for (int y = 0; y < g.height(); ++y) {
            const uint8_t* px = g.constScanLine(y);
            for (int x = 0; x < g.width(); ++x)
                for (int k = 0; k < c; ++k)
                    out->samples[(size_t(y) * g.width() + x) * c + k] = px[4 * x + k];
        }
    }
    return true;
}

// From the picture's range to the document's.
uint16_t toDocument(uint16_t v, bool fromSixteen, bool toSixteen) {
    // A 16-bit picture ends at 65535 but a 16-bit document at 32768, so 16 to 16 bits is scaled
    // too.
    const uint32_t from = fromSixteen ? 65535 : 255, to = toSixteen ? 32768 : 255;
    if (from == to) return v;
    // Adding half the divisor rounds to nearest: 128 from 8 bits gives 4194431 / 255 = 16448. The
    // largest numerator, 65535 * 32768 + 32767, still fits 32 bits.
    return uint16_t((uint32_t(v) * to + from / 2) / from);
}

}  // namespace

bool readTiffPages(const std::string& path, std::vector<Picture>* pages, std::string* error) {
    quietTiff();
    TiffPtr t(TIFFOpen(path.c_str(), "r"));
    if (!t) {
        *error = "cannot open " + path;
        return false;
    }
    pages->clear();
    // TIFFOpen already stands on the first directory, so it is read before moving on; success
    // therefore means at least one page.
    do {
        Picture p;
        if (!readTiffPage(t.get(), &p, error)) return false;
        pages->push_back(std::move(p));
    } while (TIFFReadDirectory(t.get()));
    return true;
}

bool readPicture(const std::string& path, Picture* out, std::string* error) {
    if (endsWith(path, ".tif") || endsWith(path, ".tiff")) {
        // All pages are decoded though only the first is kept, so an unsupported later page makes
        // the picture fail.
        std::vector<Picture> pages;
        if (!readTiffPages(path, &pages, error)) return false;
        *out = std::move(pages.front());
        return true;
    }
    if (endsWith(path, ".png")) return readPng(path, out, error);
    *error = "not a .png or .tif file: " + path;
    return false;
}

bool layerFromPictures(const Picture& image, const Picture* mask, bool transparency, bool sixteen,
                       Layer* out, std::string* error) {
    if (image.channels < 3) {
        *error = "the image must be RGB or RGBA";
        return false;
    }
    if (mask && (mask->width != image.width || mask->height != image.height)) {
        *error = "the mask is " + std::to_string(mask->width) + "x" + std::to_string(mask->height) +
                 ", the image " + std::to_string(image.width) + "x" + std::to_string(image.height);
        return false;
    }
    *out = Layer::blank(image.width, image.height, sixteen, transparency, mask != nullptr,
                        sixteen ? 32768 : 255);
    // The planes start at full value, so an image without alpha gets an opaque transparency.
    const size_t n = size_t(image.width) * image.height;
    for (size_t i = 0; i < n; ++i) {
        for (int c = 0; c < 3; ++c)
            out->planes[size_t(c)][i] =
                toDocument(image.samples[i * image.channels + c], image.sixteen, sixteen);
        // Plane 3 is the transparency only when the layer has one; otherwise the image's alpha is
        // ignored.
        if (transparency && image.channels == 4)
            out->planes[3][i] = toDocument(image.samples[i * 4 + 3], image.sixteen, sixteen);
        // The mask is the last plane, 4 with a transparency and 3 without, and takes only the mask
        // picture's first channel.
        if (mask)
            out->planes[size_t(out->inPlaneCount() - 1)][i] =
                toDocument(mask->samples[i * mask->channels], mask->sixteen, sixteen);
    }
    return true;
}

bool writeLayerTiff(const Layer& layer, const std::string& path, std::string* error) {
    quietTiff();
    TiffPtr t(TIFFOpen(path.c_str(), "w"));
    if (!t) {
        *error = "cannot write " + path;
        return false;
    }
    const uint16_t bps = layer.sixteen ? 16 : 8;
    // Writes one page with the given planes interleaved in list order.
    auto page = [&](const std::vector<int>& planes, bool rgb) {
        const uint16_t spp = uint16_t(planes.size());
        TIFFSetField(t.get(), TIFFTAG_IMAGEWIDTH, uint32_t(layer.width));
        TIFFSetField(t.get(), TIFFTAG_IMAGELENGTH, uint32_t(layer.height));
        TIFFSetField(t.get(), TIFFTAG_BITSPERSAMPLE, bps);
        TIFFSetField(t.get(), TIFFTAG_SAMPLESPERPIXEL, spp);
        TIFFSetField(t.get(), TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
        TIFFSetField(t.get(), TIFFTAG_PHOTOMETRIC, rgb ? PHOTOMETRIC_RGB : PHOTOMETRIC_MINISBLACK);
        TIFFSetField(t.get(), TIFFTAG_COMPRESSION, COMPRESSION_NONE);
        // The default strip size is worked out from the tags set so far, so width, depth and
        // sample count must come first.
        TIFFSetField(t.get(), TIFFTAG_ROWSPERSTRIP, TIFFDefaultStripSize(t.get(), 0));
        // The fourth sample has to be declared as alpha; unassociated means the colours are not
        // multiplied by it.
        if (rgb && spp == 4) {
            const uint16_t extra[] = {EXTRASAMPLE_UNASSALPHA};
            TIFFSetField(t.get(), TIFFTAG_EXTRASAMPLES, 1, extra);
        }
        std::vector<uint8_t> line(size_t(layer.width) * spp * (bps / 8));
        for (int y = 0; y < layer.height; ++y) {
            for (int x = 0; x < layer.width; ++x)
                for (size_t k = 0; k < planes.size(); ++k) {
                    const uint16_t v =
                        layer.planes[size_t(planes[k])][size_t(y) * layer.width + size_t(x)];
                    // Counted in samples, not bytes: x = 2, k = 1 with four planes is 9 at either
                    // depth.
                    const size_t at = size_t(x) * spp + k;
                    if (bps == 16)
                        reinterpret_cast<uint16_t*>(line.data())[at] = v;
                    else
                        line[at] = uint8_t(v);
                }
            if (TIFFWriteScanline(t.get(), line.data(), uint32_t(y)) < 0) return false;
        }
        // Ends this page and starts an empty directory, which is why each page sets all its tags
        // again.
        return TIFFWriteDirectory(t.get()) != 0;
    };
    std::vector<int> colour{0, 1, 2};
    if (layer.hasTransparency) colour.push_back(3);
    if (!page(colour, true)) {
        *error = "cannot write " + path;
        return false;
    }
    // The mask must come second, as readPicture takes the first page as the picture. A failure
    // here leaves the file with its colour page behind.
    if (layer.hasLayerMask && !page({layer.inPlaneCount() - 1}, false)) {
        *error = "cannot write the mask page of " + path;
        return false;
    }
    return true;
}

}  // namespace vxhost
