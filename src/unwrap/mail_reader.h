// SPDX-License-Identifier: MIT
// MailReader reads one mail (RFC 5322 with MIME) or a whole mailbox, block by
// block, in fixed memory, and hands on the bytes of every S/MIME part
//
// It works line by line without keeping lines. A line that may be a boundary
// delimiter of an open multipart (it starts "--"), a mailbox's "From " line
// (after an empty line) or a ">From " line quoted by the mailbox is judged
// whole, once its end has come or its first hold_capacity bytes have; the
// bytes of a line that spans blocks are held meanwhile. Each line is compared
// with the innermost open boundary once, and with the others through the
// prefixes the boundaries share, so judging costs little more for many
// boundaries that share a long prefix than for one. Other lines go on as they
// come. What a line's bytes feed depends on where they are: the header of an
// entity (unfolded into a fixed field buffer and read field by field; MIME
// parameters a chunk at a time, so that a field of any length keeps its
// boundary and names), the body of an encrypted part (base64-decoded line by
// line, or passed on as they are for a binary, 7bit or 8bit one), the body of
// an enclosed mail in base64 (decoded and read by a second MailReader, which
// skips a mail in base64 within it: one level, in fixed memory), or a body of
// no interest (skipped with one memchr per line).
//
// Which parts are handed on is the rule every reader shares (part_rule.h):
// application/pkcs7-mime and x-pkcs7-mime entities, detached signatures,
// and parts whose type says nothing of their content named *.p7m, *.p7s,
// *.p7c or *.p7z (by the name or filename parameter), at any depth of
// multiparts and enclosed mails. What a part holds is for its reader to
// tell: a signature names only its signer. An enclosed mail is a
// message/rfc822 or message/global entity, a multipart/digest part, or an
// attached *.eml file. A part's body is decoded from base64 (line by line)
// or quoted-printable, or passed on as it is. The line end before a
// delimiter belongs to the delimiter (RFC 2046), so a raw part ends before
// it; in a mailbox the line end before a "From " line, and the last one of
// the file, belong to the mailbox. A "From " line separates messages only at
// the start of the mailbox or after an empty line, with a date after the
// sender as mailbox writers put it, so an unquoted "From " line of a body
// (mboxo) stays in its message.
//
// Multiparts nest up to max_depth levels, their boundaries (up to the
// 996 bytes a 998-byte line leaves after "--", in any parameter form) kept
// together in a fixed room. A multipart deeper than that, or whose boundary
// is missing, too long or does not fit, is skipped as a whole, and the
// listener told (UnwrapListener::unread).
#ifndef RECIPSCAN_UNWRAP_MAIL_READER_H
#define RECIPSCAN_UNWRAP_MAIL_READER_H

#include <cstddef>
#include <cstdint>

#include "unwrap/base64_decoder.h"
#include "unwrap/header_text.h"
#include "unwrap/mbox_separator.h"
#include "unwrap/part_output.h"
#include "unwrap/qp_decoder.h"
#include "util/bounded_builder.h"

namespace recipscan {
class UnwrapListener;
}  // namespace recipscan

namespace recipscan::unwrap_detail {

class MailReader {
 public:
  // RFC 2046 allows 70; a delimiter line may hold 996 after its "--".
  static constexpr std::size_t max_boundary = 996;
  static constexpr std::size_t max_depth = 64;
  // The bytes of the boundaries of all open multiparts: 64 of RFC 2046's
  // longest and more, or some long ones.
  static constexpr std::size_t boundary_room = 16384;
  // The unfolded header field kept; the rest of a longer one is dropped,
  // except in the MIME fields, read a chunk of parameters at a time.
  // It holds a boundary parameter of max_boundary bytes in any form, each
  // byte percent-encoded.
  static constexpr std::size_t field_capacity = 4096;
  // What is kept of the start of a MIME parameter longer than the field
  // buffer.
  static constexpr std::size_t long_parameter_head = 256;
  // The header values reported are cut to this many bytes of UTF-8.
  static constexpr std::size_t value_capacity = 512;
  // The start of a line held back to be judged: a delimiter with its
  // transport padding, or a mailbox's "From " line, which is judged whole.
  static constexpr std::size_t hold_capacity = max_separator_line + 1;

  // A reader that reports to |listener| and writes parts to |out|. A mail
  // enclosed in base64 is decoded into |enclosure_out|, which must deliver
  // to |inner|; without them such a mail is skipped.
  // cppcheck-suppress uninitMemberVar
  MailReader(UnwrapListener& listener, PartOutput& out,
             PartOutput* enclosure_out, MailReader* inner)
      : listener_(listener),
        out_(out),
        enclosure_out_(enclosure_out),
        inner_(inner) {}
  MailReader(const MailReader&) = delete;
  MailReader& operator=(const MailReader&) = delete;

  // start begins an input: a mailbox if |mailbox|, whose first line is a
  // "From " line, or else one mail, message 1.
  void start(bool mailbox);

  // start_enclosed begins a mail enclosed in the message another reader
  // reads: its header is reported as an enclosed mail's.
  void start_enclosed();

  // start_entity begins a MIME entity alone, with no message of its own and
  // no header reported: Outlook keeps a clear-signed mail's entity in an
  // attachment of its .msg file.
  void start_entity();

  // feed reads the next |size| bytes of the input at |data|.
  void feed(const std::uint8_t* data, std::size_t size);

  // finish ends the input: the open part and message end. |cut| says the
  // input was cut short around it: an enclosed mail whose enclosing
  // multipart had not ended.
  void finish(bool cut = false);

 private:
  // What the bytes of the current line feed.
  enum class Mode : std::uint8_t {
    header,
    skip,
    raw,
    base64,
    quoted_printable,
    enclosure
  };
  // Where the reader is in the current line.
  enum class Pos : std::uint8_t {
    start,   // at its first byte; nothing held
    held,    // holding its first bytes, to judge the line whole
    middle,  // inside it: content up to the line end
    rest,    // passing over the rest of a delimiter line
  };
  // What a line is.
  enum class Verdict : std::uint8_t {
    no,         // content
    delimiter,  // a boundary delimiter line (match_level_, match_close_)
    separator,  // a mailbox "From " line
    quoted,     // a mailbox ">From " line, one '>' too many
  };
  // Whose header fields go out.
  enum class Report : std::uint8_t { none, top, enclosed };
  // Which header field is being read.
  enum class Field : std::uint8_t {
    unknown,  // its name is not read yet
    shown,    // From, To, Subject or Date of a reported header
    content_type,
    disposition,
    encoding,
    other,
  };
  // An open multipart: its boundary at room_ + at.
  struct Level {
    std::uint16_t at;
    std::uint16_t size;
    bool digest;
  };

  const std::uint8_t* line_start(const std::uint8_t* p,
                                 const std::uint8_t* end);
  const std::uint8_t* hold(const std::uint8_t* p, const std::uint8_t* end);
  const std::uint8_t* middle(const std::uint8_t* p, const std::uint8_t* end);
  void judge_line(const std::uint8_t* line, std::size_t size, bool line_end,
                  bool input_end);
  Verdict judge(const std::uint8_t* line, std::size_t size, bool line_end);
  bool match_delimiter(const std::uint8_t* line, std::size_t size);
  bool is_candidate(std::uint8_t c) const;
  void content(const std::uint8_t* p, std::size_t size, bool line_end);
  void flush_line_end();
  void raw_bytes(const std::uint8_t* p, std::size_t size, bool line_end);

  void header_bytes(const std::uint8_t* p, std::size_t size);
  void header_line_end();
  void name_field();
  Field field_named(const std::uint8_t* name, std::size_t size);
  void mime_chunk(bool last);
  void end_field();
  void end_header();

  void begin_entity(bool in_digest, Report report);
  void end_entity(bool cut);
  void push_boundary(std::size_t size, bool digest);
  std::size_t shared(std::size_t inner, std::size_t outer) const {
    return shared_[inner * (inner - 1) / 2 + outer];
  }
  void delimiter(std::size_t level, bool close);
  void separator();

  UnwrapListener& listener_;
  PartOutput& out_;
  PartOutput* enclosure_out_;
  MailReader* inner_;
  Base64Lines base64_;
  QuotedPrintable qp_;

  bool mailbox_ = false;
  bool message_open_ = false;
  std::uint32_t message_ = 0;
  Mode mode_ = Mode::skip;
  Pos pos_ = Pos::start;
  bool prev_empty_ = true;      // the line before was empty
  bool line_first_cr_ = false;  // the current line started with CR
  std::size_t line_size_ = 0;   // bytes of the current line so far

  // Raw parts: the line end not yet passed on (0, 1 for LF, 2 for CR LF),
  // and a CR that ended the last block, not yet known to start one.
  std::uint8_t line_end_ = 0;
  bool cr_held_ = false;

  BoundedBuilder<hold_capacity> hold_;
  std::size_t match_level_ = 0;
  bool match_close_ = false;

  // The header being read.
  MimeFields entity_;
  bool in_digest_ = false;
  Report report_ = Report::none;
  std::uint8_t reported_ = 0;  // the fields reported, a bit each
  bool header_line_start_ = true;
  bool field_open_ = false;
  Field field_ = Field::unknown;
  bool media_read_ = false;  // the Content-Type's type was read
  std::uint8_t shown_index_ = 0;
  // The field being read: its name and value until the name is known, then
  // its value alone.
  BoundedBuilder<field_capacity> field_text_;

  Level levels_[max_depth] = {};
  std::uint8_t room_[boundary_room];
  // The length of the prefix each boundary shares with each outer one, at
  // inner * (inner - 1) / 2 + outer: a line is compared with the innermost
  // boundary once, and with the others only where they leave it.
  std::uint16_t shared_[max_depth * (max_depth - 1) / 2] = {};
  std::size_t depth_ = 0;
};

}  // namespace recipscan::unwrap_detail

#endif  // RECIPSCAN_UNWRAP_MAIL_READER_H
