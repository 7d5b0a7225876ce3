// SPDX-License-Identifier: MIT
// Reading a compound file, the container of an Outlook .msg: a small file
// system of fixed-size sectors, where each stream is a chain of sectors that
// the file allocation table (FAT) links in any order, small streams live in
// 64-byte mini sectors inside one "mini stream" (their chains in the mini
// FAT), the FAT's own sectors are listed by the header and, in large files,
// by a chain of DIFAT sectors, and the directory (a chain too) holds a
// red-black tree of named entries per storage. Because the FAT may sit
// anywhere, the file cannot be read front to back: CompoundFile asks for one
// range of bytes at a time (need, offset, size), its caller reads them and
// gives them back (give), and each step answers yes, wait (a request is out)
// or fail. It knows nothing of what the streams mean (msg_reader.h).
//
// Memory is fixed and nothing is allocated: 256 KiB of FAT sectors (the
// whole FAT of a file up to 32 MiB with 512-byte sectors, 256 MiB with 4 KiB
// ones; a larger file's share slots, a sector's slot by its number), a mini
// FAT sector, the directory entry at hand and bounded tables of the sector
// numbers looked up by position (the directory's, the mini stream's, the mini
// FAT's, the FAT's as the first DIFAT sectors list them, read whole, and the
// DIFAT's own), about 390 KiB in all. Kept, the FAT sectors and the DIFAT's
// lists spare a file whose sectors are scattered a request for them per
// sector it reads. The bounds: at most max_entries directory
// entries (a file with more fails with a plain message), at most 256 subtrees
// pending in a directory walk (a balanced tree needs 2 per level), and at most
// 1024 DIFAT sectors (over 8 GB of 512-byte sectors). The mini stream's table
// covers 8 MiB of it with 512-byte sectors; past it, a mini sector is found by
// walking on from the furthest one found, and a file whose lookups would
// follow more links that way than a few times the sectors it has fails as too
// large, so a crafted file cannot make the reads grow faster than its size.
//
// Every walk is bounded: a stream's chain by the stream's size (and a stream
// may not be larger than the file), a directory walk by the entries seen
// (each once), a lookup by position by the position. A chain that loops, is
// broken or runs past the file, a directory that loops, a stream shorter
// than its size, a file shorter than the size given: each fails the file with
// a plain message, never a hang.
#ifndef RECIPSCAN_UNWRAP_COMPOUND_FILE_H
#define RECIPSCAN_UNWRAP_COMPOUND_FILE_H

#include <cstddef>
#include <cstdint>
#include <string_view>

namespace recipscan::unwrap_detail {

class CompoundFile {
 public:
  // The most bytes one request asks for.
  static constexpr std::size_t max_request = 65536;
  // The most directory entries a file may have.
  static constexpr std::uint32_t max_entries = 32768;
  // No entry (an empty tree, a missing sibling).
  static constexpr std::uint32_t no_entry = 0xFFFFFFFF;

  // Directory entry types.
  static constexpr std::uint8_t type_storage = 1;
  static constexpr std::uint8_t type_stream = 2;

  // The result of a step that may need bytes first: yes, the answer is at
  // hand; wait, a request is out; fail, the file failed (error() says why).
  enum class Got : std::uint8_t { yes, wait, fail };

  // A stream, as its directory entry gives it.
  struct Stream {
    std::uint32_t start = 0;
    std::uint64_t size = 0;
    bool present = false;
  };

  // A directory entry met in a walk. |name| is in ASCII, or empty if it has
  // other characters (no name a reader looks for has them); it is valid
  // until the next step.
  struct Entry {
    std::string_view name;
    std::uint8_t type = 0;
    std::uint32_t child = no_entry;  // a storage's tree of entries
    Stream stream;
  };

  // Bytes of the open stream, handed back by give: |pos| is where they
  // start in the stream.
  struct StreamBytes {
    const std::uint8_t* data = nullptr;
    std::size_t size = 0;
    std::uint64_t pos = 0;
  };

  CompoundFile() = default;
  CompoundFile(const CompoundFile&) = delete;
  CompoundFile& operator=(const CompoundFile&) = delete;

  // has_signature reports whether the |size| bytes at |data|, the start of a
  // file, begin with the compound file signature.
  static bool has_signature(const std::uint8_t* data, std::size_t size);

  // begin starts on a file of |file_size| bytes; a file shorter than a
  // header fails at once. It may be called again for another file.
  void begin(std::uint64_t file_size);

  // need returns true while a request is out: offset() and size() say which
  // bytes, 1 to max_request of them within the file, and give() hands them
  // over.
  bool need() const { return request_size_ != 0; }
  std::uint64_t offset() const { return request_offset_; }
  std::size_t size() const { return request_size_; }

  // give hands over the |size| bytes at |data| that were requested: fewer
  // means the file ended early, and it fails. Bytes of the open stream come
  // back in |bytes| (size 0 otherwise), to be taken before the next call.
  // It returns false if the file failed.
  bool give(const std::uint8_t* data, std::size_t size, StreamBytes& bytes);

  bool failed() const { return !error_.empty(); }
  // error returns a plain message for the user saying what was wrong, or an
  // empty string.
  std::string_view error() const { return error_; }

  // open reads the header and the root entry; once it gives yes,
  // root_child() is the root storage's tree of entries.
  Got open();
  std::uint32_t root_child() const { return root_child_; }

  // start_walk starts a walk of the tree of entries at |child|; walk_next
  // gives its entries one by one (yes, with |entry| set), then yes with
  // walking() false. Each entry is given once per file: an entry met twice
  // means the directory loops, and the file fails.
  void start_walk(std::uint32_t child);
  Got walk_next(Entry& entry);
  bool walking() const { return walking_; }

  // open_stream opens |stream| for reading its first |limit| bytes (all of
  // them if the stream is shorter); read_stream asks for them in turn (they
  // come back through give) and gives yes once they are read, and, for a
  // stream read whole, its chain is seen to end there.
  Got open_stream(const Stream& stream, std::uint64_t limit);
  Got read_stream();
  bool stream_open() const { return cursor_.open; }

 private:
  // What the pending request is for, so give() knows where the bytes go.
  enum class Want : std::uint8_t {
    header,
    fat_sector,
    minifat_sector,
    difat_sector,  // a DIFAT sector, whole, for difat_numbers_
    difat_entry,   // a FAT sector's number, from a DIFAT sector past those
    difat_next,    // the next DIFAT sector's number
    entry,         // a directory entry
    data,          // stream bytes, for the caller
  };

  // Where sequential reading of a stream stands.
  struct Cursor {
    std::uint32_t sector = 0;    // the current sector or mini sector
    std::uint32_t run_last = 0;  // the last sector of the pending request
    std::uint64_t pos = 0;       // bytes read so far
    std::uint64_t end = 0;       // bytes to read
    std::uint64_t size = 0;      // the stream's size
    bool mini = false;
    bool advance = false;  // the current sector is read: follow the chain
    bool open = false;
  };

  // A chain whose sectors are looked up by position: the first ones are kept
  // in |table|, later ones found by walking on from the furthest found.
  struct ChainTable {
    std::uint32_t* table = nullptr;
    std::uint32_t capacity = 0;
    std::uint32_t count = 0;  // sectors in the table, from the start
    std::uint32_t far_index = 0;
    std::uint32_t far_sector = 0;
  };

  Got fail(const char* message);
  Got request(std::uint64_t offset, std::size_t size, Want want);
  bool parse_header(const std::uint8_t* header);
  Stream entry_stream() const;

  // sector_in_file reports whether |bytes| bytes from the start of regular
  // sector |sector| lie within the file.
  bool sector_in_file(std::uint32_t sector, std::uint64_t bytes) const;
  // bad_sector fails the file for |sector|, which is not one in the file.
  Got bad_sector(std::uint32_t sector);
  std::uint64_t sector_offset(std::uint32_t sector) const {
    return (static_cast<std::uint64_t>(sector) + 1) << sector_shift_;
  }

  // Lookups: each gives Got::yes with the answer, or asks for bytes.
  Got fat_sector_number(std::uint32_t index, std::uint32_t& sector);
  Got fat_next(std::uint32_t sector, std::uint32_t& next);
  // held_fat_sector returns FAT sector |index| if it is kept, else null.
  const std::uint8_t* held_fat_sector(std::uint32_t index) const;
  Got minifat_next(std::uint32_t sector, std::uint32_t& next);
  // chain_sector finds sector |index| of the chain that starts at |first|;
  // a chain that ends before it fails the file with |ended|.
  Got chain_sector(ChainTable& chain, std::uint32_t first, std::uint32_t index,
                   const char* ended, std::uint32_t& sector);
  Got mini_location(std::uint32_t mini_sector, std::size_t bytes,
                    std::uint64_t& offset);
  Got load_entry(std::uint32_t id);

  // The request.
  std::uint64_t request_offset_ = 0;
  std::size_t request_size_ = 0;
  Want want_ = Want::header;
  std::uint32_t pending_index_ = 0;  // the FAT sector or entry asked for
  std::size_t chunk_ = 0;            // the size of a data request
  std::string_view error_;

  // The file.
  std::uint64_t file_size_ = 0;
  std::uint32_t sector_shift_ = 9;
  std::uint32_t sector_size_ = 512;
  std::uint32_t file_sectors_ = 0;  // sectors the file can hold
  std::uint32_t fat_sectors_ = 0;
  std::uint32_t first_dir_ = 0;
  std::uint32_t first_minifat_ = 0;
  std::uint32_t minifat_sectors_ = 0;
  std::uint32_t first_difat_ = 0;
  std::uint32_t difat_sectors_ = 0;
  std::uint32_t header_difat_[109] = {};
  bool version3_ = true;
  bool header_read_ = false;
  Stream mini_root_;  // the mini stream, the root entry's stream
  std::uint32_t root_child_ = no_entry;

  // Caches.
  std::uint32_t minifat_index_ = 0;
  std::uint32_t difat_index_ = 0;  // the FAT sector difat_value_ names
  std::uint32_t difat_value_ = 0;
  std::uint32_t entry_id_ = 0;  // which entry entry_ holds
  // FAT sectors, each in slot (its index % fat_slots_); fat_held_ says
  // which one a slot holds (no_entry: none).
  static constexpr std::size_t fat_cache_size = std::size_t{256} << 10;
  std::uint8_t fat_cache_[fat_cache_size] = {};
  std::uint32_t fat_held_[fat_cache_size / 512] = {};
  std::uint32_t fat_slots_ = 0;
  std::uint8_t minifat_[4096] = {};
  std::uint8_t entry_[128] = {};

  // Sector numbers looked up by position.
  ChainTable dir_, mini_stream_, minifat_chain_;
  std::uint32_t dir_table_[8192] = {};
  std::uint32_t mini_stream_table_[16384] = {};
  std::uint32_t minifat_table_[1024] = {};
  std::uint32_t difat_table_[1024] = {};  // the DIFAT sectors found, in order
  std::uint32_t difat_count_ = 0;
  // The FAT sectors' numbers the first DIFAT sectors list (difat_loaded_ of
  // them read, each whole), from FAT sector 109 on.
  std::uint32_t difat_numbers_[4096] = {};
  std::uint32_t difat_loaded_ = 0;
  std::uint64_t far_links_ = 0;  // links followed past the tables

  // The directory walk.
  bool walking_ = false;
  std::uint32_t stack_[256] = {};  // subtrees left to walk
  std::uint32_t stack_size_ = 0;
  std::uint32_t visited_bits_[max_entries / 32] = {};
  char name_[32] = {};

  // The stream being read.
  Cursor cursor_;
};

}  // namespace recipscan::unwrap_detail

#endif  // RECIPSCAN_UNWRAP_COMPOUND_FILE_H
