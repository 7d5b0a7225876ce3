#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Times the release binary against the floor for reading a file (dd, and
# recipscan-read-loop: read() into one buffer, every byte loaded, nothing
# interpreted), against the one-byte-per-read baseline, against openssl cms
# -print and, on a small message, against a C program that does nothing, with
# every input in the page cache, and prints the ratios, peak memory and page
# faults as a Markdown table.
#
# Usage: bench/compare.sh [WORK_DIR]   (inputs go there; default a temp dir)
# Needs: cmake, C and C++ compilers, Google Benchmark (libbenchmark-dev), hyperfine,
# GNU time (/usr/bin/time) and openssl.
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
work=${1:-$(mktemp -d)}
mkdir -p "$work"
build="$root/build-bench"
runs=${RUNS:-10}
rounds=${ROUNDS:-21}  # of the alternated runs against the read floor; odd
((rounds % 2 == 1)) || rounds=$((rounds + 1))

for tool in hyperfine /usr/bin/time openssl; do
  command -v "$tool" >/dev/null || { echo "compare.sh: $tool is missing (apt-get install hyperfine time openssl)" >&2; exit 1; }
done

cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=Release -DRECIPSCAN_BENCH=ON -DRECIPSCAN_TESTS=OFF >/dev/null
cmake --build "$build" -j2 >/dev/null
tool="$build/recipscan"
baseline="$build/bench/recipscan-baseline"
read_loop="$build/bench/recipscan-read-loop"
make_input="$build/bench/make-bench-input"

input() {  # input KIND SIZE_MIB: the path of that input, made once
  local path="$work/$1-$2m"
  [[ -f $path ]] || "$make_input" "$1" "$2" "$path"
  cat "$path" > /dev/null  # into the page cache
  echo "$path"
}

# median RUNS COMMAND...: hyperfine's median time of each command, in seconds.
# The median shrugs off the odd run that a busy neighbour slows down.
median() {
  local runs=$1 csv
  shift
  csv=$(mktemp)
  hyperfine -N -w 1 -r "$runs" --export-csv "$csv" "$@" >/dev/null 2>&1
  awk -F, 'NR > 1 { print $4 }' "$csv"
  rm -f "$csv"
}

peak_kib() {  # peak_kib FILE: the tool's peak resident size on FILE
  /usr/bin/time -f %M "$tool" "$1" 2>&1 >/dev/null | tail -1
}

faults() {  # faults COMMAND...: the median of 21 runs' minor page faults
  for _ in {1..21}; do /usr/bin/time -f %R "$@" 2>&1 >/dev/null | tail -1; done |
    sort -n | sed -n 11p
}

ratio() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.2f", a / b }'; }
ms() { awk -v s="$1" 'BEGIN { printf "%.1f ms", s * 1000 }'; }

rows=()
row() { rows+=("| $1 | $2 | $3 | $4 | $5 |"); }

# Against the floor: dd and the bare read loop, which only read. The three
# run in alternation, and each ratio is the median over the rounds of the
# tool's time to the other's in the same round (bench/alternate.sh), so a
# neighbour that slows the machine for a while slows all three alike.
random_1g=$(input random 1024)
t=$("$root/bench/alternate.sh" "$rounds" "$tool $random_1g" \
  "dd if=$random_1g of=/dev/null bs=128K" "$read_loop $random_1g" \
  "$read_loop $random_1g 256 pairs")
t_tool=$(awk 'NR == 1 { print $1 }' <<< "$t")
t_dd=$(awk 'NR == 2 { print $1 }' <<< "$t")
t_loop=$(awk 'NR == 3 { print $1 }' <<< "$t")
# With an odd number of rounds the median of the inverse is the inverse of
# the median.
r_dd=$(awk 'NR == 2 { printf "%.2f", 1 / $4 }' <<< "$t")
r_loop=$(awk 'NR == 3 { printf "%.2f", 1 / $4 }' <<< "$t")
t_pairs=$(awk 'NR == 4 { print $1 }' <<< "$t")
r_pairs=$(awk 'NR == 3 { loop = $1 } NR == 4 { printf "%.2f", $1 / loop }' <<< "$t")
row "random, 1 GiB" "$(ms "$t_tool")" "dd bs=128K: $(ms "$t_dd")" "$r_dd × dd" "≤ 1.15 × the faster"
row "random, 1 GiB" "$(ms "$t_tool")" "read loop, 256 KiB: $(ms "$t_loop")" \
  "$r_loop × the loop" "≤ 1.15 × the faster"
# The floor of any scan for the pattern: the read loop testing every byte for
# a tag followed by an accepted length, as the search's first stage does, and
# nothing more. Its ratio is that of the two medians.
row "random, 1 GiB" "read loop testing tag and length: $(ms "$t_pairs")" \
  "read loop, 256 KiB: $(ms "$t_loop")" "$r_pairs × the loop" ""
spread=$(awk '{ printf "%s%.1f to %.1f ms", (NR > 1 ? ", " : ""), $2 * 1000, $3 * 1000 }' <<< "$t")
note="Against the read floor: medians of $rounds alternated rounds; the middle half of the times (recipscan, dd, read loop, read loop testing tag and length): $spread."

# Against the baseline, on 256 MiB of each kind.
for kind in random:25 records:12 names:8 tags:2; do
  name=${kind%%:*} target=${kind##*:}
  file=$(input "$name" 256)
  t=$(median 5 "$tool $file" "$baseline $file")
  t_tool=$(sed -n 1p <<< "$t"); t_base=$(sed -n 2p <<< "$t")
  if ! cmp -s <("$tool" "$file") <("$baseline" "$file"); then
    echo "compare.sh: recipscan and the baseline disagree on $file" >&2
    exit 1
  fi
  row "$name, 256 MiB" "$(ms "$t_tool")" "baseline: $(ms "$t_base")" "$(ratio "$t_base" "$t_tool") × faster" "≥ $target ×"
done

# encrypted SIZE PATH: a message of SIZE bytes of content for two recipients,
# made once.
encrypted() {
  [[ -f $2 ]] && return
  for who in first second; do
    [[ -f $work/$who.pem ]] ||
      openssl req -x509 -new -newkey rsa:2048 -nodes -keyout "$work/$who.key" -out "$work/$who.pem" \
        -subj "/C=US/O=recipscan bench/CN=Bench CA $who" -days 3650 -set_serial 0x$RANDOM \
        -config <(printf '[req]\ndistinguished_name=dn\nstring_mask=default\n[dn]\n') 2>/dev/null
  done
  head -c "$1" "$(input random 1024)" > "$work/content"
  openssl cms -encrypt -binary -outform DER -aes-256-cbc -in "$work/content" \
    -out "$2" "$work/first.pem" "$work/second.pem"
  rm -f "$work/content"
}

# Against openssl cms -print, on a 100 MiB message for two recipients.
message="$work/two-recipients-100m.p7m"
encrypted $((100 << 20)) "$message"
cat "$message" > /dev/null
t=$(median 3 "$tool $message" "openssl cms -cmsout -print -inform DER -in $message")
t_tool=$(sed -n 1p <<< "$t"); t_ssl=$(sed -n 2p <<< "$t")
found=$("$tool" "$message" | grep -c 'Bench CA' || true)
ssl_found=$(openssl cms -cmsout -print -inform DER -in "$message" | grep -c 'issuer:.*Bench CA' || true)
row "CMS message, 100 MiB, 2 recipients" "$(ms "$t_tool"), found $found" \
  "openssl cms -print: $(ms "$t_ssl"), found $ssl_found" "$(ratio "$t_ssl" "$t_tool") × faster" "≥ 100 ×"

# Start-up, on a message of a few kilobytes, as a mail folder is scanned: one
# process per message. Against a C program that does nothing, which is the
# floor, and against openssl cms -print.
small="$work/two-recipients-4k.p7m"
encrypted 4096 "$small"
noop="$work/noop"
[[ -x $noop ]] || printf 'int main(void) { return 0; }\n' | cc -O2 -x c -o "$noop" -
# Both programs are static (cmake/Linking.cmake): no loader, no libraries.
mail_tool="$build/recipscan-mail"
t=$(median 300 "$tool $small" "$noop" "openssl cms -cmsout -print -inform DER -in $small" \
  "$mail_tool --jobs 1 $small")
t_tool=$(sed -n 1p <<< "$t"); t_noop=$(sed -n 2p <<< "$t"); t_ssl=$(sed -n 3p <<< "$t")
t_mail=$(sed -n 4p <<< "$t")
row "small message, $(($(stat -c %s "$small") / 1024)) KiB, 2 recipients" "$(ms "$t_tool")" \
  "a C program that does nothing: $(ms "$t_noop")" "$(ratio "$t_tool" "$t_noop") × its time" "≤ 1 ×"
row "the same, recipscan-mail --jobs 1" "$(ms "$t_mail")" \
  "a C program that does nothing: $(ms "$t_noop")" "$(ratio "$t_mail" "$t_noop") × its time" "≤ 1 ×"
row "small message, $(($(stat -c %s "$small") / 1024)) KiB, 2 recipients" "$(ms "$t_tool")" \
  "openssl cms -print: $(ms "$t_ssl")" "$(ratio "$t_ssl" "$t_tool") × faster" ""

# Peak resident size.
m64=$(peak_kib "$(input random 64)")
m1g=$(peak_kib "$random_1g")
mrec=$(peak_kib "$(input records 256)")
rows+=("")
rows+=("| Peak resident size | random 64 MiB | random 1 GiB | records 256 MiB | target |")
rows+=("|---|---|---|---|---|")
rows+=("| recipscan | $m64 KiB | $m1g KiB | $mrec KiB | equal within 256 KiB, ≤ 8192 KiB |")
rows+=("")
rows+=("| Page faults, small message | recipscan | a C program that does nothing |")
rows+=("|---|---|---|")
rows+=("| median of 21 runs | $(faults "$tool" "$small") | $(faults "$noop") |")

echo "Measured $(date -u +%Y-%m-%d) on $(nproc) cores, $(grep -m1 'model name' /proc/cpuinfo | cut -d: -f2 | sed 's/^ *//'):"
echo
echo "| Input | recipscan | Compared with | Ratio | Target |"
echo "|---|---|---|---|---|"
printf '%s\n' "${rows[@]}"
echo
echo "$note"
