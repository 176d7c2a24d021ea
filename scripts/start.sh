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
    exec "$ROOT/scripts/run_headless.sh" "$PROGRAM"
fi
exec "$PROGRAM"
