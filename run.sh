#!/bin/sh
# Builds Tolvane and starts it. Unless your own device map already has com3, a simulated
# relay card is started and linked as com3 in a private prefix, so the window has a card.
set -eu
cd "$(dirname "$0")"
# Before the build: a window needs a display.
if [ -z "${DISPLAY:-}" ] && [ -z "${WAYLAND_DISPLAY:-}" ]; then
    echo "No display to show the window on. Run it on a virtual one instead:"
    echo "  xvfb-run -a -s '-screen 0 1280x1024x24' sh $0"
    echo "(xvfb-run is in Debian's xvfb package.)"
    exit 1
fi
sh scripts/deps.sh build
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build build

user_prefix="${XDG_DATA_HOME:-$HOME/.local/share}/tolvane"
# Port names are matched without regard to letter case, as the program does.
if ls "$user_prefix/dosdevices" 2>/dev/null | grep -qix 'com3'; then
    echo "Using com3 of $user_prefix/dosdevices"
    exec ./build/tolvane
fi

demo="$(mktemp -d "${TMPDIR:-/tmp}/tolvane-demo.XXXXXX")"
card_log="$demo/card.log"
./build/tools/relaycard --prefix "$demo/tolvane" --port com3 >"$card_log" 2>&1 &
card=$!
trap 'kill $card 2>/dev/null; wait $card 2>/dev/null; rm -rf "$demo"' EXIT INT TERM
i=0
until grep -q '^ready' "$card_log" 2>/dev/null; do
    i=$((i + 1))
    if [ $i -gt 100 ] || ! kill -0 $card 2>/dev/null; then
        cat "$card_log"; echo "The simulated card did not start."; exit 1
    fi
    sleep 0.05
done
echo "Simulated relay card on com3 ($demo/tolvane/dosdevices/com3); its log: $card_log"
XDG_DATA_HOME="$demo" ./build/tolvane
