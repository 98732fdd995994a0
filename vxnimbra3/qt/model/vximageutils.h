// Row-wise pixel copies between images of one depth and the conversion of a
// mask between the outside convention (0 transparent ... 255 opaque) and the
// editor's trimap encoding (255 KEEP, 1 CUT, even values alpha estimates).
#pragma once

#include <QImage>
#include <QRect>

// Copies rect (inclusive corners, image coordinates) from src to dst, row by
// row. An empty rectangle copies nothing. Both images have the same depth
// (8 bits for the first, 32 for the second) and contain rect. Return 0.
long copyQImage8Rect(QImage* src, QImage* dst, QRect& rect);
long copyQImage32Rect(QImage* src, QImage* dst, QRect& rect);

// Swap the byte values 0 and 1 over the mask's width and height (row padding
// untouched); every other byte stays. The same swap, named for the way in
// (outside 0 becomes CUT) and the way out (CUT becomes 0). Return 0.
long convertAlphaLastBit(QImage* mask);
long recoverAlphaLastBit(QImage* mask);

// Blends recovered colours into an image the way the host plug-in merges
// them into its layer: where the finished mask m (outside convention, one
// byte a pixel) is below 5 or above 250 the image keeps its own colour;
// elsewhere out = trunc(recovered * w + image * (1 - w)) per colour channel,
// in single precision, with w = m / 32 below 32, (255 - m) / 32 above 223,
// else 1, so recovered colour fades in over the mask's first and last
// levels. A channel whose recovered value equals the image's is left alone,
// so nothing changes where nothing was recovered. The image's alpha bytes
// are kept. All three images have the same size (ARGB32, ARGB32, 8-bit).
void vxMergeRecoveredColours(const QImage& recovered, const QImage& mask, QImage* image);

// The 256-entry grey colour table, entry i = RGB(i, i, i).
QList<QRgb> vxGreyColorTable();
