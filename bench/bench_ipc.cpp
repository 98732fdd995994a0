// Handing a 24-megapixel layer (6000 x 4000) to the editor through the three
// segments, beside plain copies of the same bytes (Google Benchmark; prints
// figures, not a test): `build/bin/bench_ipc`.
//
// One editing run's transfer: the creator makes the parameter, mask (24 MB)
// and image (96 MB) segments, fills them from the layer, the opener opens all
// three by name, takes the locks and checks the image guard bytes; then both
// sides go, which unmaps and removes the segments. The copies land the same
// bytes in fresh memory (what any hand-over must at least do) and in memory
// already touched (the bare copy).
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "CVXIPC.h"
#include "IPCParams2.h"

namespace {

constexpr std::int32_t kWidth = 6000, kHeight = 4000;
constexpr std::size_t kMaskBytes = std::size_t(kHeight) * ipcMaskBytesPerLine(kWidth);
constexpr std::size_t kArgbBytes = std::size_t(kHeight) * ipcArgbBytesPerLine(kWidth);

struct Layer {
    std::vector<unsigned char> mask, argb;
};

const Layer& layer() {
    static const Layer l = [] {
        Layer r{std::vector<unsigned char>(kMaskBytes), std::vector<unsigned char>(kArgbBytes)};
        for (std::size_t i = 0; i < kMaskBytes; ++i) r.mask[i] = static_cast<unsigned char>(i * 2);
        for (std::size_t i = 0; i < kArgbBytes; ++i)
            r.argb[i] = (i & 3) == 3 ? 255 : static_cast<unsigned char>(i * 13);
        return r;
    }();
    return l;
}

// Names of this run only, so a benchmark never meets a real editing run.
struct Names {
    std::string param, mask, argb;
};

const Names& names() {
    static const Names n = [] {
        const std::string suffix = "_bench" + std::to_string(::getpid());
        return Names{IPC_PARAM_SEGMENT + suffix, IPC_MASK_SEGMENT + suffix,
                     IPC_ARGB_SEGMENT + suffix};
    }();
    return n;
}

void setBytes(benchmark::State& state) {
    state.SetBytesProcessed(std::int64_t(state.iterations()) *
                            std::int64_t(kMaskBytes + kArgbBytes));
}

void BM_SegmentsCreateFillOpen(benchmark::State& state) {
    const Layer& src = layer();
    const Names& n = names();
    for (auto _ : state) {
        CVXIPC<IPCParams2> param(n.param.c_str(), 1);
        IPCParams2& rec = *param.getDataPtr();
        rec.status = IPC_STATUS_PENDING;
        rec.width = kWidth;
        rec.height = kHeight;
        rec.argbBytesPerLine = ipcArgbBytesPerLine(kWidth);
        rec.maskBytesPerLine = ipcMaskBytesPerLine(kWidth);
        CVXIPC<unsigned char> mask(n.mask.c_str(), kMaskBytes);
        CVXIPC<unsigned char> argb(n.argb.c_str(), kArgbBytes);
        std::memcpy(mask.getDataPtr(), src.mask.data(), kMaskBytes);
        std::memcpy(argb.getDataPtr(), src.argb.data(), kArgbBytes);

        CVXIPC<IPCParams2> paramOpen(n.param.c_str(), 0);
        CVXIPC<unsigned char> maskOpen(n.mask.c_str(), 0);
        CVXIPC<unsigned char> argbOpen(n.argb.c_str(), 0);
        if (paramOpen.lock() != 0 || maskOpen.lock() != 0 || argbOpen.lock() != 0 ||
            argbOpen.verifyMem() != 0 || argbOpen.count() != kArgbBytes) {
            state.SkipWithError("the opener did not get the segments");
            break;
        }
        benchmark::DoNotOptimize(argbOpen.getDataPtr()[kArgbBytes - 1]);
        benchmark::ClobberMemory();
    }
    setBytes(state);
}
BENCHMARK(BM_SegmentsCreateFillOpen)->Unit(benchmark::kMillisecond)->UseRealTime();

// The same without the two fills. Creation reserves and prefaults every page
// the creator is about to write, so most of the time above is spent here.
void BM_SegmentsCreateOpenOnly(benchmark::State& state) {
    const Names& n = names();
    for (auto _ : state) {
        CVXIPC<IPCParams2> param(n.param.c_str(), 1);
        CVXIPC<unsigned char> mask(n.mask.c_str(), kMaskBytes);
        CVXIPC<unsigned char> argb(n.argb.c_str(), kArgbBytes);
        CVXIPC<IPCParams2> paramOpen(n.param.c_str(), 0);
        CVXIPC<unsigned char> maskOpen(n.mask.c_str(), 0);
        CVXIPC<unsigned char> argbOpen(n.argb.c_str(), 0);
        benchmark::DoNotOptimize(argbOpen.verifyMem());
    }
}
BENCHMARK(BM_SegmentsCreateOpenOnly)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_MemcpyIntoFreshMemory(benchmark::State& state) {
    const Layer& src = layer();
    for (auto _ : state) {
        std::unique_ptr<unsigned char[]> mask(new unsigned char[kMaskBytes]);
        std::unique_ptr<unsigned char[]> argb(new unsigned char[kArgbBytes]);
        std::memcpy(mask.get(), src.mask.data(), kMaskBytes);
        std::memcpy(argb.get(), src.argb.data(), kArgbBytes);
        benchmark::DoNotOptimize(mask.get());
        benchmark::DoNotOptimize(argb.get());
        benchmark::ClobberMemory();
    }
    setBytes(state);
}
BENCHMARK(BM_MemcpyIntoFreshMemory)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_MemcpyIntoTouchedMemory(benchmark::State& state) {
    const Layer& src = layer();
    std::vector<unsigned char> mask(kMaskBytes, 1), argb(kArgbBytes, 1);
    for (auto _ : state) {
        std::memcpy(mask.data(), src.mask.data(), kMaskBytes);
        std::memcpy(argb.data(), src.argb.data(), kArgbBytes);
        benchmark::DoNotOptimize(mask.data());
        benchmark::DoNotOptimize(argb.data());
        benchmark::ClobberMemory();
    }
    setBytes(state);
}
BENCHMARK(BM_MemcpyIntoTouchedMemory)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
