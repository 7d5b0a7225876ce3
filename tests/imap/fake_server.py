#!/usr/bin/env python3
# SPDX-License-Identifier: MIT
# A hostile IMAP server on 127.0.0.1 for recipscan-mail's tests: it logs
# anyone in over TLS, then answers the first FETCH as MODE says:
#   literal    announces a literal of 4 GiB and sends a little of it
#   line       sends a line without end, until the client leaves (or 64 MiB)
#   nesting    sends a BODYSTRUCTURE nested 30,000 lists deep
#   nostarttls (plain, for imap://) offers no STARTTLS
#   flood      lists 30 messages, each one S/MIME part and header fields of
#              4,000,000 bytes (sent unasked with the structures too, and
#              as asked), and answers a fetch of a window with a
#              literal of 4,000,000 bytes: odd UIDs their first window, even
#              UIDs their second (the first as asked)
#   trickle    answers the first FETCH with a byte a second (at most 120)
#   unnamed    lists 2 messages, each one S/MIME part, and answers each fetch
#              of a window with its bytes under a name not asked for (as
#              Cyrus cuts a long section name)
#   mailboxes  lists 100,001 mailboxes
#   endless    answers the first FETCH with untagged responses without end,
#              100 bytes each 0.05 s (at most 60 s)
#   drip       answers the first FETCH with a response announcing a literal of
#              4,000,000 bytes, sent 100 bytes each 0.05 s (at most 60 s)
# and in these modes serves a mailbox of S/MIME messages, each the file
# $FAKE_P7M in base64, with UIDs 101, 102, ... and the subject "uid UID":
#   announce   announces 4,294,967,295 messages and has 2
#   uids       answers every fetch by UID as if for the UID plus 1000
#   reorder    has 1,003 (S/MIME the first and last three, the rest plain),
#              and answers each fetch's messages in the reverse order; and
#              the commands that come together too, their responses mixed
# It serves one connection and exits; it writes its port to PORT_FILE once
# listening. In MODE proxy it is no server but passes the connection on to
# 127.0.0.1:TARGET, and once the server has sent LIMIT bytes it runs the
# command STOP... (which stops the server) and passes on what follows.
#
#   fake_server.py MODE CERT KEY PORT_FILE
#   fake_server.py proxy TARGET LIMIT PORT_FILE STOP...
import os
import re
import select
import socket
import ssl
import subprocess
import sys
import time

mode, cert, key, port_file = sys.argv[1:5]

listener = socket.socket()
listener.bind(("127.0.0.1", 0))
listener.listen(1)
listener.settimeout(30)
with open(port_file + ".tmp", "w") as f:
    f.write(str(listener.getsockname()[1]))
os.rename(port_file + ".tmp", port_file)

conn, _ = listener.accept()
conn.settimeout(30)

if mode == "proxy":
    target, limit = int(cert), int(key)
    server = socket.create_connection(("127.0.0.1", target), 10)
    passed = 0
    stopped = False
    while True:
        ready, _, _ = select.select([conn, server], [], [], 30)
        if not ready:
            break
        if conn in ready:
            data = conn.recv(65536)
            if not data:
                break
            server.sendall(data)
        if server in ready:
            data = server.recv(65536)
            if not data:
                break
            conn.sendall(data)
            passed += len(data)
            if passed >= limit and not stopped:
                stopped = True
                subprocess.run(sys.argv[5:], check=False)
    conn.close()
    sys.exit(0)
if mode != "nostarttls":
    context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
    context.load_cert_chain(cert, key)
    conn = context.wrap_socket(conn, server_side=True)


def send(text):
    conn.sendall(text.encode() if isinstance(text, str) else text)


MAILBOX = mode in ("announce", "uids", "reorder")
if MAILBOX:
    import base64
    with open(os.environ["FAKE_P7M"], "rb") as f:
        smime = base64.encodebytes(f.read()).replace(b"\n", b"\r\n")
    count = 1003 if mode == "reorder" else 2
    uids = [101 + n for n in range(count)]
    # The plain messages of reorder.
    plain = set(range(4, 1001)) if mode == "reorder" else set()


def literal(data):
    return b"{%d}\r\n" % len(data) + data


def mailbox_fetch(tag, command, rest):
    """Answers FETCH and UID FETCH for the mailbox modes."""
    if command == "FETCH":
        numbers, items = rest.split(" ", 1)
        first, last = (int(n) for n in numbers.split(":"))
        lines = []
        for n in range(first, min(last, count) + 1):
            if n in plain:
                lines.append(b'* %d FETCH (UID %d BODYSTRUCTURE ("text" "plain" '
                             b'NIL NIL NIL "7bit" 5 1))\r\n' % (n, uids[n - 1]))
                continue
            lines.append(b'* %d FETCH (UID %d BODYSTRUCTURE ("application" '
                         b'"pkcs7-mime" ("name" "smime.p7m") NIL NIL "base64" '
                         b'%d NIL NIL NIL NIL))\r\n' % (n, uids[n - 1], len(smime)))
        if mode == "reorder":
            lines.reverse()
        return lines, b"%s OK done\r\n" % tag.encode()
    # UID FETCH SET (ITEMS)
    wanted, items = rest.split(" ", 2)[1:]
    asked = set()
    for piece in wanted.split(","):
        low, _, high = piece.partition(":")
        asked.update(range(int(low), int(high or low) + 1))
    lines = []
    for n, uid in enumerate(uids, 1):
        if uid not in asked:
            continue
        answer = []
        if "HEADER.FIELDS" in items:
            header = b"Subject: uid %d\r\n\r\n" % uid
            answer.append(b"BODY[HEADER.FIELDS (FROM TO SUBJECT DATE MESSAGE-ID)] " +
                          literal(header))
        for section, offset, length in re.findall(
                r"BODY\.PEEK\[([^\]H]*)\]<(\d+)\.(\d+)>", items):
            data = smime[int(offset):int(offset) + int(length)]
            answer.append(b"BODY[%s]<%s> " % (section.encode(), offset.encode()) +
                          literal(data))
        if "BODYSTRUCTURE" in items:
            answer.append(b'BODYSTRUCTURE ("application" "pkcs7-mime" NIL NIL NIL '
                          b'"base64" %d)' % len(smime))
        told = uid + 1000 if mode == "uids" else uid
        lines.append(b"* %d FETCH (UID %d " % (n, told) + b" ".join(answer) + b")\r\n")
    if mode == "reorder":
        lines.reverse()
    return lines, b"%s OK done\r\n" % tag.encode()


class Lines:
    """The client's lines, and whether more have come than were read."""

    def __init__(self):
        self.buffer = b""

    def readline(self, limit):
        while b"\n" not in self.buffer and len(self.buffer) < limit:
            data = conn.recv(65536)
            if not data:
                break
            self.buffer += data
        end = self.buffer.find(b"\n") + 1 or min(len(self.buffer), limit)
        line, self.buffer = self.buffer[:end], self.buffer[end:]
        return line

    def more(self):
        if b"\n" in self.buffer or (hasattr(conn, "pending") and conn.pending()):
            return True
        return bool(select.select([conn], [], [], 0.3)[0])


reader = Lines()
# reorder: the answers to the fetches that came together, held until no
# more come, then sent with their commands' order reversed, the untagged
# responses of each command mixed in among the others'.
held = []


def answer(lines, done):
    if mode != "reorder":
        send(b"".join(lines) + done)
        return
    held.append((lines, done))
    if reader.more():
        return
    out = []
    for lines, done in reversed(held):
        if out and lines:
            out.insert(len(out) // 2, lines[0])
            lines = lines[1:]
        out.extend(lines)
        out.append(done)
    held.clear()
    send(b"".join(out))
send("* OK [CAPABILITY IMAP4rev1 AUTH=PLAIN] fake ready\r\n")
try:
    while True:
        line = reader.readline(65536)
        if not line:
            break
        parts = line.decode("latin-1").rstrip("\r\n").split(" ", 2)
        tag, command = parts[0], parts[1].upper() if len(parts) > 1 else ""
        rest = parts[2] if len(parts) > 2 else ""
        if command == "CAPABILITY":
            send("* CAPABILITY IMAP4rev1 AUTH=PLAIN\r\n%s OK done\r\n" % tag)
        elif command == "AUTHENTICATE":
            if " " not in rest:
                send("+ \r\n")
                reader.readline(65536)
            send("%s OK logged in\r\n" % tag)
        elif command == "LOGIN":
            send("%s OK logged in\r\n" % tag)
        elif command == "LIST":
            count = 100001 if mode == "mailboxes" else 1
            send("".join('* LIST () "/" "Box%d"\r\n' % n for n in range(count - 1)) +
                 '* LIST () "/" "INBOX"\r\n%s OK done\r\n' % tag)
        elif command == "EXAMINE":
            exists = {"flood": 30, "announce": 4294967295,
                      "reorder": 1003}.get(mode, 2)
            send("* %d EXISTS\r\n* OK [UIDVALIDITY 7] ok\r\n"
                 "%s OK [READ-ONLY] done\r\n" % (exists, tag))
        elif MAILBOX and command in ("FETCH", "UID"):
            answer(*mailbox_fetch(tag, command, rest))
        elif command == "FETCH" and mode == "flood":
            first, last = (int(n) for n in rest.split(" ", 1)[0].split(":"))
            header = (b"From: Dave <dave@example.org>\r\nSubject: flood\r\n" +
                      b"X: " + b"A" * 4000000 + b"\r\n\r\n")
            for n in range(first, last + 1):
                send('* %d FETCH (UID %d BODYSTRUCTURE ("application" '
                     '"pkcs7-mime" ("name" "smime.p7m") NIL NIL "base64" '
                     '10000000 NIL NIL NIL NIL) BODY[HEADER.FIELDS (FROM TO '
                     'SUBJECT DATE MESSAGE-ID)] {%d}\r\n' % (n, n, len(header)))
                send(header + b")\r\n")
            send("%s OK done\r\n" % tag)
        elif command == "UID" and mode == "flood" and "HEADER.FIELDS" in rest:
            low, high = (int(n) for n in rest.split(" ")[1].split(":"))
            header = (b"From: Dave <dave@example.org>\r\nSubject: flood\r\n" +
                      b"X: " + b"A" * 4000000 + b"\r\n\r\n")
            for uid in range(low, high + 1):
                send(b"* %d FETCH (UID %d BODY[HEADER.FIELDS (FROM TO SUBJECT "
                     b"DATE MESSAGE-ID)] {%d}\r\n" % (uid, uid, len(header)) +
                     header + b")\r\n")
            send("%s OK done\r\n" % tag)
        elif command == "FETCH" and mode == "unnamed":
            for n in (1, 2):
                send('* %d FETCH (UID %d BODYSTRUCTURE ("application" '
                     '"pkcs7-mime" ("name" "smime.p7m") NIL NIL "base64" '
                     '100000 NIL NIL NIL NIL) BODY[HEADER.FIELDS (FROM TO '
                     'SUBJECT DATE MESSAGE-ID)] {20}\r\nSubject: unnamed\r\n\r\n)\r\n'
                     % (n, n))
            send("%s OK done\r\n" % tag)
        elif command == "UID" and mode == "unnamed" and "HEADER.FIELDS" in rest:
            for uid in (1, 2):
                send(b"* %d FETCH (UID %d BODY[HEADER.FIELDS (FROM TO SUBJECT "
                     b"DATE MESSAGE-ID)] {20}\r\nSubject: unnamed\r\n\r\n)\r\n"
                     % (uid, uid))
            send("%s OK done\r\n" % tag)
        elif command == "UID" and mode == "unnamed":
            uid = int(rest.split(" ")[1])
            send(b"* %d FETCH (UID %d BODY[1.1]<0> {4}\r\nMIIB)\r\n%s OK done\r\n"
                 % (uid, uid, tag.encode()))
        elif command == "UID" and mode == "flood":
            uid = int(rest.split(" ")[1])
            items = []
            for section, offset, length in re.findall(
                    r"BODY\.PEEK\[([^\]]*)\]<(\d+)\.(\d+)>", rest):
                flood = (offset == "0") == (uid % 2 == 1)
                size = 4000000 if flood else int(length)
                items.append(b"BODY[%s]<%s> {%d}\r\n" % (
                    section.encode(), offset.encode(), size) + b"A" * size)
            send(b"* %d FETCH (UID %d " % (uid, uid) + b" ".join(items) +
                 b")\r\n%s OK done\r\n" % tag.encode())
        elif command == "FETCH":
            if mode == "literal":
                send("* 1 FETCH (UID 1 BODYSTRUCTURE {4294967296}\r\n")
                send(b"A" * 65536)
            elif mode == "line":
                send("* 1 FETCH (UID 1 BODYSTRUCTURE ")
                for _ in range(1024):
                    send(b"A" * 65536)
            elif mode in ("endless", "drip"):
                if mode == "drip":
                    send("* 1 FETCH (UID 1 BODYSTRUCTURE {4000000}\r\n")
                for _ in range(1200):
                    time.sleep(0.05)
                    send(b"* OK " + b"x" * 93 + b"\r\n" if mode == "endless"
                         else b"A" * 100)
            elif mode == "trickle":
                send("* 1 FETCH (")
                for _ in range(120):
                    time.sleep(1)
                    send(b"U")
            elif mode == "nesting":
                depth = 30000
                send("* 1 FETCH (UID 1 BODYSTRUCTURE " + "(" * depth +
                     ")" * depth + ")\r\n")
                send('* 2 FETCH (UID 2 BODYSTRUCTURE ("text" "plain" NIL NIL '
                     'NIL "7bit" 5 1 NIL NIL NIL NIL))\r\n%s OK done\r\n' % tag)
        elif command == "LOGOUT":
            send("* BYE bye\r\n%s OK done\r\n" % tag)
            break
        else:
            send("%s BAD what\r\n" % tag)
except (OSError, ssl.SSLError):
    pass
