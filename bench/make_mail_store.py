#!/usr/bin/env python3
# SPDX-License-Identifier: MIT
# Makes the mail store the store benchmark reads: a Maildir of small mails,
# one in ENCRYPTED_EVERY of them an S/MIME mail, and an mbox of a given size
# made of such mails too. The encrypted mail is taken from the test fixtures.
#
#   make_mail_store.py FIXTURE_EML STORE_DIR MAILS MBOX_MIB [ENCRYPTED_EVERY]
import os
import sys

fixture, store, mails, mbox_mib = sys.argv[1], sys.argv[2], int(sys.argv[3]), int(sys.argv[4])
every = int(sys.argv[5]) if len(sys.argv) > 5 else 1000
encrypted = open(fixture, "rb").read()
body = b"".join(b"line %d of a plain message, nothing sealed here\n" % i for i in range(40))


def plain(n):
    return (b"From: sender%d@example.org\nTo: you@example.org\n"
            b"Subject: message %d\nDate: Fri, 11 Dec 2026 15:04:00 +0000\n"
            b"Message-ID: <%d@example.org>\n\n" % (n % 97, n, n)) + body


for sub in ("cur", "new", "tmp"):
    os.makedirs(os.path.join(store, "Maildir", sub), exist_ok=True)
for n in range(mails):
    name = os.path.join(store, "Maildir", "cur" if n % 4 else "new",
                        "1765465440.%d.bench:2,S" % n)
    with open(name, "wb") as f:
        f.write(encrypted if n % every == 0 else plain(n))

target = mbox_mib << 20
with open(os.path.join(store, "Archive"), "wb") as f:
    written, n = 0, 0
    chunk = []
    while written < target:
        message = encrypted if n % every == 0 else plain(n)
        piece = b"From - Fri Dec 11 15:04:00 2026\n" + message + b"\n"
        chunk.append(piece)
        written += len(piece)
        n += 1
        if len(chunk) == 4096:
            f.write(b"".join(chunk))
            chunk = []
    f.write(b"".join(chunk))
