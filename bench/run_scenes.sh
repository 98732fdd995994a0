#!/bin/sh
# The engine on scenes unlike the photo set, against peer matting methods
# built from their papers (bench/peers/): fine hair over busy backgrounds,
# transparent glass, soft edges (vxsynth composites with wide trimaps), and
# the photo set's real foregrounds re-composed over another scene's picture
# (bench_recompose). Every case has its exact alpha. Prints per case, then
# per kind, the MSE (and SAD) of vxmatte hq and fast on 2 threads, of every
# peer, the per-case best peer and ours against it; then the means.
#   bench/run_scenes.sh [BENCH_DATA]   (default ../shared/bench-data)
#   VX_BASE_REV=main   also the engine of that commit (built under /tmp)
#   VX_BASE_ENGINE=LIB the same with a library you have
#   VX_SCENES_KINDS    kinds to run (default: hair-busy glass soft photo-recomposed)
# Peer outputs already in VX_BENCH_OUT and newer than the peer program are
# reused (the peers do not change with the engine and take most of the time).
set -eu
. "$(cd "$(dirname "$0")" && pwd)/common.sh"

data=$(bench_data "${1:-}") || data=
need_tools vxmatte vxscore vxsynth bench_recompose
work=$(out_dir)
echo "outputs: $work"

peers=
for p in closed_form info_flow; do
    [ -x "$bin/peer_$p" ] && peers="$peers $p"
done
[ -n "$peers" ] || { echo "run_scenes.sh: no peer programs in $bin (ninja -C build peer_closed_form peer_info_flow)" >&2; exit 2; }

# ---- engines -----------------------------------------------------------------
choose_engines || exit $?
[ -n "$base" ] && echo "base engine: $base"

# ---- cases -------------------------------------------------------------------
# "name kind" lines; each case folder holds image.png, trimap.png, alpha.png.
kinds=${VX_SCENES_KINDS:-hair-busy glass soft photo-recomposed}
cases=$work/cases.txt
: >"$cases"
scene_cases "$work" "$cases" "$data" $kinds || exit $?

# ---- runs --------------------------------------------------------------------
# results: "case kind method mse sad seconds"
results=$work/results.txt
: >"$results"
score() { # case method
    s=$("$bin/vxscore" --alpha "$work/$1/out_$2.png" --gt "$work/$1/alpha.png" \
        --trimap "$work/$1/trimap.png")
    echo "$(kv mse "$s") $(kv sad "$s")"
}
while read -r name kind; do
    d=$work/$name
    for e in $engines; do
        if [ "$e" = base ]; then tool=$engine_dir_base/vxmatte; tag=base_; else tool=$bin/vxmatte; tag=; fi
        for q in hq fast; do
            set +e
            QT_QPA_PLATFORM=offscreen "$tool" --image "$d/image.png" --trimap "$d/trimap.png" \
                --out "$d/out_$tag$q.png" --quality $q --threads 2 --timing >"$d/run.txt" 2>&1
            rc=$?
            set -e
            if [ $rc -ne 0 ]; then echo "$name $kind $tag$q failed - -" >>"$results"; continue; fi
            echo "$name $kind $tag$q $(score "$name" "$tag$q") $(kv compute_s "$(tr '\n' ' ' <"$d/run.txt")")" >>"$results"
        done
    done
    for p in $peers; do
        out=$d/out_$p.png
        if [ ! -f "$out" ] || [ "$bin/peer_$p" -nt "$out" ] || [ "$d/image.png" -nt "$out" ]; then
            t0=$(date +%s.%N)
            "$bin/peer_$p" --image "$d/image.png" --trimap "$d/trimap.png" --out "$out" 2>"$d/peer_$p.log" ||
                { echo "$name $kind $p failed - -" >>"$results"; continue; }
            t1=$(date +%s.%N)
            echo "$t0 $t1" | awk '{ printf "%.2f\n", $2 - $1 }' >"$d/peer_$p.time"
        fi
        echo "$name $kind $p $(score "$name" "$p") $(cat "$d/peer_$p.time" 2>/dev/null || echo -)" >>"$results"
    done
done <"$cases"

# ---- tables ------------------------------------------------------------------
methods=
for e in $engines; do
    [ "$e" = base ] && methods="$methods base_hq base_fast" || methods="$methods hq fast"
done
methods="$methods$peers"
report() { # field (4 mse, 5 sad) label
    awk -v field="$1" -v label="$2" -v methods="$methods" -v peers="$peers" '
        { v[$1, $3] = $field; kind[$1] = $2; if (!seen[$1]++) order[n++] = $1
          if (!kseen[$2]++) korder[nk++] = $2 }
        END {
            nm = split(methods, m, " "); np = split(peers, pp, " ")
            printf "\n== %s per case\n%-22s%-18s", label, "case", "kind"
            for (j = 1; j <= nm; j++) printf "%-13s", m[j]
            printf "%-13s%-10s%-10s\n", "best_peer", "hq/best", "fast/best"
            for (i = 0; i < n; i++) {
                c = order[i]; best = ""
                for (j = 1; j <= np; j++) if (v[c, pp[j]] ~ /^[0-9.eE+-]+$/ && (best == "" || v[c, pp[j]] + 0 < best)) best = v[c, pp[j]] + 0
                printf "%-22s%-18s", c, kind[c]
                for (j = 1; j <= nm; j++) {
                    x = v[c, m[j]]; printf "%-13s", x
                    if (x ~ /^[0-9.eE+-]+$/) { ks[kind[c], m[j]] += x; as[m[j]] += x }
                }
                kb[kind[c]] += best; ab += best; kn[kind[c]]++; an++
                printf "%-13.6g%-10.3f%-10.3f\n", best, (best > 0 ? v[c, "hq"] / best : 0), (best > 0 ? v[c, "fast"] / best : 0)
            }
            printf "\n== %s per kind (means over its cases; best_peer: mean of the per-case best)\n%-22s", label, "kind"
            for (j = 1; j <= nm; j++) printf "%-13s", m[j]
            printf "%-13s%-10s%-10s%-12s\n", "best_peer", "hq/best", "fast/best", "hq/bestkind"
            for (i = 0; i < nk; i++) {
                k = korder[i]; printf "%-22s", k; bk = ""
                for (j = 1; j <= nm; j++) printf "%-13.6g", ks[k, m[j]] / kn[k]
                for (j = 1; j <= np; j++) if (bk == "" || ks[k, pp[j]] < bk) bk = ks[k, pp[j]]
                b = kb[k] / kn[k]
                printf "%-13.6g%-10.3f%-10.3f%-12.3f\n", b, ks[k, "hq"] / kn[k] / b, ks[k, "fast"] / kn[k] / b, ks[k, "hq"] / bk
            }
            printf "%-22s", "mean (all cases)"
            for (j = 1; j <= nm; j++) printf "%-13.6g", as[m[j]] / an
            printf "%-13.6g%-10.3f%-10.3f\n", ab / an, as["hq"] / ab, as["fast"] / ab
        }' "$results"
}
report 4 MSE
report 5 SAD
echo
echo "times (s, mean per case):"
awk '$6 ~ /^[0-9.]+$/ { s[$3] += $6; n[$3]++ } END { for (m in s) printf "  %-12s %.3f\n", m, s[m] / n[m] }' "$results" | sort
