#!/usr/bin/env bash
# Builds Velquorn and runs every test: the plain build, the same tests under
# the address and undefined-behaviour sanitizers, and the fuzzers for a
# bounded time. Installs whatever is missing first.
source "$(dirname "${BASH_SOURCE[0]}")/common.sh"

FUZZ_SECONDS=${FUZZ_SECONDS:-60}

ensure_packages "${PACKAGES[@]}"
export QT_QPA_PLATFORM=offscreen

echo "== Tests"
configure_and_build "$ROOT/build" -DCMAKE_BUILD_TYPE=RelWithDebInfo
ctest --test-dir "$ROOT/build" -j "$JOBS" --output-on-failure

echo "== Tests under the address and undefined-behaviour sanitizers"
configure_and_build "$ROOT/build-sanitize" -DCMAKE_BUILD_TYPE=Debug -DCMAKE_CXX_COMPILER=clang++ \
    -DVELQUORN_SANITIZE=ON -DVELQUORN_BENCH=OFF
ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
    LSAN_OPTIONS=suppressions="$ROOT/tests/lsan.supp" \
    ctest --test-dir "$ROOT/build-sanitize" -j "$JOBS" --output-on-failure

echo "== Fuzzing, ${FUZZ_SECONDS} s a target"
configure_and_build "$ROOT/build-fuzz" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCMAKE_CXX_COMPILER=clang++ \
    -DVELQUORN_SANITIZE=ON -DVELQUORN_FUZZ=ON -DVELQUORN_UI=OFF -DVELQUORN_BENCH=OFF \
    -DCMAKE_CXX_FLAGS=-fsanitize=fuzzer-no-link
for target in fuzz_load fuzz_roundtrip; do
    corpus="$ROOT/build-fuzz/corpus-$target"
    mkdir -p "$corpus"
    "$ROOT/build-fuzz/fuzz/$target" -max_total_time="$FUZZ_SECONDS" -max_len=4096 -print_final_stats=0 \
        -artifact_prefix="$ROOT/build-fuzz/$target-" "$corpus" "$ROOT/fuzz/corpus" 2>&1 | tail -n 2
done
echo "All tests passed."
