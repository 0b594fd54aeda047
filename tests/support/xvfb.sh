#!/bin/sh
# Runs a command on an X display of its own: xvfb.sh COMMAND [ARG...]
# Xvfb chooses a free display itself and says which (-displayfd). xvfb-run -a guesses one from
# the lock files in /tmp, and two of them started at the same moment can take the same display,
# so one program shows its window on the other's server, or finds none when that one ends.
# -noreset: a server resets when its last client goes, and a program starting just then (a
# script's second run of the window) cannot connect.
set -eu
dir=$(mktemp -d "${TMPDIR:-/tmp}/xvfb.XXXXXX")
xvfb=""
cleanup() {
    [ -z "$xvfb" ] || { kill "$xvfb" 2>/dev/null; wait "$xvfb" 2>/dev/null || true; }
    rm -rf "$dir"
}
trap cleanup EXIT
trap 'exit 143' TERM
trap 'exit 130' INT
mkfifo "$dir/display"
Xvfb -displayfd 3 -screen 0 1280x1024x24 -nolisten tcp -noreset 3>"$dir/display" 2>"$dir/log" &
xvfb=$!
# Xvfb writes the display's number once it accepts clients; EOF when it failed to start.
if ! read -r number <"$dir/display" || [ -z "$number" ]; then
    echo "xvfb.sh: Xvfb did not start:" >&2
    cat "$dir/log" >&2
    exit 1
fi
DISPLAY=":$number"
export DISPLAY
unset XAUTHORITY
status=0
"$@" || status=$?
exit $status
