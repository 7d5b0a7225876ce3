// SPDX-License-Identifier: MIT
// Decoding base64 text that arrives in pieces of any size, as the quanta of
// four characters fall across them, in fixed memory.
//
// Base64Decoder decodes characters: whitespace is skipped everywhere, padding
// ends the text, and what other characters do depends on where the text
// comes from: PEM armour stops at the first one, a MIME body ignores them
// (RFC 2045). A final quantum of two or three characters without padding
// still gives its one or two bytes. It notes damage as it goes.
//
// Base64Lines decodes text line by line, as people paste it: into a help-desk
// ticket with a line of text before and after, or with a stray line of text
// inside. Each line is judged on its own: lines with characters that base64
// never has (punctuation, '=' in the middle) are text and passed over whole;
// a line of base64 letters is the block's, whatever its width, as long as it
// is as wide as the lines before it. A narrower one is held until the next
// line shows what it was: the block's last line (text, the end or a still
// narrower line follows), the first of narrower lines (one as wide follows:
// some mailers write a wide first line, then narrower ones) or a stray word
// (a wider line follows). A line of hex digits alone, as long as a digest
// (MD5 to SHA-512) and with digits in it, is a checksum pasted with the
// block and never starts it. Text between lines of the block is damage;
// text before and after it is not.
#ifndef RECIPSCAN_UNWRAP_BASE64_DECODER_H
#define RECIPSCAN_UNWRAP_BASE64_DECODER_H

#include <cstddef>
#include <cstdint>

#include "unwrap/part_output.h"
#include "util/bounded_builder.h"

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
    pads_ = 0;
    stopped_ = false;
    padded_ = false;
    damaged_ = false;
  }

  // decode takes the next |size| characters of the text at |text| and writes
  // the bytes they complete to |out|.
  void decode(const std::uint8_t* text, std::size_t size, PartOutput& out);

  // finish ends the text: an unpadded final quantum of two or three
  // characters writes its bytes to |out|.
  void finish(PartOutput& out);

  // decode_quanta decodes the |size| characters at |text|, a multiple of 4,
  // to |out| if they are all base64 letters and the text is between quanta,
  // and reports whether it did; otherwise it writes nothing. It is the fast
  // way through a line of a block.
  bool decode_quanta(const std::uint8_t* text, std::size_t size,
                     PartOutput& out) const;

  // damaged reports whether the text so far was damaged: a stray character,
  // padding out of place or missing, base64 after the padding, or (once
  // finished) a length that is not a multiple of 4.
  bool damaged() const { return damaged_; }

 private:
  // after_end reads the |size| characters at |p| that come after the text
  // ended, for damage only.
  void after_end(const std::uint8_t* p, std::size_t size);

  std::uint32_t bits_ = 0;  // the characters of the open quantum, 6 bits each
  std::uint8_t count_ = 0;  // how many characters the open quantum holds
  std::uint8_t pads_ = 0;   // the '=' still due after the first one
  bool stopped_ = false;    // padding or a stray character ended the text
  bool padded_ = false;     // padding ended it
  bool damaged_ = false;
  Stray stray_;
};

class Base64Lines {
 public:
  // A line is held, or kept to be classified when it comes in pieces, up to
  // this size; a longer line of base64 is decoded as it comes.
  static constexpr std::size_t line_capacity = 128;
  // After a line of text, a block of base64 starts only with a line of at
  // least this many letters: prose has shorter words.
  static constexpr std::size_t min_first_line = 40;

  // cppcheck-suppress uninitMemberVar
  Base64Lines() = default;
  Base64Lines(const Base64Lines&) = delete;
  Base64Lines& operator=(const Base64Lines&) = delete;

  // reset starts a new text. If |lead_text|, lines of text may come before
  // the block, which then starts only at a line of at least min_first_line
  // letters with no blanks among them; otherwise the first line of base64
  // starts it.
  void reset(bool lead_text);

  // feed takes the next |size| bytes of the current line at |p|, which hold
  // no LF; |line_end| says whether the line ends after them. Decoded bytes
  // go to |out|.
  void feed(const std::uint8_t* p, std::size_t size, bool line_end,
            PartOutput& out);

  // finish ends the text, writing what is still due to |out|.
  void finish(PartOutput& out);

  // damaged reports whether the base64 was damaged (see Base64Decoder), or
  // base64 of the block's width came after its end.
  bool damaged() const { return damaged_ || decoder_.damaged(); }

  // What one line is, as the block reader judges it: the rule the sniffer
  // and the tests use too.
  struct Shape {
    bool text = false;  // not base64
    bool padded = false;
    bool inner_blank = false;  // blanks between letters
    bool hex = false;  // a digest's hex digits alone: a checksum, not base64
    std::size_t letters = 0;
  };
  static Shape shape(const std::uint8_t* p, std::size_t size);

  // can_start reports whether a line of shape |s| starts the block: any
  // line of base64 but a checksum; after text (|lead_text|) only one of at
  // least min_first_line letters with no blanks among them.
  static bool can_start(const Shape& s, bool lead_text) {
    if (s.text || s.letters == 0 || s.hex) return false;
    return !lead_text || (s.letters >= min_first_line && !s.inner_blank);
  }

 private:
  bool full_line(const std::uint8_t* p, std::size_t size, PartOutput& out);
  void line(const std::uint8_t* p, std::size_t size, PartOutput& out);
  void block_line(const Shape& s, const std::uint8_t* p, std::size_t size,
                  PartOutput& out);
  void decode_held(PartOutput& out);

  Base64Decoder decoder_{Base64Decoder::Stray::skip};
  bool long_line_ = false;  // decoding a long line as it comes
  bool skip_line_ = false;  // passing over a long line of text
  bool started_ = false;    // a line of base64 was decoded
  bool finished_ = false;   // padding or the last line ended the block
  bool lead_text_ = false;  // text may come before the block
  bool damaged_ = false;
  std::size_t width_ = 0;     // letters in the block's lines so far
  bool text_inside_ = false;  // text or a stray word since the last base64
  BoundedBuilder<line_capacity> line_;  // an unfinished line
  BoundedBuilder<line_capacity> held_;  // a short line, until the next tells
};

}  // namespace recipscan::unwrap_detail

#endif  // RECIPSCAN_UNWRAP_BASE64_DECODER_H
