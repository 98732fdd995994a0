#!/bin/sh
# Wide unknown bands on large pictures: the six alphamatting development
# scenes and vxsynth composites with their unknown band widened (vxwiden) and
# enlarged (vxscale) to about 7 megapixels, and a camera-resolution (6000 x
# 4000) strands composite with its own hair trimap. Runs hq and fast on 2
# threads with this build's engine and a baseline engine in the same pass and
# prints per case the unknown pixels, compute_s, peak_rss_mb,
# progress_gap_max_s, SAD and MSE, then the means.
#   bench/run_wide.sh [BENCH_DATA]   (default ../shared/bench-data)
#   VX_BASE_REV=REV     baseline engine (default main), built from the
#                       repository's history into a folder under /tmp (kept)
#   VX_BASE_ENGINE=LIB  baseline library file instead; VX_BASE_REV=none: none
#   VX_WIDE_CASES=DIR   folder for the generated cases (kept and reused)
#   VX_WIDE_PARTS="photos composites camera"   the parts to run
set -eu
. "$(cd "$(dirname "$0")" && pwd)/common.sh"

data=$(bench_data "${1:-}") || { echo "run_wide.sh: no benchmark data folder" >&2; exit 2; }
set_dir=$data/alphamatting-dev
[ -d "$set_dir/image" ] || { echo "run_wide.sh: $set_dir/image not found" >&2; exit 2; }
need_tools vxmatte vxscore vxscale vxsynth vxwiden
work=$(out_dir)
cases=${VX_WIDE_CASES:-$work/cases}
mkdir -p "$cases"
cases=$(cd "$cases" && pwd)
parts=${VX_WIDE_PARTS:-photos composites camera}
echo "data:    $set_dir"
echo "outputs: $work"
echo "cases:   $cases"

# ---- engines ---------------------------------------------------------------
choose_engines main || exit $?
[ -n "$base" ] && echo "base:    $base"

# ---- cases -------------------------------------------------------------------
# Each case is CASE.png (picture), CASE_trimap.png and CASE_gt.png.

# widen_scale NAME IMAGE TRIMAP GT RADIUS FACTOR
widen_scale() {
    [ -f "$cases/$1_gt.png" ] && return 0
    "$bin/vxwiden" --trimap "$3" --gt "$4" --radius "$5" --out "$cases/$1_wide.png"
    "$bin/vxscale" --in "$2" --out "$cases/$1.png" --factor "$6" --filter bicubic
    "$bin/vxscale" --in "$cases/$1_wide.png" --out "$cases/$1_trimap.png" --factor "$6" \
        --filter nearest --grey
    "$bin/vxscale" --in "$4" --out "$cases/$1_gt.png" --factor "$6" --filter bicubic --grey
    rm -f "$cases/$1_wide.png"
}

# Photographs (800 x 5xx): the band widened by 12 pixels, then 4x (48
# pixels at about 7 megapixels, 35-55 % unknown).
photo_cases=
for img in "$set_dir"/image/*.png; do
    name=$(basename "$img" .png)
    widen_scale "w$name" "$img" "$set_dir/trimap/$name.png" "$set_dir/gt/$name.png" 12 4
    photo_cases="$photo_cases w$name"
done

# Composites (1600 x 1200): the band widened by 30, 60 or 90 pixels, then 2x
# (3200 x 2400, 7.7 megapixels).
comp_cases=
for item in strands:1:30 mixed:2:30 softedge:3:60 semitransparent:4:30 busybackground:5:60 \
    mixed:6:60 mixed:8:90; do
    kind=${item%%:*} rest=${item#*:}
    seed=${rest%%:*} radius=${rest#*:}
    name=$kind$seed
    if [ ! -f "$cases/${name}_gt.png" ]; then
        "$bin/vxsynth" --kind "$kind" --seed "$seed" --size 1600x1200 --out "$cases/$name-src" \
            >/dev/null
        widen_scale "$name" "$cases/$name-src/image.png" "$cases/$name-src/trimap.png" \
            "$cases/$name-src/alpha.png" "$radius" 2
        rm -rf "$cases/$name-src"
    fi
    comp_cases="$comp_cases $name"
done

# Camera resolution: a strands composite at 6000 x 4000 with the trimap
# vxsynth paints around its hair.
cam=strands24mp
if [ ! -f "$cases/${cam}_gt.png" ]; then
    "$bin/vxsynth" --kind strands --seed 7 --size 6000x4000 --out "$cases/$cam-src" >/dev/null
    mv "$cases/$cam-src/image.png" "$cases/$cam.png"
    mv "$cases/$cam-src/trimap.png" "$cases/${cam}_trimap.png"
    mv "$cases/$cam-src/alpha.png" "$cases/${cam}_gt.png"
    rm -rf "$cases/$cam-src"
fi

# ---- runs ----------------------------------------------------------------------
# run_part TITLE CASES: one table per engine and quality.
run_part() {
    title=$1
    shift
    for quality in hq fast; do
        for engine in $engines; do
            echo
            echo "== $title, quality=$quality threads=2 engine=$engine"
            mkdir -p "$work/$engine-$quality"
            for name in "$@"; do
                out=$work/$engine-$quality/$name.png
                bin_save=$bin
                bin=$(engine_dir "$engine")
                run_vxmatte --image "$cases/$name.png" --trimap "$cases/${name}_trimap.png" \
                    --out "$out" --quality "$quality" --threads 2
                bin=$bin_save
                if [ "$run_rc" -ne 0 ]; then
                    echo "$name failed(exit=$run_rc) - - - - - -"
                    echo "  $run_err" >&2
                    continue
                fi
                score=$("$bin/vxscore" --alpha "$out" --gt "$cases/${name}_gt.png" \
                    --trimap "$cases/${name}_trimap.png")
                echo "$name $(kv unknown "$score") $(kv compute_s "$run_out") $(kv peak_rss_mb "$run_out") $(kv progress_gap_max_s "$run_out") $(kv sad "$score") $(kv mse "$score")"
            done | table case unknown compute_s peak_rss_mb gap_s SAD MSE
        done
    done
}

for part in $parts; do
    case $part in
        photos) run_part "widened photographs 4x" $photo_cases ;;
        composites) run_part "widened composites 2x" $comp_cases ;;
        camera) run_part "camera resolution 6000 x 4000" $cam ;;
        *) echo "run_wide.sh: unknown part '$part'" >&2; exit 2 ;;
    esac
done
