// SPDX-License-Identifier: MIT
// MailReader reads one mail (RFC 5322 with MIME) or a whole mailbox, block by
// block, in fixed memory, and hands on the bytes of every encrypted part.
//
// It works line by line without keeping lines. At the start of each line it
// holds back the first bytes only as long as they could be a boundary
// delimiter of an open multipart ("--" boundary, optionally "--", then
// blanks), or, in a mailbox, a "From " line that starts the next message or
// a ">From " line quoted by the mailbox; anything else goes on as soon as it
// is known not to be one. What a line's bytes feed depends on where they are:
// the header of an entity (unfolded into a fixed field buffer and read field
// by field), the body of an encrypted part (base64-decoded, or passed on as
// they are for a binary, 7bit or 8bit one), or a body of no interest
// (skipped with one memchr per line).
//
// An encrypted part is an application/pkcs7-mime or x-pkcs7-mime entity, or
// an application/octet-stream one named *.p7m, at any depth of multiparts
// and enclosed messages. The line end before a delimiter belongs to the
// delimiter (RFC 2046), so a raw part ends before it; in a mailbox the line
// end before a "From " line, and the last one of the file, belong to the
// mailbox. Multiparts nest up to a fixed depth; a deeper one, or one whose
// boundary is missing or longer than a fixed size, is skipped as a whole.
#ifndef RECIPSCAN_UNWRAP_MAIL_READER_H
#define RECIPSCAN_UNWRAP_MAIL_READER_H

#include <cstddef>
#include <cstdint>

#include "unwrap/base64_decoder.h"
#include "unwrap/part_output.h"

namespace recipscan {
class UnwrapListener;
}  // namespace recipscan

namespace recipscan::unwrap_detail {

class MailReader {
 public:
  // RFC 2046 allows 70; some mailers write a little more.
  static constexpr std::size_t max_boundary = 76;
  static constexpr std::size_t max_depth = 12;
  // The unfolded header field kept; the rest of a longer one is dropped.
  static constexpr std::size_t field_capacity = 1024;
  // The header values reported are cut to this many bytes of UTF-8.
  static constexpr std::size_t value_capacity = 512;
  // The start of a line held back while it may be a delimiter: "--", the
  // boundary, "--" and some transport padding.
  static constexpr std::size_t hold_capacity = 128;

  // cppcheck-suppress uninitMemberVar
  MailReader(UnwrapListener& listener, PartOutput& out)
      : listener_(listener), out_(out) {}
  MailReader(const MailReader&) = delete;
  MailReader& operator=(const MailReader&) = delete;

  // start begins an input: a mailbox if |mailbox|, whose first line is a
  // "From " line, or else one mail, message 1.
  void start(bool mailbox);

  // feed reads the next |size| bytes of the input at |data|.
  void feed(const std::uint8_t* data, std::size_t size);

  // finish ends the input: the open part and message end.
  void finish();

 private:
  // What the bytes of the current line feed.
  enum class Mode : std::uint8_t { header, skip, raw, base64 };
  // Where the reader is in the current line.
  enum class Pos : std::uint8_t {
    start,   // at its first byte; nothing held
    held,    // holding its first bytes: they may be a delimiter
    middle,  // inside it: content up to the line end
    rest,    // passing over the rest of a delimiter or "From " line
  };
  // What a held line start is.
  enum class Verdict : std::uint8_t {
    possible,   // still undecided
    no,         // content
    delimiter,  // a boundary delimiter line (match_level_, match_close_)
    separator,  // a mailbox "From " line
    quoted,     // a mailbox ">From " line, one '>' too many
  };
  // What the entity whose header is being read is.
  struct Entity {
    bool typed = false;  // a Content-Type was read
    bool multipart = false;
    bool digest = false;
    bool message = false;
    bool encrypted = false;
    bool octet_stream = false;
    bool p7m_name = false;
    bool base64 = false;
    std::size_t boundary_size = 0;
  };
  struct Boundary {
    std::uint8_t text[max_boundary];
    std::uint8_t size;
    bool digest;
  };

  const std::uint8_t* line_start(const std::uint8_t* p);
  const std::uint8_t* hold(const std::uint8_t* p, const std::uint8_t* end);
  const std::uint8_t* middle(const std::uint8_t* p, const std::uint8_t* end);
  Verdict judge(bool line_end);
  bool is_candidate(std::uint8_t c) const;
  void release(bool line_end);
  void flush_line_end();
  void raw_bytes(const std::uint8_t* p, std::size_t size, bool line_end);

  void header_bytes(const std::uint8_t* p, std::size_t size);
  void header_line_end();
  void end_field();
  void end_header();

  void begin_entity(bool in_digest);
  void end_entity();
  void delimiter(std::size_t level, bool close);
  void separator();

  UnwrapListener& listener_;
  PartOutput& out_;
  Base64Decoder base64_{Base64Decoder::Stray::skip};

  bool mailbox_ = false;
  bool message_open_ = false;
  std::uint32_t message_ = 0;
  Mode mode_ = Mode::skip;
  Pos pos_ = Pos::start;

  // Raw parts: the line end not yet passed on (0, 1 for LF, 2 for CR LF),
  // and a CR that ended the last block, not yet known to start one.
  std::uint8_t line_end_ = 0;
  bool cr_held_ = false;

  std::uint8_t hold_[hold_capacity];
  std::size_t held_ = 0;
  std::size_t match_level_ = 0;
  bool match_close_ = false;
  bool matched_ = false;

  // The header being read.
  Entity entity_;
  bool top_ = false;  // the message's own header, whose fields go out
  std::uint8_t reported_ =
      0;  // the fields reported for this message, a bit each
  bool header_line_start_ = true;
  bool field_open_ = false;
  std::size_t field_size_ = 0;
  std::uint8_t field_[field_capacity];
  std::uint8_t value_[value_capacity];

  Boundary boundaries_[max_depth];
  std::size_t depth_ = 0;
};

}  // namespace recipscan::unwrap_detail

#endif  // RECIPSCAN_UNWRAP_MAIL_READER_H
