#!/usr/bin/env bash
# Synthesises assets/sounds/Glass.aiff, the nudge sound: a short glassy "ting" made of a few
# inharmonic partials of a struck glass, each with its own decay, and a touch of room. Our own
# sound; run after changing the recipe. Needs sox.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
out="$root/assets/sounds/Glass.aiff"
tmp="$(mktemp -d)"
trap 'rm -rf "$tmp"' EXIT

rate=44100
len=1.1
# frequency  level  decay-length (seconds): higher partials ring shorter, as on real glass.
partials=(
  "1975 0.55 1.10"
  "2960 0.22 0.70"
  "5330 0.16 0.40"
  "8180 0.07 0.20"
)
inputs=()
i=0
for p in "${partials[@]}"; do
  read -r freq level decay <<<"$p"
  f="$tmp/p$i.wav"
  sox -R -n -r "$rate" -b 24 -c 1 "$f" synth "$decay" sine "$freq" vol "$level" \
    fade h 0.002 fade l 0 "$decay" "$decay" pad 0 "$(awk "BEGIN{print $len-$decay}")"
  inputs+=("$f")
  i=$((i + 1))
done
# A soft click of the strike, very short (repeatable noise, so the file is the same each run).
sox -R -n -r "$rate" -b 24 -c 1 "$tmp/strike.wav" synth 0.012 pinknoise vol 0.05 fade q 0.001 0.012 0.011 \
  pad 0 "$(awk "BEGIN{print $len-0.012}")"
inputs+=("$tmp/strike.wav")

sox -R -m "${inputs[@]}" "$tmp/mix.wav"
# A little room, then normalise to -3 dBFS.
sox -R "$tmp/mix.wav" -b 16 "$out" reverb 18 50 60 gain -n -3
echo "wrote ${out#"$root"/}"
