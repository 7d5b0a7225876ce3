#!/usr/bin/env python3
# SPDX-License-Identifier: MIT
# Lists the recipients of an enveloped or authenticated-enveloped message, or
# the signers of a signed one, as asn1crypto reads it, one a line, for the
# fixtures' expected lists (NAME.recipients, NAME.signers): what recipscan's
# session must give for the message.
#
#   record <TAB> NAME <TAB> SERIAL         one of the report's records
#   issuer-serial <TAB> ISSUER <TAB> TYPE <TAB> SERIAL
#   key-id <TAB> KEY ID | shared-key <TAB> KEY ID | password | other <TAB> OID
#
# A recipient is a record where its issuer's last value is a
# PrintableString of 1 to 79 bytes 0x20 to 0x7E and its serial has 1 to 20
# bytes. ISSUER is the issuer's name as `openssl x509 -issuer -nameopt
# RFC2253,-esc_msb` prints it for the certificate named by issuer and
# serial, among the CERT files given; serials and key identifiers are
# upper-case hex bytes with spaces between.
#
# Usage: list-recipients.py MESSAGE.p7m CERT.pem...
import subprocess
import sys

from asn1crypto import cms, core, x509

TYPES = {
    "printable_string": "PrintableString", "utf8_string": "UTF8String",
    "bmp_string": "BMPString", "teletex_string": "TeletexString",
    "universal_string": "UniversalString", "ia5_string": "IA5String",
    "visible_string": "VisibleString",
}
CLASSES = [
    (core.PrintableString, "PrintableString"), (core.UTF8String, "UTF8String"),
    (core.BMPString, "BMPString"), (core.TeletexString, "TeletexString"),
    (core.UniversalString, "UniversalString"), (core.IA5String, "IA5String"),
    (core.VisibleString, "VisibleString"),
]


def hexed(data):
    return " ".join("%02X" % b for b in data)


def serial_bytes(number):
    length = number.bit_length() // 8 + 1
    return number.to_bytes(length, "big", signed=True)


def last_value(name):
    rdn = name.chosen[-1]
    return rdn[-1]["value"]


names = {}
for path in sys.argv[2:]:
    cert = x509.Certificate.load(
        subprocess.run(["openssl", "x509", "-in", path, "-outform", "DER"],
                       check=True, capture_output=True).stdout)
    text = subprocess.run(
        ["openssl", "x509", "-in", path, "-noout", "-issuer", "-nameopt",
         "RFC2253,-esc_msb"], check=True, capture_output=True,
        text=True).stdout.strip().removeprefix("issuer=")
    names[(cert.issuer.dump(), cert.serial_number)] = text

info = cms.ContentInfo.load(open(sys.argv[1], "rb").read())
content = info["content"]


def issuer_serial(ias):
    issuer = ias["issuer"]
    serial = serial_bytes(ias["serial_number"].native)
    value = last_value(issuer)
    if isinstance(value, core.Choice):
        type_name = TYPES.get(value.name, "other")
        raw = value.chosen.contents
    else:
        type_name = next((n for c, n in CLASSES if isinstance(value, c)), "other")
        raw = value.contents
    if (type_name == "PrintableString" and 1 <= len(raw) <= 79
            and all(0x20 <= b <= 0x7E for b in raw) and 1 <= len(serial) <= 20):
        return "record\t%s\t%s" % (raw.decode("ascii"), hexed(serial))
    text = names[(issuer.dump(), ias["serial_number"].native)]
    return "issuer-serial\t%s\t%s\t%s" % (text, type_name, hexed(serial))


if info["content_type"].native == "signed_data":
    for si in content["signer_infos"]:
        sid = si["sid"]
        if sid.name == "issuer_and_serial_number":
            print(issuer_serial(sid.chosen))
        else:
            print("key-id\t" + hexed(sid.chosen.native))
    sys.exit(0)

for ri in content["recipient_infos"]:
    choice = ri.name
    ri = ri.chosen
    if choice == "ktri":
        rid = ri["rid"]
        if rid.name == "issuer_and_serial_number":
            print(issuer_serial(rid.chosen))
        else:
            print("key-id\t" + hexed(rid.chosen.native))
    elif choice == "kari":
        for key in ri["recipient_encrypted_keys"]:
            rid = key["rid"]
            if rid.name == "issuer_and_serial_number":
                print(issuer_serial(rid.chosen))
            else:
                print("key-id\t" + hexed(rid.chosen["subject_key_identifier"].native))
    elif choice == "kekri":
        print("shared-key\t" + hexed(ri["kekid"]["key_identifier"].native))
    elif choice == "pwri":
        print("password")
    else:
        print("other\t" + ri["ori_type"].dotted)
