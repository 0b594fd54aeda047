#!/bin/sh
# End to end: tolvanectl on the simulated card, as a script would use it. "relay 2" must
# reach the card (it reports 2=on) and print the card's answer; "all-off" switches it off;
# a missing port fails in German under LANG=de_DE.UTF-8 (the catalogues were found).
# Usage: ctl_card.sh TOLVANECTL RELAYCARD
set -eu
ctl=$1
relaycard=$2
work=$(mktemp -d)
card=""
cleanup() {
    [ -n "$card" ] && kill "$card" 2>/dev/null || true
    wait 2>/dev/null || true
    rm -rf "$work"
}
trap cleanup EXIT
fail() {
    echo "FAIL: $*"
    echo "--- card output"; cat "$work/card.out" || true
    echo "--- tolvanectl output"; cat "$work/ctl.out" || true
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

"$ctl" relay 2 >"$work/ctl.out" 2>&1 || fail "tolvanectl relay 2 failed"
grep -q '2=on' "$work/card.out" || fail "the card did not get 43 02"
grep -q '^OK C 02' "$work/ctl.out" || fail "tolvanectl did not print the card's answer"
"$ctl" all-off >"$work/ctl.out" 2>&1 || fail "tolvanectl all-off failed"
grep -q '2=off' "$work/card.out" || fail "the card did not get 43 00"
status=0
LANG=de_DE.UTF-8 "$ctl" --port COM9 relay 1 >"$work/ctl.out" 2>&1 || status=$?
[ "$status" -eq 1 ] || fail "tolvanectl on a missing port ended with status $status"
grep -qxF "tolvanectl: Serielle Schnittstelle kann nicht geöffnet werden (win error code: 2)" \
    "$work/ctl.out" || fail "tolvanectl's error for a missing port is not the German one"
echo "PASS: tolvanectl switched the card's relays and printed its answers; its errors are German"
