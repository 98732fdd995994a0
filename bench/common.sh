# Shared set-up of the benchmark runners; sourced, not run.
#   VX_BUILD_DIR  build folder holding bin/vxmatte (default: <repo>/build)
#   VX_BENCH_OUT  folder for the outputs (default: a fresh folder under /tmp)

bench_here=$(cd "$(dirname "$0")" && pwd)
repo_root=$(cd "$bench_here/.." && pwd)
build_dir=${VX_BUILD_DIR:-$repo_root/build}
bin=$build_dir/bin

# Benchmark data: the first argument, else ../shared/bench-data beside the
# repository (the default is resolved from this script's location, so the
# runners work from any current folder).
bench_data() {
    if [ -n "${1:-}" ]; then
        (cd "$1" && pwd)
    else
        (cd "$repo_root/../shared/bench-data" 2>/dev/null && pwd)
    fi
}

need_tools() {
    for t in "$@"; do
        if [ ! -x "$bin/$t" ]; then
            echo "$(basename "$0"): $bin/$t is missing; build first:" >&2
            echo "  cmake -S . -B build -G Ninja && ninja -C build vxmatte vxscore vxscale vxsynth_cli bench_alpha_bias" >&2
            exit 2
        fi
    done
}

out_dir() {
    if [ -n "${VX_BENCH_OUT:-}" ]; then
        mkdir -p "$VX_BENCH_OUT" && (cd "$VX_BENCH_OUT" && pwd)
    else
        mktemp -d "${TMPDIR:-/tmp}/vx-bench-XXXXXX"
    fi
}

# Value of key in a line of key=value words: kv key "a=1 b=2" -> 2
kv() {
    printf '%s\n' "$2" | tr ' ' '\n' | sed -n "s/^$1=//p" | head -n 1
}

# Runs vxmatte with the given arguments plus --timing; sets run_rc (its exit
# code), run_out (its stdout on one line) and run_err (its first stderr line).
# Needs $work.
run_vxmatte() {
    set +e
    QT_QPA_PLATFORM=offscreen "$bin/vxmatte" "$@" --timing >"$work/stdout.txt" 2>"$work/stderr.txt"
    run_rc=$?
    set -e
    run_out=$(tr '\n' ' ' <"$work/stdout.txt")
    run_err=$(head -n 1 "$work/stderr.txt")
}

# Prints a table from rows "name v1 v2 ..." on stdin, header given as
# arguments, then the mean of every numeric column over the rows where it is
# numeric.
table() {
    awk -v header="$*" '
        BEGIN { n = split(header, h, " "); for (i = 1; i <= n; i++) printf (i == 1 ? "%-20s" : "%-14s"), h[i]; printf "\n" }
        {
            printf "%-20s", $1
            for (i = 2; i <= n; i++) {
                printf "%-14s", $i
                if ($i ~ /^[0-9.eE+-]+$/) { sum[i] += $i; cnt[i]++ }
            }
            printf "\n"
        }
        END {
            printf "%-20s", "mean"
            for (i = 2; i <= n; i++) printf "%-14s", cnt[i] ? sprintf("%.6g", sum[i] / cnt[i]) : "-"
            printf "\n"
        }'
}

# The engine library of a commit of this repository, for runners that
# measure a baseline beside this build: built once from `git archive` into
# ${TMPDIR:-/tmp}/vx-base-engine-<commit> and kept for the next run of the
# same commit. Prints the library's path; build messages go to stderr.
#   base_engine REV
base_engine() {
    be_sha=$(git -C "$repo_root" rev-parse --verify "$1^{commit}") || return 1
    be_dir=${TMPDIR:-/tmp}/vx-base-engine-$(printf '%s' "$be_sha" | cut -c1-12)
    be_lib=$be_dir/build/bin/libvxinimbra32.so
    if [ ! -f "$be_lib" ]; then
        echo "building the engine of $1 ($be_sha) in $be_dir" >&2
        rm -rf "$be_dir"
        mkdir -p "$be_dir/src"
        git -C "$repo_root" archive "$be_sha" | tar -x -C "$be_dir/src"
        cmake -S "$be_dir/src" -B "$be_dir/build" -G Ninja -DCMAKE_BUILD_TYPE=Release \
            -DVX_BUILD_BENCHMARKS=OFF >"$be_dir/configure.log" 2>&1 ||
            { echo "configure failed: $be_dir/configure.log" >&2; return 1; }
        cmake --build "$be_dir/build" --target vxengine >"$be_dir/build.log" 2>&1 ||
            { echo "build failed: $be_dir/build.log" >&2; return 1; }
    fi
    printf '%s\n' "$be_lib"
}

# A folder holding a copy of this build's vxmatte beside the engine library
# LIB: vxmatte opens the library beside it, so runs from that folder use that
# engine. The folder is $work/engine-NAME (NAME defaults to "base"). Needs
# $work. Prints the folder.
#   engine_beside LIB [NAME]
engine_beside() {
    [ -f "$1" ] || { echo "$(basename "$0"): $1 not found" >&2; return 2; }
    eb_dir=$work/engine-${2:-base}
    mkdir -p "$eb_dir"
    cp "$bin/vxmatte" "$eb_dir/"
    cp "$1" "$eb_dir/libvxinimbra32.so"
    printf '%s\n' "$eb_dir"
}

# The engines a runner measures: "this" (this build's, in $bin) and, when a
# baseline is asked for, "base": the library VX_BASE_ENGINE names, else the
# engine of commit VX_BASE_REV (DEFAULT_REV when unset; empty or "none": no
# baseline). Sets $engines, $engine_dir_this, $engine_dir_base and $base;
# engine_dir NAME prints an engine's folder. Needs $work and $bin.
#   choose_engines [DEFAULT_REV]
choose_engines() {
    engines="this"
    engine_dir_this=$bin
    base=${VX_BASE_ENGINE:-}
    ce_rev=${VX_BASE_REV:-${1:-}}
    if [ -z "$base" ] && [ -n "$ce_rev" ] && [ "$ce_rev" != none ]; then
        base=$(base_engine "$ce_rev") || return 1
    fi
    if [ -n "$base" ]; then
        engine_dir_base=$(engine_beside "$base") || return 2
        engines="base this"
    fi
}
engine_dir() { eval "printf '%s' \"\$engine_dir_$1\""; }

# The cases of run_scenes.sh, by kind: vxsynth composites (hair-busy, glass,
# soft; bands of 24, 30 and 36 px) and the photo set's scenes each over the
# next one's picture, mirrored (photo-recomposed, bench_recompose; left out
# with a note when DATA has no photo set). Each case is a folder DIR/NAME
# holding image.png, trimap.png and alpha.png; a line "NAME KIND" per case
# is appended to LIST. Needs $bin with vxsynth and bench_recompose.
#   scene_cases DIR LIST DATA KIND...
scene_cases() {
    sc_dir=$1 sc_list=$2 sc_data=$3
    shift 3
    # sc_synth NAME KIND SYNTH-KIND SEED BAND
    sc_synth() {
        "$bin/vxsynth" --kind "$3" --seed "$4" --size 640x480 --band "$5" --out "$sc_dir/$1" ||
            return 1
        echo "$1 $2" >>"$sc_list"
    }
    for sc_kind in "$@"; do
        case $sc_kind in
            hair-busy)
                sc_synth hairbusy-1 "$sc_kind" hairbusy 1 24 &&
                    sc_synth hairbusy-2 "$sc_kind" hairbusy 2 30 &&
                    sc_synth hairbusy-3 "$sc_kind" hairbusy 3 36 || return 1 ;;
            glass)
                sc_synth glass-1 "$sc_kind" glass 1 24 && sc_synth glass-2 "$sc_kind" glass 2 30 &&
                    sc_synth glass-3 "$sc_kind" glass 3 36 || return 1 ;;
            soft)
                sc_synth soft-1 "$sc_kind" softedge 1 24 &&
                    sc_synth soft-2 "$sc_kind" softedge 2 30 &&
                    sc_synth soft-3 "$sc_kind" softedge 3 36 || return 1 ;;
            photo-recomposed)
                sc_set=$sc_data/alphamatting-dev
                if [ -z "$sc_data" ] || [ ! -d "$sc_set/image" ]; then
                    echo "$(basename "$0"): no photo set, photo-recomposed left out" >&2
                    continue
                fi
                # Each scene over the next one's picture, mirrored.
                sc_scenes=$(cd "$sc_set/image" && ls *.png | sed 's/\.png$//')
                sc_first=$(printf '%s\n' $sc_scenes | head -n 1)
                sc_prev=
                for sc_s in $sc_scenes $sc_first; do
                    if [ -n "$sc_prev" ]; then
                        "$bin/bench_recompose" --image "$sc_set/image/$sc_prev.png" \
                            --alpha "$sc_set/gt/$sc_prev.png" --trimap "$sc_set/trimap/$sc_prev.png" \
                            --bg "$sc_set/image/$sc_s.png" --out "$sc_dir/$sc_prev-over-$sc_s" ||
                            return 1
                        echo "$sc_prev-over-$sc_s $sc_kind" >>"$sc_list"
                    fi
                    sc_prev=$sc_s
                done ;;
            *) echo "$(basename "$0"): unknown kind $sc_kind" >&2; return 2 ;;
        esac
    done
}
