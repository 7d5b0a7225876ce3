// SPDX-License-Identifier: MIT
// Base64Decoder decodes base64 text that arrives in pieces of any size, as
// the quanta of four characters fall across them. Whitespace is skipped
// everywhere. Padding ends the text. What other characters do depends on
// where the text comes from: a MIME body ignores them (RFC 2045), while PEM
// armour and bare base64 stop decoding at the first one. A final quantum of
// two or three characters without padding still gives its one or two bytes.
#ifndef RECIPSCAN_UNWRAP_BASE64_DECODER_H
#define RECIPSCAN_UNWRAP_BASE64_DECODER_H

#include <cstddef>
#include <cstdint>

#include "unwrap/part_output.h"

namespace recipscan::unwrap_detail {

class Base64Decoder {
 public:
  // What a character outside the alphabet, whitespace and '=' does.
  enum class Stray : std::uint8_t { skip, stop };

  explicit Base64Decoder(Stray stray) : stray_(stray) {}

  // reset starts a new text.
  void reset() {
    bits_ = 0;
    count_ = 0;
    stopped_ = false;
  }

  // decode takes the next |size| characters of the text at |text| and writes
  // the bytes they complete to |out|.
  void decode(const std::uint8_t* text, std::size_t size, PartOutput& out);

  // finish ends the text: an unpadded final quantum of two or three
  // characters writes its bytes to |out|.
  void finish(PartOutput& out);

 private:
  std::uint32_t bits_ = 0;  // the characters of the open quantum, 6 bits each
  std::uint8_t count_ = 0;  // how many characters the open quantum holds
  bool stopped_ = false;    // padding or a stray character ended the text
  Stray stray_;
};

}  // namespace recipscan::unwrap_detail

#endif  // RECIPSCAN_UNWRAP_BASE64_DECODER_H
