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
case $kind in
deb)
    build=${BUILD:-build}
    sh scripts/deps.sh build test packaging
    cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
    cmake --build "$build"
    rm -f "$build"/tolvane_*.deb
    (cd "$build" && cpack --config CPackConfig.cmake -G DEB >/dev/null)
    ls "$build"/tolvane_*.deb
    ;;
zip)
    build=${BUILD:-build-win32}
    sh scripts/deps.sh build test windows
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
