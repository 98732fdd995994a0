// The mask and colours the fake editor writes, so the tests can compute what
// the plug-in must make of them.
#pragma once

namespace fakepattern {

// Every mask value 0..255 appears, at varied places.
inline unsigned char mask(int x, int y) {
    return static_cast<unsigned char>((x * 7 + y * 13) & 0xFF);
}
inline unsigned char red(int x, int y) {
    return static_cast<unsigned char>((x * 3 + y) & 0xFF);
}
inline unsigned char green(int x, int y) {
    return static_cast<unsigned char>((255 - x * 5 + y * 2) & 0xFF);
}
inline unsigned char blue(int x, int y) {
    return static_cast<unsigned char>((x ^ (y * 11)) & 0xFF);
}

}  // namespace fakepattern
