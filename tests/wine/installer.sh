#!/bin/sh
# The Windows installer under Wine, as a user's silent install would run it: installs with /S
# into a fresh prefix, checks the programs, the catalogues, the Start-menu entry and the
# uninstall entry; starts the installed Tolvane.exe on the simulated card
# (tests/e2e/smoke_wine.sh); uninstalls with /S and checks that nothing of the install is
# left while the stored settings stay; then installs again and uninstalls with
# /S /REMOVESETTINGS, which takes the stored settings too.
# Usage: installer.sh SETUP_EXE RELAYCARD [PRELOAD]
set -eu
if [ -z "${DISPLAY:-}" ]; then
    exec sh "$(dirname "$0")/../support/xvfb.sh" sh "$0" "$@"
fi
setup=$1
relaycard=$2
preload=${3:-}
here=$(cd "$(dirname "$0")" && pwd)
work=$(mktemp -d)
export WINEPREFIX="$work/wine" WINEDEBUG=-all
# No .NET or Gecko downloads, and no menu entries of Wine's own on this machine.
export WINEDLLOVERRIDES="mscoree,mshtml=;winemenubuilder.exe=d"
cleanup() {
    wineserver -k 2>/dev/null || true
    rm -rf "$work"
}
trap cleanup EXIT
fail() {
    echo "FAIL: $*"
    exit 1
}
uninst='HKLM\Software\Microsoft\Windows\CurrentVersion\Uninstall\Tolvane'
settings='HKLM\Software\Quarn'
key_exists() { wine reg query "$1" >/dev/null 2>&1; }
# A Windows program, waited for with every process it started (an uninstaller runs a copy
# of itself from the temporary folder and returns at once).
run() {
    timeout -k 10 120 wine "$@" >>"$work/wine.out" 2>&1 || return $?
    timeout -k 10 120 wineserver -w
}

wineboot --init >"$work/wine.out" 2>&1 || fail "wineboot failed"
wineserver -w
dir="$WINEPREFIX/drive_c/Program Files/Tolvane"
menu="$WINEPREFIX/drive_c/ProgramData/Microsoft/Windows/Start Menu/Programs/Tolvane.lnk"
files="Tolvane.exe tolvanectl.exe README.txt LICENSE.txt Uninstall.exe
       locale/de/LC_MESSAGES/default.mo locale/de/LC_MESSAGES/cport.mo"
install() {
    run "$setup" /S || fail "the silent install ended with $?"
    for f in $files; do
        [ -f "$dir/$f" ] || fail "the install has no $f"
    done
    [ -f "$menu" ] || fail "no Start-menu entry"
    wine reg query "$uninst" /v UninstallString 2>/dev/null | grep -q 'Uninstall.exe' ||
        fail "no uninstall entry"
    wine reg query "$uninst" /v DisplayVersion 2>/dev/null | grep -q "$(basename "$setup" | 
        sed 's/^Tolvane-\(.*\)-setup\.exe$/\1/')" || fail "the uninstall entry has no version"
}
uninstall() {
    run "$dir/Uninstall.exe" /S "$@" || fail "the silent uninstall ended with $?"
    [ ! -e "$dir" ] || fail "left after uninstall: $(cd "$dir" && find . | tr '\n' ' ')"
    [ ! -e "$menu" ] || fail "the Start-menu entry is left after uninstall"
    ! key_exists "$uninst" || fail "the uninstall entry is left after uninstall"
}

install
echo "=== installed under C:\\Program Files\\Tolvane, with its Start-menu and uninstall entries"
SMOKE_WINEPREFIX="$WINEPREFIX" sh "$here/../e2e/smoke_wine.sh" "$dir/Tolvane.exe" "$relaycard" \
    $preload
# What the smoke test left running (the card) is gone; settings as Store would have written.
wine reg add "$settings" /v BaudRate /t REG_SZ /d 9600 /f >>"$work/wine.out" 2>&1
uninstall
key_exists "$settings" || fail "the stored settings went with a plain uninstall"
echo "=== uninstalled without a trace; the stored settings stay"

install
uninstall /REMOVESETTINGS
! key_exists "$settings" || fail "the stored settings stay after /REMOVESETTINGS"
echo "PASS: the installer installs, runs, and uninstalls cleanly; settings go only when asked"
