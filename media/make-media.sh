#!/usr/bin/env bash
# Regenerates the program's raster assets with ImageMagick: the application icon
# (a white padlock on a blue rounded square) and the loading animation.
set -euo pipefail
cd "$(dirname "$0")"
tmp=$(mktemp -d); trap 'rm -rf "$tmp"' EXIT

convert -size 256x256 xc:none \
  -fill '#1f6fd1' -draw 'roundrectangle 8,8 247,247 48,48' \
  -fill none -stroke white -strokewidth 22 -draw 'arc 78,40 178,140 180,360' \
  -draw 'line 78,92 78,120' -draw 'line 178,92 178,120' \
  -stroke none -fill white -draw 'roundrectangle 58,112 198,216 16,16' \
  -fill '#1f6fd1' -draw 'circle 128,152 128,168' -draw 'rectangle 121,160 135,192' \
  "$tmp/icon.png"
convert "$tmp/icon.png" -resize 16x16 PNG32:16x16/app.png
convert "$tmp/icon.png" -resize 32x32 32x32/app.ico
cp "$tmp/icon.png" velmora.png

# Loading animation: twelve frames of a rotating arc.
frames=()
for i in $(seq 0 11); do
  a=$((i * 30))
  convert -size 48x48 xc:none -fill none -stroke '#d5e3f5' -strokewidth 5 -draw 'circle 24,24 24,6' \
    -stroke '#1f6fd1' -draw "arc 6,6 42,42 $a,$((a + 100))" "$tmp/f$i.png"
  frames+=("$tmp/f$i.png")
done
convert -delay 8 -loop 0 -dispose background "${frames[@]}" loading.gif
