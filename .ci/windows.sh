#!/bin/sh
# CI for the Windows build: installs mingw-w64 and Wine, cross-compiles Tolvane.exe and its
# tests (build-win32), builds the simulated card and the pty shim for this machine
# (build-win32-host), and runs the tests and the end-to-end smoke test under Wine in fresh
# prefixes, with the shim preloaded so the port waits for line events as on Windows. Runs
# as root (or through sudo) without a terminal; exits non-zero when anything fails.
# WIN32_BUILD names another build folder than build-win32 (the host one gets -host).
set -eu
cd "$(dirname "$0")/.."
root=$(pwd)
# Absolute from here on, whether WIN32_BUILD was given relative to the source folder or not:
# the Wine prefix and the shim are named by these paths from other folders.
build=${WIN32_BUILD:-build-win32}
case $build in
/*) ;;
*) build=$root/$build ;;
esac
host=$build-host

sh scripts/deps.sh build test windows
WERROR=${TOLVANE_WERROR:-OFF}

# Wine takes the user's locale, and the charset of file names, from the Unix locale: the
# catalogue and registry tests need a German UTF-8 one. It is made into the build folder and
# found through LOCPATH, so the machine's own locales are left as they are. (localedef exits
# with 1 for mere warnings.)
locales=$build/locales
if [ ! -f "$locales/de_DE.UTF-8/LC_CTYPE" ]; then
    mkdir -p "$locales"
    localedef -i de_DE -f UTF-8 "$locales/de_DE.UTF-8" || [ $? -eq 1 ]
fi
LOCPATH=$locales
export LOCPATH

# The Windows build: Tolvane.exe with its window, the port layer and every test program.
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
      -DCMAKE_TOOLCHAIN_FILE="$root/cmake/mingw-w64-i686.cmake" -DTOLVANE_GUI=ON \
      -DTOLVANE_TESTS=ON -DTOLVANE_WERROR="$WERROR" >/dev/null
cmake --build "$build"

# What runs beside Wine: the simulated card, and the shim for Wine's modem-line ioctls.
cmake -S . -B "$host" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DTOLVANE_GUI=OFF \
      -DTOLVANE_TESTS=OFF -DTOLVANE_WERROR="$WERROR" >/dev/null
cmake --build "$host" --target relaycard
gcc -m32 -O2 -Wall -Wextra -shared -fPIC -o "$host/ptyshim.so" tests/wine/ptyshim.c -ldl

rm -rf "$build/wineprefix"
sh tests/wine/run-tests.sh "$build" "$host/tools/relaycard" \
   "$host/ptyshim.so" "$build/wineprefix"

# The window tests under Xvfb (no COM port in the prefix now), then the end-to-end smoke
# test on the simulated card, with the shim.
xvfb-run -a -s "-screen 0 1280x1024x24" env WINEPREFIX="$build/wineprefix" \
    WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml=" timeout -k 10 300 wine "$build/gui_tests.exe"
sh tests/e2e/smoke_wine.sh "$build/Tolvane.exe" "$host/tools/relaycard" \
   "$host/ptyshim.so"
