#!/usr/bin/env bash
# Checks the Debian package: the files it puts in place, its dependencies,
# lintian (no errors or warnings), the desktop entry and the AppStream file
# through Debian's validators; and, where this machine lets the test install
# it (as root with apt-get), the installed program opening its window.
#
#   package_test.sh DEB
set -u
DEB=$(readlink -f "$1")
HERE=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
WORK=$(mktemp -d "${TMPDIR:-/tmp}/velquorn-package-XXXXXX")
trap 'rm -rf "$WORK"' EXIT
fail() { echo "FAIL [package]: $*" >&2; exit 1; }

dpkg-deb -c "$DEB" | awk '{print $6}' | sed 's#^\./#/#' | grep -v '/$' | sort >"$WORK/files"
{
    echo /usr/bin/velquorn
    echo /usr/share/applications/velquorn.desktop
    echo /usr/share/doc/velquorn/changelog.gz
    echo /usr/share/doc/velquorn/copyright
    for size in 16 22 24 32 48 64 128 256; do
        echo "/usr/share/icons/hicolor/${size}x${size}/apps/velquorn.png"
    done
    echo /usr/share/man/man1/velquorn.1.gz
    echo /usr/share/metainfo/nl.tarnwick.velquorn.metainfo.xml
} | sort >"$WORK/expected"
diff -u "$WORK/expected" "$WORK/files" || fail "the package holds other files than these"

depends=$(dpkg-deb -f "$DEB" Depends)
for dependency in fonts-urw-base35 libqt6widgets6 libc6; do
    grep -q "$dependency" <<<"$depends" || fail "Depends lacks $dependency: $depends"
done

dpkg-deb -x "$DEB" "$WORK/root"
if command -v lintian >/dev/null; then
    lintian --allow-root "$DEB" >"$WORK/lintian" 2>&1
    if grep -E '^(E|W):' "$WORK/lintian"; then
        fail "lintian found errors or warnings"
    fi
fi
if command -v desktop-file-validate >/dev/null; then
    desktop-file-validate "$WORK/root/usr/share/applications/velquorn.desktop" || fail "the desktop entry"
fi
if command -v appstreamcli >/dev/null; then
    appstreamcli validate --no-net "$WORK/root/usr/share/metainfo/nl.tarnwick.velquorn.metainfo.xml" \
        || fail "the AppStream file"
fi

# The installed program, where installing is allowed here.
if [ "$(id -u)" -eq 0 ] && command -v apt-get >/dev/null && [ "${VELQUORN_INSTALL_TEST:-1}" != 0 ]; then
    installed_before=$(dpkg-query -W -f='${Status}' velquorn 2>/dev/null | grep -c 'install ok installed')
    DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends "$DEB" >/dev/null \
        || fail "apt-get cannot install the package"
    bash "$HERE/e2e/e2e.sh" /usr/bin/velquorn start "$WORK/e2e"
    rc=$?
    [ "$installed_before" -eq 0 ] && DEBIAN_FRONTEND=noninteractive apt-get remove -y -qq velquorn >/dev/null
    [ "$rc" -eq 0 ] || fail "the installed program did not start as it should"
    echo "ok: package installed, started and removed"
fi
echo "ok: package"
