#!/bin/sh
# Large-picture benchmark: every alphamatting development scene enlarged 4x
# in each direction (picture and ground truth bicubic, trimap nearest so its
# three levels stay exact), then vxmatte fast and hq on 2 threads. Prints per
# picture compute time, peak memory, SAD and MSE, then the means.
#   bench/run_large.sh [BENCH_DATA]   (default ../shared/bench-data)
set -eu
. "$(cd "$(dirname "$0")" && pwd)/common.sh"

data=$(bench_data "${1:-}") || { echo "run_large.sh: no benchmark data folder" >&2; exit 2; }
set_dir=$data/alphamatting-dev
[ -d "$set_dir/image" ] || { echo "run_large.sh: $set_dir/image not found" >&2; exit 2; }
need_tools vxmatte vxscore vxscale
work=$(out_dir)
echo "data:    $set_dir"
echo "outputs: $work"

mkdir -p "$work/x4"
for img in "$set_dir"/image/*.png; do
    name=$(basename "$img" .png)
    "$bin/vxscale" --in "$img" --out "$work/x4/$name.png" --factor 4 --filter bicubic
    "$bin/vxscale" --in "$set_dir/trimap/$name.png" --out "$work/x4/${name}_trimap.png" \
        --factor 4 --filter nearest --grey
    "$bin/vxscale" --in "$set_dir/gt/$name.png" --out "$work/x4/${name}_gt.png" \
        --factor 4 --filter bicubic --grey
done

for quality in fast hq; do
    echo
    echo "== 4x pictures (about 3200 x 2200), quality=$quality threads=2"
    mkdir -p "$work/$quality"
    for img in "$work"/x4/GT??.png; do
        name=$(basename "$img" .png)
        out=$work/$quality/$name.png
        run_vxmatte --image "$img" --trimap "$work/x4/${name}_trimap.png" --out "$out" \
            --quality "$quality" --threads 2
        if [ "$run_rc" -ne 0 ]; then
            echo "$name failed(exit=$run_rc) - - -"
            echo "  $run_err" >&2
            continue
        fi
        score=$("$bin/vxscore" --alpha "$out" --gt "$work/x4/${name}_gt.png" \
            --trimap "$work/x4/${name}_trimap.png")
        echo "$name $(kv compute_s "$run_out") $(kv peak_rss_mb "$run_out") $(kv sad "$score") $(kv mse "$score")"
    done | table image compute_s peak_rss_mb SAD MSE
done
