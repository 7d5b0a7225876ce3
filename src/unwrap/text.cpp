// SPDX-License-Identifier: MIT
#include "unwrap/text.h"

namespace recipscan::unwrap_detail {

bool equals_ignoring_case(const std::uint8_t* text, std::size_t size,
                          std::string_view word) {
  return util::equals_ignoring_case({reinterpret_cast<const char*>(text), size},
                                    word);
}

bool ends_with_ignoring_case(const std::uint8_t* text, std::size_t size,
                             std::string_view word) {
  return util::ends_with_ignoring_case(
      {reinterpret_cast<const char*>(text), size}, word);
}

void MimeCursor::skip_cfws() {
  while (p_ < end_) {
    if (is_space(*p_)) {
      ++p_;
    } else if (*p_ == '(') {
      // The opening '(' is read by the loop below, so depth starts at 0 and reaches 1 on it; a
      // comment left open runs to the end of the range.
      int depth = 0;
      while (p_ < end_) {
        const std::uint8_t c = *p_++;
        if (c == '\\') {
          if (p_ < end_) ++p_;
        } else if (c == '(') {
          ++depth;
        } else if (c == ')' && --depth == 0) {
          break;
        }
      }
    } else {
      break;
    }
  }
}

std::string_view MimeCursor::token() {
  const std::uint8_t* start = p_;
  // The test against ' ' keeps NUL out of strchr, which would otherwise match the terminator of
  // the set; a cursor on a special character yields an empty token.
  while (p_<end_&& * p_> ' ' && *p_ < 0x7F &&
         std::strchr("()<>@,;:\\\"/[]?=", *p_) == nullptr) {
    ++p_;
  }
  return {reinterpret_cast<const char*>(start),
          static_cast<std::size_t>(p_ - start)};
}

bool MimeCursor::skip_char(std::uint8_t c) {
  if (p_ == end_ || *p_ != c) return false;
  ++p_;
  return true;
}

// value passes a parameter value, a quoted string or, leniently, any run of
// bytes up to ';' or whitespace, and copies at most |capacity| bytes of it,
// unescaped, to |out|. It returns the value's full size.
std::size_t MimeCursor::value(std::uint8_t* out, std::size_t capacity) {
  std::size_t size = 0;
  // Every byte is counted but only the first |capacity| are stored, so to_semicolon can pass a
  // quoted string with a null buffer.
  auto keep = [&](std::uint8_t c) {
    if (size < capacity) out[size] = c;
    ++size;
  };
  if (p_ < end_ && *p_ == '"') {
    ++p_;
    while (p_ < end_ && *p_ != '"') {
      // A backslash escapes the next byte only when one follows; a final backslash is kept as
      // itself.
      if (*p_ == '\\' && end_ - p_ >= 2) ++p_;
      keep(*p_++);
    }
    // An unclosed quoted string ends at the range's end.
    if (p_ < end_) ++p_;
    return size;
  }
  while (p_ < end_ && *p_ != ';' && !is_space(*p_)) keep(*p_++);
  return size;
}

bool MimeCursor::to_semicolon() {
  while (p_ < end_) {
    skip_cfws();
    if (p_ == end_) return false;
    // Quoted strings are passed whole so that a ';' inside one is not taken as a separator.
    if (*p_ == '"') {
      value(nullptr, 0);
      continue;
    }
    if (*p_++ == ';') return true;
  }
  return false;
}

bool MimeCursor::next_parameter(MimeParameter& param, std::uint8_t* buffer,
                                std::size_t capacity) {
  // In "; a ; b=1" the attribute "a" has no '=', so the walk goes on to the next ';' and returns
  // b.
  while (to_semicolon()) {
    skip_cfws();
    const std::uint8_t* attribute = p_;
    while (p_ < end_ && *p_ != '=' && *p_ != ';' && !is_space(*p_)) ++p_;
    const auto attribute_size = static_cast<std::size_t>(p_ - attribute);
    skip_cfws();
    if (!skip_char('=')) continue;
    skip_cfws();
    const std::size_t size = value(buffer, capacity);
    // A 10-byte value read into an 8-byte buffer gives value_kept 8 and value_size 10.
    param = {attribute, attribute_size, buffer,
             size < capacity ? size : capacity, size};
    return true;
  }
  return false;
}

std::size_t last_parameter_end(const std::uint8_t* value, std::size_t size) {
  MimeCursor c(value, size);
  std::size_t last = 0;
  while (c.to_semicolon()) {
    // The cursor stands just past the ';', so one less is its offset: in "a;b" the position 2
    // gives 1.
    last = static_cast<std::size_t>(c.position() - value) - 1;
  }
  return last;
}

}  // namespace recipscan::unwrap_detail
