#!/usr/bin/env bash
# Builds the fuzz tree (clang, libFuzzer, AddressSanitizer + UndefinedBehaviorSanitizer)
# and runs fuzz targets from their committed seeds.
#
#   tools/run-fuzz.sh [--tree DIR] [--runs N | --seconds S] [--parallel K] [--no-build]
#                     [--fork] [--write-seeds] [TARGET ...]
#
# TARGET is a program name (fuzz_frame_reader) or its short name (frame_reader); none
# means every target. --seconds stops each target after S seconds (CI: 60, every target
# side by side), --runs after N inputs; with neither, each runs until stopped (Ctrl-C).
# --parallel runs K targets at once (default 1). New inputs a run finds go to
# DIR/corpus/<Name>/ (the committed seeds in fuzz/corpus/<Name>/ are only read, and a
# run goes on from what earlier runs left there); crashes, leaks and undefined behaviour
# stop the target and leave DIR/crash-* files. Each target prints one line
# "fuzz_<name>: <runs> runs, <rate> runs/s, peak <rss> MB" at its end; the lines are
# also added to DIR/fuzz-figures.txt. Inputs a run found that once failed are kept as
# fuzz/corpus/<Name>/found-* (they stay when the seeds are written anew). --write-seeds
# writes each target's seeds anew into fuzz/corpus/<Name>/ and runs nothing.
#
# --fork runs each target in libFuzzer's fork mode: the inputs run in child processes of
# at most five minutes each, and the parent merges what they find into the corpus and
# stops at the first failure. AddressSanitizer keeps some memory for every thread a
# process ever started, and the frame reader and companion listener targets start a
# reader thread for each input (one connection each), so in one process their memory
# grows with the inputs run (some 200 bytes an input) while the product's does not; a
# child process of limited life gives it back. The peak is then the largest child's,
# sampled every 5 s into DIR/fuzz-<name>-rss.txt (seconds, MB). Fork mode skips a seed
# that fails in its first pass instead of stopping, so the short runs (CI) do without it.
#
# A long run, every target for two hours, side by side and below everything else:
#   nice -n 19 bash tools/run-fuzz.sh --seconds 7200 --parallel "$(nproc)" --fork
set -euo pipefail
top="$(cd "$(dirname "$0")/.." && pwd)"
tree="$top/build-fuzz"
runs=""
seconds=""
parallel=1
build=1
write_seeds=0
fork=0
targets=()
while [ $# -gt 0 ]; do
    case "$1" in
        --tree) tree="$(realpath -m "$2")"; shift 2 ;;
        --runs) runs="$2"; shift 2 ;;
        --seconds) seconds="$2"; shift 2 ;;
        --parallel) parallel="$2"; shift 2 ;;
        --no-build) build=0; shift ;;
        --fork) fork=1; shift ;;
        --write-seeds) write_seeds=1; shift ;;
        -h|--help) sed -n '2,32p' "$0"; exit 0 ;;
        *) targets+=("${1#fuzz_}"); shift ;;
    esac
done

if [ "$build" = 1 ]; then
    cmake -S "$top" -B "$tree" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
        -DCMAKE_C_COMPILER=clang-14 -DCMAKE_CXX_COMPILER=clang++-14 -DPW_FUZZ=ON >/dev/null
    if [ ${#targets[@]} -eq 0 ]; then
        cmake --build "$tree" --target fuzz
    else
        cmake --build "$tree" --target "${targets[@]/#/fuzz_}"
    fi
fi

# CamelCase corpus folder of a target: frame_reader -> FrameReader
corpus_name() { echo "$1" | sed -E 's/(^|_)([a-z0-9])/\U\2/g'; }

if [ ${#targets[@]} -eq 0 ]; then
    for f in "$top"/fuzz/*Fuzzer.cpp; do
        stem="$(basename "$f" Fuzzer.cpp)"
        targets+=("$(echo "$stem" | sed -E 's/([a-z0-9])([A-Z])/\1_\2/g' | tr '[:upper:]' '[:lower:]')")
    done
fi

if [ "$write_seeds" = 1 ]; then
    for t in "${targets[@]}"; do
        dir="$top/fuzz/corpus/$(corpus_name "$t")"
        mkdir -p "$dir" && find "$dir" -type f ! -name "found-*" -delete
        PW_FUZZ_WRITE_SEEDS="$dir" "$tree/fuzz/fuzz_$t"
        echo "fuzz_$t: $(ls "$dir" | wc -l) seeds in ${dir#$top/}"
    done
    exit 0
fi

figures="$tree/fuzz-figures.txt"
echo "# $(date -u '+%Y-%m-%d %H:%M') ${runs:+-runs=$runs }${seconds:+-max_total_time=$seconds}" >> "$figures"
limit=()
[ -n "$runs" ] && limit+=("-runs=$runs")
[ -n "$seconds" ] && limit+=("-max_total_time=$seconds")

run_one() {
    local t="$1" name dir work log rc
    name="$(corpus_name "$t")"
    dir="$top/fuzz/corpus/$name"
    work="$tree/corpus/$name"
    log="$tree/fuzz-$t.log"
    mkdir -p "$work"
    # Inputs as long as the longest committed seed (a whole saved plug-in state is some
    # 92 KB), and never less than 64 KB.
    local max_len=65536 longest
    longest="$(find "$dir" -type f -printf '%s\n' 2>/dev/null | sort -n | tail -1)"
    [ -n "$longest" ] && [ "$longest" -gt "$max_len" ] && max_len="$longest"
    rc=0
    local mode=() sampler="" rss="$tree/fuzz-$t-rss.txt" began=$SECONDS
    if [ "$fork" = 1 ]; then
        mode=(-fork=1)
        : >"$rss"
        # The largest resident size of the target's processes, every 5 s.
        (while sleep 5; do
             m="$(ps -C "fuzz_$t" -o rss= | sort -n | tail -1)"
             [ -n "$m" ] && echo "$((SECONDS - began)) $((m / 1024))" >>"$rss"
         done) &
        sampler=$!
    fi
    (cd "$tree" && ASAN_OPTIONS=detect_leaks=1:allocator_may_return_null=1 \
        UBSAN_OPTIONS=halt_on_error=1:print_stacktrace=1 \
        "$tree/fuzz/fuzz_$t" "${limit[@]}" "${mode[@]}" -timeout=60 -rss_limit_mb=4096 -max_len="$max_len" \
            -print_final_stats=1 "$work" "$dir") >"$log" 2>&1 || rc=$?
    local total rate peak
    if [ -n "$sampler" ]; then
        kill "$sampler" 2>/dev/null || true
        wait "$sampler" 2>/dev/null || true
        # The parent's last progress line: "#<runs>: cov: ... time: <s>s job: ..."
        total="$(sed -n 's/^#\([0-9]*\): cov:.*/\1/p' "$log" | tail -1)"
        local took
        took="$(sed -n 's/^#[0-9]*: cov:.* time: \([0-9]*\)s job:.*/\1/p' "$log" | tail -1)"
        [ -n "$total" ] && [ "${took:-0}" -gt 0 ] && rate=$((total / took))
        peak="$(sort -k2 -n "$rss" | tail -1 | cut -d' ' -f2)"
    else
        total="$(sed -n 's/^stat::number_of_executed_units: *//p' "$log" | tail -1)"
        rate="$(sed -n 's/^stat::average_exec_per_sec: *//p' "$log" | tail -1)"
        peak="$(sed -n 's/^stat::peak_rss_mb: *//p' "$log" | tail -1)"
    fi
    if [ "$rc" != 0 ]; then
        echo "fuzz_$t: FAILED (exit $rc) after ${total:-?} runs; see $log" | tee -a "$figures"
        grep -E '^(==[0-9]+==ERROR|SUMMARY|fuzz check failed|.*runtime error)' "$log" | head -5 || true
        return 1
    fi
    echo "fuzz_$t: ${total:-0} runs, ${rate:-0} runs/s, peak ${peak:-?} MB" | tee -a "$figures"
}

status=0
pids=()
for t in "${targets[@]}"; do
    run_one "$t" &
    pids+=("$!")
    if [ ${#pids[@]} -ge "$parallel" ]; then
        wait "${pids[0]}" || status=1
        pids=("${pids[@]:1}")
    fi
done
for p in "${pids[@]}"; do
    wait "$p" || status=1
done
exit $status
