#!/usr/bin/env bash
# Draws the page's built-in segment art (web/icons/<id>.png and <id>-glyph.png) and the Live
# Radio art with ImageMagick. The pictures are committed; run this again only to change them.
set -euo pipefail
cd "$(dirname "$0")/.."
out=web/icons
mkdir -p "$out"

# id, accent colour, symbol (an ImageMagick draw primitive on a 256 by 256 canvas).
segments=(
  "neon-drift|#3b9eff|polyline 60,180 100,110 140,150 196,70"
  "lofi-lounge|#ff6e1f|circle 128,128 128,60"
  "bass-garage|#a855f7|rectangle 70,70 186,186"
  "cloud-nine|#f43f5e|ellipse 128,140 70,40 0,360"
  "pulse-room|#f59e0b|polyline 50,128 90,128 110,80 146,176 166,128 206,128"
  "golden-hour|#10b981|polygon 128,60 196,180 60,180"
  "deep-green|#60a5fa|polygon 128,56 200,128 128,200 56,128"
  "after-dark|#e879f9|polygon 128,58 146,110 200,110 156,142 172,196 128,164 84,196 100,142 56,110 110,110"
)

card() {  # id colour symbol
  local id=$1 colour=$2 symbol=$3
  convert -size 256x256 xc:none \
    \( -size 256x256 xc:none -fill none -stroke "$colour" -strokewidth 10 \
       -draw "roundrectangle 22,22 233,233 28,28" -blur 0x9 \) -compose over -composite \
    -fill none -stroke "$colour" -strokewidth 4 -draw "roundrectangle 22,22 233,233 28,28" \
    \( -size 256x256 xc:none -fill none -stroke "$colour" -strokewidth 12 -draw "$symbol" -blur 0x6 \) -compose over -composite \
    -fill none -stroke white -strokewidth 6 -draw "$symbol" \
    -depth 8 -strip -define png:compression-level=9 -define png:color-type=6 "$out/$id.png"
  convert -size 256x256 xc:none \
    \( -size 256x256 xc:none -fill none -stroke "$colour" -strokewidth 14 -draw "$symbol" -blur 0x8 \) -compose over -composite \
    -fill none -stroke white -strokewidth 10 -draw "$symbol" \
    -resize 64x64 -depth 8 -strip -define png:compression-level=9 -define png:color-type=6 "$out/$id-glyph.png"
}

for entry in "${segments[@]}"; do
  IFS='|' read -r id colour symbol <<<"$entry"
  card "$id" "$colour" "$symbol"
done
# Live Radio: an antenna with two waves.
card live-radio '#ff4a5e' "line 128,200 128,122 circle 128,110 128,100 path 'M 96,92 Q 128,58 160,92 M 74,72 Q 128,14 182,72'"
ls -l "$out"
