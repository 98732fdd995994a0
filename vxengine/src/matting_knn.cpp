// The library's entry to the neighbour graph: the header's implementation on
// the engine's worker threads.
#include "matting_knn.h"

namespace vx::matting {

KnnGraph buildKnnGraph(const Problem& p, const KnnParams& params) {
    return buildKnnGraphWith(p, params, [](long long n, long long chunk, auto&& body) {
        parallelChunks(n, chunk, body);
    });
}

}  // namespace vx::matting
