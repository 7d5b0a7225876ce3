#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Makes a small mail store from the test messages, as mail programs keep
# them: a Maildir, an MH folder, Thunderbird's mbox files without an
# extension (with the index files beside them), loose .eml, .p7m, PEM and
# base64 files, a link to nothing (which even root cannot open), a link back
# up the tree (a loop) and a named pipe (never opened inside a folder).
#
#   make-store.sh DATA_DIR STORE_DIR
set -euo pipefail
data=$1 store=$2
rm -rf "$store"
mkdir -p "$store/Maildir/cur" "$store/Maildir/new" "$store/Maildir/tmp" \
  "$store/MH/inbox" "$store/Thunderbird/Local Folders/Archives.sbd" "$store/loose"
cp "$data/several-recipients.eml" "$store/Maildir/cur/1765465440.1.host:2,S"
cp "$data/multipart-binary.eml" "$store/Maildir/new/1765465441.2.host"
# A mail half delivered: not yet a message, and never read.
head -c 700 "$data/several-recipients.eml" > "$store/Maildir/tmp/1765465442.3.host"
cp "$data/signed-forward.eml" "$store/MH/inbox/1"
printf 'From: Dave <dave@example.org>\nSubject: plain\n\nhello\n' > "$store/MH/inbox/2"
# Signed, not encrypted: its signer is listed with --all only.
cp "$data/signed-detached.eml" "$store/MH/inbox/3"
printf '1\n' > "$store/MH/inbox/.mh_sequences"
cp "$data/mailbox.mbox" "$store/Thunderbird/Local Folders/Inbox"
printf '// <!-- <mdb:mork:z v="1.4"/> -->\n' > "$store/Thunderbird/Local Folders/Inbox.msf"
cp "$data/mailbox.mbox" "$store/Thunderbird/Local Folders/Archives.sbd/2026"
cp "$data/several-recipients.p7m" "$store/loose/smime.p7m"
cp "$data/several-recipients.pem" "$store/loose/message.pem"
cp "$data/streamed.b64" "$store/loose/message.b64"
ln -s nowhere "$store/loose/broken.eml"
ln -s .. "$store/loose/up"
mkfifo "$store/loose/pipe"
