#!/bin/sh
# Replays magic-brush strokes (CUT beside hair, KEEP on the body, COMPUTE
# across an edge) after a full compute of each alphamatting development scene
# and two synthetic composites, and prints per scene and stroke kind how the
# local recompute changed the matte against the ground truth (see
# bench/README.md). Runs hq on 2 threads, then fast.
#   bench/run_refine.sh [BENCH_DATA]   (default ../shared/bench-data)
#   VX_REFINE_ENGINE=LIB  replay with another engine library (a baseline)
set -eu
. "$(cd "$(dirname "$0")" && pwd)/common.sh"

data=$(bench_data "${1:-}") || { echo "run_refine.sh: no benchmark data folder" >&2; exit 2; }
[ -d "$data/alphamatting-dev/image" ] || { echo "run_refine.sh: $data/alphamatting-dev/image not found" >&2; exit 2; }
need_tools bench_refine
echo "data:    $data/alphamatting-dev"
for quality in hq fast; do
    echo
    echo "== quality=$quality threads=2"
    if [ -n "${VX_REFINE_ENGINE:-}" ]; then
        "$bin/bench_refine" --data "$data" --quality "$quality" --threads 2 --engine "$VX_REFINE_ENGINE"
    else
        "$bin/bench_refine" --data "$data" --quality "$quality" --threads 2
    fi
done
