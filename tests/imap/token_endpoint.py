#!/usr/bin/env python3
# SPDX-License-Identifier: MIT
# An OAuth 2.0 token introspection endpoint (RFC 7662) for the IMAP tests,
# as Dovecot's oauth2 passdb asks one: a POST of "token=..." answered with
# {"active": true, "username": USER} for the token GOOD and
# {"active": false} for any other. It listens on 127.0.0.1:PORT until
# killed.
#
#   token_endpoint.py PORT GOOD USER
import json
import sys
import urllib.parse
from http.server import BaseHTTPRequestHandler, HTTPServer

port, good, user = int(sys.argv[1]), sys.argv[2], sys.argv[3]


class Introspect(BaseHTTPRequestHandler):
    def do_POST(self):
        length = min(int(self.headers.get("Content-Length", "0")), 65536)
        form = urllib.parse.parse_qs(self.rfile.read(length).decode())
        token = form.get("token", [""])[0]
        answer = {"active": True, "username": user} if token == good else {"active": False}
        body = json.dumps(answer).encode()
        self.send_response(200)
        self.send_header("Content-Type", "application/json")
        self.send_header("Content-Length", str(len(body)))
        self.end_headers()
        self.wfile.write(body)

    def log_message(self, *args):
        pass


HTTPServer(("127.0.0.1", port), Introspect).serve_forever()
