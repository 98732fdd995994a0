#!/bin/sh
# Runs vxmatte over the six alphamatting.com development scenes in three
# configurations (hq on 2 threads, fast on 2 threads, hq on 1 thread) and
# prints per configuration a table of SAD, MSE, compute time and peak memory
# per picture, then the means; for the 2-thread configurations also the
# signed alpha error per ground-truth bin (see bench/README.md).
#   bench/run_alphamatting.sh [BENCH_DATA]   (default ../shared/bench-data)
set -eu
. "$(cd "$(dirname "$0")" && pwd)/common.sh"

data=$(bench_data "${1:-}") || { echo "run_alphamatting.sh: no benchmark data folder" >&2; exit 2; }
set_dir=$data/alphamatting-dev
[ -d "$set_dir/image" ] || { echo "run_alphamatting.sh: $set_dir/image not found" >&2; exit 2; }
need_tools vxmatte vxscore bench_alpha_bias
work=$(out_dir)
echo "data:    $set_dir"
echo "outputs: $work"

# The green hair of GT04's right troll over green grass, where a matte that
# is too low on near-opaque pixels shows first.
hair_box=560,30,760,330

# Prints rows "name key=value ..." of bench_alpha_bias as a table: the mean
# alpha - gt per gt bin, and over the pixels with gt >= 0.9 the share whose
# alpha is below 0.9 (low.9%) and their mean alpha (mean.9); then the means
# over the rows.
bias_table() {
    awk '
        BEGIN {
            printf "%-8s", "bias"
            for (k = 0; k < 10; k++) printf "%-9s", (k ? "." k : "0") "-" (k < 9 ? "." k + 1 : "1")
            printf "%-11s%-9s\n", "low.9%", "mean.9"
        }
        {
            for (i = 2; i <= NF; i++) { split($i, kv, "="); v[kv[1]] = kv[2] }
            printf "%-8s", $1
            for (k = 0; k < 10; k++) {
                b = v["b" k]; printf "%-9s", b
                if (b != "-") { sum[k] += b; cnt[k]++ }
            }
            printf "%-11s%-9s\n", v["hi_low%"], v["hi_mean"]
            low += v["hi_low%"]; mean += v["hi_mean"]; n++
        }
        END {
            printf "%-8s", "mean"
            for (k = 0; k < 10; k++) printf "%-9s", cnt[k] ? sprintf("%.4f", sum[k] / cnt[k]) : "-"
            if (n) printf "%-11.2f%-9.4f\n", low / n, mean / n; else printf "\n"
        }'
}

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
    # The 1-thread outputs equal the 2-thread ones; their bias is the same.
    [ "$threads" -eq 2 ] || continue
    echo
    for img in "$set_dir"/image/*.png; do
        name=$(basename "$img" .png)
        out=$work/$quality-t$threads/$name.png
        [ -f "$out" ] || continue
        echo "$name $("$bin/bench_alpha_bias" --alpha "$out" --gt "$set_dir/gt/$name.png" \
            --trimap "$set_dir/trimap/$name.png")"
    done | bias_table
    out=$work/$quality-t$threads/GT04.png
    if [ -f "$out" ]; then
        bias=$("$bin/bench_alpha_bias" --alpha "$out" --gt "$set_dir/gt/GT04.png" \
            --trimap "$set_dir/trimap/GT04.png" --box "$hair_box")
        echo "GT04 hair ($hair_box), unknown px with gt >= 0.9: mean alpha $(kv box_hi_mean "$bias"), gt $(kv box_hi_gt "$bias")"
    fi
done
