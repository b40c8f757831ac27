#!/usr/bin/env bash
# Installs what is missing, builds everything, runs every test with CTest, then builds
# the session, file manager and plug-in host tests again under AddressSanitizer,
# ThreadSanitizer and UndefinedBehaviorSanitizer and runs those, the host stress test
# under AddressSanitizer too (set PW_SKIP_SANITIZERS=1 to leave the sanitizer trees out),
# and builds the fuzz tree and runs every fuzz target for a short fixed number of
# inputs (PW_SKIP_FUZZ=1 leaves it out; PW_FUZZ_RUNS sets the number, default 500).
set -euo pipefail
top="$(cd "$(dirname "$0")/.." && pwd)"
cd "$top"
bash tools/install-deps.sh
jobs="$(nproc)"
status=0

cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo
cmake --build build -j "$jobs"

if [ "${PW_SKIP_SANITIZERS:-0}" != "1" ]; then
    for san in address thread undefined; do
        tree="build-$san"
        cmake -S . -B "$tree" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DPW_SANITIZER=$san
        cmake --build "$tree" -j "$jobs" --target pw_core_session_tests pw_plugin_host_tests \
            pw_files_download_tests pw_files_file_operations_tests
        # The session tests run with leak checking. In the host test, which loads and
        # unloads the plug-in module, LeakSanitizer's exit-time scan itself crashes, so
        # that one runs with address checking only.
        (cd "$tree" && ASAN_OPTIONS=detect_leaks=1 TSAN_OPTIONS=halt_on_error=1 \
            UBSAN_OPTIONS=halt_on_error=1:print_stacktrace=1 \
            ctest --output-on-failure --timeout 900 \
            -R '^(pw_core_session_tests|pw_files_download_tests|pw_files_file_operations_tests)$') || status=1
        (cd "$tree" && ASAN_OPTIONS=detect_leaks=0 TSAN_OPTIONS=halt_on_error=1 \
            UBSAN_OPTIONS=halt_on_error=1:print_stacktrace=1 \
            ctest --output-on-failure --timeout 900 -R '^pw_plugin_host_tests$') || status=1
    done

    # The host stress test through the VST3 built with AddressSanitizer (without the
    # exit-time leak scan, as for the host test above).
    cmake --build build-address -j "$jobs" --target pw_plugin_stress_tests
    (cd build-address && ASAN_OPTIONS=detect_leaks=0 \
        ctest --output-on-failure --timeout 900 -R '^pw_plugin_stress_tests$') || status=1
fi

# Fuzz targets (clang, libFuzzer, AddressSanitizer + UndefinedBehaviorSanitizer), each
# from its committed seeds for a short fixed number of inputs.
if [ "${PW_SKIP_FUZZ:-0}" != "1" ]; then
    bash tools/run-fuzz.sh --runs "${PW_FUZZ_RUNS:-500}" --parallel 4 || status=1
fi

cd build
ctest --output-on-failure -j "$jobs" --timeout 600 || status=1
exit $status
