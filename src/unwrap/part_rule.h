// SPDX-License-Identifier: MIT
// Which MIME parts are worth reading: the one rule the mail reader, the .msg
// reader and the IMAP planner share, so that a part read from a file is read
// over IMAP too, and the other way round.
//
// A part is read as CMS if its type says so (application/pkcs7-mime or
// x-pkcs7-mime, a detached signature: application/pkcs7-signature or
// x-pkcs7-signature), or if its type says nothing of its content (no
// Content-Type, text/plain, which IMAP servers report for a part with none,
// or application/octet-stream) and its name or file name ends in .p7m, .p7s,
// .p7c or .p7z, in any case. A part is an enclosed mail if its type is
// message/rfc822 or message/global (a part of a multipart/digest with no
// Content-Type is one: the caller passes it as such), or if its type says
// nothing and it is named *.eml. Anything else is passed over; multiparts
// are for the caller to open.
#ifndef RECIPSCAN_UNWRAP_PART_RULE_H
#define RECIPSCAN_UNWRAP_PART_RULE_H

#include <cstdint>
#include <string_view>

namespace recipscan {

// What a Content-Type says about its entity.
enum class Media : std::uint8_t {
  untyped,       // no Content-Type
  other,         // a type of no interest
  plain_text,    // text/plain: what servers report for an untyped part
  multipart,     // multipart/*, but multipart/digest
  digest,        // multipart/digest: its parts are messages by default
  message,       // message/rfc822 or message/global: a mail within
  encrypted,     // application/pkcs7-mime or application/x-pkcs7-mime
  signature,     // application/pkcs7-signature or x-pkcs7-signature
  octet_stream,  // application/octet-stream
};

// media_of returns what the type |type| and subtype |subtype| are, in any
// case.
Media media_of(std::string_view type, std::string_view subtype);

// What a file name's extension says.
enum class NameKind : std::uint8_t { none, cms, mail };

// name_kind returns what the (end of the) file name |name| says, by its
// extension in any case: cms for .p7m, .p7s, .p7c and .p7z, mail for .eml.
NameKind name_kind(std::string_view name);

// What to do with a part.
enum class PartUse : std::uint8_t { skip, cms, enclosed };

// part_use decides for a part of type |media| whose Content-Type name
// parameter says |name| and whose Content-Disposition filename says
// |filename|.
PartUse part_use(Media media, NameKind name, NameKind filename);

}  // namespace recipscan

#endif  // RECIPSCAN_UNWRAP_PART_RULE_H
