#!/usr/bin/env bash
# Generates the engine's MP3 test fixtures (sox + lame) into $1. Tones are at amplitude 0.5.
set -euo pipefail
out=$1
mkdir -p "$out"
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT

tone() {  # name seconds frequency [lame options...]
  local name=$1 secs=$2 freq=$3
  shift 3
  sox -q -n -r 44100 -c 2 -b 16 "$tmp/$name.wav" synth "$secs" sine "$freq" vol 0.5
  lame --quiet "$@" "$tmp/$name.wav" "$out/$name.mp3"
}

tone tone440 2.5 440 -b 128 --cbr
tone tone440_long 8 440 -b 128 --cbr
tone tone1k 6 1000 -b 128 --cbr
tone tone1k_48k 2 1000 -b 128 --cbr --resample 48

# Time code: second k (0-based) is a sine of 400 + 100*k Hz.
parts=()
for k in $(seq 0 9); do
  sox -q -n -r 44100 -c 2 -b 16 "$tmp/tc$k.wav" synth 1 sine $((400 + 100 * k)) vol 0.5
  parts+=("$tmp/tc$k.wav")
done
sox -q "${parts[@]}" "$tmp/timecode.wav"
lame --quiet -b 128 --cbr "$tmp/timecode.wav" "$out/timecode.mp3"

# Not an MP3 at all.
head -c 20000 /dev/urandom > "$out/garbage.mp3"
touch "$out/.stamp"
