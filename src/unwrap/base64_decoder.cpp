// SPDX-License-Identifier: MIT
#include "unwrap/base64_decoder.h"

#include <cstring>

#include "unwrap/text.h"

namespace recipscan::unwrap_detail {
namespace {

using base64_class::pad;
using base64_class::space;
constexpr const std::array<std::uint8_t, 256>& classes = base64_classes;

// put_partial writes the bytes of a final quantum of |count| characters held
// in |bits| to |out|, and returns how many it wrote.
std::size_t put_partial(std::uint32_t bits, std::uint8_t count,
                        std::uint8_t* out) {
  if (count == 2) {
    out[0] = static_cast<std::uint8_t>(bits >> 4);
    return 1;
  }
  if (count == 3) {
    out[0] = static_cast<std::uint8_t>(bits >> 10);
    out[1] = static_cast<std::uint8_t>(bits >> 2);
    return 2;
  }
  return 0;
}

}  // namespace

void Base64Decoder::decode(const std::uint8_t* text, std::size_t size,
                           PartOutput& out) {
  const std::uint8_t* p = text;
  const std::uint8_t* const end = text + size;
  while (p < end && !stopped_) {
    std::uint8_t* const first = out.room();
    std::uint8_t* o = first;
    // Each step writes at most three bytes.
    std::uint8_t* const last = first + out.room_size() - 3;
    while (p < end && o <= last) {
      if (count_ == 0 && end - p >= 4) {
        const std::uint32_t a = classes[p[0]];
        const std::uint32_t b = classes[p[1]];
        const std::uint32_t c = classes[p[2]];
        const std::uint32_t d = classes[p[3]];
        if ((a | b | c | d) < 64) {
          const std::uint32_t v = a << 18 | b << 12 | c << 6 | d;
          o[0] = static_cast<std::uint8_t>(v >> 16);
          o[1] = static_cast<std::uint8_t>(v >> 8);
          o[2] = static_cast<std::uint8_t>(v);
          o += 3;
          p += 4;
          continue;
        }
      }
      const std::uint8_t v = classes[*p++];
      if (v < 64) {
        bits_ = bits_ << 6 | v;
        if (++count_ == 4) {
          o[0] = static_cast<std::uint8_t>(bits_ >> 16);
          o[1] = static_cast<std::uint8_t>(bits_ >> 8);
          o[2] = static_cast<std::uint8_t>(bits_);
          o += 3;
          bits_ = 0;
          count_ = 0;
        }
      } else if (v == space) {
        continue;
      } else if (v == pad) {
        // "xx==" and "xxx=" end the text; padding anywhere else is damage.
        if (count_ < 2) damaged_ = true;
        pads_ = count_ == 2 ? 1 : 0;
        o += put_partial(bits_, count_, o);
        count_ = 0;
        stopped_ = true;
        padded_ = true;
        break;
      } else {
        damaged_ = true;
        if (stray_ == Stray::stop) {
          stopped_ = true;
          break;
        }
      }
    }
    out.commit(static_cast<std::size_t>(o - first));
  }
  if (p < end && padded_) after_end(p, static_cast<std::size_t>(end - p));
}

bool Base64Decoder::decode_quanta(const std::uint8_t* text, std::size_t size,
                                  PartOutput& out) const {
  const std::size_t bytes = size / 4 * 3;
  if (count_ != 0 || stopped_ || bytes > PartOutput::capacity) return false;
  if (out.room_size() < bytes) out.flush();
  std::uint8_t* const o = out.room();
  for (std::size_t i = 0, j = 0; i < size; i += 4, j += 3) {
    const std::uint32_t a = classes[text[i]];
    const std::uint32_t b = classes[text[i + 1]];
    const std::uint32_t c = classes[text[i + 2]];
    const std::uint32_t d = classes[text[i + 3]];
    if ((a | b | c | d) >= 64) return false;
    const std::uint32_t v = a << 18 | b << 12 | c << 6 | d;
    o[j] = static_cast<std::uint8_t>(v >> 16);
    o[j + 1] = static_cast<std::uint8_t>(v >> 8);
    o[j + 2] = static_cast<std::uint8_t>(v);
  }
  out.commit(bytes);
  return true;
}

void Base64Decoder::after_end(const std::uint8_t* p, std::size_t size) {
  for (std::size_t i = 0; i < size && !damaged_; ++i) {
    const std::uint8_t v = classes[p[i]];
    if (v == space) continue;
    if (v == pad && pads_ != 0) {
      --pads_;
      continue;
    }
    damaged_ = true;
  }
}

void Base64Decoder::finish(PartOutput& out) {
  if (count_ != 0 || pads_ != 0) damaged_ = true;
  if (count_ >= 2) out.commit(put_partial(bits_, count_, out.room()));
  bits_ = 0;
  count_ = 0;
  pads_ = 0;
}

void Base64Lines::reset(bool lead_text) {
  decoder_.reset();
  line_.clear();
  long_line_ = false;
  skip_line_ = false;
  started_ = false;
  finished_ = false;
  lead_text_ = lead_text;
  damaged_ = false;
  width_ = 0;
  held_.clear();
  text_inside_ = false;
}

Base64Lines::Shape Base64Lines::shape(const std::uint8_t* p, std::size_t size) {
  Shape s;
  std::size_t pads = 0;
  std::size_t hex = 0;
  bool digit = false;
  bool blank_after_letter = false;
  for (std::size_t i = 0; i < size; ++i) {
    const std::uint8_t v = classes[p[i]];
    if (v < 64) {
      // Letters after padding, as in "a=b", are not base64.
      if (pads != 0) s.text = true;
      if (blank_after_letter) s.inner_blank = true;
      ++s.letters;
      if (hex_value(p[i]) >= 0) ++hex;
      digit = digit || (p[i] >= '0' && p[i] <= '9');
    } else if (v == pad) {
      ++pads;
    } else if (v == space) {
      blank_after_letter = s.letters != 0;
    } else {
      s.text = true;
    }
  }
  s.padded = pads != 0;
  if (pads > 2 || (pads != 0 && s.letters == 0)) s.text = true;
  // The lengths of the common digests in hex, MD5 to SHA-512; a digest has
  // digits.
  bool digest_size = false;
  for (const std::size_t n : {32, 40, 56, 64, 96, 128}) {
    digest_size = digest_size || s.letters == n;
  }
  s.hex =
      pads == 0 && !s.inner_blank && hex == s.letters && digit && digest_size;
  return s;
}

void Base64Lines::decode_held(PartOutput& out) {
  decoder_.decode(held_.data(), held_.size(), out);
  held_.clear();
}

bool Base64Lines::full_line(const std::uint8_t* p, std::size_t size,
                            PartOutput& out) {
  if (size != 0 && p[size - 1] == '\r') --size;
  return started_ && !finished_ && held_.empty() && !text_inside_ &&
         size % 4 == 0 && size == width_ &&
         decoder_.decode_quanta(p, size, out);
}

void Base64Lines::line(const std::uint8_t* p, std::size_t size,
                       PartOutput& out) {
  // Most lines are lines of the block, as wide as the ones before.
  if (full_line(p, size, out)) return;
  const Shape s = shape(p, size);
  if (s.letters == 0 && !s.padded && !s.text) return;  // an empty line
  if (s.text) {
    // Text inside the block is damage once more base64 follows it.
    if (started_ && !finished_) text_inside_ = true;
    return;
  }
  if (finished_) {
    // Base64 of the block's width after its end: the block was cut in two.
    if (s.letters >= width_) damaged_ = true;
    return;
  }
  if (!started_) {
    if (!can_start(s, lead_text_)) return;
    started_ = true;
    width_ = s.letters;
  }
  block_line(s, p, size, out);
}

void Base64Lines::block_line(const Shape& s, const std::uint8_t* p,
                             std::size_t size, PartOutput& out) {
  if (!held_.empty()) {
    const Shape h = shape(held_.data(), held_.size());
    if (s.letters == h.letters || (s.padded && s.letters <= h.letters)) {
      // A line as wide as the held one, or the padded end: the block goes
      // on narrower than it began.
      decode_held(out);
      width_ = h.letters;
    } else if (s.letters > h.letters) {
      // More of the block after a short line: the short one was a stray
      // word.
      held_.clear();
      text_inside_ = true;
    } else {
      // The held line was the block's last; a shorter one is a word after
      // it.
      decode_held(out);
      finished_ = true;
      return;
    }
  }
  if (text_inside_) damaged_ = true;
  text_inside_ = false;
  if (s.padded) {
    decoder_.decode(p, size, out);
    finished_ = true;
    return;
  }
  if (s.letters < width_ && size <= line_capacity) {
    held_.clear();
    held_.append(p, size);
    return;
  }
  if (s.letters > width_) width_ = s.letters;
  decoder_.decode(p, size, out);
}

void Base64Lines::feed(const std::uint8_t* p, std::size_t size, bool line_end,
                       PartOutput& out) {
  if (skip_line_ || long_line_) {
    if (long_line_ && !finished_) decoder_.decode(p, size, out);
    if (line_end) skip_line_ = long_line_ = false;
    return;
  }
  if (line_.empty() && line_end && size <= line_capacity) {
    line(p, size, out);
    return;
  }
  if (size <= line_.room()) {
    line_.append(p, size);
    if (line_end) {
      line(line_.data(), line_.size(), out);
      line_.clear();
    }
    return;
  }
  const std::size_t take = line_.room();
  line_.append(p, take);
  // A line longer than the buffer, judged by its start, however it came:
  // one long line of base64, or text. The buffer is free again after.
  const Shape s = shape(line_.data(), line_.size());
  const BoundedBuilder<line_capacity> start = line_;
  line_.clear();
  skip_line_ = !line_end;
  if (s.text) {
    if (started_ && !finished_) text_inside_ = true;
    return;
  }
  if (s.letters == 0 && !s.padded) return;
  if (finished_) {
    if (s.letters >= width_) damaged_ = true;
    return;
  }
  if (!started_) {
    if (!can_start(s, lead_text_)) return;
    started_ = true;
    width_ = s.letters;
  }
  skip_line_ = false;
  if (!held_.empty()) {
    // A line longer than any held: the held one was a stray word.
    held_.clear();
    text_inside_ = true;
  }
  if (text_inside_) damaged_ = true;
  text_inside_ = false;
  if (s.letters > width_) width_ = s.letters;
  decoder_.decode(start.data(), start.size(), out);
  decoder_.decode(p + take, size - take, out);
  long_line_ = !line_end;
}

void Base64Lines::finish(PartOutput& out) {
  if (!line_.empty()) {
    line(line_.data(), line_.size(), out);
    line_.clear();
  }
  if (!held_.empty()) decode_held(out);
  decoder_.finish(out);
  long_line_ = skip_line_ = false;
}

}  // namespace recipscan::unwrap_detail
