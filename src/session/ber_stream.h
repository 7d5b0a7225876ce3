// SPDX-License-Identifier: MIT
// Following BER as it streams by, in blocks of any size, without holding it:
// BerHeader reads one TLV header a byte at a time, and BerExtent passes over
// the contents of one element whose header was read, a byte at a time inside
// indefinite lengths (whose end-of-contents octets it must find) and in bulk
// elsewhere. The readers of a part's RecipientInfos and SignerInfos walk the
// structure with them; their memory is the object.
#ifndef RECIPSCAN_SESSION_BER_STREAM_H
#define RECIPSCAN_SESSION_BER_STREAM_H

#include <cstddef>
#include <cstdint>

namespace recipscan {

// The end-of-contents octets' tag.
inline constexpr std::uint8_t tag_end_of_contents = 0x00;

struct BerHeader {
  enum class Step : std::uint8_t { tag, tag_more, length, length_more };
  // byte reads |b| and returns true once the header is whole; |bad| is set
  // for a header no CMS element has.
  bool byte(std::uint8_t b, bool& bad);
  // end_of_contents tells whether the header read is end-of-contents octets.
  bool end_of_contents() const {
    return tag == tag_end_of_contents && tag_size == 1 && !indefinite &&
           length == 0;
  }
  Step step = Step::tag;
  std::uint8_t tag = 0;
  std::uint8_t tag_size = 0;
  std::uint8_t length_left = 0;
  bool indefinite = false;
  std::uint64_t length = 0;
};

struct BerExtent {
  // The deepest nesting of indefinite lengths followed inside an element.
  static constexpr std::uint32_t max_depth = 32;
  // begin starts after a header of |length| (|indefinite|).
  void begin(std::uint64_t length, bool indefinite);
  // take reads up to |size| bytes and returns how many belong to the
  // element; |done| is set after its last one, |bad| if it is malformed.
  std::size_t take(const std::uint8_t* data, std::size_t size, bool& done,
                   bool& bad);
  BerHeader header;
  bool in_header = false;
  std::uint64_t left = 0;  // definite contents still to pass over
  std::uint32_t open = 0;  // indefinite elements open
};

}  // namespace recipscan

#endif  // RECIPSCAN_SESSION_BER_STREAM_H
