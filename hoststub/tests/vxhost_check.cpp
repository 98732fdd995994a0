// Checks the TIFF file vxhost wrote after an editing run, byte by byte.
//
//   vxhost_check same IMAGE MASK OUT.tif
//       every sample of OUT equals the layer vxhost made of IMAGE and MASK
//       (8-bit, opaque transparency, the mask as second page).
//   vxhost_check edited IMAGE MASK OUT.tif CAPTURE [--recovered]
//       the run ended with OK: CAPTURE/param.bin, mask.bin, argb.bin are the
//       exchange segments as the editor left them. The mask page must be the
//       editor's mask spread onto 0..255 (1 -> 0, 254 -> 255, +0.45, cut);
//       the colours the layer's own, or with --recovered the recovered ones
//       merged where the mask is soft (5 <= m <= 250). Also: KEEP pixels of
//       the trimap end fully opaque and CUT pixels fully transparent.
//
// Prints a one-line summary; exit 0 when everything holds, 1 otherwise (the
// first differences are listed), 2 for bad arguments or files.
#include <cmath>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "IPCParams2.h"
#include "LayerFiles.h"

namespace {

std::vector<uint8_t> readBytes(const std::string& path) {
    std::ifstream f(path, std::ios::binary);
    std::stringstream s;
    s << f.rdbuf();
    const std::string t = s.str();
    return std::vector<uint8_t>(t.begin(), t.end());
}

// The editor's mask byte on the host's 8-bit range, computed here on its
// own in double precision (the plug-in works in single precision; for all
// 256 inputs both give the same integers).
unsigned spread(unsigned m) {
    double t = (double(m) - 1.0) * 255.0 / 253.0 + 0.45;
    t = std::fmin(std::fmax(t, 0.0), 255.0);
    return unsigned(std::floor(t));
}

unsigned merged(unsigned in, unsigned rec, unsigned m) {
    if (m < 5 || m > 250) return in;
    double w = 1.0;
    if (m < 32) w = m / 32.0;
    if (m > 223) w = (255.0 - m) / 32.0;
    return unsigned(std::floor(rec * w + in * (1.0 - w)));
}

struct Report {
    long checked = 0, wrong = 0;
    void expect(bool ok, const char* what, int x, int y, unsigned got, unsigned want) {
        ++checked;
        if (ok) return;
        if (wrong++ < 8)
            std::fprintf(stderr, "vxhost_check: %s at (%d, %d): %u, expected %u\n", what, x, y, got,
                         want);
    }
};

int usage() {
    std::fprintf(stderr,
                 "usage: vxhost_check same IMAGE MASK OUT.tif\n"
                 "       vxhost_check edited IMAGE MASK OUT.tif CAPTURE [--recovered]\n");
    return 2;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 5) return usage();
    const std::string mode = argv[1];
    const bool edited = mode == "edited";
    if (!edited && mode != "same") return usage();
    if (edited && argc < 6) return usage();
    const bool recovered = edited && argc > 6 && std::strcmp(argv[6], "--recovered") == 0;

    std::string error;
    vxhost::Picture image, mask;
    std::vector<vxhost::Picture> pages;
    vxhost::Layer layer;
    if (!vxhost::readPicture(argv[2], &image, &error) ||
        !vxhost::readPicture(argv[3], &mask, &error) ||
        !vxhost::layerFromPictures(image, &mask, true, false, &layer, &error) ||
        !vxhost::readTiffPages(argv[4], &pages, &error)) {
        std::fprintf(stderr, "vxhost_check: %s\n", error.c_str());
        return 2;
    }
    const int w = layer.width, h = layer.height;
    if (pages.size() != 2 || pages[0].channels != 4 || pages[1].channels != 1 || pages[0].sixteen ||
        pages[0].width != w || pages[0].height != h || pages[1].width != w ||
        pages[1].height != h) {
        std::fprintf(stderr,
                     "vxhost_check: %s is not an 8-bit RGBA page and a grey page of %dx%d\n",
                     argv[4], w, h);
        return 1;
    }

    std::vector<uint8_t> param, emask, argb;
    int maskBpl = 0;
    if (edited) {
        const std::string dir = argv[5];
        param = readBytes(dir + "/param.bin");
        emask = readBytes(dir + "/mask.bin");
        argb = readBytes(dir + "/argb.bin");
        IPCParams2 rec{};
        if (param.size() < sizeof rec) {
            std::fprintf(stderr, "vxhost_check: no exchange record captured in %s\n", dir.c_str());
            return 1;
        }
        std::memcpy(&rec, param.data(), sizeof rec);
        maskBpl = rec.maskBytesPerLine;
        if (rec.width != w || rec.height != h || rec.status != IPC_STATUS_OK ||
            emask.size() < size_t(maskBpl) * h || argb.size() < size_t(4 * w) * h) {
            std::fprintf(
                stderr,
                "vxhost_check: the captured run is not an OK run of this picture (status %d, "
                "%dx%d)\n",
                int(rec.status), rec.width, rec.height);
            return 1;
        }
        if (rec.fgRcvApplied != (recovered ? 1 : 0)) {
            std::fprintf(
                stderr, "vxhost_check: fgRcvApplied is %d, expected %d%s\n", rec.fgRcvApplied,
                recovered ? 1 : 0,
                recovered ? " (the Recovery slider was not moved: did the window's layout change?)"
                          : "");
            return 1;
        }
    }

    Report r;
    long soft = 0, recolored = 0;
    const size_t maskPlane = size_t(layer.inPlaneCount() - 1);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            const size_t i = size_t(y) * w + x;
            const uint16_t* px = &pages[0].samples[i * 4];
            const unsigned outMask = pages[1].samples[i];
            r.expect(px[3] == 255, "transparency", x, y, px[3], 255);
            if (!edited) {
                for (int c = 0; c < 3; ++c)
                    r.expect(px[c] == layer.planes[size_t(c)][i], "colour", x, y, px[c],
                             layer.planes[size_t(c)][i]);
                r.expect(outMask == layer.planes[maskPlane][i], "mask", x, y, outMask,
                         layer.planes[maskPlane][i]);
                continue;
            }
            const unsigned m = emask[size_t(y) * maskBpl + x];
            soft += m > 1 && m < 254;
            r.expect(outMask == spread(m), "mask", x, y, outMask, spread(m));
            const unsigned trimap = layer.planes[maskPlane][i];
            if (trimap == 255) r.expect(outMask == 255, "KEEP pixel's mask", x, y, outMask, 255);
            if (trimap == 0) r.expect(outMask == 0, "CUT pixel's mask", x, y, outMask, 0);
            const unsigned rec[3] = {argb[size_t(y) * 4 * w + 4 * x + 2],
                                     argb[size_t(y) * 4 * w + 4 * x + 1],
                                     argb[size_t(y) * 4 * w + 4 * x + 0]};
            bool changed = false;
            for (int c = 0; c < 3; ++c) {
                const unsigned in = layer.planes[size_t(c)][i];
                const unsigned want = recovered ? merged(in, rec[c], m) : in;
                r.expect(px[c] == want, "colour", x, y, px[c], want);
                changed |= px[c] != in;
            }
            recolored += changed;
        }
    if (edited && soft == 0) {
        std::fprintf(stderr, "vxhost_check: the mask has no soft pixel: was Compute run?\n");
        return 1;
    }
    if (recovered && recolored == 0) {
        std::fprintf(stderr, "vxhost_check: recovery changed no colour\n");
        return 1;
    }
    std::printf(
        "vxhost_check: %s %dx%d: %ld samples checked, %ld wrong; %ld soft mask pixels, %ld "
        "recoloured\n",
        mode.c_str(), w, h, r.checked, r.wrong, soft, recolored);
    return r.wrong == 0 ? 0 : 1;
}
