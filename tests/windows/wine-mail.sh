#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# recipscan-mail.exe under Wine against the Linux build on the same store: the
# test store (make-store.sh), the Outlook .msg files the fixture program
# writes, which are read at offsets, and a mailbox over the size from which
# it is split among the workers, made here (not kept in the repository). The
# --json output of the Windows build, with several workers and with one, must
# be the Linux build's byte for byte, but for the spelling of paths (the
# separators the walk adds are '\' there) and the line ends (CR LF there), and
# so must the summary and the exit status.
#
# Usage: tests/windows/wine-mail.sh RECIPSCAN_MAIL_EXE LINUX_RECIPSCAN_MAIL \
#          DATA_DIR MSG_FIXTURES
set -uo pipefail

exe=$(realpath "$1")
linux=$(realpath "$2")
data=$(realpath "$3")
msg_fixtures=$(realpath "$4")
here=$(dirname "$(realpath "$0")")
# A Wine prefix and one Wine server for the run, and the work folder.
source "$(dirname "$(realpath "$0")")/wine-session.sh"

failures=0
fail() {
  echo "wine-mail: $*"
  failures=$((failures + 1))
}

cd "$work" || exit 1
bash "$here/../mail/make-store.sh" "$data" store || exit 1
# Links and a named pipe are POSIX things, and the link to nothing's error
# message says why only on POSIX systems: left out here.
rm store/loose/up store/loose/broken.eml store/loose/pipe
"$msg_fixtures" "$data" msg > /dev/null || exit 1
mkdir store/Outlook
cp msg/*.msg store/Outlook/
msg_files=$(find store/Outlook -name '*.msg' | wc -l)

# Split from 64 MiB on (mail/run.h's split_min), into ranges of 32 MiB: a
# mailbox of 66 MiB is read by two workers. The test mailbox's messages
# (encrypted, plain, binary) come every fourth message, between messages of
# 256 KiB of plain text, so that some begin just after the cut.
python3 - "$data/mailbox.mbox" store/Archive <<'PY' || exit 1
import sys

sample = open(sys.argv[1], "rb").read()
if not sample.endswith(b"\n"):
    sample += b"\n"
line = b"All the figures for the quarter, line by line, as agreed last week.\n"
body = line * (262144 // len(line))
with open(sys.argv[2], "wb") as out:
    n = 0
    while out.tell() < (66 << 20):
        if n % 4 == 0:
            out.write(sample + b"\n")
        out.write(b"From filler@example.org Thu Dec 10 10:00:00 2026\n"
                  b"From: Filler <filler@example.org>\n"
                  b"Subject: figures %d\n\n" % n)
        out.write(body + b"\n")
        n += 1
PY

# windows_form IN OUT: the Linux build's output as the Windows build writes
# it: CR LF line ends, and '\' for the separators after the path given
# ("store"), written in JSON as "\\".
windows_form() {
  python3 - "$1" "$2" <<'PY'
import re, sys

out = open(sys.argv[2], "wb")
for line in open(sys.argv[1], "rb").read().splitlines():
    m = re.match(rb'(\{"path": "store)((?:[^"\\]|\\.)*)(".*)', line)
    if m:
        line = m.group(1) + m.group(2).replace(b"/", b"\\\\") + m.group(3)
    out.write(line + b"\r\n")
PY
}

status=0
"$linux" --json --all --jobs 1 store > linux.json 2> linux.err || status=$?
[[ $status == 0 ]] || fail "the Linux build exits $status"
windows_form linux.json wanted.json
windows_form linux.err wanted.err
msg_read=$(grep -c '^{"path": "store/Outlook/[^"]*\.msg", "message": 1, "kind": "msg"' linux.json)
[[ $msg_read == "$msg_files" ]] ||
  fail "the Linux build lists $msg_read of $msg_files .msg files"
grep -q '"path": "store/Archive", "message": 500,' linux.json ||
  fail "the Linux build lists fewer than 500 messages in the large mailbox"

for jobs in 4 1; do
  status=0
  "$wine" "$exe" --json --all --jobs "$jobs" store > windows.json 2> windows.err || status=$?
  [[ $status == 0 ]] || fail "--jobs $jobs: recipscan-mail.exe exits $status"
  cmp -s wanted.json windows.json || {
    fail "--jobs $jobs: the JSON differs from the Linux build's"
    diff wanted.json windows.json | head -n 10
  }
  cmp -s wanted.err windows.err || {
    fail "--jobs $jobs: the summary differs from the Linux build's"
    cat windows.err
  }
done

((failures == 0)) || exit 1
echo "wine-mail: all good ($msg_files .msg files, $(wc -l < linux.json) messages)"
