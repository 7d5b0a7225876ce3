// SPDX-License-Identifier: MIT
// Decoding a quoted-printable body (RFC 2045) that arrives line by line, in
// pieces of any size, in fixed memory: "=XX" gives the byte XX, "=" at the
// end of a line joins it to the next (a soft line break), and every other
// byte stands for itself, as mail parsers read it: an "=" not followed by
// two hex digits stays as written, and so does trailing whitespace. A hard
// line break is passed on as written (LF, or CR LF) only once more of the
// body follows: the line end before a boundary delimiter is the
// delimiter's.
#ifndef RECIPSCAN_UNWRAP_QP_DECODER_H
#define RECIPSCAN_UNWRAP_QP_DECODER_H

#include <cstddef>
#include <cstdint>

#include "unwrap/part_output.h"

namespace recipscan::unwrap_detail {

class QuotedPrintable {
 public:
  // reset starts a new body.
  void reset() {
    held_ = 0;
    cr_ = false;
    line_end_ = 0;
  }

  // feed takes the next |size| bytes of the current line at |p|, which hold
  // no LF; |line_end| says whether the line ends after them. Decoded bytes
  // go to |out|.
  void feed(const std::uint8_t* p, std::size_t size, bool line_end,
            PartOutput& out);

  // finish ends the body: what is held goes out as written.
  void finish(PartOutput& out);

 private:
  void put(std::uint8_t c, PartOutput& out);
  void flush_line_end(PartOutput& out);

  std::uint8_t held_ = 0;  // 1: after '='; 2: after '=' and first_
  std::uint8_t first_ = 0;
  bool cr_ = false;            // a CR not yet known to end the line
  std::uint8_t line_end_ = 0;  // a hard line break due: 1 LF, 2 CR LF
};

}  // namespace recipscan::unwrap_detail

#endif  // RECIPSCAN_UNWRAP_QP_DECODER_H
