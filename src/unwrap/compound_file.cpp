// SPDX-License-Identifier: MIT
#include "unwrap/compound_file.h"

#include <algorithm>
#include <cstring>
#include <iterator>

#include "unwrap/little_endian.h"

namespace recipscan::unwrap_detail {
namespace {

// Numbers at or below it name sectors; bad_sector and read_stream treat anything above it, where a
// sector was due, as a broken chain.
constexpr std::uint32_t max_regular = 0xFFFFFFFA;  // larger: special values
// The link that closes a chain: read_stream requires it just when the stream's size is reached,
// and chain_sector fails with the caller's message when it comes sooner.
constexpr std::uint32_t end_of_chain = 0xFFFFFFFE;
// Each directory entry takes this many bytes, so a 512-byte sector holds 4 entries and a 4096-byte
// one holds 32 (load_entry).
constexpr std::uint32_t entry_size = 128;
// mini_location multiplies a mini sector number by this to get its byte position in the mini
// stream: mini sector 3 starts at byte 192.
constexpr std::uint32_t mini_sector_size = 64;
// begin fails a file shorter than this, and open asks for exactly these bytes before anything
// else.
constexpr std::uint32_t header_size = 512;
// The header lists this many FAT sector numbers itself; fat_sector_number looks any further ones
// up in the DIFAT sectors.
constexpr std::uint32_t header_difat_count = 109;
// Streams shorter than this live in the mini stream.
constexpr std::uint64_t mini_cutoff = 4096;
// open requires directory entry 0 to have this type.
constexpr std::uint8_t type_root = 5;

// has_signature compares the file's first 8 bytes with these.
constexpr std::uint8_t signature[8] = {0xD0, 0xCF, 0x11, 0xE0,
                                       0xA1, 0xB1, 0x1A, 0xE1};

// Plain messages for the user.
constexpr const char* err_short = "The .msg file could not be read to its end.";
// Every failure stores one of these messages through fail, which keeps only the first.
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

// le32_at reads number |index| of a sector of 32-bit numbers.
std::uint32_t le32_at(const std::uint8_t* sector, std::size_t index) {
  // The index counts 4-byte numbers, so index 3 reads bytes 12 to 15 of the sector.
  return le32(sector + 4 * index);
}

// entry_name writes the name of the directory entry at |entry| to |out| as
// ASCII and returns it; a name with other characters comes back empty, since
// none of the names looked for has them.
std::string_view entry_name(const std::uint8_t* entry, char (&out)[32]) {
  // The name's length in bytes, terminator included, is at byte 64; it must be even and at most
  // 64, that is at most 32 UTF-16 units.
  const std::uint16_t bytes = le16(entry + 64);
  if (bytes < 2 || bytes > 64 || bytes % 2 != 0) return {};
  // The length counts the closing zero unit, so 10 bytes give 4 characters.
  const std::size_t chars = bytes / 2 - 1;
  for (std::size_t i = 0; i < chars; ++i) {
    const std::uint16_t c = le16(entry + 2 * i);
    // A zero before the counted end, or any unit outside ASCII, gives the empty name.
    if (c == 0 || c >= 0x80) return {};
    out[i] = static_cast<char>(c);
  }
  // The view points into |out|, so it stays valid only until the next call writes the same buffer.
  return {out, chars};
}

}  // namespace

bool CompoundFile::has_signature(const std::uint8_t* data, std::size_t size) {
  return size >= sizeof signature &&
         std::memcmp(data, signature, sizeof signature) == 0;
}

// begin clears every cache, chain table, visited bit and cursor, so nothing of an earlier file is
// used; the caller then drives open, the walk and read_stream, answering each Got::wait by handing
// the requested bytes to give.
void CompoundFile::begin(std::uint64_t file_size) {
  file_size_ = file_size;
  request_size_ = 0;
  error_ = {};
  header_read_ = false;
  mini_root_ = Stream{};
  root_child_ = no_entry;
  // no_entry marks each one-entry cache as empty, so the first lookup always loads.
  minifat_index_ = difat_index_ = entry_id_ = no_entry;
  // A FAT cache slot counts only when fat_held_ names the FAT sector it holds, so all start empty.
  std::fill(std::begin(fat_held_), std::end(fat_held_), no_entry);
  fat_slots_ = 0;
  dir_ = {dir_table_, static_cast<std::uint32_t>(std::size(dir_table_))};
  mini_stream_ = {mini_stream_table_,
                  static_cast<std::uint32_t>(std::size(mini_stream_table_))};
  minifat_chain_ = {minifat_table_,
                    static_cast<std::uint32_t>(std::size(minifat_table_))};
  difat_count_ = 0;
  difat_loaded_ = 0;
  far_links_ = 0;
  std::memset(visited_bits_, 0, sizeof visited_bits_);
  stack_size_ = 0;
  walking_ = false;
  cursor_ = Cursor{};
  // fail keeps this first message even when later calls fail again.
  if (file_size < header_size) fail(err_header);
}

// give files the bytes of the pending request by want_; with no request pending it only reports
// whether the reader is still sound, and a piece shorter than asked fails.
bool CompoundFile::give(const std::uint8_t* data, std::size_t size,
                        StreamBytes& bytes) {
  // |bytes| stays empty for anything but stream data.
  bytes = StreamBytes{};
  if (request_size_ == 0) return !failed();
  if (size < request_size_) {
    fail(err_short);
    return false;
  }
  // Clearing the request first makes a second give without a new request a no-op.
  request_size_ = 0;
  switch (want_) {
    case Want::header:
      return parse_header(data);
    case Want::fat_sector: {
      // A FAT sector replaces whatever its slot held: with 8 slots, FAT sectors 3 and 11 would
      // share slot 3.
      const std::uint32_t slot = pending_index_ % fat_slots_;
      std::memcpy(fat_cache_ + std::size_t{slot} * sector_size_, data,
                  sector_size_);
      fat_held_[slot] = pending_index_;
      break;
    }
    case Want::difat_sector: {
      // Its FAT sector numbers, then the next DIFAT sector's.
      const std::uint32_t per = sector_size_ / 4 - 1;
      const std::uint32_t m = pending_index_;
      // The m-th DIFAT sector's numbers go at m * per, so number k of the whole DIFAT list sits at
      // position k, as fat_sector_number reads it.
      for (std::uint32_t i = 0; i < per; ++i) {
        difat_numbers_[std::size_t{m} * per + i] = le32_at(data, i);
      }
      // Only the last DIFAT sector read adds the next one's number, and only while difat_table_
      // has room.
      if (m + 1 == difat_count_ && difat_count_ < std::size(difat_table_)) {
        difat_table_[difat_count_++] = le32_at(data, per);
      }
      // DIFAT sectors load strictly in order, so this counts those held whole.
      difat_loaded_ = m + 1;
      break;
    }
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
      // The bytes carry their position in the stream so the caller can place them.
      bytes = {data, chunk_, cursor_.pos};
      cursor_.pos += chunk_;
      // The run ended at run_last; the next link is read from there.
      cursor_.sector = cursor_.run_last;
      // Follow the chain while there is more to read, and once more at the
      // end of the whole stream, to see that it ends there.
      cursor_.advance =
          cursor_.pos < cursor_.end || cursor_.pos == cursor_.size;
      break;
  }
  return true;
}

CompoundFile::Got CompoundFile::request(std::uint64_t offset, std::size_t size,
                                        Want want) {
  // offset is checked before file_size_ - offset is taken, so the subtraction cannot wrap.
  if (size == 0 || size > max_request || offset > file_size_ ||
      size > file_size_ - offset) {
    return fail(err_past_end);
  }
  request_offset_ = offset;
  request_size_ = size;
  want_ = want;
  return Got::wait;
}

// Cancelling the pending request and returning Got::fail lets each caller return fail's result
// directly.
CompoundFile::Got CompoundFile::fail(const char* message) {
  if (!failed()) error_ = message;
  request_size_ = 0;
  return Got::fail;
}

bool CompoundFile::parse_header(const std::uint8_t* h) {
  if (!has_signature(h, header_size) || le16(h + 28) != 0xFFFE) {
    fail(err_header);
    return false;
  }
  const std::uint16_t major = le16(h + 26);
  const std::uint16_t shift = le16(h + 30);
  // Only version 3 with 512-byte sectors and version 4 with 4096-byte sectors pass.
  if (!((major == 3 && shift == 9) || (major == 4 && shift == 12)) ||
      le16(h + 32) != 6 || le32(h + 56) != 4096) {
    fail(err_header);
    return false;
  }
  version3_ = major == 3;
  sector_shift_ = shift;
  sector_size_ = 1u << shift;
  // How many FAT sectors fit the cache: its byte size divided by the sector size.
  fat_slots_ = static_cast<std::uint32_t>(fat_cache_size >> shift);
  // Sector 0 follows the header, which fills the first sector.
  const std::uint64_t body =
      file_size_ > sector_size_ ? file_size_ - sector_size_ : 0;
  // Rounded up: a file of 512 + 1000 bytes with 512-byte sectors has 2 sectors after the header.
  const std::uint64_t sectors = (body + sector_size_ - 1) >> shift;
  // Capped to fit 32 bits; sector numbers from file_sectors_ up lie past the file.
  file_sectors_ = static_cast<std::uint32_t>(
      std::min<std::uint64_t>(sectors, max_regular + std::uint64_t{1}));
  fat_sectors_ = le32(h + 44);
  first_dir_ = le32(h + 48);
  first_minifat_ = le32(h + 60);
  minifat_sectors_ = le32(h + 64);
  first_difat_ = le32(h + 68);
  difat_sectors_ = le32(h + 72);
  // The header's own FAT sector numbers fill it from byte 76 to its end: 76 + 109 * 4 = 512.
  const std::uint8_t* listed = h + 76;
  for (std::uint32_t& sector : header_difat_) {
    sector = le32(listed);
    listed += 4;
  }
  // Counts larger than the file's sectors cannot be real; later lookups compare indexes against
  // them.
  if (fat_sectors_ > file_sectors_ || difat_sectors_ > file_sectors_ ||
      minifat_sectors_ > file_sectors_) {
    fail(err_header);
    return false;
  }
  header_read_ = true;
  return true;
}

// open is called again after each Got::wait until it gives Got::yes: first the header, then the
// root entry.
CompoundFile::Got CompoundFile::open() {
  if (!header_read_) return request(0, header_size, Want::header);
  const Got got = load_entry(0);
  if (got != Got::yes) return got;
  if (entry_[66] != type_root) return fail(err_directory);
  // Marking the root visited makes a directory that links back to it fail as a loop in walk_next.
  visited_bits_[0] |= 1;
  mini_root_ = entry_stream();
  if (mini_root_.size > file_size_) return fail(err_stream_size);
  // An empty mini stream counts as absent, so any mini sector lookup then fails with err_chain.
  if (mini_root_.size == 0) mini_root_.present = false;
  root_child_ = le32(entry_ + 76);
  return Got::yes;
}

// A regular number that still failed lies past the file; a special value where a sector was due is
// a broken chain.
CompoundFile::Got CompoundFile::bad_sector(std::uint32_t sector) {
  return fail(sector <= max_regular ? err_past_end : err_chain);
}

bool CompoundFile::sector_in_file(std::uint32_t sector,
                                  std::uint64_t bytes) const {
  // The offset is compared before the subtraction, so it cannot wrap.
  return sector < file_sectors_ && sector_offset(sector) <= file_size_ &&
         bytes <= file_size_ - sector_offset(sector);
}

// ---------------------------------------------------------------------------
// Lookups.

CompoundFile::Got CompoundFile::fat_sector_number(std::uint32_t index,
                                                  std::uint32_t& sector) {
  if (index >= fat_sectors_) return fail(err_chain);
  // Each DIFAT sector lists FAT sectors and, last, the next DIFAT sector.
  const std::uint32_t per = sector_size_ / 4 - 1;
  // For indexes below the header's count k wraps and is unused; with 512-byte sectors per is 127,
  // so index 300 gives k 191, j 1, the 65th number of the second DIFAT sector.
  const std::uint32_t k = index - header_difat_count;
  const std::uint32_t j = k / per;
  if (index < header_difat_count) {
    sector = header_difat_[index];
  } else if (j < difat_loaded_) {
    sector = difat_numbers_[k];
  } else if (difat_index_ == index) {
    sector = difat_value_;
  } else {
    if (j >= difat_sectors_) return fail(err_chain);
    if (j >= std::size(difat_table_)) return fail(err_too_large);
    // The DIFAT chain starts at the sector the header names.
    if (difat_count_ == 0) difat_table_[difat_count_++] = first_difat_;
    if (j < std::size(difat_numbers_) / per) {
      // Within the table: the DIFAT sectors before it are read whole, in
      // turn, each once, each naming the next.
      const std::uint32_t at = difat_table_[difat_loaded_];
      if (!sector_in_file(at, sector_size_)) return bad_sector(at);
      pending_index_ = difat_loaded_;
      return request(sector_offset(at), sector_size_, Want::difat_sector);
    }
    // Past the table, learn each further DIFAT sector's number from the last 4 bytes of the last
    // one known, one link per request.
    if (j >= difat_count_) {
      const std::uint32_t last = difat_table_[difat_count_ - 1];
      if (!sector_in_file(last, 1)) return bad_sector(last);
      return request(sector_offset(last) + std::uint64_t{4} * per, 4,
                     Want::difat_next);
    }
    // Then read just the one number wanted, 4 bytes, from DIFAT sector j.
    const std::uint32_t at = difat_table_[j];
    if (!sector_in_file(at, 1)) return bad_sector(at);
    pending_index_ = index;
    return request(sector_offset(at) + std::uint64_t{4} * (k % per), 4,
                   Want::difat_entry);
  }
  // Even a listed FAT sector must lie in the file.
  if (!sector_in_file(sector, 1)) return bad_sector(sector);
  return Got::yes;
}

const std::uint8_t* CompoundFile::held_fat_sector(std::uint32_t index) const {
  // Before the header is read there is no cache, so nothing is held.
  if (fat_slots_ == 0) return nullptr;
  const std::uint32_t slot = index % fat_slots_;
  return fat_held_[slot] == index
             ? fat_cache_ + std::size_t{slot} * sector_size_
             : nullptr;
}

// For 512-byte sectors per is 128, so sector 300's link is entry 44 of FAT sector 2; a FAT sector
// not held is requested, and the caller repeats the call after give.
CompoundFile::Got CompoundFile::fat_next(std::uint32_t sector,
                                         std::uint32_t& next) {
  const std::uint32_t per = sector_size_ / 4;
  const std::uint32_t index = sector / per;
  const std::uint8_t* fat = held_fat_sector(index);
  if (fat == nullptr) {
    std::uint32_t at = 0;
    const Got got = fat_sector_number(index, at);
    if (got != Got::yes) return got;
    pending_index_ = index;
    return request(sector_offset(at), sector_size_, Want::fat_sector);
  }
  next = le32_at(fat, sector % per);
  return Got::yes;
}

CompoundFile::Got CompoundFile::minifat_next(std::uint32_t sector,
                                             std::uint32_t& next) {
  const std::uint32_t per = sector_size_ / 4;
  const std::uint32_t index = sector / per;
  // Only one mini FAT sector is held; another is found through the mini FAT's own chain table.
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

// chain_sector finds the |index|-th sector of the chain from |first|, filling |chain|'s table as
// it walks; |ended| is the message when the chain stops too soon.
CompoundFile::Got CompoundFile::chain_sector(ChainTable& chain,
                                             std::uint32_t first,
                                             std::uint32_t index,
                                             const char* ended,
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
    // Restart from the table's last entry when the walk is behind the table or already past the
    // index.
    chain.far_index = chain.count - 1;
    chain.far_sector = chain.table[chain.far_index];
  }
  while (chain.far_index < index) {
    // far_links_ counts steps beyond the tables over all chains; more than four times the file's
    // sectors means a chain runs on.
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
    // Steps past the table are counted since they are not kept and may be walked again.
    if (chain.far_index >= chain.capacity) ++far_links_;
    // The table grows while it has room, so later lookups of those sectors need no walk.
    if (chain.far_index == chain.count && chain.count < chain.capacity) {
      chain.table[chain.count++] = next;
    }
  }
  sector = chain.far_sector;
  return Got::yes;
}

CompoundFile::Got CompoundFile::mini_location(std::uint32_t mini_sector,
                                              std::size_t bytes,
                                              std::uint64_t& offset) {
  // With 512-byte sectors mini sector 10 is byte 640 of the mini stream: sector 1 of its chain,
  // 128 bytes in.
  const std::uint64_t pos =
      static_cast<std::uint64_t>(mini_sector) * mini_sector_size;
  // The mini sector and its bytes must lie within the mini stream's size.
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

CompoundFile::Got CompoundFile::load_entry(std::uint32_t id) {
  // entry_ caches one entry, so asking for the same id again costs nothing.
  if (entry_id_ == id) return Got::yes;
  if (id >= max_entries) return fail(err_too_large);
  // With 512-byte sectors per is 4, so entry 9 is 128 bytes into the directory's third sector.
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

CompoundFile::Stream CompoundFile::entry_stream() const {
  Stream stream;
  stream.present = true;
  // The stream's first sector is at byte 116 of the entry, its size at byte 120.
  stream.start = le32(entry_ + 116);
  stream.size = le64(entry_ + 120);
  // Version 3 files keep the size in 32 bits; some writers leave garbage in
  // the high ones.
  if (version3_) stream.size &= 0xFFFFFFFF;
  return stream;
}

void CompoundFile::start_walk(std::uint32_t child) {
  stack_size_ = 0;
  // An absent child gives a walk that ends at the first walk_next.
  if (child != no_entry) stack_[stack_size_++] = child;
  walking_ = true;
}

// walk_next pops the top id, loads it and returns it with its sibling links pushed; a Got::wait
// leaves the id on the stack, so the call after give retries it, and an empty stack ends the walk
// with |entry| untouched.
CompoundFile::Got CompoundFile::walk_next(Entry& entry) {
  if (stack_size_ == 0) {
    walking_ = false;
    return Got::yes;
  }
  const std::uint32_t id = stack_[stack_size_ - 1];
  const Got got = load_entry(id);
  if (got != Got::yes) return got;
  --stack_size_;
  std::uint32_t& bits = visited_bits_[id / 32];
  const std::uint32_t bit = 1u << (id % 32);
  // An entry reached twice means the directory's links loop.
  if ((bits & bit) != 0) return fail(err_directory_loop);
  bits |= bit;
  const std::uint8_t type = entry_[66];
  if (type != type_storage && type != type_stream) {
    return fail(err_directory);
  }
  // Bytes 68 and 72 hold the two sibling links; the child at 76 is returned, not pushed, so a
  // storage is walked only when the caller starts a walk at it.
  for (const std::uint32_t link : {le32(entry_ + 68), le32(entry_ + 72)}) {
    if (link == no_entry) continue;
    if (stack_size_ == std::size(stack_)) return fail(err_too_large);
    stack_[stack_size_++] = link;
  }
  entry.name = entry_name(entry_, name_);
  entry.type = type;
  entry.child = le32(entry_ + 76);
  entry.stream = entry_stream();
  return Got::yes;
}

// ---------------------------------------------------------------------------
// Streams.

CompoundFile::Got CompoundFile::open_stream(const Stream& stream,
                                            std::uint64_t limit) {
  cursor_ = Cursor{};
  if (!stream.present || stream.size == 0) return Got::yes;
  // Streams below the cutoff are read in 64-byte pieces through the mini FAT.
  cursor_.mini = stream.size < mini_cutoff;
  if (!cursor_.mini && stream.size > file_size_) return fail(err_stream_size);
  if (cursor_.mini && !mini_root_.present) return fail(err_chain);
  if (!cursor_.mini && !sector_in_file(stream.start, 1)) {
    return bad_sector(stream.start);
  }
  cursor_.sector = stream.start;
  cursor_.size = stream.size;
  // Reading 100 bytes of a 5000-byte stream sets end to 100, and the chain is not followed past
  // them.
  cursor_.end = std::min(limit, stream.size);
  cursor_.open = true;
  return Got::yes;
}

// read_stream asks for one run per call; give delivers it and sets advance, and the next call
// follows the chain from the run's last sector, ending with Got::yes and the cursor closed.
CompoundFile::Got CompoundFile::read_stream() {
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
    // Stopped at the limit: the rest of the chain is not followed.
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
      // Three sectors 7, 8, 9 linked in order in a held FAT sector go as one 1536-byte read with
      // 512-byte sectors.
      while (run_size < left && run_size + sector_size_ <= max_request &&
             last + 1 < max_regular) {
        const std::uint8_t* fat = held_fat_sector(last / per);
        if (fat == nullptr || le32_at(fat, last % per) != last + 1) break;
        ++last;
        run_size += std::min<std::uint64_t>(left - run_size, sector_size_);
      }
      chunk_ = static_cast<std::size_t>(run_size);
      cursor_.run_last = last;
    }
    return request(at, chunk_, Want::data);
  }
  cursor_.open = false;
  return Got::yes;
}

}  // namespace recipscan::unwrap_detail
