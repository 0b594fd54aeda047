#!/bin/sh
# End to end: the real program under Xvfb on the simulated card. Checks the window's class,
# icon name and icon, clicks Relay 2 with the mouse and checks the card got its frame, then ends the program as a
# session would.
# Usage: smoke.sh TOLVANE RELAYCARD
set -eu
if [ -z "${DISPLAY:-}" ]; then
    exec sh "$(dirname "$0")/../support/xvfb.sh" sh "$0" "$@"
fi
tolvane=$1
relaycard=$2
# shellcheck source=tests/e2e/lib.sh
. "$(dirname "$0")/lib.sh"

export XDG_DATA_HOME="$work"
start_card "$relaycard" "$work/tolvane"

"$tolvane" >"$work/app.out" 2>&1 &
app=$!
wait_window '^Tolvane$' "the window"
wid=$window
# The desktop knows the program by its title: the window's class, and the icon name that
# task bars labelling their entries by it show. The window carries its icon.
xprop -id "$wid" WM_CLASS | grep -q '"Marrowby"$' ||
    fail "the window's class is not Marrowby: $(xprop -id "$wid" WM_CLASS)"
xprop -id "$wid" _NET_WM_ICON_NAME | grep -qx '_NET_WM_ICON_NAME(UTF8_STRING) = "Marrowby"' ||
    fail "the window's icon name is not Marrowby: $(xprop -id "$wid" _NET_WM_ICON_NAME)"
xprop -id "$wid" _NET_WM_ICON | grep -q 'Icon (48 x 48)' ||
    fail "the window has no 48 x 48 icon: $(xprop -id "$wid" _NET_WM_ICON | head -n 1)"

# Relay 2 sits at 96,376 (75 x 25) in the window's client area.
xdotool mousemove --window "$wid" 133 388 click 1
wait_for 10 grep -q '2=on' "$work/card.out" || fail "the card did not get 43 02"

end_app
echo "PASS: Relay 2 reached the card; the program ended cleanly"
