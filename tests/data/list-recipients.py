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
#   prefers <TAB> issuer-serial <TAB> ISSUER <TAB> TYPE <TAB> SERIAL
#   prefers <TAB> key-id <TAB> KEY ID
#
# A signer's list has, after each signer, the certificates its signed
# attributes say replies should be encrypted for (S/MIME's encryption key
# preference, 1.2.840.113549.1.9.16.2.11, and Microsoft's,
# 1.3.6.1.4.1.311.16.4): no signers, but named in full even where their
# issuer and serial make a record.
#
# A recipient is a record where its issuer's last value is a
# PrintableString of 1 to 79 bytes 0x20 to 0x7E and its serial has 1 to 20
# bytes, and the scan of the message for that pattern, byte by byte as the
# README describes it (no going back), finds a record ending where the
# serial does: it misses one whose tag it took for a length, as after an
# attribute type whose OID ends in 0x13. ISSUER is the issuer's name as `openssl x509 -issuer -nameopt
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
TAGS = {19: "PrintableString", 12: "UTF8String", 30: "BMPString",
        20: "TeletexString", 28: "UniversalString", 22: "IA5String",
        26: "VisibleString"}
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

message = open(sys.argv[1], "rb").read()
info = cms.ContentInfo.load(message)
content = info["content"]


def record_ends(data):
    """Where the scan finds records: the offset just past each serial."""
    ends = set()
    at = 0

    def read():
        nonlocal at
        if at == len(data):
            return -1
        at += 1
        return data[at - 1]

    while True:
        c = read()
        if c == -1:
            return ends
        if c != 0x13:
            continue
        length = read()
        if length < 1 or length > 79:
            continue
        name = 0
        while name < length:
            c = read()
            if c < 0x20 or c > 0x7E:
                break
            name += 1
        if name < length or read() != 0x02:
            continue
        serial = read()
        if serial < 1 or serial > 20:
            continue
        if at + serial <= len(data):
            ends.add(at + serial)
        at = min(at + serial, len(data))


ENDS = record_ends(message)
searched = 0


def scanned(issuer, number):
    """Whether the scan reports the record of the next issuer and serial."""
    global searched
    pattern = issuer.dump() + number.dump()
    at = message.find(pattern, searched)
    if at < 0:
        return False
    searched = at + len(pattern)
    return searched in ENDS


def issuer_serial(ias, record=True):
    issuer = ias["issuer"]
    serial = serial_bytes(ias["serial_number"].native)
    value = last_value(issuer)
    if isinstance(value, core.Choice):
        type_name = TYPES.get(value.name, "other")
        raw = value.chosen.contents
    elif isinstance(value, core.Any):
        # An attribute type asn1crypto does not know: by its universal tag.
        parsed = value.parse()
        type_name = TAGS.get(parsed.tag, "other") if parsed.class_ == 0 else "other"
        raw = parsed.contents
    else:
        type_name = next((n for c, n in CLASSES if isinstance(value, c)), "other")
        raw = value.contents
    shaped = (type_name == "PrintableString" and 1 <= len(raw) <= 79
              and all(0x20 <= b <= 0x7E for b in raw) and 1 <= len(serial) <= 20)
    found = scanned(issuer, ias["serial_number"])
    if record and shaped and found:
        return "record\t%s\t%s" % (raw.decode("ascii"), hexed(serial))
    text = names[(issuer.dump(), ias["serial_number"].native)]
    return "issuer-serial\t%s\t%s\t%s" % (text, type_name, hexed(serial))


SMIME_PREFERENCE = "1.2.840.113549.1.9.16.2.11"
MICROSOFT_PREFERENCE = "1.3.6.1.4.1.311.16.4"


def preferences(si):
    attributes = si["signed_attrs"]
    if isinstance(attributes, core.Void):
        return
    for attribute in attributes:
        oid = attribute["type"].dotted
        for value in attribute["values"]:
            if oid == MICROSOFT_PREFERENCE:
                ias = cms.IssuerAndSerialNumber.load(value.dump())
                print("prefers\t" + issuer_serial(ias, record=False))
            elif oid == SMIME_PREFERENCE:
                if value.name == "issuer_and_serial_number":
                    print("prefers\t" + issuer_serial(value.chosen, record=False))
                elif value.name == "recipient_key_id":
                    print("prefers\tkey-id\t" + hexed(
                        value.chosen["subject_key_identifier"].native))
                else:
                    print("prefers\tkey-id\t" + hexed(value.chosen.native))


if info["content_type"].native == "signed_data":
    for si in content["signer_infos"]:
        sid = si["sid"]
        if sid.name == "issuer_and_serial_number":
            print(issuer_serial(sid.chosen))
        else:
            print("key-id\t" + hexed(sid.chosen.native))
        preferences(si)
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
