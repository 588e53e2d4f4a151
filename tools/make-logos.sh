#!/usr/bin/env bash
# Draws the page's logos with ImageMagick: web/logo.png (a square record mark) and
# web/titlebar-logo.png (the mark with the word "VELQUIST"). The pictures are committed; run
# this again only to change them.
set -euo pipefail
cd "$(dirname "$0")/.."

mark() {  # size out
  local s=$1 out=$2
  local c=$((s / 2)) r=$((s * 46 / 100)) label=$((s * 15 / 100)) hole=$((s * 3 / 100))
  convert -size "${s}x${s}" xc:none \
    -fill '#14121f' -stroke '#ff9f1c' -strokewidth $((s / 40 + 1)) -draw "circle $c,$c $c,$((c - r))" \
    -fill none -stroke '#2c2840' -strokewidth $((s / 128 + 1)) \
      -draw "circle $c,$c $c,$((c - r * 80 / 100))" -draw "circle $c,$c $c,$((c - r * 62 / 100))" \
    -fill '#ff9f1c' -stroke none -draw "circle $c,$c $c,$((c - label))" \
    -fill '#14121f' -draw "circle $c,$c $c,$((c - hole))" \
    -depth 8 -strip -define png:compression-level=9 -define png:color-type=6 "$out"
}

mark 256 web/logo.png

tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
mark 120 "$tmp/mark.png"
convert -size 640x120 xc:none "$tmp/mark.png" -geometry +0+0 -composite \
  -font DejaVu-Sans-Bold -pointsize 64 -kerning 10 -fill '#ff9f1c' -annotate +140+86 'VELQUIST' \
  -depth 8 -strip -define png:compression-level=9 -define png:color-type=6 web/titlebar-logo.png
ls -l web/logo.png web/titlebar-logo.png
