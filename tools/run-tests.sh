#!/usr/bin/env bash
# Installs what is missing, builds everything in a Release tree (build-release), runs
# every test there with CTest, then builds the session, file manager, control batching and
# plug-in host tests again in two sanitizer trees, AddressSanitizer with
# UndefinedBehaviorSanitizer (build-address) and ThreadSanitizer (build-thread), and runs
# those and the host stress test there, and others in build-address only (set
# PW_SKIP_SANITIZERS=1 to leave the sanitizer trees out), and builds the fuzz
# tree and runs every fuzz target from its committed seeds, side by side on the machine's
# cores, each for a fixed time (PW_FUZZ_SECONDS, default 60) or, with PW_FUZZ_RUNS
# set, for that many inputs (PW_SKIP_FUZZ=1 leaves it out).
set -euo pipefail
top="$(cd "$(dirname "$0")/.." && pwd)"
cd "$top"
bash tools/install-deps.sh
jobs="$(nproc)"
status=0
started=$SECONDS
# step <what>: one line with the minutes the run has taken so far.
step() { echo "== $(( (SECONDS - started) / 60 )) min: $*"; }

# The tree that runs the whole suite is built the way users build it: Release (-O3).
# Line tables are added for readable failure reports (-g1 leaves the generated code as
# it is and costs far less to compile and link than full debug information), so this
# one tree also serves where RelWithDebInfo used to, and a fault that only the
# optimiser brings out fails here rather than in a user's build.
tested=build-release
cmake -S . -B "$tested" -G Ninja -DCMAKE_BUILD_TYPE=Release \
    -DCMAKE_CXX_FLAGS_RELEASE="-O3 -DNDEBUG -g1" -DCMAKE_C_FLAGS_RELEASE="-O3 -DNDEBUG -g1"
step "building $tested"
cmake --build "$tested" -j "$jobs"

# Sanitizer trees: -O1 with line tables, the level the sanitizers are made for (the
# framework's largest module takes a third of its -O2 time to compile with the checks,
# and it alone was the length of the tree's build); the stand-in art comes from the
# Release tree's tool. Each tree builds only the programs it runs, all in one build,
# then runs them four at a time.
#   - the session, its shared web-shop job pool, file manager and control batching;
#   - the framed link (a dial stopped from another thread, many writers at once) and the
#     web-shop client (requests cancelled from another thread);
#   - server files: the upload and capture threads and their round trips through a
#     granted session;
#   - the EQUIPMENT tab: its components against a granted session (a rack tree changed
#     on a host thread, the session's rack work on the message thread) and the editor
#     test that streams while the balance runs;
#   - captures of live sources: the audio thread pushing into the DAW stream while the
#     message thread replaces and drops streams, and the companion forwarding feeding
#     them;
#   - the plug-in host test, which loads and unloads the plug-in module: LeakSanitizer's
#     exit-time scan itself crashes there, so it runs without leak checking;
#   - the host stress test through both VST3s (no exit-time leak scan, as above): the
#     plug-ins' own message threads run their timers while the host makes instances.
# In build-thread only:
#   - the stream channels: the audio thread writing its input into the receive rings and
#     reading them while the "Session" thread queues records and decodes.
# In build-address only:
#   - the wire helpers: outside text and XML that the framework's parsers would read
#     past the end of;
#   - the panel of every table, whatever its family, built from its exact parameter list
#     and from one entry fewer (the constructor throws std::out_of_range) and driven
#     parameter by parameter, and the metered, classic and limiter panels', BB_HGQ's and
#     the reverbs' own parts, with leak checking;
#   - the standalone quitting with its device dialog open (each way a quit arrives) and
#     the plug-in holder: a dialog that outlived the device manager shows here; the
#     holder's and the file tree's saved texts and app.settings, which the framework's
#     XML reader would read past the end of.
both_leaks=(pw_core_session_tests pw_core_job_pool_tests pw_core_watchdog_timer_tests pw_files_download_tests pw_files_file_operations_tests
            pw_common_framing_tests pw_core_web_shop_tests
            pw_rack_control_mgr_tests pw_rack_panel_session_tests
            pw_files_upload_tests pw_files_capture_stream_tests pw_core_session_files_tests
            pw_rack_rack_view_tests pw_editor_equip_tab_tests
            pw_core_session_capture_tests pw_sources_forwarding_tests)
both_no_leaks=(pw_plugin_host_tests pw_plugin_stress_tests)
thread_leaks=(pw_core_channel_tests)
address_leaks=(pw_common_wire_tests pw_rack_panel_tests pw_rack_metered_panel_tests pw_rack_limiter_panel_tests pw_rack_reverb_tests
               pw_rack_hgq_panel_tests pw_rack_classic_strip_panel_tests pw_rack_panel_binding_tests
               pw_standalone_app_tests pw_standalone_plugin_holder_tests pw_files_views_file_tree_view_tests)
# The standalone application's program runs as one test per way a quit arrives.
declare -A ctest_names=([pw_standalone_app_tests]='pw_standalone_app_.*_tests')

# run_sanitized <tree> <leak checking 0|1> <programs...>: their tests, four at a time.
run_sanitized() {
    local tree=$1 leaks=$2 names=() n
    shift 2
    for n in "$@"; do names+=("${ctest_names[$n]:-$n}"); done
    local regex
    regex="^($(IFS='|'; echo "${names[*]}"))\$"
    (cd "$tree" && ASAN_OPTIONS=detect_leaks=$leaks TSAN_OPTIONS=halt_on_error=1 \
        UBSAN_OPTIONS=halt_on_error=1:print_stacktrace=1 \
        ctest --output-on-failure --timeout 900 -j 4 -R "$regex") || status=1
}

if [ "${PW_SKIP_SANITIZERS:-0}" != "1" ]; then
    # One tree checks addresses and undefined behaviour together (each costs a full
    # build of the framework and the plug-in), the other threads.
    for san in address,undefined thread; do
        tree="build-${san%%,*}"
        step "sanitizer tree $tree ($san)"
        cmake -S . -B "$tree" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DPW_SANITIZER=$san \
            -DCMAKE_CXX_FLAGS_RELWITHDEBINFO="-O1 -g1 -DNDEBUG" -DCMAKE_C_FLAGS_RELWITHDEBINFO="-O1 -g1 -DNDEBUG" \
            -DPW_STANDIN_ART_TOOL_PATH="$top/$tested/Client/Patchwell/resources/make_standin_art"
        leaks=("${both_leaks[@]}")
        no_leaks=("${both_no_leaks[@]}")
        if [ "$tree" = build-address ]; then
            leaks+=("${address_leaks[@]}")
        else
            leaks+=("${thread_leaks[@]}")
        fi
        if cmake --build "$tree" -j "$jobs" --target "${leaks[@]}" "${no_leaks[@]}"; then
            step "running in $tree"
            run_sanitized "$tree" 1 "${leaks[@]}"
            run_sanitized "$tree" 0 "${no_leaks[@]}"
        else
            status=1
        fi
    done
fi

# Fuzz targets (clang, libFuzzer, AddressSanitizer + UndefinedBehaviorSanitizer), each
# from its committed seeds, as many at once as there are cores, for a fixed time: every
# input once found failing is replayed, and the run goes as far as the machine gets in
# that time (the long runs of the notes go further).
if [ "${PW_SKIP_FUZZ:-0}" != "1" ]; then
    step "fuzz tree"
    if [ -n "${PW_FUZZ_RUNS:-}" ]; then
        bash tools/run-fuzz.sh --runs "$PW_FUZZ_RUNS" --parallel "$jobs" || status=1
    else
        bash tools/run-fuzz.sh --seconds "${PW_FUZZ_SECONDS:-60}" --parallel "$jobs" || status=1
    fi
fi

step "the whole suite in $tested"
cd "$tested"
ctest --output-on-failure -j "$jobs" --timeout 600 || status=1
step "done (status $status)"
exit $status
