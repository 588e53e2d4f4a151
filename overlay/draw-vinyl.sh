#!/usr/bin/env bash
# Draws overlay/vinyl.png: a black vinyl record seen from above, 1024x1024 RGBA on a transparent
# background, with fine grooves, a soft sheen and a blue centre label carrying the player's mark.
# Run it again after changing the drawing; the picture is committed so builds need no ImageMagick.
set -euo pipefail
cd "$(dirname "$0")"
out=vinyl.png
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT

# Disc and grooves: thin rings of slightly varying grey between the lead-out and the lead-in.
grooves=()
for r in $(seq 196 6 500); do
  shade=$((18 + (r * 7 % 13)))
  grooves+=(-stroke "rgb($shade,$shade,$shade)" -draw "circle 512,512 512,$((512 - r))")
done
convert -size 1024x1024 xc:none \
  -fill 'rgb(10,10,12)' -stroke 'rgb(34,34,38)' -strokewidth 3 -draw 'circle 512,512 512,4' \
  -fill none -strokewidth 1.2 "${grooves[@]}" "$tmp/disc.png"

# Sheen: two faint opposite light wedges, blurred, kept inside the disc.
convert -size 1024x1024 xc:none -fill 'rgba(255,255,255,0.08)' \
  -draw 'path "M 512,512 L 180,20 L 420,0 Z"' -draw 'path "M 512,512 L 844,1004 L 604,1024 Z"' \
  -blur 0x18 "$tmp/sheen.png"
convert -size 1024x1024 xc:black -fill white -draw 'circle 512,512 512,6' "$tmp/mask.png"
convert "$tmp/sheen.png" \( +clone -alpha extract "$tmp/mask.png" -compose Multiply -composite \) \
  -alpha off -compose CopyOpacity -composite "$tmp/sheen-clipped.png"

# Label: a radial blue gradient with the mark (two chevrons) and a thin inner ring.
convert -size 340x340 radial-gradient:'#3b9eff'-'#0d2238' \
  \( -size 340x340 xc:black -fill white -draw 'circle 170,170 170,2' \) \
  -alpha off -compose CopyOpacity -composite \
  -fill none -stroke 'rgba(255,255,255,0.92)' -strokewidth 14 \
  -draw 'stroke-linejoin round stroke-linecap round polyline 96,112 140,228 184,112' \
  -draw 'stroke-linejoin round stroke-linecap round polyline 156,112 200,228 244,112' \
  -stroke 'rgba(255,255,255,0.35)' -strokewidth 3 -draw 'circle 170,170 170,14' "$tmp/label.png"

# Assemble, then punch the spindle hole out of the alpha channel.
convert "$tmp/disc.png" "$tmp/sheen-clipped.png" -compose Over -composite \
  "$tmp/label.png" -gravity center -compose Over -composite "$tmp/record.png"
convert "$tmp/record.png" \( +clone -alpha extract -fill black -draw 'circle 512,512 512,500' \) \
  -alpha off -compose CopyOpacity -composite \
  -define png:bit-depth=8 -interlace PNG -strip "PNG32:$out"
identify "$out"
