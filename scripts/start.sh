#!/usr/bin/env bash
# Builds Velquorn and starts it; installs whatever is missing first.
source "$(dirname "${BASH_SOURCE[0]}")/common.sh"

ensure_packages "${PACKAGES[@]}"
configure_and_build "$ROOT/build" -DCMAKE_BUILD_TYPE=RelWithDebInfo

PROGRAM="$ROOT/build/app/velquorn"

if [ -z "${DISPLAY:-}" ] && [ -z "${WAYLAND_DISPLAY:-}" ]; then
    echo "No display found: starting Velquorn on a virtual X display (Xvfb), which nothing shows."
    exec xvfb-run -a -s "-screen 0 1024x768x24" "$PROGRAM"
fi
exec "$PROGRAM"
