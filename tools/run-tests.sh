#!/usr/bin/env bash
# Installs what is missing, builds everything in a Release tree (build-release), runs
# every test there with CTest, then builds the session, file manager, control batching and
# plug-in host tests again under AddressSanitizer and ThreadSanitizer and runs those (set
# PW_SKIP_SANITIZERS=1 to leave the sanitizer trees out).
set -euo pipefail
top="$(cd "$(dirname "$0")/.." && pwd)"
cd "$top"
bash tools/install-deps.sh
jobs="$(nproc)"
status=0

# The tree that runs the whole suite is built the way users build it: Release (-O3).
# Debug information is added for readable failure reports (-g leaves the generated
# code as it is), so this one tree also serves where RelWithDebInfo used to, and a
# fault that only the optimiser brings out fails here rather than in a user's build.
tested=build-release
cmake -S . -B "$tested" -G Ninja -DCMAKE_BUILD_TYPE=Release \
    -DCMAKE_CXX_FLAGS_RELEASE="-O3 -DNDEBUG -g" -DCMAKE_C_FLAGS_RELEASE="-O3 -DNDEBUG -g"
cmake --build "$tested" -j "$jobs"

if [ "${PW_SKIP_SANITIZERS:-0}" != "1" ]; then
    for san in address thread; do
        tree="build-$san"
        cmake -S . -B "$tree" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DPW_SANITIZER=$san
        cmake --build "$tree" -j "$jobs" --target pw_core_session_tests pw_plugin_host_tests \
            pw_files_download_tests pw_files_file_operations_tests \
            pw_rack_control_mgr_tests pw_rack_panel_session_tests
        # The session tests run with leak checking. In the host test, which loads and
        # unloads the plug-in module, LeakSanitizer's exit-time scan itself crashes, so
        # that one runs with address checking only.
        (cd "$tree" && ASAN_OPTIONS=detect_leaks=1 TSAN_OPTIONS=halt_on_error=1 \
            ctest --output-on-failure --timeout 900 \
            -R '^(pw_core_session_tests|pw_files_download_tests|pw_files_file_operations_tests|pw_rack_control_mgr_tests|pw_rack_panel_session_tests)$') || status=1
        (cd "$tree" && ASAN_OPTIONS=detect_leaks=0 TSAN_OPTIONS=halt_on_error=1 \
            ctest --output-on-failure --timeout 900 -R '^pw_plugin_host_tests$') || status=1
    done
fi

# Server files: the upload and capture threads, and their round trips through a granted
# session, under both sanitizers.
if [ "${PW_SKIP_SANITIZERS:-0}" != "1" ]; then
    for san in address thread; do
        tree="build-$san"
        cmake --build "$tree" -j "$jobs" --target pw_files_upload_tests pw_files_capture_stream_tests \
            pw_core_session_files_tests
        (cd "$tree" && ASAN_OPTIONS=detect_leaks=1 TSAN_OPTIONS=halt_on_error=1 \
            ctest --output-on-failure --timeout 900 \
            -R '^(pw_files_upload_tests|pw_files_capture_stream_tests|pw_core_session_files_tests)$') || status=1
    done
fi

# Captures of live sources: the audio thread pushing into the DAW stream while the
# message thread replaces and drops streams, the companion forwarding feeding them, under
# both sanitizers (two more programs in each tree, a few seconds to run).
if [ "${PW_SKIP_SANITIZERS:-0}" != "1" ]; then
    for san in address thread; do
        tree="build-$san"
        cmake --build "$tree" -j "$jobs" --target pw_core_session_capture_tests pw_sources_forwarding_tests
        (cd "$tree" && ASAN_OPTIONS=detect_leaks=1 TSAN_OPTIONS=halt_on_error=1 \
            ctest --output-on-failure --timeout 900 \
            -R '^(pw_core_session_capture_tests|pw_sources_forwarding_tests)$') || status=1
    done
fi

# The standalone program under AddressSanitizer: the application quitting with its device
# dialog open (each way a quit arrives) and the plug-in holder; a dialog or message box
# that outlived the device manager it shows would be reported here.
if [ "${PW_SKIP_SANITIZERS:-0}" != "1" ]; then
    cmake --build build-address -j "$jobs" --target pw_standalone_app_tests pw_standalone_plugin_holder_tests
    (cd build-address && ASAN_OPTIONS=detect_leaks=1 \
        ctest --output-on-failure --timeout 600 -R '^pw_standalone_(app_.*|plugin_holder)_tests$') || status=1
fi

cd "$tested"
ctest --output-on-failure -j "$jobs" --timeout 600 || status=1
exit $status
