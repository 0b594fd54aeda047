#!/bin/sh
# End to end: tolvanectl on the simulated card, as a script would use it. "relay 2" must
# reach the card (it reports 2=on) and print the card's answer; "all-off" switches it off;
# a missing port fails in German under LANG=de_DE.UTF-8 (the catalogues were found).
# Usage: ctl_card.sh TOLVANECTL RELAYCARD
set -eu
ctl=$1
relaycard=$2
# shellcheck source=tests/e2e/lib.sh
. "$(dirname "$0")/lib.sh"
fail_output() {
    echo "--- card output"; cat "$work/card.out" || true
    echo "--- tolvanectl output"; cat "$work/ctl.out" || true
}

export XDG_DATA_HOME="$work"
start_card "$relaycard" "$work/tolvane"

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
