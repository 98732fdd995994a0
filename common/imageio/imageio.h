// Picture and mask input/output shared by the command-line tools, their
// tests and the editor's compute-path benchmark. They may use Qt; the engine
// never does, so everything handed to the engine is a plain buffer.
#pragma once

#include <QImage>
#include <QString>
#include <cstdint>
#include <vector>

namespace vxtool {

// Reads any format the Qt image plugins know (PNG, TIFF, JPEG, ...). Works
// without an application object. A picture may take up to the engine's
// memory budget (vxMemoryBudgetBytes(), which replaces Qt's much smaller
// allocation limit for the whole process); a larger one is refused from its
// header with a reason starting "too large". On failure returns a null image
// and sets *why to the reason.
QImage readImage(const QString& path, QString* why);

// The picture as QImage::Format_ARGB32 with every alpha byte 255; colour
// values are kept as stored, even where the file had transparency.
QImage toOpaqueArgb32(const QImage& img);

// Grey level 0..255 of every pixel, row-major without padding. Grey images
// give their values, palette images the grey of each pixel's palette colour,
// colour images the grey of the colour (qGray weights), so 0 and 255 survive
// every encoding a trimap or a ground-truth matte is saved in.
std::vector<uint8_t> greyLevels(const QImage& img);

// Trimap grey level to the engine's trimap-and-mask byte: 0 CUT (1),
// 255 KEEP (255), anything else COMPUTE (126).
uint8_t trimapByte(uint8_t grey);

// Engine trimap-and-mask byte to plain alpha 0..255: KEEP 255, CUT 0, an
// estimate e (odd strays read as e-1) as round(e * 255 / 254).
uint8_t alphaFromEngine(uint8_t v);

// Writes an 8-bit grey picture (width*height bytes, row-major). The format
// follows the file suffix, PNG when there is none. Sets *why on failure.
bool writeGrey(const QString& path, const uint8_t* grey, int width, int height, QString* why);

// Writes a colour picture as 8-bit RGB (no alpha channel).
bool writeRgb(const QString& path, const QImage& img, QString* why);

}  // namespace vxtool
