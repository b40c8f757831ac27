#!/usr/bin/env bash
# The standalone program the user's way, on the silent device, against the local test
# service of tools/run-local.sh (started with --log --runs 3 --keep), driven through its
# window with xdotool:
#   1st start: skip the first-run survey and close the tour that follows it; type the
#              demo e-mail and password into the CONNECTION tab's fields, press
#              Connect, wait for the grant, press play, dismiss the "No Audio Sources"
#              notice, let it stream a few seconds, move the window, press the close button;
#   2nd start: the window opens where it was left, the saved processor state is restored,
#              the log names the audio device; open "Output Device..." and close the main
#              window as a window manager does, with the dialog still open;
#   3rd start: open the dialog again and quit with Ctrl-C (SIGINT).
# Every start must end with status 0 (run-local.sh starts the next one only then). On a failure a screenshot is left in the run folder
# (when ImageMagick's import is there) and the run folder is kept.
#
#   StandaloneRun.sh <run-local.sh> <build folder> <pw_close_window>
#
# Run it under a virtual display that keeps its atoms (CTest: xvfb-run -s "-noreset").
set -uo pipefail
run_local="$1"
build="$2"
closer="$3"

out="$(mktemp)"
run=""
rl_pid=""

fail() {
    echo "FAIL: $*" >&2
    if [ -n "$run" ] && [ -d "$run" ] && command -v import > /dev/null; then
        import -window root "$run/failure.png" 2> /dev/null && echo "screenshot: $run/failure.png" >&2
    fi
    echo "--- run-local output" >&2
    cat "$out" >&2
    if [ -n "$run" ] && [ -f "$run/desktop/Velmora.txt" ]; then
        echo "--- last log lines" >&2
        tail -n 30 "$run/desktop/Velmora.txt" >&2
    fi
    [ -n "$rl_pid" ] && kill -TERM "$rl_pid" 2> /dev/null
    rm -f "$out"
    exit 1
}

for tool in xdotool xwininfo; do
    command -v "$tool" > /dev/null || fail "$tool is missing (see tools/packages.txt)"
done
[ -n "${DISPLAY:-}" ] || fail "no DISPLAY: run under xvfb-run"
"$closer" --prepare || fail "cannot prepare the window-manager atoms"

# Waits (at most $2 seconds) until the command in $1 succeeds.
wait_until() {
    local what="$1" seconds="$2" deadline=$((SECONDS + $2))
    until eval "$what"; do
        [ "$SECONDS" -lt "$deadline" ] || return 1
        kill -0 "$rl_pid" 2> /dev/null || return 1
        sleep 0.2
    done
}

main_window() { xdotool search --onlyvisible --name '^Patchwell$' 2> /dev/null | head -n 1; }
dialog_window() { xdotool search --onlyvisible --name '^Audio Output Devices$' 2> /dev/null | head -n 1; }
log_has() { [ -f "$log" ] && grep -qF -- "$1" "$log"; }
# Whether the log lines of the second start (from its "session created" on) hold $1.
second_start_has() { [ -f "$log" ] && awk '/ session created/ { n++ } n >= 2' "$log" | grep -qF -- "$1"; }

# The main window of the current start, and where its editor lies on the screen.
find_window() {
    wait_until '[ -n "$(main_window)" ]' 60 || fail "no window at start $1"
    wid="$(main_window)"
    eval "$(xdotool getwindowgeometry --shell "$wid")"
    win_x="$X"
    win_y="$Y"
    win_w="$WIDTH"
    win_h="$HEIGHT"
    # The editor is 1330 × 900; the rest is the frame and the title bar above it.
    local side=$(((win_w - 1330) / 2))
    ed_x=$((win_x + side))
    ed_y=$((win_y + win_h - 900 - side))
}

# A click at a point of the editor (its own coordinates).
click_editor() {
    xdotool mousemove "$((ed_x + $1))" "$((ed_y + $2))" click 1
    sleep 0.3
}

type_into() {
    click_editor "$1" "$2"
    sleep 0.3
    xdotool type --delay 20 "$3"
    xdotool key Return
    sleep 0.3
}

open_device_dialog() {
    # "Output Device..." sits over the title bar, 200 pixels left of the window's right edge.
    xdotool mousemove "$((win_x + win_w - 200 + 55))" "$((win_y + 12))" click 1
    wait_until '[ -n "$(dialog_window)" ]' 20 || fail "the device dialog did not open at start $1"
}

# A home of its own: nothing of this run lands in the real one.
home="$(mktemp -d)"
trap 'rm -rf "$home"' EXIT
HOME="$home" bash "$run_local" --build "$build" --keep --log --runs 3 > "$out" 2>&1 &
rl_pid=$!

# run-local.sh generates the stand-in artwork first: CPU-bound, slow on a loaded machine.
wait_until 'grep -q "^run folder: " "$out"' 180 || fail "run-local.sh did not start"
run="$(sed -n 's/^run folder: //p' "$out")"
log="$run/desktop/Velmora.txt"
settings_dir="$run/user/Application Support/Velmora/Patchwell"
properties="$settings_dir/app.settings"
email="$(sed -n 's/^log in with e-mail \([^ ]*\) and password .*$/\1/p' "$out")"
password="$(sed -n 's/^log in with e-mail [^ ]* and password \(.*\)$/\1/p' "$out")"
[ -n "$email" ] && [ -n "$password" ] || fail "no demo account printed"

#---- 1st start: log in, connect, stream, move, close ---------------------------------
find_window 1
wait_until 'log_has " audio device: "' 20 || fail "the log does not say which audio device is in use"
grep -q ' audio device: Silent / Silent Output' "$log" \
    || echo "note: a sound card is present; the run uses $(grep -m1 ' audio device: ' "$log")"
wait_until 'grep -q "<serverInfo" "$settings_dir/user.xml" 2> /dev/null' 20 || fail "no server list arrived"
sleep 1

# A first run asks where the user heard of the service: Escape answers "Skip"; the
# guided tour that follows closes with its cross (the tour's first step lies at 200, 140,
# its cross 37 pixels in from the right).
xdotool key Escape
sleep 0.5
click_editor 523 155
wait_until 'grep -q "showWizard=\"no\"" "$settings_dir/user.xml" 2> /dev/null' 10 || fail "the first-run survey and tour did not close"

# CONNECTION tab (tab content at 25, 51 of the editor): e-mail and password fields,
# then Connect below the format box and one rack button per server (22 pixels each).
# The number of rack buttons is the tab's business: try from below, where a miss lands
# on the status line or the graphs, until the log says Connect was pressed.
type_into 270 153 "$email"
type_into 270 188 "$password"
for racks in 6 5 4 3 2 1; do
    click_editor 240 $((51 + 304 + (racks - 1) * 22 + 20 + 25 + 15))
    sleep 0.5
    log_has " connect button pressed" && break
done
wait_until 'log_has " connect button pressed"' 5 || fail "Connect was not pressed"
wait_until 'log_has " conn rsp, granted: 1"' 30 || fail "no connection granted"

# Play (bottom row, right of stop), then the notice about unrouted sources: its OK button
# lies 135, 65 from the window's centre (a 400 × 200 overlay).
sleep 1
click_editor 352 879
wait_until 'log_has " backoff, ms: "' 10 || fail "playback did not start"
sleep 1
xdotool mousemove "$((win_x + win_w / 2 + 135))" "$((win_y + win_h / 2 + 65))" click 1
blocks_before="$(wc -l < "$log")"
sleep 5
[ "$(wc -l < "$log")" -gt "$blocks_before" ] || fail "nothing happened while streaming"
log_has "exception" && fail "an exception was logged while streaming"

xdotool windowmove "$wid" 150 50
sleep 0.5
# The close button: the right end of the title bar.
xdotool mousemove "$((150 + win_w - 18))" "$((50 + 13))" click 1
wait_until 'grep -q "^standalone: start 2 of 3$" "$out"' 30 || fail "the first start did not end (with status 0)"

grep -q 'name="windowX" val="150"' "$properties" || fail "windowX not stored"
grep -q 'name="windowY" val="50"' "$properties" || fail "windowY not stored"
grep -q 'name="shouldMuteInput" val="1"' "$properties" || fail "shouldMuteInput not stored"
grep -q 'name="audioSetup"' "$properties" || fail "audioSetup not stored"
grep -q 'name="filterState" val="[0-9]*\.' "$properties" || fail "no processor state stored"
for secret in "$email" "$password"; do
    grep -qF "$secret" "$properties" && fail "the properties file holds the log-in"
done

#---- 2nd start: state and place come back; close with the dialog open ----------------
find_window 2
[ "$win_x" = "150" ] && [ "$win_y" = "50" ] || fail "the window opened at $win_x,$win_y, not where it was left"
wait_until 'second_start_has " audio device: "' 20 || fail "the second start did not log its audio device"
wait_until 'second_start_has " setStateInformation"' 20 || fail "the second start did not restore the saved state"

open_device_dialog 2
"$closer" "$wid" || fail "cannot send the close request"
wait_until 'grep -q "^standalone: start 3 of 3$" "$out"' 30 || fail "the second start did not end (with status 0)"

#---- 3rd start: Ctrl-C with the dialog open ------------------------------------------
find_window 3
open_device_dialog 3
app_pid="$(xdotool getwindowpid "$wid")"
[ -n "$app_pid" ] || fail "no process id on the window"
kill -INT "$app_pid"
wait_until '! kill -0 "$rl_pid" 2> /dev/null' 60 || true
if kill -0 "$rl_pid" 2> /dev/null; then
    fail "run-local.sh did not end after the last start"
fi
rc=0
wait "$rl_pid" || rc=$?
rl_pid=""
[ "$rc" -eq 0 ] || fail "run-local.sh ended with status $rc (a start failed)"

cat "$out"
rm -rf "$run"
rm -f "$out"
echo "PASS"
