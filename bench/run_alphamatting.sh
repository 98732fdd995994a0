#!/bin/sh
# Runs vxmatte over the six alphamatting.com development scenes in three
# configurations (hq on 2 threads, fast on 2 threads, hq on 1 thread) and
# prints per configuration a table of SAD, MSE, compute time and peak memory
# per picture, then the means.
#   bench/run_alphamatting.sh [BENCH_DATA]   (default ../shared/bench-data)
set -eu
. "$(cd "$(dirname "$0")" && pwd)/common.sh"

data=$(bench_data "${1:-}") || { echo "run_alphamatting.sh: no benchmark data folder" >&2; exit 2; }
set_dir=$data/alphamatting-dev
[ -d "$set_dir/image" ] || { echo "run_alphamatting.sh: $set_dir/image not found" >&2; exit 2; }
need_tools vxmatte vxscore
work=$(out_dir)
echo "data:    $set_dir"
echo "outputs: $work"

for config in "hq 2" "fast 2" "hq 1"; do
    set -- $config
    quality=$1 threads=$2
    echo
    echo "== quality=$quality threads=$threads"
    mkdir -p "$work/$quality-t$threads"
    for img in "$set_dir"/image/*.png; do
        name=$(basename "$img" .png)
        out=$work/$quality-t$threads/$name.png
        run_vxmatte --image "$img" --trimap "$set_dir/trimap/$name.png" --out "$out" \
            --quality "$quality" --threads "$threads"
        if [ "$run_rc" -ne 0 ]; then
            echo "$name failed(exit=$run_rc) - - -"
            echo "  $run_err" >&2
            continue
        fi
        score=$("$bin/vxscore" --alpha "$out" --gt "$set_dir/gt/$name.png" \
            --trimap "$set_dir/trimap/$name.png")
        echo "$name $(kv sad "$score") $(kv mse "$score") $(kv compute_s "$run_out") $(kv peak_rss_mb "$run_out")"
    done | table image SAD MSE compute_s peak_rss_mb
done
