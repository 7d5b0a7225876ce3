// SPDX-License-Identifier: MIT
#include "unwrap/qp_decoder.h"

#include "unwrap/text.h"

namespace recipscan::unwrap_detail {

void QuotedPrintable::flush_line_end(PartOutput& out) {
  static constexpr std::uint8_t crlf[2] = {'\r', '\n'};
  if (line_end_ != 0) out.put(crlf + 2 - line_end_, line_end_);
  line_end_ = 0;
}

void QuotedPrintable::put(std::uint8_t c, PartOutput& out) {
  flush_line_end(out);
  if (cr_) {
    cr_ = false;
    const std::uint8_t cr = '\r';
    out.put(&cr, 1);
  }
  out.put(&c, 1);
}

void QuotedPrintable::feed(const std::uint8_t* p, std::size_t size,
                           bool line_end, PartOutput& out) {
  for (std::size_t i = 0; i < size; ++i) {
    std::uint8_t c = p[i];
    if (held_ == 1) {
      first_ = c;
      held_ = 2;
      continue;
    }
    if (held_ == 2) {
      held_ = 0;
      if (hex_value(first_) >= 0 && hex_value(c) >= 0) {
        put(static_cast<std::uint8_t>(hex_value(first_) << 4 | hex_value(c)),
            out);
        continue;
      }
      // Not an escape: the '=' stands for itself, and what followed it is
      // read again.
      put('=', out);
      if (first_ == '=') {
        held_ = 1;
      } else if (first_ == '\r') {
        cr_ = true;
      } else {
        put(first_, out);
      }
    }
    if (c == '=') {
      held_ = 1;
    } else if (c == '\r') {
      if (cr_) {
        // The CR held before was no line end's.
        cr_ = false;
        put('\r', out);
      }
      cr_ = true;
    } else {
      put(c, out);
    }
  }
  if (!line_end) return;
  // "=" or "=" CR at the line's end: a soft line break.
  bool soft = held_ == 1;
  if (held_ == 2) {
    soft = first_ == '\r' || first_ == '=';
    if (first_ != '\r') put('=', out);
    if (!soft) put(first_, out);
  }
  held_ = 0;
  if (soft) {
    cr_ = false;
    return;
  }
  flush_line_end(out);
  line_end_ = cr_ ? 2 : 1;
  cr_ = false;
}

void QuotedPrintable::finish(PartOutput& out) {
  // The body's last line end belongs to what follows it.
  if (held_ == 2) {
    put('=', out);
    if (first_ != '\r') put(first_, out);
  }
  held_ = 0;
  line_end_ = 0;
  cr_ = false;
}

}  // namespace recipscan::unwrap_detail
