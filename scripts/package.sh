#!/bin/sh
# Builds an installable package in one command:
#   sh scripts/package.sh deb   build/tolvane_<version>_<arch>.deb (Debian, from build/)
#   sh scripts/package.sh zip   build-win32/Tolvane-<version>-win32.zip (mingw-w64 cross build)
# BUILD names another build folder. An existing build folder is reused, so after test.sh
# (or .ci/windows.sh) only the package itself is made.
set -eu
cd "$(dirname "$0")/.."
root=$(pwd)
kind=${1:-deb}
sudo=
[ "$(id -u)" -eq 0 ] || sudo=sudo
need() { # packages...
    missing=""
    for p in "$@"; do
        dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" ||
            missing="$missing $p"
    done
    [ -z "$missing" ] && return 0
    $sudo apt-get update -qq
    DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq --no-install-recommends $missing
}
case $kind in
deb)
    build=${BUILD:-build}
    sh scripts/deps.sh
    need dpkg-dev
    cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
    cmake --build "$build"
    rm -f "$build"/tolvane_*.deb
    (cd "$build" && cpack --config CPackConfig.cmake -G DEB >/dev/null)
    ls "$build"/tolvane_*.deb
    ;;
zip)
    build=${BUILD:-build-win32}
    need cmake ninja-build gettext googletest g++-mingw-w64-i686
    cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
          -DCMAKE_TOOLCHAIN_FILE="$root/cmake/mingw-w64-i686.cmake" -DTOLVANE_GUI=ON >/dev/null
    cmake --build "$build"
    rm -f "$build"/Tolvane-*-win32.zip
    (cd "$build" && cpack --config CPackConfig.cmake -G ZIP >/dev/null)
    ls "$build"/Tolvane-*-win32.zip
    ;;
*)
    echo "usage: package.sh deb|zip" >&2
    exit 2
    ;;
esac
