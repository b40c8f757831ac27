#!/usr/bin/env bash
# Runs every benchmark of a build tree, one after the other, and prints their
# `name: value unit` lines under a `# <program>` line each. The rack bench runs on a
# screen: on $DISPLAY when one is set, otherwise under xvfb-run, so that its editor
# figures include the repaints and the X server's own CPU.
#
#   tools/run-benches.sh [build-dir]     (default: build; a Release tree)
#
# Figures of a program that fails are followed by a line "error: <program> exited <code>"
# and the run goes on with the next; the script's exit code is then 1.
set -uo pipefail

tree="${1:-build}"
if [ ! -d "$tree/bench" ]; then
    echo "run-benches: no bench folder in $tree (build the tree first)" >&2
    exit 2
fi
cmake --build "$tree" --target bench || exit 2

screen=()
if [ -z "${DISPLAY:-}" ]; then
    if ! command -v xvfb-run > /dev/null; then
        echo "run-benches: no DISPLAY and no xvfb-run (package xvfb)" >&2
        exit 2
    fi
    screen=(xvfb-run -a -s "-screen 0 1600x1000x24")
fi

status=0
for program in "$tree"/bench/pw_*_bench; do
    [ -x "$program" ] || continue
    name="$(basename "$program")"
    echo "# $name"
    if [ "$name" = pw_rack_bench ]; then
        "${screen[@]}" "$program"
    else
        "$program"
    fi
    code=$?
    if [ "$code" -ne 0 ]; then
        echo "error: $name exited $code"
        status=1
    fi
done
exit "$status"
