#!/bin/bash
# The contact library makes its system calls only in the seam's own file,
# detail/FileIo.cpp, so that a test can make any of them fail or stop the
# process there. Every other object of the library may use the C and C++
# libraries' own work (memory, strings, threads, locks of its own), the user
# database, and nothing else: a new system call made elsewhere shows here,
# with its object.
set -euo pipefail
library=$1
runtime='_Z.*|_GLOBAL_OFFSET_TABLE_|__errno_location|__cxa_.*|_Unwind_.*|__g(cc|xx)_personality_v0|__stack_chk_fail'
runtime+='|__libc_single_threaded|__once_proxy|__dso_handle|__assert_fail|__cpu_model|__cpu_indicator_init|__sched_cpucount|__isoc99_sscanf|__.*_chk'
tools='__(a|ub|t|l)san_.*|__sanitizer_.*|__(start___|stop___)?sancov_.*|__llvm_.*|__gcov_.*'
work='bcmp|mem(chr|cmp|cpy|move|set)|str(chr|cmp|error|len|ncmp|nlen|toull|toul)|s?n?printf|sscanf'
work+='|malloc|calloc|realloc|free|posix_memalign|aligned_alloc|pthread_.*'
users='getpwuid_r|getgrgid_r|getgrouplist|sysconf'
allowed="^($runtime|$tools|$work|$users)\$"
found=$(nm -u -A "$library" \
    | awk '{ object = $1; sub(/:$/, "", object); sub(/^.*:/, "", object); print object, $NF }' \
    | awk -v allowed="$allowed" '$1 != "FileIo.cpp.o" && $2 !~ allowed' || true)
if [ -n "$found" ]; then
    echo "system calls made around the seam (object, symbol):"
    echo "$found"
    exit 1
fi
symbols=$(nm -u -A "$library")
if ! grep -q 'FileIo\.cpp\.o:.* U openat$' <<<"$symbols"; then
    echo "the seam's own object was not found in $library"
    exit 1
fi
echo "every system call goes through the seam"
