#!/usr/bin/env bash
# Builds and runs the audio engine's benchmarks: decode CPU against Debian's mpg123 on the same
# files, time to first sound, memory per preloaded track, seek and crossfade start latency.
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
build=${BUILD_DIR:-$root/build}
files=$build/bench/audio/files
mkdir -p "$files"
if [ ! -f "$files/.stamp" ]; then
  tmp=$(mktemp -d)
  # 60 s of programme-like material: a chord with a moving tone over pink noise.
  sox -q -n -r 44100 -c 2 -b 16 "$tmp/m.wav" synth 60 pinknoise vol 0.15 : \
    synth 60 sine 220 sine 277 sine 330 sine 440-880 vol 0.2 2>/dev/null ||
    sox -q -n -r 44100 -c 2 -b 16 "$tmp/m.wav" synth 60 pinknoise vol 0.3
  lame --quiet -b 128 --cbr "$tmp/m.wav" "$files/cbr128.mp3"
  lame --quiet -b 320 --cbr "$tmp/m.wav" "$files/cbr320.mp3"
  lame --quiet -V 2 "$tmp/m.wav" "$files/vbr.mp3"
  "$root/tests/cpp/audio/make_fixtures.sh" "$files"
  rm -rf "$tmp"
fi
cmake -S "$root" -B "$build" >/dev/null
cmake --build "$build" --target audio_bench >/dev/null
"$build/bench/audio/audio_bench" "$files"
