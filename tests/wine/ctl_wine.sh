#!/bin/sh
# tolvanectl.exe under Wine on the simulated card: a console program without the window
# system's DLLs; each command's frame reaches the card, the answer comes out on standard
# output byte for byte (no CR added), and the exit status and error text of a missing port
# and of a usage error are those of the Linux build.
#
#   ctl_wine.sh TOLVANECTL_EXE RELAYCARD [PRELOAD [PREFIX]]
#
# PRELOAD: ptyshim.so, for LD_PRELOAD. Without it Wine's PurgeComm at close drops, now and
# then, a frame still on its way through the pty. PREFIX defaults to a fresh one under a
# temporary folder. Exits non-zero when anything fails.
set -eu
exe=$(cd "$(dirname "$1")" && pwd)/$(basename "$1")
relaycard=$2
preload=
[ -z "${3:-}" ] || preload=$(cd "$(dirname "$3")" && pwd)/$(basename "$3")
here=$(cd "$(dirname "$0")" && pwd)
. "$here/wine-env.sh"
work=$(mktemp -d)
wine_prefix "${4:-$work/wine}"
# A prefix of the caller's is left to the caller, with its wineserver.
if [ -n "${4:-}" ]; then
    trap 'card_stop; rm -rf "$work"' EXIT
else
    trap 'card_stop; wineserver -k 2>/dev/null || true; rm -rf "$work"' EXIT
fi

status=0
fail() {
    echo "FAIL: $*"
    echo "--- card output"; cat "$card_log" || true
    status=1
}
# The card prints each change of its relays as one line.
card_shows() {
    tries=0
    until grep -q "$1" "$card_log" 2>/dev/null; do
        [ "$tries" -lt 200 ] || return 1
        tries=$((tries + 1))
        sleep 0.05
    done
}
ctl() { # stdout to $work/out, stderr to $work/err; the status in $rc
    rc=0
    LD_PRELOAD=$preload run_wine 120 "$exe" "$@" >"$work/out" 2>"$work/err" || rc=$?
}

# A console program that needs no window system DLL.
if command -v i686-w64-mingw32-objdump >/dev/null; then
    i686-w64-mingw32-objdump -p "$exe" >"$work/pe"
    grep -q 'Subsystem.*(Windows CUI)' "$work/pe" || fail "not a console program"
    ! grep -qiE 'DLL Name: (user32|gdi32)\.dll' "$work/pe" || fail "links a window system DLL"
fi

card_start "$relaycard" 3

ctl relay 2
[ "$rc" -eq 0 ] || fail "relay 2 ended with $rc: $(cat "$work/err")"
printf 'OK C 02 relays 0100\r\n' >"$work/want"
cmp -s "$work/out" "$work/want" || fail "relay 2 printed $(od -c "$work/out")"
card_shows '1=off 2=on 3=off 4=off' || fail "the card did not get C 02"

ctl --wait 0 mask 0xFF
[ "$rc" -eq 0 ] || fail "mask 0xFF ended with $rc: $(cat "$work/err")"
[ ! -s "$work/out" ] || fail "--wait 0 printed $(od -c "$work/out")"
card_shows '1=on 2=on 3=on 4=on' || fail "the card did not get C FF"

ctl all-off --wait 0
card_shows '1=off 2=off 3=off 4=off' || fail "the card did not get C 00"

# The mask sent is remembered (in the Windows registry, under HKEY_CURRENT_USER): on and
# off change the relays named and keep the others.
ctl -w 0 on 1 3
[ "$rc" -eq 0 ] || fail "on 1 3 ended with $rc: $(cat "$work/err")"
card_shows '1=on 2=off 3=on 4=off' || fail "the card did not get C 05"
ctl -w0 off 1
card_shows '1=off 2=off 3=on 4=off' || fail "the card did not get C 04"
ctl state
printf 'COM3 0x04 1=off 2=off 3=on 4=off\n' >"$work/want"
cmp -s "$work/out" "$work/want" || fail "state printed $(od -c "$work/out")"
ctl link COM4 COM3
[ "$rc" -eq 1 ] || fail "link on Windows ended with $rc"

ctl send ping
printf 'ECHO ping\r\n' >"$work/want"
cmp -s "$work/out" "$work/want" || fail "send ping printed $(od -c "$work/out")"

ctl --port COM9 relay 1
[ "$rc" -eq 1 ] || fail "a missing port ended with $rc"
printf 'tolvanectl: Unable to open com port (win error code: 2)\n' >"$work/want"
# (The loader of Wine's 64-bit helpers says it ignores the 32-bit shim.)
tr -d '\r' <"$work/err" | grep -v '^ERROR: ld.so: ' | cmp -s - "$work/want" ||
    fail "a missing port said $(cat "$work/err")"

ctl relay 5
[ "$rc" -eq 2 ] || fail "relay 5 ended with $rc"

card_stop
[ "$status" -eq 0 ] && echo "PASS: tolvanectl.exe on the simulated card"
exit $status
