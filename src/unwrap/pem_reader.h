// SPDX-License-Identifier: MIT
// PemReader reads PEM text (RFC 7468), block by block of input, and hands on
// the decoded bytes of each armoured block whose label is a PKCS #7 or CMS
// one ("PKCS7", "CMS", or one that starts "PKCS7 ", "PKCS #7" or "CMS "),
// each block a part of message 1. Text outside the blocks, and blocks with
// other labels, are passed over. Inside a block, RFC 1421 header lines
// ("Proc-Type: ...", up to a blank line) are skipped, whitespace is ignored,
// and decoding stops at padding or at the first character outside the
// base64 alphabet; the next line that starts with '-' ends the block (an
// "-----END" line, or the "-----BEGIN" line of the next one). A block that
// ends other than by an "-----END " line is reported unterminated.
#ifndef RECIPSCAN_UNWRAP_PEM_READER_H
#define RECIPSCAN_UNWRAP_PEM_READER_H

#include <cstddef>
#include <cstdint>

#include "unwrap/base64_decoder.h"
#include "unwrap/part_output.h"
#include "util/bounded_builder.h"

namespace recipscan {
class UnwrapListener;
}  // namespace recipscan

namespace recipscan::unwrap_detail {

class PemReader {
 public:
  // The start of a line kept to read BEGIN, END and header lines by.
  static constexpr std::size_t line_capacity = 128;

  // cppcheck-suppress uninitMemberVar
  PemReader(UnwrapListener& listener, PartOutput& out)
      : listener_(listener), out_(out) {}
  PemReader(const PemReader&) = delete;
  PemReader& operator=(const PemReader&) = delete;

  // start begins an input, message 1.
  void start();

  // feed reads the next |size| bytes of the input at |data|.
  void feed(const std::uint8_t* data, std::size_t size);

  // finish ends the input: an open block ends with it, and message 1.
  void finish();

 private:
  enum class State : std::uint8_t {
    outside,  // between blocks
    head,     // after a BEGIN line, before the first base64 line
    data,     // in the base64 lines
  };
  enum class Pos : std::uint8_t {
    start,    // at the first byte of a line
    collect,  // keeping the line in line_
    skip,     // passing over the rest of the line
    decode,   // decoding the rest of the line
  };

  void end_line();
  bool accepted_begin(std::size_t size) const;
  void open_block();
  // close_block ends the open block, |terminated| by its END line.
  void close_block(bool terminated);

  UnwrapListener& listener_;
  PartOutput& out_;
  Base64Decoder base64_{Base64Decoder::Stray::stop};
  State state_ = State::outside;
  Pos pos_ = Pos::start;
  bool armour_headers_ = false;  // the block has RFC 1421 header lines
  BoundedBuilder<line_capacity> line_;
};

}  // namespace recipscan::unwrap_detail

#endif  // RECIPSCAN_UNWRAP_PEM_READER_H
