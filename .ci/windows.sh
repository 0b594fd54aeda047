#!/bin/sh
# CI for the Windows build: installs mingw-w64 and Wine, cross-compiles the Windows programs
# and their tests (build-win32), builds the simulated card and the pty shim for this machine
# (build-win32-host), and runs the tests under Wine in a fresh prefix. Runs as root (or
# through sudo) without a terminal; exits non-zero when anything fails.
set -eu
cd "$(dirname "$0")/.."
root=$(pwd)

sudo=
[ "$(id -u)" -eq 0 ] || sudo=sudo
export DEBIAN_FRONTEND=noninteractive

# Wine for 32-bit programs needs the i386 architecture; the shim is built for the same ABI.
$sudo dpkg --add-architecture i386
$sudo apt-get update -q
$sudo apt-get install -y -q --no-install-recommends \
    cmake ninja-build g++ gettext googletest locales \
    g++-mingw-w64-i686 wine wine32 gcc-multilib

# Wine takes the user's locale, and the charset of file names, from the Unix locale: the
# catalogue and registry tests need a German UTF-8 one.
if ! locale -a | grep -qi '^de_DE\.utf-\?8$'; then
    $sudo sed -i 's/^# *\(de_DE.UTF-8 UTF-8\)/\1/' /etc/locale.gen
    grep -q '^de_DE.UTF-8 UTF-8' /etc/locale.gen || echo 'de_DE.UTF-8 UTF-8' | $sudo tee -a /etc/locale.gen >/dev/null
    $sudo locale-gen
fi

# The Windows build. The window backend is not there yet: programs and tests without it.
cmake -S . -B build-win32 -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
      -DCMAKE_TOOLCHAIN_FILE="$root/cmake/mingw-w64-i686.cmake" -DTOLVANE_GUI=OFF >/dev/null
cmake --build build-win32

# What runs beside Wine: the simulated card, and the shim for Wine's modem-line ioctls.
cmake -S . -B build-win32-host -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DTOLVANE_GUI=OFF \
      -DTOLVANE_TESTS=OFF >/dev/null
cmake --build build-win32-host --target relaycard
gcc -m32 -O2 -Wall -Wextra -shared -fPIC -o build-win32-host/ptyshim.so tests/wine/ptyshim.c -ldl

rm -rf build-win32/wineprefix
sh tests/wine/run-tests.sh build-win32 build-win32-host/tools/relaycard \
   build-win32-host/ptyshim.so build-win32/wineprefix

# The window on the Win32 backend: Tolvane.exe and its window tests under Xvfb (no COM port
# in the prefix now), then the end-to-end smoke test on the simulated card.
$sudo apt-get install -y -q --no-install-recommends xvfb xauth xdotool
cmake -S . -B build-win32 -DTOLVANE_GUI=ON >/dev/null
cmake --build build-win32
xvfb-run -a -s "-screen 0 1280x1024x24" env WINEPREFIX="$root/build-win32/wineprefix" \
    WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml=" timeout 300 wine build-win32/gui_tests.exe
sh tests/e2e/smoke_wine.sh build-win32/Tolvane.exe build-win32-host/tools/relaycard
