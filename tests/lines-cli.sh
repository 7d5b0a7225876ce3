#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Runs recipscan-lines on the fixture certificates, case by case: its standard
# output, its standard error and its exit status, each exactly. With a third
# argument, the Windows build under Wine: the same cases, every line ending
# in CR LF. Natively, it also finds the fixture messages' recipients with
# grep -Fx -f, reads a pipe named /dev/stdin, and fails on a full disk.
#
# Usage: tests/lines-cli.sh RECIPSCAN_LINES RECIPSCAN SOURCE_DIR [wine]
set -uo pipefail

program=$(realpath "$1")
recipscan=$(realpath "$2")
data=$(realpath "$3")/tests/data
wine=${4:-}
work=$(mktemp -d)
own_server=false
finish() {
  if $own_server; then
    wineserver -k
    wineserver -w
  fi
  rm -rf "$work"
}
trap finish EXIT
run=("$program")
if [[ -n $wine ]]; then
  export WINEDEBUG=-all WINEPREFIX=${WINEPREFIX:-$work/prefix}
  # One Wine server for the run, stopped at the end if started here.
  mkdir -p "$WINEPREFIX"
  wineserver -p 2> /dev/null && own_server=true
  run=("$(command -v wine64 || command -v wine)" "$program")
  "${run[@]}" > /dev/null 2>&1  # sets up the prefix
fi

passed=0
failed=0
# lines TEXT: TEXT as the program writes it, lines ending in CR LF on Windows.
lines() {
  if [[ -n $wine ]]; then printf '%s' "$1" | sed 's/$/\r/'; else printf '%s' "$1"; fi
}

# check WHAT STATUS STDOUT STDERR ARG...: runs the program in the work folder,
# where certs/ and the messages are those of the data folder.
check() {
  local what=$1 status=$2 out=$3 err=$4
  shift 4
  (cd "$work" && "${run[@]}" "$@" > "$work/out" 2> "$work/err")
  local got=$?
  lines "$out" > "$work/out.expected"
  lines "$err" > "$work/err.expected"
  if [[ $got == "$status" ]] && cmp -s "$work/out" "$work/out.expected" &&
     cmp -s "$work/err" "$work/err.expected"; then
    passed=$((passed + 1))
  else
    failed=$((failed + 1))
    echo "FAILED: $what (status $got, expected $status)"
    diff "$work/out.expected" "$work/out"
    diff "$work/err.expected" "$work/err"
  fi
}

ca='"Fixture Printable CA"   '
dave_note='"dave" is in no report, as its issuer'"'"'s name ends in a UTF8String'
ln -s "$data/certs" "$data/several-recipients.p7m" "$data/several-recipients.eml" "$work/"
cp "$data/certs/bob.der" "$work/сертификат 😀.cer"
cp "$data/certs/bob.der" "$work/-bob.cer"
: > "$work/empty.cer"
head -c 500 "$data/certs/alice.der" > "$work/cut.der"

usage="usage: recipscan-lines [OPTIONS] FILE...
Prints the report line of each certificate in the files (DER, PEM,
.p7b), to find it in a recipscan report with grep -Fx -f.

  -h, --help      show this help
  -V, --version   show the version
  --              what follows is files, even if it begins with -
"
version=$(sed -n 's/^ *VERSION \([0-9.]*\)$/\1/p' "$data/../../CMakeLists.txt")
check "no file" 2 "" "recipscan-lines: no file given

$usage"
check "--help, nothing read" 0 "$usage" "" --help certs/alice.pem
check "-h after an unknown option" 0 "$usage" "" -x -h
check "--version" 0 "recipscan-lines $version
" "" --version
check "-V" 0 "recipscan-lines $version
" "" -V
check "a name that begins with -" 2 "" "recipscan-lines: unknown option -bob.cer (a file whose name begins with - is ./-bob.cer, or follows --)

$usage" -bob.cer certs/alice.pem
check "names after --, and as ./-name" 1 "${ca}00 C8 
${ca}00 C8 
" "recipscan-lines: cannot open --help
" ./-bob.cer -- -bob.cer --help
check "PEM" 0 "${ca}05 
" "" certs/alice.pem
check "DER, and one no report names" 0 "${ca}00 C8 
" "recipscan-lines: certs/dave.pem: $dave_note
" certs/bob.der certs/dave.pem
check ".p7b" 0 "${ca}05 
${ca}01 
" "recipscan-lines: certs/chain.p7b: $dave_note
" certs/chain.p7b
check "PKCS7 armour" 0 "${ca}05 
${ca}01 
" "recipscan-lines: certs/chain-p7b.pem: $dave_note
" certs/chain-p7b.pem
check "a serial too long, BMPString and UTF8String issuers" 0 "" \
"recipscan-lines: certs/grace.der: \"grace\" is in no report, as its serial is 21 bytes long, not 1 to 20
recipscan-lines: certs/heidi.pem: \"Heidi Ünal\" is in no report, as its issuer's name ends in a BMPString
recipscan-lines: certs/ivan.der: \"Jürgen Müller 🔑\" is in no report, as its issuer's name ends in a UTF8String
" certs/grace.der certs/heidi.pem certs/ivan.der
check "a file missing, the next read" 1 "${ca}05 
" "recipscan-lines: cannot open missing.pem
" missing.pem certs/alice.pem
check "a folder" 1 "" "recipscan-lines: cannot open certs
" certs
check "PKCS #12" 1 "" "recipscan-lines: certs/openssl-default.p12 is a PKCS #12 file, whose certificates are encrypted: export them first, with its password
recipscan-lines: certs/nss.p12 is a PKCS #12 file, whose certificates are encrypted: export them first, with its password
" certs/openssl-default.p12 certs/nss.p12
check "a message" 1 "" "recipscan-lines: several-recipients.p7m is neither a certificate nor PKCS #7 certificates
recipscan-lines: several-recipients.eml holds no certificate
" several-recipients.p7m several-recipients.eml
check "empty" 1 "" "recipscan-lines: empty.cer is empty
" empty.cer
check "cut short, after a good one" 1 "${ca}09 
" "recipscan-lines: cut.der ends in the middle of a certificate
" certs/erin.pem cut.der
check "a name in Cyrillic, outside the BMP" 1 "${ca}00 C8 
" "recipscan-lines: cannot open сертификат 😀.pem
" "сертификат 😀.cer" "сертификат 😀.pem"

if [[ -z $wine ]]; then
  # Each fixture message's report lines that are the fixture certificates'.
  # A message cut inside a serial has a record no certificate gives.
  for expected in "$data"/*.expected; do
    message=${expected%.expected}.p7m
    [[ $(basename "$message") == cut-serial.p7m ]] && continue
    (cd "$data" && grep -Fx -f <("$program" certs/*.pem 2> /dev/null) \
      <("$recipscan" "$message")) > "$work/found"
    if diff <(grep -v '^$' "$expected") "$work/found"; then
      passed=$((passed + 1))
    else
      failed=$((failed + 1))
      echo "FAILED: grep -Fx -f finds the recipients of $(basename "$message")"
    fi
  done
  # A pipe, named.
  if (cat "$data/certs/bob.pem" | "$program" /dev/stdin) > "$work/out" 2>&1 &&
     [[ $(< "$work/out") == "${ca}00 C8 " ]]; then
    passed=$((passed + 1))
  else
    failed=$((failed + 1))
    echo "FAILED: a pipe as /dev/stdin"
  fi
  # A full disk: the lines did not arrive, so no success.
  if [[ -w /dev/full ]]; then
    "$program" "$data/certs/alice.pem" > /dev/full 2> "$work/err"
    if [[ $? == 1 ]] && grep -q 'error writing' "$work/err"; then
      passed=$((passed + 1))
    else
      failed=$((failed + 1))
      echo "FAILED: a full disk"
    fi
  fi
fi

echo "lines-cli: $passed passed, $failed failed"
[[ $failed == 0 ]]
