// SPDX-License-Identifier: MIT
// Which parts of a message to fetch, read from its BODYSTRUCTURE: the ones
// the mail reader would scan if it read the whole message, by the rule they
// share (unwrap/part_rule.h), at any depth of multiparts and enclosed mails
// (message/rfc822, message/global, the parts of a multipart/digest), which
// are followed inside. An attached *.eml file is fetched whole and read as
// the enclosed mail it is. Each part is named by its IMAP section ("1",
// "2.1", "3.1.2").
#ifndef RECIPSCAN_IMAP_BODY_STRUCTURE_H
#define RECIPSCAN_IMAP_BODY_STRUCTURE_H

#include <cstdint>
#include <string>
#include <vector>

#include "imap/response.h"

namespace recipscan::imap {

struct PartToFetch {
  std::string section;
  bool base64 = false;            // its transfer encoding is base64
  bool quoted_printable = false;  // or quoted-printable
  bool enclosed = false;          // an attached .eml: a mail to read whole
  std::uint64_t size = 0;  // in its transfer encoding, as the server says
};

// The most parts taken from one message; a crafted structure with more
// gives an error for the message.
inline constexpr std::size_t max_parts = 256;

// Multiparts nest up to as many levels as the mail reader keeps
// (unwrap/mail_reader.h); what lies deeper is not read, and the message
// says so.
inline constexpr std::size_t max_multipart_depth = 64;

// plan_parts appends the parts of the message whose BODYSTRUCTURE is |body|
// that can hold CMS to |out|, in message order, and sets |*too_deep| (if
// given) where multiparts nested deeper than max_multipart_depth were passed
// over. It returns false if the structure is malformed or holds more than
// max_parts of them.
bool plan_parts(const Value& body, std::vector<PartToFetch>& out,
                bool* too_deep = nullptr);

}  // namespace recipscan::imap

#endif  // RECIPSCAN_IMAP_BODY_STRUCTURE_H
