// SPDX-License-Identifier: MIT
#include "unwrap/msg_reader.h"

#include <algorithm>
#include <cstring>
#include <iterator>

#include "unwrap/header_text.h"
#include "unwrap/little_endian.h"
#include "util/ascii.h"
#include "util/civil_date.h"
#include "util/utf8.h"

namespace recipscan {
namespace {

using unwrap_detail::CompoundFile;
using unwrap_detail::le16;
using unwrap_detail::le32;
using unwrap_detail::le64;
using util::lower;
using util::starts_with_ignoring_case;

constexpr std::uint32_t no_entry = CompoundFile::no_entry;
constexpr std::uint8_t type_storage = CompoundFile::type_storage;
constexpr std::uint8_t type_stream = CompoundFile::type_stream;

// Property types of strings, and the properties read.
constexpr std::uint32_t pt_unicode = 0x001F;
constexpr std::uint32_t pt_string8 = 0x001E;
constexpr std::uint32_t pt_binary = 0x0102;
constexpr std::uint32_t pt_object = 0x000D;
constexpr std::uint32_t tag_submit_time = 0x00390040;
constexpr std::uint32_t tag_delivery_time = 0x0E060040;
// Bytes before the first property of a top-level message's property stream.
constexpr std::uint32_t properties_header = 32;

// media_named returns what the MIME type |mime| ("type/subtype; ...") is.
Media media_named(std::string_view mime) {
  // Example: "application/pkcs7-mime; smime-type=enveloped-data" splits at its first slash into
  // "application" and "pkcs7-mime", the subtype cut at the first ';', space or tab; a text with no
  // slash is Media::other without a lookup.
  const std::size_t slash = mime.find('/');
  if (slash == std::string_view::npos) return Media::other;
  std::string_view subtype = mime.substr(slash + 1);
  const std::size_t end = subtype.find_first_of("; \t");
  if (end != std::string_view::npos) subtype = subtype.substr(0, end);
  return media_of(mime.substr(0, slash), subtype);
}

// parse_hex8 reads the eight hex digits at the start of |text| into |value|.
bool parse_hex8(std::string_view text, std::uint32_t& value) {
  // Exactly eight digits must make up the whole text, so a name with any byte after its eight hex
  // digits fails here instead of being read in part.
  if (text.size() != 8) return false;
  value = 0;
  for (char c : text) {
    std::uint32_t digit = 0;
    if (c >= '0' && c <= '9') {
      digit = static_cast<std::uint32_t>(c - '0');
    } else if (lower(c) >= 'a' && lower(c) <= 'f') {
      digit = static_cast<std::uint32_t>(lower(c) - 'a' + 10);
    } else {
      return false;
    }
    // Each digit shifts in four bits, so "0037001F" gives 0x0037001F; eight digits fill the 32
    // bits exactly and nothing is lost.
    value = value << 4 | digit;
  }
  return true;
}

// property_stream reads a name "__substg1.0_XXXXYYYY" into its property id
// and type.
bool property_stream(std::string_view name, std::uint32_t& id,
                     std::uint32_t& type) {
  constexpr std::string_view prefix = "__substg1.0_";
  std::uint32_t tag = 0;
  if (!starts_with_ignoring_case(name, prefix) ||
      !parse_hex8(name.substr(prefix.size()), tag)) {
    return false;
  }
  // The upper 16 bits are the id and the lower 16 the type: "0037001F" gives id 0x0037 and type
  // 0x001F, which is pt_unicode.
  id = tag >> 16;
  type = tag & 0xFFFF;
  return true;
}

// utf16_to_utf8 converts the UTF-16LE text of |size| bytes at |in| up to its
// first NUL, writing at most |capacity| bytes of whole characters to |out|;
// it returns the number written. A lone surrogate becomes U+FFFD and control
// characters become spaces.
std::size_t utf16_to_utf8(const std::uint8_t* in, std::size_t size, char* out,
                          std::size_t capacity) {
  // An append that returns false ends the loop, so nothing after a refused character is written,
  // and the output never holds part of a character.
  BoundedSpan<char> text(std::span<char>(out, capacity));
  // i + 1 < size skips a trailing odd byte.
  for (std::size_t i = 0; i + 1 < size; i += 2) {
    std::uint32_t c = le16(in + i);
    if (c == 0) break;
    // A high surrogate pairs only when a low one follows inside the buffer. For example, D83D DE00
    // gives 0x10000 + (0x3D << 10) + 0x200 = 0x1F600, and i then steps past both units.
    if (c >= 0xD800 && c < 0xDC00 && i + 3 < size &&
        le16(in + i + 2) >= 0xDC00 && le16(in + i + 2) < 0xE000) {
      c = 0x10000 + ((c - 0xD800) << 10) + (le16(in + i + 2) - 0xDC00);
      i += 2;
    } else if (c >= 0xD800 && c < 0xE000) {
      c = 0xFFFD;
    }
    // C0 controls and DEL become spaces, so a reported value holds no CR, LF or tab; text_value
    // then trims these spaces at the ends.
    if (c < 0x20 || c == 0x7F) c = ' ';
    char bytes[util::utf8_max_bytes];
    if (!text.append(bytes, util::encode_utf8(c, bytes))) break;
  }
  return text.size();
}

// format_date writes a FILETIME (100 ns ticks since 1601) as a mail's Date
// field has it, in UTC, and returns its length; 0 for a time out of range.
std::size_t format_date(std::uint64_t filetime, char (&out)[40]) {
  // The integer division drops the sub-second ticks before the shift to Unix seconds.
  constexpr std::int64_t ticks_per_second = 10000000;
  constexpr std::int64_t seconds_1601_to_1970 = 11644473600;
  const auto seconds = static_cast<std::int64_t>(filetime / ticks_per_second) -
                       seconds_1601_to_1970;
  // Division truncates toward zero, so a time before 1970 leaves a negative rest, which borrows a
  // day to land in 0..86399: -1 s gives days -1 and rest 86399.
  std::int64_t days = seconds / 86400;
  std::int64_t rest = seconds % 86400;
  if (rest < 0) {
    rest += 86400;
    --days;
  }
  const util::CivilDate date = util::civil_from_days(days);
  const std::int64_t day = date.day;
  const std::int64_t month = date.month;
  const std::int64_t year = date.year;
  // Years outside 1601..9999 return 0, which step_texts takes as no date; the bound also keeps the
  // year within put_number's four digits.
  if (year < 1601 || year > 9999) return 0;
  // Day 0, 1970-01-01, was a Thursday, so the table starts there and days % 7 indexes it.
  static const char* const weekdays[] = {"Thu", "Fri", "Sat", "Sun",
                                         "Mon", "Tue", "Wed"};
  static const char* const months[] = {"Jan", "Feb", "Mar", "Apr",
                                       "May", "Jun", "Jul", "Aug",
                                       "Sep", "Oct", "Nov", "Dec"};
  // The double modulo keeps the index in 0..6 for negative day counts: days -1 gives ((-1 % 7) +
  // 7) % 7 = 6, a Wednesday.
  const std::int64_t weekday = ((days % 7) + 7) % 7;
  char* p = out;
  auto put = [&p](const char* s) {
    while (*s != '\0') *p++ = *s++;
  };
  // put_number writes exactly |digits| digits from the right, zero-padded, so day 5 becomes "05".
  auto put_number = [&p](std::int64_t value, int digits) {
    for (int i = digits - 1; i >= 0; --i) {
      p[i] = static_cast<char>('0' + value % 10);
      value /= 10;
    }
    p += digits;
  };
  // The widths are fixed, as in "Thu, 01 Jan 1970 00:00:00 +0000", which is 31 bytes and fits the
  // 40-byte buffer.
  put(weekdays[weekday]);
  put(", ");
  put_number(day, 2);
  put(" ");
  put(months[month - 1]);
  put(" ");
  put_number(year, 4);
  put(" ");
  put_number(rest / 3600, 2);
  put(":");
  put_number(rest / 60 % 60, 2);
  put(":");
  put_number(rest % 60, 2);
  put(" +0000");
  return static_cast<std::size_t>(p - out);
}

}  // namespace

// Every piece of per-file state is reset so nothing carries over from an earlier file. The input
// kind and message 1 are reported before the compound file opens, so a file that fails at once
// still gets its message_end through end_failed.
void MsgReader::begin(std::uint64_t file_size) {
  sub_started_ = false;
  attachments_skipped_ = 0;
  item_ = 0;
  sub_ = 0;
  properties_ = subject_ = sender_name_ = sender_smtp_ = sender_email_ =
      sent_representing_email_ = display_to_ = StreamRef{};
  attachment_count_ = 0;
  submit_time_ = delivery_time_ = 0;
  sink_ = Sink::none;
  in_part_ = false;
  from_size_ = 0;
  phase_ = Phase::open;
  listener_.kind(InputKind::msg, FileType::unknown);
  listener_.message_begin(1);
  file_.begin(file_size);
  if (file_.failed()) {
    end_failed();
    return;
  }
  run();
}

void MsgReader::give(const std::uint8_t* data, std::size_t size) {
  // Bytes are taken only while file_ asks for them; give_from passes exactly the range that
  // file_.offset() and file_.size() name.
  if (!file_.need()) return;
  CompoundFile::StreamBytes bytes;
  // A container failure ends the message as damaged. Stream bytes the container returns go to the
  // current sink before run resumes the steps.
  if (!file_.give(data, size, bytes)) {
    end_failed();
    return;
  }
  if (bytes.size != 0) take_data(bytes);
  run();
}

std::size_t MsgReader::give_from(const std::uint8_t* data, std::uint64_t start,
                                 std::size_t size, std::size_t max_requests) {
  // Serves up to |max_requests| of file_'s requests from one buffer holding the file from |start|
  // on. It stops at the first request outside that buffer and returns the count served, so the
  // caller can fetch the rest.
  std::size_t given = 0;
  while (given < max_requests && file_.need()) {
    const std::uint64_t at = file_.offset();
    const std::size_t want = file_.size();
    // The tests run in this order so that no subtraction underflows: first at >= start, then at -
    // start <= size, then want within what remains.
    if (at < start || at - start > size || want > size - (at - start)) break;
    give(data + (at - start), want);
    ++given;
  }
  return given;
}

void MsgReader::run() {
  // Steps run until the reader is done or file_ needs bytes; a step returning wait also stops and
  // resumes at the next give.
  while (phase_ != Phase::done && !file_.need()) {
    const Got got = step();
    if (got == Got::fail || file_.failed()) {
      end_failed();
      return;
    }
    if (got == Got::wait) return;
  }
}

void MsgReader::end_failed() {
  // The done guard makes a second call a no-op, so message_end is reported once.
  if (phase_ == Phase::done) return;
  phase_ = Phase::done;
  // A part cut short by a damaged file ends as one the input ended inside.
  if (in_part_ && (sink_ == Sink::entity || sink_ == Sink::mail)) {
    entity_.finish(true);
  } else if (in_part_) {
    flush_part();
    listener_.part_end(PartDamage{false, true});
  }
  in_part_ = false;
  listener_.message_end();
}

// ---------------------------------------------------------------------------
// Directory walks.

MsgReader::StreamRef MsgReader::stream_ref(const CompoundFile::Entry& entry,
                                           std::uint32_t type) {
  StreamRef ref;
  // Only the stream's location is copied. The unicode flag is set just for pt_unicode, and
  // properties_ passes type 0, so it is never unicode.
  static_cast<CompoundFile::Stream&>(ref) = entry.stream;
  ref.unicode = type == pt_unicode;
  return ref;
}

// A null |attachment| means the entries are a message's children: the root's, or an attached
// message's when |nested|. A wait returns to run, and the next call goes on from the same entry.
MsgReader::Got MsgReader::walk(Attachment* attachment, bool nested) {
  for (;;) {
    CompoundFile::Entry entry;
    const Got got = file_.walk_next(entry);
    // A yes that comes with the walk ended returns at once, and the phase moves on.
    if (got != Got::yes || !file_.walking()) return got;
    if (attachment == nullptr) {
      take_root_child(entry, nested);
    } else {
      take_attachment_child(*attachment, entry);
    }
  }
}

void MsgReader::take_root_child(const CompoundFile::Entry& entry, bool nested) {
  const std::string_view name = entry.name;
  std::uint32_t id = 0;
  std::uint32_t property_type = 0;
  // Only storages named with the attachment prefix and eight hex digits become slots; their
  // children are walked later, in attachment_trees.
  if (entry.type == type_storage) {
    constexpr std::string_view prefix = "__attach_version1.0_#";
    std::uint32_t number = 0;
    if (!starts_with_ignoring_case(name, prefix) ||
        !parse_hex8(name.substr(prefix.size()), number)) {
      return;
    }
    // Past max_attachments, further attachments are only counted.
    if (attachment_count_ == max_attachments) {
      ++attachments_skipped_;
      return;
    }
    Attachment& a = attachments_[attachment_count_++];
    a = Attachment{};
    a.number = number;
    a.child = entry.child;
    a.nested = nested;
    return;
  }
  // An attached message's own headers are not reported.
  if (nested) return;
  // The name must be exactly these 23 bytes; a longer name with the same start is not the
  // properties stream.
  if (starts_with_ignoring_case(name, "__properties_version1.0") &&
      name.size() == 23) {
    properties_ = stream_ref(entry, 0);
    return;
  }
  // Only string properties with substg names are kept.
  if (!property_stream(name, id, property_type) ||
      (property_type != pt_unicode && property_type != pt_string8)) {
    return;
  }
  StreamRef* ref = nullptr;
  // Only the location of each known string is stored here; step_texts reads the text itself.
  switch (id) {
    case 0x0037:
      ref = &subject_;
      break;
    case 0x0C1A:
      ref = &sender_name_;
      break;
    case 0x5D01:
      ref = &sender_smtp_;
      break;
    case 0x0C1F:
      ref = &sender_email_;
      break;
    case 0x0065:
      ref = &sent_representing_email_;
      break;
    case 0x0E04:
      ref = &display_to_;
      break;
    default:
      return;
  }
  // A file with both forms of a string: the Unicode one says more.
  if (!ref->present || !ref->unicode) *ref = stream_ref(entry, property_type);
}

void MsgReader::take_attachment_child(Attachment& a,
                                      const CompoundFile::Entry& entry) {
  const std::uint8_t type = entry.type;
  std::uint32_t id = 0;
  std::uint32_t property_type = 0;
  // A name not in substg form ends here, for storages and streams alike.
  if (!property_stream(entry.name, id, property_type)) return;
  if (type == type_storage) {
    // An attached message (a forwarded mail): a message's storages within.
    if (id == 0x3701 && property_type == pt_object && !a.nested) {
      a.embedded = entry.child;
    }
    return;
  }
  if (type != type_stream) return;
  // The attachment's binary data is the one non-string stream kept; it is later read as a part,
  // entity or mail.
  if (id == 0x3701 && property_type == pt_binary) {
    a.data = stream_ref(entry, property_type);
    return;
  }
  if (property_type != pt_unicode && property_type != pt_string8) return;
  StreamRef* ref = nullptr;
  switch (id) {
    case 0x3707:
      ref = &a.long_name;
      break;
    case 0x3704:
      ref = &a.name;
      break;
    case 0x370E:
      ref = &a.mime;
      break;
    default:
      return;
  }
  // A unicode form, once taken, is kept; any other stream is replaced by a later one with the same
  // id.
  if (!ref->present || !ref->unicode) *ref = stream_ref(entry, property_type);
}

// ---------------------------------------------------------------------------
// Streams.

MsgReader::Got MsgReader::open_stream(const StreamRef& ref, std::uint64_t limit,
                                      Sink sink) {
  // The sink is set before the open, so any bytes the container hands back go to it; text_ starts
  // empty for each stream.
  sink_ = sink;
  text_.clear();
  const Got got = file_.open_stream(ref, limit);
  if (got != Got::yes) return got;
  // A consumer starts only once the stream is actually open. in_part_ records this, so the
  // consumer is closed once, either by read_stream at the stream's end or by end_failed.
  if (sink == Sink::part && file_.stream_open()) {
    listener_.part_begin();
    in_part_ = true;
    part_bytes_.clear();
  }
  if (sink == Sink::entity && file_.stream_open()) {
    entity_.start_entity();
    in_part_ = true;
  }
  if (sink == Sink::mail && file_.stream_open()) {
    entity_.start_enclosed();
    in_part_ = true;
  }
  return Got::yes;
}

MsgReader::Got MsgReader::read_stream() {
  // yes means the stream was read to its end, so the open consumer ends cleanly: a part with no
  // damage, or an entity or mail finished without cut.
  const Got got = file_.read_stream();
  if (got != Got::yes) return got;
  if (sink_ == Sink::part && in_part_) {
    in_part_ = false;
    flush_part();
    listener_.part_end(PartDamage{});
  }
  if ((sink_ == Sink::entity || sink_ == Sink::mail) && in_part_) {
    in_part_ = false;
    entity_.finish();
  }
  return Got::yes;
}

void MsgReader::take_data(const CompoundFile::StreamBytes& bytes) {
  const std::uint8_t* data = bytes.data;
  const std::size_t count = bytes.size;
  switch (sink_) {
    case Sink::none:
      break;
    case Sink::properties: {
      // Records are 16 bytes after the header; the reads start at multiples
      // of 64 bytes into the stream, so no record straddles two of them.
      std::uint64_t at = bytes.pos;
      for (std::size_t i = 0; i < count; ++i, ++at) {
        // A record is read only where its first byte lies at 32 + 16k in the stream and all 16
        // bytes are in this block. For example, pos 64 and i 16 give at 80 = 32 + 48, a record
        // start; bytes 8..15 hold the 64-bit time.
        if (at < properties_header || (at - properties_header) % 16 != 0 ||
            count - i < 16) {
          continue;
        }
        const std::uint32_t tag = le32(data + i);
        if (tag == tag_submit_time) submit_time_ = le64(data + i + 8);
        if (tag == tag_delivery_time) delivery_time_ = le64(data + i + 8);
      }
      break;
    }
    case Sink::text: {
      // Text streams are opened with a limit of at most text_'s capacity, so text_ holds at most a
      // text's first bytes.
      text_.append_prefix(data, count);
      break;
    }
    case Sink::part:
      // Blocks gather in part_bytes_ and go on in larger runs. When a block does not fit, the held
      // bytes go first to keep order, and a block too big even for an empty buffer goes straight
      // on.
      if (count > part_bytes_.room()) flush_part();
      if (count > part_bytes_.room()) {
        // A run of sectors larger than the buffer goes on as it is.
        listener_.part_data(data, count);
      } else {
        part_bytes_.append(data, count);
      }
      break;
    case Sink::entity:
    case Sink::mail:
      entity_.feed(data, count);
      break;
  }
}

void MsgReader::flush_part() {
  if (!part_bytes_.empty()) {
    listener_.part_data(part_bytes_.data(), part_bytes_.size());
  }
  part_bytes_.clear();
}

// text_value converts the string read into text_ to UTF-8 in |out|, at most
// |capacity| bytes, and returns its length.
std::size_t MsgReader::text_value(bool unicode, char* out,
                                  std::size_t capacity) const {
  // UTF-16 text is converted and then trimmed of spaces at both ends, including controls already
  // turned to spaces. 8-bit text goes up to its first NUL and through decode_header_value.
  if (unicode) {
    std::size_t n = utf16_to_utf8(text_.data(), text_.size(), out, capacity);
    while (n != 0 && out[n - 1] == ' ') --n;
    std::size_t start = 0;
    while (start < n && out[start] == ' ') ++start;
    // memmove, because the source and target overlap.
    std::memmove(out, out + start, n - start);
    return n - start;
  }
  const std::uint8_t* text = text_.data();
  std::size_t length = 0;
  while (length < text_.size() && text[length] != 0) ++length;
  return unwrap_detail::decode_header_value(
      text, length, reinterpret_cast<std::uint8_t*>(out), capacity);
}

// ---------------------------------------------------------------------------
// The steps.

MsgReader::Got MsgReader::read_text(const StreamRef& ref, std::size_t limit) {
  // sub_started_ marks that this text's stream was opened, so a wait in read_stream resumes the
  // read instead of reopening. It clears when the stream ends, ready for the next text.
  if (!file_.stream_open() && !sub_started_) {
    sub_started_ = true;
    const Got got = open_stream(ref, limit, Sink::text);
    if (got != Got::yes) return got;
  }
  const Got got = read_stream();
  if (got == Got::yes) sub_started_ = false;
  return got;
}

MsgReader::Got MsgReader::step() {
  switch (phase_) {
    case Phase::open: {
      const Got got = file_.open();
      if (got != Got::yes) return got;
      // The walk begins at the root's first child; root_tree then collects the entries.
      file_.start_walk(file_.root_child());
      phase_ = Phase::root_tree;
      return Got::yes;
    }

    case Phase::root_tree: {
      const Got got = walk(nullptr, false);
      if (got != Got::yes) return got;
      // Attachments in the order of their numbers, as the mail has them.
      std::sort(attachments_, attachments_ + attachment_count_,
                [](const Attachment& a, const Attachment& b) {
                  return a.number < b.number;
                });
      item_ = 0;
      phase_ = Phase::attachment_trees;
      return Got::yes;
    }

    // Each attachment has two stages tracked by sub_: 0 walks its own storage, and 1 walks its
    // embedded message, if any. A wait in either returns, and the step resumes in the same stage.
    case Phase::attachment_trees: {
      if (item_ == attachment_count_) {
        phase_ = Phase::properties;
        return Got::yes;
      }
      Attachment& a = attachments_[item_];
      if (sub_ == 0) {
        // A walk starts only if none is running, so a resumed step continues the one in progress.
        if (!file_.walking()) file_.start_walk(a.child);
        const Got got = walk(&a, false);
        if (got != Got::yes) return got;
        sub_ = 1;
      }
      // The attachments of an attached message join the list, after the
      // message's own, and are walked in turn.
      if (a.embedded != no_entry) {
        if (!file_.walking()) {
          // first_nested_ marks where the embedded message's attachments begin, so only they are
          // sorted. They sit after item_ and come up in later turns of this phase, flagged nested
          // so their own embedded messages are not opened.
          first_nested_ = attachment_count_;
          file_.start_walk(a.embedded);
        }
        const Got got = walk(nullptr, true);
        if (got != Got::yes) return got;
        std::sort(attachments_ + first_nested_,
                  attachments_ + attachment_count_,
                  [](const Attachment& x, const Attachment& y) {
                    return x.number < y.number;
                  });
      }
      sub_ = 0;
      ++item_;
      return Got::yes;
    }

    case Phase::properties: {
      if (!file_.stream_open() && !sub_started_) {
        sub_started_ = true;
        const Got got =
            open_stream(properties_, properties_.size, Sink::properties);
        if (got != Got::yes) return got;
      }
      const Got got = read_stream();
      if (got != Got::yes) return got;
      sub_started_ = false;
      item_ = 0;
      phase_ = Phase::texts;
      return Got::yes;
    }

    case Phase::texts:
      return step_texts();

    case Phase::attachment_info:
      return step_attachment_info();

    case Phase::parts: {
      while (item_ < attachment_count_ && !attachments_[item_].part) ++item_;
      if (item_ == attachment_count_) {
        phase_ = Phase::done;
        listener_.message_end();
        return Got::yes;
      }
      if (!file_.stream_open() && !sub_started_) {
        sub_started_ = true;
        const Attachment& a = attachments_[item_];
        // A clear-signed attachment goes in as a bare MIME entity, and an enclosed mail whose data
        // does not start as CMS goes in as a mail. Everything else, CMS data included, goes on as
        // raw part bytes.
        const Sink sink = a.clear_signed     ? Sink::entity
                          : a.mail && !a.cms ? Sink::mail
                                             : Sink::part;
        const Got got = open_stream(a.data, a.data.size, sink);
        if (got != Got::yes) return got;
      }
      const Got got = read_stream();
      if (got != Got::yes) return got;
      sub_started_ = false;
      ++item_;
      return Got::yes;
    }

    case Phase::done:
      break;
  }
  return Got::yes;
}

MsgReader::Got MsgReader::step_texts() {
  // Texts in turn: the subject, To, the sender's name, the sender's address.
  const StreamRef* address = sender_smtp_.present ? &sender_smtp_
                             : sender_email_.present
                                 ? &sender_email_
                                 : &sent_representing_email_;
  // The address is the first present one of sender_smtp_, sender_email_ and
  // sent_representing_email_; the last is used even when absent, and its present flag decides
  // below.
  const StreamRef* refs[] = {&subject_, &display_to_, &sender_name_, address};
  // item_ holds the position across waits, so a resumed step finishes the same text and each index
  // is handled once.
  while (item_ < std::size(refs)) {
    const StreamRef& ref = *refs[item_];
    if (ref.present) {
      const Got got = read_text(ref, text_.capacity());
      if (got != Got::yes) return got;
    }
    switch (item_) {
      case 0:
      case 1: {
        // Subject and To go out only if they are present and keep some bytes after trimming.
        if (!ref.present) break;
        const std::size_t n =
            text_value(ref.unicode, header_value_, sizeof header_value_);
        if (n != 0) {
          listener_.header(item_ == 0 ? HeaderField::subject : HeaderField::to,
                           {header_value_, n});
        }
        break;
      }
      case 2:
        // The sender's name waits in from_ until it is joined with the address at index 3.
        from_size_ =
            ref.present ? text_value(ref.unicode, from_, sizeof from_) : 0;
        break;
      default: {
        char address_text[sizeof from_];
        const std::size_t n =
            ref.present
                ? text_value(ref.unicode, address_text, sizeof address_text)
                : 0;
        // "Name <address>", or whichever of the two there is.
        BoundedSpan<char> from(header_value_);
        from.append(from_, from_size_);
        // A name N and an address A give "N <A>"; if one of them is empty, only the other is
        // written, and if both are empty no From is reported.
        if (n != 0 && from_size_ != 0) {
          from.append(" <");
          from.append(address_text, n);
          from.append(">");
        } else {
          from.append(address_text, n);
        }
        if (!from.empty()) listener_.header(HeaderField::from, from.text());
        break;
      }
    }
    ++item_;
  }
  // The submit time comes first and the delivery time second; zero means the property was not
  // found. A time that format_date cannot write gives no Date.
  const std::uint64_t time = submit_time_ != 0 ? submit_time_ : delivery_time_;
  char date[40];
  const std::size_t n = time != 0 ? format_date(time, date) : 0;
  if (n != 0) listener_.header(HeaderField::date, {date, n});
  item_ = 0;
  sub_ = 0;
  phase_ = Phase::attachment_info;
  return Got::yes;
}

MsgReader::Got MsgReader::step_attachment_info() {
  while (item_ < attachment_count_) {
    Attachment& a = attachments_[item_];
    // In turn: the file name, the MIME type, the first bytes of the data.
    if (sub_ == 0) {
      const StreamRef& name = a.long_name.present ? a.long_name : a.name;
      if (name.present) {
        // A 512-byte limit is 256 UTF-16 units, which convert to at most 3 * 256 bytes of UTF-8,
        // the size of value; the MIME type below uses 256 bytes and 3 * 128 the same way.
        const Got got = read_text(name, 512);
        if (got != Got::yes) return got;
        char value[3 * 256];
        const std::size_t n = text_value(name.unicode, value, sizeof value);
        a.file_name = name_kind({value, n});
      }
      sub_ = 1;
    }
    if (sub_ == 1) {
      Media media = Media::untyped;
      if (a.mime.present) {
        const Got got = read_text(a.mime, 256);
        if (got != Got::yes) return got;
        char value[3 * 128];
        const std::size_t n = text_value(a.mime.unicode, value, sizeof value);
        const std::string_view mime(value, n);
        media = media_named(mime);
        // A multipart/signed type marks a clear-signed mail, whatever media_named made of it.
        a.clear_signed = starts_with_ignoring_case(mime, "multipart/signed");
      }
      // No name kind comes from a type parameter here; only the attachment's file name counts.
      const PartUse use = part_use(media, NameKind::none, a.file_name);
      a.p7m = use == PartUse::cms;
      a.mail = use == PartUse::enclosed;
      sub_ = 2;
    }
    if (a.data.present) {
      // Only the first two bytes of the data are read, to test for CMS.
      const Got got = read_text(a.data, 2);
      if (got != Got::yes) return got;
      // DER or BER: a SEQUENCE with a long or indefinite length, as every
      // CMS message has.
      const std::span<const std::uint8_t> start = text_.bytes();
      // 0x30 is the SEQUENCE tag. A second byte of 0x80 is an indefinite length, and 0x81..0x84 is
      // a long form with one to four length bytes.
      a.cms = start.size() == 2 && start[0] == 0x30 && start[1] >= 0x80 &&
              start[1] <= 0x84;
    }
    // A clear-signed mail keeps its whole MIME entity in the attachment,
    // read as a mail for its signature.
    a.part = a.data.present && a.data.size != 0 &&
             (a.clear_signed || a.cms || a.p7m || a.mail);
    sub_ = 0;
    ++item_;
  }
  // item_ restarts at 0, because the parts phase walks the same list again.
  item_ = 0;
  phase_ = Phase::parts;
  return Got::yes;
}

}  // namespace recipscan
