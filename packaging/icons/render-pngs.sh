#!/usr/bin/env bash
# Renders the icon's PNG sizes from reelwright.svg. Run it after changing the
# SVG and commit the PNGs: the build installs them as they are, so it needs no
# SVG renderer. Needs rsvg-convert (Debian: librsvg2-bin).
set -euo pipefail
cd "$(dirname "$0")"
for size in 16 22 24 32 48 64 128 256; do
    mkdir -p "hicolor/${size}x${size}/apps"
    rsvg-convert -w "$size" -h "$size" reelwright.svg -o "hicolor/${size}x${size}/apps/reelwright.png"
done
