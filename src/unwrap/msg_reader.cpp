// SPDX-License-Identifier: MIT
#include "unwrap/msg_reader.h"

#include <algorithm>
#include <cstring>

#include "unwrap/header_text.h"
#include "util/ascii.h"
#include "util/civil_date.h"
#include "util/utf8.h"

namespace recipscan {
namespace {

constexpr std::uint32_t max_regular = 0xFFFFFFFA;  // larger: special values
constexpr std::uint32_t end_of_chain = 0xFFFFFFFE;
constexpr std::uint32_t no_entry = 0xFFFFFFFF;
constexpr std::uint32_t entry_size = 128;
constexpr std::uint32_t mini_sector_size = 64;
constexpr std::uint32_t header_size = 512;
constexpr std::uint32_t header_difat_count = 109;
// Streams shorter than this live in the mini stream.
constexpr std::uint64_t mini_cutoff = 4096;

constexpr std::uint8_t signature[8] = {0xD0, 0xCF, 0x11, 0xE0,
                                       0xA1, 0xB1, 0x1A, 0xE1};

// Directory entry types.
constexpr std::uint8_t type_storage = 1;
constexpr std::uint8_t type_stream = 2;
constexpr std::uint8_t type_root = 5;

// Property types of strings, and the properties read.
constexpr std::uint32_t pt_unicode = 0x001F;
constexpr std::uint32_t pt_string8 = 0x001E;
constexpr std::uint32_t pt_binary = 0x0102;
constexpr std::uint32_t pt_object = 0x000D;
constexpr std::uint32_t tag_submit_time = 0x00390040;
constexpr std::uint32_t tag_delivery_time = 0x0E060040;
// Bytes before the first property of a top-level message's property stream.
constexpr std::uint32_t properties_header = 32;

// Plain messages for the user.
constexpr const char* err_short = "The .msg file could not be read to its end.";
constexpr const char* err_header =
    "This is not an Outlook message: its compound file header is damaged.";
constexpr const char* err_chain =
    "The .msg file is damaged: a chain of sectors is broken.";
constexpr const char* err_loop =
    "The .msg file is damaged: a chain of sectors loops or runs on.";
constexpr const char* err_past_end =
    "The .msg file is damaged: a sector lies past the end of the file.";
constexpr const char* err_directory =
    "The .msg file is damaged: its directory is broken.";
constexpr const char* err_directory_loop =
    "The .msg file is damaged: its directory loops.";
constexpr const char* err_stream_short =
    "The .msg file is damaged: a stream is shorter than its size.";
constexpr const char* err_stream_size =
    "The .msg file is damaged: a stream is larger than the file.";
constexpr const char* err_too_large =
    "The .msg file is too large or has too many entries to be read here.";

std::uint16_t le16(const std::uint8_t* p) {
  return static_cast<std::uint16_t>(p[0] | (p[1] << 8));
}

std::uint32_t le32(const std::uint8_t* p) {
  return static_cast<std::uint32_t>(p[0]) |
         (static_cast<std::uint32_t>(p[1]) << 8) |
         (static_cast<std::uint32_t>(p[2]) << 16) |
         (static_cast<std::uint32_t>(p[3]) << 24);
}

// le32_at reads number |index| of a sector of 32-bit numbers.
std::uint32_t le32_at(const std::uint8_t* sector, std::size_t index) {
  return le32(sector + 4 * index);
}

std::uint64_t le64(const std::uint8_t* p) {
  return le32(p) | (static_cast<std::uint64_t>(le32(p + 4)) << 32);
}

using util::ends_with_ignoring_case;
using util::lower;
using util::starts_with_ignoring_case;

bool contains_ignoring_case(std::string_view text, std::string_view word) {
  for (std::size_t i = 0; i + word.size() <= text.size(); ++i) {
    if (starts_with_ignoring_case(text.substr(i), word)) return true;
  }
  return false;
}

// parse_hex8 reads the eight hex digits at the start of |text| into |value|.
bool parse_hex8(std::string_view text, std::uint32_t& value) {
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
    value = value << 4 | digit;
  }
  return true;
}

// entry_name writes the name of the directory entry at |entry| to |out| as
// ASCII and returns it; a name with other characters comes back empty, since
// none of the names looked for has them.
std::string_view entry_name(const std::uint8_t* entry, char (&out)[32]) {
  const std::uint16_t bytes = le16(entry + 64);
  if (bytes < 2 || bytes > 64 || bytes % 2 != 0) return {};
  const std::size_t chars = bytes / 2 - 1;
  for (std::size_t i = 0; i < chars; ++i) {
    const std::uint16_t c = le16(entry + 2 * i);
    if (c == 0 || c >= 0x80) return {};
    out[i] = static_cast<char>(c);
  }
  return {out, chars};
}

// utf16_to_utf8 converts the UTF-16LE text of |size| bytes at |in| up to its
// first NUL, writing at most |capacity| bytes of whole characters to |out|;
// it returns the number written. A lone surrogate becomes U+FFFD and control
// characters become spaces.
std::size_t utf16_to_utf8(const std::uint8_t* in, std::size_t size, char* out,
                          std::size_t capacity) {
  std::size_t n = 0;
  for (std::size_t i = 0; i + 1 < size; i += 2) {
    std::uint32_t c = le16(in + i);
    if (c == 0) break;
    if (c >= 0xD800 && c < 0xDC00 && i + 3 < size &&
        le16(in + i + 2) >= 0xDC00 && le16(in + i + 2) < 0xE000) {
      c = 0x10000 + ((c - 0xD800) << 10) + (le16(in + i + 2) - 0xDC00);
      i += 2;
    } else if (c >= 0xD800 && c < 0xE000) {
      c = 0xFFFD;
    }
    if (c < 0x20 || c == 0x7F) c = ' ';
    char bytes[util::utf8_max_bytes];
    const std::size_t len = util::encode_utf8(c, bytes);
    if (capacity - n < len) break;
    std::memcpy(out + n, bytes, len);
    n += len;
  }
  return n;
}

// format_date writes a FILETIME (100 ns ticks since 1601) as a mail's Date
// field has it, in UTC, and returns its length; 0 for a time out of range.
std::size_t format_date(std::uint64_t filetime, char (&out)[40]) {
  constexpr std::int64_t ticks_per_second = 10000000;
  constexpr std::int64_t seconds_1601_to_1970 = 11644473600;
  const auto seconds = static_cast<std::int64_t>(filetime / ticks_per_second) -
                       seconds_1601_to_1970;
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
  if (year < 1601 || year > 9999) return 0;
  static const char* const weekdays[] = {"Thu", "Fri", "Sat", "Sun",
                                         "Mon", "Tue", "Wed"};
  static const char* const months[] = {"Jan", "Feb", "Mar", "Apr",
                                       "May", "Jun", "Jul", "Aug",
                                       "Sep", "Oct", "Nov", "Dec"};
  const std::int64_t weekday = ((days % 7) + 7) % 7;
  char* p = out;
  auto put = [&p](const char* s) {
    while (*s != '\0') *p++ = *s++;
  };
  auto put_number = [&p](std::int64_t value, int digits) {
    for (int i = digits - 1; i >= 0; --i) {
      p[i] = static_cast<char>('0' + value % 10);
      value /= 10;
    }
    p += digits;
  };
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

bool MsgReader::is_compound_file(const std::uint8_t* data, std::size_t size) {
  return size >= sizeof signature &&
         std::memcmp(data, signature, sizeof signature) == 0;
}

void MsgReader::begin(std::uint64_t file_size) {
  file_size_ = file_size;
  request_size_ = 0;
  error_ = {};
  fat_index_ = minifat_index_ = difat_index_ = entry_id_ = no_entry;
  sub_started_ = false;
  attachments_skipped_ = 0;
  dir_ = {dir_table_, static_cast<std::uint32_t>(std::size(dir_table_))};
  mini_stream_ = {mini_stream_table_,
                  static_cast<std::uint32_t>(std::size(mini_stream_table_))};
  minifat_chain_ = {minifat_table_,
                    static_cast<std::uint32_t>(std::size(minifat_table_))};
  difat_count_ = 0;
  far_links_ = 0;
  std::memset(visited_bits_, 0, sizeof visited_bits_);
  stack_size_ = 0;
  walking_ = false;
  item_ = 0;
  sub_ = 0;
  mini_root_ = properties_ = subject_ = sender_name_ = sender_smtp_ =
      sender_email_ = sent_representing_email_ = display_to_ = StreamRef{};
  attachment_count_ = 0;
  submit_time_ = delivery_time_ = 0;
  cursor_ = Cursor{};
  sink_ = Sink::none;
  in_part_ = false;
  from_size_ = 0;
  phase_ = Phase::header;
  listener_.kind(InputKind::msg, FileType::unknown);
  listener_.message_begin(1);
  if (file_size < header_size) {
    fail(err_header);
    return;
  }
  run();
}

void MsgReader::give(const std::uint8_t* data, std::size_t size) {
  if (request_size_ == 0) return;
  if (size < request_size_) {
    fail(err_short);
    return;
  }
  request_size_ = 0;
  switch (want_) {
    case Want::header:
      if (!parse_header(data)) return;
      break;
    case Want::fat_sector:
      std::memcpy(fat_, data, sector_size_);
      fat_index_ = pending_index_;
      break;
    case Want::minifat_sector:
      std::memcpy(minifat_, data, sector_size_);
      minifat_index_ = pending_index_;
      break;
    case Want::difat_entry:
      difat_value_ = le32(data);
      difat_index_ = pending_index_;
      break;
    case Want::difat_next:
      difat_table_[difat_count_++] = le32(data);
      break;
    case Want::entry:
      std::memcpy(entry_, data, entry_size);
      entry_id_ = pending_index_;
      break;
    case Want::data:
      take_data(data, chunk_);
      break;
  }
  if (failed()) return;
  run();
}

MsgReader::Got MsgReader::request(std::uint64_t offset, std::size_t size,
                                  Want want) {
  if (size == 0 || size > max_request || offset > file_size_ ||
      size > file_size_ - offset) {
    return fail(err_past_end);
  }
  request_offset_ = offset;
  request_size_ = size;
  want_ = want;
  return Got::wait;
}

MsgReader::Got MsgReader::fail(const char* message) {
  if (failed()) return Got::fail;
  error_ = message;
  request_size_ = 0;
  if (phase_ != Phase::done) {
    phase_ = Phase::done;
    // A part cut short by a damaged file ends as one the input ended inside.
    if (in_part_) listener_.part_end(PartDamage{false, true});
    in_part_ = false;
    listener_.message_end();
  }
  return Got::fail;
}

void MsgReader::run() {
  while (!failed() && phase_ != Phase::done && request_size_ == 0) {
    if (step() != Got::yes) return;
  }
}

bool MsgReader::parse_header(const std::uint8_t* h) {
  if (!is_compound_file(h, header_size) || le16(h + 28) != 0xFFFE) {
    fail(err_header);
    return false;
  }
  const std::uint16_t major = le16(h + 26);
  const std::uint16_t shift = le16(h + 30);
  if (!((major == 3 && shift == 9) || (major == 4 && shift == 12)) ||
      le16(h + 32) != 6 || le32(h + 56) != 4096) {
    fail(err_header);
    return false;
  }
  version3_ = major == 3;
  sector_shift_ = shift;
  sector_size_ = 1u << shift;
  // Sector 0 follows the header, which fills the first sector.
  const std::uint64_t body =
      file_size_ > sector_size_ ? file_size_ - sector_size_ : 0;
  const std::uint64_t sectors = (body + sector_size_ - 1) >> shift;
  file_sectors_ = static_cast<std::uint32_t>(
      std::min<std::uint64_t>(sectors, max_regular + std::uint64_t{1}));
  fat_sectors_ = le32(h + 44);
  first_dir_ = le32(h + 48);
  first_minifat_ = le32(h + 60);
  minifat_sectors_ = le32(h + 64);
  first_difat_ = le32(h + 68);
  difat_sectors_ = le32(h + 72);
  const std::uint8_t* listed = h + 76;
  for (std::uint32_t& sector : header_difat_) {
    sector = le32(listed);
    listed += 4;
  }
  if (fat_sectors_ > file_sectors_ || difat_sectors_ > file_sectors_ ||
      minifat_sectors_ > file_sectors_) {
    fail(err_header);
    return false;
  }
  phase_ = Phase::root;
  return true;
}

MsgReader::Got MsgReader::bad_sector(std::uint32_t sector) {
  return fail(sector <= max_regular ? err_past_end : err_chain);
}

bool MsgReader::sector_in_file(std::uint32_t sector,
                               std::uint64_t bytes) const {
  return sector < file_sectors_ && sector_offset(sector) <= file_size_ &&
         bytes <= file_size_ - sector_offset(sector);
}

// ---------------------------------------------------------------------------
// Lookups.

MsgReader::Got MsgReader::fat_sector_number(std::uint32_t index,
                                            std::uint32_t& sector) {
  if (index >= fat_sectors_) return fail(err_chain);
  if (index < header_difat_count) {
    sector = header_difat_[index];
  } else if (difat_index_ == index) {
    sector = difat_value_;
  } else {
    // Each DIFAT sector lists FAT sectors and, last, the next DIFAT sector.
    const std::uint32_t per = sector_size_ / 4 - 1;
    const std::uint32_t k = index - header_difat_count;
    const std::uint32_t j = k / per;
    if (j >= difat_sectors_) return fail(err_chain);
    if (j >= std::size(difat_table_)) return fail(err_too_large);
    if (difat_count_ == 0) difat_table_[difat_count_++] = first_difat_;
    if (j >= difat_count_) {
      const std::uint32_t last = difat_table_[difat_count_ - 1];
      if (!sector_in_file(last, 1)) return bad_sector(last);
      return request(sector_offset(last) + std::uint64_t{4} * per, 4,
                     Want::difat_next);
    }
    const std::uint32_t at = difat_table_[j];
    if (!sector_in_file(at, 1)) return bad_sector(at);
    pending_index_ = index;
    return request(sector_offset(at) + std::uint64_t{4} * (k % per), 4,
                   Want::difat_entry);
  }
  if (!sector_in_file(sector, 1)) return bad_sector(sector);
  return Got::yes;
}

MsgReader::Got MsgReader::fat_next(std::uint32_t sector, std::uint32_t& next) {
  const std::uint32_t per = sector_size_ / 4;
  const std::uint32_t index = sector / per;
  if (fat_index_ != index) {
    std::uint32_t at = 0;
    const Got got = fat_sector_number(index, at);
    if (got != Got::yes) return got;
    pending_index_ = index;
    return request(sector_offset(at), sector_size_, Want::fat_sector);
  }
  next = le32_at(fat_, sector % per);
  return Got::yes;
}

MsgReader::Got MsgReader::minifat_next(std::uint32_t sector,
                                       std::uint32_t& next) {
  const std::uint32_t per = sector_size_ / 4;
  const std::uint32_t index = sector / per;
  if (minifat_index_ != index) {
    if (index >= minifat_sectors_) return fail(err_chain);
    std::uint32_t at = 0;
    const Got got =
        chain_sector(minifat_chain_, first_minifat_, index, err_chain, at);
    if (got != Got::yes) return got;
    pending_index_ = index;
    return request(sector_offset(at), sector_size_, Want::minifat_sector);
  }
  next = le32_at(minifat_, sector % per);
  return Got::yes;
}

MsgReader::Got MsgReader::chain_sector(ChainTable& chain, std::uint32_t first,
                                       std::uint32_t index, const char* ended,
                                       std::uint32_t& sector) {
  if (chain.count == 0) {
    if (!sector_in_file(first, 1)) return bad_sector(first);
    chain.table[0] = first;
    chain.count = 1;
  }
  if (index < chain.count) {
    sector = chain.table[index];
    return Got::yes;
  }
  // Past the table, walk on from the furthest sector found, or from the
  // table's end when asked for one before it. Each step is one link, so a
  // looping chain is bounded by the index asked for, itself bounded by the
  // size of what the chain holds.
  if (chain.far_index < chain.count || chain.far_index > index) {
    chain.far_index = chain.count - 1;
    chain.far_sector = chain.table[chain.far_index];
  }
  while (chain.far_index < index) {
    if (far_links_ > 4 * std::uint64_t{file_sectors_}) {
      return fail(err_too_large);
    }
    std::uint32_t next = 0;
    const Got got = fat_next(chain.far_sector, next);
    if (got != Got::yes) return got;
    if (next == end_of_chain) return fail(ended);
    if (!sector_in_file(next, 1)) return bad_sector(next);
    ++chain.far_index;
    chain.far_sector = next;
    if (chain.far_index >= chain.capacity) ++far_links_;
    if (chain.far_index == chain.count && chain.count < chain.capacity) {
      chain.table[chain.count++] = next;
    }
  }
  sector = chain.far_sector;
  return Got::yes;
}

MsgReader::Got MsgReader::mini_location(std::uint32_t mini_sector,
                                        std::size_t bytes,
                                        std::uint64_t& offset) {
  const std::uint64_t pos =
      static_cast<std::uint64_t>(mini_sector) * mini_sector_size;
  if (!mini_root_.present || pos >= mini_root_.size ||
      bytes > mini_root_.size - pos || (pos >> sector_shift_) > max_regular) {
    return fail(err_chain);
  }
  std::uint32_t sector = 0;
  const Got got = chain_sector(mini_stream_, mini_root_.start,
                               static_cast<std::uint32_t>(pos >> sector_shift_),
                               err_stream_short, sector);
  if (got != Got::yes) return got;
  offset = sector_offset(sector) + (pos & (sector_size_ - 1));
  return Got::yes;
}

MsgReader::Got MsgReader::load_entry(std::uint32_t id) {
  if (entry_id_ == id) return Got::yes;
  if (id >= max_entries) return fail(err_too_large);
  const std::uint32_t per = sector_size_ / entry_size;
  // A directory longer than the file is one whose chain loops: its entries
  // would be read again under other numbers.
  if (id / per >= file_sectors_) return fail(err_directory);
  std::uint32_t sector = 0;
  const Got got =
      chain_sector(dir_, first_dir_, id / per, err_directory, sector);
  if (got != Got::yes) return got;
  pending_index_ = id;
  return request(sector_offset(sector) + std::uint64_t{entry_size} * (id % per),
                 entry_size, Want::entry);
}

// ---------------------------------------------------------------------------
// Directory walks.

MsgReader::StreamRef MsgReader::stream_ref(std::uint32_t type) const {
  StreamRef ref;
  ref.present = true;
  ref.start = le32(entry_ + 116);
  ref.size = le64(entry_ + 120);
  // Version 3 files keep the size in 32 bits; some writers leave garbage in
  // the high ones.
  if (version3_) ref.size &= 0xFFFFFFFF;
  ref.unicode = type == pt_unicode;
  return ref;
}

void MsgReader::start_walk(std::uint32_t child) {
  stack_size_ = 0;
  if (child != no_entry) stack_[stack_size_++] = child;
  walking_ = true;
}

MsgReader::Got MsgReader::walk(Attachment* attachment, bool nested) {
  while (stack_size_ != 0) {
    const std::uint32_t id = stack_[stack_size_ - 1];
    const Got got = load_entry(id);
    if (got != Got::yes) return got;
    --stack_size_;
    std::uint32_t& bits = visited_bits_[id / 32];
    const std::uint32_t bit = 1u << (id % 32);
    if ((bits & bit) != 0) return fail(err_directory_loop);
    bits |= bit;
    const std::uint8_t type = entry_[66];
    if (type != type_storage && type != type_stream) {
      return fail(err_directory);
    }
    for (const std::uint32_t link : {le32(entry_ + 68), le32(entry_ + 72)}) {
      if (link == no_entry) continue;
      if (stack_size_ == std::size(stack_)) return fail(err_too_large);
      stack_[stack_size_++] = link;
    }
    char buffer[32];
    const std::string_view name = entry_name(entry_, buffer);
    if (attachment == nullptr) {
      take_root_child(name, type, nested);
    } else {
      take_attachment_child(*attachment, name, type);
    }
  }
  walking_ = false;
  return Got::yes;
}

namespace {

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
  id = tag >> 16;
  type = tag & 0xFFFF;
  return true;
}

}  // namespace

void MsgReader::take_root_child(std::string_view name, std::uint8_t type,
                                bool nested) {
  std::uint32_t id = 0;
  std::uint32_t property_type = 0;
  if (type == type_storage) {
    constexpr std::string_view prefix = "__attach_version1.0_#";
    std::uint32_t number = 0;
    if (!starts_with_ignoring_case(name, prefix) ||
        !parse_hex8(name.substr(prefix.size()), number)) {
      return;
    }
    if (attachment_count_ == max_attachments) {
      ++attachments_skipped_;
      return;
    }
    Attachment& a = attachments_[attachment_count_++];
    a = Attachment{};
    a.number = number;
    a.child = le32(entry_ + 76);
    a.nested = nested;
    return;
  }
  // An attached message's own headers are not reported.
  if (nested) return;
  if (starts_with_ignoring_case(name, "__properties_version1.0") &&
      name.size() == 23) {
    properties_ = stream_ref(0);
    return;
  }
  if (!property_stream(name, id, property_type) ||
      (property_type != pt_unicode && property_type != pt_string8)) {
    return;
  }
  StreamRef* ref = nullptr;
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
  if (!ref->present || !ref->unicode) *ref = stream_ref(property_type);
}

void MsgReader::take_attachment_child(Attachment& a, std::string_view name,
                                      std::uint8_t type) {
  std::uint32_t id = 0;
  std::uint32_t property_type = 0;
  if (!property_stream(name, id, property_type)) return;
  if (type == type_storage) {
    // An attached message (a forwarded mail): a message's storages within.
    if (id == 0x3701 && property_type == pt_object && !a.nested) {
      a.embedded = le32(entry_ + 76);
    }
    return;
  }
  if (type != type_stream) return;
  if (id == 0x3701 && property_type == pt_binary) {
    a.data = stream_ref(property_type);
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
  if (!ref->present || !ref->unicode) *ref = stream_ref(property_type);
}

// ---------------------------------------------------------------------------
// Streams.

MsgReader::Got MsgReader::open_stream(const StreamRef& ref, std::uint64_t limit,
                                      Sink sink) {
  cursor_ = Cursor{};
  sink_ = sink;
  text_size_ = 0;
  if (!ref.present || ref.size == 0) return Got::yes;
  cursor_.mini = ref.size < mini_cutoff;
  if (!cursor_.mini && ref.size > file_size_) return fail(err_stream_size);
  if (cursor_.mini && !mini_root_.present) return fail(err_chain);
  if (!cursor_.mini && !sector_in_file(ref.start, 1)) {
    return bad_sector(ref.start);
  }
  cursor_.sector = ref.start;
  cursor_.size = ref.size;
  cursor_.end = std::min(limit, ref.size);
  cursor_.open = true;
  if (sink == Sink::part) {
    listener_.part_begin();
    in_part_ = true;
  }
  return Got::yes;
}

MsgReader::Got MsgReader::read_stream() {
  while (cursor_.open) {
    if (cursor_.advance) {
      std::uint32_t next = 0;
      const Got got = cursor_.mini ? minifat_next(cursor_.sector, next)
                                   : fat_next(cursor_.sector, next);
      if (got != Got::yes) return got;
      cursor_.advance = false;
      if (cursor_.pos == cursor_.size) {
        // The whole stream is read: its chain must end here, or it loops.
        if (next != end_of_chain) return fail(err_loop);
        break;
      }
      if (next == end_of_chain) return fail(err_stream_short);
      if (next > max_regular) return fail(err_chain);
      cursor_.sector = next;
    }
    if (cursor_.pos == cursor_.end) break;
    const std::uint64_t left = cursor_.end - cursor_.pos;
    std::uint64_t at = 0;
    if (cursor_.mini) {
      chunk_ = static_cast<std::size_t>(
          std::min<std::uint64_t>(left, mini_sector_size));
      const Got got = mini_location(cursor_.sector, chunk_, at);
      if (got != Got::yes) return got;
      cursor_.run_last = cursor_.sector;
    } else {
      if (!sector_in_file(cursor_.sector, 1)) return fail(err_past_end);
      at = sector_offset(cursor_.sector);
      std::uint64_t run_size = std::min<std::uint64_t>(left, sector_size_);
      std::uint32_t last = cursor_.sector;
      // Sectors that follow each other in the file and in the chain go in
      // one request, as far as the FAT sector at hand tells.
      const std::uint32_t per = sector_size_ / 4;
      while (run_size < left && run_size + sector_size_ <= max_request &&
             fat_index_ == last / per &&
             le32_at(fat_, last % per) == last + 1 && last + 1 < max_regular) {
        ++last;
        run_size += std::min<std::uint64_t>(left - run_size, sector_size_);
      }
      chunk_ = static_cast<std::size_t>(run_size);
      cursor_.run_last = last;
    }
    return request(at, chunk_, Want::data);
  }
  cursor_.open = false;
  if (sink_ == Sink::part && in_part_) {
    in_part_ = false;
    listener_.part_end(PartDamage{});
  }
  return Got::yes;
}

void MsgReader::take_data(const std::uint8_t* data, std::size_t size) {
  switch (sink_) {
    case Sink::none:
      break;
    case Sink::properties: {
      // Records are 16 bytes after the header; the reads start at multiples
      // of 64 bytes into the stream, so no record straddles two of them.
      std::uint64_t at = cursor_.pos;
      for (std::size_t i = 0; i < size; ++i, ++at) {
        if (at < properties_header || (at - properties_header) % 16 != 0 ||
            size - i < 16) {
          continue;
        }
        const std::uint32_t tag = le32(data + i);
        if (tag == tag_submit_time) submit_time_ = le64(data + i + 8);
        if (tag == tag_delivery_time) delivery_time_ = le64(data + i + 8);
      }
      break;
    }
    case Sink::text: {
      const std::size_t take = std::min(size, sizeof text_ - text_size_);
      std::memcpy(text_ + text_size_, data, take);
      text_size_ += take;
      break;
    }
    case Sink::part:
      listener_.part_data(data, size);
      break;
  }
  cursor_.pos += size;
  cursor_.sector = cursor_.run_last;
  // Follow the chain while there is more to read, and once more at the end
  // of the whole stream, to see that it ends there.
  cursor_.advance = cursor_.pos < cursor_.end || cursor_.pos == cursor_.size;
}

// text_value converts the string read into text_ to UTF-8 in |out|, at most
// |capacity| bytes, and returns its length.
std::size_t MsgReader::text_value(bool unicode, char* out,
                                  std::size_t capacity) const {
  if (unicode) {
    std::size_t n = utf16_to_utf8(text_, text_size_, out, capacity);
    while (n != 0 && out[n - 1] == ' ') --n;
    std::size_t start = 0;
    while (start < n && out[start] == ' ') ++start;
    std::memmove(out, out + start, n - start);
    return n - start;
  }
  std::size_t length = 0;
  while (length < text_size_ && text_[length] != 0) ++length;
  return unwrap_detail::decode_header_value(
      text_, length, reinterpret_cast<std::uint8_t*>(out), capacity);
}

// ---------------------------------------------------------------------------
// The steps.

MsgReader::Got MsgReader::read_text(const StreamRef& ref, std::size_t limit) {
  if (!cursor_.open && !sub_started_) {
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
    case Phase::header:
      return request(0, header_size, Want::header);

    case Phase::root: {
      const Got got = load_entry(0);
      if (got != Got::yes) return got;
      if (entry_[66] != type_root) return fail(err_directory);
      visited_bits_[0] |= 1;
      mini_root_ = stream_ref(0);
      if (mini_root_.size > file_size_) return fail(err_stream_size);
      if (mini_root_.size == 0) mini_root_.present = false;
      start_walk(le32(entry_ + 76));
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

    case Phase::attachment_trees: {
      if (item_ == attachment_count_) {
        phase_ = Phase::properties;
        return Got::yes;
      }
      Attachment& a = attachments_[item_];
      if (sub_ == 0) {
        if (!walking_) start_walk(a.child);
        const Got got = walk(&a, false);
        if (got != Got::yes) return got;
        sub_ = 1;
      }
      // The attachments of an attached message join the list, after the
      // message's own, and are walked in turn.
      if (a.embedded != no_entry) {
        if (!walking_) {
          first_nested_ = attachment_count_;
          start_walk(a.embedded);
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
      if (!cursor_.open && !sub_started_) {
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
      if (!cursor_.open && !sub_started_) {
        sub_started_ = true;
        const Attachment& a = attachments_[item_];
        const Got got = open_stream(a.data, a.data.size, Sink::part);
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
  constexpr std::size_t half = sizeof header_value_ / 2;
  const StreamRef* address = sender_smtp_.present ? &sender_smtp_
                             : sender_email_.present
                                 ? &sender_email_
                                 : &sent_representing_email_;
  const StreamRef* refs[] = {&subject_, &display_to_, &sender_name_, address};
  while (item_ < std::size(refs)) {
    const StreamRef& ref = *refs[item_];
    if (ref.present) {
      const Got got = read_text(ref, sizeof text_);
      if (got != Got::yes) return got;
    }
    switch (item_) {
      case 0:
      case 1: {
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
        from_size_ =
            ref.present ? text_value(ref.unicode, from_, sizeof from_) : 0;
        break;
      default: {
        std::size_t n = 0;
        if (ref.present) {
          n = text_value(ref.unicode, header_value_ + half, half - 4);
        }
        // "Name <address>", or whichever of the two there is.
        std::size_t length = 0;
        if (from_size_ != 0) {
          std::memcpy(header_value_, from_, from_size_);
          length = from_size_;
        }
        if (n != 0 && from_size_ != 0) {
          header_value_[length++] = ' ';
          header_value_[length++] = '<';
          std::memmove(header_value_ + length, header_value_ + half, n);
          length += n;
          header_value_[length++] = '>';
        } else if (n != 0) {
          std::memmove(header_value_, header_value_ + half, n);
          length = n;
        }
        if (length != 0)
          listener_.header(HeaderField::from, {header_value_, length});
        break;
      }
    }
    ++item_;
  }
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
        const Got got = read_text(name, 512);
        if (got != Got::yes) return got;
        char value[3 * 256];
        const std::size_t n = text_value(name.unicode, value, sizeof value);
        a.p7m = ends_with_ignoring_case({value, n}, ".p7m");
      }
      sub_ = 1;
    }
    if (sub_ == 1) {
      if (a.mime.present) {
        const Got got = read_text(a.mime, 256);
        if (got != Got::yes) return got;
        char value[3 * 128];
        const std::size_t n = text_value(a.mime.unicode, value, sizeof value);
        const std::string_view mime(value, n);
        if (contains_ignoring_case(mime, "pkcs7-mime")) a.p7m = true;
        a.clear_signed = starts_with_ignoring_case(mime, "multipart/signed");
      }
      sub_ = 2;
    }
    if (a.data.present) {
      const Got got = read_text(a.data, 2);
      if (got != Got::yes) return got;
      // DER or BER: a SEQUENCE with a long or indefinite length, as every
      // CMS message has.
      a.cms = text_size_ == 2 && text_[0] == 0x30 && text_[1] >= 0x80 &&
              text_[1] <= 0x84;
    }
    // A clear-signed mail keeps its whole MIME entity in the attachment:
    // its signature names the signer only, so it is no part to scan.
    a.part = a.data.present && a.data.size != 0 && !a.clear_signed &&
             (a.cms || a.p7m);
    sub_ = 0;
    ++item_;
  }
  item_ = 0;
  phase_ = Phase::parts;
  return Got::yes;
}

}  // namespace recipscan
