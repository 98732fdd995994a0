#!/bin/sh
# The engine on a busy machine: the six alphamatting development scenes
# through vxmatte (hq) and the 256 x 256 local recompute of the engine
# benchmark (BM_Matting_LocalRecompute, hq, the edge rectangle), each at the
# default thread count and on 2 threads, on a quiet machine and beside one
# busy process per CPU this script may run on; then the default compute
# pinned (taskset) to 1, 2 and 4 of those CPUs (the least busy ones) at the
# machine's ordinary load. See bench/README.md.
#   bench/run_loaded.sh [BENCH_DATA]   (default ../shared/bench-data)
#   VX_BASE_REV=REV     also measure the engine of REV (e.g. main), built
#                       from the repository's history into a folder under
#                       /tmp and kept for the next run of the same commit;
#                       VX_BASE_ENGINE=LIB uses a library you have instead
#   VX_ROUNDS=N         rounds of every measurement, medians printed (3)
#   VX_SCALING_CPUS="1 2 4"  CPU counts of the scaling part
#   VX_PARTS="loaded scaling"  the parts to run
set -eu
. "$(cd "$(dirname "$0")" && pwd)/common.sh"

data=$(bench_data "${1:-}") || { echo "run_loaded.sh: no benchmark data folder" >&2; exit 2; }
set_dir=$data/alphamatting-dev
[ -d "$set_dir/image" ] || { echo "run_loaded.sh: $set_dir/image not found" >&2; exit 2; }
need_tools vxmatte vxengine_bench
rounds=${VX_ROUNDS:-3}
scaling=${VX_SCALING_CPUS:-1 2 4}
parts=${VX_PARTS:-loaded scaling}
work=$(out_dir)
results=$work/results.txt
: >"$results"

# ---- the busy machine --------------------------------------------------------

# The CPUs this script may run on, one per line.
allowed_cpus() {
    sed -n 's/^Cpus_allowed_list:[[:space:]]*//p' /proc/self/status | tr ',' '\n' |
        awk -F- '{ last = NF > 1 ? $2 : $1; for (c = $1; c <= last; c++) print c }'
}
ncpu=$(allowed_cpus | wc -l)

# The allowed CPUs, the least busy over the last second first: on a shared
# machine another process may keep a CPU busy for minutes, and pinning to it
# would measure that process rather than the engine.
idlest_cpus() {
    a=$(grep '^cpu[0-9]' /proc/stat)
    sleep 1
    b=$(grep '^cpu[0-9]' /proc/stat)
    printf '%s\n--\n%s\n' "$a" "$b" | awk -v allowed="$(allowed_cpus | paste -sd, -)" '
        BEGIN { n = split(allowed, l, ","); for (i = 1; i <= n; i++) ok[l[i]] = 1 }
        $1 == "--" { second = 1; next }
        { c = substr($1, 4); idle = $5 + $6; if (second) d[c] = idle - first[c]; else first[c] = idle }
        END { for (c in d) if (c in ok) print d[c], c }' | sort -k1,1nr -k2,2n | awk '{ print $2 }'
}
pin_cpus=

load_pids=
start_load() {
    i=0
    while [ "$i" -lt "$ncpu" ]; do
        sh -c 'while :; do :; done' &
        load_pids="$load_pids $!"
        i=$((i + 1))
    done
    sleep 1  # let the scheduler spread them
}
stop_load() {
    if [ -n "$load_pids" ]; then
        kill $load_pids 2>/dev/null || true
        wait $load_pids 2>/dev/null || true
        load_pids=
    fi
}
trap stop_load EXIT
trap 'exit 130' INT TERM HUP

# ---- engines -----------------------------------------------------------------

# Each engine is a folder holding vxmatte and libvxinimbra32.so (vxmatte loads
# the library beside it); vxengine_bench of this build is pointed at it with
# LD_LIBRARY_PATH, which the dynamic loader searches before the build's
# run path. The engine's C interface is what both use.
choose_engines || exit $?

# ---- measurements ------------------------------------------------------------
# Each appends "engine part config scene round seconds" lines to $results.

# photo ENGINE STATE THREADS ROUND [CPUS]: the six scenes; THREADS is
# "default" or a count, CPUS pins vxmatte to that many of the allowed CPUs.
photo() {
    p_engine=$1 p_state=$2 p_threads=$3 p_round=$4 p_cpus=${5:-}
    p_config=$p_state-$p_threads${p_cpus:+-cpus$p_cpus}
    p_dir=$(engine_dir "$p_engine")
    p_outs=$work/out/$p_engine/$p_config-r$p_round
    mkdir -p "$p_outs"
    p_pin=
    [ -z "$p_cpus" ] || p_pin="taskset -c $(printf '%s\n' $pin_cpus | head -n "$p_cpus" | paste -sd, -)"
    p_opt=
    [ "$p_threads" = default ] || p_opt="--threads $p_threads"
    for img in "$set_dir"/image/*.png; do
        name=$(basename "$img" .png)
        # $p_pin and $p_opt are words or nothing: unquoted on purpose.
        if ! out=$(QT_QPA_PLATFORM=offscreen $p_pin "$p_dir/vxmatte" --image "$img" \
            --trimap "$set_dir/trimap/$name.png" --out "$p_outs/$name.png" --quality hq \
            $p_opt --timing 2>"$work/stderr.txt"); then
            echo "$p_engine $p_config $name: vxmatte failed: $(head -n 1 "$work/stderr.txt")" >&2
            continue
        fi
        echo "$p_engine photo $p_config $name $p_round $(kv compute_s "$(printf '%s' "$out" | tr '\n' ' ')")" >>"$results"
    done
}

# local_recompute ENGINE STATE THREADS ROUND: the local recompute benchmark,
# seconds per recompute (wall time).
local_recompute() {
    l_engine=$1 l_state=$2 l_threads=$3 l_round=$4
    l_env=2
    [ "$l_threads" = default ] && l_env=0
    if ! l_csv=$(LD_LIBRARY_PATH=$(engine_dir "$l_engine") VX_ENGINE_THREADS=$l_env \
        "$bin/vxengine_bench" --benchmark_filter='^BM_Matting_LocalRecompute/hq:1/worst:0/' \
        --benchmark_format=csv 2>"$work/stderr.txt"); then
        echo "$l_engine local $l_state-$l_threads: vxengine_bench failed: $(head -n 1 "$work/stderr.txt")" >&2
        return
    fi
    # CSV columns: name,iterations,real_time,cpu_time,time_unit,...
    l_s=$(printf '%s\n' "$l_csv" | awk -F, '/LocalRecompute/ {
        t = $3; u = $5; gsub(/"/, "", u)
        if (u == "ms") t /= 1e3; else if (u == "us") t /= 1e6; else if (u == "ns") t /= 1e9
        printf "%.6f", t; exit }')
    [ -n "$l_s" ] && echo "$l_engine local $l_state-$l_threads rect256 $l_round $l_s" >>"$results"
}

# ---- run ---------------------------------------------------------------------

echo "data:    $set_dir"
echo "outputs: $work"
echo "cpus:    $ncpu allowed ($(allowed_cpus | paste -sd, -)); load: $ncpu busy loops"
echo "engines: $engines${base:+ (base: $base)}"
echo "rounds:  $rounds (medians)"
echo "load average at start: $(cut -d' ' -f1-3 /proc/loadavg)"

# Quiet and loaded alternate round by round, so a drift of the machine's own
# load touches both alike.
has_part() { case " $parts " in *" $1 "*) return 0 ;; esac; return 1; }

r=1
while has_part loaded && [ "$r" -le "$rounds" ]; do
    for state in quiet loaded; do
        [ "$state" = loaded ] && start_load
        for e in $engines; do
            for t in default 2; do
                photo "$e" "$state" "$t" "$r"
                local_recompute "$e" "$state" "$t" "$r"
            done
        done
        stop_load
    done
    r=$((r + 1))
done
has_part loaded && echo "load average after the loaded rounds: $(cut -d' ' -f1-3 /proc/loadavg)"

r=1
while has_part scaling && [ "$r" -le "$rounds" ]; do
    pin_cpus=$(idlest_cpus)
    echo "scaling round $r: CPUs by idle time $(printf '%s\n' $pin_cpus | paste -sd, -)"
    for e in $engines; do
        for k in $scaling; do
            [ "$k" -le "$ncpu" ] && photo "$e" pinned default "$r" "$k"
        done
    done
    r=$((r + 1))
done
has_part scaling && echo "load average after the scaling rounds: $(cut -d' ' -f1-3 /proc/loadavg)"

# ---- tables ------------------------------------------------------------------

# "engine part config scene median" per measurement.
medians=$work/medians.txt
awk '{ k = $1 " " $2 " " $3 " " $4; v[k] = v[k] " " $6 }
     END {
         for (k in v) {
             n = split(substr(v[k], 2), a, " ")
             for (i = 1; i <= n; i++)
                 for (j = i + 1; j <= n; j++)
                     if (a[j] + 0 < a[i] + 0) { t = a[i]; a[i] = a[j]; a[j] = t }
             print k, (n % 2 ? a[(n + 1) / 2] : (a[n / 2] + a[n / 2 + 1]) / 2)
         }
     }' "$results" | sort >"$medians"

for e in $engines; do
    has_part loaded || break
    echo
    echo "== engine $e, hq: seconds (medians), default threads (def) and 2 threads (2t)"
    awk -v e="$e" '
        function ratio(a, b) { return (a != "" && b != "" && b > 0) ? sprintf("%.2f", a / b) : "-" }
        function sec(x) { return x == "" ? "-" : sprintf("%.4f", x) }
        function row(s, qd, ld, q2, l2) {
            printf "%-10s %10s %10s %7s %10s %10s %7s %7s\n", s, sec(qd), sec(ld), ratio(ld, qd),
                   sec(q2), sec(l2), ratio(l2, q2), ratio(ld, l2)
        }
        $1 == e && ($2 == "photo" || $2 == "local") { m[$4, $3] = $5; if (!($4 in seen)) { seen[$4] = 1; names[++n] = $4 } }
        END {
            printf "%-10s %10s %10s %7s %10s %10s %7s %7s\n", "scene", "quiet_def", "loaded_def",
                   "ld/qd", "quiet_2t", "loaded_2t", "l2/q2", "ld/l2"
            for (i = 1; i <= n; i++) {
                s = names[i]
                if (s == "rect256") continue
                row(s, m[s, "quiet-default"], m[s, "loaded-default"], m[s, "quiet-2"], m[s, "loaded-2"])
                qd += m[s, "quiet-default"]; ld += m[s, "loaded-default"]
                q2 += m[s, "quiet-2"]; l2 += m[s, "loaded-2"]
            }
            row("photo sum", qd, ld, q2, l2)
            if ("rect256" in seen)
                row("rect256", m["rect256", "quiet-default"], m["rect256", "loaded-default"],
                    m["rect256", "quiet-2"], m["rect256", "loaded-2"])
        }' "$medians"

done

for e in $engines; do
    has_part scaling || break
    echo
    echo "== engine $e, hq: default threads pinned to N CPUs (taskset) at the ordinary load"
    awk -v e="$e" -v cpus="$scaling" '
        $1 == e && $3 ~ /^pinned-default-cpus/ {
            k = $3; sub(/.*cpus/, "", k); m[$4, k] = $5; sum[k] += $5
            if (!($4 in seen)) { seen[$4] = 1; names[++n] = $4 }
        }
        function cell(s, k) { return s == "sum" ? sum[k] : m[s, k] }
        END {
            nk = split(cpus, ks, " ")
            printf "%-10s", "scene"
            for (j = 1; j <= nk; j++) printf " %9s", ks[j] "cpu_s"
            for (j = 2; j <= nk; j++) printf " %9s", "x" ks[j]
            printf "\n"
            names[++n] = "sum"
            for (i = 1; i <= n; i++) {
                s = names[i]
                printf "%-10s", s
                for (j = 1; j <= nk; j++) { v = cell(s, ks[j]); printf " %9s", v == "" ? "-" : sprintf("%.4f", v) }
                for (j = 2; j <= nk; j++) {
                    a = cell(s, ks[1]); b = cell(s, ks[j])
                    printf " %9s", (a != "" && b != "" && b > 0) ? sprintf("%.2f", a / b) : "-"
                }
                printf "\n"
            }
        }' "$medians"
done

# Every output of every run of an engine, whatever the thread count, CPUs or
# load, against that engine's first quiet default run (or its first run).
# Two engines may differ from each other; one engine must not differ from
# itself.
echo
total_diffs=0
for engine in $engines; do
    ref=$work/out/$engine/quiet-default-r1
    [ -d "$ref" ] || ref=$(ls -d "$work"/out/"$engine"/* | head -n 1)
    files=0 diffs=0
    for f in "$work"/out/"$engine"/*/*.png; do
        case $f in "$ref"/*) continue ;; esac
        files=$((files + 1))
        if ! cmp -s "$f" "$ref/$(basename "$f")"; then
            diffs=$((diffs + 1))
            echo "differs: $f" >&2
        fi
    done
    echo "alpha outputs of engine $engine: $files compared with $ref: $diffs differ"
    total_diffs=$((total_diffs + diffs))
done
[ "$total_diffs" -eq 0 ]
