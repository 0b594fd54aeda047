#!/bin/sh
# Runs the Windows build's tests under Wine:
#   unit_tests.exe   the unit tests that need no POSIX and the Win32 backends (real registry
#                    of the prefix, catalogues beside the program), in German so the user's
#                    locale picks the catalogue;
#   port_tests.exe   the serial device and the port object on COM3, a pty with the simulated
#                    card on its other end: once with ptyshim.so preloaded, so Wine's
#                    WaitCommEvent works on the pty, and once without it, where the device
#                    falls back to polling the input count; then, both ways, the card
#                    going away under the open port (the test says when to stop it);
#   tolvanectl.exe   the command-line program on the simulated card (ctl_wine.sh, with
#                    ptyshim.so), and its German messages on a console and in a file
#                    (console_text.sh).
#
#   run-tests.sh WIN32_BUILD_DIR RELAYCARD PTYSHIM [PREFIX]
#
# PREFIX defaults to WIN32_BUILD_DIR/wineprefix and is created when missing. Exits non-zero
# when any test fails.
set -eu
build=$(cd "$1" && pwd)
relaycard=$2
shim=$(cd "$(dirname "$3")" && pwd)/$(basename "$3")
here=$(cd "$(dirname "$0")" && pwd)
. "$here/wine-env.sh"

wine_prefix "${4:-$build/wineprefix}"
trap 'card_stop; wineserver -k 2>/dev/null || true' EXIT

status=0
# Generated for the machine, or into a folder of the caller's named by LOCPATH.
if [ "$(LC_ALL=de_DE.UTF-8 locale charmap 2>/dev/null)" != UTF-8 ]; then
    echo "note: no de_DE.UTF-8 locale here; the test of the user's locale is skipped" >&2
fi
echo "== unit_tests.exe"
LANG=de_DE.UTF-8 run_wine 300 "$build/unit_tests.exe" || status=1

card_start "$relaycard" 3
echo "== port_tests.exe (waiting for line events, ptyshim.so)"
LD_PRELOAD=$shim run_wine 300 "$build/port_tests.exe" || status=1
echo "== port_tests.exe (polling the input count)"
run_wine 300 "$build/port_tests.exe" || status=1
card_stop

# The card going away under an open port: the test says when to stop it. PRELOAD is the
# shim or empty.
vanish() { # preload
    card_start "$relaycard" 3
    out=$build/vanish.out
    : >"$out"
    (
        export TOLVANE_TEST_VANISH=1
        [ -z "$1" ] || export LD_PRELOAD="$1"
        run_wine 120 "$build/port_tests.exe" --gtest_filter='DeviceGone.*' >"$out" 2>&1
        echo "exit $?" >>"$out"
    ) &
    runner=$!
    until grep -q -e '^stop the card' -e '^exit ' "$out"; do sleep 0.05; done
    card_stop
    wait "$runner"
    tr -d '\r' <"$out"
    grep -q '^exit 0$' "$out"
}
echo "== port_tests.exe: the card going away (ptyshim.so)"
vanish "$shim" || status=1
echo "== port_tests.exe: the card going away (polling the input count)"
vanish "" || status=1

echo "== tolvanectl.exe"
sh "$here/ctl_wine.sh" "$build/tolvanectl.exe" "$relaycard" "$shim" "$WINEPREFIX" || status=1
sh "$here/console_text.sh" "$build/tolvanectl.exe" "$WINEPREFIX" || status=1

# The card's port in Wine's lists: in the serial device map the Setup dialog reads at once,
# and, from Wine's own port list, as a DOS device of the next wineserver (tolvanectl.exe
# ports lists only names the system resolves); out of both once the card stops.
echo "== the simulated card's port registered in the prefix"
serialcomm='HKLM\HARDWARE\DEVICEMAP\SERIALCOMM'
card_start "$relaycard" 3
wine reg query "$serialcomm" 2>/dev/null | tr -d '\r' | grep -q 'REG_SZ *COM3$' ||
    { echo "FAIL: COM3 is not in $serialcomm"; status=1; }
wineserver -k 2>/dev/null || true
wineserver -w
run_wine 60 "$build/tolvanectl.exe" ports 2>/dev/null | tr -d '\r' | grep -q '^COM3' ||
    { echo "FAIL: a new wineserver does not list COM3"; status=1; }
card_stop
wine reg query "$serialcomm" 2>/dev/null | tr -d '\r' | grep -q 'REG_SZ *COM3$' &&
    { echo "FAIL: COM3 stays in $serialcomm after the card stopped"; status=1; }
wine reg query 'HKLM\Software\Wine\Ports' /v COM3 >/dev/null 2>&1 &&
    { echo "FAIL: COM3 stays in Wine's port list after the card stopped"; status=1; }
[ "$status" -ne 0 ] || echo "PASS: the card's port is registered while it runs"

exit $status
