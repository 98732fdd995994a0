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

// The 256-entry grey colour table, entry i = RGB(i, i, i).
QList<QRgb> vxGreyColorTable();
