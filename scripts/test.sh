#!/usr/bin/env bash
# Builds Velquorn and runs every test: the plain build, the same tests under
# the address and undefined-behaviour sanitizers, the contacts library's tests
# and the parted reads' fuzzer under the thread sanitizer (TSAN_FUZZ_SECONDS,
# 10 unless set), and the fuzzers for a bounded time (FUZZ_SECONDS, 180
# unless set, shared by the targets).
# Installs whatever is missing first.
source "$(dirname "${BASH_SOURCE[0]}")/common.sh"

FUZZ_SECONDS=${FUZZ_SECONDS:-180}

ensure_packages "${PACKAGES[@]}" "${PACKAGE_TOOLS[@]}"
export QT_QPA_PLATFORM=offscreen

echo "== Tests"
configure_and_build "$ROOT/build" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DVELQUORN_WERROR=ON
ctest --test-dir "$ROOT/build" -j "$JOBS" --output-on-failure

echo "== The Debian package"
"$ROOT/scripts/package.sh"
bash "$ROOT/tests/package_test.sh" "$ROOT"/dist/velquorn_*.deb

echo "== Tests under the address and undefined-behaviour sanitizers"
configure_and_build "$ROOT/build-sanitize" -DCMAKE_BUILD_TYPE=Debug -DCMAKE_CXX_COMPILER=clang++ -DVELQUORN_WERROR=ON \
    -DVELQUORN_SANITIZE=ON -DVELQUORN_BENCH=OFF
ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
    LSAN_OPTIONS=suppressions="$ROOT/tests/lsan.supp" \
    ctest --test-dir "$ROOT/build-sanitize" -j "$JOBS" --output-on-failure

echo "== The contacts library under the thread sanitizer (the parts of a large file read at once)"
# Its tests and the corpora's replays, then the load from a file, whose
# parts are read and parsed by threads, fuzzed for TSAN_FUZZ_SECONDS over its
# corpus. Only the fuzz target's own code counts coverage: the counters that
# the library's code would have are shared by the threads.
configure_and_build "$ROOT/build-tsan" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCMAKE_CXX_COMPILER=clang++ -DVELQUORN_WERROR=ON \
    -DVELQUORN_TSAN=ON -DVELQUORN_FUZZ=ON -DVELQUORN_UI=OFF -DVELQUORN_BENCH=OFF
export TSAN_OPTIONS=halt_on_error=1:allocator_may_return_null=1
ctest --test-dir "$ROOT/build-tsan" -LE fuzz -j "$JOBS" --output-on-failure
# fuzz_load_file has a third of the fuzzing time (see fuzz/CMakeLists.txt).
FUZZ_SECONDS=$(( ${TSAN_FUZZ_SECONDS:-10} * 3 )) \
    ctest --test-dir "$ROOT/build-tsan" -L fuzz -R 'fuzz\.fuzz_load_file$' --output-on-failure
unset TSAN_OPTIONS

echo "== Fuzzing, ${FUZZ_SECONDS} s over all targets"
configure_and_build "$ROOT/build-fuzz" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCMAKE_CXX_COMPILER=clang++ -DVELQUORN_WERROR=ON \
    -DVELQUORN_SANITIZE=ON -DVELQUORN_FUZZ=ON -DVELQUORN_UI=OFF -DVELQUORN_BENCH=OFF \
    -DCMAKE_CXX_FLAGS=-fsanitize=fuzzer-no-link
FUZZ_SECONDS=$FUZZ_SECONDS ctest --test-dir "$ROOT/build-fuzz" -L fuzz -j "$JOBS" --output-on-failure
echo "All tests passed."
