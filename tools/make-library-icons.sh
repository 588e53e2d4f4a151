#!/usr/bin/env bash
# Draws the sidebar icons of the personal library with ImageMagick: the Liked Songs heart
# (web/icons/heart.png) and the playlist icon (web/icons/playlist-orange.png). The pictures are
# committed; run this again only to change them.
set -euo pipefail
cd "$(dirname "$0")/.."
out=web/icons
mkdir -p "$out"

tile() {  # name colour symbol-fill symbol-stroke
  local name=$1 colour=$2 fill=$3 stroke=$4
  convert -size 256x256 xc:none \
    -fill "$colour" -draw "roundrectangle 8,8 247,247 44,44" \
    \( -size 256x256 xc:none -fill "$fill" -stroke none -draw "$stroke" -blur 0x5 \) -compose over -composite \
    -fill white -stroke none -draw "$stroke" \
    -resize 80x80 -depth 8 -strip -define png:compression-level=9 -define png:color-type=6 "$out/$name.png"
}

# A heart from two circles and a triangle.
tile heart '#ff2f6e' 'rgba(0,0,0,0.35)' "circle 98,104 98,58 circle 158,104 158,58 polygon 58,126 198,126 128,200"
# A list of three lines and a note.
tile playlist-orange '#ff9200' 'rgba(0,0,0,0.35)' "roundrectangle 54,70 150,84 6,6 roundrectangle 54,110 150,124 6,6 roundrectangle 54,150 118,164 6,6 circle 170,176 170,154 rectangle 184,78 196,176 polygon 184,78 216,92 216,110 196,102"
ls -l "$out/heart.png" "$out/playlist-orange.png"
