// SPDX-License-Identifier: MIT
// Telling the kinds of input apart by their first bytes, whatever the file is
// called. Files with a signature of their own come first: an Outlook .msg
// (compound file), a ZIP (an Office document by the folder its parts are
// in), a PDF, an image. Then the text kinds, in an order
// that settles the ambiguous cases: a mailbox starts with a "From " line; a
// mail with a header field line (and every line up to the blank line that
// ends the header looks like one or continues one); PEM is text with a
// "-----BEGIN " line, and is a certificate or a PGP message if its labels say
// so; base64 is nothing but its alphabet, '=' and whitespace, or text with a
// line of base64 in it (pasted into a ticket). Then DER: a certificate, a
// PKCS #12 file and a certificates-only PKCS #7 (.p7b) are named, and
// anything else that starts with a SEQUENCE is a binary message, so that a
// message cut short is still scanned. What is left is text or unknown.
#ifndef RECIPSCAN_UNWRAP_SNIFF_H
#define RECIPSCAN_UNWRAP_SNIFF_H

#include <cstddef>
#include <cstdint>

#include "unwrap/unwrap.h"

namespace recipscan::unwrap_detail {

struct Sniffed {
  InputKind kind = InputKind::binary;
  FileType what = FileType::unknown;
  std::size_t skip = 0;    // bytes to pass over first: a UTF-8 byte order mark
  bool lead_text = false;  // base64: lines of text come before it
};

// sniff decides the kind of an input from its first |size| bytes at |data|:
// the whole input, or as much of it as the caller looks at (a fixed window).
// A byte order mark is skipped for the text kinds.
Sniffed sniff(const std::uint8_t* data, std::size_t size);

// der_kind reports whether the |size| bytes at |der| start a
// certificate, a PKCS #12 PFX or a signed-data ContentInfo with no content
// (certificates only), and which: InputKind::certificate, pkcs12, or binary
// for anything else.
InputKind der_kind(const std::uint8_t* der, std::size_t size);

}  // namespace recipscan::unwrap_detail

#endif  // RECIPSCAN_UNWRAP_SNIFF_H
