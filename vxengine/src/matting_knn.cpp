// The library's entry to the neighbour graph: the header's implementation on
// the engine's worker threads.
#include "matting_knn.h"

namespace vx::matting {

KnnGraph buildKnnGraph(const Problem& p, const KnnParams& params, Progress* progress) {
    return buildKnnGraphWith(p, params, [progress](long long n, long long chunk, auto&& body) {
        if (!progress) return parallelChunks(n, chunk, body);
        // Every chunk keeps the caller's progress display alive: the graph
        // of a large picture takes seconds.
        parallelChunks(n, chunk, [&](long long b, long long e) {
            progress->tick();
            body(b, e);
        });
    });
}

}  // namespace vx::matting
