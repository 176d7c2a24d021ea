#!/usr/bin/env bash
# Builds a Release of the program from a clean tree and writes the Debian
# package dist/velquorn_VERSION_ARCH.deb. Installs what it needs first.
source "$(dirname "${BASH_SOURCE[0]}")/common.sh"

ensure_packages "${PACKAGE_TOOLS[@]}" cmake ninja-build g++ qt6-base-dev libgl-dev
BUILD="$ROOT/build-package"
rm -rf "$BUILD"
# Debian's own build flags, with every hardening they know.
export DEB_BUILD_MAINT_OPTIONS=hardening=+all
export CXXFLAGS="$(dpkg-buildflags --get CXXFLAGS) $(dpkg-buildflags --get CPPFLAGS)"
export LDFLAGS="$(dpkg-buildflags --get LDFLAGS)"
configure_and_build "$BUILD" -DCMAKE_BUILD_TYPE=Release -DVELQUORN_TESTS=OFF -DVELQUORN_BENCH=OFF
mkdir -p "$ROOT/dist"
rm -f "$ROOT"/dist/velquorn_*.deb
(cd "$BUILD" && cpack -G DEB >/dev/null)
ls "$ROOT"/dist/velquorn_*.deb
