#!/usr/bin/env bash
# Draws the Now Playing card's record (web/VLQ-Vinyl.png, 1024 by 1024, transparent outside the
# disc) with ImageMagick: a black disc with fine grooves and a sheen, and an orange label whose
# lettering and marker are not rotation-symmetric, so a turning record shows. The picture is
# committed; run this again only to change it.
set -euo pipefail
cd "$(dirname "$0")/.."
out=web/VLQ-Vinyl.png
size=1024
c=512

grooves=()
for ((r = 496; r > 200; r -= 4)); do
  grooves+=(-draw "circle $c,$c $((c + r)),$c")
done

convert -size ${size}x${size} xc:none \
  -fill '#08080c' -stroke none -draw "circle $c,$c $((c + 510)),$c" \
  -fill none -stroke 'rgba(255,255,255,0.045)' -strokewidth 1 "${grooves[@]}" \
  -stroke 'rgba(255,255,255,0.10)' -strokewidth 2 \
    -draw "circle $c,$c $((c + 470)),$c" -draw "circle $c,$c $((c + 380)),$c" -draw "circle $c,$c $((c + 290)),$c" \
  \( -size ${size}x${size} xc:none -fill 'rgba(255,255,255,0.07)' -stroke none \
     -draw "path 'M $c,$c L $((c - 140)),$((c - 495)) A 510,510 0 0,1 $((c + 140)),$((c - 495)) Z'" \
     -draw "path 'M $c,$c L $((c + 140)),$((c + 495)) A 510,510 0 0,1 $((c - 140)),$((c + 495)) Z'" \
     -blur 0x18 \) -compose over -composite \
  -fill '#ff8a00' -stroke '#ffb347' -strokewidth 3 -draw "circle $c,$c $((c + 190)),$c" \
  -fill '#c25a00' -stroke none -draw "circle $c,$c $((c + 150)),$c" \
  -fill '#ff8a00' -draw "circle $c,$c $((c + 146)),$c" \
  -fill '#1a1030' -draw "polygon $c,$((c - 182)) $((c - 22)),$((c - 150)) $((c + 22)),$((c - 150))" \
  -font DejaVu-Sans-Bold -pointsize 92 -fill '#1a1030' -stroke none -gravity center -annotate +0-68 'VLQ' \
  -font DejaVu-Sans -pointsize 30 -annotate +0+42 'VUZAROZ' \
  -pointsize 22 -annotate +60+95 '33⅓' \
  -gravity northwest -fill '#101018' -draw "circle $c,$c $((c + 14)),$c" \
  -depth 8 -strip -define png:compression-level=9 -define png:color-type=6 "$out"
ls -l "$out"
