// SPDX-License-Identifier: MIT
// The one test of where a mailbox's messages begin, shared by the mail reader,
// which separates messages with it, and by the splitter that cuts a large
// mailbox for several workers, which may cut only where the reader would
// separate. A message begins at a "From " line that follows an empty line (or
// opens the mailbox) and goes on as mailbox writers write it: a sender, then
// a date. A body line such as "From the desk of ..." is not one, even after
// an empty line, and neither is a line longer than max_separator_line.
#ifndef RECIPSCAN_UNWRAP_MBOX_SEPARATOR_H
#define RECIPSCAN_UNWRAP_MBOX_SEPARATOR_H

#include <cstddef>
#include <cstdint>

namespace recipscan::unwrap_detail {

// The longest separator line, its line feed not counted: an envelope sender
// may be 256 bytes, and no mail line may pass 998 bytes and its CR LF.
inline constexpr std::size_t max_separator_line = 1000;

// is_separator reports whether the |size|-byte line at |line| (without its
// line feed; a final CR is allowed) separates messages, if it follows an
// empty line.
bool is_separator(const std::uint8_t* line, std::size_t size);

// Where a search for a message's start stands.
enum class SeparatorSearch : std::uint8_t {
  found,      // |at| is where the message starts
  none,       // none starts in the bytes given
  need_more,  // one may start at |at|, but its line runs past the bytes
};

// find_separator looks in the |size| bytes at |data| for the first line that
// starts at or after |from|, follows an empty line and is a separator, and
// sets |at| to its offset in |data|. The line before a candidate must lie in
// the bytes too: a line starting before offset 2 is judged only if |from| is
// 0 and |data| starts a line.
SeparatorSearch find_separator(const std::uint8_t* data, std::size_t size,
                               std::size_t from, std::size_t& at);

}  // namespace recipscan::unwrap_detail

#endif  // RECIPSCAN_UNWRAP_MBOX_SEPARATOR_H
