#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# recipscan-mail on one large mailbox: MAILS small mails in the INBOX of a
# local Dovecot (tests/imap/dovecot.sh, on 127.0.0.1, TLS), one in a hundred
# S/MIME encrypted for three recipients, the rest plain, multipart or with a
# small attachment. Measured against the floor of reading the mailbox at
# all: Python's imaplib sending one FETCH 1:* (BODYSTRUCTURE) after the same
# login and EXAMINE. Of each: the best wall time of RUNS runs, after one that
# fills Dovecot's cache, and the bytes the server sent, from its logout line
# (imap_logout_format = in=%i out=%o); of recipscan-mail also its peak
# resident memory. Prints a Markdown table and the ratios to the floor
# (goal: at most 1.5 in time and bytes, at most 64 MiB).
#
# Usage: bench/imap-scale.sh [WORK_DIR]   (default a temp dir, removed)
# Sizes: MAILS (default 20000), RUNS (default 3); FLAGS, recipscan-mail's
# options (default --json). Needs: dovecot-imapd, openssl, python3; runs as
# root (Dovecot).
#
# Measured 2026-12-13 on 2 shared cores (AMD EPYC, virtual; load 10 to 20
# from other jobs, so times move by a tenth or more), Release build, best
# of 3 (recipscan-mail / imaplib floor):
#   20,000 mails, before (header fields of every message, batches of 100):
#     2.94 s / 1.31 s = 2.24 x the time, 8.11 / 3.16 MiB = 2.57 x the bytes
#   20,000 mails:  1.39 s / 1.08 s = 1.29 x, 3.79 / 3.16 MiB = 1.20 x;
#     12.9 MiB resident at most
#   100,000 mails: 7.94 s / 5.22 s = 1.52 x (run beside a build and
#     clang-tidy of this machine's own), 19.14 / 15.94 MiB = 1.20 x;
#     13.3 MiB resident at most
# Again 2026-12-14 on the same machine at rest, best of 5: 100,000 mails,
#   0.93 s / 0.66 s = 1.40 x, 19.13 / 15.94 MiB = 1.20 x; 13.1 MiB resident
#   (best of 3 just before: 1.51 x; on a floor under a second, a run's
#   fixed costs move the ratio by a tenth)
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
mails=${MAILS:-20000}
runs=${RUNS:-3}
flags=${FLAGS:---json}
python=${PYTHON:-/usr/bin/python3}
if [[ -n ${1:-} ]]; then
  work=$1
  mkdir -p "$work"
else
  work=$(mktemp -d)
fi
source "$root/tests/imap/dovecot.sh"
keep=${1:+yes}
trap 'dovecot_stop; [[ -n $keep ]] || rm -rf "$work"' EXIT
dovecot_setup "$work"

build=${BUILD:-$root/build-bench}
if [[ -z ${BUILD:-} ]]; then
  cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=Release -DRECIPSCAN_TESTS=OFF > /dev/null
  cmake --build "$build" --target recipscan-mail -j2 > /dev/null
fi
tool="$build/recipscan-mail"

# The mailbox, written as Maildir files: sizes and kinds drawn with a fixed
# seed; the S/MIME body is a fixture's, the same for each.
maildir=$work/home/Maildir
"$python" - "$maildir" "$mails" "$root/tests/data/several-recipients.p7m" <<'PY'
import base64, os, random, sys
maildir, mails, p7m = sys.argv[1], int(sys.argv[2]), sys.argv[3]
rng = random.Random(20)
smime = base64.encodebytes(open(p7m, "rb").read()).replace(b"\n", b"\r\n")
words = b"the report of the quarter is attached as agreed see you on monday".split()

def text(n):
    return b" ".join(rng.choice(words) for _ in range(n))

for i in range(1, mails + 1):
    head = (b"From: Sender %d <s%d@example.org>\r\nTo: Alice <alice@example.org>\r\n"
            b"Subject: message %d\r\nDate: Mon, 7 Dec 2026 10:00:00 +0000\r\n"
            b"Message-ID: <%d@example.org>\r\nMIME-Version: 1.0\r\n" % (i, i, i, i))
    kind = rng.random()
    if i % 100 == 0:
        mail = (head + b'Content-Type: application/pkcs7-mime; smime-type=enveloped-data; '
                b'name="smime.p7m"\r\nContent-Transfer-Encoding: base64\r\n\r\n' + smime)
    elif kind < 0.5:
        mail = head + b"Content-Type: text/plain\r\n\r\n" + text(rng.randint(20, 300)) + b"\r\n"
    elif kind < 0.8:
        mail = (head + b'Content-Type: multipart/alternative; boundary="a"\r\n\r\n--a\r\n'
                b"Content-Type: text/plain\r\n\r\n" + text(100) + b"\r\n--a\r\n"
                b"Content-Type: text/html\r\n\r\n<p>" + text(100) + b"</p>\r\n--a--\r\n")
    else:
        mail = (head + b'Content-Type: multipart/mixed; boundary="b"\r\n\r\n--b\r\n'
                b"Content-Type: text/plain\r\n\r\nattached\r\n--b\r\n"
                b'Content-Type: application/pdf; name="report.pdf"\r\n'
                b"Content-Transfer-Encoding: base64\r\n\r\n" +
                base64.encodebytes(os.urandom(rng.randint(100, 3000))).replace(b"\n", b"\r\n") +
                b"--b--\r\n")
    with open(os.path.join(maildir, "cur", "%d.scale:2,S" % i), "wb") as f:
        f.write(mail)
PY
dovecot_start

export RECIPSCAN_IMAP_PASSWORD=secret
url="imaps://alice@127.0.0.1:$imaps_port/INBOX"
# out_bytes: what the server sent in the session that ended last.
out_bytes() {
  sleep 0.3
  grep -o 'Logged out in=[0-9]* out=[0-9]*' "$work/dovecot.log" | tail -n 1 |
    sed 's/.* out=//'
}
floor() {
  "$python" - "$ca" "$imaps_port" <<'PY'
import imaplib, ssl, sys
context = ssl.create_default_context(cafile=sys.argv[1])
imap = imaplib.IMAP4_SSL("127.0.0.1", int(sys.argv[2]), ssl_context=context)
imap.login("alice", "secret")
imap.select("INBOX", readonly=True)  # EXAMINE
status, data = imap.fetch("1:*", "(BODYSTRUCTURE)")
assert status == "OK", status
imap.logout()
PY
}
# scan: recipscan-mail, its peak resident memory (KiB) in $work/rss.
scan() {
  # shellcheck disable=SC2086
  "$python" - "$work/rss" "$tool" $flags --cacert "$ca" "$url" <<'PY'
import resource, subprocess, sys
with open("/dev/null", "wb") as null:
    subprocess.run(sys.argv[2:], stdout=null, check=False)
with open(sys.argv[1], "w") as f:
    f.write(str(resource.getrusage(resource.RUSAGE_CHILDREN).ru_maxrss))
PY
}
# measure NAME COMMAND...: the best wall time of RUNS runs, after one more,
# and the bytes the server sent in the last.
measure() {
  local name=$1 best=999999 begin
  shift
  "$@" > /dev/null
  for _ in $(seq "$runs"); do
    begin=$EPOCHREALTIME
    "$@" > /dev/null
    best=$("$python" -c "print(min($best, $EPOCHREALTIME - $begin))")
  done
  printf '%s %s %s\n' "$name" "$best" "$(out_bytes)"
}
measure floor floor > "$work/results"
measure recipscan scan >> "$work/results"
listed=$("$tool" --json --cacert "$ca" "$url" 2> /dev/null | grep -c '"records": \[{' || true)

"$python" - "$work/results" "$mails" "$listed" "$(cat "$work/rss")" "$flags" <<'PY'
import sys
rows = {n: (float(t), int(b)) for n, t, b in (l.split() for l in open(sys.argv[1]))}
mails, listed, rss, flags = int(sys.argv[2]), int(sys.argv[3]), int(sys.argv[4]), sys.argv[5]
floor_t, floor_b = rows["floor"]
scan_t, scan_b = rows["recipscan"]
print(f"Mailbox: {mails} mails; {listed} listed with recipients.\n")
print("| run | wall time | server bytes out |")
print("|---|---:|---:|")
print(f"| recipscan-mail {flags} | {scan_t:.2f} s | {scan_b / 2**20:.2f} MiB |")
print(f"| imaplib, FETCH 1:* (BODYSTRUCTURE) | {floor_t:.2f} s | {floor_b / 2**20:.2f} MiB |")
print()
print(f"recipscan-mail: {scan_t / floor_t:.2f} x the floor's time, "
      f"{scan_b / floor_b:.2f} x its bytes (goal: at most 1.5 each); "
      f"{rss / 1024:.1f} MiB resident at most (goal: at most 64).")
PY
