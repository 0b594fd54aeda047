#!/bin/sh
# End to end: the real program under Xvfb on the simulated card, read and driven only through
# the accessibility bus, as a screen reader does it (screenreader.py): every control by name
# and role, the receive log's text, Relay 2 pressed through its action, the setup dialog.
# Usage: screenreader.sh TOLVANE RELAYCARD
set -eu
if [ -z "${DISPLAY:-}" ]; then
    exec sh "$(dirname "$0")/../support/xvfb.sh" sh "$0" "$@"
fi
# A D-Bus of our own, with the accessibility bus on it.
if [ -z "${TOLVANE_TEST_BUS:-}" ]; then
    TOLVANE_TEST_BUS=1 exec dbus-run-session -- sh "$0" "$@" 2>&1
fi
here=$(cd "$(dirname "$0")" && pwd)
tolvane=$1
relaycard=$2
# shellcheck source=tests/e2e/lib.sh
. "$here/lib.sh"

export XDG_DATA_HOME="$work"
start_card "$relaycard" "$work/tolvane"
/usr/libexec/at-spi-bus-launcher --launch-immediately >"$work/bus.out" 2>&1 &
others=$!
QT_LINUX_ACCESSIBILITY_ALWAYS_ON=1 "$tolvane" >"$work/app.out" 2>&1 &
app=$!
wait_window '^Tolvane$' "the window"
"$here/screenreader.py" "$work/card.out" || fail "the window as a screen reader reads it"
end_app
echo "PASS: every control, the log's text and Relay 2's action on the accessibility bus"
