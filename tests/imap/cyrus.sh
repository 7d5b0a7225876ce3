# SPDX-License-Identifier: MIT
# Sourced by the IMAP tests: starts Cyrus IMAP on 127.0.0.1, TLS only, with
# a configuration, state, partition and password database of its own under
# a directory of the caller's, and stops it when asked. Debian's cyrus-imapd
# cannot be installed beside dovecot-imapd, so its imapd may come from the
# package unpacked anywhere (apt-get download cyrus-imapd; dpkg-deb -x):
# CYRUS_IMAPD_DIR names the directory that holds imapd (default
# /usr/lib/cyrus/bin); master and ctl_cyrusdb are taken from there, else
# from cyrus-common's /usr/lib/cyrus/bin. The password database is written
# by saslpasswd2 (sasl2-bin). Cyrus gives up root for its own user, cyrus,
# so the caller runs as root (or as cyrus). One user: alice, password
# secret; her INBOX is made at her first login.
#
#   cyrus_missing          prints why Cyrus cannot be started here, if so
#   cyrus_setup DIR        writes the configuration and the certificates;
#                          sets cyrus_port (TLS) and cyrus_ca (the CA to
#                          trust)
#   cyrus_start            starts it, and waits until it answers; sets
#                          cyrus_pid, the id of its process group
#   cyrus_stop             stops it (the caller's trap does it at exit)

source "$(dirname "${BASH_SOURCE[0]}")/test-ca.sh"

cyrus_tool() {  # cyrus_tool NAME: the path of a Cyrus program
  local dir
  for dir in "${CYRUS_IMAPD_DIR:-/usr/lib/cyrus/bin}" /usr/lib/cyrus/bin; do
    [[ -x $dir/$1 ]] && { echo "$dir/$1"; return; }
  done
  echo "/usr/lib/cyrus/bin/$1"
}

cyrus_missing() {
  local imapd=${CYRUS_IMAPD_DIR:-/usr/lib/cyrus/bin}/imapd
  if [[ ! -x $imapd ]]; then
    echo "no Cyrus imapd at $imapd (CYRUS_IMAPD_DIR; Debian: apt-get download cyrus-imapd, dpkg-deb -x)"
  elif [[ ! -x $(cyrus_tool master) ]]; then
    echo "no Cyrus master (Debian: cyrus-common)"
  elif ! command -v saslpasswd2 > /dev/null; then
    echo "no saslpasswd2 (Debian: sasl2-bin)"
  elif [[ $(id -u) != 0 && $(id -un) != cyrus ]] || ! id cyrus > /dev/null 2>&1; then
    echo "Cyrus runs as its user cyrus: needs root, or to be run as cyrus"
  fi
}

cyrus_setup() {
  cyrus_work=$1
  local w=$1
  mkdir -p "$w/config" "$w/partition" "$w/run/proc" "$w/run/lock" "$w/run/socket"
  chmod 755 "$w"
  test_ca "$w"
  cyrus_ca=$w/ca.pem
  cyrus_port=$(free_port)
  # munge8bit: no, or Cyrus changes 8-bit bytes of header fields to X.
  cat > "$w/imapd.conf" <<CONF
configdirectory: $w/config
defaultpartition: default
partition-default: $w/partition
proc_path: $w/run/proc
mboxname_lockpath: $w/run/lock
lmtpsocket: $w/run/socket/lmtp
idlesocket: $w/run/socket/idle
notifysocket: $w/run/socket/notify
servername: 127.0.0.1
syslog_prefix: recipscan-test-cyrus
allowplaintext: no
sasl_pwcheck_method: auxprop
sasl_auxprop_plugin: sasldb
sasl_sasldb_path: $w/sasldb2
sasl_mech_list: PLAIN LOGIN
tls_server_cert: $w/server.pem
tls_server_key: $w/server.key
autocreate_quota: 0
munge8bit: no
umask: 077
CONF
  cat > "$w/cyrus.conf" <<CONF
START {
  recover cmd="$(cyrus_tool ctl_cyrusdb) -C $w/imapd.conf -r"
}
SERVICES {
  imaps cmd="${CYRUS_IMAPD_DIR:-/usr/lib/cyrus/bin}/imapd -s -C $w/imapd.conf" listen="127.0.0.1:$cyrus_port" prefork=0
}
EVENTS {
}
CONF
  printf secret | saslpasswd2 -p -c -f "$w/sasldb2" -u 127.0.0.1 alice
}

cyrus_start() {
  [[ $(id -u) != 0 ]] || chown -R cyrus "$cyrus_work"
  # In a session of its own: its processes are one group, stopped together
  # by its id.
  setsid "$(cyrus_tool master)" -C "$cyrus_work/imapd.conf" -M "$cyrus_work/cyrus.conf" \
    -p "$cyrus_work/run/master.pid" < /dev/null >> "$cyrus_work/master.out" 2>&1 &
  cyrus_pid=$!
  disown "$cyrus_pid"  # its end, when killed, is no news
  for _ in $(seq 100); do
    (exec 3<> "/dev/tcp/127.0.0.1/$cyrus_port") 2> /dev/null && return 0
    sleep 0.1
  done
  echo "cyrus did not start:" >&2
  cat "$cyrus_work/master.out" >&2
  return 1
}

cyrus_stop() {
  if [[ -n ${cyrus_pid:-} ]]; then
    kill -TERM -- "-$cyrus_pid" 2> /dev/null || true
    for _ in $(seq 50); do
      kill -0 "$cyrus_pid" 2> /dev/null || break
      sleep 0.1
    done
    cyrus_pid=
  fi
}
