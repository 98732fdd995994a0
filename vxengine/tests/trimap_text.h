// Trimap-and-mask buffers written as text in the engine's tests: one string a
// row, one character a pixel.
//
//   K      KEEP (255)
//   C      CUT (1)
//   ?      the plain COMPUTE fill (126), what fill-all and the COMPUTE brush
//          write
//   0..9   a COMPUTE pixel whose estimate is alpha d/9, in the engine's own
//          alpha encoding (vx::encodeAlpha): the even bytes 0 28 56 84 112
//          142 170 198 226 254
//
// No two symbols stand for the same byte, so text compares as bytes do:
// renderTrimapText() writes every byte that has a symbol as that symbol and
// any other byte as '*', which no fixture can contain. A character outside the
// language, or rows of unequal length, is a broken fixture and throws.
#pragma once

#include <cstddef>
#include <cstdint>
#include <stdexcept>
#include <string>
#include <vector>

#include "common.h"

namespace vxtest {

// The byte a symbol stands for.
inline uint8_t trimapByte(char c) {
    if (c == 'K') return vx::kKeep;
    if (c == 'C') return vx::kCut;
    if (c == '?') return vx::kComputeFill;
    if (c >= '0' && c <= '9') return vx::encodeAlpha(float(c - '0') / 9.0f);
    throw std::invalid_argument(std::string("trimap text: no symbol '") + c + "'");
}

// The symbol of a byte, '*' for a byte that has none.
inline char trimapGlyph(uint8_t v) {
    if (v == vx::kKeep) return 'K';
    if (v == vx::kCut) return 'C';
    if (v == vx::kComputeFill) return '?';
    for (char d = '0'; d <= '9'; ++d)
        if (v == trimapByte(d)) return d;
    return '*';
}

// Width of the fixture's rows; throws when there are none or they differ.
inline int trimapTextWidth(const std::vector<std::string>& rows) {
    if (rows.empty() || rows[0].empty()) throw std::invalid_argument("trimap text: empty");
    for (const std::string& r : rows)
        if (r.size() != rows[0].size())
            throw std::invalid_argument("trimap text: rows of unequal length");
    return int(rows[0].size());
}

// Writes the rows into caller memory of the given row stride; the bytes past
// each row's width are left as they are.
inline void parseTrimapText(const std::vector<std::string>& rows, uint8_t* dst, ptrdiff_t stride) {
    const int w = trimapTextWidth(rows);
    for (size_t y = 0; y < rows.size(); ++y)
        for (int x = 0; x < w; ++x) dst[ptrdiff_t(y) * stride + x] = trimapByte(rows[y][size_t(x)]);
}

// The w x h pixels at m as text, every row followed by '\n'.
inline std::string renderTrimapText(const uint8_t* m, int w, int h, ptrdiff_t stride) {
    std::string s;
    for (int y = 0; y < h; ++y) {
        for (int x = 0; x < w; ++x) s += trimapGlyph(m[ptrdiff_t(y) * stride + x]);
        s += '\n';
    }
    return s;
}

// The w x h pixels at m for a failure message about computed estimates,
// which rarely hit a symbol's byte: K and C as letters, every other byte as
// its value, four columns a pixel, every row followed by '\n'.
inline std::string renderTrimapBytes(const uint8_t* m, int w, int h, ptrdiff_t stride) {
    std::string s;
    for (int y = 0; y < h; ++y) {
        for (int x = 0; x < w; ++x) {
            const uint8_t v = m[ptrdiff_t(y) * stride + x];
            const std::string cell = vx::isKeep(v) ? "K" : vx::isCut(v) ? "C" : std::to_string(v);
            s += std::string(4 - cell.size(), ' ') + cell;
        }
        s += '\n';
    }
    return s;
}

// Rows joined as renderTrimapText() writes them, to compare a buffer with its
// expected rows.
inline std::string joinTrimapText(const std::vector<std::string>& rows) {
    std::string s;
    for (const std::string& r : rows) s += r + '\n';
    return s;
}

// A buffer parsed from text, each row followed by `pad` bytes of padByte.
struct TextTrimap {
    int w = 0, h = 0, stride = 0;
    std::vector<uint8_t> m;

    static TextTrimap parse(const std::vector<std::string>& rows, int pad = 0,
                            uint8_t padByte = 0) {
        TextTrimap t;
        t.w = trimapTextWidth(rows);
        t.h = int(rows.size());
        t.stride = t.w + pad;
        t.m.assign(size_t(t.stride) * size_t(t.h), padByte);
        parseTrimapText(rows, t.m.data(), t.stride);
        return t;
    }
    uint8_t* data() { return m.data(); }
    uint8_t at(int x, int y) const { return m[size_t(y) * stride + x]; }
    std::string render() const { return renderTrimapText(m.data(), w, h, stride); }
    bool paddingIs(uint8_t v) const {
        for (int y = 0; y < h; ++y)
            for (int x = w; x < stride; ++x)
                if (at(x, y) != v) return false;
        return true;
    }
};

}  // namespace vxtest
