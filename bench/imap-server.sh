#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# The IMAP benchmark: recipscan-mail --json --all on a mailbox of a local
# Dovecot (tests/imap/dovecot.sh, on 127.0.0.1), against fetching every
# message whole with curl (one connection, one URL per message) and against
# BODYSTRUCTURE alone (curl, UID FETCH ... (UID BODYSTRUCTURE)). Of each: the wall time (the best of RUNS,
# after a first run that fills Dovecot's cache) and the bytes the server
# sent, as Dovecot logs them at logout (imap_logout_format = in=%i out=%o).
# The mailbox: MAILS mails, one in ten encrypted for two recipients with a
# body of 100 KiB to 5 MiB, the rest plain with an attachment of up to
# 3 MiB (sizes drawn with a fixed seed). Prints a Markdown table.
#
# Usage: bench/imap-server.sh [WORK_DIR]   (default a temp dir, removed)
# Sizes: MAILS (default 2000), RUNS (default 3).
# Needs: dovecot-imapd, openssl, curl, python3; runs as root (Dovecot).
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
mails=${MAILS:-2000}
runs=${RUNS:-3}
if [[ -n ${1:-} ]]; then
  work=$1
  mkdir -p "$work"
else
  work=$(mktemp -d)
fi
source "$root/tests/imap/dovecot.sh"
trap 'dovecot_stop; [[ -n ${1:-} ]] || rm -rf "$work"' EXIT
dovecot_setup "$work"

build="$root/build-bench"
cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=Release -DRECIPSCAN_TESTS=OFF >/dev/null
cmake --build "$build" --target recipscan-mail -j2 >/dev/null
tool="$build/recipscan-mail"

# The mailbox. The encrypted bodies are made by openssl from random bytes;
# the attachments are slices of one random file, base64-encoded.
maildir=$work/home/Maildir
head -c $((5 << 20)) /dev/urandom > "$work/random"
python3 - "$maildir" "$mails" "$work" "$root/tests/data/certs" <<'PY'
import base64, os, random, subprocess, sys
maildir, mails, work, certs = sys.argv[1], int(sys.argv[2]), sys.argv[3], sys.argv[4]
rng = random.Random(22)
data = open(os.path.join(work, "random"), "rb").read()

def b64(raw):
    text = base64.encodebytes(raw).replace(b"\n", b"\r\n")
    return text

for i in range(1, mails + 1):
    head = (b"From: Sender %d <s%d@example.org>\r\nTo: Alice <alice@example.org>\r\n"
            b"Subject: message %d\r\nMessage-ID: <%d@example.org>\r\n"
            b"MIME-Version: 1.0\r\n" % (i, i, i, i))
    if i % 10 == 0:
        size = rng.randint(100 << 10, 5 << 20)
        plain = os.path.join(work, "plain.bin")
        with open(plain, "wb") as f:
            f.write(data[:size])
        der = subprocess.run(
            ["openssl", "cms", "-encrypt", "-binary", "-aes256", "-in", plain,
             "-outform", "DER", os.path.join(certs, "alice.pem"),
             os.path.join(certs, "bob.pem")],
            check=True, capture_output=True).stdout
        mail = (head + b'Content-Type: application/pkcs7-mime; smime-type=enveloped-data; '
                b'name="smime.p7m"\r\nContent-Transfer-Encoding: base64\r\n'
                b'Content-Disposition: attachment; filename="smime.p7m"\r\n\r\n' + b64(der))
    else:
        size = rng.randint(0, 3 << 20)
        mail = (head + b'Content-Type: multipart/mixed; boundary="b"\r\n\r\n--b\r\n'
                b"Content-Type: text/plain\r\n\r\nthe report, attached\r\n--b\r\n"
                b'Content-Type: application/pdf; name="report.pdf"\r\n'
                b"Content-Transfer-Encoding: base64\r\n\r\n" + b64(data[:size]) +
                b"--b--\r\n")
    with open(os.path.join(maildir, "cur", "%d.bench:2," % i), "wb") as f:
        f.write(mail)
PY
mailbox_bytes=$(du -bc "$maildir"/cur/* | tail -n 1 | cut -f1)
dovecot_start

export RECIPSCAN_IMAP_PASSWORD=secret
url="imaps://alice@127.0.0.1:$imaps_port/INBOX"
# out_bytes: what the server sent in the session that ended last.
out_bytes() {
  sleep 0.2
  grep -o 'Logged out in=[0-9]* out=[0-9]*' "$work/dovecot.log" | tail -n 1 |
    sed 's/.* out=//'
}
# measure NAME COMMAND...: the best wall time of RUNS runs, after one more,
# and the bytes the server sent in the last.
measure() {
  local name=$1 best=999999 begin t
  shift
  "$@" > /dev/null 2>&1 || true
  for _ in $(seq "$runs"); do
    begin=$EPOCHREALTIME
    "$@" > /dev/null 2>&1 || true
    t=$(python3 -c "print(min($best, $EPOCHREALTIME - $begin))")
    best=$t
  done
  printf '%s %s %s\n' "$name" "$best" "$(out_bytes)"
}
# curl's own IMAP fetch, one URL per message over one connection: its
# custom requests (-X 'UID FETCH 1:* BODY.PEEK[]') stop at a literal of
# 300 KB ("Too large response headers").
whole() {
  curl -s --cacert "$ca" -u alice:secret "imaps://127.0.0.1:$imaps_port/INBOX/;UID=[1-$mails]"
}
# BODYSTRUCTURE alone, 100 messages per command over one connection (curl
# takes at most 300 KB of response to a command).
structure() {
  local args=() first
  for ((first = 1; first <= mails; first += 100)); do
    ((first == 1)) || args+=(--next)
    args+=(-s --cacert "$ca" -u alice:secret -X "UID FETCH $first:$((first + 99)) (UID BODYSTRUCTURE)"
      "imaps://127.0.0.1:$imaps_port/INBOX")
  done
  curl "${args[@]}"
}
scan() { "$tool" --json --all --cacert "$ca" "$url"; }

measure structure structure > "$work/results"
measure whole whole >> "$work/results"
measure recipscan scan >> "$work/results"
listed=$(scan 2> /dev/null | grep -c '"records": \[{' || true)

python3 - "$work/results" "$mailbox_bytes" "$mails" "$listed" <<'PY'
import sys
rows = {n: (float(t), int(b)) for n, t, b in (l.split() for l in open(sys.argv[1]))}
size, mails, listed = int(sys.argv[2]), int(sys.argv[3]), int(sys.argv[4])
scan_t, scan_b = rows["recipscan"]
print(f"Mailbox: {mails} mails, {size / 2**20:.0f} MiB; "
      f"{listed} listed with recipients.\n")
print("| run | wall time | server bytes out | of the mailbox |")
print("|---|---:|---:|---:|")
names = {"recipscan": "recipscan-mail --json --all",
         "whole": "curl, every message whole",
         "structure": "curl, BODYSTRUCTURE alone"}
for key in ("recipscan", "whole", "structure"):
    t, b = rows[key]
    print(f"| {names[key]} | {t:.2f} s | {b / 2**20:.2f} MiB | {100 * b / size:.2f} % |")
print()
print(f"recipscan-mail: {100 * scan_b / size:.2f} % of the mailbox's bytes (goal: at most 2 %); "
      f"{scan_t / rows['whole'][0]:.3f} x the whole fetch (goal: at most 0.2); "
      f"{scan_t / rows['structure'][0]:.2f} x BODYSTRUCTURE alone (goal: at most 2).")
PY
