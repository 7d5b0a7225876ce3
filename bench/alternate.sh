#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Times commands in alternation: each round runs every command once, in turn,
# the order reversed every other round, so a neighbour that slows the machine
# for a while slows them alike. Prints one line per command:
#   median_s  q1_s  q3_s  ratio
# where ratio is the median, over the rounds, of its time divided by the first
# command's time in the same round (1 for the first command).
#
# Usage: bench/alternate.sh ROUNDS 'COMMAND ARGS...' 'COMMAND ARGS...' ...
# A command is split at spaces and run without a shell, its output discarded.
set -euo pipefail

rounds=$1
shift
commands=("$@")
n=${#commands[@]}
times=$(mktemp)
trap 'rm -f "$times"' EXIT

run() {  # run INDEX: appends "ROUND INDEX SECONDS" to the times file
  local -a argv
  read -ra argv <<< "${commands[$1]}"
  local start=$EPOCHREALTIME
  "${argv[@]}" > /dev/null 2>&1 || { echo "alternate.sh: failed: ${commands[$1]}" >&2; exit 1; }
  local end=$EPOCHREALTIME
  echo "$round $1 $(awk -v a="$start" -v b="$end" 'BEGIN { printf "%.6f", b - a }')" >> "$times"
}

# One round untimed, to warm the page cache and the binaries.
for ((i = 0; i < n; i++)); do
  read -ra argv <<< "${commands[$i]}"
  "${argv[@]}" > /dev/null 2>&1 || true
done
for ((round = 0; round < rounds; round++)); do
  if ((round % 2 == 0)); then
    for ((i = 0; i < n; i++)); do run "$i"; done
  else
    for ((i = n - 1; i >= 0; i--)); do run "$i"; done
  fi
done

# Plain awk (Debian's is mawk): sorted by insertion, the lists being short.
awk -v n="$n" '
  function sort(list, count,   i, j, v) {
    for (i = 2; i <= count; i++) {
      v = list[i]
      for (j = i - 1; j >= 1 && list[j] > v; j--) list[j + 1] = list[j]
      list[j + 1] = v
    }
  }
  function median(list, count) {
    return count % 2 ? list[(count + 1) / 2] : (list[count / 2] + list[count / 2 + 1]) / 2
  }
  { t[$1, $2] = $3; if ($1 + 1 > rounds) rounds = $1 + 1 }
  END {
    for (c = 0; c < n; c++) {
      for (r = 1; r <= rounds; r++) {
        own[r] = t[r - 1, c]
        ratio[r] = t[r - 1, c] / t[r - 1, 0]
      }
      sort(own, rounds)
      sort(ratio, rounds)
      printf "%.6f %.6f %.6f %.4f\n", median(own, rounds), own[int(0.25 * (rounds - 1) + 1.5)],
             own[int(0.75 * (rounds - 1) + 1.5)], median(ratio, rounds)
    }
  }' "$times"
