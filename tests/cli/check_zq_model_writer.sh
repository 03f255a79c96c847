#!/usr/bin/env bash
# Runs the zq-model-writer program: it writes no model whose thresholds the
# engine would refuse, and the engine takes what it writes at the limits.
# Usage: check_zq_model_writer.sh ZQ_MODEL_WRITER ZQ_DIARIZE SOURCE_DIR
set -u
writer=$1
diarize=$2
src=$3
audio="$src/tests/fixtures/pcm/speech_16k_mono.wav"
# shellcheck source=../support/checks.sh
. "$src/tests/support/checks.sh"

shape=(--layers 1 --hidden 8 --embedding 4 --window 20 --margin 2)

for option in --merge --reassign --online --reference; do
  for value in nan -nan inf -inf 3.4e38 -3.4e38 1e39 2.0000002 -2.0000002 100; do
    model="$tmp/refused.zq"
    "$writer" "${shape[@]}" "$option" "$value" "$model" >"$tmp/out" 2>"$tmp/err"
    code=$?
    [ "$code" -eq 2 ] || fail "$option $value: exit $code, expected 2"
    [ ! -e "$model" ] || fail "$option $value: a model was written"
    grep -q 'a threshold must be a number from -2 to 2' "$tmp/err" || fail "$option $value: $(head -c 300 "$tmp/err")"
    rm -f "$model"
  done
done

for values in "2 -2 2 -2" "-2 2 -2 2" "0.3 0.3 0.2 0.1"; do
  read -r merge reassign online reference <<<"$values"
  model="$tmp/accepted.zq"
  "$writer" "${shape[@]}" --merge "$merge" --reassign "$reassign" --online "$online" --reference "$reference" \
    "$model" >"$tmp/out" 2>&1 || fail "thresholds $values: $(head -c 300 "$tmp/out")"
  "$diarize" --model "$model" "$audio" >"$tmp/out" 2>&1 ||
    fail "the engine refuses the model of thresholds $values: $(head -c 300 "$tmp/out")"
  rm -f "$model"
done

finish zq-model-writer
