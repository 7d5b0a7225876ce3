#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Start-up: recipscan and recipscan-mail --jobs 1 on an empty file, and a C
# program that does nothing, timed by hyperfine (no shell between, after a
# warm-up). recipscan-mail loads libcurl only when given an IMAP URL
# (src/imap/curl_api.h), so a run over files pays for the C library alone.
# Prints a Markdown table of the fastest run, the median and the mean (on a
# busy machine the fastest says most), and the shared libraries each
# program loads.
#
# Usage: bench/startup.sh [BUILD_DIR]   (default build-bench, a Release
# build made here). Sizes: RUNS (default 500). Needs: hyperfine, cc.
#
# Measured 2026-12-13 on 2 shared cores (AMD EPYC, virtual, load 10 to 17
# from other jobs), 400 runs, fastest / median: recipscan 1.98 / 5.98 ms;
# recipscan-mail 4.44 / 16.32 ms, and before it loaded libcurl on demand
# (33 shared libraries) 21.58 / 63.91 ms; a C program that does nothing
# 2.80 / 15.15 ms.
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
runs=${RUNS:-500}
build=${1:-$root/build-bench}
if [[ -z ${1:-} ]]; then
  cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=Release -DRECIPSCAN_TESTS=OFF > /dev/null
  cmake --build "$build" --target recipscan recipscan-mail -j2 > /dev/null
fi
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
: > "$work/empty"
printf 'int main(void) { return 0; }\n' > "$work/nothing.c"
cc -O2 -o "$work/nothing" "$work/nothing.c"

hyperfine -N --warmup 50 --runs "$runs" --export-json "$work/times.json" \
  -n recipscan "$build/recipscan $work/empty" \
  -n recipscan-mail "$build/recipscan-mail --jobs 1 $work/empty" \
  -n "a C program that does nothing" "$work/nothing" > /dev/null

libraries() {  # libraries PROGRAM: how many shared libraries it loads
  ldd "$1" 2> /dev/null | grep -c '=>' || true
}
python3 - "$work/times.json" "$(libraries "$build/recipscan")" \
  "$(libraries "$build/recipscan-mail")" "$(libraries "$work/nothing")" <<'PY'
import json, sys
results = json.load(open(sys.argv[1]))["results"]
print("| program, empty file | fastest | median | mean | shared libraries |")
print("|---|---:|---:|---:|---:|")
for result, count in zip(results, sys.argv[2:]):
    times = sorted(result["times"])
    print(f"| {result['command']} | {times[0] * 1e3:.2f} ms | "
          f"{times[len(times) // 2] * 1e3:.2f} ms | {result['mean'] * 1e3:.2f} ms | "
          f"{count} |")
PY
