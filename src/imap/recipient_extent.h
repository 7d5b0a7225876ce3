// SPDX-License-Identifier: MIT
// How much of a CMS part names its recipients. In enveloped and
// authenticated-enveloped data the RecipientInfos come before the encrypted
// content, so once the bytes up to their end are in hand, the rest of the
// part (most of it, for a mail with attachments) names no one and need not
// be fetched. Signed data names its signers after its content, and anything
// else is scanned whole, as from a file. The part's first bytes are read
// with the one DER/BER cursor, each call anew, in time linear in them.
#ifndef RECIPSCAN_IMAP_RECIPIENT_EXTENT_H
#define RECIPSCAN_IMAP_RECIPIENT_EXTENT_H

#include <cstddef>
#include <cstdint>

#include "der/cursor.h"

namespace recipscan::imap {

enum class Extent : std::uint8_t {
  more,   // the bytes so far do not tell: fetch more
  done,   // the RecipientInfos end within the bytes so far
  whole,  // the part is to be read to its end
};

// recipients_extent reads |prefix|, the first bytes of a part (decoded),
// and says what is still needed; for Extent::done, |end| is the offset just
// past the RecipientInfos.
Extent recipients_extent(der::Bytes prefix, std::size_t& end);

}  // namespace recipscan::imap

#endif  // RECIPSCAN_IMAP_RECIPIENT_EXTENT_H
