// SPDX-License-Identifier: MIT
#include "unwrap/mail_reader.h"

#include <bit>
#include <cstring>
#include <string_view>

#include "unwrap/header_text.h"
#include "unwrap/mbox_separator.h"
#include "unwrap/text.h"
#include "unwrap/unwrap.h"

namespace recipscan::unwrap_detail {
namespace {

constexpr std::uint8_t crlf[2] = {'\r', '\n'};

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

// common_prefix returns how many bytes the |a_size| bytes at |a| and the
// |b_size| bytes at |b| share from the start.
std::size_t common_prefix(const std::uint8_t* a, std::size_t a_size,
                          const std::uint8_t* b, std::size_t b_size) {
  const std::size_t n = a_size < b_size ? a_size : b_size;
  std::size_t i = 0;
  for (; i + 8 <= n; i += 8) {
    std::uint64_t x = 0;
    std::uint64_t y = 0;
    std::memcpy(&x, a + i, 8);
    std::memcpy(&y, b + i, 8);
    if (x != y) {
      // The first differing byte is the lowest in memory.
      const int bit = std::endian::native == std::endian::little
                          ? std::countr_zero(x ^ y)
                          : std::countl_zero(x ^ y);
      return i + static_cast<std::size_t>(bit / 8);
    }
  }
  while (i < n && a[i] == b[i]) ++i;
  return i;
}

}  // namespace

void MailReader::start(bool mailbox) {
  mailbox_ = mailbox;
  message_open_ = false;
  message_ = 0;
  depth_ = 0;
  pos_ = Pos::start;
  hold_.clear();
  line_end_ = 0;
  cr_held_ = false;
  prev_empty_ = true;
  mode_ = Mode::skip;
  if (!mailbox) {
    message_ = 1;
    listener_.message_begin(message_);
    message_open_ = true;
    begin_entity(false, Report::top);
  }
}

void MailReader::start_enclosed() {
  start(true);
  mailbox_ = false;
  message_ = 1;
  begin_entity(false, Report::enclosed);
}

void MailReader::start_entity() {
  start(true);
  mailbox_ = false;
  message_ = 1;
  begin_entity(false, Report::none);
}

void MailReader::feed(const std::uint8_t* data, std::size_t size) {
  const std::uint8_t* p = data;
  const std::uint8_t* const end = data + size;
  while (p < end) {
    switch (pos_) {
      case Pos::start:
        p = line_start(p, end);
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
        prev_empty_ = false;
        break;
      }
    }
  }
}

void MailReader::finish(bool cut) {
  if (pos_ == Pos::held) {
    // The end of input ends the line: a close delimiter needs no line end.
    judge_line(hold_.data(), hold_.size(), false, true);
    hold_.clear();
  }
  if (mode_ == Mode::raw) {
    if (cr_held_) {
      out_.put(crlf, 1);
      cr_held_ = false;
    }
    // A mailbox ends each message with a line end of its own.
    if (!mailbox_) flush_line_end();
  }
  end_entity(cut || depth_ > 0);
  if (message_open_) listener_.message_end();
  message_open_ = false;
  pos_ = Pos::start;
}

bool MailReader::is_candidate(std::uint8_t c) const {
  if (c == '-') return depth_ > 0;
  if (!mailbox_) return false;
  if (c == 'F') return prev_empty_ || message_ == 0;
  return c == '>' && mode_ == Mode::raw;
}

const std::uint8_t* MailReader::line_start(const std::uint8_t* p,
                                           const std::uint8_t* end) {
  const std::uint8_t c = *p;
  if (c == '\n') {
    // An empty line (LF alone): the line end before it was content.
    if (mode_ == Mode::raw) {
      flush_line_end();
      line_end_ = 1;
    } else if (mode_ == Mode::header) {
      header_line_end();
    }
    prev_empty_ = true;
    return p + 1;
  }
  if (is_candidate(c)) {
    const auto left = static_cast<std::size_t>(end - p);
    const std::size_t avail = left < hold_capacity ? left : hold_capacity;
    const void* nl = std::memchr(p, '\n', avail);
    if (nl != nullptr) {
      const auto* stop = static_cast<const std::uint8_t*>(nl);
      judge_line(p, static_cast<std::size_t>(stop - p), true, false);
      return stop + 1;
    }
    if (left >= hold_capacity) {
      judge_line(p, hold_capacity, false, false);
      return p + hold_capacity;
    }
    hold_.clear();
    hold_.append(p, left);
    pos_ = Pos::held;
    return end;
  }
  flush_line_end();
  line_first_cr_ = c == '\r';
  line_size_ = 0;
  pos_ = Pos::middle;
  return p;
}

const std::uint8_t* MailReader::hold(const std::uint8_t* p,
                                     const std::uint8_t* end) {
  const auto left = static_cast<std::size_t>(end - p);
  const std::size_t avail = left < hold_.room() ? left : hold_.room();
  const void* nl = std::memchr(p, '\n', avail);
  if (nl != nullptr) {
    const auto* stop = static_cast<const std::uint8_t*>(nl);
    hold_.append(p, static_cast<std::size_t>(stop - p));
    judge_line(hold_.data(), hold_.size(), true, false);
    hold_.clear();
    return stop + 1;
  }
  hold_.append(p, avail);
  if (hold_.full()) {
    judge_line(hold_.data(), hold_.size(), false, false);
    hold_.clear();
  }
  return p + avail;
}

const std::uint8_t* MailReader::middle(const std::uint8_t* p,
                                       const std::uint8_t* end) {
  const auto left = static_cast<std::size_t>(end - p);
  const void* found = std::memchr(p, '\n', left);
  const bool line_end = found != nullptr;
  const std::size_t size =
      line_end ? static_cast<std::size_t>(
                     static_cast<const std::uint8_t*>(found) - p)
               : left;
  line_size_ += size;
  content(p, size, line_end);
  if (!line_end) return end;
  pos_ = Pos::start;
  // A line of CR alone is empty too.
  prev_empty_ = line_size_ == 1 && line_first_cr_;
  return p + size + 1;
}

void MailReader::judge_line(const std::uint8_t* line, std::size_t size,
                            bool line_end, bool input_end) {
  const bool whole = line_end || input_end;
  const Verdict verdict = judge(line, size, whole);
  prev_empty_ = false;
  switch (verdict) {
    case Verdict::delimiter:
      delimiter(match_level_, match_close_);
      pos_ = whole ? Pos::start : Pos::rest;
      return;
    case Verdict::separator:
      separator();
      pos_ = whole ? Pos::start : Pos::rest;
      return;
    case Verdict::quoted:
      ++line;
      --size;
      break;
    case Verdict::no:
      break;
  }
  content(line, size, line_end);
  pos_ = line_end ? Pos::start : Pos::middle;
  line_first_cr_ = false;
  line_size_ = 2;  // not an empty line
}

MailReader::Verdict MailReader::judge(const std::uint8_t* line,
                                      std::size_t size, bool line_end) {
  std::size_t n = size;
  // A final CR may begin the line end.
  if (n > 0 && line[n - 1] == '\r') --n;
  if (n == 0) return Verdict::no;
  if (line[0] == '-') {
    return depth_ > 0 && match_delimiter(line, n) ? Verdict::delimiter
                                                  : Verdict::no;
  }
  if (!mailbox_) return Verdict::no;
  std::size_t quotes = 0;
  if (mode_ == Mode::raw) {
    while (quotes < n && line[quotes] == '>') ++quotes;
  }
  if (!starts_with(line + quotes, n - quotes, "From ")) return Verdict::no;
  if (quotes != 0) return Verdict::quoted;
  if (line_end && (message_ == 0 || is_separator(line, n))) {
    return Verdict::separator;
  }
  return Verdict::no;
}

bool MailReader::match_delimiter(const std::uint8_t* line, std::size_t size) {
  if (size < 2 || line[1] != '-') return false;
  const std::uint8_t* c = line + 2;
  const std::size_t m = size - 2;
  // The line is compared with the innermost boundary once; with the others
  // only past the prefix they share with it, which is where they can differ.
  const std::size_t inner = depth_ - 1;
  const std::uint8_t* top = room_ + levels_[inner].at;
  const std::size_t p = common_prefix(c, m, top, levels_[inner].size);
  // The innermost boundary first: a line can end only one part.
  for (std::size_t level = depth_; level-- != 0;) {
    const std::size_t length = levels_[level].size;
    if (m < length) continue;
    const std::size_t s = level == inner ? length : shared(inner, level);
    if (s == length) {
      // The boundary is a prefix of the innermost one.
      if (p < length) continue;
    } else if (p != s || std::memcmp(c + s, room_ + levels_[level].at + s,
                                     length - s) != 0) {
      // The line leaves the innermost boundary where this one does not.
      continue;
    }
    const std::uint8_t* tail = c + length;
    const std::size_t tail_size = m - length;
    std::size_t i = 0;
    bool close = false;
    if (tail_size >= 2 && tail[0] == '-' && tail[1] == '-') {
      close = true;
      i = 2;
    }
    while (i < tail_size && is_blank(tail[i])) ++i;
    if (i < tail_size) continue;
    // A line judged without its line end is longer than the hold: what is
    // held is transport padding after a whole boundary.
    match_level_ = level;
    match_close_ = close;
    return true;
  }
  return false;
}

void MailReader::content(const std::uint8_t* p, std::size_t size,
                         bool line_end) {
  switch (mode_) {
    case Mode::skip:
      break;
    case Mode::header:
      header_bytes(p, size);
      if (line_end) header_line_end();
      break;
    case Mode::base64:
      base64_.feed(p, size, line_end, out_);
      break;
    case Mode::quoted_printable:
      qp_.feed(p, size, line_end, out_);
      break;
    case Mode::enclosure:
      base64_.feed(p, size, line_end, *enclosure_out_);
      break;
    case Mode::raw:
      flush_line_end();
      raw_bytes(p, size, line_end);
      break;
  }
}

void MailReader::flush_line_end() {
  if (line_end_ != 0) out_.put(crlf + 2 - line_end_, line_end_);
  line_end_ = 0;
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
        field_text_.clear();
        field_ = Field::unknown;
        media_read_ = false;
      }
    }
    if (field_text_.full()) {
      if (field_ == Field::unknown) name_field();
      // Once the name is dropped the value may fit after all: a chunk is
      // read only from a value that fills the buffer, never one cut short
      // inside its media type.
      if (field_text_.full() &&
          (field_ == Field::content_type || field_ == Field::disposition)) {
        mime_chunk(false);
      }
    }
    // A field of no interest that fills the buffer drops the rest.
    field_text_.push(c);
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

void MailReader::name_field() {
  field_ = Field::other;
  const std::uint8_t* text = field_text_.data();
  const std::size_t size = field_text_.size();
  const void* colon = std::memchr(text, ':', size);
  if (colon == nullptr) {
    // The old syntax allows any run of blanks between a name and its colon:
    // the run is cut short, so that the name is still read when it comes.
    std::size_t name_size = 0;
    while (name_size < size && !is_blank(text[name_size])) ++name_size;
    std::size_t blanks = name_size;
    while (blanks < size && is_blank(text[blanks])) ++blanks;
    if (name_size != 0 && blanks == size && blanks > name_size + 1) {
      field_text_.shrink(name_size + 1);
      field_ = Field::unknown;
    }
    return;
  }
  const auto value_at = static_cast<std::size_t>(
      static_cast<const std::uint8_t*>(colon) + 1 - text);
  std::size_t name_size = value_at - 1;
  while (name_size != 0 && is_blank(text[name_size - 1])) --name_size;
  field_ = field_named(text, name_size);
  // The name is known: only the value is kept, so that the whole buffer is
  // the value's, however long the name was.
  field_text_.drop_front(value_at);
}

MailReader::Field MailReader::field_named(const std::uint8_t* name,
                                          std::size_t size) {
  if (report_ != Report::none) {
    for (std::size_t i = 0; i < std::size(shown_fields); ++i) {
      if (equals_ignoring_case(name, size, shown_fields[i].name)) {
        if ((reported_ & (1u << i)) != 0) return Field::other;
        shown_index_ = static_cast<std::uint8_t>(i);
        return Field::shown;
      }
    }
  }
  if (equals_ignoring_case(name, size, "content-type")) {
    // The first Content-Type counts.
    return entity_.typed ? Field::other : Field::content_type;
  }
  if (equals_ignoring_case(name, size, "content-disposition")) {
    return Field::disposition;
  }
  if (equals_ignoring_case(name, size, "content-transfer-encoding")) {
    return Field::encoding;
  }
  return Field::other;
}

void MailReader::mime_chunk(bool last) {
  const std::uint8_t* value = field_text_.data();
  const std::size_t size = field_text_.size();
  std::size_t from = 0;
  if (field_ == Field::content_type && !media_read_) {
    from = parse_media(value, size, entity_);
    media_read_ = true;
  }
  // The parameters whole so far; the rest may go on past the buffer.
  const std::size_t upto =
      last ? size : from + last_parameter_end(value + from, size - from);
  if (upto > from) {
    if (field_ == Field::content_type) {
      // The boundary goes straight to the slot it takes if the entity is a
      // multipart (begin_entity).
      content_type_parameters(value + from, upto - from, entity_);
    } else {
      disposition_parameters(value + from, upto - from, entity_);
    }
  }
  if (last) return;
  field_text_.drop_front(upto);
  if (field_text_.full()) {
    // One parameter longer than the buffer: its middle is dropped, keeping
    // its attribute and the start of its value, and then its end as it
    // comes, which tells a file name's extension.
    field_text_.shrink(long_parameter_head);
  }
}

void MailReader::end_field() {
  if (!field_open_) return;
  field_open_ = false;
  if (field_ == Field::unknown) name_field();
  const std::uint8_t* value = field_text_.data();
  const std::size_t size = field_text_.size();
  switch (field_) {
    case Field::shown: {
      std::uint8_t decoded[value_capacity];
      const std::size_t n =
          decode_header_value(value, size, decoded, sizeof decoded);
      const std::string_view text(reinterpret_cast<const char*>(decoded), n);
      reported_ = static_cast<std::uint8_t>(reported_ | 1u << shown_index_);
      const HeaderField field = shown_fields[shown_index_].field;
      if (report_ == Report::top) {
        listener_.header(field, text);
      } else {
        listener_.enclosed_header(field, text);
      }
      break;
    }
    case Field::content_type:
    case Field::disposition:
      mime_chunk(true);
      break;
    case Field::encoding:
      entity_.encoding = transfer_encoding(value, size);
      break;
    case Field::unknown:
    case Field::other:
      break;
  }
}

void MailReader::end_header() {
  report_ = Report::none;
  const MimeFields& e = entity_;
  mode_ = Mode::skip;
  if (e.media == Media::multipart || e.media == Media::digest) {
    const std::size_t size = e.boundary.size();
    if (size != 0) {
      push_boundary(size, e.media == Media::digest);
    } else {
      // Skipped whole, the preamble and all: say so.
      listener_.unread(depth_ >= max_depth ? Unread::too_deep
                                           : Unread::boundary);
    }
    return;  // the preamble
  }
  // The parts of a digest are mails unless typed otherwise.
  const Media media = !e.typed && in_digest_ ? Media::message : e.media;
  const bool base64 = e.encoding == Encoding::base64;
  switch (part_use(media, e.name.kind(), e.filename.kind())) {
    case PartUse::enclosed:
      if (!base64) {
        begin_entity(false, Report::enclosed);
      } else if (inner_ != nullptr && enclosure_out_ != nullptr) {
        // Some mailers encode an enclosed mail in base64, and an attached
        // .eml always is: decode it and read it with the inner reader.
        base64_.reset(false);
        inner_->start_enclosed();
        mode_ = Mode::enclosure;
      } else {
        // A mail in base64 within one in base64: one level is read.
        listener_.unread(Unread::too_deep);
      }
      return;
    case PartUse::cms:
      // A detached signature (a multipart/signed mail's smime.p7s) is a
      // part too: it names the signer, and says the mail is signed.
      out_.begin();
      line_end_ = 0;
      cr_held_ = false;
      if (base64) {
        base64_.reset(false);
        mode_ = Mode::base64;
      } else if (e.encoding == Encoding::quoted_printable) {
        qp_.reset();
        mode_ = Mode::quoted_printable;
      } else {
        mode_ = Mode::raw;
      }
      return;
    case PartUse::skip:
      return;
  }
}

void MailReader::begin_entity(bool in_digest, Report report) {
  entity_ = MimeFields{};
  // A multipart's boundary is written where it will be kept: after the
  // open ones', if there is a level and room left for it.
  const std::size_t at =
      depth_ == 0 ? 0 : levels_[depth_ - 1].at + levels_[depth_ - 1].size;
  const std::size_t left = boundary_room - at;
  const std::size_t room =
      depth_ < max_depth ? (left < max_boundary ? left : max_boundary) : 0;
  entity_.boundary.reset(room_ + at, room);
  in_digest_ = in_digest;
  mode_ = Mode::header;
  header_line_start_ = true;
  field_open_ = false;
  field_text_.clear();
  field_ = Field::unknown;
  report_ = report;
  reported_ = 0;
  if (report == Report::enclosed) listener_.enclosed_begin();
}

void MailReader::end_entity(bool cut) {
  switch (mode_) {
    case Mode::header:
      end_field();
      break;
    case Mode::raw:
      out_.end(PartDamage{false, cut});
      break;
    case Mode::base64:
      base64_.finish(out_);
      out_.end(PartDamage{base64_.damaged(), cut});
      break;
    case Mode::quoted_printable:
      qp_.finish(out_);
      out_.end(PartDamage{false, cut});
      break;
    case Mode::enclosure:
      base64_.finish(*enclosure_out_);
      enclosure_out_->flush();
      inner_->finish(cut);
      break;
    case Mode::skip:
      break;
  }
  mode_ = Mode::skip;
  line_end_ = 0;
  cr_held_ = false;
}

void MailReader::push_boundary(std::size_t size, bool digest) {
  const std::size_t d = depth_;
  const std::size_t at = d == 0 ? 0 : levels_[d - 1].at + levels_[d - 1].size;
  levels_[d] = Level{static_cast<std::uint16_t>(at),
                     static_cast<std::uint16_t>(size), digest};
  const std::uint8_t* b = room_ + at;
  for (std::size_t j = 0; j < d; ++j) {
    shared_[d * (d - 1) / 2 + j] = static_cast<std::uint16_t>(
        common_prefix(b, size, room_ + levels_[j].at, levels_[j].size));
  }
  depth_ = d + 1;
}

void MailReader::delimiter(std::size_t level, bool close) {
  end_entity(false);
  hold_.clear();
  if (close) {
    depth_ = level;  // the epilogue, up to the enclosing delimiter
  } else {
    depth_ = level + 1;
    begin_entity(levels_[level].digest, Report::none);
  }
}

void MailReader::separator() {
  end_entity(depth_ > 0);
  if (message_open_) listener_.message_end();
  ++message_;
  listener_.message_begin(message_);
  message_open_ = true;
  depth_ = 0;
  hold_.clear();
  begin_entity(false, Report::top);
}

}  // namespace recipscan::unwrap_detail
