#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Makes the real-message fixtures with the OpenSSL command line (and one with
# GnuPG's gpgsm), each with the report the tool must give for it (NAME.p7m
# and NAME.expected).
#
# The expected reports are not taken from the tool. Each expected record is the
# DER that the recipient's certificate implies (its issuer's last name and its
# serial, which this script chose), and the records are ordered by where that
# exact byte sequence lies in the message, since OpenSSL sorts the recipients.
#
# It also writes the certificates, in certs/: each in PEM and DER, a PEM
# bundle, a chain as .p7b, and PKCS #12 backups in the forms OpenSSL, Windows
# and NSS write, all with the password "recipscan". Keys, signatures, dates
# and salts are new on each run; names, serials and everything the tests
# compare are the script's choice.
#
# Needs openssl (3.x) and NSS's certutil and pk12util (libnss3-tools).
#
# Usage: tests/data/make-fixtures.sh [OUTPUT_DIR]   (default: tests/data)
set -euo pipefail

out=$(cd "${1:-$(dirname "$0")}" && pwd)
here=$(cd "$(dirname "$0")" && pwd)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cd "$work"

# OpenSSL writes names as UTF8String unless told otherwise; "default" gives
# PrintableString wherever the text allows it.
cat > printable.cnf <<'CNF'
[req]
distinguished_name = dn
string_mask = default
prompt = no
[dn]
CNF
cat > utf8.cnf <<'CNF'
[req]
distinguished_name = dn
string_mask = utf8only
prompt = no
[dn]
CNF
# BMPString wherever OpenSSL may choose it (the mask's bit 0x800).
cat > bmp.cnf <<'CNF'
[req]
distinguished_name = dn
string_mask = MASK:0x800
utf8 = yes
prompt = no
[dn]
CNF
cat > leaf.ext <<'CNF'
basicConstraints = CA:FALSE
keyUsage = keyEncipherment, keyAgreement, dataEncipherment
subjectKeyIdentifier = hash
CNF
cat > signing.ext <<'CNF'
basicConstraints = CA:FALSE
keyUsage = digitalSignature, nonRepudiation
subjectAltName = email:ivan@example.org
CNF
cat > no-usage.ext <<'CNF'
basicConstraints = CA:FALSE
subjectAltName = email:frank@example.org, DNS:frank.example.org
CNF

# make_ca NAME CONFIG COMMON_NAME
make_ca() {
  openssl req -x509 -new -newkey rsa:2048 -nodes -keyout "$1.key" -out "$1.pem" \
    -config "$2" -subj "/C=US/O=recipscan fixtures/CN=$3" -days 36500 \
    -set_serial 1 -addext "basicConstraints=critical,CA:TRUE" \
    -addext "keyUsage=critical,keyCertSign,cRLSign" 2>/dev/null
}

# make_leaf NAME CA KEYSPEC SERIAL_HEX [EXTENSIONS [CONFIG SUBJECT]]
make_leaf() {
  openssl req -new -newkey "$3" -nodes -keyout "$1.key" -out "$1.csr" \
    -config "${6:-printable.cnf}" -utf8 \
    -subj "${7:-/C=US/O=recipscan fixtures/CN=$1}" 2>/dev/null
  openssl x509 -req -in "$1.csr" -CA "$2.pem" -CAkey "$2.key" \
    -set_serial "0x$4" -days 36500 -extfile "${5:-leaf.ext}" -out "$1.pem" 2>/dev/null
}

make_ca printable-ca printable.cnf "Fixture Printable CA"
make_ca utf8-ca utf8.cnf "Fixture UTF8 CA"
make_leaf alice printable-ca rsa:2048 05
make_leaf bob printable-ca rsa:2048 C8
make_leaf carol printable-ca ec:<(openssl ecparam -name prime256v1) \
  3A0102030405060708090A0B0C0D0E0F10111213
make_leaf dave utf8-ca rsa:2048 07
make_leaf erin printable-ca rsa:2048 09

# For the certificate reader: a BMPString issuer; serials whose DER takes 20
# bytes with a leading 00 and 21 bytes (too long for a report); subjects in
# UTF8String and BMPString; an e-mail address in the subject and in the
# alternative names only; a key for signing only, and one without key usage.
openssl ecparam -name prime256v1 -out p256.pem
p256=ec:p256.pem
make_ca bmp-ca bmp.cnf "Fixture BMP CA"
make_leaf frank printable-ca "$p256" 8F0102030405060708090A0B0C0D0E0F101112 \
  no-usage.ext
make_leaf grace printable-ca "$p256" C102030405060708090A0B0C0D0E0F1011121314
make_leaf heidi bmp-ca "$p256" 0B leaf.ext bmp.cnf \
  "/C=US/O=recipscan fixtures/CN=Heidi Ünal"
make_leaf ivan utf8-ca "$p256" 0102030405060708 signing.ext utf8.cnf \
  "/C=DE/O=recipscan fixtures/CN=Jürgen Müller 🔑/emailAddress=juergen@example.org"

# The certificates, public parts only, for the test of the README's recipes
# that print a certificate's report line: each one in PEM and in DER, and a
# PKCS #12 file (password "recipscan") holding bob's, dave's and their CA's.
mkdir certs
certs=(printable-ca utf8-ca bmp-ca alice bob carol dave erin frank grace heidi ivan)
for cert in "${certs[@]}"; do
  cp "$cert.pem" certs/
  openssl x509 -in "$cert.pem" -outform DER -out "certs/$cert.der"
done
cat bob.pem dave.pem printable-ca.pem |
  openssl pkcs12 -export -nokeys -certpbe AES-256-CBC -macalg sha256 \
    -passout pass:recipscan -out certs/certs.p12

# Every certificate in one PEM file, as a bundle meets them: openssl's bag
# attributes before each, and a private key, whose armour must be passed over.
for cert in "${certs[@]}"; do
  printf 'Bag Attributes\n    friendlyName: %s\n' "$cert"
  openssl x509 -in "$cert.pem" -noout -subject
  cat "$cert.pem"
done > certs/bundle.pem
openssl pkey -in frank.key >> certs/bundle.pem
# A chain as certificate-only PKCS #7, DER and PEM, as Windows exports it.
openssl crl2pkcs7 -nocrl -certfile alice.pem -certfile printable-ca.pem \
  -certfile dave.pem -outform DER -out certs/chain.p7b
openssl crl2pkcs7 -nocrl -certfile alice.pem -certfile printable-ca.pem \
  -certfile dave.pem -out certs/chain-p7b.pem

# Backups with private keys, password "recipscan", in the forms people have:
# OpenSSL 3's default (PBES2, AES-256), OpenSSL 1.x's (RC2-40 certificates,
# -legacy), Windows' long-time default (3DES with the PKCS #12 derivation),
# and one exported by NSS (Firefox, Thunderbird).
p12() {
  openssl pkcs12 -export -in "$1.pem" -inkey "$1.key" -certfile "$2.pem" \
    -name "$1" -passout pass:recipscan -out "certs/$3.p12" "${@:4}"
}
p12 bob printable-ca openssl-default
p12 carol printable-ca openssl-legacy -legacy
p12 erin printable-ca openssl-3des -certpbe PBE-SHA1-3DES -keypbe PBE-SHA1-3DES
mkdir nssdb
certutil -N -d sql:nssdb --empty-password
printf 'recipscan\n' > p12-password
pk12util -i certs/openssl-default.p12 -d sql:nssdb -w p12-password > /dev/null
pk12util -o certs/nss.p12 -n bob -d sql:nssdb -w p12-password > /dev/null
# NSS's certificate-only PKCS #7, as Thunderbird exports a certificate: BER,
# with indefinite lengths.
cmsutil -O -d sql:nssdb -r bob -o certs/nss-bob.p7c

printf 'Meet at noon.\r\nBring the key.\r\n' > content.txt

# The name that ends each certificate's issuer, and the serial as DER writes
# it: an even number of hex digits, with a leading 00 when the top bit is set.
der_serial() {
  local hex
  hex=$(openssl x509 -in "$1.pem" -noout -serial | cut -d= -f2)
  (( ${#hex} % 2 )) && hex="0$hex"
  [[ $hex =~ ^[89A-F] ]] && hex="00$hex"
  echo "$hex"
}
issuer_cn() {
  openssl x509 -in "$1.pem" -noout -issuer -nameopt multiline | sed -n 's/^ *commonName *= //p'
}

# offsets FILE HEX: the byte offsets at which the bytes HEX (lower-case hex
# digits) occur in FILE.
offsets() {
  od -An -v -tx1 "$1" | tr -d ' \n' | awk -v pattern="$2" '{
    from = 1
    while ((at = index(substr($0, from), pattern)) > 0) {
      pos = from + at - 1
      if (pos % 2 == 1) print (pos - 1) / 2
      from = pos + 1
    }
  }'
}

# expect MESSAGE CERT... : writes MESSAGE.expected, the report's leading blank
# line and one record per certificate, in the order of their place in the file.
expect() {
  local message=$1 cert name serial pattern found
  shift
  : > records
  for cert in "$@"; do
    name=$(issuer_cn "$cert")
    serial=$(der_serial "$cert")
    pattern=$(printf '13%02x%s02%02x%s' "${#name}" \
      "$(printf '%s' "$name" | od -An -v -tx1 | tr -d ' \n')" \
      $(( ${#serial} / 2 )) "$serial" | tr 'A-F' 'a-f')
    found=$(offsets "$message.p7m" "$pattern")
    if [[ $(wc -w <<< "$found") != 1 ]]; then
      echo "make-fixtures: $cert found at [$found] in $message.p7m" >&2
      exit 1
    fi
    printf '%s "%s"   %s\n' "$found" "$name" "$(sed 's/../& /g' <<< "$serial")" >> records
  done
  {
    printf '\n'
    sort -n records | cut -d' ' -f2- | while IFS= read -r line; do
      printf '%s\n\n' "$line"
    done
  } > "$message.expected"
}

# Several recipients: a one-byte serial, a serial whose DER needs a leading
# 00, a 20-byte serial on an EC key-agreement recipient, and a recipient whose
# issuer name ends in a UTF8String, which the report must leave out.
openssl cms -encrypt -binary -outform DER -aes-256-cbc -in content.txt \
  -out several-recipients.p7m alice.pem bob.pem carol.pem dave.pem
expect several-recipients alice bob carol

# A streamed message: indefinite-length encoding throughout.
openssl cms -encrypt -binary -stream -outform DER -aes-128-cbc -in content.txt \
  -out streamed.p7m bob.pem alice.pem
expect streamed alice bob

# A PKCS #7 message, as the older smime command writes it.
openssl smime -encrypt -binary -outform DER -aes256 -in content.txt \
  -out pkcs7-smime.p7m erin.pem
expect pkcs7-smime erin

# Recipients identified by subject key identifier: nothing to report.
openssl cms -encrypt -binary -keyid -outform DER -aes-256-cbc -in content.txt \
  -out key-identifier.p7m alice.pem carol.pem
expect key-identifier

# The messages as users receive them, for the unwrapping tests: each
# encrypted part in these must unwrap to the exact bytes of the .p7m it was
# made from. OpenSSL re-encodes what it reads, which keeps the bytes of a
# definite-length message only; the streamed one is armoured here as it is.

# armour LABEL FILE: FILE's bytes in PEM armour under LABEL.
armour() {
  printf -- '-----BEGIN %s-----\n' "$1"
  openssl base64 -in "$2"
  printf -- '-----END %s-----\n' "$1"
}
crlf() { sed 's/$/\r/'; }
# same_bytes FILE FORMAT MESSAGE: checks that OpenSSL kept the bytes.
same_bytes() {
  openssl cms -cmsout -inform "$2" -in "$1" -outform DER | cmp -s - "$3.p7m" || {
    echo "make-fixtures: $1 does not hold the bytes of $3.p7m" >&2
    exit 1
  }
}

openssl cms -cmsout -inform DER -in several-recipients.p7m -outform PEM \
  -out several-recipients.pem
same_bytes several-recipients.pem PEM several-recipients

# openssl's bag attributes and a certificate before two PKCS #7 blocks, one
# under the old "PKCS #7 SIGNED DATA" label, in CR LF.
{
  printf 'Bag Attributes\n    friendlyName: alice\n'
  printf 'subject=C = US, O = recipscan fixtures, CN = alice\n\n'
  cat alice.pem
  armour PKCS7 streamed.p7m
  openssl pkcs7 -inform DER -in pkcs7-smime.p7m -outform PEM |
    sed 's/PKCS7-----$/PKCS #7 SIGNED DATA-----/'
} | crlf > bundle.pem

openssl base64 -in streamed.p7m -out streamed.b64

# A one-part S/MIME mail as openssl writes it, in CR LF.
{
  printf 'From: Alice <alice@example.org>\r\n'
  printf 'To: Bob <bob@example.org>,\r\n Carol <carol@example.org>\r\n'
  printf 'Subject: =?UTF-8?Q?Schl=C3=BCssel?= for three\r\n'
  printf 'Date: Fri, 11 Dec 2026 15:04:00 +0000\r\n'
  openssl cms -cmsout -inform DER -in several-recipients.p7m -outform SMIME \
    -crlfeol
} > several-recipients.eml
same_bytes several-recipients.eml SMIME several-recipients

# A multipart/mixed mail with the message as a binary part.
{
  printf 'From: Alice <alice@example.org>\r\nTo: Erin <erin@example.org>\r\n'
  printf 'Subject: binary\r\nMIME-Version: 1.0\r\n'
  printf 'Content-Type: multipart/mixed;\r\n boundary="=_part 1"\r\n\r\n'
  printf 'This is a multi-part message in MIME format.\r\n'
  printf -- '--=_part 1  \r\nContent-Type: text/plain\r\n\r\nAttached.\r\n'
  printf -- '--=_part 1\r\nContent-Type: application/pkcs7-mime; name=smime.p7m\r\n'
  printf 'Content-Transfer-Encoding: binary\r\n\r\n'
  cat pkcs7-smime.p7m
  printf '\r\n--=_part 1--\r\n'
} > multipart-binary.eml

# An encrypted mail, forwarded unread as an attachment, and the forward
# signed: multipart/signed, around multipart/mixed, around message/rfc822,
# around an octet-stream named smime.p7m. The signature names alice's
# certificate, which is no recipient.
{
  printf 'Content-Type: multipart/mixed; boundary=forward\n\n'
  printf -- '--forward\nContent-Type: text/plain\n\nForwarded, unread.\n'
  printf -- '--forward\nContent-Type: message/rfc822\n\n'
  printf 'From: Dave <dave@example.org>\nSubject: sealed\nMIME-Version: 1.0\n'
  printf 'Content-Type: application/octet-stream; name="smime.p7m"\n'
  printf 'Content-Transfer-Encoding: base64\n\n'
  openssl base64 -in several-recipients.p7m
  printf -- '--forward--\n'
} > forward.txt
{
  printf 'From: Carol <carol@example.org>\nTo: Erin <erin@example.org>\n'
  printf 'Subject: Fwd: sealed\nDate: Fri, 11 Dec 2026 15:05:00 +0000\n'
  openssl cms -sign -in forward.txt -signer alice.pem -inkey alice.key \
    -outform SMIME
} > signed-forward.eml
# Its detached signature, the bytes of its last part, names the signer.
awk '/^Content-Type: application\/(x-)?pkcs7-signature/ {sig = 1}
     sig && /^\r?$/ {body = 1; next}
     body && /^--/ {exit}
     body' signed-forward.eml | openssl base64 -d > signed-forward-signature.p7m
expect signed-forward-signature alice

# Signed, not encrypted, as mail clients send it: multipart/signed, the
# signature detached in its last part.
{
  printf 'From: Bob <bob@example.org>\nTo: Alice <alice@example.org>\n'
  printf 'Subject: signed, not sealed\nDate: Fri, 11 Dec 2026 15:06:00 +0000\n'
  openssl cms -sign -in content.txt -signer bob.pem -inkey bob.key \
    -outform SMIME
} > signed-detached.eml

# A Thunderbird mailbox: the streamed message as S/MIME, a plain message,
# then the two mails above. mbox_message FILE writes FILE as a message: its
# From line, Thunderbird's status fields, the mail with its From lines
# quoted (mboxrd), and a blank line.
mbox_message() {
  printf 'From - Fri Dec 11 15:04:00 2026\n'
  printf 'X-Mozilla-Status: 0001\nX-Mozilla-Status2: 00000000\n'
  LC_ALL=C sed 's/^\(>*From \)/>\1/' "$1"
  printf '\n'
}
{
  printf 'From: Bob <bob@example.org>\nSubject: sealed, streamed\n'
  printf 'Content-Type: application/pkcs7-mime; smime-type=enveloped-data;\n'
  printf '\tname="smime.p7m"\nContent-Transfer-Encoding: base64\n\n'
  openssl base64 -in streamed.p7m
} > streamed.eml
printf 'From: Bob <bob@example.org>\nSubject: plain\n\n%s\n' \
  'From the desk of Bob: nothing sealed here.' > plain.eml
for m in streamed plain multipart-binary signed-forward; do
  mbox_message "$m.eml"
done > mailbox.mbox

# Signed messages, for telling a signer from the recipients. Each signature
# names its signer by issuer and serial, the pattern the scan finds, so the
# console tool's report holds the signer. Opaque signatures only: the
# content is inside the signed data. As OpenSSL's cms command writes it, in
# definite lengths and streamed (indefinite lengths, the content in
# chunks), and as the older smime command writes it.
openssl cms -sign -nodetach -binary -in content.txt -signer alice.pem \
  -inkey alice.key -outform DER -out signed.p7m
expect signed alice
openssl cms -sign -nodetach -binary -stream -in content.txt -signer alice.pem \
  -inkey alice.key -outform DER -out signed-streamed.p7m
expect signed-streamed alice
openssl smime -sign -nodetach -binary -in content.txt -signer alice.pem \
  -inkey alice.key -outform DER -out signed-pkcs7.p7m
expect signed-pkcs7 alice

# Encrypted, then signed: the signed content is the S/MIME entity of the
# encrypted message (base64), so the console tool finds the signer only.
# Also as a mail, streamed, in base64.
openssl cms -encrypt -aes-256-cbc -in content.txt -out encrypted.smime \
  bob.pem carol.pem
openssl cms -sign -nodetach -binary -in encrypted.smime -signer alice.pem \
  -inkey alice.key -outform DER -out encrypt-then-sign.p7m
expect encrypt-then-sign alice
{
  printf 'From: Alice <alice@example.org>\r\nTo: Bob <bob@example.org>\r\n'
  printf 'Subject: sealed, then signed\r\n'
  openssl cms -sign -nodetach -binary -stream -in encrypted.smime \
    -signer alice.pem -inkey alice.key -outform SMIME -crlfeol
} > encrypt-then-sign.eml

# Signed, then encrypted: the signature is inside the encryption, out of
# sight; the recipients are those of the outer message.
openssl cms -sign -nodetach -in content.txt -signer alice.pem \
  -inkey alice.key -out signed.smime
openssl cms -encrypt -binary -aes-256-cbc -in signed.smime -outform DER \
  -out sign-then-encrypt.p7m bob.pem
expect sign-then-encrypt bob

# Triple-wrapped (RFC 2634): signed by alice, encrypted for bob and erin,
# signed again by carol, whose EC key makes another signer record.
openssl cms -encrypt -aes-256-cbc -in signed.smime -out signed-encrypted.smime \
  bob.pem erin.pem
openssl cms -sign -nodetach -binary -in signed-encrypted.smime \
  -signer carol.pem -inkey carol.key -outform DER -out triple-wrapped.p7m
expect triple-wrapped carol

# A message as GnuPG's gpgsm writes it, in indefinite lengths, for alice and
# bob, from a throwaway home whose agent is stopped on the way out. gpgsm
# needs the issuer marked trusted to encrypt for its certificates.
export GNUPGHOME="$work/gnupg"
mkdir -m 700 "$GNUPGHOME"
trap 'gpgconf --kill all 2>/dev/null; rm -rf "$work"' EXIT
fingerprint() {
  openssl x509 -in "$1.pem" -noout -fingerprint -sha1 | cut -d= -f2 | tr -d :
}
gpgsm --batch --disable-dirmngr --import printable-ca.pem alice.pem bob.pem \
  2>/dev/null
printf '%s S relax\n' "$(fingerprint printable-ca)" > "$GNUPGHOME/trustlist.txt"
gpgsm --batch --disable-dirmngr --disable-crl-checks --disable-policy-checks \
  -r "$(fingerprint bob)" -r "$(fingerprint alice)" --encrypt \
  -o gpgsm.p7m content.txt 2>/dev/null
expect gpgsm alice bob

# Cut messages, as a broken download leaves them: cut inside the serial of
# the only recipient (after its first byte, 00), and, with every recipient
# whole, inside the encrypted content, in definite and indefinite lengths.
openssl cms -encrypt -binary -outform DER -aes-256-cbc -in content.txt \
  -out one-recipient.p7m bob.pem
bob_name=$(issuer_cn bob)
bob_at=$(offsets one-recipient.p7m \
  "$(printf '13%02x%s0202' "${#bob_name}" \
     "$(printf '%s' "$bob_name" | od -An -v -tx1 | tr -d ' \n')")")
head -c $(( bob_at + ${#bob_name} + 5 )) one-recipient.p7m > cut-serial.p7m
printf '\n"%s"   00 \n\n' "$bob_name" > cut-serial.expected
head -c $(( $(wc -c < several-recipients.p7m) - 16 )) several-recipients.p7m \
  > cut-content.p7m
cp several-recipients.expected cut-content.expected
head -c $(( $(wc -c < streamed.p7m) - 24 )) streamed.p7m > cut-streamed.p7m
cp streamed.expected cut-streamed.expected

# Every way a message names its recipients, in recipients/: each message
# NAME.p7m with NAME.recipients, the list asn1crypto reads from it
# (list-recipients.py), which the session's must equal, and the
# certificates they were made for. CAs whose names end in each string type
# a report cannot show: UTF8String (string_mask utf8only), BMPString
# (MASK:0x800), TeletexString (MASK:0x4) and an e-mail address (IA5String);
# and one in PrintableString, whose recipients are the report's records.
# Small keys keep the files small.
mkdir -p recipients
teletex_cnf=$(sed 's/^string_mask = .*/string_mask = MASK:0x4/' bmp.cnf)
printf '%s\n' "$teletex_cnf" > teletex.cnf
# recipients_ca NAME CONFIG SUBJECT
recipients_ca() {
  openssl req -x509 -new -newkey ec:p256.pem -nodes -keyout "$1.key" \
    -out "$1.pem" -config "$2" -utf8 -subj "$3" -days 36500 -set_serial 1 \
    -addext "basicConstraints=critical,CA:TRUE" \
    -addext "keyUsage=critical,keyCertSign,cRLSign" 2>/dev/null
}
recipients_ca ri-utf8 utf8.cnf "/C=NL/O=Utf8 Org/CN=Utf8 Org CA"
recipients_ca ri-bmp bmp.cnf "/C=JP/O=Bmp Org/CN=Bmp Issuing CA"
recipients_ca ri-teletex teletex.cnf "/C=FR/O=Télétex Org/CN=Teletex CA"
recipients_ca ri-mail printable.cnf \
  "/C=US/O=Mail Org/CN=Mail CA/emailAddress=ca@example.org"
recipients_ca ri-plain printable.cnf "/C=US/O=Plain Org/CN=Plain CA"
make_leaf ri-u ri-utf8 rsa:1024 01
make_leaf ri-b ri-bmp rsa:1024 C8
make_leaf ri-t ri-teletex rsa:1024 0A
make_leaf ri-e ri-mail rsa:1024 0E
make_leaf ri-p ri-plain rsa:1024 05
make_leaf ri-k ri-utf8 "$p256" 0C
ri_certs=(ri-u ri-b ri-t ri-e ri-p ri-k)
for cert in "${ri_certs[@]}"; do cp "$cert.pem" "recipients/${cert#ri-}.pem"; done
# ri_encrypt NAME OPTION...: recipients/NAME.p7m and its list.
ri_encrypt() {
  local name=$1
  shift
  openssl cms -encrypt -binary -in content.txt -outform DER \
    -out "recipients/$name.p7m" "$@"
  /usr/bin/python3 "$here/list-recipients.py" "recipients/$name.p7m" \
    "${ri_certs[@]/%/.pem}" > "recipients/$name.recipients"
}
ri_encrypt issuers -aes-128-cbc ri-p.pem ri-u.pem ri-b.pem ri-t.pem ri-e.pem
ri_encrypt key-ids -aes-128-cbc -keyid ri-u.pem ri-k.pem
ri_encrypt key-agreement -aes-128-cbc ri-k.pem ri-p.pem
ri_encrypt password -aes-128-cbc -pwri_password recipscan
ri_encrypt shared-key -aes-128-cbc -secretkey 000102030405060708090A0B0C0D0E0F \
  -secretkeyid C0FFEE01
ri_encrypt auth-enveloped -aes-256-gcm ri-u.pem ri-p.pem
# Streamed: indefinite lengths throughout, as Outlook writes them.
ri_encrypt streamed -aes-128-cbc -stream ri-b.pem ri-p.pem ri-u.pem

# Every way a signed message names its signers, in signers/: each message
# NAME.p7m with NAME.signers, the list asn1crypto reads from it.
mkdir -p signers
# ri_sign NAME OPTION...: signers/NAME.p7m and its list.
ri_sign() {
  local name=$1
  shift
  openssl cms -sign -binary -in content.txt -outform DER \
    -out "signers/$name.p7m" "$@"
  /usr/bin/python3 "$here/list-recipients.py" "signers/$name.p7m" \
    "${ri_certs[@]/%/.pem}" > "signers/$name.signers"
}
ri_sign utf8 -nodetach -signer ri-u.pem -inkey ri-u.key
ri_sign key-id -nodetach -keyid -signer ri-k.pem -inkey ri-k.key
# Detached, as a mail's smime.p7s: a signer the report shows, and one it
# cannot (a BMPString issuer).
ri_sign detached -signer ri-p.pem -inkey ri-p.key -signer ri-b.pem \
  -inkey ri-b.key
# Streamed: indefinite lengths, the content in chunks.
ri_sign streamed -nodetach -stream -signer ri-t.pem -inkey ri-t.key
# A signer whose issuer ends in a PrintableString the scanner's pattern
# misses: the OID of physicalDeliveryOfficeName (2.5.4.19) ends in 0x13.
recipients_ca ri-office printable.cnf "/C=NL/physicalDeliveryOfficeName=Hall"
make_leaf ri-o ri-office rsa:1024 0F
ri_certs+=(ri-o)
ri_sign office -nodetach -signer ri-o.pem -inkey ri-o.key
# Signed by NSS's cmsutil, which with -Y adds the encryption key preference
# attributes, S/MIME's and Microsoft's, as Thunderbird and Outlook write
# them: the signer's certificate again, as the one replies are to be
# encrypted for. One signer the report shows, one it cannot.
cat > keypref.ext <<'CNF'
basicConstraints = CA:FALSE
keyUsage = digitalSignature, keyEncipherment
extendedKeyUsage = emailProtection
subjectAltName = email:signer@example.org
CNF
make_leaf ri-sp ri-plain rsa:1024 2A keypref.ext
make_leaf ri-su ri-utf8 rsa:1024 2B keypref.ext
ri_certs+=(ri-sp ri-su)
mkdir keypref-db
certutil -N -d sql:keypref-db --empty-password
# nss_sign NAME SIGNER CA: signers/NAME.p7m, signed by SIGNER, whose CA
# NSS must trust to add the preference, and its list.
nss_sign() {
  certutil -A -d sql:keypref-db -n "$3" -t C,C,C -i "$3.pem"
  openssl pkcs12 -export -in "$2.pem" -inkey "$2.key" -name "$2" \
    -passout pass:recipscan -out "$2.keypref.p12"
  pk12util -i "$2.keypref.p12" -d sql:keypref-db -W recipscan > /dev/null
  cmsutil -S -N "$2" -Y "$2" -G -P -d sql:keypref-db -i content.txt \
    -o "signers/$1.p7m"
  /usr/bin/python3 "$here/list-recipients.py" "signers/$1.p7m" \
    "${ri_certs[@]/%/.pem}" > "signers/$1.signers"
}
nss_sign key-preference ri-sp ri-plain
nss_sign key-preference-utf8 ri-su ri-utf8

# Who signed, in signed-by/: each signed message NAME.p7m with
# NAME.signed-by, the list asn1crypto reads from it (list-signed-by.py): each
# signer, with the person the certificate the message carries names. The
# signer's certificate carried, named by issuer and serial (ivan: an address
# in his subject and another in his alternative names), or by key
# identifier (frank: an address in his alternative names only); none
# carried; one carried that is not the signer's; several signers; in
# indefinite lengths; and as the older smime command writes it, with a
# certificate more.
mkdir -p signed-by
# signed_by NAME COMMAND OPTION...: signed-by/NAME.p7m and its list.
signed_by() {
  local name=$1 command=$2
  shift 2
  openssl "$command" -sign -nodetach -binary -in content.txt -outform DER \
    -out "signed-by/$name.p7m" "$@"
  /usr/bin/python3 "$here/list-signed-by.py" "signed-by/$name.p7m" \
    > "signed-by/$name.signed-by"
}
signed_by issuer-serial cms -signer ivan.pem -inkey ivan.key
signed_by key-id cms -keyid -signer frank.pem -inkey frank.key
signed_by no-certificates cms -nocerts -signer alice.pem -inkey alice.key
signed_by other-certificate cms -nocerts -certfile bob.pem -signer alice.pem \
  -inkey alice.key
signed_by several cms -signer alice.pem -inkey alice.key -signer frank.pem \
  -inkey frank.key -signer ivan.pem -inkey ivan.key
signed_by streamed cms -stream -keyid -signer carol.pem -inkey carol.key
signed_by pkcs7 smime -certfile bob.pem -signer frank.pem -inkey frank.key

for f in several-recipients streamed pkcs7-smime key-identifier signed \
  signed-streamed signed-pkcs7 encrypt-then-sign sign-then-encrypt \
  triple-wrapped gpgsm cut-serial cut-content cut-streamed \
  signed-forward-signature; do
  cp "$f.p7m" "$f.expected" "$out/"
done
cp several-recipients.pem bundle.pem streamed.b64 several-recipients.eml \
  multipart-binary.eml signed-forward.eml signed-detached.eml mailbox.mbox \
  encrypt-then-sign.eml \
  "$out/"
mkdir -p "$out/certs" && cp certs/* "$out/certs/"
mkdir -p "$out/recipients" && cp recipients/* "$out/recipients/"
mkdir -p "$out/signers" && cp signers/* "$out/signers/"
mkdir -p "$out/signed-by" && cp signed-by/* "$out/signed-by/"
echo "make-fixtures: wrote $(ls "$out"/*.p7m | wc -l) messages to $out"

