#!/usr/bin/env python3
# SPDX-License-Identifier: MIT
# A hostile IMAP server on 127.0.0.1 for recipscan-mail's tests: it logs
# anyone in over TLS, then answers the first FETCH as MODE says:
#   literal    announces a literal of 4 GiB and sends a little of it
#   line       sends a line without end, until the client leaves (or 64 MiB)
#   nesting    sends a BODYSTRUCTURE nested 30,000 lists deep
#   nostarttls (plain, for imap://) offers no STARTTLS
# It serves one connection and exits; it writes its port to PORT_FILE once
# listening. In MODE proxy it is no server but passes the connection on to
# 127.0.0.1:TARGET, and once the server has sent LIMIT bytes it runs the
# command STOP... (which stops the server) and passes on what follows.
#
#   fake_server.py MODE CERT KEY PORT_FILE
#   fake_server.py proxy TARGET LIMIT PORT_FILE STOP...
import os
import select
import socket
import ssl
import subprocess
import sys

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


reader = conn.makefile("rb")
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
            send('* LIST () "/" "INBOX"\r\n%s OK done\r\n' % tag)
        elif command == "EXAMINE":
            send("* 2 EXISTS\r\n* OK [UIDVALIDITY 7] ok\r\n"
                 "%s OK [READ-ONLY] done\r\n" % tag)
        elif command == "FETCH":
            if mode == "literal":
                send("* 1 FETCH (UID 1 BODYSTRUCTURE {4294967296}\r\n")
                send(b"A" * 65536)
            elif mode == "line":
                send("* 1 FETCH (UID 1 BODYSTRUCTURE ")
                for _ in range(1024):
                    send(b"A" * 65536)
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
