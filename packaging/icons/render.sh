#!/usr/bin/env bash
# Renders the icon's PNG sizes from the SVG (Debian package librsvg2-bin).
# Run after changing the SVG and commit the PNGs with it.
set -euo pipefail
cd "$(dirname "$0")"
for size in 48 128 256; do
  rsvg-convert -w "$size" -h "$size" org.tilewright.Tilewright.svg -o "org.tilewright.Tilewright-$size.png"
done
