#!/usr/bin/env python3
# SPDX-License-Identifier: MIT
# Seeded generator of mail and CMS inputs for the oracle test (check.py):
# MIME trees (boundaries short, long and in RFC 2231 form, nesting 1 to 70
# deep, base64 of several line widths, quoted-printable, binary, parts named
# only by their disposition, forwarded mails, pasted PEM and base64, mbox
# files) around CMS messages of many shapes (every RecipientInfo type, odd
# issuer names and serials, odd OIDs, signers and their encryption key
# preferences, BER forms). The CMS is written by hand, byte by byte, so that
# the parser that reads it back (asn1crypto, in oracle.py) shares no code
# with what wrote it. The encrypted content and signatures are random bytes:
# only the structure matters.
#
# Every random choice that gives an input a shape of note is tagged with a
# feature name; a case lists the features it has. A feature in KNOWN_GAPS is
# one recipscan-mail does not read right today: the CI run does not make it.
#
#   generate.py OUT_DIR [--cases N] [--seed S] [--maildir DIR] [--all-features]
#
# writes the inputs to OUT_DIR/inputs, a manifest of their features to
# OUT_DIR/manifest.json and, with --maildir, each mail (an .eml, or a
# message of an mbox) as a message of the Maildir DIR too.
import argparse
import base64
import hashlib
import json
import os
import random
import sys
import uuid

# The shapes recipscan-mail misreads today. The CI run leaves them out; empty
# a line here when its fix lands, and the run then covers it. check.py
# --probe lists which features fail.
KNOWN_GAPS = {
}

ALL_FEATURES = """
 boundary-quoted boundary-unquoted boundary-70 boundary-long boundary-2231
 nest-shallow nest-deep nest-over-64 multipart-signed
 cte-base64 cte-qp cte-binary b64-wide-first b64-odd-width crlf
 type-pkcs7-mime type-x-pkcs7-mime type-pkcs7-signature type-octet-stream
 type-untyped filename-2231 forward-rfc822 forward-eml-b64 pasted-pem pasted-b64
 checksum-line mbox mbox-from-body file-der file-pem file-b64 file-eml
 enveloped authenveloped authdata signed signed-wraps-enveloped
 signed-wraps-bare signed-wraps-mime several-parts
 ktri-ias ktri-skid kari kari-skid kekri pwri ori ori-big-arc oid-long
 name-printable name-utf8 name-bmp name-teletex name-ia5 name-specials
 name-unknown-attr rdn-multi rdn-empty name-long name-huge signer-name-0x13
 printable-80 serial-long serial-negative many-recipients
 signer-ias signer-skid keypref keypref-ms keypref-skid signer-cert
 signer-cert-other
 ber-indef ber-octets ber-skid content-large
""".split()


# ---------------------------------------------------------------- random

class Rng:
    """A random stream per decision: the draws for one named choice do not
    depend on what other choices drew, so that leaving a feature out of a
    case changes that choice only (the failure minimizer relies on it)."""

    def __init__(self, key, enabled, forced=()):
        self.key = key
        self.enabled = enabled
        self.forced = set(forced or ())
        self.features = set()
        self.counts = {}

    def stream(self, name):
        n = self.counts.get(name, 0)
        self.counts[name] = n + 1
        digest = hashlib.sha256(f"{self.key}/{name}/{n}".encode()).digest()
        return random.Random(int.from_bytes(digest[:16], "big"))

    def choose(self, name, options):
        """options: (feature or None, weight, value); returns a value whose
        feature is enabled, and notes the feature. A forced feature wins."""
        r = self.stream(name)
        allowed = [o for o in options if o[0] is None or o[0] in self.enabled]
        if any(o[0] in self.forced and o[1] for o in allowed):
            allowed = [o for o in allowed if o[0] in self.forced]
        if not sum(o[1] for o in allowed):
            # Every shape of this choice left out (while minimizing): the
            # first that can be, a known gap last.
            possible = [o for o in options if o[1]]
            allowed = [min(possible, key=lambda o: o[0] in KNOWN_GAPS)]
        total = sum(o[1] for o in allowed)
        x = r.random() * total
        for feature, weight, value in allowed:
            x -= weight
            if x < 0:
                break
        if feature:
            self.features.add(feature)
        return value

    def maybe(self, name, feature, p):
        """True, noting |feature|, with probability p if it is enabled."""
        if feature not in self.enabled:
            return False
        if feature in self.forced or self.stream(name).random() < p:
            self.features.add(feature)
            return True
        return False

    def rand(self, name):
        return self.stream(name)


# ---------------------------------------------------------------- DER

def length(n):
    if n < 0x80:
        return bytes([n])
    b = n.to_bytes((n.bit_length() + 7) // 8, "big")
    return bytes([0x80 | len(b)]) + b


def tlv(tag, *parts):
    body = b"".join(parts)
    return bytes([tag]) + length(len(body)) + body


def seq(*parts):
    return tlv(0x30, *parts)


def der_set(*parts):
    return tlv(0x31, *sorted(parts))


def ctx(n, *parts, constructed=True):
    return tlv((0xA0 if constructed else 0x80) | n, *parts)


def integer(value):
    if isinstance(value, bytes):
        return tlv(0x02, value)
    n = (value.bit_length() + 8) // 8
    return tlv(0x02, value.to_bytes(n, "big", signed=True))


def octets(data):
    return tlv(0x04, data)


def oid(dotted):
    arcs = [int(a) for a in dotted.split(".")]
    first = [arcs[0] * 40 + arcs[1]] + arcs[2:]
    out = bytearray()
    for arc in first:
        chunk = [arc & 0x7F]
        arc >>= 7
        while arc:
            chunk.append(0x80 | (arc & 0x7F))
            arc >>= 7
        out += bytes(reversed(chunk))
    return tlv(0x06, bytes(out))


def alg(dotted, params=b"\x05\x00"):
    return seq(oid(dotted), params)


DATA = "1.2.840.113549.1.7.1"
SIGNED = "1.2.840.113549.1.7.2"
ENVELOPED = "1.2.840.113549.1.7.3"
AUTHDATA = "1.2.840.113549.1.9.16.1.2"
AUTHENV = "1.2.840.113549.1.9.16.1.23"
KEYPREF = "1.2.840.113549.1.9.16.2.11"
KEYPREF_MS = "1.3.6.1.4.1.311.16.4"


# ---------------------------------------------------------------- BER

def parse_der(data, pos=0, end=None):
    """Splits DER into (tag, children or bytes) nodes."""
    end = len(data) if end is None else end
    nodes = []
    while pos < end:
        tag = data[pos]
        n = data[pos + 1]
        pos += 2
        if n & 0x80:
            k = n & 0x7F
            n = int.from_bytes(data[pos:pos + k], "big")
            pos += k
        body = data[pos:pos + n]
        if tag & 0x20:
            nodes.append((tag, parse_der(data, pos, pos + n)))
        else:
            nodes.append((tag, body))
        pos += n
    return nodes


def to_ber(nodes, r, indef, split, skid):
    """Writes the nodes back in BER: constructed ones of indefinite length
    (probability indef), OCTET STRINGs and [0] IMPLICIT ones (encrypted
    content, key identifiers) over 8 bytes split into constructed chunks
    (probability split; skid: the key identifiers always)."""
    out = bytearray()
    for tag, body in nodes:
        if isinstance(body, list):
            inner = to_ber(body, r, indef, split, skid)
            if r.random() < indef:
                out += bytes([tag, 0x80]) + inner + b"\0\0"
            else:
                out += bytes([tag]) + length(len(inner)) + inner
            continue
        # [0] IMPLICIT OCTET STRING: the encrypted content (over 40
        # bytes), or a subject key identifier (40 at most).
        content = tag == 0x04 or (tag == 0x80 and len(body) > 40)
        key = tag == 0x80 and len(body) <= 40
        if len(body) > 8 and ((content and r.random() < split) or (key and skid)):
            chunks = []
            pos = 0
            while pos < len(body):
                step = r.randint(1, max(1, len(body) // 2))
                chunks.append(tlv(0x04, body[pos:pos + step]))
                pos += step
            inner = b"".join(chunks)
            ctag = tag | 0x20
            if r.random() < indef:
                out += bytes([ctag, 0x80]) + inner + b"\0\0"
            else:
                out += bytes([ctag]) + length(len(inner)) + inner
            continue
        out += bytes([tag]) + length(len(body)) + body
    return bytes(out)


# ---------------------------------------------------------------- names

PRINTABLE = ("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789"
             " '()+,-./:=?")
PLAIN = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789 -."
UNICODE = "äöüßéèçñøåÆŒ日本語中文한국어Ελληνικάкириллица"
LATIN1 = "äöüßéèçñøåÆ"
ATTRS = {  # short name: OID
    "CN": "2.5.4.3", "O": "2.5.4.10", "OU": "2.5.4.11", "L": "2.5.4.7",
    "ST": "2.5.4.8", "title": "2.5.4.12", "serialNumber": "2.5.4.5",
}


def text_value(r, size, alphabet):
    s = "".join(r.choice(alphabet) for _ in range(size))
    return s.strip() or "X"


def string_value(tag, text):
    if tag == 0x13 or tag == 0x16:
        return tlv(tag, text.encode("ascii"))
    if tag == 0x0C:
        return tlv(tag, text.encode("utf-8"))
    if tag == 0x1E:
        return tlv(tag, text.encode("utf-16-be"))
    if tag == 0x14:
        return tlv(tag, text.encode("latin-1"))
    raise ValueError(tag)


def make_name(R, where, signer=False):
    """An issuer Name: a few RDNs, and a last value whose type decides
    whether the report can show it."""
    r = R.rand(where + "/name")
    specials = R.maybe(where + "/specials", "name-specials", 0.15)
    alphabet = PRINTABLE if specials else PLAIN
    rdns = [der_set(seq(oid("2.5.4.6"), string_value(0x13, r.choice(
        ["DE", "NL", "JP", "US", "FR"]))))]
    for _ in range(r.randint(0, 3)):
        rdns.append(der_set(seq(oid(ATTRS[r.choice(["O", "OU", "L", "ST"])]),
                                string_value(0x13, text_value(
                                    r, r.randint(1, 30), alphabet)))))
    if R.maybe(where + "/multi", "rdn-multi", 0.15):
        rdns.append(der_set(
            seq(oid(ATTRS["OU"]), string_value(0x13, text_value(r, 8, PLAIN))),
            seq(oid(ATTRS["title"]), string_value(0x0C, text_value(r, 6, PLAIN)))))
    if R.maybe(where + "/unknown", "name-unknown-attr", 0.1):
        rdns.append(der_set(seq(oid("1.3.6.1.4.1.99999.%d" % r.randint(1, 99)),
                                string_value(0x0C, text_value(r, 5, PLAIN)))))
    if R.maybe(where + "/empty", "rdn-empty", 0.05):
        rdns.insert(r.randint(1, len(rdns)), tlv(0x31))
    size = R.choose(where + "/size", [
        (None, 10, None), ("name-long", 1, 1100), ("name-huge", 1, 4300)])
    while size and sum(map(len, rdns)) < size:
        rdns.append(der_set(seq(oid(ATTRS["OU"]), string_value(
            0x13, text_value(r, r.randint(50, 64), PLAIN)))))
    kind = R.choose(where + "/type", [
        ("name-printable", 10, 0x13), ("name-utf8", 3, 0x0C),
        ("name-bmp", 2, 0x1E), ("name-teletex", 2, 0x14),
        ("name-ia5", 1, 0x16), ("printable-80", 1, "long")])
    attr = ATTRS["CN"]
    if signer or r.random() < 0.2:
        attr = R.choose(where + "/attr", [
            (None, 5, attr), ("signer-name-0x13", 1, "2.5.4.19")])
    if kind == "long":
        value = string_value(0x13, text_value(r, r.randint(80, 120), PLAIN))
    elif kind == 0x16:
        value = string_value(0x16, "ca%d@example.org" % r.randint(1, 999))
        attr = "1.2.840.113549.1.9.1"
    else:
        alpha = alphabet if kind == 0x13 else (
            alphabet + LATIN1 if kind == 0x14 else alphabet + UNICODE)
        value = string_value(kind, text_value(r, r.randint(1, 40), alpha))
    rdns.append(der_set(seq(oid(attr), value)))
    return seq(*rdns)


def make_serial(R, where):
    r = R.rand(where + "/serial")
    kind = R.choose(where + "/serial-kind", [
        (None, 10, "plain"), ("serial-long", 1, "long"),
        ("serial-negative", 1, "negative")])
    if kind == "long":
        body = bytes([r.randint(1, 0x7F)]) + r.randbytes(r.randint(20, 30))
    elif kind == "negative":
        body = bytes([r.randint(0x80, 0xFF)]) + r.randbytes(r.randint(0, 15))
        if body[0] == 0xFF and len(body) > 1 and body[1] & 0x80:
            body = body[1:]
    else:
        body = bytes([r.randint(1, 0x7F)]) + r.randbytes(r.randint(0, 19))
        if r.random() < 0.3:  # high bit set: a leading 00 keeps it positive
            body = b"\0" + bytes([r.randint(0x80, 0xFF)]) + body[1:]
    return integer(body)


def issuer_serial(R, where, signer=False):
    return seq(make_name(R, where, signer), make_serial(R, where))


def key_id(R, where):
    r = R.rand(where + "/kid")
    return r.randbytes(r.choice([20, 20, 20, 8, 32]))


# ---------------------------------------------------------------- CMS

def big_arc_oid(R, where):
    r = R.rand(where + "/oid")
    kind = R.choose(where + "/oid-kind", [
        (None, 4, "small"), ("ori-big-arc", 2, "uuid"), ("oid-long", 1, "long")])
    if kind == "uuid":
        return "2.25.%d" % uuid.UUID(bytes=r.randbytes(16), version=4).int
    if kind == "long":
        arcs = [str(r.randint(1, 2 ** 63 - 1)) for _ in range(8)]
        return "1.3.6.1.4.1." + ".".join(arcs)
    return "1.3.6.1.4.1.%d.%d.%d" % (r.randint(1, 60000), r.randint(0, 99),
                                     r.randint(0, 9))


def recipient_info(R, where):
    r = R.rand(where + "/ri")
    kind = R.choose(where + "/ri-kind", [
        ("ktri-ias", 8, "ktri-ias"), ("ktri-skid", 2, "ktri-skid"),
        ("kari", 2, "kari"), ("kekri", 1, "kekri"), ("pwri", 1, "pwri"),
        ("ori", 1, "ori")])
    key = r.randbytes(r.choice([128, 256, 40]))
    if kind == "ktri-ias":
        return seq(integer(0), issuer_serial(R, where),
                   alg("1.2.840.113549.1.1.1"), octets(key))
    if kind == "ktri-skid":
        return seq(integer(2), ctx(0, key_id(R, where), constructed=False),
                   alg("1.2.840.113549.1.1.1"), octets(key))
    if kind == "kari":
        keys = []
        for i in range(r.randint(1, 3)):
            w = "%s/rek%d" % (where, i)
            if R.maybe(w + "/skid", "kari-skid", 0.3):
                rid = ctx(0, octets(key_id(R, w)))
            else:
                rid = issuer_serial(R, w)
            keys.append(seq(rid, octets(r.randbytes(40))))
        originator = ctx(0, ctx(1, alg("1.2.840.10045.2.1", oid("1.2.840.10045.3.1.7")),
                                tlv(0x03, b"\0\x04" + r.randbytes(64))))
        return ctx(1, integer(3), originator,
                   alg("1.3.132.1.11.1", alg("2.16.840.1.101.3.4.1.45", b"")),
                   seq(*keys))
    if kind == "kekri":
        return ctx(2, integer(4), seq(octets(key_id(R, where))),
                   alg("2.16.840.1.101.3.4.1.45", b""), octets(r.randbytes(40)))
    if kind == "pwri":
        kdf = ctx(0, oid("1.2.840.113549.1.5.12"),
                  seq(octets(r.randbytes(8)), integer(2048)))
        return ctx(3, integer(0), kdf,
                   alg("1.2.840.113549.1.9.16.3.9",
                       alg("2.16.840.1.101.3.4.1.42", octets(r.randbytes(16)))),
                   octets(r.randbytes(48)))
    return ctx(4, oid(big_arc_oid(R, where)), seq(octets(r.randbytes(24))))


def content_bytes(R, where):
    r = R.rand(where + "/content")
    if R.maybe(where + "/large", "content-large", 0.05):
        return r.randbytes(r.randint(20000, 70000))
    # Over 40 bytes: ber() tells it from a key identifier by its size.
    return r.randbytes(r.randint(48, 1500))


def enveloped(R, where):
    """A ContentInfo of enveloped, authenticated-enveloped or authenticated
    data."""
    return seq(*enveloped_parts(R, where))


def enveloped_parts(R, where):
    """(content type, [0] content) of a message with recipients."""
    r = R.rand(where + "/env")
    count = r.randint(1, 4)
    if R.maybe(where + "/many", "many-recipients", 0.05):
        count = r.randint(10, 40)
    infos = [recipient_info(R, "%s/r%d" % (where, i)) for i in range(count)]
    kind = R.choose(where + "/env-kind", [
        ("enveloped", 8, ENVELOPED), ("authenveloped", 1, AUTHENV),
        ("authdata", 1, AUTHDATA)])
    # A SET OF in the order written: the recipients' order is the sender's.
    infos = tlv(0x31, *infos)
    if kind == AUTHDATA:
        body = seq(integer(0), infos,
                   alg("1.2.840.113549.2.9"),  # hmacWithSHA256 (any MAC)
                   seq(oid(DATA), ctx(0, octets(content_bytes(R, where)))),
                   octets(r.randbytes(32)))
    elif kind == AUTHENV:
        gcm = alg("2.16.840.1.101.3.4.1.46", seq(octets(r.randbytes(12)), integer(16)))
        eci = seq(oid(DATA), gcm, ctx(0, content_bytes(R, where), constructed=False))
        body = seq(integer(0), infos, eci, octets(r.randbytes(16)))
    else:
        eci = seq(oid(DATA), alg("2.16.840.1.101.3.4.1.42", octets(r.randbytes(16))),
                  ctx(0, content_bytes(R, where), constructed=False))
        body = seq(integer(2), infos, eci)
    return oid(kind), ctx(0, body)


def signer_info(R, where):
    r = R.rand(where + "/si")
    if R.choose(where + "/sid", [("signer-ias", 4, True), ("signer-skid", 1, False)]):
        version, sid = 1, issuer_serial(R, where, signer=True)
    else:
        version, sid = 3, ctx(0, key_id(R, where), constructed=False)
    attrs = [seq(oid("1.2.840.113549.1.9.3"), der_set(oid(DATA))),
             seq(oid("1.2.840.113549.1.9.4"), der_set(octets(r.randbytes(32))))]
    if R.maybe(where + "/pref", "keypref", 0.3):
        # The certificate replies should be encrypted for: the signer's own
        # or another, named as a recipient is.
        w = where + "/pref"
        same = sid if version == 1 and r.random() < 0.3 else None
        if R.maybe(w + "/skid", "keypref-skid", 0.2):
            value = ctx(2, key_id(R, w), constructed=False)
        else:
            ias = same or issuer_serial(R, w)
            value = tlv(0xA0, _contents(ias))
        attrs.append(seq(oid(KEYPREF), der_set(value)))
        if R.maybe(w + "/ms", "keypref-ms", 0.5):
            attrs.append(seq(oid(KEYPREF_MS), der_set(same or issuer_serial(R, w + "/ms"))))
    return seq(integer(version), sid, alg("2.16.840.1.101.3.4.2.1"),
               tlv(0xA0, *sorted(attrs)), alg("1.2.840.113549.1.1.11"),
               octets(r.randbytes(256)))


def encode(node):
    """A node of parse_der in DER again."""
    tag, body = node
    if isinstance(body, list):
        return tlv(tag, *[encode(child) for child in body])
    return tlv(tag, body)


def certificate(R, where, issuer, serial, skid):
    """A certificate in DER (its signature random bytes) issued by the Name
    |issuer| with the INTEGER |serial| (both DER elements), with the subject
    key identifier |skid| if any: a person's, a common name and an e-mail
    address in the subject, in the alternative names, or none."""
    r = R.rand(where + "/cert")
    person = text_value(r, r.randint(1, 20), PLAIN)
    email = "%s@example.org" % text_value(r, r.randint(1, 12), "abcdefghijk")
    place = r.choice(["subject", "alt", "none"])
    rdns = [der_set(seq(oid("2.5.4.6"), string_value(0x13, "DE"))),
            der_set(seq(oid(ATTRS["CN"]), string_value(
                r.choice([0x13, 0x0C]), person)))]
    if place == "subject":
        rdns.append(der_set(seq(oid("1.2.840.113549.1.9.1"),
                                string_value(0x16, email))))
    extensions = []
    if skid:
        extensions.append(seq(oid("2.5.29.14"), octets(octets(skid))))
    if place == "alt":
        extensions.append(seq(oid("2.5.29.17"), octets(seq(
            tlv(0x82, b"host.example.org"), tlv(0x81, email.encode())))))
    key = seq(alg("1.2.840.10045.2.1", oid("1.2.840.10045.3.1.7")),
              tlv(0x03, b"\0\x04" + r.randbytes(64)))
    tbs = seq(ctx(0, integer(2)), serial, alg("1.2.840.10045.4.3.2", b""),
              issuer, seq(tlv(0x17, b"260101000000Z"), tlv(0x17, b"361231235959Z")),
              seq(*rdns), key, *([ctx(3, seq(*extensions))] if extensions else []))
    return seq(tbs, alg("1.2.840.10045.4.3.2", b""),
               tlv(0x03, b"\0" + r.randbytes(70)))


def signer_certificate(R, where, si):
    """The certificate the SignerInfo |si| names, or None where its issuer
    is one the reader does not keep (an empty RDN, which no certificate's
    name has; over 1000 bytes)."""
    sid = parse_der(si)[0][1][1]
    if sid[0] == 0x80:
        issuer = seq(der_set(seq(oid(ATTRS["CN"]), string_value(0x13, "Key CA"))))
        return certificate(R, where, issuer, make_serial(R, where + "/cert"), sid[1])
    issuer, serial = (encode(n) for n in sid[1])
    if len(issuer) > 1000 or any(rdn[1] == [] for rdn in sid[1][0][1]):
        return None
    return certificate(R, where, issuer, serial, None)


def _contents(element):
    """The contents of a DER element, without its tag and length."""
    n = element[1]
    skip = 2 + (n & 0x7F if n & 0x80 else 0)
    return element[skip:]


def signed(R, where, content=None, content_type=DATA, detached=False):
    r = R.rand(where + "/signed")
    R.features.add("signed")
    signers = [signer_info(R, "%s/s%d" % (where, i))
               for i in range(r.choice([1, 1, 1, 2]))]
    # The signers' certificates, as the message carries them, and one that
    # is no signer's.
    certs = []
    for i, si in enumerate(signers):
        w = "%s/s%d" % (where, i)
        if R.maybe(w + "/cert", "signer-cert", 0.5):
            cert = signer_certificate(R, w, si)
            if cert:
                certs.append(cert)
    if R.maybe(where + "/cert-other", "signer-cert-other", 0.1):
        w = where + "/cert-other"
        issuer = seq(der_set(seq(oid(ATTRS["CN"]), string_value(0x13, "Other CA"))))
        certs.insert(0, certificate(R, w, issuer, make_serial(R, w), key_id(R, w)))
    encap = [oid(content_type)]
    if not detached:
        encap.append(ctx(0, octets(content if content is not None
                                   else b"Hello.\r\n")))
    body = seq(integer(1), der_set(alg("2.16.840.1.101.3.4.2.1")),
               seq(*encap), *([ctx(0, *certs)] if certs else []),
               tlv(0x31, *signers))
    return seq(oid(SIGNED), ctx(0, body))


OIDS = {oid(o): o for o in (ENVELOPED, AUTHENV, AUTHDATA)}


def cms_message(R, where, allow_signed=True):
    """A CMS message, DER or BER."""
    kind = R.choose(where + "/cms", [
        (None, 6, "enveloped"), ("signed", 2 if allow_signed else 0, "signed"),
        ("signed-wraps-enveloped", 1 if allow_signed else 0, "wraps"),
        ("signed-wraps-bare", 1 if allow_signed else 0, "bare")])
    if kind == "enveloped":
        der = enveloped(R, where)
    elif kind == "signed":
        der = signed(R, where)
    elif kind == "wraps":
        # As openssl cms -sign makes it of an encrypted message: the
        # enveloped ContentInfo as the signed data.
        der = signed(R, where, enveloped(R, where + "/inner"))
    else:
        # As RFC 5652 nests them: the content type says what the signed
        # content is, and the content is the EnvelopedData itself.
        ctype, content = enveloped_parts(R, where + "/inner")
        der = signed(R, where, _contents(content), OIDS[ctype])
    return ber(R, where, der)


def ber(R, where, der):
    r = R.rand(where + "/ber")
    indef = R.maybe(where + "/indef", "ber-indef", 0.15)
    split = R.maybe(where + "/octets", "ber-octets", 0.1)
    skid = R.maybe(where + "/skid", "ber-skid", 0.05)
    if not (indef or split or skid):
        return der
    return to_ber(parse_der(der), r, 0.7 if indef else 0, 0.5 if split else 0, skid)


# ---------------------------------------------------------------- MIME

def b64_lines(R, where, data):
    text = base64.b64encode(data).decode()
    r = R.rand(where + "/b64")
    width = R.choose(where + "/width", [
        (None, 6, 76), (None, 3, 64), (None, 1, 72), (None, 1, 4 * r.randint(1, 19)),
        ("b64-odd-width", 1, r.randint(10, 75) | 1), ("b64-wide-first", 2, "wide")])
    lines = []
    if width == "wide":
        lines.append(text[:76])
        text = text[76:]
        width = r.choice([64, 68])
    lines += [text[i:i + width] for i in range(0, len(text), width)]
    return lines


BCHARS_TOKEN = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+_-."
BCHARS = BCHARS_TOKEN + "()',/:=?"


def boundary(R, where):
    r = R.rand(where + "/boundary")
    size = R.choose(where + "/bsize", [
        (None, 10, r.randint(1, 40)), ("boundary-70", 2, 70),
        ("boundary-long", 2, r.randint(77, 994))])
    form = R.choose(where + "/bform", [
        ("boundary-quoted", 5, "quoted"), ("boundary-unquoted", 3, "token"),
        ("boundary-2231", 2, "2231")])
    if size > 980 and form != "2231":
        # A header line holds 998 characters: longer ones need continuations.
        size = 980
    alphabet = BCHARS_TOKEN if form == "token" else BCHARS
    value = "".join(r.choice(alphabet) for _ in range(size))
    if form == "quoted":
        param = 'boundary="%s"' % value
    elif form == "token":
        param = "boundary=%s" % value
    elif r.random() < 0.4:
        pieces = [value[i:i + 60] for i in range(0, len(value), 60)]
        param = ";\r\n ".join('boundary*%d="%s"' % (i, p) for i, p in enumerate(pieces))
    elif r.random() < 0.5:
        # Continuations, the first in the charset form.
        pieces = [value[i:i + 60] for i in range(0, len(value), 60)]
        first = "".join(c if c in BCHARS_TOKEN else "%%%02X" % ord(c) for c in pieces[0])
        param = ";\r\n ".join(["boundary*0*=us-ascii'en'" + first] + [
            'boundary*%d="%s"' % (i, p) for i, p in enumerate(pieces) if i])
    else:
        encoded = "".join(c if c in BCHARS_TOKEN else "%%%02X" % ord(c) for c in value)
        param = "boundary*=us-ascii''" + encoded
    return value, param


class Part:
    """A MIME entity: header lines and a body, written with CRLF or LF."""

    def __init__(self, headers, body):
        self.headers = headers
        self.body = body  # bytes, or a list of Parts (multipart)

    def render(self, nl, boundary_value=None):
        out = bytearray()
        for h in self.headers:
            out += h.replace("\r\n", nl).encode("utf-8") + nl.encode()
        out += nl.encode()
        if isinstance(self.body, list):
            out += b"This is a multi-part message in MIME format." + nl.encode()
            for child in self.body:
                out += b"--" + self.boundary.encode() + nl.encode()
                out += child.render(nl)
                out += nl.encode()
            out += b"--" + self.boundary.encode() + b"--" + nl.encode()
        else:
            out += self.body.replace(b"\n", nl.encode()) if self.text else self.body
        return bytes(out)

    text = True
    boundary = None


def cms_part(R, where, der, nl):
    """A leaf that carries a CMS message, typed and encoded one of the ways
    mailers do."""
    r = R.rand(where + "/part")
    name = r.choice(["smime.p7m", "Smime.P7M", "message.p7m", "x.P7M"])
    if R.maybe(where + "/2231", "filename-2231", 0.1):
        # name and filename in RFC 2231 form, as some mailers write them.
        cut = r.randint(1, len(name) - 1)
        name_param = "name*=us-ascii''" + name
        file_param = 'filename*0="%s"; filename*1="%s"' % (name[:cut], name[cut:])
    else:
        name_param, file_param = 'name="%s"' % name, 'filename="%s"' % name
    is_signature = der[:40].find(bytes.fromhex("06092a864886f70d010702")) >= 0
    ctype = R.choose(where + "/type", [
        ("type-pkcs7-mime", 5,
         "application/pkcs7-mime; smime-type=enveloped-data;\r\n " + name_param),
        ("type-x-pkcs7-mime", 2, "application/x-pkcs7-mime; " + name_param),
        ("type-pkcs7-signature", 1 if is_signature else 0,
         'application/pkcs7-signature; name="smime.p7s"'),
        ("type-octet-stream", 2, "application/octet-stream; " + name_param),
        ("type-untyped", 1, None)])
    cte = R.choose(where + "/cte", [
        ("cte-base64", 8, "base64"), ("cte-qp", 1, "quoted-printable"),
        ("cte-binary", 1, "binary")])
    if cte == "binary" and der.endswith(b"\r"):
        # Its last CR would join the line end before the boundary, which
        # belongs to the boundary: no parser can tell.
        cte = "base64"
    headers = []
    if ctype:
        headers.append("Content-Type: " + ctype)
    headers.append("Content-Transfer-Encoding: " + cte)
    headers.append("Content-Disposition: attachment; " + file_param)
    if cte == "base64":
        body = "\n".join(b64_lines(R, where, der)).encode() + b"\n"
    elif cte == "quoted-printable":
        body = qp(der)
    else:
        body = der
    part = Part(headers, body)
    part.text = cte != "binary"
    return part


def qp(data):
    """Quoted-printable of binary data: line ends too are written as =0D
    and =0A, and lines end in soft breaks before 76 characters."""
    lines, line = [], ""
    for b in data:
        c = chr(b) if 33 <= b <= 126 and b != 61 else "=%02X" % b
        if len(line) + len(c) > 75:
            lines.append(line + "=")
            line = ""
        line += c
    lines.append(line)
    return ("\n".join(lines) + "\n").encode()


def text_part(R, where, text):
    return Part(["Content-Type: text/plain; charset=us-ascii",
                 "Content-Transfer-Encoding: 7bit"], text.encode())


def pasted(R, where, der):
    """Text with a CMS message pasted in, as PEM or bare base64, maybe after
    a checksum line, as a help-desk saves it from a ticket or a chat."""
    r = R.rand(where + "/pasted")
    pem = R.choose(where + "/paste", [("pasted-pem", 1, True), ("pasted-b64", 1, False)])
    text = base64.b64encode(der).decode()
    lines = [text[i:i + 64] for i in range(0, len(text), 64)]
    check = []
    if R.maybe(where + "/check", "checksum-line", 0.3):
        check = [r.randbytes(r.choice([20, 64])).hex()]
    if pem:
        label = r.choice(["PKCS7", "CMS"])
        block = check + ["-----BEGIN %s-----" % label] + lines + ["-----END %s-----" % label]
    else:
        block = check + lines
    body = "\n".join(["Hello,", "", "the message I could not open:", ""] + block +
                     ["", "Thanks."]) + "\n"
    return body.encode()


def mail_headers(R, where, n):
    r = R.rand(where + "/headers")
    return ["From: Sender %d <s%d@example.org>" % (n, r.randint(1, 99)),
            "To: rcpt@example.org",
            "Subject: case %s" % where,
            "Date: Sat, 12 Dec 2026 10:%02d:00 +0000" % r.randint(0, 59),
            "Message-ID: <%s@oracle.example>" % where.replace("/", "."),
            "MIME-Version: 1.0"]


def multipart(R, where, children, subtype="mixed", extra=""):
    value, param = boundary(R, where)
    part = Part(["Content-Type: multipart/%s;%s\r\n %s" % (subtype, extra, param)], children)
    part.boundary = value
    return part


def payload(R, where, nl, depth_left, above):
    """The body of a mail: one or more CMS carriers, plain text, forwards."""
    # A payload of its own multipart or mail is one level more.
    level = above + 1
    room = ((level <= SHALLOW or "nest-deep" in R.enabled)
            and (level <= DEEP or "nest-over-64" in R.enabled))
    inner = 1 if depth_left and room else 0
    kind = R.choose(where + "/payload", [
        (None, 6, "leaf"), ("multipart-signed", 2 if room else 0, "msigned"),
        ("forward-rfc822", inner, "rfc822"), ("forward-eml-b64", inner, "eml"),
        ("signed-wraps-mime", inner, "wrapmime")])
    if kind != "leaf" and level > DEEP:
        R.features.add("nest-over-64")
    elif kind != "leaf" and level > SHALLOW:
        R.features.add("nest-deep")
    if kind == "leaf":
        return cms_part(R, where, cms_message(R, where), nl)
    if kind == "msigned":
        sig = ber(R, where, signed(R, where, detached=True))
        signature = cms_part(R, where + "/sig", sig, nl)
        return multipart(R, where, [text_part(R, where, "Signed text.\n"), signature],
                         "signed", ' protocol="application/pkcs7-signature"; micalg=sha-256;')
    if kind == "wrapmime":
        inner = Part(["Content-Type: multipart/mixed; boundary=\"inner-%d\"" % depth_left],
                     [text_part(R, where, "Inside.\n"),
                      cms_part(R, where + "/in", cms_message(R, where + "/in", False), nl)])
        inner.boundary = "inner-%d" % depth_left
        der = ber(R, where, signed(R, where, inner.render("\r\n")))
        return cms_part(R, where + "/outer", der, nl)
    # The forwarded mail's multiparts nest below this one's.
    inner_mail = mail(R, where + "/fwd", nl, depth_left - 1, above + 1)
    if kind == "rfc822":
        part = Part(["Content-Type: message/rfc822",
                     'Content-Disposition: attachment; filename="fwd.eml"'], inner_mail)
        part.text = False
        return part
    text = base64.b64encode(inner_mail).decode()
    body = "\n".join(text[i:i + 76] for i in range(0, len(text), 76)).encode() + b"\n"
    return Part(['Content-Type: application/octet-stream; name="forwarded.eml"',
                 "Content-Transfer-Encoding: base64",
                 'Content-Disposition: attachment; filename="forwarded.eml"'], body)


SHALLOW, DEEP = 12, 64  # nesting levels read today; read at least


def mail(R, where, nl, depth_left=1, above=0):
    """A whole mail: headers, and a payload nested in multiparts, |above|
    levels below the top (in a forwarded mail)."""
    r = R.rand(where + "/mail")
    before = set(R.features)
    depth = R.choose(where + "/depth", [
        (None, 4, 0), ("nest-shallow", 6, r.randint(1, SHALLOW)),
        ("nest-deep", 1, r.randint(SHALLOW + 1, DEEP)),
        ("nest-over-64", 1, r.randint(DEEP + 1, DEEP + 6))])
    # Levels count from the top of the outermost mail: a shape left out
    # must not come back through a forward; and the depth's feature is
    # the one of the levels it ends at.
    R.features = before | (R.features - {"nest-deep", "nest-over-64"})
    if above + depth > DEEP and "nest-over-64" not in R.enabled:
        depth = max(0, DEEP - above)
    if SHALLOW < above + depth <= DEEP and "nest-deep" not in R.enabled:
        depth = max(0, SHALLOW - above)
    if above + depth > DEEP:
        R.features.add("nest-over-64")
    elif above + depth > SHALLOW:
        R.features.add("nest-deep")
    node = payload(R, where, nl, depth_left, above + depth)
    several = depth and R.maybe(where + "/several", "several-parts", 0.15)
    for level in range(depth):
        siblings = [node]
        if r.random() < 0.3:
            siblings.insert(r.randint(0, 1), text_part(R, where, "Level %d.\n" % level))
        if several and level == depth - 1:
            w = where + "/second"
            siblings.append(cms_part(R, w, cms_message(R, w), nl))
        node = multipart(R, "%s/level%d" % (where, level), siblings)
    headers = mail_headers(R, where, depth_left) + node.headers
    top = Part(headers, node.body)
    top.boundary = node.boundary
    top.text = node.text
    return top.render(nl)


# ---------------------------------------------------------------- cases

# The features a feature comes with, which a probe of it forces too.
NEEDS = {
    "keypref": ["signed"], "keypref-ms": ["signed", "keypref"],
    "keypref-skid": ["signed", "keypref"], "signer-ias": ["signed"],
    "signer-skid": ["signed"], "signer-name-0x13": ["signed", "signer-ias"],
    "kari-skid": ["kari"], "checksum-line": ["pasted-b64"],
    "mbox-from-body": ["mbox"], "ori-big-arc": ["ori"], "oid-long": ["ori"],
    "type-pkcs7-signature": ["multipart-signed"],
}


def make_case(seed, index, enabled, forced=()):
    """Case |index| of |seed|: (file name, bytes, features, mails), where
    mails are the messages of a mail file one by one (for a Maildir)."""
    R = Rng("%s/%d" % (seed, index), enabled, forced)
    where = "c%d" % index
    nl = "\r\n" if R.maybe(where + "/crlf", "crlf", 0.3) else "\n"
    kind = R.choose(where + "/file", [
        ("file-eml", 12, "eml"), ("mbox", 3, "mbox"), ("file-der", 2, "der"),
        ("file-pem", 1, "pem"), ("file-b64", 1, "b64"),
        ("pasted-pem", 1, "txt"), ("pasted-b64", 1, "txt")])
    if kind == "eml":
        data = mail(R, where, nl)
        mails = [data]
    elif kind == "mbox":
        r = R.rand(where + "/mbox")
        mails = []
        out = bytearray()
        for i in range(r.randint(2, 5)):
            w = "%s/m%d" % (where, i)
            if r.random() < 0.25:
                m = ("\n".join(mail_headers(R, w, 1)) + "\n\nNothing sealed.\n").encode()
            else:
                m = mail(R, w, "\n")
            # Lines that start with "From " in a text body, or after a
            # multipart's last part, which the mbox writes quoted (mboxrd).
            head = m.split(b"\n\n", 1)[0].lower()
            if (b"multipart/" in head or b"content-type" not in head) and R.maybe(
                    w + "/from", "mbox-from-body", 0.3):
                m += b"\nFrom the desk of the sender.\n>From here.\nFrom-line\n"
            mails.append(m)
            out += b"From s%d@example.org Sat Dec 12 10:%02d:00 2026\n" % (i, i)
            body = b"\n".join(b">" + line if line.lstrip(b">").startswith(b"From ") else line
                              for line in m.split(b"\n"))
            # The empty line before the next separator is the mbox's own.
            out += body + (b"" if body.endswith(b"\n") else b"\n") + b"\n"
        data = bytes(out)
    else:
        der = cms_message(R, where)
        mails = []
        if kind == "der":
            data = der
        elif kind == "txt":
            data = pasted(R, where, der)
        else:
            text = base64.b64encode(der).decode()
            lines = [text[i:i + 64] for i in range(0, len(text), 64)]
            if kind == "pem":
                lines = ["-----BEGIN PKCS7-----"] + lines + ["-----END PKCS7-----"]
            data = ("\n".join(lines) + "\n").encode()
    ext = {"eml": ".eml", "mbox": ".mbox", "der": ".p7m", "pem": ".pem", "b64": ".b64",
           "txt": ".txt"}[kind]
    return "case-%06d%s" % (index, ext), data, sorted(R.features), mails


def enabled_features(all_features=False, gaps=None):
    gaps = KNOWN_GAPS if gaps is None else gaps
    return set(ALL_FEATURES) if all_features else set(ALL_FEATURES) - set(gaps)


def write_corpus(out, seed, cases, enabled, maildir=None, start=0, forced=()):
    inputs = os.path.join(out, "inputs")
    os.makedirs(inputs, exist_ok=True)
    manifest = []
    if maildir:
        for sub in ("cur", "new", "tmp"):
            os.makedirs(os.path.join(maildir, sub), exist_ok=True)
    for index in range(start, start + cases):
        name, data, features, mails = make_case(seed, index, enabled, forced)
        with open(os.path.join(inputs, name), "wb") as f:
            f.write(data)
        entry = {"case": index, "file": "inputs/" + name, "features": features}
        if maildir:
            entry["maildir"] = []
            for i, m in enumerate(mails):
                mname = "%s.%d.oracle:2," % (name, i + 1)
                with open(os.path.join(maildir, "cur", mname), "wb") as f:
                    f.write(m)
                entry["maildir"].append(mname)
        manifest.append(entry)
    with open(os.path.join(out, "manifest.json"), "w", encoding="utf-8") as f:
        json.dump({"seed": seed, "cases": manifest}, f, indent=0)
    return manifest


def main():
    p = argparse.ArgumentParser(description="Writes the oracle test's inputs.")
    p.add_argument("out")
    p.add_argument("--cases", type=int, default=100)
    p.add_argument("--seed", default="1")
    p.add_argument("--start", type=int, default=0)
    p.add_argument("--maildir")
    p.add_argument("--all-features", action="store_true",
                   help="make the known gaps too")
    a = p.parse_args()
    write_corpus(a.out, a.seed, a.cases, enabled_features(a.all_features),
                 a.maildir, a.start)


if __name__ == "__main__":
    sys.exit(main())
