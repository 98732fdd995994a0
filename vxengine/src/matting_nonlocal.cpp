// Nonlocal prior on a colour grid.
//
// Pixels of the same colour anywhere in the domain should agree on alpha: a
// strand's far end is as opaque as its root, a hole in the foreground shows
// the background. Every point (the unknown pixels, and the known pixels
// within two pixels of one) is splatted with trilinear weights into a grid
// over RGB; each unknown pixel then reads back, at its own colour, the
// confidence-weighted mean of the alphas around it (known points count with
// their alpha and full confidence, unknown ones with their sampled prior and
// its confidence). This is the splat-and-slice of the bilateral grid (Chen,
// Paris & Durand, SIGGRAPH 2007) used for the colour-mixture idea of Aksoy
// et al. (CVPR 2017): linear in the pixels, where a nearest-neighbour graph
// in colour space costs a tree search per pixel.
//
// The grid is sparse: a directory of 4x4x4-cell blocks, allocated where
// points fall. Every cell sums its contributions in pixel order, so the
// sums (and the result) do not depend on the thread count.
#include <algorithm>
#include <cmath>
#include <cstring>
#include <vector>

#include "matting.h"

namespace vx::matting {
namespace {

constexpr int kBlock = 4;  // cells per block edge

// Trivial, so that the grid's storage is made without a serial pass; zeroed
// in parallel where it is.
struct Cell {
    float conf;     // sum of weight * confidence
    float alpha;    // sum of weight * confidence * alpha
    float samples;  // sum of weight
};

class ColourGrid {
  public:
    explicit ColourGrid(int bins) : m_bins(bins), m_blocks((bins + 1 + kBlock - 1) / kBlock) {
        m_directory.assign(size_t(m_blocks) * m_blocks * m_blocks, -1);
    }

    // Grid coordinates of a colour: the lower corner and the fractions.
    void locate(const float* rgb, int c[3], float t[3]) const {
        for (int k = 0; k < 3; ++k) {
            const float v = rgb[k] >= 0.0f ? (rgb[k] <= 1.0f ? rgb[k] : 1.0f) : 0.0f;
            const float g = v * float(m_bins);
            c[k] = std::min(int(g), m_bins - 1);
            t[k] = g - float(c[k]);
        }
    }

    // Splats, once per grid, every pixel flagged in `point`: known ones with
    // their alpha and full confidence, unknown ones with their prior and its
    // confidence.
    // Each cell sums its contributions in pixel order, whatever the thread
    // count: the points are bucketed (in pixel order) by the red cell below
    // their colour, and each red cell's plane of the grid is filled by one
    // thread from the two buckets that reach it, merged by pixel index. The
    // blocks are made beforehand, in directory order.
    void splatAll(const Problem& p, const std::vector<uint8_t>& point, Progress& progress) {
        const size_t N = p.size();
        constexpr long long kChunk = 1 << 16;
        const size_t chunks = (N + kChunk - 1) / kChunk;
        const size_t bins = size_t(m_bins);
        // Points per chunk of pixels and red cell, and the blocks they reach.
        std::vector<uint32_t> counts(chunks * bins, 0);
        std::vector<uint8_t> needed(m_directory.size(), 0);
        std::vector<std::vector<uint32_t>> reached(chunks);
        parallelChunks((long long)N, kChunk, [&](long long i0, long long i1) {
            progress.tick();
            const size_t chunk = size_t(i0 / kChunk);
            uint32_t* cnt = &counts[chunk * bins];
            std::vector<uint8_t> mine(m_directory.size(), 0);
            for (long long ii = i0; ii < i1; ++ii) {
                if (!point[size_t(ii)]) continue;
                int c[3];
                float t[3];
                locate(&p.rgb[3 * size_t(ii)], c, t);
                ++cnt[c[0]];
                for (int dz = 0; dz < 2; ++dz)
                    for (int dy = 0; dy < 2; ++dy)
                        for (int dx = 0; dx < 2; ++dx)
                            mine[blockOf(c[0] + dx, c[1] + dy, c[2] + dz)] = 1;
            }
            for (size_t d = 0; d < mine.size(); ++d)
                if (mine[d]) reached[chunk].push_back(uint32_t(d));
        });
        for (const std::vector<uint32_t>& r : reached)
            for (uint32_t d : r) needed[d] = 1;
        size_t blocks = 0;
        for (size_t d = 0; d < m_directory.size(); ++d)
            if (needed[d]) m_directory[d] = int(blocks++);
        m_cells = Plane<Cell>(blocks * kCells);
        parallelChunks((long long)blocks, 16, [&](long long b0, long long b1) {
            std::memset(static_cast<void*>(&m_cells[size_t(b0) * kCells]), 0,
                        size_t(b1 - b0) * kCells * sizeof(Cell));
        });
        // Buckets: where each red cell's points start, then the points of
        // every chunk placed after those of the chunks before it.
        std::vector<size_t> start(bins + 1, 0);
        for (size_t x = 0; x < bins; ++x) {
            size_t total = 0;
            for (size_t k = 0; k < chunks; ++k) total += counts[k * bins + x];
            start[x + 1] = start[x] + total;
        }
        std::vector<size_t> offset(chunks * bins);
        for (size_t x = 0; x < bins; ++x) {
            size_t at = start[x];
            for (size_t k = 0; k < chunks; ++k) {
                offset[k * bins + x] = at;
                at += counts[k * bins + x];
            }
        }
        std::vector<size_t> order(start[bins]);
        parallelChunks((long long)N, kChunk, [&](long long i0, long long i1) {
            size_t* off = &offset[size_t(i0 / kChunk) * bins];
            for (long long ii = i0; ii < i1; ++ii) {
                if (!point[size_t(ii)]) continue;
                int c[3];
                float t[3];
                locate(&p.rgb[3 * size_t(ii)], c, t);
                order[off[c[0]]++] = size_t(ii);
            }
        });
        // Red plane x takes the points whose lower red cell is x (weight
        // 1 - t) and x - 1 (weight t).
        parallelChunks((long long)bins + 1, 1, [&](long long x0, long long) {
            progress.tick();
            const int x = int(x0);
            size_t a = x < m_bins ? start[size_t(x)] : 0,
                   aEnd = x < m_bins ? start[size_t(x) + 1] : 0;
            size_t b = x > 0 ? start[size_t(x) - 1] : 0, bEnd = x > 0 ? start[size_t(x)] : 0;
            while (a < aEnd || b < bEnd) {
                const bool fromA = b >= bEnd || (a < aEnd && order[a] < order[b]);
                const size_t i = fromA ? order[a++] : order[b++];
                const int dx = fromA ? 0 : 1;
                const bool known = p.kind[i] != kUnknown;
                const float conf = known ? 1.0f : p.conf[i];
                const float alpha = known ? p.value[i] : p.prior[i];
                int c[3];
                float t[3];
                locate(&p.rgb[3 * i], c, t);
                for (int dz = 0; dz < 2; ++dz)
                    for (int dy = 0; dy < 2; ++dy) {
                        const float w = (dx ? t[0] : 1 - t[0]) * (dy ? t[1] : 1 - t[1]) *
                                        (dz ? t[2] : 1 - t[2]);
                        Cell& cell = at(x, c[1] + dy, c[2] + dz);
                        cell.conf += w * conf;
                        cell.alpha += w * conf * alpha;
                        cell.samples += w;
                    }
            }
        });
    }

    // Trilinear read at a colour that was splatted.
    Cell slice(const float* rgb) const {
        int c[3];
        float t[3];
        locate(rgb, c, t);
        Cell out{};
        for (int dz = 0; dz < 2; ++dz)
            for (int dy = 0; dy < 2; ++dy)
                for (int dx = 0; dx < 2; ++dx) {
                    const float w =
                        (dx ? t[0] : 1 - t[0]) * (dy ? t[1] : 1 - t[1]) * (dz ? t[2] : 1 - t[2]);
                    const Cell& cell = at(c[0] + dx, c[1] + dy, c[2] + dz);
                    out.conf += w * cell.conf;
                    out.alpha += w * cell.alpha;
                    out.samples += w * cell.samples;
                }
        return out;
    }

  private:
    static constexpr size_t kCells = kBlock * kBlock * kBlock;

    size_t blockOf(int x, int y, int z) const {
        return (size_t(z / kBlock) * m_blocks + size_t(y / kBlock)) * m_blocks + size_t(x / kBlock);
    }

    // Cells of a block by red plane first: the planes are filled by
    // different threads, and with red as the fastest index neighbouring
    // planes shared every cache line.
    Cell& at(int x, int y, int z) {
        const int b = m_directory[blockOf(x, y, z)];
        if (b < 0) return m_empty;
        return m_cells[size_t(b) * kCells +
                       size_t(((x % kBlock) * kBlock + y % kBlock) * kBlock + z % kBlock)];
    }
    const Cell& at(int x, int y, int z) const { return const_cast<ColourGrid*>(this)->at(x, y, z); }

    int m_bins, m_blocks;
    std::vector<int> m_directory;
    Plane<Cell> m_cells;  // kCells per block
    Cell m_empty{};
};

// Pixels within `radius` (Chebyshev) of an unknown pixel, unknowns included.
std::vector<uint8_t> nearUnknown(const Problem& p, int radius) {
    const int W = p.width, H = p.height;
    std::vector<uint8_t> rows(p.size(), 0), out(p.size(), 0);
    parallelChunks(H, 16, [&](long long y0, long long y1) {
        for (int y = int(y0); y < int(y1); ++y) {
            const size_t r = size_t(y) * W;
            int last = -(1 << 30);  // last unknown seen left of x
            for (int x = 0; x < W; ++x) {
                if (p.kind[r + x] == kUnknown) last = x;
                if (x - last <= radius) rows[r + x] = 1;
            }
            last = 1 << 30;
            for (int x = W - 1; x >= 0; --x) {
                if (p.kind[r + x] == kUnknown) last = x;
                if (last - x <= radius) rows[r + x] = 1;
            }
        }
    });
    parallelChunks(H, 16, [&](long long y0, long long y1) {
        for (int y = int(y0); y < int(y1); ++y) {
            const int ya = std::max(0, y - radius), yb = std::min(H - 1, y + radius);
            for (int x = 0; x < W; ++x) {
                uint8_t v = 0;
                for (int yy = ya; yy <= yb && !v; ++yy) v = rows[size_t(yy) * W + x];
                out[size_t(y) * W + x] = v;
            }
        }
    });
    return out;
}

}  // namespace

void nonlocalPrior(Problem& p, const SampleParams& sp, Progress& progress) {
    if (sp.colourBins <= 0) return;
    const size_t N = p.size();
    const std::vector<uint8_t> point = nearUnknown(p, sp.colourBand);
    progress.tick();
    ColourGrid grid(sp.colourBins);
    grid.splatAll(p, point, progress);
    // Each unknown's own sampled prior counts once more (it is in its cell
    // already), so a pixel whose colour nobody else shares keeps its own.
    // The grid is complete, so each pixel's result can replace its inputs.
    parallelChunks((long long)N, 8192, [&](long long i0, long long i1) {
        progress.tick();
        for (long long ii = i0; ii < i1; ++ii) {
            const size_t i = size_t(ii);
            if (p.kind[i] != kUnknown) continue;
            const Cell c = grid.slice(&p.rgb[3 * i]);
            const double weight = double(p.conf[i]) + c.conf;
            const double sum = double(p.conf[i]) * p.prior[i] + c.alpha;
            if (weight > 1e-9) p.prior[i] = float(sum / weight);
            p.conf[i] = std::min(1.0f, float(weight / (1.0 + c.samples)));
        }
    });
}

}  // namespace vx::matting
