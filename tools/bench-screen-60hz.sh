#!/usr/bin/env bash
# Runs a command on a 60 Hz screen, as a desktop gives one (run as root):
#
#   bash tools/bench-screen-60hz.sh tools/run-benches.sh build-release
#
# Xvfb reports no refresh rate, and JUCE then runs each window's vertical blank at
# 100 Hz; a desktop's screen runs it at its own rate, mostly 60 Hz. This starts an X
# server with the dummy driver and one 59.87 Hz mode (bench-screen-60hz.conf) on a free
# display, gives its root window the work area a desktop's window manager sets (JUCE
# reads the screens' modes only where there is one), runs the command with DISPLAY
# set to it and stops the server afterwards.
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
[ $# -gt 0 ] || { echo "bench-screen-60hz: give the command to run" >&2; exit 2; }
command -v Xorg > /dev/null || { echo "bench-screen-60hz: no Xorg (packages xserver-xorg-core, xserver-xorg-video-dummy)" >&2; exit 2; }

n=78
while [ -e "/tmp/.X11-unix/X$n" ] || [ -e "/tmp/.X$n-lock" ]; do n=$((n + 1)); done
log="$(mktemp)"
Xorg ":$n" -noreset -nolisten tcp -config "$here/bench-screen-60hz.conf" -logfile "$log" > /dev/null 2>&1 &
server=$!
trap 'kill "$server" 2> /dev/null || true; wait "$server" 2> /dev/null || true; rm -f "$log"' EXIT

for _ in $(seq 100); do
    DISPLAY=":$n" xprop -root > /dev/null 2>&1 && break
    kill -0 "$server" 2> /dev/null || { echo "bench-screen-60hz: the X server did not start:" >&2; cat "$log" >&2; exit 1; }
    sleep 0.1
done
DISPLAY=":$n" xprop -root -f _NET_WORKAREA 32c -set _NET_WORKAREA "0, 0, 1600, 1000"
DISPLAY=":$n" "$@"
