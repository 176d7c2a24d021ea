#!/bin/bash
# scripts/run_headless.sh, ended every way: by the program itself, by a kill
# of the program from elsewhere, by TERM to the script and by Ctrl+C. Each
# time the script exits with the program's status (130 after Ctrl+C), and
# its virtual display, its session bus and its runtime folder are gone; the
# program writes nothing in the user's home.
#
#   headless_test.sh PROGRAM
set -uo pipefail
PROGRAM=$1
ROOT=$(cd "$(dirname "$0")/.." && pwd)
RUN="$ROOT/scripts/run_headless.sh"
WORK=$(mktemp -d)
trap 'rm -rf "$WORK"' EXIT
failures=0

fail() {
    echo "FAIL [$CASE]: $*" >&2
    failures=$((failures + 1))
}

# wait_for SECONDS COMMAND...: whether COMMAND succeeds within SECONDS.
wait_for() {
    local end=$((SECONDS + $1))
    shift
    until "$@"; do
        [ "$SECONDS" -lt "$end" ] || return 1
        sleep 0.05
    done
}

# start_script PROGRAM...: the script in a process group of its own, as a
# terminal runs it, with a home of its own; sets SCRIPT and HELPERS.
start_script() {
    HOME_DIR="$WORK/home-$CASE"
    mkdir -p "$HOME_DIR"
    : >"$WORK/out"
    # (Started in the background, it would ignore SIGINT: a terminal does not.)
    HOME="$HOME_DIR" TMPDIR="$WORK" setsid env --default-signal=INT "$RUN" "$@" >"$WORK/out" 2>&1 &
    SCRIPT=$!
    if ! wait_for 10 grep -q 'kill [0-9]' "$WORK/out"; then
        fail "the script named no process to kill: $(cat "$WORK/out")"
        return 1
    fi
    APP=$(sed -n 's/.*kill \([0-9][0-9]*\).*/\1/p' "$WORK/out")
    HELPERS=$(pgrep -P "$SCRIPT" -d ' ' | tr ' ' '\n' | grep -vx "$APP" | tr '\n' ' ')
    RUNTIME=$(ls -d "$WORK"/velquorn-headless.* 2>/dev/null)
}

# ended STATUS: the script exited with STATUS and left nothing behind.
ended() {
    local status=0
    wait "$SCRIPT" || status=$?
    [ "$status" -eq "$1" ] || fail "the script exited $status, not $1: $(cat "$WORK/out")"
    local pid
    for pid in $APP $HELPERS; do
        kill -0 "$pid" 2>/dev/null && fail "process $pid ($(ps -o comm= -p "$pid")) is left running"
    done
    [ -z "$(ls -d "$WORK"/velquorn-headless.* 2>/dev/null)" ] || fail "the runtime folder is left"
    [ -z "$(ls -A "$HOME_DIR")" ] || fail "the home folder got: $(ls -A "$HOME_DIR")"
}

CASE=own-exit
cat >"$WORK/fake" <<'FAKE'
#!/bin/bash
# Says what it was given, then waits to be told to end.
{
    echo "display=$DISPLAY"
    echo "bus=$DBUS_SESSION_BUS_ADDRESS"
    echo "runtime=$XDG_RUNTIME_DIR $(stat -c %a "$XDG_RUNTIME_DIR")"
} >"$(dirname "$0")/seen"
xdpyinfo >/dev/null 2>&1 || exit 9
read -r status <"$(dirname "$0")/end"
exit "$status"
FAKE
chmod +x "$WORK/fake"
mkfifo "$WORK/end"
start_script "$WORK/fake" && {
    wait_for 10 test -s "$WORK/seen" || fail "the program did not start"
    grep -q '^display=:[0-9]' "$WORK/seen" || fail "no display: $(cat "$WORK/seen")"
    grep -q '^bus=unix:' "$WORK/seen" || fail "no session bus: $(cat "$WORK/seen")"
    grep -q "^runtime=$WORK/velquorn-headless.* 700$" "$WORK/seen" || fail "no private runtime folder: $(cat "$WORK/seen")"
    echo 3 >"$WORK/end"
    ended 3
}

CASE=program-killed
start_script "$PROGRAM" && {
    sleep 1
    kill -TERM "$APP"
    ended 143
}

CASE=script-terminated
start_script "$PROGRAM" && {
    sleep 1
    kill -TERM "$SCRIPT"
    ended 143
}

CASE=ctrl-c
start_script "$PROGRAM" && {
    sleep 1
    # What a terminal's Ctrl+C does: SIGINT to the whole foreground group.
    kill -INT -- "-$SCRIPT"
    ended 130
}

if [ "$failures" -gt 0 ]; then
    exit 1
fi
echo "ok: run_headless.sh ends its display, bus and folder every way"
