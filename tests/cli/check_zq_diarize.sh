#!/usr/bin/env bash
# Runs the zq-diarize program as a user would: the demo model over the sample
# and the fixtures in each accepted format, every output format, and its
# failures. Usage: check_zq_diarize.sh ZQ_DIARIZE SOURCE_DIR
set -u
bin=$1
src=$2
model="$src/models/demo.zq"
fixtures="$src/tests/fixtures/pcm"
failures=0
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT

fail() { echo "FAIL: $*"; failures=$((failures + 1)); }

# expect EXIT STDOUT-PATTERN STDERR-PATTERN -- ARGS...
expect() {
  local code=$1 out_pattern=$2 err_pattern=$3
  shift 4
  "$bin" "$@" >"$tmp/out" 2>"$tmp/err"
  local got=$?
  [ "$got" -eq "$code" ] || fail "zq-diarize $*: exit $got, expected $code"
  matches "$tmp/out" "$out_pattern" || fail "zq-diarize $*: stdout lacks /$out_pattern/: $(head -c 300 "$tmp/out")"
  matches "$tmp/err" "$err_pattern" || fail "zq-diarize $*: stderr lacks /$err_pattern/: $(head -c 300 "$tmp/err")"
}

# matches FILE PATTERN: the pattern EMPTY asks for an empty file.
matches() {
  if [ "$2" = EMPTY ]; then [ ! -s "$1" ]; else grep -Eq -- "$2" "$1"; fi
}

# The sample's segments (its two voices take turns 1, 2, 1, 2), in every
# output format.
expect 0 '^ +10\.688 +15\.232 +1$' EMPTY -- --model "$model" "$src/samples/conversation.mp3"
[ "$(grep -Ec '^ +[0-9.]+ +[0-9.]+ +[12]$' "$tmp/out")" -eq 4 ] || fail "sample: expected 4 segments"
[ "$(grep -Eo ' [12]$' "$tmp/out" | tr -d ' \n')" = 1212 ] || fail "sample: expected speakers 1 2 1 2"
expect 0 '"start": 5\.376, "end": 9\.920, "speaker": 2' EMPTY -- --model "$model" --format json "$src/samples/conversation.mp3"
expect 0 '^SPEAKER conversation 1 16\.064 4\.384 <NA> <NA> speaker2 <NA> <NA>$' EMPTY -- \
  --model "$model" --format rttm "$src/samples/conversation.mp3"

# Each format and rate, several files with one engine.
expect 0 'speech_16k_mono.wav' EMPTY -- --model "$model" "$fixtures/speech_16k_mono.wav" \
  "$fixtures/speech_16k_mono.flac" "$fixtures/speech_16k_id3.mp3" "$fixtures/speech_8k.wav" \
  "$fixtures/stereo_44k.wav" "$fixtures/stereo_44k.flac" "$fixtures/stereo_44k.mp3" \
  "$src/tests/fixtures/ogg/opus_16k_mono.opus" "$src/tests/fixtures/ogg/vorbis_44k_stereo.ogg" \
  "$src/tests/fixtures/mp4_aac_44k_stereo.mp4" "$src/tests/fixtures/mp4_amr_8k.3gp" \
  "$src/tests/fixtures/webm/opus_16k_input_mono.webm"
[ "$(grep -c '^# ' "$tmp/out")" -eq 12 ] || fail "expected a table for each of 12 files"

# Failures: status name and the library's messages on stderr, exit 1; the
# other files are still processed.
expect 1 'speech_16k_mono.wav' 'missing.wav: IO_ERROR' -- --model "$model" "$tmp/missing.wav" "$fixtures/speech_16k_mono.wav"
grep -q 'Zenquil Error (code `0000012C`)' "$tmp/err" || fail "missing file: no component message"
expect 1 EMPTY 'short_300.wav: INVALID_ARGUMENT' -- --model "$model" "$fixtures/short_300.wav"
grep -q 'Argument `num_samples` value `300`' "$tmp/err" || fail "short file: no argument message"
expect 1 EMPTY 'IO_ERROR' -- --model "$tmp/no-model.zq" "$fixtures/speech_16k_mono.wav"
grep -q 'Failed to open file' "$tmp/err" || fail "missing model: no open message"

# Usage.
expect 0 'usage: zq-diarize' EMPTY -- --help
expect 2 EMPTY 'unknown option' -- --bogus
expect 2 EMPTY 'unknown format' -- --format xml x.wav
expect 2 EMPTY 'usage' --

if [ "$failures" -ne 0 ]; then
  echo "$failures check(s) failed"
  exit 1
fi
echo "zq-diarize: all checks passed"
