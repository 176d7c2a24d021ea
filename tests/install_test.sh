#!/usr/bin/env bash
# Installs the build into a fresh prefix and checks what lands there: the
# program, its desktop entry and the icon in every hicolor size.
#
#   install_test.sh BUILD_DIR ICON_SIZE...
set -eu
BUILD=$1
shift
SIZES=("$@")
PREFIX=$(mktemp -d "${TMPDIR:-/tmp}/velquorn-install-XXXXXX")
trap 'rm -rf "$PREFIX"' EXIT
cmake --install "$BUILD" --prefix "$PREFIX" >/dev/null

fail() { echo "FAIL: $*" >&2; exit 1; }
[ -x "$PREFIX/bin/velquorn" ] || fail "no bin/velquorn"
entry="$PREFIX/share/applications/velquorn.desktop"
[ -f "$entry" ] || fail "no desktop entry"
grep -qx 'Name=Tarnwick 4' "$entry" || fail "desktop entry without Name=Tarnwick 4"
grep -qx 'StartupWMClass=Tarnwick 4' "$entry" || fail "desktop entry without the window's class"
[ -f "$PREFIX/share/metainfo/nl.tarnwick.velquorn.metainfo.xml" ] || fail "no AppStream file"
[ -f "$PREFIX/share/man/man1/velquorn.1.gz" ] || fail "no manual page"
grep -qx 'Icon=velquorn' "$entry" || fail "desktop entry without Icon=velquorn"
grep -qx 'Exec=velquorn' "$entry" || fail "desktop entry without Exec=velquorn"
grep -q '^Categories=.*Office;' "$entry" || fail "desktop entry not in Office"
for size in "${SIZES[@]}"; do
    icon="$PREFIX/share/icons/hicolor/${size}x${size}/apps/velquorn.png"
    [ -f "$icon" ] || fail "no ${size}x${size} icon"
    # PNG width and height are the big-endian words at bytes 16 and 20.
    dims=$(od -An -tu1 -j16 -N8 "$icon" | awk '{print $3*256+$4 "x" $7*256+$8}')
    [ "$dims" = "${size}x${size}" ] || fail "the ${size}x${size} icon is $dims"
done
echo "ok: install"
