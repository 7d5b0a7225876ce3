#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# The store benchmark: recipscan-mail --jobs 2 on a generated store (a
# Maildir of small mails, one in a thousand encrypted, and a large mbox),
# every file in the page cache, against reading every file with cat from
# find | xargs on the same 2 cores; and its peak resident size on that store
# and on one with a 16 times smaller mbox. Prints a Markdown table.
#
# Usage: bench/mail-store.sh [WORK_DIR]   (the stores go there; default a temp dir)
# Sizes: MAILS (default 100000), MBOX_MIB (default 2048), RUNS (default 5).
# Needs: cmake, a C++ compiler, python3, hyperfine, GNU time (/usr/bin/time).
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
work=${1:-$(mktemp -d)}
mails=${MAILS:-100000}
mbox_mib=${MBOX_MIB:-2048}
runs=${RUNS:-5}
mkdir -p "$work"
for tool in hyperfine /usr/bin/time python3; do
  command -v "$tool" >/dev/null || { echo "mail-store.sh: $tool is missing" >&2; exit 1; }
done

build="$root/build-bench"
cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=Release -DRECIPSCAN_TESTS=OFF >/dev/null
cmake --build "$build" --target recipscan-mail -j2 >/dev/null
tool="$build/recipscan-mail"

# store NAME MAILS MBOX_MIB: the path of that store, made once.
store() {
  local path="$work/$1"
  if [[ ! -f $path/.made ]]; then
    rm -rf "$path"
    python3 "$root/bench/make_mail_store.py" "$root/tests/data/several-recipients.eml" \
      "$path" "$2" "$3"
    touch "$path/.made"
  fi
  find "$path" -type f -print0 | xargs -0 cat > /dev/null  # into the page cache
  echo "$path"
}

big=$(store "store-$mails-$mbox_mib" "$mails" "$mbox_mib")
small_mib=$((mbox_mib / 16 > 0 ? mbox_mib / 16 : 1))
small=$(store "store-$mails-$small_mib" "$mails" "$small_mib")
size_mib() { du -sm --apparent-size "$1" | cut -f1; }

csv=$(mktemp)
hyperfine -N -w 1 -r "$runs" --export-csv "$csv" \
  "$tool --jobs 2 $big" \
  "bash -c 'find $big -type f -print0 | xargs -0 -P 2 -n 2000 cat > /dev/null'" >/dev/null
t_tool=$(awk -F, 'NR == 2 { print $4 }' "$csv")
t_cat=$(awk -F, 'NR == 3 { print $4 }' "$csv")
rm -f "$csv"
found=$("$tool" --jobs 2 --json "$big" 2>/dev/null | grep -c '"records": \[{' || true)

peak() { /usr/bin/time -f %M "$tool" --jobs 2 "$1" 2>&1 >/dev/null | tail -1; }
ms() { awk -v s="$1" 'BEGIN { printf "%.0f ms", s * 1000 }'; }

echo "| Store | recipscan-mail --jobs 2 | find \\| xargs -P 2 cat | Ratio | Target |"
echo "|---|---|---|---|---|"
echo "| $mails mails + a $mbox_mib MiB mbox ($(size_mib "$big") MiB), $found encrypted | $(ms "$t_tool") | $(ms "$t_cat") | $(awk -v a="$t_tool" -v b="$t_cat" 'BEGIN { printf "%.2f", a / b }') × cat | ≤ 1.3 × cat |"
echo
echo "| Peak resident size | $(size_mib "$small") MiB store | $(size_mib "$big") MiB store | Target |"
echo "|---|---|---|---|"
echo "| recipscan-mail --jobs 2 | $(peak "$small") KiB | $(peak "$big") KiB | flat |"
