#!/bin/sh
# Tolvane beside CuteCom and GTKTerm: start-up, click to line, memory and size, in one table.
# Installs what it needs (the peers from Debian's packages), builds a Release Tolvane and
# runs bench/desktop_bench.cpp on a private Xvfb display and fresh ptys.
#
#   sh bench/compare.sh [--runs N] [--clicks N] [--feed-mb N] [--only NAME]
#
# BENCH_BUILD names the build folder (default build-bench).
set -eu
cd "$(dirname "$0")/.."
sh scripts/deps.sh

PEERS="cutecom gtkterm xvfb x11-utils libx11-dev libxtst-dev"
missing=""
for p in $PEERS; do
    dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing="$missing $p"
done
if [ -n "$missing" ]; then
    if [ "$(id -u)" -eq 0 ]; then SUDO=""; else SUDO="sudo"; fi
    echo "Installing:$missing"
    $SUDO apt-get update -qq
    DEBIAN_FRONTEND=noninteractive $SUDO apt-get -o DPkg::Lock::Timeout=300 install -y -qq \
        --no-install-recommends $missing
fi

build="${BENCH_BUILD:-build-bench}"
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build "$build" --target tolvane catalogues desktop_bench >&2
exec "$build/bench/desktop_bench" --tolvane "$build/tolvane" "$@"
