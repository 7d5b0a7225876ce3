#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# recipscan-mail against a second real IMAP server: Cyrus IMAP, started here
# on 127.0.0.1 with its own configuration, user, certificates and
# partition (cyrus.sh), TLS only, and stopped at the end. The test's mails
# are stored by IMAP APPEND (append.py) in three mailboxes, one with a
# name out of ASCII; each mailbox, and all of them at once, is read over
# IMAP and held against the same mails read from disk. Then: no message
# gained \Seen; and what a wrong password, an unknown mailbox and an
# untrusted certificate end with. Skips (77), saying why, without Cyrus
# (CYRUS_IMAPD_DIR, cyrus.sh) or without IMAP in the build.
#
#   cyrus-test.sh RECIPSCAN_MAIL DATA_DIR
set -euo pipefail
tool=$(realpath "$1") data=$(realpath "$2")
here=$(cd "$(dirname "$0")" && pwd)
python=/usr/bin/python3
[[ -x $python ]] || python=python3
source "$here/cyrus.sh"
why=$(cyrus_missing)
[[ -z $why ]] || { echo "cyrus-test: $why: skipped"; exit 77; }
if "$tool" imaps://127.0.0.1:1/ 2>&1 | grep -q 'built without IMAP'; then
  echo "cyrus-test: recipscan-mail built without IMAP: skipped"
  exit 77
fi
# Cyrus commits each message to disk as it is stored: in memory, where
# there is a memory file system, that costs nothing.
work=$(mktemp -d -p /dev/shm 2> /dev/null || mktemp -d)
chmod 755 "$work"  # Cyrus runs as its own user
cleanup() {
  cyrus_stop
  rm -rf "$work"
}
trap cleanup EXIT
mkdir "$work/cyrus"
cyrus_setup "$work/cyrus"
cyrus_start
failures=0
fail() { echo "cyrus-test: $*"; failures=$((failures + 1)); }

# The mail, a folder per mailbox, with CRLF line ends as the server keeps
# it (a binary part with bare line feeds would differ from the file's).
mail=$work/mail
mail() {  # mail FOLDER NAME: standard input as one message
  mkdir -p "$mail/$1"
  cat > "$mail/$1/$2"
}
attach() {  # attach TYPE NAME FILE: a mail with FILE attached in base64
  printf 'From: Dave <dave@example.org>\r\nSubject: attached %s\r\n' "$2"
  printf 'Message-ID: <%s@example.org>\r\nMIME-Version: 1.0\r\n' "$2"
  printf 'Content-Type: multipart/mixed; boundary="b"\r\n\r\n--b\r\n'
  printf 'Content-Type: text/plain\r\n\r\nsee the attachment\r\n--b\r\n'
  # TYPE "-": no Content-Type, the file named by its disposition alone.
  if [[ $1 == - ]]; then
    printf 'Content-Disposition: attachment; filename="%s"\r\n' "$2"
  else
    printf 'Content-Type: %s; name="%s"\r\n' "$1" "$2"
  fi
  printf 'Content-Transfer-Encoding: base64\r\n\r\n'
  base64 -w 76 "$3" | sed 's/$/\r/'
  printf -- '--b--\r\n'
}
mail INBOX 1.several < "$data/several-recipients.eml"
mail INBOX 2.binary < "$data/multipart-binary.eml"
mail INBOX 3.forward < "$data/signed-forward.eml"
mail INBOX 4.encsign < "$data/encrypt-then-sign.eml"
mail INBOX 5.detached < "$data/signed-detached.eml"
printf 'From: Dave <dave@example.org>\r\nSubject: plain\r\n\r\nhello\r\n' | mail INBOX 6.plain
attach application/pkcs7-mime smime.p7m "$data/signed.p7m" | mail INBOX 7.signed
attach application/octet-stream message.p7m "$data/several-recipients.p7m" | mail INBOX 8.octet
attach application/octet-stream fwd.eml "$data/several-recipients.eml" | mail INBOX 9.eml
attach - Smime.P7M "$data/several-recipients.p7m" | mail INBOX 11.untyped
attach - fwd.eml "$data/signed-forward.eml" | mail INBOX 12.untyped-eml
# Encrypted with a large body: only its first window names the recipients.
head -c 300000 /dev/urandom > "$work/large.bin"
openssl cms -encrypt -binary -aes256 -in "$work/large.bin" -outform DER \
  -out "$work/large.p7m" "$data/certs/alice.pem" "$data/certs/bob.pem"
attach application/pkcs7-mime smime.p7m "$work/large.p7m" | mail INBOX 10.large
mail Sub 1.several < "$data/several-recipients.eml"
printf 'From: Erin <erin@example.org>\r\nSubject: sub\r\n\r\nhi\r\n' | mail Sub 2.plain
printf 'From: Erin <erin@example.org>\r\nSubject: caf\xc3\xa9\r\n\r\nhi\r\n' | mail 'Caf&AOk-' 1.plain
here=$here "$python" -c '
import os, sys
sys.path.insert(0, os.environ["here"])
from append import crlf
for folder, _, names in os.walk(sys.argv[1]):
    for name in names:
        path = os.path.join(folder, name)
        with open(path, "rb") as f:
            data = crlf(f.read())
        with open(path, "wb") as f:
            f.write(data)
' "$mail"
stored=0
for folder in INBOX Sub 'Caf&AOk-'; do
  mapfile -t files < <(find "$mail/$folder" -type f | sort -V)
  "$python" "$here/append.py" "$cyrus_port" "$cyrus_ca" alice secret "$folder" "${files[@]}" \
    > "$work/$folder.uids" || fail "$folder: the mail could not be stored"
  stored=$((stored + ${#files[@]}))
done

export RECIPSCAN_IMAP_PASSWORD=secret
imaps=imaps://alice@127.0.0.1:$cyrus_port

source "$here/normalise.sh"

# The mailboxes: a name, the URL, the folders of the same mail on disk.
while IFS='|' read -r name url folders; do
  [[ -n $name ]] || continue
  status=0
  "$tool" --json --all --cacert "$cyrus_ca" "$url" > "$work/$name.imap" 2> "$work/$name.err" ||
    status=$?
  [[ $status == 0 ]] || { fail "$name: exit status $status: $(cat "$work/$name.err")"; continue; }
  # shellcheck disable=SC2086
  (cd "$mail" && "$tool" --json --all $folders > "$work/$name.disk" 2> /dev/null) ||
    fail "$name: the mail could not be read from disk"
  normalise "$work/$name.imap" imap > "$work/$name.imap.n" || fail "$name: output not as expected"
  normalise "$work/$name.disk" > "$work/$name.disk.n"
  [[ -s $work/$name.disk.n ]] || fail "$name: nothing read from disk"
  diff -u "$work/$name.disk.n" "$work/$name.imap.n" > "$work/$name.diff" ||
    fail "$name: not the answers from disk: $(cat "$work/$name.diff")"
done <<ROWS
inbox|$imaps/INBOX|INBOX
subfolder|$imaps/Sub|Sub
utf7 name|$imaps/Caf%C3%A9|Caf&AOk-
every mailbox|$imaps/|INBOX Sub Caf&AOk-
ROWS
grep -q '"path": "imaps://alice@127.0.0.1:[0-9]*/Caf%C3%A9;UIDVALIDITY=' "$work/utf7 name.imap" ||
  fail "utf7 name: the URL does not name Café"

# No message gained \Seen: every fetch was a peek.
"$python" - "$cyrus_port" "$cyrus_ca" > "$work/flags" <<'PY' || fail "the flags could not be listed"
import imaplib, ssl, sys
m = imaplib.IMAP4_SSL("127.0.0.1", int(sys.argv[1]),
                      ssl_context=ssl.create_default_context(cafile=sys.argv[2]))
m.login("alice", "secret")
for box in ("INBOX", "Sub", '"Caf&AOk-"'):
    m.select(box, readonly=True)
    for line in m.fetch("1:*", "(UID FLAGS)")[1]:
        print(box, line.decode())
m.logout()
PY
[[ $(wc -l < "$work/flags") == "$stored" ]] || fail "$(wc -l < "$work/flags") messages listed, not $stored"
! grep -q 'Seen' "$work/flags" || fail "messages were marked \\Seen: $(grep Seen "$work/flags")"

# The failures: a name, the password, the arguments, the exit status, and
# what standard error says (a grep -E pattern).
while IFS='|' read -r name password args want pattern; do
  [[ -n $name ]] || continue
  status=0
  # shellcheck disable=SC2086
  (exec setsid env RECIPSCAN_IMAP_PASSWORD="$password" "$tool" --json $args < /dev/null) \
    > "$work/out" 2> "$work/err" || status=$?
  [[ $status == "$want" ]] || fail "$name: exit status $status, not $want: $(cat "$work/err")"
  [[ ! -s $work/out ]] || fail "$name: output before the error: $(cat "$work/out")"
  grep -qE "$pattern" "$work/err" || fail "$name: no /$pattern/ in: $(cat "$work/err")"
done <<ROWS
wrong password|wrong|--cacert $cyrus_ca $imaps/|2|127\.0\.0\.1.*login denied
unknown user|secret|--cacert $cyrus_ca imaps://bob@127.0.0.1:$cyrus_port/|2|login denied
unknown mailbox|secret|--cacert $cyrus_ca $imaps/Nowhere|2|Nowhere.*(exist|Mailbox)
untrusted certificate|secret|$imaps/INBOX|2|127\.0\.0\.1.*certificate
ROWS

if [[ $failures -gt 0 ]]; then
  echo "cyrus-test: $failures failures"
  exit 1
fi
echo "cyrus-test: all passed"
