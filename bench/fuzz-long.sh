#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# The long fuzz run: builds the fuzz preset (clang, build-fuzz) and runs every
# fuzz target in fuzz/, one after the other, for SECONDS each, from the seeds,
# with the dictionary and options CI gives it (fuzz/seeds.sh), and prints a
# Markdown table of executions, coverage and result per target. CI runs each
# target for half a minute or so; this is the run to make before a release,
# or after a change to a reader of untrusted bytes.
#
# Usage: bench/fuzz-long.sh [SECONDS [TARGET...]]   (default 600 s a target,
# every target)
# The corpora, logs and any crashing inputs go to build-fuzz/long/. Exits 1 if
# any target failed, after running them all.
set -euo pipefail

cd "$(dirname "$0")/.."
seconds=${1:-600}
shift $(($# > 0))
targets=("$@")
if ((${#targets[@]} == 0)); then
  for source in fuzz/*_fuzz.cpp; do targets+=("$(basename "$source" .cpp)"); done
fi
out=build-fuzz/long

cmake --preset fuzz >/dev/null
cmake --build --preset fuzz -j2 >/dev/null
# The .msg seeds are written by a test program.
cmake -S . -B build >/dev/null
cmake --build build -j2 --target msg_fixtures >/dev/null
source fuzz/seeds.sh
mkdir -p "$out"

# final_stat NAME LOG: the value of libFuzzer's final stat::NAME in LOG.
final_stat() { sed -n "s/^stat::$1: *//p" "$2"; }
# status_field NAME LINE: the number after "NAME:" in a status line, such as
# "#123 DONE cov: 456 ft: 789 corp: 12/3456b ...".
status_field() { sed -n "s/.* $1: \([0-9]*\).*/\1/p" <<< "$2"; }

rows=()
failed=0
for target in "${targets[@]}"; do
  mapfile -t options < <(fuzz_options "$target")
  corpus=$out/$target.corpus log=$out/$target.log
  fuzz_corpus "$target" "$corpus" || true
  seed_count=$(find "$corpus" -type f | wc -l)
  echo "fuzz-long: $target for $seconds s ($(date -u +%T))" >&2
  result=ok
  if ! "build-fuzz/fuzz/$target" -max_total_time="$seconds" -timeout=10 \
      -print_final_stats=1 -artifact_prefix="$out/$target-" "${options[@]}" \
      "$corpus" > "$log" 2>&1; then
    failed=$((failed + 1))
    what=$(grep -m1 -E '^==[0-9]+== ?ERROR' "$log" | sed 's/^==[0-9]*== *//') || true
    input=$(sed -n 's/.*Test unit written to \(.*\)$/\1/p' "$log" | tail -1)
    result="FAILED: ${what:-see $log}${input:+, input $input}"
  fi
  status=$(grep -E '^#[0-9]+' "$log" | tail -1) || true
  dict=$(printf '%s\n' "${options[@]}" | sed -n 's|^-dict=fuzz/||p')
  rows+=("| $target | $seed_count | ${dict:-none} | $(final_stat number_of_executed_units "$log") \
| $(final_stat average_exec_per_sec "$log") | $(status_field cov "$status") \
| $(status_field ft "$status") | $(status_field corp "$status") \
| $(final_stat peak_rss_mb "$log") | $result |")
done

echo "Fuzzed $(date -u +%Y-%m-%d), $seconds s a target, on $(nproc) cores, $(grep -m1 'model name' /proc/cpuinfo | cut -d: -f2 | sed 's/^ *//'):"
echo
echo "| Target | Seeds | Dictionary | Executions | Per second | Coverage (edges) | Features | Corpus | Peak RSS, MB | Result |"
echo "|---|---|---|---|---|---|---|---|---|---|"
printf '%s\n' "${rows[@]}"
((failed == 0))
