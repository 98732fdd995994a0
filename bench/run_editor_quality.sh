#!/bin/sh
# The editor's own compute path beside vxmatte on the six alphamatting.com
# development scenes: editor_path runs the real file-mode start-up, writes
# the trimap into the editor's buffer, clicks Compute Mask and OK and gives
# back the saved file's alpha; vxmatte computes the same trimap at the same
# quality. Per quality (hq, fast; 2 threads) it prints per scene SAD and MSE
# of both, whether the two alpha PNGs are byte-identical, how many pixels
# differ and by how much at most, then the means.
#   bench/run_editor_quality.sh [BENCH_DATA]   (default ../shared/bench-data)
set -eu
. "$(cd "$(dirname "$0")" && pwd)/common.sh"

data=$(bench_data "${1:-}") || { echo "run_editor_quality.sh: no benchmark data folder" >&2; exit 2; }
set_dir=$data/alphamatting-dev
[ -d "$set_dir/image" ] || { echo "run_editor_quality.sh: $set_dir/image not found" >&2; exit 2; }
need_tools vxmatte vxscore editor_path
work=$(out_dir)
echo "data:    $set_dir"
echo "outputs: $work"

mkdir -p -m700 "${XDG_RUNTIME_DIR:=/tmp/runtime-$(id -un)}"
export XDG_RUNTIME_DIR
export VX_ENGINE_THREADS=2

# Pixels that differ between two grey PNGs and the largest difference in
# levels, as "count max", through ImageMagick's compare; "- -" without it.
pixel_diff() {
    if command -v compare >/dev/null 2>&1; then
        n=$(compare -metric AE "$1" "$2" null: 2>&1 || true)
        m=$(compare -metric PAE "$1" "$2" null: 2>&1 | sed 's/.*(\(.*\)).*/\1/' || true)
        # PAE comes as a fraction of the full range; as levels 0..255:
        m=$(awk -v f="$m" 'BEGIN { if (f ~ /^[0-9.eE+-]+$/) printf "%d", f * 255 + 0.5; else print "-" }')
        echo "$n $m"
    else
        echo "- -"
    fi
}

for quality in hq fast; do
    echo
    echo "== quality=$quality threads=2 (ed = editor path, vm = vxmatte)"
    mkdir -p "$work/$quality"
    for img in "$set_dir"/image/*.png; do
        name=$(basename "$img" .png)
        tri=$set_dir/trimap/$name.png
        gt=$set_dir/gt/$name.png
        ed=$work/$quality/$name.editor.png
        vm=$work/$quality/$name.vxmatte.png
        set +e
        QT_QPA_PLATFORM=offscreen "$bin/editor_path" "$img" "$tri" "$ed" --quality "$quality" \
            >"$work/ed_stdout.txt" 2>"$work/ed_stderr.txt"
        ed_rc=$?
        set -e
        run_vxmatte --image "$img" --trimap "$tri" --out "$vm" --quality "$quality" --threads 2
        if [ "$ed_rc" -ne 0 ] || [ "$run_rc" -ne 0 ]; then
            echo "$name failed(ed=$ed_rc,vm=$run_rc) - - - - - - -"
            [ "$ed_rc" -ne 0 ] && grep -m 1 'editor_path:' "$work/ed_stderr.txt" >&2 || true
            [ "$run_rc" -ne 0 ] && echo "  $run_err" >&2 || true
            continue
        fi
        s_ed=$("$bin/vxscore" --alpha "$ed" --gt "$gt" --trimap "$tri")
        s_vm=$("$bin/vxscore" --alpha "$vm" --gt "$gt" --trimap "$tri")
        if cmp -s "$ed" "$vm"; then same=yes; else same=no; fi
        set -- $(pixel_diff "$ed" "$vm")
        ed_s=$(sed -n 's/^compute_s=//p' "$work/ed_stdout.txt")
        echo "$name $(kv sad "$s_ed") $(kv sad "$s_vm") $(kv mse "$s_ed") $(kv mse "$s_vm")" \
             "$same $1 $2 $ed_s $(kv compute_s "$run_out")"
    done | table image SAD_ed SAD_vm MSE_ed MSE_vm identical diff_px max_diff ed_s vm_s
done
