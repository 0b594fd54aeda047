#!/bin/sh
# The Windows installer under Wine, as a user's silent install would run it: installs with /S
# into a fresh prefix, checks the programs, the catalogues, the Start-menu entry and the
# uninstall entry, and the folder on the system's PATH (tolvanectl found by a new console);
# starts the installed Tolvane.exe on the simulated card (tests/e2e/smoke_wine.sh); uninstalls
# with /S and checks that nothing of the install is left, PATH is as before, and the stored
# settings and remembered relays stay; then installs again with /NOPATH (PATH untouched) and
# uninstalls with /S /REMOVESETTINGS, which takes the stored settings and relays too.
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
relays='HKCU\Software\Tolvane'
envkey='HKLM\System\CurrentControlSet\Control\Session Manager\Environment'
installed_dir='C:\Program Files\Tolvane'
key_exists() { wine reg query "$1" >/dev/null 2>&1; }
# A Windows program, waited for with every process it started (an uninstaller runs a copy
# of itself from the temporary folder and returns at once).
run() {
    timeout -k 10 120 wine "$@" >>"$work/wine.out" 2>&1 || return $?
    timeout -k 10 120 wineserver -w
}

# The system's PATH as the registry holds it.
system_path() {
    wine reg query "$envkey" /v Path 2>/dev/null | tr -d '\r' |
        sed -n 's/^ *Path *REG_[A-Z_]* *//p'
}
# How many of PATH's entries are the install folder.
path_entries() { system_path | tr ';' '\n' | grep -cixF "$installed_dir" || true; }

wineboot --init >"$work/wine.out" 2>&1 || fail "wineboot failed"
wineserver -w
path_before=$(system_path)
[ -n "$path_before" ] || fail "the prefix has no system PATH"
dir="$WINEPREFIX/drive_c/Program Files/Tolvane"
menu="$WINEPREFIX/drive_c/ProgramData/Microsoft/Windows/Start Menu/Programs/Tolvane.lnk"
files="Tolvane.exe tolvanectl.exe README.txt LICENSE.txt Uninstall.exe
       locale/de/LC_MESSAGES/default.mo locale/de/LC_MESSAGES/cport.mo"
install() {
    run "$setup" /S "$@" || fail "the silent install ended with $?"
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
[ "$(path_entries)" -eq 1 ] || fail "PATH after the install: $(system_path)"
# A console started now finds tolvanectl by its name alone.
timeout -k 10 60 wine cmd /c "tolvanectl --version" >"$work/version.out" 2>&1 ||
    fail "tolvanectl is not found on PATH: $(cat "$work/version.out")"
echo "=== the install folder is on PATH once: $(tr -d '\r' <"$work/version.out")"
SMOKE_WINEPREFIX="$WINEPREFIX" sh "$here/../e2e/smoke_wine.sh" "$dir/Tolvane.exe" "$relaycard" \
    $preload
# What the smoke test left running (the card) is gone; settings as Store would have written.
wine reg add "$settings" /v BaudRate /t REG_SZ /d 9600 /f >>"$work/wine.out" 2>&1
# The relays remembered for a port, as the programs keep them.
wine reg add "$relays\OutputMask" /v COM3 /t REG_DWORD /d 5 /f >>"$work/wine.out" 2>&1
uninstall
key_exists "$settings" || fail "the stored settings went with a plain uninstall"
key_exists "$relays" || fail "the remembered relays went with a plain uninstall"
[ "$(system_path)" = "$path_before" ] ||
    fail "PATH after the uninstall is '$(system_path)', not '$path_before'"
echo "=== uninstalled without a trace, PATH as before; the stored settings and relays stay"

install /NOPATH
[ "$(system_path)" = "$path_before" ] || fail "/NOPATH changed PATH: $(system_path)"
uninstall /REMOVESETTINGS
! key_exists "$settings" || fail "the stored settings stay after /REMOVESETTINGS"
! key_exists "$relays" || fail "the remembered relays stay after /REMOVESETTINGS"
[ "$(system_path)" = "$path_before" ] || fail "PATH after the second uninstall: $(system_path)"
echo "PASS: the installer installs, runs, and uninstalls cleanly; settings go only when asked"
