#!/usr/bin/env bash
# Builds the optimised tree (build/release) if needed and runs every
# benchmark program in it, one after the other, printing their outputs, then
# one Markdown table of all their key figures with the machine's figures.
# bench_decode also needs ffmpeg and sox on the PATH (it says so and skips
# otherwise). Use at most a few cores elsewhere while it runs: the figures
# are single-threaded wall-clock times. ZQ_BENCH_4H=1 adds the 4-hour calls
# to bench_process and bench_long_speech (a few minutes more).
#
# The table comes from the lines a benchmark prints in this form (tabs
# between the fields; the value's leading number is what the goal compares):
#     @row<TAB>section<TAB>figure<TAB>value<TAB>goal
# A goal is "-" or a comparison such as "< 25 %", "<= 1.15", ">= 25000".
set -euo pipefail
cd "$(dirname "$0")/.."
build=build/release
jobs=${ZQ_BUILD_JOBS:-$(nproc)}

cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=Release -DZQ_BUILD_BENCH=ON > /dev/null
cmake --build "$build" -j "$jobs"

rows=$(mktemp)
log=$(mktemp)
trap 'rm -f "$rows" "$log"' EXIT

status=0
# One program per bench/bench_*.cpp (a stale binary of a removed source is not run).
for source in bench/bench_*.cpp; do
  program="$build/bench/$(basename "$source" .cpp)"
  [ -x "$program" ] || { echo "($program was not built)"; status=1; continue; }
  echo "=== $(basename "$program")"
  set +e
  "$program" | tee "$log"
  rc=${PIPESTATUS[0]}
  set -e
  grep '^@row' "$log" >> "$rows" || true
  if [ "$rc" -ne 0 ]; then
    echo "($(basename "$program") failed with status $rc)"
    status=1
  fi
  echo
done

cpu=$(grep -m1 '^model name' /proc/cpuinfo 2>/dev/null | sed 's/^[^:]*: *//' || true)
[ -n "$cpu" ] || cpu=$(uname -m)
echo "## Benchmark summary"
echo
echo "- machine: ${cpu}, $(nproc) cores ($(getconf _NPROCESSORS_ONLN 2>/dev/null || nproc) online)," \
     "$(awk '/^MemTotal/ { printf "%.0f GiB", $2 / 1048576 }' /proc/meminfo 2>/dev/null || echo "memory unknown")"
echo "- system: $(uname -sr); compiler: $(${CXX:-c++} --version 2>/dev/null | head -n1)"
echo "- source: $(git rev-parse --short HEAD 2>/dev/null || echo unknown), $(date -u '+%Y-%m-%d %H:%M UTC')"
echo
awk -F '\t' '
  function number(text) { return text ~ /^[ ]*[-+]?[0-9.]+/ ? text + 0 : "" }
  # "met", "missed" or "" for a goal of the form <op> <number> ...
  function verdict(value, goal,    op, target, v) {
    if (!match(goal, /^[ ]*(<=|>=|<|>)[ ]*[-+]?[0-9.]+/)) return ""
    op = goal; sub(/^[ ]*/, "", op); op = (substr(op, 2, 1) == "=") ? substr(op, 1, 2) : substr(op, 1, 1)
    target = goal; sub(/^[ ]*(<=|>=|<|>)[ ]*/, "", target); target = target + 0
    v = number(value)
    if (v == "") return ""
    if (op == "<") return v < target ? "met" : "missed"
    if (op == "<=") return v <= target ? "met" : "missed"
    if (op == ">") return v > target ? "met" : "missed"
    return v >= target ? "met" : "missed"
  }
  BEGIN { print "| section | figure | value | goal | |"; print "|---|---|---|---|---|" }
  $1 == "@row" { printf "| %s | %s | %s | %s | %s |\n", $2, $3, $4, $5, verdict($4, $5) }
' "$rows"
exit $status
