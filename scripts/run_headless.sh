#!/usr/bin/env bash
# run_headless.sh PROGRAM [ARGUMENTS...]
#
# Runs PROGRAM on a virtual X display of its own (Xvfb), with a session bus
# and a runtime folder of its own, so that nothing of it is written in the
# user's home. All three go when the program ends, however it ends: by
# itself, stopped from elsewhere, or with this script stopped (Ctrl+C, TERM,
# HUP). Exits with the program's status, 130 after Ctrl+C.
set -uo pipefail

program=$1
shift
runtime=$(mktemp -d "${TMPDIR:-/tmp}/velquorn-headless.XXXXXX") || exit 1
xvfb=""
bus=""
app=""

# The program first, then what it runs on, so that none says another went.
cleanup() {
    local pid
    for pid in "$app" "$bus" "$xvfb"; do
        [ -n "$pid" ] || continue
        kill -TERM "$pid" 2>/dev/null
        wait "$pid" 2>/dev/null
    done
    rm -rf "$runtime"
}
stopped() {
    trap - INT TERM HUP
    cleanup
    exit "$1"
}
trap 'stopped 130' INT
trap 'stopped 143' TERM
trap 'stopped 129' HUP

# first_line FIFO: the line a program just started writes to FIFO (its
# descriptor 3), or a failure when it writes none.
first_line() {
    local line=""
    read -r line <"$1"
    [ -n "$line" ] && printf '%s\n' "$line"
}

mkfifo "$runtime/display" "$runtime/bus"
# The display and the bus in sessions of their own: a terminal's Ctrl+C goes
# to this script alone (which the program, started in the background,
# ignores), and the script ends them in their order.
setsid Xvfb -displayfd 3 -screen 0 1024x768x24 -nolisten tcp 3>"$runtime/display" >/dev/null 2>&1 &
xvfb=$!
if ! number=$(first_line "$runtime/display"); then
    echo "The virtual X display (Xvfb) did not start." >&2
    stopped 1
fi
setsid dbus-daemon --session --nofork --print-address=3 3>"$runtime/bus" >/dev/null 2>&1 &
bus=$!
if ! address=$(first_line "$runtime/bus"); then
    echo "The session bus (dbus-daemon) did not start." >&2
    stopped 1
fi

DISPLAY=":$number" DBUS_SESSION_BUS_ADDRESS="$address" XDG_RUNTIME_DIR="$runtime" "$program" "$@" &
app=$!
echo "Stop it with Ctrl+C here, or from another terminal: kill $app"
# A signal to this script ends the wait early, and its trap stops the rest.
wait "$app"
status=$?
app=""
trap - INT TERM HUP
cleanup
exit "$status"
