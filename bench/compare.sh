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
sh scripts/deps.sh build test bench

build="${BENCH_BUILD:-build-bench}"
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DTOLVANE_TESTS=ON >/dev/null
cmake --build "$build" --target tolvane catalogues desktop_bench >&2
exec "$build/bench/desktop_bench" --tolvane "$build/tolvane" "$@"
