#!/bin/sh
# Per-scene accuracy of this build's engine beside two earlier builds, on
# scenes it was not tuned on: a change that wins on the photo set can lose
# on real wide-trimap composites, glass or mesh, and the means of the
# development sets do not show it. Sets (every case has its exact alpha):
#   photos       the six development photographs with their own trimaps
#   scenes       the cases of run_scenes.sh (scene_cases in common.sh)
#   wide         the photographs' real foregrounds over other photographs,
#                benchmark-style wide trimaps (bench_validate_cases)
#   translucent  veil, tinted glass, wire mesh, smoke, motion blur,
#                dandelion seeds over the photographs (bench_validate_cases)
# Runs vxmatte hq and fast on 2 threads with each engine, cases in parallel,
# scores the MSE (and SAD) over the trimap's unknown pixels with vxscore, and
# prints per set and scene the earlier engines, this build, this build over
# the better earlier one (WORSE above 1.05) and fast over hq (FAST where fast
# is better by more than 5 %), the best peer; then per-set means and the
# flagged scenes. Exits 0 with flags (it is a report), 1 when a run failed.
#   bench/run_validate.sh [BENCH_DATA]    (default ../shared/bench-data)
#   VX_VALIDATE_REVS="34bf31c 6f71ab4"  earlier engines, built from the
#                        repository's history under /tmp (kept; base_engine)
#   VX_VALIDATE_EXTRA=LIB  one more engine library, the column "extra"
#   VX_VALIDATE_SETS="photos scenes wide translucent"   the sets to run
#   VX_VALIDATE_CASES=DIR  folder for the generated cases (kept and reused)
#   VX_VALIDATE_PEERS=0    leave out the peers (bench/peers)
#   VX_VALIDATE_PEER_CACHE=DIR  peer outputs by the hash of picture and
#                        trimap (default /tmp/vx-validate-peers), reused while
#                        newer than the peer program
#   VX_VALIDATE_JOBS=N     runs at once (default 6, at most half the CPUs)
set -eu
. "$(cd "$(dirname "$0")" && pwd)/common.sh"
self=$bench_here/run_validate.sh

# ---- one run (the parallel part; the runner calls itself) -----------------------
# --job engine SET CASE TAG QUALITY | --job peer SET CASE PEER
# Environment: VXV_WORK (outputs), VXV_CASES (cases). Writes one result line
# "SET CASE METHOD MSE SAD SECONDS" (or "... failed(exit=N) - -") to its file.
if [ "${1:-}" = --job ]; then
    what=$2 vset=$3 name=$4 tag=$5
    d=$VXV_CASES/$vset/$name
    res=$VXV_WORK/results/$vset/$name
    mkdir -p "$res" "$VXV_WORK/out/$vset/$name"
    if [ "$what" = engine ]; then
        q=$6 method=${tag}_$6
        out=$VXV_WORK/out/$vset/$name/$method.png
        edir=$(sed -n "s/^$tag //p" "$VXV_WORK/engines.txt")
        set +e
        QT_QPA_PLATFORM=offscreen "$edir/vxmatte" --image "$d/image.png" --trimap "$d/trimap.png" \
            --out "$out" --quality "$q" --threads 2 --timing >"$res/$method.log" 2>&1
        rc=$?
        set -e
        secs=$(kv compute_s "$(tr '\n' ' ' <"$res/$method.log")")
    else
        method=peer_$tag
        cache=$VXV_PEER_CACHE
        key=$(cat "$d/image.png" "$d/trimap.png" | sha1sum | cut -c1-16)
        out=$cache/$tag-$key.png
        rc=0
        if [ ! -f "$out" ] || [ "$bin/peer_$tag" -nt "$out" ]; then
            mkdir -p "$cache"
            t0=$(date +%s.%N)
            set +e
            "$bin/peer_$tag" --image "$d/image.png" --trimap "$d/trimap.png" \
                --out "$out.$$.png" >"$res/$method.log" 2>&1
            rc=$?
            set -e
            t1=$(date +%s.%N)
            if [ $rc -eq 0 ]; then
                echo "$t0 $t1" | awk '{ printf "%.2f\n", $2 - $1 }' >"$cache/$tag-$key.time"
                mv "$out.$$.png" "$out"
            else
                rm -f "$out.$$.png"
            fi
        fi
        secs=$(cat "$cache/$tag-$key.time" 2>/dev/null || echo -)
    fi
    if [ $rc -ne 0 ]; then
        echo "$vset $name $method failed(exit=$rc) - -" >"$res/$method.txt"
        exit 0
    fi
    s=$("$bin/vxscore" --alpha "$out" --gt "$d/alpha.png" --trimap "$d/trimap.png") ||
        { echo "$vset $name $method failed(score) - -" >"$res/$method.txt"; exit 0; }
    echo "$vset $name $method $(kv mse "$s") $(kv sad "$s") ${secs:--}" >"$res/$method.txt"
    exit 0
fi

started=$(date +%s)
elapsed() { echo "$(($(date +%s) - started)) s"; }

data=$(bench_data "${1:-}") || { echo "run_validate.sh: no benchmark data folder" >&2; exit 2; }
set_dir=$data/alphamatting-dev
[ -d "$set_dir/image" ] || { echo "run_validate.sh: $set_dir/image not found" >&2; exit 2; }
need_tools vxmatte vxscore vxsynth bench_recompose bench_validate_cases
sets=${VX_VALIDATE_SETS:-photos scenes wide translucent}
for s in $sets; do
    case $s in
        photos | scenes | wide | translucent) ;;
        *) echo "run_validate.sh: unknown set '$s'" >&2; exit 2 ;;
    esac
done
work=$(out_dir)
cases_root=${VX_VALIDATE_CASES:-$work/cases}
mkdir -p "$cases_root"
cases_root=$(cd "$cases_root" && pwd)
peer_cache=${VX_VALIDATE_PEER_CACHE:-${TMPDIR:-/tmp}/vx-validate-peers}
cpus=$(nproc 2>/dev/null || echo 2)
jobs=${VX_VALIDATE_JOBS:-$(( cpus / 2 < 6 ? (cpus / 2 > 0 ? cpus / 2 : 1) : 6 ))}
echo "data:    $set_dir"
echo "outputs: $work"
echo "cases:   $cases_root"

# ---- engines -----------------------------------------------------------------------
# engines.txt: "TAG FOLDER" lines, FOLDER holding vxmatte beside its engine.
# The earlier engines run through a copy of this build's vxmatte (their
# library's entry points are the same), so only the engine differs.
: >"$work/engines.txt"
tags=
earlier=
for rev in ${VX_VALIDATE_REVS-34bf31c 6f71ab4}; do
    tag=$(printf '%s' "$rev" | tr -c 'A-Za-z0-9._-' '_')
    lib=$(base_engine "$rev") || { echo "run_validate.sh: no engine for $rev" >&2; exit 1; }
    dir=$(engine_beside "$lib" "$tag") || exit 1
    echo "$tag $dir" >>"$work/engines.txt"
    echo "engine $tag: $lib"
    tags="$tags $tag"
    earlier="$earlier $tag"
done
echo "now $bin" >>"$work/engines.txt"
echo "engine now: $bin/libvxinimbra32.so"
tags="$tags now"
if [ -n "${VX_VALIDATE_EXTRA:-}" ]; then
    dir=$(engine_beside "$VX_VALIDATE_EXTRA" extra) || exit 1
    echo "extra $dir" >>"$work/engines.txt"
    echo "engine extra: $VX_VALIDATE_EXTRA"
    tags="$tags extra"
fi
peers=
if [ "${VX_VALIDATE_PEERS:-1}" != 0 ]; then
    for p in closed_form info_flow; do
        [ -x "$bin/peer_$p" ] && peers="$peers $p"
    done
    [ -n "$peers" ] || echo "run_validate.sh: no peer programs in $bin, peers left out" >&2
fi

# ---- cases -------------------------------------------------------------------------
# CASES/SET/cases.txt lists "NAME KIND"; each CASES/SET/NAME holds image.png,
# trimap.png and alpha.png. A set's cases are kept while they are newer than
# the programs that made them.
fresh() { # SET PROGRAM...: the set's list exists and is newer than each program
    [ -f "$cases_root/$1/cases.txt" ] || return 1
    f_list=$cases_root/$1/cases.txt
    shift
    for f_p in "$@"; do [ "$bin/$f_p" -nt "$f_list" ] && return 1; done
    return 0
}
for s in $sets; do
    sd=$cases_root/$s
    case $s in
        photos)
            rm -rf "$sd" && mkdir -p "$sd"
            for img in "$set_dir"/image/*.png; do
                n=$(basename "$img" .png)
                mkdir -p "$sd/$n"
                ln -s "$img" "$sd/$n/image.png"
                ln -s "$set_dir/trimap/$n.png" "$sd/$n/trimap.png"
                ln -s "$set_dir/gt/$n.png" "$sd/$n/alpha.png"
                echo "$n photo" >>"$sd/cases.txt.new"
            done ;;
        scenes)
            fresh scenes vxsynth bench_recompose && continue
            rm -rf "$sd" && mkdir -p "$sd"
            scene_cases "$sd" "$sd/cases.txt.new" "$data" hair-busy glass soft photo-recomposed \
                >/dev/null || exit 1 ;;
        wide | translucent)
            fresh $s bench_validate_cases && continue
            rm -rf "$sd" && mkdir -p "$sd"
            "$bin/bench_validate_cases" --set $s --data "$set_dir" --out "$sd" >"$sd/cases.txt.new" ||
                exit 1 ;;
    esac
    mv "$sd/cases.txt.new" "$sd/cases.txt"
done
echo "cases ready ($(elapsed))"

# ---- runs --------------------------------------------------------------------------
# Peers first: they take longest, and the engines' short runs then fill the gaps.
rm -rf "$work/results" "$work/out"
joblist=$work/jobs.txt
: >"$joblist"
for s in $sets; do
    while read -r n k; do
        for p in $peers; do echo "--job peer $s $n $p" >>"$joblist"; done
    done <"$cases_root/$s/cases.txt"
done
for s in $sets; do
    while read -r n k; do
        for t in $tags; do
            for q in hq fast; do echo "--job engine $s $n $t $q" >>"$joblist"; done
        done
    done <"$cases_root/$s/cases.txt"
done
echo "runs: $(wc -l <"$joblist"), $jobs at once"
VXV_WORK=$work VXV_CASES=$cases_root VXV_PEER_CACHE=$peer_cache VX_BUILD_DIR=$build_dir \
    xargs -P "$jobs" -L 1 sh "$self" <"$joblist" ||
    { echo "run_validate.sh: a run did not finish" >&2; exit 1; }
echo "runs done ($(elapsed))"

# ---- report ------------------------------------------------------------------------
# results.txt: "SET CASE KIND METHOD MSE SAD SECONDS"
results=$work/results.txt
: >"$results"
for s in $sets; do
    while read -r n k; do
        for f in "$work/results/$s/$n"/*.txt; do
            awk -v kind="$k" '{ print $1, $2, kind, $3, $4, $5, $6 }' "$f" >>"$results"
        done
    done <"$cases_root/$s/cases.txt"
done

report() {
    awk -v sets="$sets" -v tags="$tags" -v earlier="$earlier" -v peers="$peers" '
        function num(x) { return x ~ /^[0-9]*\.?[0-9]+([eE][-+]?[0-9]+)?$/ }
        # A number to 4 digits; a failed run as fail(N), N its exit code.
        function cell(x) {
            if (num(x)) return sprintf("%.4g", x)
            if (x ~ /^failed/) { sub(/^failed\(exit=/, "fail(", x); sub(/^failed/, "fail", x) }
            return x
        }
        function ratio(a, b) { return (num(a) && num(b) && b > 0) ? sprintf("%.2f", a / b) : "-" }
        {
            key = $1 SUBSEP $2
            if (!(key in seen)) { seen[key] = 1; order[$1, ++n[$1]] = $2 }
            mse[key, $4] = $5; sad[key, $4] = $6
            if (!num($5)) { failed++; failures = failures " " $1 "/" $2 ":" $4 "=" $5 }
        }
        END {
            nt = split(tags, t, " "); ne = split(earlier, e, " "); np = split(peers, pp, " ")
            hasx = 0; for (i = 1; i <= nt; i++) if (t[i] == "extra") hasx = 1
            # Two header lines: the quality over each group, then the columns.
            top = sprintf("%-32s", ""); hdr = sprintf("%-12s%-20s", "set", "scene")
            for (g = 1; g <= 2; g++) {
                grp = sprintf("%-" (10 * nt + 15 + 8 * hasx) "s", g == 1 ? "hq" : "fast")
                top = top grp (g == 1 ? "| " : "")
                for (i = 1; i <= nt; i++) hdr = hdr sprintf("%-10s", t[i])
                hdr = hdr sprintf("%-9s%-6s", "now/best", "flag")
                if (hasx) hdr = hdr sprintf("%-8s", "x/best")
                hdr = hdr "| "
            }
            hdr = hdr sprintf("%-8s%-5s", "fast/hq", "flag")
            if (np) hdr = hdr sprintf("| %-10s%-9s", "peer", "now/peer")
            hdr = top "\n" hdr
            ns = split(sets, S, " ")
            for (si = 1; si <= ns; si++) {
                s = S[si]
                if (!n[s]) continue
                printf "\n== %s: MSE over the unknown pixels, vxmatte --threads 2 (SAD in the last row)\n%s\n", s, hdr
                for (g = 1; g <= 2; g++) for (i = 1; i <= nt; i++) { sm[g, i] = 0; ss[g, i] = 0 }
                delete cnt
                for (c = 1; c <= n[s]; c++) {
                    key = s SUBSEP order[s, c]
                    line = sprintf("%-12s%-20s", s, order[s, c])
                    for (g = 1; g <= 2; g++) {
                        q = g == 1 ? "hq" : "fast"
                        for (i = 1; i <= nt; i++) {
                            x = mse[key, t[i] "_" q]; line = line sprintf("%-10s", cell(x))
                            if (num(x)) { sm[g, i] += x; ss[g, i] += sad[key, t[i] "_" q]; cnt[g, i]++ }
                        }
                        best = ""; bests = ""
                        for (j = 1; j <= ne; j++) {
                            x = mse[key, e[j] "_" q]
                            if (num(x) && (best == "" || x + 0 < best)) { best = x + 0; bests = sad[key, e[j] "_" q] + 0 }
                        }
                        now = mse[key, "now_" q]; flag = ""
                        if (best != "" && num(now) && now > 1.05 * best) {
                            flag = "WORSE"; worse[g] = worse[g] " " s "/" order[s, c]; nworse[g]++; flagged[key] = 1
                            setworse[s, g]++
                        }
                        if (best != "") { bsum[s, g] += best; bssum[s, g] += bests; bcnt[s, g]++ }
                        line = line sprintf("%-9s%-6s", ratio(now, best), flag)
                        if (hasx) line = line sprintf("%-8s", ratio(mse[key, "extra_" q], best))
                        line = line "| "
                    }
                    h = mse[key, "now_hq"]; f = mse[key, "now_fast"]; flag = ""
                    if (num(h) && num(f) && f < 0.95 * h) {
                        flag = "FAST"; fastwin = fastwin " " s "/" order[s, c]; nfast++; flagged[key] = 1
                        setfast[s]++
                    }
                    line = line sprintf("%-8s%-5s", ratio(f, h), flag)
                    if (np) {
                        best = ""; bests = ""
                        for (j = 1; j <= np; j++) {
                            x = mse[key, "peer_" pp[j]]
                            if (num(x) && (best == "" || x + 0 < best)) { best = x + 0; bests = sad[key, "peer_" pp[j]] + 0 }
                        }
                        if (best != "") { psum[s] += best; pssum[s] += bests; pcnt[s]++ }
                        line = line sprintf("| %-10s%-9s", best == "" ? "-" : cell(best), ratio(h, best))
                    }
                    print line
                    total++
                }
                for (m = 1; m <= 2; m++) {
                    line = sprintf("%-12s%-20s", s, m == 1 ? "mean MSE" : "mean SAD")
                    for (g = 1; g <= 2; g++) {
                        for (i = 1; i <= nt; i++) {
                            v = cnt[g, i] ? (m == 1 ? sm[g, i] : ss[g, i]) / cnt[g, i] : "-"
                            line = line sprintf("%-10s", cell(v))
                            if (t[i] == "now") nowmean[g] = v
                            if (t[i] == "extra") xmean[g] = v
                        }
                        b = bcnt[s, g] ? (m == 1 ? bsum[s, g] : bssum[s, g]) / bcnt[s, g] : "-"
                        line = line sprintf("%-9s%-6s", ratio(nowmean[g], b), m == 1 && setworse[s, g] ? setworse[s, g] "/" n[s] : "")
                        if (hasx) line = line sprintf("%-8s", ratio(xmean[g], b))
                        line = line "| "
                    }
                    line = line sprintf("%-8s%-5s", ratio(nowmean[2], nowmean[1]), m == 1 && setfast[s] ? setfast[s] "/" n[s] : "")
                    if (np) {
                        pb = pcnt[s] ? (m == 1 ? psum[s] : pssum[s]) / pcnt[s] : "-"
                        line = line sprintf("| %-10s%-9s", cell(pb), ratio(nowmean[1], pb))
                    }
                    print line
                }
            }
            nf = 0; for (k in flagged) nf++
            printf "\nflagged scenes: %d of %d\n", nf, total
            printf "  hq WORSE (now > 1.05 x the better earlier engine): %d%s\n", nworse[1], worse[1]
            printf "  fast WORSE: %d%s\n", nworse[2], worse[2]
            printf "  fast better than hq by more than 5 %%: %d%s\n", nfast, fastwin
            if (failed) { printf "failed runs: %d%s\n", failed, failures; exit 1 }
        }' "$results"
}
set +e
report | tee "$work/report.txt"
rc=$(awk '/^failed runs:/ { print 1 }' "$work/report.txt")
set -e
echo
echo "earlier engines:${earlier:- none}; peers:${peers:- none}${peers:+ (the better per scene)}"
echo "total $(elapsed); report in $work/report.txt"
[ -z "$rc" ] || exit 1
exit 0
