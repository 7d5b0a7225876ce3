#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# recipscan-mail over a small store (make-store.sh), as a user runs it: every
# line of --json parsed by Python's JSON parser and held against the
# messages the store holds, the unreadable file reported in its place, the
# exit statuses, and the same output whatever the number of workers.
#
#   store-test.sh RECIPSCAN_MAIL DATA_DIR MSG_FIXTURES
# where MSG_FIXTURES is the test program that writes Outlook .msg files.
set -euo pipefail
tool=$1 data=$2 msg_fixtures=$3
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
here=$(dirname "$0")
bash "$here/make-store.sh" "$data" "$work/store"
"$msg_fixtures" "$data" "$work/msg" > /dev/null
cp "$work/msg/regular-sectors-v3.msg" "$work/store/loose/outlook.msg"
# Signed, not encrypted: listed with --all only, its record the signer's.
cp "$data/signed.p7m" "$work/store/loose/signed.p7m"
cp "$work/msg/clear-signed.msg" "$work/store/loose/signed.msg"
# Signed by a certificate whose issuer's name ends in a UTF8String, as
# OpenSSL-made CAs write it: no record, but a signer all the same.
cp "$data/signers/utf8.p7m" "$work/store/loose/signed-utf8.p7m"
cd "$work"
failures=0
fail() { echo "store-test: $*"; failures=$((failures + 1)); }

status=0
"$tool" --json --all store > all.jsonl 2> summary || status=$?
[[ $status == 1 ]] || fail "exit status $status with a file unreadable, not 1"
grep -qx 'recipscan-mail: 17 files, 20 messages, 13 encrypted, 5 distinct recipients, 1 could not be read' summary ||
  fail "summary: $(cat summary)"

# Each line a JSON object; its gist, one line each, against what the store holds.
python3 - all.jsonl > gist <<'PY' || fail "not JSON Lines"
import json, sys
for number, line in enumerate(open(sys.argv[1], encoding="utf-8"), 1):
    o = json.loads(line)
    if "error" in o:
        print(o["path"], "error:", o["error"])
        continue
    keys = [k for k in o if k not in ("records_omitted", "others_omitted",
                                      "recipients_note", "signers",
                                      "signers_omitted", "signed_by",
                                      "signed_by_omitted", "prefers")]
    assert keys == ["path", "message", "kind", "verdict", "from", "to",
                    "subject", "date", "message_id", "records", "others",
                    "notes"], list(o)
    assert o["verdict"] in ("encrypted", "signed", "plain", "damaged"), o
    assert all(isinstance(n, str) and n for n in o["notes"]), o
    for r in o["records"]:
        assert list(r) == ["name", "serial", "role", "cut"], r
        assert r["role"] in ("recipient", "signer") and isinstance(r["cut"], bool)
    for r in o.get("signed_by", []):
        assert list(r) in (["name", "email", "id", "issuer", "serial"],
                           ["name", "email", "id", "key_id"]), r
        assert r["name"] or r["email"], r
    serials = ",".join(r["serial"] + ("" if r["role"] == "recipient" else " " + r["role"])
                       for r in o["records"])
    for r in o["others"]:
        assert r["id"] in ("issuer-serial", "key-id", "password", "shared-key", "other"), r
    others = ",".join(r["id"] + " " + r.get("issuer", r.get("key_id", "")) + " " + r.get("serial", "")
                      for r in o["others"])
    signers = ",".join("signer " + r["id"] + " " + r.get("issuer", r.get("key_id", "")) + " " + r.get("serial", "")
                       for r in o.get("signers", []))
    print(o["path"], o["message"], o["kind"], o["verdict"], o["subject"],
          serials, others, *([signers] if signers else []))
PY
cat > wanted <<'TXT'
store/MH/inbox/1 1 mail encrypted Fwd: sealed 05,00 C8,3A 01 02 03 04 05 06 07 08 09 0A 0B 0C 0D 0E 0F 10 11 12 13,05 signer issuer-serial CN=Fixture UTF8 CA,O=recipscan fixtures,C=US 07
store/MH/inbox/2 1 mail plain plain  
store/MH/inbox/3 1 mail signed signed, not sealed 00 C8 signer 
store/Maildir/cur/1765465440.1.host:2,S 1 mail encrypted Schlüssel for three 05,00 C8,3A 01 02 03 04 05 06 07 08 09 0A 0B 0C 0D 0E 0F 10 11 12 13 issuer-serial CN=Fixture UTF8 CA,O=recipscan fixtures,C=US 07
store/Maildir/new/1765465441.2.host 1 mail encrypted binary 09 
store/Thunderbird/Local Folders/Archives.sbd/2026 1 mbox encrypted sealed, streamed 05,00 C8 
store/Thunderbird/Local Folders/Archives.sbd/2026 2 mbox plain plain  
store/Thunderbird/Local Folders/Archives.sbd/2026 3 mbox encrypted binary 09 
store/Thunderbird/Local Folders/Archives.sbd/2026 4 mbox encrypted Fwd: sealed 05,00 C8,3A 01 02 03 04 05 06 07 08 09 0A 0B 0C 0D 0E 0F 10 11 12 13,05 signer issuer-serial CN=Fixture UTF8 CA,O=recipscan fixtures,C=US 07
store/Thunderbird/Local Folders/Inbox 1 mbox encrypted sealed, streamed 05,00 C8 
store/Thunderbird/Local Folders/Inbox 2 mbox plain plain  
store/Thunderbird/Local Folders/Inbox 3 mbox encrypted binary 09 
store/Thunderbird/Local Folders/Inbox 4 mbox encrypted Fwd: sealed 05,00 C8,3A 01 02 03 04 05 06 07 08 09 0A 0B 0C 0D 0E 0F 10 11 12 13,05 signer issuer-serial CN=Fixture UTF8 CA,O=recipscan fixtures,C=US 07
store/loose/broken.eml error: cannot open: No such file or directory
store/loose/message.b64 1 base64 encrypted None 05,00 C8 
store/loose/message.pem 1 pem encrypted None 05,00 C8,3A 01 02 03 04 05 06 07 08 09 0A 0B 0C 0D 0E 0F 10 11 12 13 issuer-serial CN=Fixture UTF8 CA,O=recipscan fixtures,C=US 07
store/loose/outlook.msg 1 msg encrypted Quarterly figures — encrypted 05,00 C8,3A 01 02 03 04 05 06 07 08 09 0A 0B 0C 0D 0E 0F 10 11 12 13 issuer-serial CN=Fixture UTF8 CA,O=recipscan fixtures,C=US 07
store/loose/signed-utf8.p7m 1 binary signed None   signer issuer-serial CN=Utf8 Org CA,O=Utf8 Org,C=NL 01
store/loose/signed.msg 1 msg signed Quarterly figures — signed 05 signer 
store/loose/signed.p7m 1 binary signed None 05 signer 
store/loose/smime.p7m 1 binary encrypted None 05,00 C8,3A 01 02 03 04 05 06 07 08 09 0A 0B 0C 0D 0E 0F 10 11 12 13 issuer-serial CN=Fixture UTF8 CA,O=recipscan fixtures,C=US 07
TXT
diff -u wanted gist || fail "the messages listed differ from the store's (above)"

# Without --all, the messages with an encrypted part; in text, the same
# order for any number of workers.
"$tool" --json store 2>/dev/null | grep -c '"records": \[{' > count || true
[[ $(cat count) == 13 ]] || fail "$(cat count) encrypted messages listed, not 13"
"$tool" --jobs 1 store > one.txt 2>/dev/null || true
for jobs in 2 5; do
  "$tool" --jobs "$jobs" store > many.txt 2>/dev/null || true
  cmp -s one.txt many.txt || fail "--jobs $jobs prints otherwise than --jobs 1"
done
grep -qx 'store/Thunderbird/Local Folders/Inbox, message 4' one.txt ||
  fail "no text heading for a mailbox's message"

# --cert with a certificate (DER), or its report line; --only; the exit
# statuses.
printf '"Fixture Printable CA"   09 \n' > mine.txt
for cert in "$data/certs/erin.der" mine.txt; do
  "$tool" --cert "$cert" --only store/loose/smime.p7m store/Maildir > kept.txt 2>/dev/null ||
    fail "--cert $cert --only failed"
  [[ $(grep -c '^store/' kept.txt) == 1 ]] && grep -q '^store/Maildir/new/' kept.txt ||
    fail "--cert $cert --only kept: $(cat kept.txt)"
done
"$tool" --cert "$data/certs/alice.pem" store/loose/smime.p7m store/Maildir > kept.txt 2>/dev/null
[[ $(grep -c '^store/' kept.txt) == 2 ]] || fail "--cert alice.pem kept: $(cat kept.txt)"
# A certificate whose issuer's name ends in a UTF8String matches by its
# issuer's whole name and serial.
"$tool" --cert "$data/certs/dave.pem" store/loose/smime.p7m store/Maildir > kept.txt 2>/dev/null
[[ $(grep -c '^store/' kept.txt) == 2 ]] && grep -q '^  issuer "CN=Fixture UTF8 CA,O=recipscan fixtures,C=US" (UTF8String), serial 07$' kept.txt ||
  fail "--cert dave.pem kept: $(cat kept.txt)"
# A signer the records leave out, in words, after the records.
"$tool" --all store/loose/signed-utf8.p7m > signer.txt 2>/dev/null
grep -qx '  signer issuer "CN=Utf8 Org CA,O=Utf8 Org,C=NL" (UTF8String), serial 01' signer.txt ||
  fail "signer of signed-utf8.p7m: $(cat signer.txt)"
# Messages a reader could not read whole are listed with their notes, and
# counted; --cert keeps one it cannot decide, and says why. stops.p7m is
# made here: a RecipientInfo of no known kind is passed over, before the
# one that names dave's certificate (a UTF8String issuer, no record).
mkdir notes
cp "$data/cut-serial.p7m" "$data/cut-content.p7m" notes/
python3 - "$data/certs/dave.der" notes/stops.p7m <<'PY'
import sys
def tlv(tag, body):
    n = len(body)
    head = bytes([n]) if n < 0x80 else bytes([0x82, n >> 8, n & 0xFF])
    return bytes([tag]) + head + body
def children(der):
    out, i = [], 0
    while i < len(der):
        n, j = der[i + 1], i + 2
        if n & 0x80:
            k = n & 0x7F
            n, j = int.from_bytes(der[j:j + k], "big"), j + k
        out.append((der[i], der[i:j + n], der[j:j + n]))
        i = j + n
    return out
cert = open(sys.argv[1], "rb").read()
tbs = children(children(children(cert)[0][2])[0][2])
serial, issuer = tbs[1][1], tbs[3][1]  # after the [0] version
alg = tlv(0x30, tlv(0x06, b"\x2A\x86\x48"))
ktri = tlv(0x30, tlv(0x02, b"\x00") + tlv(0x30, issuer + serial) + alg +
           tlv(0x04, b"\x5A" * 16))
content = tlv(0x30, tlv(0x06, bytes.fromhex("2A864886F70D010701")) + alg +
              tlv(0x80, b"ciphertext"))
enveloped = tlv(0x30, tlv(0x02, b"\x02") + tlv(0x31, tlv(0xA7, b"??") + ktri) +
                content)
open(sys.argv[2], "wb").write(tlv(0x30, tlv(0x06, bytes.fromhex(
    "2A864886F70D010703")) + tlv(0xA0, enveloped)))
PY
# The cut serial of cut-serial.p7m is no distinct recipient of its own.
"$tool" --json notes > notes.jsonl 2> summary || fail "notes: exit status $?"
grep -qx 'recipscan-mail: 3 files, 3 messages, 3 encrypted, 4 distinct recipients, 3 with notes' summary ||
  fail "notes summary: $(cat summary)"
python3 - notes.jsonl > notes.gist <<'PY' || fail "notes: not JSON Lines"
import json, sys
for line in open(sys.argv[1], encoding="utf-8"):
    o = json.loads(line)
    print(o["path"], o["verdict"], "|", "; ".join(o["notes"]))
PY
cat > notes.wanted <<'TXT'
notes/cut-content.p7m encrypted | cut short: a part ends before its CMS structure does
notes/cut-serial.p7m encrypted | cut short: a part ends before its CMS structure does
notes/stops.p7m encrypted | a recipient that cannot be read was passed over
TXT
diff -u notes.wanted notes.gist || fail "the notes differ from the messages' (above)"
# --cert and --only with messages the filter cannot decide: kept, and why
# ("yours": kept as a recipient's certificate, with no note of the filter's).
while IFS='|' read -r cert args file why; do
  # shellcheck disable=SC2086
  "$tool" --cert "$data/certs/$cert" $args "notes/$file" > kept.txt 2> summary ||
    fail "--cert $cert $args $file: exit status $?"
  if [[ $why == yours ]]; then
    grep -q ', 1 kept$' summary && ! grep -q '(--cert' kept.txt ||
      fail "--cert $cert $args $file: $(cat kept.txt summary)"
  elif [[ -z $why ]]; then
    grep -q 'kept$' summary && grep -q ', 0 kept' summary ||
      fail "--cert $cert $args $file kept it: $(cat kept.txt)"
  else
    grep -qxF "  ($why)" kept.txt || fail "--cert $cert $args $file: $(cat kept.txt)"
  fi
done <<'TXT'
bob.pem|--only|cut-serial.p7m|--cert: a recipient cut short may be yours
bob.pem||cut-serial.p7m|--cert: a recipient cut short may be yours
erin.pem||cut-serial.p7m|--cert: cannot tell, recipients may be missing
erin.pem|--only|cut-serial.p7m|
dave.pem|--only|stops.p7m|--cert: cannot tell, recipients may be missing
dave.pem||stops.p7m|yours
alice.pem|--only|cut-content.p7m|
TXT
"$tool" store/loose/smime.p7m > /dev/null 2>&1 || fail "exit status $? when every file was read"
for args in "" "--bogus store" "--only store" "--jobs 0 store"; do
  status=0
  # shellcheck disable=SC2086
  "$tool" $args > out 2> err || status=$?
  [[ $status == 2 && ! -s out ]] && grep -q '^usage: recipscan-mail' err ||
    fail "'$args': status $status, not 2 with the usage on standard error"
done
for cert in missing.pem "$data/certs/certs.p12"; do
  status=0
  "$tool" --cert "$cert" store > /dev/null 2> err || status=$?
  [[ $status == 2 ]] || fail "--cert $cert: status $status, not 2"
done
# An Outlook .msg through a pipe cannot be read at its offsets: an error
# that says so, not "0 messages".
status=0
"$tool" --json <(cat "$work/msg/regular-sectors-v3.msg") > piped 2> /dev/null || status=$?
[[ $status == 1 ]] && grep -q '"error": "an Outlook .msg needs a file it can read at any offset' piped ||
  fail "a .msg through a pipe: status $status, $(cat piped)"
"$tool" --help | grep -q '^usage: recipscan-mail' || fail "--help"
"$tool" --version | grep -Eqx 'recipscan-mail [0-9]+\.[0-9]+\.[0-9]+' || fail "--version"

((failures == 0)) || exit 1
echo "store-test: all good"
