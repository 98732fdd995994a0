// The plug-in's share of one editing run on a 6000 x 4000 8-bit layer: the
// planes into the exchange segments, the mask back, the recovered colours
// merged back; beside a memcpy of the bytes those steps write. The editor's
// own time is not part of it, nor the host's: the host here hands out its
// planes in place (advanceState only points at them), as a host that keeps
// its layer in the requested layout would.
//
// Google Benchmark; prints figures, is not a test: build/bin/bench_plugin.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <cstdint>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "CVXIPC.h"
#include "IPCParams2.h"
#include "PlaneTransfer.h"
#include "PluginGlobals.h"

namespace {

constexpr int kWidth = 6000;
constexpr int kHeight = 4000;
constexpr size_t kPixels = size_t(kWidth) * kHeight;

// The host's layer: each plane on its own for single-plane requests, and red,
// green, blue interleaved for the colour merge's three-plane requests.
struct InPlaceHost {
    std::vector<uint8_t> planes[5];  // red, green, blue, transparency, layer mask
    std::vector<uint8_t> rgbIn, rgbOut, maskOut;
    FilterRecord record{};
    BigDocumentStruct big{};

    InPlaceHost() {
        for (int p = 0; p < 5; ++p) {
            planes[p].resize(kPixels);
            for (size_t i = 0; i < kPixels; ++i)
                planes[p][i] = uint8_t((i * (p + 3) + i / kWidth) & 0xFF);
        }
        rgbIn.resize(kPixels * 3);
        for (size_t i = 0; i < kPixels; ++i)
            for (int c = 0; c < 3; ++c) rgbIn[i * 3 + c] = planes[c][i];
        rgbOut = rgbIn;
        maskOut.resize(kPixels);
        record.imageMode = imageModeRGB;
        big.filterRect32 = VRect{0, 0, kHeight, kWidth};
        big.PluginUsing32BitCoordinates = 1;
        record.bigDocumentData = &big;
        record.supportsPadding = 1;
        record.samplingSupport = 1;
        record.inLayerPlanes = 3;
        record.outLayerPlanes = 3;
        record.inTransparencyMask = 1;
        record.outTransparencyMask = 1;
        record.inLayerMasks = 1;
        record.advanceState = &advance;
    }

    static OSErr advance() {
        InPlaceHost& h = *current;
        FilterRecord& r = h.record;
        const VRect in = h.big.inRect32, out = h.big.outRect32;
        r.inData = r.outData = nullptr;
        if (in.right > in.left && in.bottom > in.top) {
            if (r.inLoPlane == r.inHiPlane) {
                r.inData = h.planes[r.inLoPlane].data() + size_t(in.top) * kWidth + in.left;
                r.inRowBytes = kWidth;
            } else {
                r.inData = h.rgbIn.data() + (size_t(in.top) * kWidth + in.left) * 3;
                r.inRowBytes = kWidth * 3;
            }
        }
        if (out.right > out.left && out.bottom > out.top) {
            if (r.outLoPlane == r.outHiPlane) {
                r.outData = h.maskOut.data() + size_t(out.top) * kWidth + out.left;
                r.outRowBytes = kWidth;
            } else {
                r.outData = h.rgbOut.data() + (size_t(out.top) * kWidth + out.left) * 3;
                r.outRowBytes = kWidth * 3;
            }
        }
        return noErr;
    }

    static inline InPlaceHost* current = nullptr;
};

// The three segments of one run, made once: their creation is the same
// for any layer of this size and is measured on its own.
struct Exchange {
    std::unique_ptr<CVXIPC<IPCParams2>> param;
    std::unique_ptr<CVXIPC<unsigned char>> mask, argb;
    int maskBpl = ipcMaskBytesPerLine(kWidth), argbBpl = ipcArgbBytesPerLine(kWidth);
    Exchange() {
        param = std::make_unique<CVXIPC<IPCParams2>>(IPC_PARAM_SEGMENT, 1);
        mask = std::make_unique<CVXIPC<unsigned char>>(IPC_MASK_SEGMENT, size_t(maskBpl) * kHeight);
        argb = std::make_unique<CVXIPC<unsigned char>>(IPC_ARGB_SEGMENT, size_t(argbBpl) * kHeight);
    }
};

// An edited mask as the editor leaves it: opaque and transparent areas with
// a soft band (about `softShare` of the pixels) between them; recovered
// colours in the image segment.
void fillEdited(Exchange& x, double softShare) {
    const int band = int(kWidth * softShare);
    for (int y = 0; y < kHeight; ++y) {
        unsigned char* m = x.mask->getDataPtr() + size_t(y) * x.maskBpl;
        const int edge = kWidth / 2 + (y % 400) - 200;
        for (int xx = 0; xx < kWidth; ++xx) {
            const int d = xx - edge;
            m[xx] = d < -band / 2   ? 255
                    : d >= band / 2 ? 1
                                    : uint8_t(2 + (band / 2 - d) * 250 / (band + 1));
        }
        unsigned char* px = x.argb->getDataPtr() + size_t(y) * x.argbBpl;
        for (int xx = 0; xx < 4 * kWidth; ++xx) px[xx] = uint8_t(xx * 7 + y);
    }
}

struct Fixture {
    std::string user = "vxbench" + std::to_string(::getpid());
    InPlaceHost host;
    Exchange* exchange = nullptr;
    Fixture() {
        ::setenv("USER", user.c_str(), 1);
        InPlaceHost::current = &host;
        gFilterRecord = &host.record;
        exchange = new Exchange;
    }
    ~Fixture() {
        delete exchange;
        std::error_code ec;
        std::filesystem::remove_all("/tmp/boost_interprocess_" + user, ec);
    }
};

Fixture& fixture() {
    static Fixture f;
    return f;
}

// Bytes written by each step: the image and mask segments, the mask plane,
// the three colour planes.
constexpr size_t kInBytes = kPixels * 4 + kPixels;
constexpr size_t kMaskBackBytes = kPixels;
constexpr size_t kColoursBackBytes = kPixels * 3;

void planesIn(Exchange& x) {
    VRect r{0, 0, kHeight, kWidth};
    unsigned char* argb = x.argb->getDataPtr();
    getMaskPlane(4, r, x.mask->getDataPtr(), x.maskBpl);
    std::memset(argb, 255, size_t(x.argbBpl) * kHeight);
    getAInPlane(0, r, argb + 2, x.argbBpl, 4);
    getAInPlane(1, r, argb + 1, x.argbBpl, 4);
    getAInPlane(2, r, argb + 0, x.argbBpl, 4);
}

void maskBack(Exchange& x) {
    VRect r{0, 0, kHeight, kWidth};
    saveMaskPlane(4, r, x.mask->getDataPtr(), x.maskBpl);
}

void coloursBack(Exchange& x) {
    VRect r{0, 0, kHeight, kWidth};
    saveOutRGBMerge(r, x.argb->getDataPtr(), x.argbBpl, 4, x.mask->getDataPtr(), x.maskBpl);
}

void BM_PlanesIn(benchmark::State& state) {
    Fixture& f = fixture();
    for (auto _ : state) {
        planesIn(*f.exchange);
        benchmark::ClobberMemory();
    }
    // The image segment's pixel 1000 holds blue, green, red of the layer.
    const unsigned char* px = f.exchange->argb->getDataPtr() + 4 * 1000;
    if (px[0] != f.host.planes[2][1000] || px[2] != f.host.planes[0][1000] || px[3] != 255)
        state.SkipWithError("the planes did not arrive");
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(kInBytes));
}

void BM_MaskBack(benchmark::State& state) {
    Fixture& f = fixture();
    fillEdited(*f.exchange, 0.15);
    for (auto _ : state) {
        maskBack(*f.exchange);
        benchmark::ClobberMemory();
    }
    if (f.host.maskOut[0] != 255 || f.host.maskOut[kWidth - 1] != 0)
        state.SkipWithError("the mask did not come back");
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(kMaskBackBytes));
}

// Arg: the share of soft mask pixels in percent (100: every pixel merged).
void BM_ColoursBack(benchmark::State& state) {
    Fixture& f = fixture();
    fillEdited(*f.exchange, double(state.range(0)) / 100.0);
    for (auto _ : state) {
        coloursBack(*f.exchange);
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(kColoursBackBytes));
}

// The whole share: planes in, mask back, colours back (15 % soft).
void BM_RoundTrip(benchmark::State& state) {
    Fixture& f = fixture();
    for (auto _ : state) {
        planesIn(*f.exchange);
        state.PauseTiming();  // the editor's part
        fillEdited(*f.exchange, 0.15);
        state.ResumeTiming();
        maskBack(*f.exchange);
        coloursBack(*f.exchange);
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(int64_t(state.iterations()) *
                            int64_t(kInBytes + kMaskBackBytes + kColoursBackBytes));
}

// A memcpy of as many bytes as the round trip writes, between buffers of the
// same sizes.
void BM_MemcpyRoundTripBytes(benchmark::State& state) {
    Fixture& f = fixture();
    Exchange& x = *f.exchange;
    std::vector<uint8_t> src(kPixels * 4);
    for (size_t i = 0; i < src.size(); ++i) src[i] = uint8_t(i);
    for (auto _ : state) {
        std::memcpy(x.argb->getDataPtr(), src.data(), kPixels * 4);
        std::memcpy(x.mask->getDataPtr(), src.data(), kPixels);
        std::memcpy(f.host.maskOut.data(), src.data(), kPixels);
        std::memcpy(f.host.rgbOut.data(), src.data(), kPixels * 3);
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(int64_t(state.iterations()) *
                            int64_t(kInBytes + kMaskBackBytes + kColoursBackBytes));
}

// Creating the three segments of a layer this size (files in the segment
// folder, sized and mapped).
void BM_CreateSegments(benchmark::State& state) {
    Fixture& f = fixture();
    delete f.exchange;
    f.exchange = nullptr;
    for (auto _ : state) {
        Exchange x;
        benchmark::DoNotOptimize(x.argb->getDataPtr());
    }
    f.exchange = new Exchange;
}

}  // namespace

BENCHMARK(BM_PlanesIn)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_MaskBack)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ColoursBack)->Arg(15)->Arg(100)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_RoundTrip)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_MemcpyRoundTripBytes)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_CreateSegments)->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();
