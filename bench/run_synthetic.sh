#!/bin/sh
# Foreground-recovery benchmark on synthetic composites with known alpha and
# foreground colours: vxsynth writes each composite, vxmatte computes alpha
# and recovers the foreground (--foreground), vxscore compares both with the
# ground truth. Prints alpha SAD and MSE, fg_mse and the times per composite
# for hq and fast on 2 threads, then the means.
#   bench/run_synthetic.sh [WIDTHxHEIGHT]   (default 640x480)
set -eu
. "$(cd "$(dirname "$0")" && pwd)/common.sh"

size=${1:-640x480}
need_tools vxmatte vxscore vxsynth
work=$(out_dir)
echo "outputs: $work"

cases="mixed:1 mixed:2 strands:3 softedge:4 semitransparent:5 busybackground:6"
for c in $cases; do
    kind=${c%%:*} seed=${c#*:}
    "$bin/vxsynth" --kind "$kind" --seed "$seed" --size "$size" --out "$work/$kind-$seed"
done

for quality in hq fast; do
    echo
    echo "== synthetic $size, quality=$quality threads=2"
    for c in $cases; do
        kind=${c%%:*} seed=${c#*:}
        d=$work/$kind-$seed
        run_vxmatte --image "$d/image.png" --trimap "$d/trimap.png" --out "$d/alpha_$quality.png" \
            --foreground "$d/fg_$quality.png" --quality "$quality" --threads 2
        if [ "$run_rc" -ne 0 ]; then
            echo "$kind-$seed failed(exit=$run_rc) - - - -"
            echo "  $run_err" >&2
            continue
        fi
        score=$("$bin/vxscore" --alpha "$d/alpha_$quality.png" --gt "$d/alpha.png" \
            --trimap "$d/trimap.png" --fg "$d/fg_$quality.png" --gtfg "$d/fg.png")
        echo "$kind-$seed $(kv sad "$score") $(kv mse "$score") $(kv fg_mse "$score") $(kv compute_s "$run_out") $(kv recover_s "$run_out")"
    done | table composite SAD MSE fg_mse compute_s recover_s
done
