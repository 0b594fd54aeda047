#!/bin/sh
# tolvanectl.exe's German messages under Wine: on a console (here a pty, which Wine gives a
# console of its own) they go out as characters and show the right letters; into a file
# they stay bytes in the ANSI code page (Windows-1252 for German). The message is the error
# of a COM port that does not exist. (Wine's console reads bytes in the ANSI code page where
# Windows' reads them in its own, the OEM one, so only Windows shows wrong letters for
# bytes; Wine shows bytes without their spaces, which the comparison catches.)
# Usage: console_text.sh TOLVANECTL_EXE [PREFIX]   (PREFIX: an existing Wine prefix to use)
set -eu
exe=$1
work=$(mktemp -d)
export WINEPREFIX="${2:-$work/wine}" WINEDEBUG=-all
export WINEDLLOVERRIDES="mscoree,mshtml=;winemenubuilder.exe=d"
cleanup() {
    [ -n "${2:-}" ] || wineserver -k 2>/dev/null || true
    rm -rf "$work"
}
trap 'cleanup "$@"' EXIT
fail() {
    echo "FAIL: $*"
    exit 1
}
if [ ! -f "$WINEPREFIX/system.reg" ]; then
    env -u DISPLAY wineboot -i >/dev/null 2>&1
    wineserver -w
fi
export LANG=de_DE.UTF-8
text="Serielle Schnittstelle kann nicht geöffnet werden (win error code: 2)"

# Redirected: the ANSI code page's bytes (0xF6 for the o with diaeresis).
status=0
env -u DISPLAY timeout -k 10 60 wine "$exe" --port COM9 relay 1 2>"$work/file.txt" || status=$?
[ "$status" -eq 1 ] || fail "tolvanectl.exe ended with $status"
expected=$(printf '%s' "$text" | iconv -f UTF-8 -t WINDOWS-1252)
grep -qF "$expected" "$work/file.txt" ||
    fail "redirected, the message is not in Windows-1252: $(od -c "$work/file.txt" | head -n 5)"

# On a console: the characters, which Wine writes to the terminal in its UTF-8.
env -u DISPLAY timeout -k 10 60 script -qec "wine '$exe' --port COM9 relay 1" /dev/null \
    >"$work/console.txt" 2>&1 || true
# Wine's console wraps at its width and adds terminal controls: compare without them.
tr -d '\r\n' <"$work/console.txt" | sed 's/\x1b\[[?0-9;]*[a-zA-Z]//g' >"$work/letters.txt"
grep -qF "$text" "$work/letters.txt" ||
    fail "on a console the message reads: $(cat "$work/letters.txt")"
echo "PASS: tolvanectl.exe's German message shows right on a console and stays ANSI in a file"
