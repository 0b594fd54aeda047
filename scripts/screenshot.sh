#!/bin/sh
# Takes the README's screenshot (docs/screenshot.png) from the real program under Xvfb on the
# simulated card: Relay 1, Relay 3, a line of text and All On, with the card's answers in the
# receive log. Run it again when the window changes.
# Usage: screenshot.sh [BUILD_DIR] [OUTPUT]
set -eu
cd "$(dirname "$0")/.."
build=${1:-build}
out=${2:-docs/screenshot.png}
if [ -z "${DISPLAY:-}" ]; then
    sh scripts/deps.sh build test artwork
    cmake -S . -B "$build" -G Ninja >/dev/null
    cmake --build "$build" --target tolvane relaycard
    exec xvfb-run -a -s "-screen 0 1280x1024x24" sh "$0" "$build" "$out"
fi
# shellcheck source=tests/e2e/lib.sh
. tests/e2e/lib.sh
fail() {
    echo "screenshot: $*" >&2
    exit 1
}
click() { # x y: a point in the window's client area
    xdotool mousemove --window "$wid" "$1" "$2" click 1
}
# The log has caught up when two captures in a row are the same picture.
settled() {
    import -window "$wid" "$work/b.png"
    if cmp -s "$work/a.png" "$work/b.png"; then return 0; fi
    mv "$work/b.png" "$work/a.png"
    return 1
}

export XDG_DATA_HOME="$work"
start_card "$build/tools/relaycard" "$work/tolvane" --verbose
"$build/tolvane" >"$work/app.out" 2>&1 &
app=$!
wid=$(timeout 20 xdotool search --sync --onlyvisible --name '^Tolvane$' | head -n 1) ||
    fail "the window did not show"

click 53 388                                    # Relay 1
wait_for 10 grep -q '1=on 2=off 3=off' "$work/card.out" || fail "Relay 1 did not reach the card"
click 213 388                                   # Relay 3
wait_for 10 grep -q '1=off 2=off 3=on' "$work/card.out" || fail "Relay 3 did not reach the card"
click 496 90                                    # Edit_Data
xdotool type --delay 20 "hello card"
click 493 116                                   # Send
wait_for 10 grep -q '0D 0A' "$work/card.out" || fail "the line did not reach the card"
click 461 388                                   # All On
wait_for 10 grep -q '1=on 2=on 3=on 4=on' "$work/card.out" || fail "All On did not reach the card"
# The mouse off the buttons, so none is drawn hovered.
xdotool mousemove --window "$wid" 300 340
import -window "$wid" "$work/a.png"
wait_for 10 settled || fail "the window did not settle"
mkdir -p "$(dirname "$out")"
cp "$work/a.png" "$out"
echo "$out"
