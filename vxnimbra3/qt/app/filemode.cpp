// File mode: the TIFF file given on the command line is edited with a fresh
// all-KEEP mask, and on OK the mask goes into the file's alpha channel.
#include <QImage>
#include <cstdio>
#include <memory>
#include <new>

#include "VxImageData.h"
#include "mainwindow.h"
#include "rundriver.h"
#include "vxapp.h"
#include "vxtiff.h"

int vxRunFileMode(VXApp& app, const char* path) {
    try {
        if (!path) throw "Error: missing input file argument.";
        const QString file = QString::fromLocal8Bit(path);
        VxTiffFile tiff;
        const VxTiffFile::Status st = tiff.open(file);
        if (st == VxTiffFile::Refused) {
            std::fprintf(stderr, "orvexnimbra3: %s\n", qPrintable(tiff.errorText()));
            throw "Error: the file cannot be edited without loss";
        }
        if (st != VxTiffFile::Ok) {
            std::fprintf(stderr, "orvexnimbra3: %s\n", qPrintable(tiff.errorText()));
            throw "Error: fail to allocate memory for input file";
        }
        QImage& image = tiff.image();
        QImage mask(image.width(), image.height(), QImage::Format_Grayscale8);
        if (mask.isNull()) throw "Error: fail to allocate memory for input file";
        mask.fill(255);

        auto window = std::make_unique<MyMainWindow>(image.width(), image.height(), image.bits(),
                                                     int(image.bytesPerLine()), mask.bits(),
                                                     int(mask.bytesPerLine()));
        // Nobody merges the colours after the editor here: OK merges them
        // into the picture itself, only where the mask is soft.
        window->getDataPtr()->setColourHandOff(VxImageData::MergeIntoImage);
        vxShowAndRun(app, *window);
        const int result = window->erroCode();
        if (result == 0) {
            copyAlphaToQImage32(&mask, &image);
            QString error;
            if (!tiff.saveWithAlpha(image, &error)) {
                std::fprintf(stderr, "orvexnimbra3: %s\n", qPrintable(error));
                throw "Error: cannot save the file";
            }
            vxTraceNow("VQ-Main() Nimbra 3 - end");
            window.reset();
            return 0;
        }
        window.reset();
        if (result == 1) return -1;
        throw "Error: Exception in Nimbra 3";
    } catch (const char*) {
        return -1;
    } catch (const std::bad_alloc&) {
        std::fprintf(stderr, "orvexnimbra3: not enough memory to edit this picture\n");
        return -1;
    } catch (...) {
        // Any other failure ends the run the same way: non-zero, and the
        // file untouched.
        return -1;
    }
}

long copyAlphaToQImage32(QImage* mask, QImage* image) {
    const int w = mask->width(), h = mask->height();
    const uchar* m = mask->constBits();
    uchar* im = image->bits();
    for (int y = 0; y < h; ++y) {
        const uchar* mr = m + y * mask->bytesPerLine();
        uchar* ir = im + y * image->bytesPerLine();
        for (int x = 0; x < w; ++x) ir[4 * x + 3] = mr[x];
    }
    return 0;
}
