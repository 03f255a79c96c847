#!/usr/bin/env bash
# Runs the zq-diarize program as a user would: the demo model over the sample
# and the fixtures in each accepted format, every output format, and its
# failures. Usage: check_zq_diarize.sh ZQ_DIARIZE SOURCE_DIR
set -u
bin=$1
src=$2
model="$src/models/demo.zq"
fixtures="$src/tests/fixtures/pcm"
# shellcheck source=../support/checks.sh
. "$src/tests/support/checks.sh"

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

# well_formed FORMAT FILE: FILE is UTF-8 text and every line is one that the
# format allows: table headings and rows; one JSON object per file between
# the brackets; RTTM lines of exactly ten fields, whatever whitespace or
# control character a reader splits at.
well_formed() {
  iconv -f UTF-8 -t UTF-8 "$2" >/dev/null 2>&1 || return 1
  case $1 in
    table) ! LC_ALL=C grep -Evq '^(# .*| +start +end +speaker| +[0-9]+\.[0-9]{3} +[0-9]+\.[0-9]{3} +[0-9]+)$' "$2" ;;
    json)
      [ "$(head -n 1 "$2")" = "[" ] && [ "$(tail -n 1 "$2")" = "]" ] &&
        ! sed '1d;$d' "$2" | LC_ALL=C grep -Evq '^\{"file": "([^"\\]|\\["\\]|\\u[0-9a-f]{4})*", "segments": \[[^]]*\]\},?$' ;;
    rttm) LC_ALL=C awk -F '[[:space:][:cntrl:]]+' 'NF != 10 || $1 != "SPEAKER" { bad = 1 } END { exit bad }' "$2" ;;
  esac
}

# The sample's segments (its two voices take turns 1, 2, 1, 2), in every
# output format.
expect 0 '^ +10\.400 +15\.328 +1$' EMPTY -- --model "$model" "$src/samples/conversation.mp3"
[ "$(grep -Ec '^ +[0-9.]+ +[0-9.]+ +[12]$' "$tmp/out")" -eq 4 ] || fail "sample: expected 4 segments"
[ "$(grep -Eo ' [12]$' "$tmp/out" | tr -d ' \n')" = 1212 ] || fail "sample: expected speakers 1 2 1 2"
expect 0 '"start": 5\.088, "end": 10\.144, "speaker": 2' EMPTY -- --model "$model" --format json "$src/samples/conversation.mp3"
expect 0 '^SPEAKER conversation 1 15\.776 4\.928 <NA> <NA> speaker2 <NA> <NA>$' EMPTY -- \
  --model "$model" --format rttm "$src/samples/conversation.mp3"

# Each format and rate, several files with one engine.
expect 0 'speech_16k_mono.wav' EMPTY -- --model "$model" "$fixtures/speech_16k_mono.wav" \
  "$fixtures/speech_16k_mono.flac" "$fixtures/speech_16k_id3.mp3" "$fixtures/speech_8k.wav" \
  "$fixtures/stereo_44k.wav" "$fixtures/stereo_44k.flac" "$fixtures/stereo_44k.mp3" \
  "$src/tests/fixtures/ogg/opus_16k_mono.opus" "$src/tests/fixtures/ogg/vorbis_44k_stereo.ogg" \
  "$src/tests/fixtures/mp4_aac_44k_stereo.mp4" "$src/tests/fixtures/mp4_amr_8k.3gp" \
  "$src/tests/fixtures/webm/opus_16k_input_mono.webm"
[ "$(grep -c '^# ' "$tmp/out")" -eq 12 ] || fail "expected a table for each of 12 files"

# The library's warnings about a file (here a chained Ogg Vorbis stream that
# changes its rate) go to standard error in every format, once, each line
# after the name of the file it concerns (control characters escaped as in
# the table); standard output holds the results alone. Standard error that is
# a file or a pipe gets no colour escapes; a terminal keeps them.
cat "$src/tests/fixtures/ogg/vorbis_chain_a.ogg" "$src/tests/fixtures/ogg/vorbis_chain_44k.ogg" >"$tmp/chain.ogg"
cp "$tmp/chain.ogg" "$tmp/chain"$'\n'"2.ogg"
warned=("$tmp/chain.ogg" "$fixtures/speech_16k_mono.wav" "$tmp/chain"$'\n'"2.ogg")
warning='\[WARN\] Supplied audio file changes its sample rate or channel count part way; the audio after the change is left out$'
for format in table json rttm; do
  expect 0 . "^zq-diarize: $tmp/chain\.ogg: $warning" -- --model "$model" --format "$format" "${warned[@]}"
  well_formed "$format" "$tmp/out" || fail "$format with a warning: stdout is not clean: $(head -c 300 "$tmp/out")"
  grep -q "^zq-diarize: $tmp/chain\\\\u000a2\.ogg: $warning" "$tmp/err" ||
    fail "$format with a warning: the second file's warning does not name it: $(head -c 600 "$tmp/err")"
  [ "$(wc -l <"$tmp/err")" -eq 2 ] || fail "$format with a warning: expected two lines on stderr"
  grep -q $'\e' "$tmp/err" && fail "$format with a warning: colour escapes on stderr, a file"
done
"$bin" --model "$model" "${warned[@]}" 2>&1 >/dev/null | cat >"$tmp/err"
grep -q "^zq-diarize: $tmp/chain\.ogg: $warning" "$tmp/err" || fail "stderr a pipe: no warning: $(head -c 300 "$tmp/err")"
grep -q $'\e' "$tmp/err" && fail "stderr a pipe: colour escapes"
if command -v script >/dev/null && script -qec true /dev/null >/dev/null 2>&1; then
  script -qec "$(printf '%q ' "$bin" --model "$model" "${warned[@]}")>/dev/null" /dev/null >"$tmp/err"
  grep -q "^zq-diarize: $tmp/chain\.ogg:"$'\e\\[33m \\[WARN\\] Supplied audio file changes its sample rate' "$tmp/err" ||
    fail "stderr a terminal: no coloured warning: $(head -c 300 "$tmp/err")"
fi

# Unusual file names. JSON escapes control characters and gives U+FFFD for
# each byte that is not UTF-8; an RTTM file id stays one field, with '_' for
# whitespace, control characters and bytes that are not UTF-8; a table heading
# stays one line, with each control character (C0, DEL, C1) escaped as \uXXXX;
# other characters pass through unchanged. Columns: name, JSON text, RTTM id,
# table heading.
names=(
  "two words" "two words" "two_words" "two words"
  $'tab\there' 'tab\u0009here' "tab_here" 'tab\u0009here'
  $'new\nline' 'new\u000aline' "new_line" 'new\u000aline'
  $'esc\e[0m' 'esc\u001b[0m' "esc_[0m" 'esc\u001b[0m'
  $'form\ffeed' 'form\u000cfeed' "form_feed" 'form\u000cfeed'
  $'del\x7f' $'del\x7f' "del_" 'del\u007f'
  $'next\xc2\x85line' $'next\xc2\x85line' "next_line" 'next\u0085line'
  $'no\xc2\xa0break' $'no\xc2\xa0break' "no_break" $'no\xc2\xa0break'
  $'bad\xff\xc3(\xed\xa0\x80' $'bad\xef\xbf\xbd\xef\xbf\xbd(\xef\xbf\xbd\xef\xbf\xbd\xef\xbf\xbd' "bad__(___"
  $'bad\xff\xc3(\xed\xa0\x80'
  $'caf\xc3\xa9 \xe4\xbc\x9a\xe8\xad\xb0 \xf0\x9f\x8e\x99' $'caf\xc3\xa9 \xe4\xbc\x9a\xe8\xad\xb0 \xf0\x9f\x8e\x99'
  $'caf\xc3\xa9_\xe4\xbc\x9a\xe8\xad\xb0_\xf0\x9f\x8e\x99' $'caf\xc3\xa9 \xe4\xbc\x9a\xe8\xad\xb0 \xf0\x9f\x8e\x99'
)
mkdir "$tmp/names"
files=()
for ((i = 0; i < ${#names[@]}; i += 4)); do
  files+=("$tmp/names/${names[i]}.wav")
  ln -s "$fixtures/speech_16k_mono.wav" "${files[-1]}"
done
expect 0 . EMPTY -- --model "$model" --format json "${files[@]}"
well_formed json "$tmp/out" || fail "odd names: JSON is not well formed: $(head -c 600 "$tmp/out")"
for ((i = 0; i < ${#names[@]}; i += 4)); do
  LC_ALL=C grep -Fq "{\"file\": \"$tmp/names/${names[i + 1]}.wav\", " "$tmp/out" ||
    fail "odd names: JSON lacks the file name ${names[i + 1]}"
done
expect 0 . EMPTY -- --model "$model" --format rttm "${files[@]}"
well_formed rttm "$tmp/out" || fail "odd names: RTTM is not well formed: $(head -c 600 "$tmp/out")"
for ((i = 0; i < ${#names[@]}; i += 4)); do
  LC_ALL=C grep -Fq "SPEAKER ${names[i + 2]} 1 " "$tmp/out" || fail "odd names: RTTM lacks the id ${names[i + 2]}"
done
expect 0 . EMPTY -- --model "$model" "${files[@]}"
LC_ALL=C grep -Evq '^(# .*| +start +end +speaker| +[0-9]+\.[0-9]{3} +[0-9]+\.[0-9]{3} +[0-9]+)$' "$tmp/out" &&
  fail "odd names: a table heading is split: $(head -c 600 "$tmp/out")"
for ((i = 0; i < ${#names[@]}; i += 4)); do
  LC_ALL=C grep -Fxq "# $tmp/names/${names[i + 3]}.wav" "$tmp/out" ||
    fail "odd names: the table lacks the heading ${names[i + 3]}"
done

# RTTM file ids: only '/' separates folders, so a backslash stays in the id.
# Two files of one run with one id (one name in two folders; names that
# differ only where '_' stands for a character) keep it, as scoring tools
# match ids to reference files named after the recording, but a warning on
# standard error names both files. The table and JSON, which give the whole
# path, do not warn.
mkdir "$tmp/d1" "$tmp/d2"
for name in 'back\slash.wav' slash.wav d1/x.wav d2/x.wav 'a b.wav' a_b.wav; do
  ln -s "$fixtures/speech_16k_mono.wav" "$tmp/$name"
done
expect 0 '^SPEAKER back\\slash 1 ' EMPTY -- --model "$model" --format rttm "$tmp/back\slash.wav" "$tmp/slash.wav"
grep -q '^SPEAKER slash 1 ' "$tmp/out" || fail "RTTM ids: slash.wav lacks its id"
twins=("$tmp/d1/x.wav" "$tmp/d2/x.wav" "$tmp/a b.wav" "$tmp/a_b.wav")
expect 0 '^SPEAKER a_b 1 ' "^zq-diarize: $tmp/d2/x\.wav: warning: its RTTM file id 'x' is also that of $tmp/d1/x\.wav;" -- \
  --model "$model" --format rttm "${twins[@]}"
grep -q "^zq-diarize: $tmp/a_b\.wav: warning: its RTTM file id 'a_b' is also that of $tmp/a b\.wav;" "$tmp/err" ||
  fail "RTTM ids: no warning for a b.wav and a_b.wav: $(head -c 600 "$tmp/err")"
[ "$(wc -l <"$tmp/err")" -eq 2 ] || fail "RTTM ids: expected two warnings: $(head -c 600 "$tmp/err")"
one=$("$bin" --model "$model" --format rttm "$tmp/d1/x.wav" | grep -c '^SPEAKER x 1 ')
[ "$one" -ge 1 ] && [ "$(grep -c '^SPEAKER x 1 ' "$tmp/out")" -eq $((2 * one)) ] ||
  fail "RTTM ids: expected the lines of both x.wav"
for format in table json; do
  expect 0 . EMPTY -- --model "$model" --format "$format" "${twins[@]}"
done

# Failures: status name and the library's messages on stderr, exit 1; the
# other files are still processed.
expect 1 'speech_16k_mono.wav' 'missing.wav: IO_ERROR' -- --model "$model" "$tmp/missing.wav" "$fixtures/speech_16k_mono.wav"
grep -q 'Zenquil Error (code `0000012C`)' "$tmp/err" || fail "missing file: no component message"
expect 1 EMPTY 'short_300.wav: INVALID_ARGUMENT' -- --model "$model" "$fixtures/short_300.wav"
grep -q 'Argument `num_samples` value `300`' "$tmp/err" || fail "short file: no argument message"
expect 1 EMPTY 'IO_ERROR' -- --model "$tmp/no-model.zq" "$fixtures/speech_16k_mono.wav"
grep -q 'Failed to open file' "$tmp/err" || fail "missing model: no open message"

# The default model: --model, then ZQ_MODEL, then the model installed beside
# the program (<bin>/../share/zq_quelda/demo.zq), then, only for the program
# in its build folder, the source tree's. A copy of the program in a folder of
# its own (it still finds the library by its build-tree run path) has no
# source-tree fallback.
sample="$src/samples/conversation.mp3"
turn='^ +10\.400 +15\.328 +1$'
expect 0 "$turn" EMPTY -- "$sample"
copy="$tmp/prefix/bin/zq-diarize"
mkdir -p "$tmp/prefix/bin" "$tmp/prefix/share/zq_quelda"
cp "$bin" "$copy"
printf 'not a model' >"$tmp/bad.zq"
build_bin=$bin
bin=$copy
expect 1 EMPTY "^zq-diarize: no model: no --model given, ZQ_MODEL not set, and no model file at $tmp/prefix/share/zq_quelda/demo\.zq\$" -- "$sample"
[ "$(wc -l <"$tmp/err")" -eq 1 ] || fail "no model: expected one line on stderr"
export ZQ_MODEL=
expect 1 EMPTY '^zq-diarize: no model: ' -- "$sample"
export ZQ_MODEL="$model"
expect 0 "$turn" EMPTY -- "$sample"
cp "$model" "$tmp/prefix/share/zq_quelda/demo.zq"
unset ZQ_MODEL
expect 0 "$turn" EMPTY -- "$sample"
export ZQ_MODEL="$tmp/bad.zq"
expect 1 EMPTY "^zq-diarize: $tmp/bad\.zq: [A-Z_]+$" -- "$sample"
expect 0 "$turn" EMPTY -- --model "$model" "$sample"
export ZQ_MODEL="$model"
expect 1 EMPTY "^zq-diarize: $tmp/bad\.zq: [A-Z_]+$" -- --model "$tmp/bad.zq" "$sample"
unset ZQ_MODEL
bin=$build_bin

# Results that cannot be written in full, on a full device or with standard
# output closed: exit 1 and a line on standard error, in every format, for
# more results than one stdio buffer holds, and for --help and --version.
lost_output() { # HOW WHAT ARGS...
  local how=$1 what=$2
  shift 2
  if [ "$how" = full ]; then "$bin" "$@" >/dev/full 2>"$tmp/err"; else "$bin" "$@" >&- 2>"$tmp/err"; fi
  local got=$?
  [ "$got" -eq 1 ] || fail "$what with standard output $how: exit $got, expected 1"
  grep -q '^zq-diarize: write error on standard output' "$tmp/err" ||
    fail "$what with standard output $how: stderr says nothing: $(head -c 300 "$tmp/err")"
}
many=()
for ((i = 0; i < 50; ++i)); do many+=("$fixtures/speech_16k_mono.wav"); done
for how in full closed; do
  [ "$how" = closed ] || [ -w /dev/full ] || continue
  for format in table json rttm; do
    lost_output "$how" "$format" --model "$model" --format "$format" "$fixtures/speech_16k_mono.wav"
  done
  lost_output "$how" "50 files" --model "$model" "${many[@]}"
  lost_output "$how" --help --help
  lost_output "$how" --version --version
done

# Usage and version.
expect 0 'usage: zq-diarize' EMPTY -- --help
grep -q 'ZQ_MODEL' "$tmp/out" || fail "--help does not mention ZQ_MODEL"
grep -q "RTTM file id is" "$tmp/out" || fail "--help does not say how RTTM file ids are formed"
grep -q "'-' is the file named '-', not standard input" "$tmp/out" || fail "--help does not say what '-' is"
# As it says, '-' is a file name.
ln -s "$fixtures/speech_16k_mono.wav" "$tmp/-"
program="$(cd "$(dirname "$bin")" && pwd)/$(basename "$bin")"
(cd "$tmp" && "$program" --model "$model" - >"$tmp/out" 2>"$tmp/err") || fail "'-': exit $?: $(head -c 300 "$tmp/err")"
[ "$(head -n 1 "$tmp/out")" = "# -" ] || fail "'-': not read as a file: $(head -c 300 "$tmp/out")"
expect 0 '^zq-diarize 1\.0\.0$' EMPTY -- --version
expect 2 EMPTY 'unknown option' -- --bogus
expect 2 EMPTY 'unknown format' -- --format xml x.wav
expect 2 EMPTY 'usage' --

finish zq-diarize
