#!/bin/sh
# End to end: the real program under Xvfb on the simulated card. Checks the window's class,
# clicks Relay 2 with the mouse and checks the card got its frame, then ends the program as a
# session would.
# Usage: smoke.sh TOLVANE RELAYCARD
set -eu
if [ -z "${DISPLAY:-}" ]; then
    exec xvfb-run -a -s "-screen 0 1280x1024x24" sh "$0" "$@"
fi
tolvane=$1
relaycard=$2
work=$(mktemp -d)
card=""
app=""
cleanup() {
    [ -n "$app" ] && kill "$app" 2>/dev/null || true
    [ -n "$card" ] && kill "$card" 2>/dev/null || true
    wait 2>/dev/null || true
    rm -rf "$work"
}
trap cleanup EXIT
fail() {
    echo "FAIL: $*"
    echo "--- card output"; cat "$work/card.out" || true
    echo "--- program output"; cat "$work/app.out" || true
    exit 1
}
wait_for() { # seconds, command...
    n=$(($1 * 20)); shift
    while ! "$@" >/dev/null 2>&1; do
        n=$((n - 1)); [ $n -gt 0 ] || return 1
        sleep 0.05
    done
}

export XDG_DATA_HOME="$work"
"$relaycard" --prefix "$work/tolvane" --port com3 >"$work/card.out" 2>&1 &
card=$!
wait_for 10 grep -q '^ready' "$work/card.out" || fail "the simulated card did not start"

"$tolvane" >"$work/app.out" 2>&1 &
app=$!
wid=$(timeout 20 xdotool search --sync --onlyvisible --name '^Tolvane$' | head -n 1) ||
    fail "the window did not show"
[ -n "$wid" ] || fail "the window did not show"
# The desktop knows the program by its title.
xprop -id "$wid" WM_CLASS | grep -q '"Marrowby"$' ||
    fail "the window's class is not Marrowby: $(xprop -id "$wid" WM_CLASS)"

# Relay 2 sits at 96,376 (75 x 25) in the window's client area.
xdotool mousemove --window "$wid" 133 388 click 1
wait_for 10 grep -q '2=on' "$work/card.out" || fail "the card did not get 43 02"

kill -TERM "$app"
status=0
wait "$app" || status=$?
app=""
[ "$status" -eq 0 ] || fail "the program ended with status $status"
echo "PASS: Relay 2 reached the card; the program ended cleanly"
