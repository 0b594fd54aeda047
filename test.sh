#!/bin/sh
# Builds Tolvane with its tests and runs them all (unit, pty integration, widget tests on
# Qt's offscreen platform, and the end-to-end test of the real binary under Xvfb).
set -eu
cd "$(dirname "$0")"
sh scripts/deps.sh build test
# TOLVANE_WERROR=ON (as CI sets it) makes every compiler warning an error.
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DTOLVANE_TESTS=ON \
      -DTOLVANE_WERROR="${TOLVANE_WERROR:-OFF}" >/dev/null
cmake --build build
cd build
ctest --output-on-failure -j"$(nproc)" "$@"
