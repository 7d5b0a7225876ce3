# SPDX-License-Identifier: MIT
# Sourced by imap-test.sh while its Dovecot runs: logging in with a bearer
# token (RECIPSCAN_IMAP_TOKEN, RECIPSCAN_IMAP_TOKEN_COMMAND) through
# Dovecot's oauth2 passdb and an introspection endpoint of the test's own
# (token_endpoint.py); a URL's UIDVALIDITY held against the mailbox's; a
# few ~/.netrc files end to end (the table of shapes is in
# imap_protocol_test.cpp); and servers that flood or trickle. Uses
# imap-test.sh's tool, work, here, ca, imaps, imaps_port, fail and fake.

# expect NAME WANT PATTERN ENV... -- ARG...: runs the tool with ENV (each
# one NAME=VALUE, spaces and all), without a terminal, and checks its exit
# status, that an exit status 2 comes with one line and nothing else, and
# that its output or standard error matches PATTERN (grep -E).
expect() {
  local name=$1 want=$2 pattern=$3 envs=()
  shift 3
  while [[ $1 != -- ]]; do envs+=("$1"); shift; done
  shift
  local status=0
  (exec setsid env -u RECIPSCAN_IMAP_PASSWORD "${envs[@]}" timeout 60 "$tool" --json "$@" < /dev/null) \
    > "$work/out" 2> "$work/err" || status=$?
  [[ $status == "$want" ]] || { fail "$name: exit status $status, not $want: $(cat "$work/err")"; return; }
  if [[ $want == 2 ]]; then
    [[ ! -s $work/out ]] || fail "$name: output before the error: $(cat "$work/out")"
    [[ $(wc -l < "$work/err") == 1 ]] || fail "$name: not one line: $(cat "$work/err")"
  fi
  grep -qE "$pattern" "$work/err" "$work/out" || fail "$name: no /$pattern/ in: $(cat "$work/err" "$work/out")"
}

# --- Bearer tokens -------------------------------------------------------
python3 "$here/token_endpoint.py" "$introspect_port" good-token alice &
endpoint_pid=$!
for _ in $(seq 100); do
  python3 -c "import socket; socket.create_connection(('127.0.0.1', $introspect_port), 1)" 2> /dev/null && break
  sleep 0.1
done
# Dovecot's first introspection after it starts may fail for a while, as a
# temporary failure: the tool says so ("try again"), and the test does.
for _ in $(seq 10); do
  status=0
  RECIPSCAN_IMAP_TOKEN=good-token "$tool" --json --cacert "$ca" "$imaps/Sub" \
    > /dev/null 2> "$work/err" < /dev/null || status=$?
  [[ $status != 0 ]] && grep -q 'try again' "$work/err" || break
  sleep 1
done
rm -f "$work/token-runs"
inbox_records='"records"'
while IFS='|' read -r name want pattern env url; do
  [[ -n $name ]] || continue
  expect "$name" "$want" "$pattern" "$env" -- --cacert "$ca" "$url"
done <<ROWS
token|0|$inbox_records|RECIPSCAN_IMAP_TOKEN=good-token|$imaps/INBOX
token refused|2|127\.0\.0\.1.*login denied$|RECIPSCAN_IMAP_TOKEN=bad-token|$imaps/INBOX
token, no user|2|needs the user|RECIPSCAN_IMAP_TOKEN=good-token|imaps://127.0.0.1:$imaps_port/INBOX
command|0|$inbox_records|RECIPSCAN_IMAP_TOKEN_COMMAND=echo good-token|$imaps/INBOX
command, more lines|0|$inbox_records|RECIPSCAN_IMAP_TOKEN_COMMAND=printf ' good-token \r\nmore\n'|$imaps/INBOX
command, no line end|0|$inbox_records|RECIPSCAN_IMAP_TOKEN_COMMAND=printf good-token|$imaps/INBOX
command, endless|0|$inbox_records|RECIPSCAN_IMAP_TOKEN_COMMAND=yes good-token|$imaps/INBOX
command, refused token|2|login denied$|RECIPSCAN_IMAP_TOKEN_COMMAND=echo bad-token|$imaps/INBOX
command fails|2|127\.0\.0\.1.*token command.*exit status 3$|RECIPSCAN_IMAP_TOKEN_COMMAND=echo good-token; exit 3|$imaps/INBOX
command prints nothing|2|token command.*no token|RECIPSCAN_IMAP_TOKEN_COMMAND=true|$imaps/INBOX
command, empty first line|2|token command.*no token|RECIPSCAN_IMAP_TOKEN_COMMAND=printf '\ngood-token\n'|$imaps/INBOX
command, killed|2|token command.*signal 9|RECIPSCAN_IMAP_TOKEN_COMMAND=kill -9 \$\$|$imaps/INBOX
command, a line too long|2|longer than 64 KiB|RECIPSCAN_IMAP_TOKEN_COMMAND=printf %0100000d 0|$imaps/INBOX
command, once a connection|0|$inbox_records|RECIPSCAN_IMAP_TOKEN_COMMAND=echo run >> $work/token-runs; echo good-token|$imaps/
ROWS
[[ $(wc -l < "$work/token-runs") == 1 ]] ||
  fail "the token command ran $(wc -l < "$work/token-runs") times for one connection"
# Without its introspection endpoint, Dovecot cannot check a token: a
# temporary failure, not a refusal.
kill "$endpoint_pid" && wait "$endpoint_pid" 2> /dev/null || true
expect "token, endpoint down" 2 'temporary failure\): try again$' RECIPSCAN_IMAP_TOKEN=good-token -- \
  --cacert "$ca" "$imaps/INBOX"

# --- UIDVALIDITY ---------------------------------------------------------
uidvalidity=$(doveadm -c "$dovecot_conf" mailbox status -u alice uidvalidity INBOX | sed 's/.*=//')
expect "UIDVALIDITY kept" 0 "$inbox_records" RECIPSCAN_IMAP_PASSWORD=secret -- \
  --cacert "$ca" "$imaps/INBOX;UIDVALIDITY=$uidvalidity"
expect "UIDVALIDITY changed" 2 "INBOX: the mailbox's UIDVALIDITY is $uidvalidity, not 1" \
  RECIPSCAN_IMAP_PASSWORD=secret -- --cacert "$ca" "$imaps/INBOX;UIDVALIDITY=1"

# --- ~/.netrc, end to end --------------------------------------------------
# A host written in capitals, a quoted password with an escape, the entry of
# the URL's user among others: found; another user's only: not found.
while IFS='|' read -r name want pattern url netrc; do
  [[ -n $name ]] || continue
  mkdir -p "$work/netrc-home"
  printf '%b' "$netrc" > "$work/netrc-home/.netrc"
  expect "netrc: $name" "$want" "$pattern" HOME="$work/netrc-home" -- --cacert "$ca" "$url"
done <<ROWS
host in capitals|0|$inbox_records|imaps://localhost:$imaps_port/INBOX|machine LOCALHOST login alice password secret\n
quoted, escaped|0|$inbox_records|imaps://alice@localhost:$imaps_port/INBOX|machine localhost login "alice" password "se\\\\cret"\n
default after the machine|0|$inbox_records|imaps://localhost:$imaps_port/INBOX|machine other.example login x password y\ndefault login alice password secret\n
the URL's user among others|0|$inbox_records|imaps://alice@localhost:$imaps_port/INBOX|machine localhost login bob password wrong\nmachine localhost login alice password secret\n
another user's only|2|no password|imaps://alice@localhost:$imaps_port/INBOX|machine localhost login bob password secret\n
a wrong password|2|login denied|imaps://localhost:$imaps_port/INBOX|machine localhost login alice password wrong\n
ROWS

# --- Servers that flood or trickle ---------------------------------------
# Header fields of 4,000,000 bytes, and each window answered with as many:
# those messages get an error (a first window) or a note (a later one), and
# the tool holds at most 64 MiB whatever the server sends.
fake flood
status=0
python3 - "$work/out" "$work/err" "$work/rss" "$tool" --json --all --cacert "$ca" \
  "imaps://alice@127.0.0.1:$fake_port/INBOX" <<'PY' || status=$?
import resource, subprocess, sys
out, err, rss = sys.argv[1:4]
with open(out, "wb") as o, open(err, "wb") as e:
    code = subprocess.run(sys.argv[4:], stdin=subprocess.DEVNULL, stdout=o, stderr=e,
                          env={"RECIPSCAN_IMAP_PASSWORD": "secret"}, timeout=120).returncode
open(rss, "w").write(str(resource.getrusage(resource.RUSAGE_CHILDREN).ru_maxrss))
sys.exit(code)
PY
wait "$fake_pid" || true
[[ $status == 1 ]] || fail "flood: exit status $status, not 1: $(cat "$work/err")"
[[ $(grep -c 'answered a fetch of 8192 bytes with 4000000' "$work/out") == 15 ]] ||
  fail "flood: not 15 messages refused: $(head -c 2000 "$work/out")"
[[ $(wc -l < "$work/out") == 30 ]] || fail "flood: not 30 messages listed: $(head -c 2000 "$work/out")"
echo "imap-test: flood: $(cat "$work/rss") KiB resident at most"
if [[ $memory != unlimited ]]; then
  [[ $(cat "$work/rss") -le 65536 ]] || fail "flood: $(cat "$work/rss") KiB resident, more than 64 MiB"
fi

# --- Servers that announce, mismatch or reorder ---------------------------
# Each message is S/MIME for several recipients, with UIDs from 101 and the
# subject "uid UID"; each printed message must be the one its URL names.
export FAKE_P7M=$data/several-recipients.p7m
# listed_as_named FILE: each message printed has the recipients and the
# subject of its own UID; prints how many.
listed_as_named() {
  python3 - "$1" <<'PY'
import json, re, sys
n = 0
for line in open(sys.argv[1], encoding="utf-8"):
    o = json.loads(line)
    if "records" not in o:
        continue
    uid = re.search(r";UID=(\d+)$", o["path"]).group(1)
    assert o.get("subject") == "uid " + uid, o
    assert len(o["records"]) == 3, o
    n += 1
print(n)
PY
}
# 4,294,967,295 messages announced, 2 sent: the 2 are read, the rest of
# their batch fails message by message, and the batch after, answered for
# no message, ends the mailbox with an error, in seconds, not a loop
# through the count.
fake announce
began=$SECONDS
expect "announced, not sent" 1 'announced messages 1001 to 2000 but sent none' \
  RECIPSCAN_IMAP_PASSWORD=secret -- --cacert "$ca" "imaps://alice@127.0.0.1:$fake_port/INBOX"
wait "$fake_pid" || true
[[ $((SECONDS - began)) -lt 20 ]] || fail "announced, not sent: $((SECONDS - began)) s"
[[ $(listed_as_named "$work/out") == 2 ]] || fail "announced, not sent: not the 2 messages: $(head -c 2000 "$work/out")"
[[ $(grep -c 'announced it but did not send it' "$work/out") == 998 ]] ||
  fail "announced, not sent: not 998 messages missing: $(head -c 2000 "$work/out")"
# Answers by UID that name other UIDs: no message takes another's answer.
fake uids
expect "wrong UIDs" 1 'did not send its header fields' \
  RECIPSCAN_IMAP_PASSWORD=secret -- --cacert "$ca" "imaps://alice@127.0.0.1:$fake_port/INBOX"
wait "$fake_pid" || true
[[ $(listed_as_named "$work/out") == 0 && $(grep -c 'did not send its header fields' "$work/out") == 2 ]] ||
  fail "wrong UIDs: $(head -c 2000 "$work/out")"
# Answers in the reverse order, pipelined commands finished last first and
# their responses mixed, over two batches: each still goes to its own
# message, and no message is missed.
fake reorder
expect "reordered" 0 'uid 1103' RECIPSCAN_IMAP_PASSWORD=secret -- \
  --cacert "$ca" "imaps://alice@127.0.0.1:$fake_port/INBOX"
wait "$fake_pid" || true
[[ $(listed_as_named "$work/out") == 6 ]] || fail "reordered: $(head -c 2000 "$work/out")"

# A byte a second: given up on once 3 s of waiting (the test's window, not
# 60 s) bring less than 1 KiB.
fake trickle
began=$SECONDS
expect "trickle" 1 'less than 1024 bytes in 3 s' RECIPSCAN_IMAP_PASSWORD=secret \
  RECIPSCAN_IMAP_TEST_LOW_SPEED_SECONDS=3 -- --cacert "$ca" "imaps://alice@127.0.0.1:$fake_port/INBOX"
wait "$fake_pid" || true
[[ $((SECONDS - began)) -lt 30 ]] || fail "trickle: $((SECONDS - began)) s"

# Answers at 2,000 bytes a second, above the low-speed limit, that never
# end: untagged responses one after another, or one literal. Each command's
# answer must come within 600 s (the test's 3 s).
for mode in endless drip; do
  fake "$mode"
  began=$SECONDS
  expect "$mode" 1 'answer to a command went on for more than 3 s' RECIPSCAN_IMAP_PASSWORD=secret \
    RECIPSCAN_IMAP_TEST_COMMAND_SECONDS=3 -- --cacert "$ca" "imaps://alice@127.0.0.1:$fake_port/INBOX"
  wait "$fake_pid" || true
  [[ $((SECONDS - began)) -lt 30 ]] || fail "$mode: $((SECONDS - began)) s"
done

# More mailboxes than a run would read: refused before any output.
fake mailboxes
expect "100,001 mailboxes" 2 'lists more than 100000 mailboxes$' RECIPSCAN_IMAP_PASSWORD=secret -- \
  --cacert "$ca" "imaps://alice@127.0.0.1:$fake_port/"
wait "$fake_pid" || true
