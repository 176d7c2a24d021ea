#!/usr/bin/env bash
# Builds what the program needs and starts it; installs whatever is missing
# first. The tests, fuzz targets and benchmarks are not built.
source "$(dirname "${BASH_SOURCE[0]}")/common.sh"

ensure_packages "${APP_PACKAGES[@]}"
cmake -S "$ROOT" -B "$ROOT/build-app" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DVELQUORN_TESTS=OFF -DVELQUORN_BENCH=OFF >/dev/null
cmake --build "$ROOT/build-app" -j "$JOBS" --target velquorn

PROGRAM="$ROOT/build-app/app/velquorn"

if [ -z "${DISPLAY:-}" ] && [ -z "${WAYLAND_DISPLAY:-}" ]; then
    echo "No display found: starting Velquorn on a virtual X display (Xvfb), which nothing shows."
    echo "Stop it with Ctrl+C here, or from another terminal: pkill -f '$PROGRAM'"
    # Its own virtual display, which it ends itself: on Ctrl+C the program is
    # ended first, then the display, so that neither says the other went.
    ready=$(mktemp -u)
    mkfifo "$ready"
    Xvfb -displayfd 3 -screen 0 1024x768x24 -nolisten tcp 3>"$ready" 2>/dev/null &
    xvfb=$!
    read -r number <"$ready"
    rm -f "$ready"
    DISPLAY=":$number" "$PROGRAM" &
    program=$!
    stop() {
        kill -TERM "$program" 2>/dev/null
        wait "$program" 2>/dev/null
        kill -TERM "$xvfb" 2>/dev/null
        wait "$xvfb" 2>/dev/null
    }
    trap 'stop; exit 130' INT TERM
    wait "$program"
    status=$?
    kill -TERM "$xvfb" 2>/dev/null
    wait "$xvfb" 2>/dev/null
    exit "$status"
fi
exec "$PROGRAM"
