#!/usr/bin/env python3
# SPDX-License-Identifier: MIT
# Lists who signed a signed message, as asn1crypto reads it, one signer a
# line, for the fixtures' expected lists (NAME.signed-by): what recipscan's
# session must give for the message.
#
#   issuer-serial <TAB> SERIAL [<TAB> NAME <TAB> EMAIL]
#   key-id <TAB> KEY ID [<TAB> NAME <TAB> EMAIL]
#
# NAME and EMAIL follow where the message carries the certificate the
# signer's identifier names (by issuer and serial, the issuer compared as a
# name, or by subject key identifier): NAME is the subject's last common
# name, or else its most specific value; EMAIL the subject's e-mail address,
# or else the first in its alternative names; either may be empty. Serials
# and key identifiers are upper-case hex bytes with spaces between.
#
# Usage: list-signed-by.py MESSAGE.p7m
import sys

from asn1crypto import cms, x509


def hexed(data):
    return " ".join("%02X" % b for b in data)


def serial_bytes(number):
    length = number.bit_length() // 8 + 1
    return number.to_bytes(length, "big", signed=True)


def person(cert):
    subject = cert.subject
    name = ""
    email = ""
    for rdn in subject.chosen:
        for atv in rdn:
            kind = atv["type"].native
            if kind == "common_name":
                name = atv["value"].native
            elif kind == "email_address" and not email:
                email = atv["value"].native
    if not name and subject.chosen:
        name = str(subject.chosen[-1][-1]["value"].native)
    if not email:
        for general in cert.subject_alt_name_value or []:
            if general.name == "rfc822_name":
                email = general.native
                break
    return name, email


info = cms.ContentInfo.load(open(sys.argv[1], "rb").read())
content = info["content"]
carried = [c.chosen for c in content["certificates"] or []
           if isinstance(c.chosen, x509.Certificate)]

for si in content["signer_infos"]:
    sid = si["sid"]
    if sid.name == "issuer_and_serial_number":
        issuer = sid.chosen["issuer"]
        number = sid.chosen["serial_number"].native
        line = "issuer-serial\t" + hexed(serial_bytes(number))
        found = [c for c in carried
                 if c.serial_number == number and c.issuer == issuer]
    else:
        key_id = sid.chosen.native
        line = "key-id\t" + hexed(key_id)
        found = [c for c in carried if c.key_identifier == key_id]
    if found:
        line += "\t%s\t%s" % person(found[0])
    print(line)
