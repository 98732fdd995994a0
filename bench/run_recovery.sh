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
    sha=$(git -C "$repo_root" rev-parse --verify "$rev^{commit}")
    dir=${TMPDIR:-/tmp}/vx-recovery-base-$(printf '%s' "$sha" | cut -c1-12)
    base=$dir/build/bin/libvxinimbra32.so
    if [ ! -f "$base" ]; then
        echo "building the engine of $rev ($sha) in $dir"
        rm -rf "$dir"
        mkdir -p "$dir/src"
        git -C "$repo_root" archive "$sha" | tar -x -C "$dir/src"
        cmake -S "$dir/src" -B "$dir/build" -G Ninja -DCMAKE_BUILD_TYPE=Release \
            -DVX_BUILD_BENCHMARKS=OFF >"$dir/configure.log" 2>&1 ||
            { echo "configure failed: $dir/configure.log" >&2; exit 1; }
        cmake --build "$dir/build" --target vxengine >"$dir/build.log" 2>&1 ||
            { echo "build failed: $dir/build.log" >&2; exit 1; }
    fi
fi

set -- --engine "base=$base" --engine "this=$bin/libvxinimbra32.so" --threads "${VX_THREADS:-4}"
if [ -n "$scenes" ]; then
    set -- "$@" --scenes "$scenes"
fi
if [ -n "${VX_BENCH_OUT:-}" ]; then
    set -- "$@" --dump "$(out_dir)"
fi
QT_QPA_PLATFORM=offscreen "$bin/bench_recover_quality" "$@"
