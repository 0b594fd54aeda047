#!/bin/sh
# End to end: how the real program starts and ends outside its window. --version and --help
# answer without a display (and fail when standard output cannot take them); under Xvfb,
# SIGTERM and SIGINT end the program while the start-up error box of a missing port shows,
# as a logout or a service manager sends them.
# Usage: ends.sh TOLVANE
set -eu
tolvane=$1
if [ -z "${TOLVANE_ENDS_DISPLAY:-}" ]; then
    # Without a display first.
    version=$(env -u DISPLAY -u WAYLAND_DISPLAY "$tolvane" --version) ||
        { echo "FAIL: tolvane --version without a display ended with $?"; exit 1; }
    echo "$version" | grep -qx 'tolvane [0-9][0-9.]*' ||
        { echo "FAIL: tolvane --version printed: $version"; exit 1; }
    help=$(env -u DISPLAY -u WAYLAND_DISPLAY "$tolvane" --help) ||
        { echo "FAIL: tolvane --help without a display ended with $?"; exit 1; }
    echo "$help" | head -n 1 | grep -q '^Usage: tolvane' ||
        { echo "FAIL: tolvane --help printed: $help"; exit 1; }
    status=0
    env -u DISPLAY "$tolvane" --version >/dev/full 2>/dev/null || status=$?
    [ "$status" -eq 1 ] || { echo "FAIL: tolvane --version >/dev/full ended with $status"; exit 1; }
    TOLVANE_ENDS_DISPLAY=1 exec sh "$(dirname "$0")/../support/xvfb.sh" sh "$0" "$@"
fi
# shellcheck source=tests/e2e/lib.sh
. "$(dirname "$0")/lib.sh"
app_signal=KILL # only if a check failed

# An empty prefix: Com3 is missing, so the error box comes up before the window.
export XDG_DATA_HOME="$work"
for sig in TERM INT; do
    "$tolvane" >"$work/app.out" 2>&1 &
    app=$!
    wait_window '^Marrowby$' "the error box"
    kill -"$sig" "$app"
    # Gone, or a zombie waiting for this shell.
    ended() {
        state=$(ps -o stat= -p "$app") || return 0
        case $state in Z*) return 0 ;; esac
        return 1
    }
    wait_for 20 ended || fail "SIG$sig did not end the program while its error box showed"
    status=0
    wait "$app" || status=$?
    app=""
    [ "$status" -eq 0 ] || fail "after SIG$sig the program ended with status $status"
done
echo "PASS: --version and --help answer without a display; SIGTERM and SIGINT end the error box"
