#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Runs the command-line cases against the Windows build under Wine: the input
# is read as raw bytes, every report line ends in CR LF, the exit statuses
# hold, nothing goes to standard error, and a directory cannot be opened. File
# names in any script, outside the Basic Multilingual Plane, with spaces, and
# past MAX_PATH open, and messages show them as typed: as UTF-8 bytes in a file,
# as the characters on a console, whatever its code page.
#
# Usage: tests/windows/wine-cli.sh RECIPSCAN_EXE DATA_DIR
#
# What Wine 8 does differently from Windows, met on the way:
# - It does not enforce MAX_PATH, so it cannot show that a long path needs the
#   verbatim (\\?\) form. It does keep that form's rules ('/' is no separator
#   after \\?\, and nothing is resolved), so a long path made verbatim without
#   being resolved first does not open here either.
# - A program's argv[0] is the full DOS path of the .exe (Z:\...), unless
#   cmd.exe starts it, which passes it as typed.
# - A program has a console only if its standard streams are a terminal;
#   script(1) gives it one. The terminal turns each LF into CR LF, and Wine adds
#   escape sequences (cursor hidden and shown), which are removed before the
#   comparison.
# - Its console shows a character outside the BMP as two U+FFFD, one for each
#   half of the surrogate pair, so the console cases use BMP characters.
# - Wine's own msvcrt writes the report to a console one character at a time,
#   spaces as cursor moves, so only messages are compared on a console.
set -uo pipefail

exe=$(realpath "$1")
data=$(realpath "$2")
# A Wine prefix and one Wine server for the run, and the work folder.
source "$(dirname "$(realpath "$0")")/wine-session.sh"

passed=0
failed=0

pass() { passed=$((passed + 1)); }
fail() {
  failed=$((failed + 1))
  echo "FAILED: $1"
  od -c "$2" | head -8
}

# check_program PROGRAM WHAT EXPECTED_OUT_FILE EXPECTED_STATUS ARG...: runs
# PROGRAM in the work directory and compares its output, byte for byte, its
# status, and its standard error, which must be empty.
check_program() {
  local program=$1 what=$2 expected=$3 status=$4
  shift 4
  (cd "$work" && "$wine" "$program" "$@" > "$work/out" 2> "$work/err")
  local got=$?
  if [[ $got == "$status" ]] && cmp -s "$work/out" "$expected" &&
     [[ ! -s $work/err ]]; then
    pass
  else
    fail "$what (status $got, expected $status)" "$work/out"
    [[ -s $work/err ]] && { echo "standard error:"; head -5 "$work/err"; }
  fi
}

# check WHAT EXPECTED_OUT_FILE EXPECTED_STATUS ARG...: the same for the tool.
check() { check_program "$exe" "$@"; }

crlf() { sed 's/$/\r/' "$1"; }

# dos_path UNIX_PATH: the path as a Windows program sees it, through the Z:
# drive that maps the Unix root.
dos_path() { printf 'Z:%s' "${1//\//\\}"; }

usage_text() {
  printf 'usage: %s  message.msg\r\n\r\nscans encrypted message to find certificate serial numbers it was encrypted for\r\n' "$1"
}

# The first run sets up the Wine prefix; its chatter is not the tool's.
"$wine" "$exe" > /dev/null 2>&1

# Usage, with the invocation name Wine passes, ASCII and not.
usage_text "$(dos_path "$exe")" > "$work/usage.expected"
check "usage" "$work/usage.expected" 255
mkdir "$work/bin"
named_exe="$work/bin/рецепт 扫描.exe"
cp "$exe" "$named_exe"
usage_text "$(dos_path "$named_exe")" > "$work/usage-named.expected"
check_program "$named_exe" "usage, named in Cyrillic and Chinese" \
  "$work/usage-named.expected" 255

printf '\r\n\x1a\r\x1a\n\x13\x04Test\x02\x03\x01\x02\x03' > "$work/raw.bin"
printf '\r\n"Test"   01 02 03 \r\n\r\n' > "$work/raw.expected"
check "0x1A and CR LF before a record" "$work/raw.expected" 0 raw.bin
check "further arguments ignored" "$work/raw.expected" 0 raw.bin other.bin

: > "$work/empty.bin"
printf '\r\n' > "$work/empty.expected"
check "empty file" "$work/empty.expected" 0 empty.bin

printf 'error opening missing.p7m\r\n' > "$work/missing.expected"
check "missing file" "$work/missing.expected" 254 missing.p7m

mkdir "$work/folder"
printf 'error opening folder\r\n' > "$work/folder.expected"
check "directory" "$work/folder.expected" 254 folder

for message in "$data"/*.p7m; do
  name=$(basename "$message" .p7m)
  cp "$message" "$work/$name.p7m"
  crlf "$data/$name.expected" > "$work/$name.crlf"
  check "$name" "$work/$name.crlf" 0 "$name.p7m"
done

# File names. Each is given relative to the work directory, or as a Windows
# path on Z:. A message saved under the name is read; a missing file of that
# name is reported with the name as typed, in UTF-8.
crlf "$data/several-recipients.expected" > "$work/names.expected"
# unix_path NAME: where NAME is on this side.
unix_path() {
  local name=$1
  case $name in
    '\\?\Z:'*) name=${name#'\\?\Z:'} ;&
    'Z:'*) name=${name#Z:}; printf '%s' "${name//\\//}" ;;
    *) printf '%s/%s' "$work" "$name" ;;
  esac
}
# name_case WHAT NAME
name_case() {
  local what=$1 name=$2 file
  file=$(unix_path "$name")
  mkdir -p "$(dirname "$file")"
  cp "$data/several-recipients.p7m" "$file"
  check "$what" "$work/names.expected" 0 "$name"
  printf 'error opening %s\r\n' "$name.missing" > "$work/missing.expected"
  check "$what, missing" "$work/missing.expected" 254 "$name.missing"
}
# Past MAX_PATH (260 units): six folders of 46 units each, in Cyrillic, which
# takes two bytes a letter here and one unit on Windows.
segment=$(printf 'д%.0s' {1..45})
long=long
for i in 1 2 3 4 5 6; do long+="/$segment$i"; done
long_absolute="$(dos_path "$work")\\${long//\//\\}\\message.p7m"

name_case "Cyrillic, in a folder" "тест/сообщение.p7m"
name_case "Chinese and Japanese" "暗号化/メッセージ.p7m"
name_case "Greek and Arabic" "Ελληνικά/رسالة.p7m"
name_case "outside the BMP" "📧/😀.p7m"
name_case "spaces" " my messages/a  message.p7m"
name_case "long, relative" "$long/message.p7m"
name_case "long, relative, with .." "$long/../${long##*/}/message.p7m"
name_case "long, absolute" "$long_absolute"
name_case "long, verbatim" "\\\\?\\$long_absolute"

# On a console the messages show the characters, even where its code page
# (set with chcp) has none of them: the UTF-8 bytes would show as mojibake.
# The terminal takes standard error too, so that must stay empty to match.
# console_case WHAT CODE_PAGE EXPECTED_STATUS EXPECTED_TEXT COMMAND
console_case() {
  local what=$1 code_page=$2 status=$3 expected=$4 command=$5
  (cd "$work" && SHELL=$BASH script -qec \
    "$(printf '%q ' "$wine" cmd /c "chcp $code_page >nul & $command")" \
    /dev/null < /dev/null > "$work/console" 2> "$work/err")
  local got=$?
  sed 's/\x1b\[[0-9;?]*[A-Za-z]//g' "$work/console" | tr -d '\r' > "$work/out"
  if [[ $got == "$status" ]] && [[ $(< "$work/out") == "$expected" ]]; then
    pass
  else
    fail "console: $what (status $got, expected $status)" "$work/out"
  fi
}
# Copies with names that need no quotes: Wine would pass quotes to cmd.exe
# as \", which it does not read.
cp "$exe" "$work/bin/recipscan.exe"
cp "$exe" "$work/bin/рецепт-扫描.exe"
console_case "usage, code page 437" 437 255 \
  "usage: bin\\рецепт-扫描.exe  message.msg

scans encrypted message to find certificate serial numbers it was encrypted for" \
  'bin\рецепт-扫描.exe'
console_case "Cyrillic path, code page 437" 437 254 \
  "error opening тест\\нет.p7m" 'bin\recipscan.exe тест\нет.p7m'
console_case "Chinese and Japanese path, code page 1251" 1251 254 \
  "error opening 暗号化/なし.p7m" 'bin\recipscan.exe 暗号化/なし.p7m'

echo "wine-cli: $passed passed, $failed failed"
[[ $failed == 0 ]]
