// SPDX-License-Identifier: MIT
#include "unwrap/mail_reader.h"

#include <cstring>
#include <string_view>

#include "unwrap/header_text.h"
#include "unwrap/unwrap.h"

namespace recipscan::unwrap_detail {
namespace {

constexpr std::uint8_t crlf[2] = {'\r', '\n'};

bool is_blank(std::uint8_t c) { return c == ' ' || c == '\t'; }

struct ShownField {
  std::string_view name;
  HeaderField field;
};
constexpr ShownField shown_fields[] = {
    {"from", HeaderField::from},
    {"to", HeaderField::to},
    {"subject", HeaderField::subject},
    {"date", HeaderField::date},
    {"message-id", HeaderField::message_id},
};

}  // namespace

void MailReader::start(bool mailbox) {
  mailbox_ = mailbox;
  message_open_ = false;
  message_ = 0;
  depth_ = 0;
  pos_ = Pos::start;
  held_ = 0;
  line_end_ = 0;
  cr_held_ = false;
  mode_ = Mode::skip;
  if (!mailbox) {
    message_ = 1;
    listener_.message_begin(message_);
    message_open_ = true;
    reported_ = 0;
    begin_entity(false);
    top_ = true;
  }
}

void MailReader::feed(const std::uint8_t* data, std::size_t size) {
  const std::uint8_t* p = data;
  const std::uint8_t* const end = data + size;
  while (p < end) {
    switch (pos_) {
      case Pos::start:
        p = line_start(p);
        break;
      case Pos::held:
        p = hold(p, end);
        break;
      case Pos::middle:
        p = middle(p, end);
        break;
      case Pos::rest: {
        const void* nl =
            std::memchr(p, '\n', static_cast<std::size_t>(end - p));
        if (nl == nullptr) return;
        p = static_cast<const std::uint8_t*>(nl) + 1;
        pos_ = Pos::start;
        break;
      }
    }
  }
}

void MailReader::finish() {
  if (pos_ == Pos::held) {
    // The end of input ends the line: a close delimiter needs no line end.
    if (judge(true) == Verdict::delimiter) {
      delimiter(match_level_, match_close_);
    } else {
      release(false);
    }
  }
  if (mode_ == Mode::raw) {
    if (cr_held_) {
      out_.put(crlf, 1);
      cr_held_ = false;
    }
    // A mailbox ends each message with a line end of its own.
    if (!mailbox_) flush_line_end();
  }
  end_entity();
  if (message_open_) listener_.message_end();
  message_open_ = false;
  pos_ = Pos::start;
}

bool MailReader::is_candidate(std::uint8_t c) const {
  return (c == '-' && depth_ > 0) ||
         (mailbox_ && (c == 'F' || (c == '>' && mode_ == Mode::raw)));
}

const std::uint8_t* MailReader::line_start(const std::uint8_t* p) {
  const std::uint8_t c = *p;
  if (c == '\n') {
    // An empty line (LF alone): the line end before it was content.
    if (mode_ == Mode::raw) {
      flush_line_end();
      line_end_ = 1;
    } else if (mode_ == Mode::header) {
      header_line_end();
    }
    return p + 1;
  }
  if (is_candidate(c)) {
    held_ = 0;
    pos_ = Pos::held;
    return p;
  }
  flush_line_end();
  pos_ = Pos::middle;
  return p;
}

const std::uint8_t* MailReader::hold(const std::uint8_t* p,
                                     const std::uint8_t* end) {
  while (p < end) {
    const std::uint8_t c = *p;
    if (c == '\n') {
      if (judge(true) == Verdict::delimiter) {
        delimiter(match_level_, match_close_);
      } else {
        release(true);
      }
      pos_ = Pos::start;
      return p + 1;
    }
    if (held_ == hold_capacity) {
      // Transport padding longer than the hold, after a whole boundary.
      if (matched_) {
        delimiter(match_level_, match_close_);
      } else {
        release(false);
        pos_ = Pos::middle;
      }
      return p;
    }
    hold_[held_++] = c;
    ++p;
    switch (judge(false)) {
      case Verdict::possible:
        continue;
      case Verdict::separator:
        separator();
        return p;
      case Verdict::quoted:
        flush_line_end();
        out_.put(hold_ + 1, held_ - 1);
        held_ = 0;
        pos_ = Pos::middle;
        return p;
      case Verdict::no:
      case Verdict::delimiter:
        release(false);
        pos_ = Pos::middle;
        return p;
    }
  }
  return p;
}

MailReader::Verdict MailReader::judge(bool line_end) {
  matched_ = false;
  const std::uint8_t* h = hold_;
  std::size_t n = held_;
  // A final CR may begin the line end.
  if (n > 0 && h[n - 1] == '\r') --n;
  if (h[0] == '-') {
    if (n < 2) return line_end ? Verdict::no : Verdict::possible;
    if (h[1] != '-') return Verdict::no;
    bool possible = false;
    const std::size_t m = n - 2;
    // The innermost boundary first: a line can end only one part.
    for (std::size_t level = depth_; level-- > 0;) {
      const Boundary& b = boundaries_[level];
      if (m <= b.size) {
        if (std::memcmp(h + 2, b.text, m) != 0) continue;
        if (m == b.size && line_end) {
          match_level_ = level;
          match_close_ = false;
          return Verdict::delimiter;
        }
        possible = true;
        continue;
      }
      if (std::memcmp(h + 2, b.text, b.size) != 0) continue;
      const std::uint8_t* tail = h + 2 + b.size;
      const std::size_t tail_size = m - b.size;
      std::size_t i = 0;
      bool close = false;
      if (tail[0] == '-') {
        if (tail_size == 1) {
          possible = possible || !line_end;
          continue;
        }
        if (tail[1] != '-') continue;
        close = true;
        i = 2;
      }
      while (i < tail_size && is_blank(tail[i])) ++i;
      if (i < tail_size) continue;
      if (line_end) {
        match_level_ = level;
        match_close_ = close;
        return Verdict::delimiter;
      }
      if (!matched_) {
        matched_ = true;
        match_level_ = level;
        match_close_ = close;
      }
      possible = true;
    }
    return possible ? Verdict::possible : Verdict::no;
  }
  if (mailbox_) {
    constexpr std::string_view from = "From ";
    std::size_t quotes = 0;
    if (mode_ == Mode::raw) {
      while (quotes < n && h[quotes] == '>') ++quotes;
    }
    const std::string_view line(reinterpret_cast<const char*>(h) + quotes,
                                n - quotes);
    if (line.size() < from.size()) {
      return from.starts_with(line) && !line_end ? Verdict::possible
                                                 : Verdict::no;
    }
    if (!line.starts_with(from)) return Verdict::no;
    return quotes == 0 ? Verdict::separator : Verdict::quoted;
  }
  return Verdict::no;
}

void MailReader::release(bool line_end) {
  switch (mode_) {
    case Mode::raw: {
      std::size_t n = held_;
      const bool cr = n > 0 && hold_[n - 1] == '\r';
      if (cr) --n;
      flush_line_end();
      if (n != 0) out_.put(hold_, n);
      if (line_end) {
        line_end_ = cr ? 2 : 1;
      } else {
        cr_held_ = cr;
      }
      break;
    }
    case Mode::header:
      header_bytes(hold_, held_);
      if (line_end) header_line_end();
      break;
    case Mode::base64:
      base64_.decode(hold_, held_, out_);
      break;
    case Mode::skip:
      break;
  }
  held_ = 0;
}

void MailReader::flush_line_end() {
  if (line_end_ != 0) out_.put(crlf + 2 - line_end_, line_end_);
  line_end_ = 0;
}

const std::uint8_t* MailReader::middle(const std::uint8_t* p,
                                       const std::uint8_t* end) {
  const void* found = std::memchr(p, '\n', static_cast<std::size_t>(end - p));
  const std::uint8_t* stop =
      found != nullptr ? static_cast<const std::uint8_t*>(found) : end;
  const auto size = static_cast<std::size_t>(stop - p);
  switch (mode_) {
    case Mode::skip:
      break;
    case Mode::header:
      header_bytes(p, size);
      break;
    case Mode::base64:
      base64_.decode(p, size, out_);
      break;
    case Mode::raw:
      raw_bytes(p, size, found != nullptr);
      break;
  }
  if (found == nullptr) return end;
  pos_ = Pos::start;
  if (mode_ == Mode::header) header_line_end();
  return stop + 1;
}

void MailReader::raw_bytes(const std::uint8_t* p, std::size_t size,
                           bool line_end) {
  if (cr_held_) {
    cr_held_ = false;
    if (line_end && size == 0) {
      line_end_ = 2;
      return;
    }
    out_.put(crlf, 1);
  }
  if (size != 0 && p[size - 1] == '\r') {
    --size;
    if (line_end) {
      line_end_ = 2;
    } else {
      cr_held_ = true;
    }
  } else if (line_end) {
    line_end_ = 1;
  }
  if (size != 0) out_.put(p, size);
}

void MailReader::header_bytes(const std::uint8_t* p, std::size_t size) {
  for (std::size_t i = 0; i < size; ++i) {
    const std::uint8_t c = p[i];
    if (c == '\r') continue;
    if (header_line_start_) {
      header_line_start_ = false;
      // Unfolding: a line that starts with a blank continues the field.
      if (!field_open_ || !is_blank(c)) {
        end_field();
        field_open_ = true;
        field_size_ = 0;
      }
    }
    if (field_size_ < field_capacity) field_[field_size_++] = c;
  }
}

void MailReader::header_line_end() {
  if (header_line_start_) {
    // A blank line ends the header.
    end_field();
    end_header();
    return;
  }
  header_line_start_ = true;
}

void MailReader::end_field() {
  if (!field_open_) return;
  field_open_ = false;
  const void* colon = std::memchr(field_, ':', field_size_);
  if (colon == nullptr) return;
  const auto* value = static_cast<const std::uint8_t*>(colon) + 1;
  const auto value_size =
      static_cast<std::size_t>(field_ + field_size_ - value);
  auto name_size = static_cast<std::size_t>(value - 1 - field_);
  while (name_size != 0 && is_blank(field_[name_size - 1])) --name_size;

  if (top_) {
    for (std::size_t i = 0; i < std::size(shown_fields); ++i) {
      if (!equals_ignoring_case(field_, name_size, shown_fields[i].name)) {
        continue;
      }
      const auto bit = static_cast<std::uint8_t>(1u << i);
      if ((reported_ & bit) == 0) {
        reported_ |= bit;
        const std::size_t size =
            decode_header_value(value, value_size, value_, value_capacity);
        listener_.header(
            shown_fields[i].field,
            std::string_view(reinterpret_cast<const char*>(value_), size));
      }
      return;
    }
  }
  if (equals_ignoring_case(field_, name_size, "content-type")) {
    if (entity_.typed) return;
    entity_.typed = true;
    // The boundary goes straight to the slot it takes if the entity is a
    // multipart; with no slot left, the multipart is skipped whole.
    std::uint8_t none = 0;
    const bool room = depth_ < max_depth;
    const ContentType type = parse_content_type(
        value, value_size, room ? boundaries_[depth_].text : &none,
        room ? max_boundary : 0);
    entity_.multipart =
        type.media == Media::multipart || type.media == Media::digest;
    entity_.digest = type.media == Media::digest;
    entity_.message = type.media == Media::message;
    entity_.encrypted = type.media == Media::encrypted;
    entity_.octet_stream = type.media == Media::octet_stream;
    entity_.p7m_name = entity_.p7m_name || type.p7m_name;
    entity_.boundary_size = type.boundary_size;
  } else if (equals_ignoring_case(field_, name_size,
                                  "content-transfer-encoding")) {
    entity_.base64 = transfer_encoding_is_base64(value, value_size);
  } else if (equals_ignoring_case(field_, name_size, "content-disposition")) {
    entity_.p7m_name =
        entity_.p7m_name || disposition_names_p7m(value, value_size);
  }
}

void MailReader::end_header() {
  top_ = false;
  const Entity& e = entity_;
  if (e.multipart) {
    if (e.boundary_size != 0 && depth_ < max_depth) {
      boundaries_[depth_].size = static_cast<std::uint8_t>(e.boundary_size);
      boundaries_[depth_].digest = e.digest;
      ++depth_;
    }
    mode_ = Mode::skip;  // the preamble
    return;
  }
  if (e.message && !e.base64) {
    begin_entity(false);
    return;
  }
  if (e.encrypted || (e.octet_stream && e.p7m_name)) {
    out_.begin();
    line_end_ = 0;
    cr_held_ = false;
    if (e.base64) {
      base64_.reset();
      mode_ = Mode::base64;
    } else {
      mode_ = Mode::raw;
    }
    return;
  }
  mode_ = Mode::skip;
}

void MailReader::begin_entity(bool in_digest) {
  entity_ = Entity{};
  entity_.message = in_digest;
  mode_ = Mode::header;
  header_line_start_ = true;
  field_open_ = false;
  field_size_ = 0;
  top_ = false;
}

void MailReader::end_entity() {
  switch (mode_) {
    case Mode::header:
      end_field();
      break;
    case Mode::raw:
      out_.end();
      break;
    case Mode::base64:
      base64_.finish(out_);
      out_.end();
      break;
    case Mode::skip:
      break;
  }
  mode_ = Mode::skip;
  line_end_ = 0;
  cr_held_ = false;
}

void MailReader::delimiter(std::size_t level, bool close) {
  end_entity();
  held_ = 0;
  if (close) {
    depth_ = level;  // the epilogue, up to the enclosing delimiter
  } else {
    depth_ = level + 1;
    begin_entity(boundaries_[level].digest);
  }
  pos_ = Pos::rest;
}

void MailReader::separator() {
  end_entity();
  if (message_open_) listener_.message_end();
  ++message_;
  listener_.message_begin(message_);
  message_open_ = true;
  depth_ = 0;
  reported_ = 0;
  held_ = 0;
  begin_entity(false);
  top_ = true;
  pos_ = Pos::rest;
}

}  // namespace recipscan::unwrap_detail
