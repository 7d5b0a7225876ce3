#!/usr/bin/env python3
# SPDX-License-Identifier: MIT
# Stores mail in a test server's mailbox as a mail client does, by IMAP
# APPEND over TLS, and prints which UID each message got (UIDPLUS), one
# "UID NAME" line per message. The mailbox is made if it is not there. The
# server is given each message with CRLF line ends (as IMAP wants them, and
# as imaplib would send it); a message with a NUL in it goes as a binary
# literal (RFC 3516), which a server with BINARY keeps as it is. In
# batches of MULTIAPPEND (RFC 3502): one at a time, a server may commit
# each message to disk before it answers.
#
#   append.py PORT CA USER PASSWORD MAILBOX FILE...
import re
import socket
import ssl
import sys


def crlf(data):
    """|data| with every line end CRLF: the form a server keeps."""
    return re.sub(rb"\r\n|\r(?!\n)|\n", b"\r\n", data)


class Session:
    def __init__(self, port, ca):
        context = ssl.create_default_context(cafile=ca)
        raw = socket.create_connection(("127.0.0.1", port), 30)
        raw.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)
        self.sock = context.wrap_socket(raw, server_hostname="127.0.0.1")
        self.file = self.sock.makefile("rb")
        self.count = 0
        self.line()  # the greeting

    def line(self):
        text = self.file.readline()
        if not text:
            raise RuntimeError("the server closed the connection")
        return text.rstrip(b"\r\n")

    def command(self, text, literals=(), binary=False):
        """Sends a command with |literals| after it, each after a space
        and its own (), as MULTIAPPEND has them; returns the tagged line, or
        raises if it is not OK."""
        self.count += 1
        tag = b"a%d" % self.count
        line = tag + b" " + text
        # Non-synchronising literals (LITERAL+): no waiting for the server
        # between messages.
        for i, literal in enumerate(literals):
            if i:
                line += b" ()"
            line += b" %s{%d+}\r\n" % (b"~" if binary else b"", len(literal)) + literal
        self.sock.sendall(line + b"\r\n")
        while True:
            answer = self.line()
            # A literal in an untagged answer: its bytes are skipped.
            m = re.search(rb"\{(\d+)\}$", answer)
            if m and not answer.startswith(tag + b" "):
                self.file.read(int(m.group(1)))
                continue
            if answer.startswith(tag + b" "):
                if not answer[len(tag) + 1:].startswith(b"OK"):
                    raise RuntimeError("%s: %s" % (text[:60], answer.decode(errors="replace")))
                return answer


def uids(answer):
    """The UIDs of an APPENDUID answer, in order."""
    m = re.search(rb"\[APPENDUID \d+ ([\d:,]+)\]", answer)
    if not m:
        raise RuntimeError("no APPENDUID: " + answer.decode(errors="replace"))
    out = []
    for r in m.group(1).decode().split(","):
        first, _, last = r.partition(":")
        out += range(int(first), int(last or first) + 1)
    return out


def quoted(name):
    return b'"' + name.encode().replace(b"\\", b"\\\\").replace(b'"', b'\\"') + b'"'


def main():
    port, ca, user, password, mailbox = sys.argv[1:6]
    files = sys.argv[6:]
    s = Session(int(port), ca)
    s.command(b"LOGIN " + quoted(user) + b" " + quoted(password))
    try:
        s.command(b"CREATE " + quoted(mailbox))
    except RuntimeError:
        pass  # there already
    # MULTIAPPEND, in batches: a message at a time, a server may commit
    # each to disk before the next.
    batch = 100
    out = []
    for at in range(0, len(files), batch):
        names = files[at:at + batch]
        data = []
        for path in names:
            with open(path, "rb") as f:
                data.append(crlf(f.read()))
        # Messages with a NUL alone, as binary literals.
        for binary in (False, True):
            chosen = [(n, d) for n, d in zip(names, data) if (b"\0" in d) == binary]
            if not chosen:
                continue
            given = uids(s.command(b"APPEND " + quoted(mailbox) + b" ()",
                                   [d for _, d in chosen], binary))
            if len(given) != len(chosen):
                raise RuntimeError("%d UIDs for %d messages" % (len(given), len(chosen)))
            out += ["%d %s" % (u, n) for u, (n, _) in zip(given, chosen)]
    s.command(b"LOGOUT")
    print("\n".join(out))


if __name__ == "__main__":
    main()
