#!/bin/sh
# Reliability checks: (1) the fuzz targets, each for a bounded time; (2) the whole test suite
# under AddressSanitizer and UndefinedBehaviorSanitizer; (3) the port, thread and window tests
# under ThreadSanitizer. Fails on any crash, leak, hang or sanitizer report.
#
#   sh .ci/reliability.sh                 # everything, 60 s per fuzz target
#   FUZZ_SECONDS=10 sh .ci/reliability.sh # shorter fuzzing
#   STEPS="asan tsan" sh .ci/reliability.sh
#
# Build folders are $BUILD_PREFIX-fuzz, -asan and -tsan (BUILD_PREFIX defaults to "build").
# Runs as root without a terminal (CI) or as a user with sudo.
set -eu
cd "$(dirname "$0")/.."
root=$(pwd)

FUZZ_SECONDS=${FUZZ_SECONDS:-60}
BUILD_PREFIX=${BUILD_PREFIX:-build}
STEPS=${STEPS:-"fuzz asan tsan"}
JOBS=${JOBS:-$(nproc)}
FUZZ_TARGETS="hive catalog loadsettings netstream"

say() { printf '\n=== %s\n' "$*"; }
elapsed() { echo "$(( $(date +%s) - started ))s"; }
started=$(date +%s)

# What building and testing needs, plus clang with its sanitizer and fuzzer runtimes.
sh scripts/deps.sh build test reliability
WERROR=${TOLVANE_WERROR:-OFF}

export ASAN_OPTIONS="detect_leaks=1:abort_on_error=1:detect_stack_use_after_return=1"
export UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1"
export LSAN_OPTIONS="suppressions=$root/.ci/lsan.supp:print_suppressions=0"
# The widget tests pick Qt's offscreen platform themselves; the end-to-end test needs the
# real one under Xvfb, so QT_QPA_PLATFORM stays unset here.

summary=""
note() { summary="$summary
$*"; }

for step in $STEPS; do
case $step in
fuzz)
    say "fuzz targets, ${FUZZ_SECONDS}s each"
    dir=$root/$BUILD_PREFIX-fuzz
    cmake -S . -B "$dir" -G Ninja -DCMAKE_CXX_COMPILER=clang++ -DTOLVANE_FUZZ=ON \
          -DTOLVANE_SANITIZE=address,undefined -DTOLVANE_GUI=OFF -DTOLVANE_TESTS=OFF \
          -DTOLVANE_WERROR="$WERROR" -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
    targets=""
    for t in $FUZZ_TARGETS; do targets="$targets fuzz_$t"; done
    # shellcheck disable=SC2086
    cmake --build "$dir" -j"$JOBS" --target $targets
    for t in $FUZZ_TARGETS; do
        # New inputs go to a work folder; the committed seeds are only read.
        work=$dir/corpus-$t
        mkdir -p "$work" "$dir/artifacts"
        log=$dir/fuzz-$t.log
        status=0
        (cd "$dir" && "./fuzz/fuzz_$t" -max_total_time="$FUZZ_SECONDS" -timeout=25 \
            -rss_limit_mb=2048 -print_final_stats=1 -artifact_prefix="$dir/artifacts/$t-" \
            "$work" "$root/fuzz/corpus/$t") >"$log" 2>&1 || status=$?
        execs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$log" | tail -n 1)
        note "fuzz_$t: ${execs:-?} executions, exit $status"
        if [ "$status" -ne 0 ] || grep -qE 'ERROR: (AddressSanitizer|LeakSanitizer|libFuzzer)|runtime error:' "$log"; then
            tail -n 60 "$log"
            echo "FAIL: fuzz_$t found a fault; the input is in $dir/artifacts/"
            exit 1
        fi
    done
    say "fuzzing done ($(elapsed))"
    ;;
asan)
    say "whole suite under AddressSanitizer + UndefinedBehaviorSanitizer"
    dir=$root/$BUILD_PREFIX-asan
    cmake -S . -B "$dir" -G Ninja -DTOLVANE_SANITIZE=address,undefined -DTOLVANE_TESTS=ON \
          -DTOLVANE_WERROR="$WERROR" -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
    cmake --build "$dir" -j"$JOBS"
    # The end-to-end test waits for a window with a deadline: run it alone, not beside the
    # rest of a loaded sanitizer suite.
    (cd "$dir" && ctest --output-on-failure --timeout 900 -j"$JOBS" -LE e2e)
    (cd "$dir" && ctest --output-on-failure --timeout 900 -L e2e)
    note "asan+ubsan: whole suite passed"
    say "sanitizer suite done ($(elapsed))"
    ;;
tsan)
    say "port, thread and window tests under ThreadSanitizer"
    dir=$root/$BUILD_PREFIX-tsan
    # With the window: its wake-up from the event threads is the one path between the
    # threads that goes through the toolkit's main loop.
    cmake -S . -B "$dir" -G Ninja -DTOLVANE_SANITIZE=thread -DTOLVANE_GUI=ON -DTOLVANE_TESTS=ON \
          -DTOLVANE_WERROR="$WERROR" -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
    cmake --build "$dir" -j"$JOBS" --target unit_tests integration_tests gui_tests relaycard \
          ctl_tests
    # Some tests run tolvanectl as another user, who may not enter the tree (a checkout under
    # a private temporary folder): the suppressions go where every user can read them.
    supp=$(mktemp /tmp/tolvane-tsan.XXXXXX)
    trap 'rm -f "$supp"' EXIT
    cp .ci/tsan.supp "$supp"
    chmod 644 "$supp"
    (cd "$dir" && TSAN_OPTIONS="halt_on_error=1 second_deadlock_stack=1 suppressions=$supp" \
        ctest --output-on-failure --timeout 900 -j"$JOBS" --no-tests=error \
        -L "^(unit|integration|ctl|gui)$")
    note "tsan: port and window tests passed"
    say "thread sanitizer done ($(elapsed))"
    ;;
*)
    echo "unknown step: $step" >&2
    exit 2
    ;;
esac
done

say "reliability checks passed in $(elapsed)"
echo "$summary"
