// SPDX-License-Identifier: MIT
// Telling the kinds of input apart by their first bytes, whatever the file is
// called. A compound file (an Outlook .msg file) starts with its signature.
// The order of the tests settles the ambiguous cases: a mailbox starts with a
// "From " line; a mail with a header field line (and every line
// up to the blank line that ends the header looks like one or continues one);
// PEM is text with a "-----BEGIN " line; bare base64 is nothing but its
// alphabet, '=' and whitespace; everything else is binary.
#ifndef RECIPSCAN_UNWRAP_SNIFF_H
#define RECIPSCAN_UNWRAP_SNIFF_H

#include <cstddef>
#include <cstdint>

#include "unwrap/unwrap.h"

namespace recipscan::unwrap_detail {

struct Sniffed {
  InputKind kind = InputKind::binary;
  std::size_t skip = 0;  // bytes to pass over first: a UTF-8 byte order mark
};

// sniff decides the kind of an input from its first |size| bytes at |data|:
// the whole input, or as much of it as the caller looks at (a fixed window).
// A byte order mark is skipped for every kind but binary.
Sniffed sniff(const std::uint8_t* data, std::size_t size);

}  // namespace recipscan::unwrap_detail

#endif  // RECIPSCAN_UNWRAP_SNIFF_H
