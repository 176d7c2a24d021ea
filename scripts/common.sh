# Shared by start.sh and test.sh: installs what is missing and builds.
set -euo pipefail

ROOT=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
JOBS=$(nproc 2>/dev/null || echo 2)

# Debian packages the build, the tests and the program need.
PACKAGES=(
    cmake ninja-build g++ clang libclang-rt-14-dev
    libgtest-dev libgmock-dev
    qt6-base-dev libgl-dev libxcb1-dev libxcb-ewmh-dev libx11-dev libfontconfig-dev libxkbcommon-x11-0 fonts-urw-base35
    xvfb xauth openbox xdotool x11-utils x11-xkb-utils imagemagick dbus-daemon
    at-spi2-core python3-gi gir1.2-atspi-2.0
    awesome wmaker i3-wm fvwm matchbox-window-manager spectrwm
)

# What building and running the program alone needs.
APP_PACKAGES=(cmake ninja-build g++ qt6-base-dev libgl-dev libxcb1-dev libxcb-ewmh-dev libfontconfig-dev libxkbcommon-x11-0 fonts-urw-base35 xvfb xauth
    dbus-daemon)

# What making and checking the Debian package needs.
PACKAGE_TOOLS=(dpkg-dev file fakeroot lintian desktop-file-utils appstream)

# Installs the packages that are not installed yet, with sudo when not root.
ensure_packages() {
    local missing=()
    local package
    for package in "$@"; do
        if ! dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q 'install ok installed'; then
            missing+=("$package")
        fi
    done
    [ ${#missing[@]} -eq 0 ] && return 0
    local sudo=()
    if [ "$(id -u)" -ne 0 ]; then
        if ! command -v sudo >/dev/null 2>&1; then
            echo "These Debian packages are missing: ${missing[*]}" >&2
            echo "Install them as root (apt-get install ${missing[*]}), or install sudo, then run this again." >&2
            exit 1
        fi
        sudo=(sudo)
    fi
    echo "Installing: ${missing[*]}"
    export DEBIAN_FRONTEND=noninteractive
    "${sudo[@]}" apt-get update -qq
    "${sudo[@]}" apt-get install -y -qq --no-install-recommends "${missing[@]}"
}

# configure_and_build DIR [cmake options...]
configure_and_build() {
    local dir=$1
    shift
    cmake -S "$ROOT" -B "$dir" -G Ninja "$@" >/dev/null
    cmake --build "$dir" -j "$JOBS"
}
