#!/bin/sh
# Renders the icon's PNGs (data/icons/<size>/) from its SVG; run after changing the drawing.
set -eu
cd "$(dirname "$0")/.."
sh scripts/deps.sh artwork
cd data/icons
for size in 48 64 128; do
    mkdir -p "$size"
    rsvg-convert -w "$size" -h "$size" org.quarn.Tolvane.svg -o "$size/org.quarn.Tolvane.png"
done
