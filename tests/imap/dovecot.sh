# SPDX-License-Identifier: MIT
# Sourced by the IMAP tests and the benchmark: starts Debian's Dovecot on
# 127.0.0.1 with a configuration, state, users and certificates of its own
# under $work, and stops it when the script exits. Needs dovecot-imapd and
# openssl. Sets imap_port (STARTTLS), imaps_port (TLS), ca (the CA to trust)
# and dovecot_conf; mail goes in $work/home/Maildir (Maildir++ folders).
# Bearer tokens (XOAUTH2, OAUTHBEARER) are checked by the oauth2 passdb
# against an RFC 7662 introspection endpoint on 127.0.0.1:$introspect_port,
# which the caller starts (token_endpoint.py) if it logs in with a token.
# DOVECOT_IMAP_DIR names where Dovecot's imap and imap-login are (default
# /usr/lib/dovecot: Debian's dovecot-imapd).
#
#   dovecot_setup WORK     writes the configuration and the certificates
#   dovecot_start          starts it, and waits until it answers; sets
#                          dovecot_pid, the id of its process group
#   dovecot_stop           stops it (the caller's trap does it at exit)

source "$(dirname "${BASH_SOURCE[0]}")/test-ca.sh"

dovecot_setup() {
  work=$1
  mkdir -p "$work/run" "$work/state" "$work/home/Maildir"/{cur,new,tmp}
  chmod 755 "$work"
  test_ca "$work"
  ca=$work/ca.pem
  imap_port=$(free_port)
  imaps_port=$(free_port)
  while [[ $imaps_port == "$imap_port" ]]; do imaps_port=$(free_port); done
  introspect_port=$(free_port)
  local imap_dir=${DOVECOT_IMAP_DIR:-/usr/lib/dovecot}
  cat > "$work/oauth2.conf" <<OAUTH
introspection_mode = post
introspection_url = http://127.0.0.1:$introspect_port/introspect
force_introspection = yes
username_attribute = username
active_attribute = active
active_value = true
OAUTH
  # The mail user is nobody; Dovecot runs as root with its own base_dir.
  printf 'alice:{PLAIN}secret:65534:65534::%s\n' "$work/home" > "$work/users"
  dovecot_conf=$work/dovecot.conf
  cat > "$dovecot_conf" <<CONF
base_dir = $work/run
state_dir = $work/state
instance_name = recipscan-test-$$
listen = 127.0.0.1
protocols = imap
log_path = $work/dovecot.log
ssl = required
ssl_cert = <$work/server.pem
ssl_key = <$work/server.key
disable_plaintext_auth = yes
auth_mechanisms = plain login xoauth2 oauthbearer
passdb {
  driver = passwd-file
  args = scheme=PLAIN username_format=%u $work/users
}
passdb {
  driver = oauth2
  mechanisms = xoauth2 oauthbearer
  args = $work/oauth2.conf
}
userdb {
  driver = passwd-file
  args = username_format=%u $work/users
}
mail_location = maildir:~/Maildir
imap_logout_format = in=%i out=%o
service imap {
  executable = $imap_dir/imap
}
service imap-hibernate {
  executable = $imap_dir/imap-hibernate
}
service imap-urlauth {
  executable = $imap_dir/imap-urlauth
}
service imap-urlauth-login {
  executable = $imap_dir/imap-urlauth-login
}
service imap-urlauth-worker {
  executable = $imap_dir/imap-urlauth-worker
}
service imap-login {
  executable = $imap_dir/imap-login
  inet_listener imap {
    address = 127.0.0.1
    port = $imap_port
  }
  inet_listener imaps {
    address = 127.0.0.1
    port = $imaps_port
    ssl = yes
  }
}
service anvil {
  chroot =
}
service imap-login {
  chroot =
}
CONF
}

dovecot_start() {
  chown -R 65534:65534 "$work/home"
  # In the foreground, in a session of its own: its processes are one
  # group, stopped together by its id.
  setsid dovecot -F -c "$dovecot_conf" < /dev/null >> "$work/dovecot.out" 2>&1 &
  dovecot_pid=$!
  disown "$dovecot_pid"  # its end, when killed, is no news
  local i
  for i in $(seq 100); do
    if python3 -c "import socket; socket.create_connection(('127.0.0.1', $imaps_port), 1)" 2> /dev/null; then
      return 0
    fi
    sleep 0.1
  done
  echo "dovecot did not start:" >&2
  cat "$work/dovecot.log" "$work/dovecot.out" >&2
  return 1
}

dovecot_stop() {
  if [[ -n ${dovecot_pid:-} ]]; then
    kill -TERM -- "-$dovecot_pid" 2> /dev/null || true
    local i
    for i in $(seq 50); do
      kill -0 "$dovecot_pid" 2> /dev/null || break
      sleep 0.1
    done
    dovecot_pid=
  fi
}
