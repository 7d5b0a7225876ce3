// SPDX-License-Identifier: MIT
#include "session/ber_stream.h"

#include <algorithm>

#include "der/cursor.h"

namespace recipscan {
namespace {

// No real message comes near this; it keeps every end offset from
// overflowing.
constexpr std::uint64_t max_length = std::uint64_t{1} << 56;

}  // namespace

// Each call advances step by one byte. After a true return step is back at tag, so the same object
// reads the next header, and that header's first byte clears tag, length and indefinite.
bool BerHeader::byte(std::uint8_t b, bool& bad) {
  switch (step) {
    case Step::tag:
      tag = b;
      tag_size = 1;
      length = 0;
      indefinite = false;
      // Low five bits all set mark a high tag number, carried in the following bytes, where a set
      // top bit says another byte follows; tag_size counts the first byte too.
      step = (b & 0x1F) == 0x1F ? Step::tag_more : Step::length;
      return false;
    case Step::tag_more:
      // Tag numbers of more than four bytes occur in no CMS message.
      if (++tag_size > 5) {
        bad = true;
        return false;
      }
      if ((b & 0x80) == 0) step = Step::length;
      return false;
    case Step::length:
      step = Step::tag;
      if (b < 0x80) {
        length = b;
        return true;
      }
      if (b == 0x80) {
        indefinite = true;
        return true;
      }
      // In the long form the low seven bits count the length bytes; more than eight cannot fit in
      // 64 bits, so 0x89 and above are refused.
      if ((b & 0x7F) > 8) {
        bad = true;
        return false;
      }
      length_left = static_cast<std::uint8_t>(b & 0x7F);
      step = Step::length_more;
      return false;
    case Step::length_more:
      if (length >= max_length) {  // the next shift would lose bits
        bad = true;
        return false;
      }
      // Length bytes are big-endian: 0x82 0x01 0x00 gives 256 over two calls, the second returning
      // true.
      length = length << 8 | b;
      if (--length_left != 0) return false;
      step = Step::tag;
      return true;
  }
  return false;
}

// A definite element is passed over by counting left down to zero; an indefinite one starts among
// its contents' headers, with one level open.
void BerExtent::begin(std::uint64_t length, bool indefinite) {
  header = BerHeader();
  in_header = indefinite;
  open = indefinite ? 1 : 0;
  left = indefinite ? 0 : length;
}

std::size_t BerExtent::take(const std::uint8_t* data, std::size_t size,
                            bool& done, bool& bad) {
  std::size_t i = 0;
  while (i < size) {
    // When left reaches zero the element is done unless an indefinite level is still open, in
    // which case the next header is read. A definite element of length 0 returns 0 with done on
    // the first call that has any data.
    if (!in_header) {
      const auto n =
          static_cast<std::size_t>(std::min<std::uint64_t>(left, size - i));
      i += n;
      left -= n;
      if (left != 0) continue;
      if (open == 0) {
        done = true;
        return i;
      }
      in_header = true;
      continue;
    }
    const std::uint8_t b = data[i];
    ++i;
    if (!header.byte(b, bad)) {
      if (bad) return i;
      continue;
    }
    // Headers are read only while open is nonzero, so this decrement cannot wrap; reaching zero
    // closes the element that begin started.
    if (header.tag == tag_end_of_contents && header.tag_size == 1) {
      if (header.indefinite || header.length != 0) {
        bad = true;
        return i;
      }
      if (--open == 0) {
        done = true;
        return i;
      }
      continue;
    }
    // A nested indefinite element must be constructed, and it deepens the count, up to max_depth.
    if (header.indefinite) {
      if ((header.tag & der::constructed) == 0 || open == max_depth) {
        bad = true;
        return i;
      }
      ++open;
      continue;
    }
    // A definite child inside an indefinite level is passed over; the loop then comes back to
    // headers because open is still nonzero.
    left = header.length;
    in_header = left == 0;  // an empty element: the next header follows
  }
  return i;
}

}  // namespace recipscan
