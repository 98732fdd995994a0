// vxsynth - synthetic matting composites with exact ground truth.
//
// A composite is a foreground picture F, a background picture B and an alpha
// matte a; the image is a*F + (1-a)*B per channel. Because F, B and a are all
// known, the composites score both alpha estimation and foreground colour
// recovery. Everything is a pure function of Options: the same options give
// the same bytes on every run (the library carries its own random generator).
#pragma once

#include <cstdint>
#include <vector>

namespace vxsynth {

// What makes the matte hard.
//   Strands          thin curved hair-like strands (1-3 px, antialiased,
//                    partial alpha) over an opaque body
//   SoftEdge         a body whose boundary is blurred over several pixels
//   SemiTransparent  a glass-like region with alpha about 0.3-0.7 beside the body
//   BusyBackground   a high-frequency background behind the body
//   Mixed            all of the above in one picture
//   HairBusy         many fine strands (sub-pixel to 1.5 px) over a busy,
//                    striped background whose colours come nearer the hair's
//   Glass            a transparent body (alpha about 0.1-0.6) with a bright
//                    highlight along its rim and a specular spot, over a
//                    textured background, standing on a small opaque base
// New kinds go at the end: a kind's number seeds its generator, so the
// earlier kinds keep their bytes.
enum class Kind { Strands, SoftEdge, SemiTransparent, BusyBackground, Mixed, HairBusy, Glass };

struct Options {
    int width = 320;
    int height = 240;
    unsigned seed = 1;
    Kind kind = Kind::Mixed;
    // The unknown band of the trimap reaches this far (pixels, Euclidean)
    // from every pixel of fractional alpha. Negative values count as 0.
    int bandRadius = 8;
};

struct Composite {
    int width = 0, height = 0;
    // Row-major, width*height pixels each. ARGB32 0xAARRGGBB with alpha byte
    // 255 (opaque pictures; the matte lives in `alpha`).
    std::vector<uint32_t> image, foreground, background;
    // Ground-truth alpha, 0..255.
    std::vector<uint8_t> alpha;
    // 0 background, 255 foreground, 128 unknown. 255 only where alpha is 255,
    // 0 only where alpha is 0; every fractional-alpha pixel is 128.
    std::vector<uint8_t> trimap;
};

// Builds the composite described by opt. The image channel values are
// (a*F + (255-a)*B) / 255 rounded to nearest, with a, F, B in 0..255.
// A width or height <= 0 gives an empty composite (width = height = 0).
Composite makeComposite(const Options& opt);

}  // namespace vxsynth
