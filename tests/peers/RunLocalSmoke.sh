#!/usr/bin/env bash
# Runs tools/run-local.sh --smoke without a display and checks that the standalone came
# up and quit with status 0, that both fakes were stopped, and what the run folder held:
# the service file (owner-only, pointing at the fake shop), the factory presets with the
# fake's dual-mono pair and the stand-in artwork.
#
#   RunLocalSmoke.sh <run-local.sh> <build folder>
set -uo pipefail
run_local="$1"
build="$2"

fail() {
    echo "FAIL: $*" >&2
    [ -n "${run:-}" ] && [ -d "$run" ] && rm -rf "$run"
    exit 1
}

out="$(mktemp)"
trap 'rm -f "$out"' EXIT

rc=0
env -u DISPLAY bash "$run_local" --build "$build" --smoke 30 --keep > "$out" 2>&1 || rc=$?
cat "$out"

run="$(sed -n 's/^run folder kept: //p' "$out")"
[ "$rc" -eq 0 ] || fail "run-local.sh exited with status $rc"
[ -n "$run" ] && [ -d "$run" ] || fail "no run folder reported"

for name in "fake audio server" "fake web shop"; do
    pid="$(sed -n "s/^$name: pid \([0-9]*\), port [0-9]*$/\1/p" "$out")"
    [ -n "$pid" ] || fail "$name: no pid reported"
    # A stopped fake has no process left, or at most a zombie of a finished parent.
    if kill -0 "$pid" 2> /dev/null && [ "$(ps -o stat= -p "$pid" | cut -c1)" != "Z" ]; then
        fail "$name (pid $pid) still runs"
    fi
done

if command -v xwininfo > /dev/null; then
    grep -q '^standalone window is up$' "$out" || fail "the standalone's window never appeared"
fi
grep -q '^standalone status: 0$' "$out" || fail "the standalone did not quit with status 0"

shop_port="$(sed -n 's/^fake web shop: pid [0-9]*, port \([0-9]*\)$/\1/p' "$out")"
service="$run/common/Application Support/Velmora/Patchwell/service.xml"
[ -f "$service" ] || fail "no service.xml"
[ "$(stat -c %a "$service")" = "600" ] || fail "service.xml is not owner-only"
grep -q "shopUrl=\"http://127.0.0.1:$shop_port/\"" "$service" || fail "service.xml does not point at the fake shop"
password="$(sed -n 's/.*shopPassword="\([^"]*\)".*/\1/p' "$service")"
[ "${#password}" -ge 16 ] || fail "service password too short"
grep -qF "$password" "$out" && fail "the service password was printed"

presets="$run/common/Application Support/Velmora/Patchwell/presets.xml"
grep -q '<Pair left="[0-9]*" right="[0-9]*"/>' "$presets" 2> /dev/null || fail "no factory presets offering a dual-mono pair"

images="$run/common/Application Support/Velmora/Patchwell/Images"
[ -n "$(find "$images" -type f -name '*.png' -print -quit 2> /dev/null)" ] || fail "no stand-in artwork"

rm -rf "$run"
echo "PASS"
