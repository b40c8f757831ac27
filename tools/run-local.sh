#!/usr/bin/env bash
# Runs the standalone Patchwell against a local test service: the fake audio server and
# the fake web shop on loopback, a throw-away set of folders under <build>/local/, the
# stand-in artwork and the factory presets that offer the fake's dual-mono pair. Log in
# with the demo account printed at start; the fakes stop when the program exits.
#
#   bash tools/run-local.sh [--build DIR] [--keep] [--log] [--runs N] [--smoke [SECONDS]]
#
#   --build DIR   build tree holding the programs (default: build)
#   --keep        keep the run folder afterwards (default: removed)
#   --log         start with the program's log file on (desktop/Velmora.txt of the run folder)
#   --runs N      start the program N times in a row against the same fakes and folders,
#                 each after the previous one quit, to see what it keeps (default 1)
#   --smoke [S]   no user: wait until the window is up (at most S seconds, default 20),
#                 quit the program with SIGINT and exit with its status
#
# Without DISPLAY the whole run happens under xvfb-run. The programs can be named by
# PW_FAKE_AUDIO_SERVER, PW_FAKE_WEB_SHOP, PW_MAKE_STANDIN_ART and PW_STANDALONE.
set -euo pipefail

top="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
script="$top/tools/run-local.sh"
args=("$@")

build="$top/build"
keep=0
log=0
runs=1
smoke=0
smoke_seconds=20
while [ $# -gt 0 ]; do
    case "$1" in
        --build) [ $# -ge 2 ] || { echo "run-local: --build needs a folder" >&2; exit 2; }
                 build="$(cd "$2" && pwd)"; shift 2 ;;
        --keep) keep=1; shift ;;
        --log) log=1; shift ;;
        --runs) [ $# -ge 2 ] && [[ "$2" =~ ^[1-9][0-9]*$ ]] || { echo "run-local: --runs needs a count" >&2; exit 2; }
                runs="$2"; shift 2 ;;
        --smoke) smoke=1; shift
                 if [ $# -gt 0 ] && [[ "$1" =~ ^[0-9]+$ ]]; then smoke_seconds="$1"; shift; fi ;;
        -h|--help) sed -n '2,18p' "$script" | sed 's/^# \{0,1\}//'; exit 0 ;;
        *) echo "run-local: unknown argument $1 (see --help)" >&2; exit 2 ;;
    esac
done

# No display: run everything under a virtual one.
if [ -z "${DISPLAY:-}" ]; then
    if [ "${PW_LOCAL_UNDER_XVFB:-0}" = "1" ] || ! command -v xvfb-run > /dev/null; then
        echo "run-local: no DISPLAY and no xvfb-run (package xvfb)" >&2
        exit 1
    fi
    exec env PW_LOCAL_UNDER_XVFB=1 xvfb-run -a -s "-screen 0 1600x1000x24" bash "$script" "${args[@]}"
fi

find_standalone() {
    local candidate
    for candidate in "$build"/Client/Patchwell/Patchwell_artefacts/Standalone/Patchwell \
                     "$build"/Client/Patchwell/Patchwell_artefacts/*/Standalone/Patchwell; do
        if [ -x "$candidate" ]; then echo "$candidate"; return 0; fi
    done
    echo "$build/Client/Patchwell/Patchwell_artefacts/Standalone/Patchwell"
}

fake_audio="${PW_FAKE_AUDIO_SERVER:-$build/tests/peers/fake_audio_server}"
fake_shop="${PW_FAKE_WEB_SHOP:-$build/tests/peers/fake_web_shop}"
make_art="${PW_MAKE_STANDIN_ART:-$build/Client/Patchwell/resources/make_standin_art}"
standalone="${PW_STANDALONE:-$(find_standalone)}"
for program in "$fake_audio" "$fake_shop" "$make_art" "$standalone"; do
    if [ ! -x "$program" ]; then
        echo "run-local: $program is missing; build first: cmake -S . -B build -G Ninja && cmake --build build" >&2
        exit 1
    fi
done

demo_email="demo@patchwell.test"
demo_password="demo-password"
service_user="local-service"

mkdir -p "$build/local"
run="$(mktemp -d "$build/local/run.XXXXXX")"
audio_pid=""
shop_pid=""

# Stops one fake with SIGTERM; 1 when it had to be killed or failed.
stop_fake() {
    local pid="$1" name="$2" rc=0 i
    [ -n "$pid" ] || return 0
    kill -TERM "$pid" 2> /dev/null || true
    for i in $(seq 1 100); do
        kill -0 "$pid" 2> /dev/null || break
        sleep 0.1
    done
    if kill -0 "$pid" 2> /dev/null; then
        echo "run-local: $name did not stop, killing it" >&2
        kill -KILL "$pid" 2> /dev/null || true
        wait "$pid" 2> /dev/null || true
        return 1
    fi
    wait "$pid" 2> /dev/null || rc=$?
    if [ "$rc" -ne 0 ]; then
        echo "run-local: $name exited with status $rc" >&2
        return 1
    fi
    return 0
}

stop_fakes() {
    local failed=0
    stop_fake "$shop_pid" "fake web shop" || failed=1
    shop_pid=""
    stop_fake "$audio_pid" "fake audio server" || failed=1
    audio_pid=""
    return $failed
}

cleanup() {
    stop_fakes || true
    if [ "$keep" = "1" ]; then
        echo "run folder kept: $run"
    else
        rm -rf "$run"
    fi
}
trap cleanup EXIT
trap 'exit 130' INT
trap 'exit 143' TERM

# Waits until a fake prints its port on its first line.
read_port() {
    local out="$1" pid="$2" name="$3" i line
    for i in $(seq 1 200); do
        line="$(head -n 1 "$out" 2> /dev/null || true)"
        if [[ "$line" =~ ^[0-9]+$ ]]; then echo "$line"; return 0; fi
        if ! kill -0 "$pid" 2> /dev/null; then
            echo "run-local: $name exited at start:" >&2
            cat "$run/$(basename "$out" .out).err" >&2 || true
            return 1
        fi
        sleep 0.05
    done
    echo "run-local: $name printed no port" >&2
    return 1
}

common="$run/common"
app_dir="$common/Application Support/Velmora/Patchwell"
mkdir -p "$app_dir" "$run/user" "$run/desktop"

# The fake writes the factory presets for the rack it serves: its two UA_1176 units are
# offered as a dual-mono pair (the EQUIPMENT tab's "+" menu, "Dual Mono").
"$fake_audio" --factory-presets "$app_dir/presets.xml" > "$run/audio.out" 2> "$run/audio.err" &
audio_pid=$!
audio_port="$(read_port "$run/audio.out" "$audio_pid" "fake audio server")"

# A fresh service password per run; it never leaves the run folder.
service_password="$(od -An -tx1 -N16 /dev/urandom | tr -d ' \n')"
(umask 077 && printf '%s\n' "$service_password" > "$run/service-password")

"$fake_shop" --email "$demo_email" --password "$demo_password" \
    --service-user "$service_user" --service-password-file "$run/service-password" \
    --audio-host 127.0.0.1 --audio-port "$audio_port" > "$run/shop.out" 2> "$run/shop.err" &
shop_pid=$!
shop_port="$(read_port "$run/shop.out" "$shop_pid" "fake web shop")"

(umask 077 && printf '<?xml version="1.0" encoding="UTF-8"?>\n<service shopUrl="http://127.0.0.1:%s/" shopUser="%s" shopPassword="%s"/>\n' \
    "$shop_port" "$service_user" "$service_password" > "$app_dir/service.xml")
chmod 600 "$app_dir/service.xml" "$run/service-password"

"$make_art" "$top/tools/standin_art.txt" "$app_dir/Images" > "$run/art.log" 2>&1 || {
    echo "run-local: make_standin_art failed:" >&2
    cat "$run/art.log" >&2
    exit 1
}

if [ "$log" = "1" ]; then
    # A user.xml with only the log switch: the program adds every other setting.
    settings_dir="$run/user/Application Support/Velmora/Patchwell"
    mkdir -p "$settings_dir"
    printf '<?xml version="1.0" encoding="UTF-8"?>\n<user>\n  <settings logToFile="yes"/>\n</user>\n' \
        > "$settings_dir/user.xml"
fi

export PATCHWELL_COMMON_DIR="$common"
export PATCHWELL_USER_DIR="$run/user"
export PATCHWELL_DESKTOP_DIR="$run/desktop"
# The service file above is the only web-shop configuration of this run.
unset PATCHWELL_SHOP_URL PATCHWELL_SHOP_USER PATCHWELL_SHOP_PASSWORD
if [ "${PW_LOCAL_UNDER_XVFB:-0}" = "1" ]; then
    # Our own virtual display: keep the standalone's window settings out of the real home.
    mkdir -p "$run/home"
    export HOME="$run/home"
fi

echo "fake audio server: pid $audio_pid, port $audio_port"
echo "fake web shop: pid $shop_pid, port $shop_port"
echo "run folder: $run"
echo "log in with e-mail $demo_email and password $demo_password"
[ "$log" = "0" ] || echo "log file: $run/desktop/Velmora.txt"

if [ "$smoke" = "0" ]; then
    rc=0
    for n in $(seq 1 "$runs"); do
        [ "$runs" = "1" ] || echo "standalone: start $n of $runs"
        "$standalone" || { rc=$?; break; }
    done
    stop_fakes || { [ "$rc" -ne 0 ] || rc=1; }
    exit "$rc"
fi

# Smoke run: window up (or the time is over), then quit as the desktop would on Ctrl-C.
"$standalone" > "$run/standalone.log" 2>&1 &
app_pid=$!
window=0
deadline=$((SECONDS + smoke_seconds))
while [ "$SECONDS" -lt "$deadline" ] && kill -0 "$app_pid" 2> /dev/null; do
    if command -v xwininfo > /dev/null && xwininfo -root -tree 2> /dev/null | grep -q '"Patchwell"'; then
        window=1
        break
    fi
    sleep 0.2
done

# Let the start-up work (settings, web-shop calls) run for a moment with the window up.
settle=$((SECONDS + 2))
while [ "$window" = "1" ] && [ "$SECONDS" -lt "$settle" ] && kill -0 "$app_pid" 2> /dev/null; do
    sleep 0.2
done

rc=0
if ! kill -0 "$app_pid" 2> /dev/null; then
    wait "$app_pid" || rc=$?
    echo "run-local: the standalone ended by itself (status $rc):" >&2
    tail -n 40 "$run/standalone.log" >&2 || true
    [ "$rc" -ne 0 ] || rc=1
else
    [ "$window" = "1" ] && echo "standalone window is up" || echo "no window seen in $smoke_seconds s"
    kill -INT "$app_pid"
    for i in $(seq 1 150); do
        kill -0 "$app_pid" 2> /dev/null || break
        sleep 0.1
    done
    if kill -0 "$app_pid" 2> /dev/null; then
        echo "run-local: the standalone did not quit, killing it" >&2
        kill -KILL "$app_pid" 2> /dev/null || true
        wait "$app_pid" 2> /dev/null || true
        rc=1
    else
        wait "$app_pid" || rc=$?
        [ "$rc" -eq 0 ] || { echo "run-local: the standalone quit with status $rc:" >&2; tail -n 40 "$run/standalone.log" >&2 || true; }
    fi
fi

stop_fakes || { [ "$rc" -ne 0 ] || rc=1; }
echo "standalone status: $rc"
exit "$rc"
