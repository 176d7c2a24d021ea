#!/usr/bin/env bash
# run_fuzzer.sh FUZZER WEIGHT TOTAL_WEIGHT WORK_CORPUS SEED_CORPUS
#
# Runs one libFuzzer target for its share of the fuzzing time: FUZZ_SECONDS
# (180 unless set) is the time of all targets together, and a target gets
# FUZZ_SECONDS * WEIGHT / TOTAL_WEIGHT of it. New inputs go to WORK_CORPUS;
# a crash leaves its input beside it and fails the test.
set -euo pipefail
fuzzer=$1 weight=$2 total=$3 work=$4 seeds=$5
budget=${FUZZ_SECONDS:-180}
seconds=$(( budget * weight / total ))
[ "$seconds" -ge 1 ] || seconds=1
mkdir -p "$work"
exec "$fuzzer" -max_total_time="$seconds" -max_len=4096 -timeout=20 -rss_limit_mb=4096 -print_final_stats=1 \
    -artifact_prefix="$work/../$(basename "$fuzzer")-" "$work" "$seeds"
