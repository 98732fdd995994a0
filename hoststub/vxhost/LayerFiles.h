// Reading a layer from picture files and writing it to a TIFF file, for
// vxhost and the end-to-end checks. Qt reads PNG files; libtiff reads and
// writes TIFF files, so their samples stay exact.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "VxHostSession.h"

namespace vxhost {

// A picture's samples: 1 (grey), 3 (RGB) or 4 (RGBA) channels, interleaved,
// 8-bit (0..255) or 16-bit (0..65535).
struct Picture {
    int width = 0;
    int height = 0;
    int channels = 0;
    bool sixteen = false;
    std::vector<uint16_t> samples;
};

// Reads a PNG or TIFF file (the first page). False with a reason on failure.
bool readPicture(const std::string& path, Picture* out, std::string* error);

// Reads every page of a TIFF file (contiguous, 8- or 16-bit), samples kept as
// stored.
bool readTiffPages(const std::string& path, std::vector<Picture>* pages, std::string* error);

// The layer of a picture: red, green and blue from it, the transparency from
// its alpha (opaque without one) unless `transparency` is false, the layer
// mask from `mask` (grey, same size) when given. Samples are scaled to the
// document's range: 0..255, or 0..32768 for `sixteen`.
bool layerFromPictures(const Picture& image, const Picture* mask, bool transparency, bool sixteen,
                       Layer* out, std::string* error);

// Writes the layer: page 1 the colour planes with the transparency as
// unassociated alpha (when the layer has one), page 2 the layer mask (when it
// has one). Samples as the document holds them: 8-bit, or 16-bit 0..32768.
bool writeLayerTiff(const Layer& layer, const std::string& path, std::string* error);

}  // namespace vxhost
