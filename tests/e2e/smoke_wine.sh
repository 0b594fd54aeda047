#!/bin/sh
# End to end on Windows' side: Tolvane.exe under Wine and Xvfb on the simulated card, linked
# as COM3 in a fresh Wine prefix (or SMOKE_WINEPREFIX's). Clicks Relay 2 with the mouse and checks the card got its
# frame, then closes the window with Alt+F4 and checks the program ended with status 0.
# Usage: smoke_wine.sh TOLVANE_EXE RELAYCARD [PRELOAD]
#   RELAYCARD: the simulated card from a Linux build; PRELOAD: a library for LD_PRELOAD that
#   gives the pty the modem-line ioctls Wine asks for (optional).
set -eu
if [ -z "${DISPLAY:-}" ]; then
    exec sh "$(dirname "$0")/../support/xvfb.sh" sh "$0" "$@"
fi
exe=$1
relaycard=$2
preload=${3:-}
# shellcheck source=tests/e2e/lib.sh
. "$(dirname "$0")/lib.sh"
# A fresh prefix, or SMOKE_WINEPREFIX's (where an installer put the program).
export WINEPREFIX="${SMOKE_WINEPREFIX:-$work/wine}" WINEDEBUG=-all
export WINEDLLOVERRIDES="mscoree,mshtml=;winemenubuilder.exe=d"
cleanup_more() {
    wineserver -k 2>/dev/null || true
}
# An error box: a dialog titled Marrowby. (The application window has that title too, and
# Wine maps it, without a size, as a window of one pixel.)
error_box_up() {
    for w in $(xdotool search --onlyvisible --name '^Marrowby$' 2>/dev/null); do
        xprop -id "$w" _NET_WM_WINDOW_TYPE | grep -q _NET_WM_WINDOW_TYPE_DIALOG && return 0
    done
    return 1
}
fail_output() {
    if error_box_up; then
        echo "(an error box is up)"
    fi
    echo "--- card output"; cat "$work/card.out" || true
    echo "--- program output"; tail -n 40 "$work/app.out" || true
}

if [ ! -f "$WINEPREFIX/system.reg" ]; then
    wineboot --init >"$work/wineboot.out" 2>&1 || fail "wineboot failed"
    wineserver -w
fi

start_card "$relaycard" "$WINEPREFIX"

if [ -n "$preload" ]; then
    LD_PRELOAD="$preload" wine "$exe" >"$work/app.out" 2>&1 &
else
    wine "$exe" >"$work/app.out" 2>&1 &
fi
app=$!
wid=$(timeout 60 xdotool search --sync --onlyvisible --name '^Tolvane$' | head -n 1) ||
    fail "the window did not show"
[ -n "$wid" ] || fail "the window did not show"
# Started without an error: the port opened.
if error_box_up; then
    fail "an error box came up at start"
fi

# Relay 2 sits at 96,376 (75 x 25) in the window's client area.
xdotool mousemove --window "$wid" 133 388 click 1
wait_for 20 grep -q '2=on' "$work/card.out" || fail "the card did not get 43 02"

# Closed as by the user: Alt+F4 is the system menu's Close.
xdotool windowfocus --sync "$wid"
xdotool key alt+F4
(sleep 30 && kill "$app" 2>/dev/null) &
watchdog=$!
status=0
wait "$app" || status=$?
app=""
kill "$watchdog" 2>/dev/null || true
[ "$status" -eq 0 ] || fail "the program ended with status $status (143: not ended by Alt+F4)"
echo "PASS: Relay 2 reached the card; Tolvane.exe ended cleanly"
