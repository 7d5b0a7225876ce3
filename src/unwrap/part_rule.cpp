// SPDX-License-Identifier: MIT
#include "unwrap/part_rule.h"

#include "util/ascii.h"

namespace recipscan {

using util::ends_with_ignoring_case;
using util::equals_ignoring_case;

// Each test ignores case, and a known type with an unlisted subtype falls to other or multipart
// (message/partial is other, multipart/mixed is multipart); untyped never comes from here.
Media media_of(std::string_view type, std::string_view subtype) {
  if (equals_ignoring_case(type, "multipart")) {
    return equals_ignoring_case(subtype, "digest") ? Media::digest
                                                   : Media::multipart;
  }
  if (equals_ignoring_case(type, "message")) {
    return equals_ignoring_case(subtype, "rfc822") ||
                   equals_ignoring_case(subtype, "global")
               ? Media::message
               : Media::other;
  }
  if (equals_ignoring_case(type, "text")) {
    return equals_ignoring_case(subtype, "plain") ? Media::plain_text
                                                  : Media::other;
  }
  if (!equals_ignoring_case(type, "application")) return Media::other;
  // Only application types get this far.
  if (equals_ignoring_case(subtype, "pkcs7-mime") ||
      equals_ignoring_case(subtype, "x-pkcs7-mime")) {
    return Media::encrypted;
  }
  if (equals_ignoring_case(subtype, "pkcs7-signature") ||
      equals_ignoring_case(subtype, "x-pkcs7-signature")) {
    return Media::signature;
  }
  if (equals_ignoring_case(subtype, "octet-stream")) {
    return Media::octet_stream;
  }
  return Media::other;
}

NameKind name_kind(std::string_view name) {
  // Only the end of the name counts: "A.P7M" is cms, "a.p7m.txt" is none.
  for (const std::string_view extension : {".p7m", ".p7s", ".p7c", ".p7z"}) {
    if (ends_with_ignoring_case(name, extension)) return NameKind::cms;
  }
  if (ends_with_ignoring_case(name, ".eml")) return NameKind::mail;
  return NameKind::none;
}

// The name and the filename weigh alike, and cms is tried first: a name a.eml with a filename
// a.p7s gives cms.
PartUse part_use(Media media, NameKind name, NameKind filename) {
  switch (media) {
    case Media::encrypted:
    case Media::signature:
      return PartUse::cms;
    case Media::message:
      return PartUse::enclosed;
    case Media::untyped:
    case Media::plain_text:
    case Media::octet_stream:
      // A type that says nothing of the content: the name tells.
      if (name == NameKind::cms || filename == NameKind::cms) {
        return PartUse::cms;
      }
      if (name == NameKind::mail || filename == NameKind::mail) {
        return PartUse::enclosed;
      }
      return PartUse::skip;
    // A type that says something else, or a multipart the caller opens itself, is skipped whatever
    // the names say: a file named a.p7m but typed application/zip is passed over.
    case Media::other:
    case Media::multipart:
    case Media::digest:
      break;
  }
  return PartUse::skip;
}

}  // namespace recipscan
