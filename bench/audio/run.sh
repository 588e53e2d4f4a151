#!/usr/bin/env bash
# Builds and runs the audio engine's benchmarks: decode CPU against Debian's mpg123 on the same
# 300 s files (128 k and 320 k CBR, V0 VBR), with the spectrum tap on the audio clock at the rate
# of real playback and with the tap off (no one drawing), mpg123's fixed start-up cost measured
# and taken off; time to first sound, memory per preloaded track, seek and crossfade latency.
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
build=${BUILD_DIR:-$root/build}
files=$build/bench/audio/files
mkdir -p "$files"
if [ ! -f "$files/.stamp300s" ]; then
  tmp=$(mktemp -d)
  # 300 s of programme-like material (a track's length): 150 s of pink noise, then 150 s of a chord
  # with a moving tone (sox's ":" chains the two, one after the other).
  sox -q -n -r 44100 -c 2 -b 16 "$tmp/m.wav" synth 150 pinknoise vol 0.15 : \
    synth 150 sine 220 sine 277 sine 330 sine 440-880 vol 0.2 2>/dev/null ||
    sox -q -n -r 44100 -c 2 -b 16 "$tmp/m.wav" synth 300 pinknoise vol 0.3
  lame --quiet -b 128 --cbr "$tmp/m.wav" "$files/cbr128.mp3"
  lame --quiet -b 320 --cbr "$tmp/m.wav" "$files/cbr320.mp3"
  lame --quiet -V 0 "$tmp/m.wav" "$files/vbr.mp3"
  # One second of the same: mpg123's fixed cost (start-up, library loading), measured and taken
  # off its figure so that both sides are per second of audio.
  sox -q "$tmp/m.wav" "$tmp/one.wav" trim 0 1
  lame --quiet -b 128 --cbr "$tmp/one.wav" "$files/one_second.mp3"
  "$root/tests/cpp/audio/make_fixtures.sh" "$files"
  rm -rf "$tmp"
  touch "$files/.stamp300s"
fi
cmake -S "$root" -B "$build" >/dev/null
cmake --build "$build" --target audio_bench >/dev/null
"$build/bench/audio/audio_bench" "$files"
