#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# recipscan-mail against a real IMAP server: Debian's Dovecot, started here
# on 127.0.0.1 with its own configuration, users and certificates
# (dovecot.sh), TLS only, and stopped at the end; and against a hostile
# server of the test's own (fake_server.py). One table of mailboxes, each
# read over IMAP and held against the same Maildir read from disk; one
# table of failures, each with its exit status and message. Then: no
# message gained \Seen; and a connection lost mid-way (Dovecot stopped)
# ends with what was read, an error, and exit status 1. Nothing leaves
# 127.0.0.1. Skips (77) without Dovecot or without IMAP in the build.
#
#   imap-test.sh RECIPSCAN_MAIL DATA_DIR
set -euo pipefail
tool=$(realpath "$1") data=$(realpath "$2")
here=$(cd "$(dirname "$0")" && pwd)
command -v dovecot > /dev/null && [[ -x ${DOVECOT_IMAP_DIR:-/usr/lib/dovecot}/imap ]] ||
  { echo "imap-test: no dovecot (or its imap, DOVECOT_IMAP_DIR): skipped"; exit 77; }
if "$tool" imaps://127.0.0.1:1/ 2>&1 | grep -q 'built without IMAP'; then
  echo "imap-test: recipscan-mail built without IMAP: skipped"
  exit 77
fi
work=$(mktemp -d)
source "$here/dovecot.sh"
cleanup() {
  dovecot_stop
  rm -rf "$work"
}
dovecot_setup "$work"
trap cleanup EXIT
failures=0
fail() { echo "imap-test: $*"; failures=$((failures + 1)); }

# The mail: the fixtures as a user's mail client stored them, in Maildir++.
maildir=$work/home/Maildir
mail() {  # mail FOLDER NAME: standard input as one message
  mkdir -p "$1"/{cur,new,tmp}
  cat > "$1/cur/$2:2,"
}
attach() {  # attach TYPE NAME FILE: a mail with FILE attached in base64
  printf 'From: Dave <dave@example.org>\r\nSubject: attached %s\r\n' "$2"
  printf 'Message-ID: <%s@example.org>\r\nMIME-Version: 1.0\r\n' "$2"
  printf 'Content-Type: multipart/mixed; boundary="b"\r\n\r\n--b\r\n'
  printf 'Content-Type: text/plain\r\n\r\nsee the attachment\r\n--b\r\n'
  printf 'Content-Type: %s; name="%s"\r\nContent-Transfer-Encoding: base64\r\n\r\n' "$1" "$2"
  base64 -w 76 "$3" | sed 's/$/\r/'
  printf -- '--b--\r\n'
}
mail "$maildir" 1.several < "$data/several-recipients.eml"
# A binary part with bare line feeds in it: stored with CRLF, as a server
# keeps a mail given over IMAP or SMTP, since Dovecot sends a mail stored
# with LF with CRLF, and its binary part then differs from the file's.
python3 -c 'import sys; d = open(sys.argv[1], "rb").read()
open(sys.argv[2], "wb").write(d.replace(b"\r\n", b"\n").replace(b"\n", b"\r\n"))' \
  "$data/multipart-binary.eml" "$maildir/new/2.binary"
mail "$maildir" 3.forward < "$data/signed-forward.eml"
mail "$maildir" 4.encsign < "$data/encrypt-then-sign.eml"
printf 'From: Dave <dave@example.org>\r\nSubject: plain\r\n\r\nhello\r\n' | mail "$maildir" 5.plain
attach application/pkcs7-mime smime.p7m "$data/signed.p7m" | mail "$maildir" 6.signed
attach application/octet-stream message.p7m "$data/several-recipients.p7m" | mail "$maildir" 7.octet
attach application/octet-stream fwd.eml "$data/several-recipients.eml" | mail "$maildir" 8.eml
# Encrypted with a large body: only its first window names the recipients.
head -c 300000 /dev/urandom > "$work/large.bin"
openssl cms -encrypt -binary -aes256 -in "$work/large.bin" -outform DER \
  -out "$work/large.p7m" "$data/certs/alice.pem" "$data/certs/bob.pem"
attach application/pkcs7-mime smime.p7m "$work/large.p7m" | mail "$maildir" 9.large
mail "$maildir/.Sub" 1.several < "$data/several-recipients.eml"
printf 'From: Erin <erin@example.org>\r\nSubject: sub\r\n\r\nhi\r\n' | mail "$maildir/.Sub" 2.plain
printf 'From: Erin <erin@example.org>\r\nSubject: caf\xc3\xa9\r\n\r\nhi\r\n' | mail "$maildir/.Caf&AOk-" 1.plain
mkdir -p "$maildir/.Big"/{cur,new,tmp}
for i in $(seq 1200); do
  cp "$data/several-recipients.eml" "$maildir/.Big/cur/$i.big:2,"
done
dovecot_start

export RECIPSCAN_IMAP_PASSWORD=secret
imaps=imaps://alice@127.0.0.1:$imaps_port
imap=imap://alice@127.0.0.1:$imap_port

source "$here/normalise.sh"

# The mailboxes: a name, the URL, the Maildir folders that hold the same
# mail. The password comes from the environment, but for the netrc row.
while IFS='|' read -r name url folders; do
  [[ -n $name ]] || continue
  home=$HOME
  no_password=()
  if [[ $name == netrc ]]; then
    home=$work/netrc
    mkdir -p "$home"
    printf 'machine 127.0.0.1 login alice password secret\n' > "$home/.netrc"
    no_password=(-u RECIPSCAN_IMAP_PASSWORD)
  fi
  status=0
  env "${no_password[@]}" HOME="$home" "$tool" --json --all --cacert "$ca" "$url" \
    > "$work/$name.imap" 2> "$work/$name.err" || status=$?
  [[ $status == 0 ]] || { fail "$name: exit status $status: $(cat "$work/$name.err")"; continue; }
  (cd "$maildir" && "$tool" --json --all $folders > "$work/$name.disk" 2> /dev/null) ||
    fail "$name: the Maildir could not be read from disk"
  normalise "$work/$name.imap" imap > "$work/$name.imap.n" || fail "$name: output not as expected"
  normalise "$work/$name.disk" > "$work/$name.disk.n"
  [[ -s $work/$name.disk.n ]] || fail "$name: nothing read from disk"
  diff -u "$work/$name.disk.n" "$work/$name.imap.n" > "$work/$name.diff" ||
    fail "$name: not the answers from disk: $(cat "$work/$name.diff")"
done <<ROWS
inbox|$imaps/INBOX|cur new
starttls|$imap/INBOX|cur new
subfolder|$imaps/Sub|.Sub
utf7 name|$imaps/Caf%C3%A9|.Caf&AOk-
netrc|imaps://127.0.0.1:$imaps_port/Sub|.Sub
every mailbox|$imaps/|cur new .Sub .Caf&AOk- .Big
ROWS
grep -q '"path": "imaps://alice@127.0.0.1:[0-9]*/Caf%C3%A9;UIDVALIDITY=' "$work/utf7 name.imap" ||
  fail "utf7 name: the URL does not name Café"

# No message gained \Seen: every fetch was a peek.
doveadm -c "$dovecot_conf" fetch -u alice 'mailbox uid flags' ALL > "$work/flags" ||
  fail "doveadm could not list the flags"
[[ $(grep -c '^uid: ' "$work/flags") == 1212 ]] || fail "doveadm lists $(grep -c '^uid: ' "$work/flags") messages, not 1212"
! grep -q 'Seen' "$work/flags" || fail "messages were marked \\Seen: $(grep -B2 Seen "$work/flags")"

# The failures: a name, the fake server's mode (none: Dovecot), the
# environment, the arguments (FAKE: the fake server's port), the exit
# status, and what the output or standard error says (a grep -E pattern).
fake() {  # fake MODE: starts the fake server, sets fake_port
  rm -f "$work/fake.port"
  python3 "$here/fake_server.py" "$1" "$work/server.pem" "$work/server.key" "$work/fake.port" &
  fake_pid=$!
  for _ in $(seq 100); do [[ -f $work/fake.port ]] && break; sleep 0.1; done
  fake_port=$(cat "$work/fake.port")
}
memory=1048576
! ldd "$tool" 2> /dev/null | grep -q libasan || memory=unlimited
unset RECIPSCAN_IMAP_PASSWORD
while IFS='|' read -r name mode envs args want pattern; do
  [[ -n $name ]] || continue
  fake_port=0 fake_pid=
  [[ -z $mode ]] || fake "$mode"
  args=${args//FAKE/$fake_port}
  status=0
  # At most 1 GiB of memory, whatever the server announces (but under
  # AddressSanitizer, which maps far more address space than it uses); no
  # terminal to ask for a password on.
  # shellcheck disable=SC2086
  (ulimit -v "$memory"; exec setsid env $envs "$tool" --json $args < /dev/null) \
    > "$work/out" 2> "$work/err" || status=$?
  [[ -z $fake_pid ]] || wait "$fake_pid" || true
  [[ $status == "$want" ]] || fail "$name: exit status $status, not $want: $(cat "$work/err")"
  if [[ $want == 2 ]]; then
    [[ ! -s $work/out ]] || fail "$name: output before the error: $(cat "$work/out")"
    [[ $(wc -l < "$work/err") == 1 ]] || fail "$name: not one line: $(cat "$work/err")"
  fi
  grep -qE "$pattern" "$work/err" "$work/out" || fail "$name: no /$pattern/ in: $(cat "$work/err" "$work/out")"
done <<ROWS
wrong password||RECIPSCAN_IMAP_PASSWORD=wrong|--cacert $ca $imaps/|2|127\.0\.0\.1.*login denied
unknown user||RECIPSCAN_IMAP_PASSWORD=secret|--cacert $ca imaps://bob@127.0.0.1:$imaps_port/|2|login denied
password in the URL||RECIPSCAN_IMAP_PASSWORD=secret|--cacert $ca imaps://alice:secret@127.0.0.1:$imaps_port/|2|holds a password
unknown mailbox||RECIPSCAN_IMAP_PASSWORD=secret|--cacert $ca $imaps/Nowhere|2|Nowhere.*(exist|Mailbox)
untrusted certificate||RECIPSCAN_IMAP_PASSWORD=secret|$imaps/INBOX|2|127\.0\.0\.1.*certificate
unreachable host||RECIPSCAN_IMAP_PASSWORD=secret|--cacert $ca imaps://alice@127.0.0.1:1/|2|127\.0\.0\.1:1.*(connect|refused)
no password, no terminal||HOME=$work|--cacert $ca $imaps/INBOX|2|RECIPSCAN_IMAP_PASSWORD
no STARTTLS|nostarttls|RECIPSCAN_IMAP_PASSWORD=secret|imap://alice@127.0.0.1:FAKE/INBOX|2|STARTTLS
a 4 GiB literal|literal|RECIPSCAN_IMAP_PASSWORD=secret|--cacert $ca imaps://alice@127.0.0.1:FAKE/INBOX|1|literal of 4294967296 bytes
a line without end|line|RECIPSCAN_IMAP_PASSWORD=secret|--cacert $ca imaps://alice@127.0.0.1:FAKE/INBOX|1|line longer
nesting without end|nesting|RECIPSCAN_IMAP_PASSWORD=secret|--cacert $ca imaps://alice@127.0.0.1:FAKE/INBOX|1|message 1: .*nested too deep
no libcurl||RECIPSCAN_IMAP_PASSWORD=secret RECIPSCAN_LIBCURL=$work/none/libcurl.so.4|--cacert $ca $imaps/INBOX|2|127\.0\.0\.1.*libcurl.*could not be loaded.*none/libcurl\.so\.4
not a libcurl||RECIPSCAN_IMAP_PASSWORD=secret RECIPSCAN_LIBCURL=libc.so.6|--cacert $ca $imaps/INBOX|2|libc\.so\.6 is not a libcurl.*curl_
window answered under another name|unnamed|RECIPSCAN_IMAP_PASSWORD=secret|--cacert $ca imaps://alice@127.0.0.1:FAKE/INBOX|0|UID=2.*"verdict": "damaged".*cut short
ROWS
# libcurl is loaded for a URL only: the program does not link it.
! ldd "$tool" 2> /dev/null | grep -q libcurl || fail "recipscan-mail links libcurl"
export RECIPSCAN_IMAP_PASSWORD=secret

# Tokens, UIDVALIDITY, ~/.netrc, floods and trickles: a script of their own.
source "$here/hostile-auth.sh"

# A connection lost mid-way: Dovecot is killed once it has sent 1.6 MB of
# the 2.8 MB that the 1200 messages of Big take, through a proxy (past the
# first group of messages fetched ahead, about 1 MB). What was read is printed, then
# an error; exit status 1.
rm -f "$work/fake.port"
python3 "$here/fake_server.py" proxy "$imaps_port" 1600000 "$work/fake.port" \
  kill -KILL -- "-$dovecot_pid" &
proxy_pid=$!
for _ in $(seq 100); do [[ -f $work/fake.port ]] && break; sleep 0.1; done
status=0
timeout 120 "$tool" --json --all --cacert "$ca" "imaps://alice@localhost:$(cat "$work/fake.port")/Big" \
  > "$work/out" 2> "$work/err" || status=$?
wait "$proxy_pid" || true
messages=$(grep -c '"records"' "$work/out" || true)
[[ $status == 1 ]] || fail "connection lost: exit status $status, not 1: $(cat "$work/err")"
[[ $messages -gt 0 && $messages -lt 1200 ]] || fail "connection lost: $messages messages printed"
tail -n 1 "$work/out" | grep -q '"error": "the connection was lost' ||
  fail "connection lost: the last line is not the error: $(tail -n 1 "$work/out")"

if [[ $failures -gt 0 ]]; then
  echo "imap-test: $failures failures"
  exit 1
fi
echo "imap-test: all passed"
