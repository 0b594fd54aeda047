#!/bin/sh
# Renders the icon's PNGs (data/icons/<size>/) from its SVG; run after changing the drawing.
set -eu
cd "$(dirname "$0")/../data/icons"
command -v rsvg-convert >/dev/null || {
    sudo=; [ "$(id -u)" -eq 0 ] || sudo=sudo
    DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq --no-install-recommends librsvg2-bin
}
for size in 48 64 128; do
    mkdir -p "$size"
    rsvg-convert -w "$size" -h "$size" org.quarn.Tolvane.svg -o "$size/org.quarn.Tolvane.png"
done
