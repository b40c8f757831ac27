#!/usr/bin/env bash
# Installs what is missing, builds everything, runs every test with CTest, then builds
# the session, file manager and plug-in host tests again under AddressSanitizer and ThreadSanitizer
# and runs those (set PW_SKIP_SANITIZERS=1 to leave the sanitizer trees out).
set -euo pipefail
top="$(cd "$(dirname "$0")/.." && pwd)"
cd "$top"
bash tools/install-deps.sh
jobs="$(nproc)"
status=0

cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo
cmake --build build -j "$jobs"

if [ "${PW_SKIP_SANITIZERS:-0}" != "1" ]; then
    for san in address thread; do
        tree="build-$san"
        cmake -S . -B "$tree" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DPW_SANITIZER=$san
        cmake --build "$tree" -j "$jobs" --target pw_core_session_tests pw_plugin_host_tests \
            pw_files_download_tests pw_files_file_operations_tests
        # The session tests run with leak checking. In the host test, which loads and
        # unloads the plug-in module, LeakSanitizer's exit-time scan itself crashes, so
        # that one runs with address checking only.
        (cd "$tree" && ASAN_OPTIONS=detect_leaks=1 TSAN_OPTIONS=halt_on_error=1 \
            ctest --output-on-failure --timeout 900 \
            -R '^(pw_core_session_tests|pw_files_download_tests|pw_files_file_operations_tests)$') || status=1
        (cd "$tree" && ASAN_OPTIONS=detect_leaks=0 TSAN_OPTIONS=halt_on_error=1 \
            ctest --output-on-failure --timeout 900 -R '^pw_plugin_host_tests$') || status=1
    done
fi

if [ "${PW_SKIP_SANITIZERS:-0}" != "1" ]; then
    # Every metered panel built from its exact parameter list and from one entry fewer
    # (the constructor throws std::out_of_range), with leak checking, in the address tree.
    cmake --build build-address -j "$jobs" --target pw_rack_metered_panel_tests
    (cd build-address && ASAN_OPTIONS=detect_leaks=1 ctest --output-on-failure --timeout 900 \
        -R '^pw_rack_metered_panel_tests$') || status=1
fi

cd build
ctest --output-on-failure -j "$jobs" --timeout 600 || status=1
exit $status
