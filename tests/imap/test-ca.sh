# SPDX-License-Identifier: MIT
# Sourced by the scripts that start a real IMAP server for the tests
# (dovecot.sh, cyrus.sh): a free port on 127.0.0.1, and a CA of the test's
# own with a server certificate for 127.0.0.1 and localhost.
#
#   free_port              prints a port free on 127.0.0.1 now
#   test_ca DIR            writes DIR/ca.pem (the CA to trust),
#                          DIR/server.pem and DIR/server.key

free_port() {
  python3 -c 'import socket; s = socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])'
}

test_ca() {
  local dir=$1
  openssl req -x509 -newkey rsa:2048 -nodes -keyout "$dir/ca.key" \
    -out "$dir/ca.pem" -days 2 -subj "/CN=recipscan test CA" 2> /dev/null
  openssl req -newkey rsa:2048 -nodes -keyout "$dir/server.key" \
    -out "$dir/server.csr" -subj "/CN=127.0.0.1" 2> /dev/null
  printf 'subjectAltName=IP:127.0.0.1,DNS:localhost\n' > "$dir/san.ext"
  openssl x509 -req -in "$dir/server.csr" -CA "$dir/ca.pem" \
    -CAkey "$dir/ca.key" -CAcreateserial -days 2 -extfile "$dir/san.ext" \
    -out "$dir/server.pem" 2> /dev/null
}
