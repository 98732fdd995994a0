#!/bin/sh
# Foreground recovery of a baseline engine beside this build's, in one run of
# bench_recover_quality: per true-alpha bin errors on synthetic composites
# (true and computed alpha, both recovery modes), the colour moves of
# near-opaque pixels, and the six alphamatting scenes.
#   bench/run_recovery.sh [BASE_REV] [BENCH_DATA]
# BASE_REV (default main) is built from the repository's history into a
# folder under /tmp, kept for the next run of the same commit; set
# VX_BASE_ENGINE to a library file to use that instead. VX_THREADS (default
# 4) sets the engines' worker threads.
set -eu
. "$(cd "$(dirname "$0")" && pwd)/common.sh"

rev=${1:-main}
need_tools bench_recover_quality
data=$(bench_data "${2:-}") || data=
scenes=
if [ -n "$data" ] && [ -d "$data/alphamatting-dev/image" ]; then
    scenes=$data/alphamatting-dev
else
    echo "no alphamatting-dev scenes found: synthetic composites only" >&2
fi

base=${VX_BASE_ENGINE:-}
if [ -z "$base" ]; then
    base=$(base_engine "$rev") || exit 1
fi

set -- --engine "base=$base" --engine "this=$bin/libvxinimbra32.so" --threads "${VX_THREADS:-4}"
if [ -n "$scenes" ]; then
    set -- "$@" --scenes "$scenes"
fi
if [ -n "${VX_BENCH_OUT:-}" ]; then
    set -- "$@" --dump "$(out_dir)"
fi
QT_QPA_PLATFORM=offscreen "$bin/bench_recover_quality" "$@"
