#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# The oracle test's corpus read through each door recipscan-mail has to it:
# generated (tests/oracle/generate.py, without its known gaps, seeded) as a
# Maildir; stored by IMAP APPEND (append.py) in Dovecot (dovecot.sh) and in
# Cyrus (cyrus.sh), each started here on 127.0.0.1; then read from disk and
# from each server, and the JSON compared message by message
# (compare_doors.py): recipients, signers, preferences, verdict and notes
# must be the same, whichever door the mail came through. The Maildir read
# is the mail as the servers keep it, with CRLF line ends: a binary part
# with bare line feeds cannot travel by IMAP unchanged. A server that is
# not installed is left out, and says why; skips (77) with neither, or
# without IMAP in the build.
#
#   corpus-test.sh RECIPSCAN_MAIL [CASES [SEED]]
set -euo pipefail
tool=$(realpath "$1")
cases=${2:-300} seed=${3:-1}
here=$(cd "$(dirname "$0")" && pwd)
python=/usr/bin/python3
[[ -x $python ]] || python=python3
if "$tool" imaps://127.0.0.1:1/ 2>&1 | grep -q 'built without IMAP'; then
  echo "corpus-test: recipscan-mail built without IMAP: skipped"
  exit 77
fi
# Each server's state on a memory file system where there is one: the
# servers commit each message to disk as it is stored.
# dovecot_setup sets $work: the test's own folder is $base.
base=$(mktemp -d -p /dev/shm 2> /dev/null || mktemp -d)
chmod 755 "$base"  # the servers run as users of their own
source "$here/dovecot.sh"
source "$here/cyrus.sh"
cleanup() {
  dovecot_stop
  cyrus_stop
  rm -rf "$base"
}
trap cleanup EXIT
SECONDS=0

servers=()
if command -v dovecot > /dev/null && [[ -x ${DOVECOT_IMAP_DIR:-/usr/lib/dovecot}/imap ]]; then
  servers+=(dovecot)
else
  echo "corpus-test: no dovecot (or its imap, DOVECOT_IMAP_DIR): Dovecot left out"
fi
why=$(cyrus_missing)
if [[ -z $why ]]; then
  servers+=(cyrus)
else
  echo "corpus-test: $why: Cyrus left out"
fi
((${#servers[@]})) || { echo "corpus-test: no IMAP server: skipped"; exit 77; }

"$python" "$here/../oracle/generate.py" "$base/generated" --cases "$cases" --seed "$seed" \
  --maildir "$base/generated/Maildir" > /dev/null
mkdir -p "$base/Maildir"/{cur,new,tmp}
# The mail as a server keeps it: CRLF line ends.
here=$here "$python" -c '
import os, sys
sys.path.insert(0, os.environ["here"])
from append import crlf
src, dst = sys.argv[1:]
for name in os.listdir(src):
    with open(os.path.join(src, name), "rb") as f, open(os.path.join(dst, name), "wb") as g:
        g.write(crlf(f.read()))
' "$base/generated/Maildir/cur" "$base/Maildir/cur"
mapfile -t mails < <(find "$base/Maildir/cur" -type f | sort)
echo "corpus-test: seed $seed, $cases cases, ${#mails[@]} mails (${SECONDS} s)"

# What a server itself does not present as the mail has it, by the
# generator's features: the mails with them are left out of its comparison.
# Dovecot 2.3 leaves an RFC 2231 boundary (boundary*=, boundary*0*=)
# undecoded, and gives such a multipart as one empty text part. After a
# second colon, what a server presents so that not all can be read, where
# the message must say so (a note) if it differs: Cyrus 3.6 cuts the name
# of a section nested some 48 levels deep in its answer.
declare -A server_gaps=([dovecot]=boundary-2231 [cyrus]=":nest-deep")

export RECIPSCAN_IMAP_PASSWORD=secret
compare=()
for server in "${servers[@]}"; do
  case $server in
    dovecot)
      mkdir -p "$base/dovecot"
      dovecot_setup "$base/dovecot"
      # Stored in memory, the mail needs no fsync: stored faster.
      echo 'mail_fsync = never' >> "$dovecot_conf"
      dovecot_start
      port=$imaps_port server_ca=$ca
      ;;
    cyrus)
      mkdir -p "$base/cyrus"
      cyrus_setup "$base/cyrus"
      cyrus_start
      port=$cyrus_port server_ca=$cyrus_ca
      ;;
  esac
  "$python" "$here/append.py" "$port" "$server_ca" alice secret INBOX "${mails[@]}" \
    > "$base/$server.uids"
  status=0
  "$tool" --json --all --cacert "$server_ca" "imaps://alice@127.0.0.1:$port/INBOX" \
    > "$base/$server.json" 2> "$base/$server.err" || status=$?
  if [[ $status != 0 ]]; then
    echo "corpus-test: $server: exit status $status: $(cat "$base/$server.err")"
    grep -m 5 '"error"' "$base/$server.json" | cut -c 1-300
    exit 1
  fi
  echo "corpus-test: $server: stored and read (${SECONDS} s)"
  compare+=("$server${server_gaps[$server]:+:${server_gaps[$server]}}" "$base/$server.uids"
    "$base/$server.json")
done
"$tool" --json --all "$base/Maildir" > "$base/disk.json" 2> "$base/disk.err" ||
  { echo "corpus-test: the Maildir could not be read: $(cat "$base/disk.err")"; exit 1; }
if ! "$python" "$here/compare_doors.py" "$base/disk.json" "$base/generated/manifest.json" \
    "${compare[@]}"; then
  echo "corpus-test: the doors differ (${SECONDS} s)"
  exit 1
fi
echo "corpus-test: ${servers[*]} and disk agree (${SECONDS} s)"
