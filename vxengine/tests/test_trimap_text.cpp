// The text language of the trimap fixtures (trimap_text.h): what each symbol
// stands for, that no two symbols share a byte (so comparing rendered text is
// comparing bytes), and that broken fixtures are refused instead of read as
// some byte.
#include <gtest/gtest.h>

#include <cstdint>
#include <iterator>
#include <stdexcept>
#include <string>
#include <vector>

#include "trimap_text.h"

namespace {

TEST(TrimapText, SymbolsAndTheirBytes) {
    struct Row {
        char symbol;
        int byte;
    };
    // Digits: even bytes round(127 * d / 9) * 2, the engine's alpha encoding.
    const Row rows[] = {{'K', 255}, {'C', 1},   {'?', 126}, {'0', 0},   {'1', 28},
                        {'2', 56},  {'3', 84},  {'4', 112}, {'5', 142}, {'6', 170},
                        {'7', 198}, {'8', 226}, {'9', 254}};
    int withSymbol = 0;
    for (int v = 0; v < 256; ++v) withSymbol += vxtest::trimapGlyph(uint8_t(v)) != '*';
    EXPECT_EQ(withSymbol, int(std::size(rows))) << "a byte with a symbol the table does not list";
    for (const Row& r : rows) {
        EXPECT_EQ(int(vxtest::trimapByte(r.symbol)), r.byte) << r.symbol;
        EXPECT_EQ(vxtest::trimapGlyph(uint8_t(r.byte)), r.symbol) << r.byte;
    }
}

TEST(TrimapText, ParseAndRenderRoundTrip) {
    const std::vector<std::string> rows = {"KC?01", "23456", "789KC"};
    const vxtest::TextTrimap t = vxtest::TextTrimap::parse(rows, 2, 0xA5);
    EXPECT_EQ(t.w, 5);
    EXPECT_EQ(t.h, 3);
    EXPECT_EQ(t.stride, 7);
    EXPECT_TRUE(t.paddingIs(0xA5));
    EXPECT_EQ(t.render(), vxtest::joinTrimapText(rows));
    EXPECT_EQ(int(t.at(2, 0)), 126);
    EXPECT_EQ(int(t.at(4, 1)), 170);
    // A byte no symbol stands for shows as '*', so it never matches a fixture.
    std::vector<uint8_t> m(t.m);
    m[size_t(t.stride) + 1] = 57;  // odd stray beside the estimate 56
    EXPECT_EQ(vxtest::renderTrimapText(m.data(), t.w, t.h, t.stride), "KC?01\n2*456\n789KC\n");
    // The byte dump writes values in place of symbols, except KEEP and CUT.
    EXPECT_EQ(vxtest::renderTrimapBytes(m.data(), 3, 2, t.stride), "   K   C 126\n  56  57 112\n");
}

TEST(TrimapText, BrokenFixturesThrow) {
    const std::vector<std::vector<std::string>> broken = {
        {},              // no rows
        {""},            // empty row
        {"KKC", "KC"},   // ragged
        {"KKC", "K*C"},  // the render-only mark
        {"KKC", "K.C"},  // not a symbol
        {"kkc"},         // symbols are upper case
    };
    for (const auto& rows : broken) {
        std::string shown;
        for (const std::string& r : rows) shown += "[" + r + "]";
        EXPECT_THROW(vxtest::TextTrimap::parse(rows), std::invalid_argument) << shown;
    }
}

}  // namespace
