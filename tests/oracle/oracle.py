# SPDX-License-Identifier: MIT
# The oracle: what a mail client finds in an input, read with Python's own
# parsers and none of recipscan's code. Python's email package finds the
# CMS parts as a client would (by type, name or filename, through
# multiparts, forwarded and attached mails, pasted PEM or base64), mailbox
# splits an mbox, and asn1crypto names each recipient and signer of each CMS
# message, and each certificate a signer prefers replies encrypted for.
#
# expected(path, kind) returns, per message of the input, a list of
# entities: dicts with
#   role      recipient | signer | prefers
#   id        issuer-serial | key-id | password | shared-key | other
#   issuer    the issuer as RFC 4514 text; string: the type of its last value
#   serial    the serial's bytes as upper-case hex ("00 C8")
#   record    (name, serial) where the report can show it as a record
#   key_id    hex, for key-id and shared-key; oid: dotted, for other
# and, for each signer whose certificate the message carries (in DER, as
# certificates are), one more entity of role signed_by: the certificate
# subject's last common name and e-mail address (the subject's, or else the
# first in its alternative names), and the signer's id and serial or key_id.
import base64
import binascii
import email
import mailbox
import re

from asn1crypto import cms, core, parser, x509

KEYPREF = "1.2.840.113549.1.9.16.2.11"
KEYPREF_MS = "1.3.6.1.4.1.311.16.4"
PKCS7_TYPES = {"application/pkcs7-mime", "application/x-pkcs7-mime",
               "application/pkcs7-signature", "application/x-pkcs7-signature"}
CMS_NAMES = (".p7m", ".p7s", ".p7c")
STRING_TYPES = {19: "PrintableString", 12: "UTF8String", 30: "BMPString",
                20: "TeletexString", 22: "IA5String", 28: "UniversalString",
                26: "VisibleString"}
SHORT_NAMES = {
    "2.5.4.3": "CN", "2.5.4.4": "SN", "2.5.4.5": "serialNumber", "2.5.4.6": "C",
    "2.5.4.7": "L", "2.5.4.8": "ST", "2.5.4.9": "street", "2.5.4.10": "O",
    "2.5.4.11": "OU", "2.5.4.12": "title", "2.5.4.19": "physicalDeliveryOfficeName",
    "1.2.840.113549.1.9.1": "emailAddress",
    "0.9.2342.19200300.100.1.25": "DC", "0.9.2342.19200300.100.1.1": "UID",
}


def hexed(data):
    return " ".join("%02X" % b for b in data)



# ------------------------------------------------------------ names

def value_text(tag, contents):
    """The value as text, or None for a type the text does not decode."""
    try:
        if tag in (19, 22, 26, 18):
            return contents.decode("ascii")
        if tag == 12:
            return contents.decode("utf-8")
        if tag == 30:
            return contents.decode("utf-16-be")
        if tag == 28:
            return contents.decode("utf-32-be")
        if tag == 20:
            return contents.decode("latin-1")
    except UnicodeDecodeError:
        return None
    return None


def escape(text):
    """RFC 4514, section 2.4."""
    out = []
    for i, c in enumerate(text):
        if c in ',+"\\<>;' or (i == 0 and c in "# ") or (
                i == len(text) - 1 and c == " "):
            out.append("\\" + c)
        elif ord(c) < 0x20:
            out.append("\\%02X" % ord(c))
        else:
            out.append(c)
    return "".join(out)


def name_info(name):
    """(RFC 4514 text, last value's (tag, contents), has an empty RDN)."""
    rdns = []
    last = None
    empty = False
    for rdn in name.chosen:
        parts = []
        for atv in rdn:
            dotted = atv["type"].dotted
            value = elements(atv.contents)[1]
            info = parser.parse(value)
            tag, contents = info[2], info[4]
            text = value_text(tag, contents) if info[0] == 0 else None
            short = SHORT_NAMES.get(dotted)
            if short is None or text is None:
                parts.append("%s=#%s" % (short or dotted, value.hex()))
            else:
                parts.append("%s=%s" % (short, escape(text)))
            last = (tag, contents)
        if not parts:
            empty = True
        rdns.append("+".join(parts))
    return ",".join(reversed(rdns)), last, empty


def from_issuer_serial(ias, role):
    issuer, last, empty = name_info(ias["issuer"])
    serial = ias["serial_number"].contents
    entity = {"role": role, "id": "issuer-serial", "issuer": issuer,
              "string": STRING_TYPES.get(last[0], "other") if last else "other",
              "serial": hexed(serial), "record": None, "empty_rdn": empty}
    if (last and last[0] == 19 and 1 <= len(last[1]) <= 79
            and all(0x20 <= b <= 0x7E for b in last[1]) and 1 <= len(serial) <= 20):
        entity["record"] = (last[1].decode("ascii"), hexed(serial))
    return entity


def key_entity(role, ident, data):
    return {"role": role, "id": ident, "key_id": hexed(data)}


# ------------------------------------------------------------ CMS

def ber_node(data, pos):
    """(tag, contents or children, end) of the BER element at |pos|."""
    tag = data[pos]
    if tag & 0x1F == 0x1F:
        raise ValueError("high tag numbers are not written here")
    n = data[pos + 1]
    pos += 2
    if n == 0x80:
        if not tag & 0x20:
            raise ValueError("indefinite primitive")
        children = []
        while data[pos:pos + 2] != b"\0\0":
            child = ber_node(data, pos)
            children.append(child[:2])
            pos = child[2]
            if pos >= len(data):
                raise ValueError("no end of contents")
        return tag, children, pos + 2
    if n & 0x80:
        k = n & 0x7F
        n = int.from_bytes(data[pos:pos + k], "big")
        pos += k
    end = pos + n
    if end > len(data):
        raise ValueError("cut")
    if not tag & 0x20:
        return tag, data[pos:end], end
    children = []
    while pos < end:
        child = ber_node(data, pos)
        children.append(child[:2])
        pos = child[2]
    return tag, children, end


def der_of(node):
    """|node| in DER's lengths, with an OCTET STRING in chunks (universal,
    or context-tagged in two or more chunks) joined: asn1crypto reads BER
    only in part."""
    tag, body = node
    if isinstance(body, list):
        kids = [der_of(c) for c in body]
        chunks = [k for k in kids if k[0] == 0x04]
        if len(chunks) == len(kids) and (
                tag == 0x24 or (tag & 0xC0 == 0x80 and len(kids) >= 2)):
            return tag & ~0x20, b"".join(k[1] for k in kids)
        return tag, b"".join(element(k) for k in kids)
    return tag, body


def element(node):
    tag, body = node
    n = len(body)
    head = bytes([n]) if n < 0x80 else (
        bytes([0x80 | ((n.bit_length() + 7) // 8)]) + n.to_bytes((n.bit_length() + 7) // 8, "big"))
    return bytes([tag]) + head + body


def to_der(data):
    try:
        tag, body, end = ber_node(data, 0)
    except IndexError:
        raise ValueError("cut")
    return element(der_of((tag, body)))


def cms_entities(data, top=None):
    """The entities of one CMS message and of those it signs; raises on a
    message asn1crypto cannot read. |top| is the message as it came, around
    this one if nested."""
    top = top or data
    info = cms.ContentInfo.load(to_der(data))
    kind = info["content_type"].native
    content = info["content"]
    out = []
    if kind in ("enveloped_data", "authenticated_data", "authenticated_enveloped_data"):
        for ri in content["recipient_infos"]:
            out += recipient_entities(ri)
    elif kind == "signed_data":
        carried = carried_certificates(content["certificates"], top)
        for si in content["signer_infos"]:
            out += signer_entities(si)
            out += signed_by(si, carried)
        encap = content["encap_content_info"]
        # eContent read by hand: asn1crypto takes a content of a type other
        # than data for that type itself, not an OCTET STRING holding it.
        parts = elements(encap.contents)
        if len(parts) > 1:
            explicit = parser.parse(parts[1])[4]
            raw = parser.parse(explicit)[4]  # primitive: to_der joined any chunks
            ctype = encap["content_type"]
            if ctype.native != "data":
                # The content itself, of the type the encapsulation says.
                out += cms_entities(element((0x30, parts[0] + element((0xA0, raw)))), top)
            elif raw[:1] == b"\x30" and is_cms(raw):
                out += cms_entities(raw, top)
            elif re.match(rb"(?i)[ \t]*(content-|mime-version)", raw):
                out += message_entities(email.message_from_bytes(raw))
    else:
        raise ValueError("content type " + str(kind))
    return out


def is_cms(data):
    try:
        info = cms.ContentInfo.load(data)
        return info["content_type"].native in (
            "enveloped_data", "signed_data", "authenticated_data",
            "authenticated_enveloped_data")
    except ValueError:
        return False


def recipient_entities(ri):
    kind, value = ri.name, ri.chosen
    if kind == "ktri":
        rid = value["rid"]
        if rid.name == "issuer_and_serial_number":
            return [from_issuer_serial(rid.chosen, "recipient")]
        return [key_entity("recipient", "key-id", rid.chosen.native)]
    if kind == "kari":
        out = []
        for rek in value["recipient_encrypted_keys"]:
            rid = rek["rid"]
            if rid.name == "issuer_and_serial_number":
                out.append(from_issuer_serial(rid.chosen, "recipient"))
            else:
                out.append(key_entity("recipient", "key-id",
                                      rid.chosen["subject_key_identifier"].native))
        return out
    if kind == "kekri":
        return [key_entity("recipient", "shared-key",
                           value["kekid"]["key_identifier"].native)]
    if kind == "pwri":
        return [{"role": "recipient", "id": "password"}]
    return [{"role": "recipient", "id": "other", "oid": value["ori_type"].dotted}]


def elements(data):
    """The DER elements of |data|, as bytes, with a SET's elements after
    it: the values of an attribute read without asn1crypto's idea of their
    types. |data| is a value's .contents, as it came: asn1crypto's dump()
    encodes anew a value whose length ends in the byte 0x80 (it takes such a
    header for an indefinite length), and its TeletexString encoder fails on
    characters its decoder reads."""
    out = []
    while data:
        info = parser.parse(data, strict=False)
        size = len(info[3]) + len(info[4]) + len(info[5])
        out.append(data[:size])
        if info[2] == 17 and info[1] == 1:
            out += elements(info[4])
        data = data[size:]
    return out


def carried_certificates(field, top):
    """The certificates of a SignedData's certificates |field| that came in
    DER in the message |top|, each as (certificate, issuer, serial): the
    issuer's Name and the serial's contents as they are, read without
    asn1crypto's dump(), which encodes anew what it should keep."""
    if isinstance(field, core.Void):
        return []
    out = []
    for raw in elements(field.contents):
        if raw[:1] != b"\x30" or raw not in top:
            continue
        tbs = elements(parser.parse(raw)[4])[0]
        fields = elements(parser.parse(tbs)[4])
        if fields[0][:1] == b"\xa0":  # the version
            fields = fields[1:]
        out.append((x509.Certificate.load(raw), fields[2], parser.parse(fields[0])[4]))
    return out


def signed_by(si, carried):
    """The person the certificate the SignerInfo |si| names is, as a list
    of one entity, or none where the message does not carry it."""
    sid = si["sid"]
    if sid.name == "issuer_and_serial_number":
        issuer, number = elements(sid.chosen.contents)[:2]
        serial = parser.parse(number)[4]
        found = [c for c, i, n in carried if i == issuer and n == serial]
        named = {"id": "issuer-serial", "serial": hexed(serial)}
    else:
        key = sid.chosen.native
        found = [c for c, _, _ in carried if c.key_identifier == key]
        named = {"id": "key-id", "key_id": hexed(key)}
    if not found:
        return []
    name = email = ""
    for rdn in found[0].subject.chosen:
        for atv in rdn:
            if atv["type"].dotted == "2.5.4.3":
                name = atv["value"].native
            elif atv["type"].dotted == "1.2.840.113549.1.9.1" and not email:
                email = atv["value"].native
    for general in (found[0].subject_alt_name_value or []) if not email else []:
        if general.name == "rfc822_name":
            email = general.native
            break
    return [dict(named, role="signed_by", name=name, email=email)]


def signer_entities(si):
    sid = si["sid"]
    if sid.name == "issuer_and_serial_number":
        out = [from_issuer_serial(sid.chosen, "signer")]
    else:
        out = [key_entity("signer", "key-id", sid.chosen.native)]
    attrs = si["signed_attrs"]
    if isinstance(attrs, core.Void):
        return out
    for attr in attrs:
        dotted = attr["type"].dotted
        if dotted not in (KEYPREF, KEYPREF_MS):
            continue
        for raw in elements(attr.contents)[2:]:
            if dotted == KEYPREF and raw[0] == 0x82:
                # subjectAltKeyIdentifier [2] IMPLICIT OCTET STRING, which
                # asn1crypto reads as a public key.
                out.append(key_entity("prefers", "key-id", parser.parse(raw)[4]))
            elif dotted == KEYPREF:
                pref = cms.SMIMEEncryptionKeyPreference.load(raw)
                if pref.name == "issuer_and_serial_number":
                    out.append(from_issuer_serial(pref.chosen, "prefers"))
                elif pref.name == "recipientKeyId":
                    out.append(key_entity("prefers", "key-id",
                                          pref.chosen["subjectKeyIdentifier"].native))
                else:
                    out.append(key_entity("prefers", "key-id", pref.chosen.native))
            elif dotted == KEYPREF_MS:
                out.append(from_issuer_serial(cms.IssuerAndSerialNumber.load(raw),
                                              "prefers"))
    return out


# ------------------------------------------------------------ mail

BASE64_LINE = re.compile(r"^[A-Za-z0-9+/]+={0,2}$")
PEM = re.compile(r"-----BEGIN (PKCS7|CMS)-----\s*\n(.*?)-----END \1-----", re.S)


def pasted_entities(text):
    """A CMS message pasted into text: in PEM armour, else the run of base64
    lines from the first line at which it decodes to CMS (a line before
    it, such as a checksum, may be base64 too)."""
    found = []
    for m in PEM.finditer(text):
        found.append(cms_entities(base64.b64decode(re.sub(r"\s", "", m.group(2)))))
    if found:
        return [e for f in found for e in f]
    lines = [line.strip() for line in text.splitlines()]
    i = 0
    while i < len(lines):
        if not BASE64_LINE.match(lines[i]):
            i += 1
            continue
        j = i
        while j < len(lines) and BASE64_LINE.match(lines[j]):
            j += 1
        for start in range(i, j):
            try:
                data = base64.b64decode("".join(lines[start:j]), validate=True)
                found.append(cms_entities(data))
                break
            except (ValueError, binascii.Error, TypeError, KeyError):
                continue
        i = j
    return [e for f in found for e in f]


def message_entities(msg):
    out = []
    for part in walk(msg):
        ctype = part.get_content_type()
        filename = (part.get_filename() or part.get_param("name") or "").lower()
        if ctype in PKCS7_TYPES or filename.endswith(CMS_NAMES):
            out += cms_entities(part.get_payload(decode=True))
        elif filename.endswith(".eml") or ctype == "message/rfc822":
            out += message_entities(email.message_from_bytes(part.get_payload(decode=True)))
    return out


def walk(msg):
    """The leaves of a message, through multiparts and enclosed mails."""
    if msg.is_multipart():
        for sub in msg.get_payload():
            yield from walk(sub)
    else:
        yield msg


def expected(path, kind):
    """The entities of each message of the input at |path|."""
    data = open(path, "rb").read()
    if kind == ".mbox":
        box = mailbox.mbox(path, create=False)
        return [message_entities(email.message_from_bytes(box.get_bytes(key)))
                for key in box.iterkeys()]
    if kind == ".txt":
        return [pasted_entities(data.decode("ascii"))]
    if kind == ".eml":
        return [message_entities(email.message_from_bytes(data))]
    if kind in (".pem", ".b64"):
        text = re.sub(rb"-----[A-Z0-9 ]+-----", b"", data)
        data = base64.b64decode(re.sub(rb"\s", b"", text))
    return [cms_entities(data)]
