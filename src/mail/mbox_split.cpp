// SPDX-License-Identifier: MIT
#include "mail/mbox_split.h"

#include <algorithm>
#include <memory>

#include "unwrap/mbox_separator.h"

namespace recipscan::mail {
namespace {

using unwrap_detail::find_separator;
using unwrap_detail::is_separator;
using unwrap_detail::max_separator_line;
using unwrap_detail::SeparatorSearch;

constexpr std::size_t window = std::size_t{64} << 10;
// A candidate is judged with the empty line before it ("\r\n" at most) and
// its "\nFrom ".
constexpr std::size_t before = 3;
static_assert(window > 2 * (max_separator_line + before + 8));

// first_message finds the first message that starts at or after |from|, and
// returns its offset, or 0 if there is none.
std::uint64_t first_message(const ByteSource& source, std::uint64_t size,
                            std::uint64_t from, std::uint8_t* buffer) {
  std::uint64_t at = from >= before ? from - before : 0;
  while (at < size) {
    bool failed = false;
    const std::size_t got = source.read_at(at, buffer, window, failed);
    if (failed || got == 0) return 0;
    const bool at_end = at + got >= size;
    const std::size_t start =
        from > at ? static_cast<std::size_t>(from - at) : 0;
    std::size_t found = 0;
    switch (find_separator(buffer, got, start, found)) {
      case SeparatorSearch::found:
        return at + found;
      case SeparatorSearch::need_more:
        // The line runs to the window's end: read it whole, unless that is
        // the file's end, where the reader judges the line as it stands.
        if (at_end) {
          return is_separator(buffer + found, got - found) ? at + found : 0;
        }
        if (found > before) {
          at += found - before;
          continue;
        }
        return 0;  // a window this short can only end the file
      case SeparatorSearch::none:
        if (at_end) return 0;
        // A candidate may straddle the windows: look again from before it.
        at += got - (before + 8);
        continue;
    }
  }
  return 0;
}

}  // namespace

std::vector<std::uint64_t> mailbox_cuts(const ByteSource& source,
                                        std::uint64_t size,
                                        std::uint64_t split_size) {
  std::vector<std::uint64_t> cuts;
  if (split_size == 0) return cuts;
  const auto buffer = std::make_unique<std::uint8_t[]>(window);
  std::uint64_t from = split_size;
  while (from + split_size / 2 < size) {
    const std::uint64_t cut = first_message(source, size, from, buffer.get());
    if (cut == 0) break;
    cuts.push_back(cut);
    from = std::max(cut, from) + split_size;
  }
  return cuts;
}

}  // namespace recipscan::mail
