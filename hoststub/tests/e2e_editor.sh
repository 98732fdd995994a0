#!/bin/sh
# End-to-end runs of vxhost, the plug-in and the real editor under Xvfb,
# driven with real key and mouse events (xdotool).
#
#   e2e_editor.sh BIN_DIR SCENARIO
#
# BIN_DIR holds vxhost, vxnimbrafilter.so, orvexnimbra3, vxhost_check and
# vxsynth.
# SCENARIO: ok, recovery, cancel, refusals, killed, companion. The picture is
# GT04 of the alphamatting development set, its trimap the layer mask, from
# ../shared/bench-data beside the repository (or $VX_BENCH_DATA); without it,
# a synthetic hair composite made with vxsynth (BIN_DIR holds it too). Each run has its own settings folder, segment folder (USER)
# and X display. Set VX_E2E_SHOTS to a folder to keep screenshots (needs
# ImageMagick's import).
set -eu

bin=$(cd "$1" && pwd)
scenario=$2
here=$(cd "$(dirname "$0")" && pwd)
repo=$(cd "$here/../.." && pwd)

for tool in xvfb-run xdotool; do
    if ! command -v "$tool" >/dev/null 2>&1; then
        echo "e2e: $tool is missing (scripts/bootstrap installs it)" >&2
        exit 1
    fi
done

if [ -z "${VX_E2E_INSIDE:-}" ]; then
    # Start again inside a private X server.
    export VX_E2E_INSIDE=1
    exec xvfb-run -a -s "-screen 0 1280x1024x24" sh "$0" "$@"
fi

work=$(mktemp -d "${TMPDIR:-/tmp}/vx-e2e-XXXXXX")
trap 'rm -rf "$work" "/tmp/boost_interprocess_$USER"' EXIT
mkdir -p -m 700 "$work/runtime"
data=${VX_BENCH_DATA:-$repo/../shared/bench-data}
image="$data/alphamatting-dev/image/GT04.png"
trimap="$data/alphamatting-dev/trimap/GT04.png"
if [ ! -r "$image" ] || [ ! -r "$trimap" ]; then
    # A checkout without the benchmark data beside it (a clone elsewhere)
    # still runs the whole round trip, on a synthetic composite of hair
    # strands over a textured ground of the same size.
    synth="$work/scene"
    "$bin/vxsynth" --kind strands --seed 4 --size 800x563 --band 12 --out "$synth" >/dev/null ||
        { echo "e2e: no benchmark data and vxsynth failed" >&2; exit 1; }
    echo "e2e: $data not found; using a synthetic hair composite ($synth)" >&2
    image="$synth/image.png"
    trimap="$synth/trimap.png"
fi
export XDG_RUNTIME_DIR="$work/runtime"
export XDG_CONFIG_HOME="$work/config"
export USER="vxe2e$$"
segdir="/tmp/boost_interprocess_$USER/Orvex_IPC"
cp "$here/capture_editor.sh" "$work/capture_editor.sh"
chmod 700 "$work/capture_editor.sh"
unset QT_QPA_PLATFORM  # the editor shows a real window on the X server

fail() {
    echo "e2e $scenario: $*" >&2
    exit 1
}

shot() {
    if [ -n "${VX_E2E_SHOTS:-}" ] && command -v import >/dev/null 2>&1; then
        mkdir -p "$VX_E2E_SHOTS"
        import -window root "$VX_E2E_SHOTS/$scenario-$1.png"
    fi
}

# Runs vxhost in the background on the picture; $1 names the run, the rest
# are extra arguments. Sets host_pid.
start_host() {
    name=$1
    shift
    "$bin/vxhost" --plugin "$bin/vxnimbrafilter.so" --image "$image" --mask "$trimap" \
        --out "$work/$name.tif" "$@" >"$work/$name.out" 2>"$work/$name.err" &
    host_pid=$!
}

# Waits for vxhost; sets host_rc.
finish_host() {
    set +e
    wait "$host_pid"
    host_rc=$?
    set -e
}

# The editor's window id, once it is shown (30 s at most).
editor_window() {
    i=0
    while [ $i -lt 300 ]; do
        w=$(xdotool search --onlyvisible --name 'Orvex Nimbra 3' 2>/dev/null | head -n 1 || true)
        if [ -n "$w" ]; then
            echo "$w"
            return 0
        fi
        kill -0 "$host_pid" 2>/dev/null || fail "vxhost ended before the editor showed a window: $(cat "$work"/*.err)"
        sleep 0.1
        i=$((i + 1))
    done
    fail "the editor did not show its window"
}

# Real key events to the editor: focus first (no window manager here).
keys() {
    xdotool search --name 'Orvex Nimbra 3' windowfocus --sync key "$@"
}

no_segments_left() {
    for n in __orvexNimbra_param __orvexNimbra_mask __orvexNimbra_argb; do
        [ ! -e "$segdir/$n" ] && [ ! -e "$segdir/${n}Info" ] || fail "segment $n left behind"
    done
}

expect_rc() {
    [ "$host_rc" -eq "$1" ] || fail "vxhost ended with $host_rc, expected $1: $(cat "$work"/*.out "$work"/*.err)"
}

# An editing run through the capture wrapper: Compute, then the given extra
# steps, then OK.
edited_run() {
    mkdir -p "$work/capture"
    export VX_EDITOR_PATH="$work/capture_editor.sh" VX_REAL_EDITOR="$bin/orvexnimbra3" \
           VX_CAPTURE="$work/capture"
    start_host run "$@"
    w=$(editor_window)
    sleep 1
    shot window
    keys Return
    sleep 2
    shot computed
}

started=$(date +%s)
case "$scenario" in
ok)
    edited_run
    keys ctrl+Return
    finish_host
    expect_rc 0
    "$bin/vxhost_check" edited "$image" "$trimap" "$work/run.tif" "$work/capture" || fail "the written layer is wrong"
    ;;
recovery)
    edited_run
    keys 4  # the KEEP view, where foreground recovery is offered
    sleep 1
    # One page step of the Recovery slider: a click on its groove, right of
    # the handle (window coordinates of the editor's layout).
    xdotool mousemove --window "$w" 130 871 click 1
    sleep 3
    shot recovered
    keys ctrl+Return
    finish_host
    expect_rc 0
    "$bin/vxhost_check" edited "$image" "$trimap" "$work/run.tif" "$work/capture" --recovered ||
        fail "the written layer is wrong"
    ;;
cancel)
    export VX_EDITOR_PATH="$bin/orvexnimbra3"
    start_host run
    editor_window >/dev/null
    sleep 1
    keys Return
    sleep 2
    keys Escape
    finish_host
    expect_rc 128
    grep -q '^alert:' "$work/run.out" && fail "an alert after Cancel: $(cat "$work/run.out")"
    "$bin/vxhost_check" same "$image" "$trimap" "$work/run.tif" || fail "Cancel changed the layer"
    ;;
refusals)
    export VX_EDITOR_PATH="$bin/orvexnimbra3"
    for case in no-transparency locked-transparency; do
        start_host "$case" "--$case"
        finish_host
        expect_rc 128
        case $case in
        no-transparency) text="Background layers cannot be used. Please create a duplicate layer." ;;
        *) text="Transparency is locked, please unclock the transparency." ;;
        esac
        grep -qF "alert: Cannot Proceed: $text [OK]" "$work/$case.out" || fail "no refusal for $case: $(cat "$work/$case.out")"
        grep -q '^wait window' "$work/$case.out" && fail "the editor was started for $case"
    done
    "$bin/vxhost_check" same "$image" "$trimap" "$work/locked-transparency.tif" || fail "a refusal changed the layer"
    ;;
killed)
    # The trace is the shared file; read what this run appends to it.
    trace=/tmp/vxtrace.txt
    if [ -e "$trace" ] && [ ! -O "$trace" ]; then fail "$trace belongs to another user; cannot read this run's trace"; fi
    before=$(wc -c <"$trace" 2>/dev/null || echo 0)
    export VXTRACE= VX_EDITOR_PATH="$bin/orvexnimbra3"
    start_host run
    w=$(editor_window)
    sleep 1
    editor_pid=$(xdotool getwindowpid "$w")
    kill -9 "$editor_pid"
    finish_host
    unset VXTRACE
    expect_rc 128
    tail -c +"$((before + 1))" "$trace" | grep -qF "VA-doStart() - Error: plug-in has crashed." ||
        fail "no crash line in $trace"
    "$bin/vxhost_check" same "$image" "$trimap" "$work/run.tif" || fail "the killed run changed the layer"
    ;;
companion)
    # The settings file the editor writes (on Cancel), with the companion's
    # announcement added: the plug-in stands aside, consumes the two keys
    # and keeps every byte the editor wrote; the replay with 'AtWt' false
    # then edits the layer and leaves no 'AtWt'.
    export VX_EDITOR_PATH="$bin/orvexnimbra3"
    start_host first
    editor_window >/dev/null
    sleep 1
    keys bracketright
    keys Escape
    finish_host
    expect_rc 128
    conf="$XDG_CONFIG_HOME/OrvexLabs/orvexnimbra3.conf"
    [ -s "$conf" ] || fail "the editor wrote no settings file"
    cp "$conf" "$work/editor.conf"
    id=${VX_COMPANION_ID:?the companion identifier is passed by the test}
    announce() {
        sed -i "s/^\[General\]\$/[General]\nAUTO_PLUGIN_EXISTS=true\nAUTO_PLUGIN_LISTENING_ID=$id/" "$conf"
        grep -q AUTO_PLUGIN_EXISTS "$conf" || fail "could not announce the companion"
    }
    announce
    # Standing aside must not start any editor: point at one that does not
    # exist (starting it would end on the crash path, result 128).
    export VX_EDITOR_PATH="$work/no-editor"
    start_host aside
    finish_host
    expect_rc 0
    cmp -s "$conf" "$work/editor.conf" || fail "the settings file changed beyond the two keys: $(diff "$work/editor.conf" "$conf")"
    grep -Eq '^descriptor: AtWg=true uuID=[0-9a-f-]{36}$' "$work/aside.out" || fail "no stand-aside descriptor: $(cat "$work/aside.out")"
    "$bin/vxhost_check" same "$image" "$trimap" "$work/aside.tif" || fail "standing aside changed the layer"
    # The replay, in a new host run where the companion announces itself
    # again.
    announce
    edited_run --descriptor AtWt=false
    keys ctrl+Return
    finish_host
    expect_rc 0
    grep -q '^descriptor:' "$work/run.out" || fail "no descriptor after the replay: $(cat "$work/run.out")"
    grep -q 'AtWt' "$work/run.out" && fail "the replay left AtWt: $(cat "$work/run.out")"
    grep -q AUTO_PLUGIN "$conf" && fail "the replay left the companion's keys: $(cat "$conf")"
    "$bin/vxhost_check" edited "$image" "$trimap" "$work/run.tif" "$work/capture" || fail "the replay's layer is wrong"
    ;;
*)
    fail "unknown scenario"
    ;;
esac
no_segments_left
echo "e2e $scenario: passed in $(($(date +%s) - started)) s"
