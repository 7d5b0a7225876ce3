// SPDX-License-Identifier: MIT
// The portable tag search (see tag_finder.h for what a finder promises), the
// one every build has: the search on processors without a vector finder here,
// and the one the others are held against in the tests.
#ifndef RECIPSCAN_SCANNER_TAG_FINDER_PORTABLE_H
#define RECIPSCAN_SCANNER_TAG_FINDER_PORTABLE_H

#include <cstddef>
#include <cstdint>
#include <cstring>

#include "scanner/recipient_machine.h"

namespace recipscan::tag_search {

// PortableFinder leans on the C library, which vectorises memchr itself.
struct PortableFinder {
  static const std::uint8_t* find(const std::uint8_t* p,
                                  const std::uint8_t* end) {
    const void* hit = std::memchr(p, RecipientMachine::name_tag,
                                  static_cast<std::size_t>(end - p));
    return hit != nullptr ? static_cast<const std::uint8_t*>(hit) : end;
  }
};

}  // namespace recipscan::tag_search

#endif  // RECIPSCAN_SCANNER_TAG_FINDER_PORTABLE_H
