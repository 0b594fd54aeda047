#!/bin/sh
# Renders the icon's PNGs (data/icons/<size>/) from its SVG, and the Windows programs' icon
# (data/icons/org.quarn.Tolvane.ico: 16 to 48 pixels, and 256 as PNG); run after changing
# the drawing.
set -eu
cd "$(dirname "$0")/.."
sh scripts/deps.sh artwork
cd data/icons
for size in 48 64 128; do
    mkdir -p "$size"
    rsvg-convert -w "$size" -h "$size" org.quarn.Tolvane.svg -o "$size/org.quarn.Tolvane.png"
done
ico=$(mktemp -d)
trap 'rm -rf "$ico"' EXIT
for size in 16 24 32 48 256; do
    rsvg-convert -w "$size" -h "$size" org.quarn.Tolvane.svg -o "$ico/$size.png"
done
icotool -c -o org.quarn.Tolvane.ico "$ico/16.png" "$ico/24.png" "$ico/32.png" "$ico/48.png" \
    -r "$ico/256.png"
