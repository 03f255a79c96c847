#!/usr/bin/env bash
# Makes conversation.mp3: two synthetic voices (espeak-ng) taking turns,
# 16 kHz mono, with short pauses between turns. Needs espeak-ng, sox and ffmpeg.
# The second voice is "en+f3": espeak-ng ignores a variant after "en-gb", so
# "en-gb+f3" would be the first voice again at a higher pitch.
set -euo pipefail
cd "$(dirname "$0")"
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT

say() { # voice pitch speed text out
  espeak-ng -v "$1" -p "$2" -s "$3" -w "$tmp/raw.wav" "$4"
  sox "$tmp/raw.wav" -r 16000 -c 1 -b 16 "$5" norm -3 pad 0 0.6
}
say en-us 25 150 "Good morning. Did you get a chance to read the report I sent yesterday?" "$tmp/1.wav"
say en+f3 75 165 "I did. The numbers for the second quarter look much better than we expected." "$tmp/2.wav"
say en-us 25 150 "That is good to hear. Should we present them at the meeting on Thursday?" "$tmp/3.wav"
say en+f3 75 165 "Yes, let us do that. I will prepare a few slides this afternoon." "$tmp/4.wav"
sox "$tmp/1.wav" "$tmp/2.wav" "$tmp/3.wav" "$tmp/4.wav" -r 16000 -c 1 -b 16 "$tmp/all.wav"
ffmpeg -loglevel error -y -i "$tmp/all.wav" -c:a libmp3lame -b:a 40k conversation.mp3
