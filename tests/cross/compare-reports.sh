#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Runs a reference build of recipscan and another build (a cross build, under
# its emulator) on the same inputs, and fails unless both write the same
# bytes to standard output and to standard error and end with the same
# status. The inputs: every message in DATA_DIR, then generated ones that
# reach the parts of the scan where byte order, word size or the vector
# search could show: every name and serial length byte, random bytes with
# records planted across every read block boundary and at every vector
# offset, runs of tags, a record cut off by the end of the file,
# input through a pipe, and the error statuses.
#
# Usage: tests/cross/compare-reports.sh REFERENCE DATA_DIR COMMAND...
#   e.g. tests/cross/compare-reports.sh build/recipscan tests/data \
#          qemu-aarch64 -L /usr/aarch64-linux-gnu build-arm64/recipscan
# COMMAND's last word is the other build's recipscan; the words before it
# (the emulator and its arguments) must not be relative paths, since the
# builds run in a directory of their own.
set -uo pipefail

if (($# < 3)); then
  echo "usage: $0 REFERENCE DATA_DIR COMMAND..." >&2
  exit 2
fi
data=$(realpath "$2")
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
# Each build runs as ./recipscan in a directory of its own, so that both
# have the same invocation name, which the usage text shows.
mkdir "$work/ref" "$work/other"
ln -s "$(realpath "$1")" "$work/ref/recipscan"
ln -s "$(realpath "${!#}")" "$work/other/recipscan"
shift 2
other=("${@:1:$#-1}" ./recipscan)
gen=$work/inputs
mkdir "$gen"

compared=0
failed=0

# run SIDE HOW [FILE] : runs one build (SIDE is ref or other) the way HOW
# says, keeping its standard output, standard error and status in
# $work/SIDE.{out,err,status}.
run() {
  local side=$1 how=$2 file=${3:-}
  local cmd=(./recipscan)
  [[ $side == other ]] && cmd=("${other[@]}")
  local out=$work/$side.out err=$work/$side.err status
  cd "$work/$side" || exit 2
  case $how in
    file) "${cmd[@]}" "$file" > "$out" 2> "$err" < /dev/null; status=$? ;;
    pipe) # shellcheck disable=SC2002 # the point is a pipe, not a file
          cat "$file" | "${cmd[@]}" /dev/stdin > "$out" 2> "$err"
          status=${PIPESTATUS[1]} ;;
    full) "${cmd[@]}" "$file" > /dev/full 2> "$err" < /dev/null; status=$?
          : > "$out" ;;
    bare) "${cmd[@]}" > "$out" 2> "$err" < /dev/null; status=$? ;;
  esac
  echo "$status" > "$work/$side.status"
}

# check WHAT HOW [FILE] : runs both builds and compares what they wrote and
# how they ended.
check() {
  local what=$1
  shift
  run ref "$@"
  run other "$@"
  compared=$((compared + 1))
  if ! cmp -s "$work/ref.out" "$work/other.out" ||
     ! cmp -s "$work/ref.err" "$work/other.err" ||
     ! cmp -s "$work/ref.status" "$work/other.status"; then
    failed=$((failed + 1))
    echo "DIFFERENT: $what (status $(cat "$work/ref.status") and $(cat "$work/other.status"))"
    cmp "$work/ref.out" "$work/other.out" 2>&1 | head -3
    cmp "$work/ref.err" "$work/other.err" 2>&1 | head -3
  fi
}

# plant FILE OFFSET BYTES : overwrites FILE at OFFSET with BYTES (backslash
# escapes, as for printf %b).
plant() {
  printf %b "$3" | dd of="$1" bs=1M seek="$2" oflag=seek_bytes conv=notrunc \
    status=none
}

# Deterministic pseudo-random bytes, so that a difference can be replayed.
random_bytes() {
  head -c "$1" /dev/zero | openssl enc -aes-128-ctr -nosalt \
    -K 000102030405060708090a0b0c0d0e0f -iv 0f0e0d0c0b0a09080706050403020100
}

record='\x13\x04Test\x02\x03\x01\x02\x03'
names=$(printf 'n%.0s' {1..90})
long_record="\\x13\\x4f${names:0:79}\\x02\\x14$(printf '\\x%02x' {1..20})"
kib=1024
mib=$((1024 * kib))

# Every name length byte after a tag, each followed by as many name bytes
# (at most 90) and a serial; then every serial length byte, each followed by
# as many serial bytes (at most 30).
bytes=
for l in {0..255}; do
  printf -v x '\\x%02x' "$l"
  bytes+="\\x13$x${names:0:l}\\x02\\x01\\x5a"
done
printf %b "$bytes" > "$gen/name-lengths"
serial=$(printf '\\xff%.0s' {1..30})
bytes=
for n in {0..255}; do
  printf -v x '\\x%02x' "$n"
  bytes+="\\x13\\x01A\\x02$x${serial:0:4*(n < 30 ? n : 30)}"
done
printf %b "$bytes" > "$gen/serial-lengths"

# Runs of tags of every length up to 100, each followed by a record.
tags=$(printf '\\x13%.0s' {1..100})
bytes=
for n in {1..100}; do bytes+="${tags:0:4*n}$record"; done
printf %b "$bytes" > "$gen/tag-runs"

# Every byte value, over and over: tags next to every length byte.
bytes=$(printf '\\x%02x' {0..255})
for _ in {1..256}; do printf %b "$bytes"; done > "$gen/byte-values"

# Random bytes with records across every 256 KiB read block boundary at a
# shifting offset (long ones across every eighth), records at every offset
# modulo 64, and one cut off in its serial by the end of the file.
size=$((6 * mib + 12345))
random_bytes "$size" > "$gen/planted"
for i in {1..24}; do
  if ((i % 8 == 0)); then
    plant "$gen/planted" $((i * 256 * kib - i * 4)) "$long_record"
  else
    plant "$gen/planted" $((i * 256 * kib - (i % 12 + 1))) "$record"
  fi
done
for k in {0..63}; do
  plant "$gen/planted" $((5 * mib + 1000 + k * 129)) "$record"
done
printf %b '\x13\x04Test\x02\x05\x01\x02' >> "$gen/planted"

: > "$gen/empty"

for f in "$data"/*.p7m "$gen"/*; do
  check "$(basename "$f")" file "$f"
done
# A pipe hands over what its writer wrote, in pieces of its own size.
check "planted, through a pipe" pipe "$gen/planted"
check "byte values, through a pipe" pipe "$gen/byte-values"
check "missing file" file "$work/missing.p7m"
check "directory" file "$gen"
check "no file named" bare
check "report to a full disk" full "$gen/planted"

echo "compare-reports: $compared runs, $failed different"
((failed == 0))
