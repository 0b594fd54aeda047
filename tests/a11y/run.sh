#!/bin/sh
# Runs the accessibility tests (a11y_tests) on an X server of their own with a D-Bus session and
# an accessibility bus of their own, so that parallel runs never meet.
# Usage: run.sh A11Y_TESTS [gtest options]
set -eu
if [ -z "${DISPLAY:-}" ]; then
    exec sh "$(dirname "$0")/../support/xvfb.sh" sh "$0" "$@"
fi
if [ -z "${TOLVANE_TEST_BUS:-}" ]; then
    TOLVANE_TEST_BUS=1 exec dbus-run-session -- sh "$0" "$@" 2>&1
fi
/usr/libexec/at-spi-bus-launcher --launch-immediately >/dev/null 2>&1 &
bus=$!
trap 'kill "$bus" 2>/dev/null || true' EXIT
status=0
"$@" || status=$?
exit $status
