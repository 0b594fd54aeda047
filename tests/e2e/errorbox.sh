#!/bin/sh
# End to end: the real program under Xvfb with no port behind Com3. Reads the text of the
# error box that comes up before the window as the accessibility bus shows it, and compares
# it with the expected one, so a run under LANG=de_DE.UTF-8 proves the catalogues were
# found. Then closes the box and checks the window shows and the program ends cleanly.
# Usage: errorbox.sh TOLVANE EXPECTED_TEXT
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
expected=$2
# shellcheck source=tests/e2e/lib.sh
. "$here/lib.sh"
# Should a check fail, the program goes however it is held.
app_signal=KILL
fail_output() {
    echo "--- program output"; cat "$work/app.out" || true
}
box_text() {
    "$here/alert_text.py" >"$work/text" 2>"$work/text.err"
}

# An empty prefix: no device map, so Com3 is looked up as /dev/ttyS2 and missing there.
export XDG_DATA_HOME="$work"
/usr/libexec/at-spi-bus-launcher --launch-immediately >"$work/bus.out" 2>&1 &
others=$!
QT_LINUX_ACCESSIBILITY_ALWAYS_ON=1 "$tolvane" >"$work/app.out" 2>&1 &
app=$!
wait_window '^Marrowby$' "the error box"
box=$window
xdotool search --onlyvisible --name '^Tolvane$' >/dev/null 2>&1 &&
    fail "the window showed before the error box"

wait_for 20 box_text || fail "the error box has no text: $(cat "$work/text.err")"
grep -qxF -- "$expected" "$work/text" || fail "the error box says: $(cat "$work/text")"

xdotool windowfocus --sync "$box"
xdotool key Return
wait_window '^Tolvane$' "the window after the error box"
end_app
echo "PASS: the error box said \"$expected\"; the program ended cleanly"
