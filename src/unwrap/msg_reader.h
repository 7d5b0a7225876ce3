// SPDX-License-Identifier: MIT
// Reading Outlook .msg files. A .msg file is a compound file: a small file
// system of fixed-size sectors, where each stream is a chain of sectors that
// the file allocation table (FAT) links in any order, small streams live in
// 64-byte mini sectors inside one "mini stream", and the FAT's own sectors are
// listed by the header and, in large files, by a chain of DIFAT sectors. An
// encrypted message keeps its smime.p7m bytes in an attachment's data stream,
// and the subject, sender, To and time in property streams.
//
// Because the FAT may sit anywhere, the file cannot be read front to back.
// The reader is driven by its caller instead: it asks for one range of bytes
// at a time (need, offset, size), the caller reads them however it reads
// (pread, or an asynchronous File.slice in a browser) and gives them back
// (give). The reader reports what it finds to an UnwrapListener, as the
// Unwrapper does for the other kinds of input:
//   kind(msg), message_begin(1), header..., then for each attachment that
//   holds a CMS message: part_begin, part_data..., part_end; then message_end.
// kind and message_begin come at begin; if the file turns out to be damaged,
// the open part and the message are ended and failed() says so.
//
// Which attachments are parts: those whose data starts as a CMS message does
// (a DER or BER SEQUENCE with a long length), or whose file name ends in
// ".p7m" or whose MIME type is application/(x-)pkcs7-mime, in the order of
// their numbers. Not parts: an attachment whose MIME type is
// multipart/signed (Outlook keeps a clear-signed mail's whole MIME entity
// there; its signature names the signer, not a recipient) and every other
// attachment. An attached message (a mail forwarded as an attachment, kept
// as a message within the message) is looked into one level deep: its
// attachments are tried as the message's own are, after them. The headers
// come from the message's own properties, not an attached one's: Subject,
// To (the display list), From ("Name <address>", the SMTP address
// preferred) and Date (the submit time, or else the delivery time, in UTC).
//
// Memory is fixed: the object holds a FAT sector, a mini FAT sector, the
// directory entry at hand and bounded tables of the sector numbers it looks
// up by position (the directory's, the mini stream's, the mini FAT's and the
// DIFAT's), about 130 KiB in all, and allocates nothing. The bounds: at most
// max_entries directory entries (a file with more fails with a plain
// message), at most max_attachments attachments (the rest are skipped), at
// most 256 subtrees pending in a directory walk (a balanced tree needs 2 per
// level), and at most 1024 DIFAT sectors (over 8 GB of 512-byte sectors).
// The mini stream's table covers 8 MiB of it with 512-byte sectors; past it,
// a mini sector is found by walking on from the furthest one found, and a
// file whose lookups would follow more links that way than a few times the
// sectors it has fails as too large, so a crafted file cannot make the reads
// grow faster than its size.
//
// Every walk is bounded: a stream's chain by the stream's size (and a stream
// may not be larger than the file), a directory walk by the entries seen
// (each once), a lookup by position by the position. A chain that loops, is
// broken or runs past the file, a directory that loops, a stream shorter
// than its size, a file shorter than the size given: each fails the file with
// a plain message, never a hang. The bytes read are bounded by a small
// multiple of the file size: each stream is read at most once, but a crafted
// file may have several attachments share one stream.
#ifndef RECIPSCAN_UNWRAP_MSG_READER_H
#define RECIPSCAN_UNWRAP_MSG_READER_H

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "unwrap/unwrap.h"

namespace recipscan {

class MsgReader {
 public:
  // The most bytes one request asks for; a caller's read buffer this large
  // always suffices.
  static constexpr std::size_t max_request = 65536;
  // The most attachments looked at, an attached message's included; the
  // rest are skipped.
  static constexpr std::size_t max_attachments = 64;
  // The most directory entries a file may have.
  static constexpr std::uint32_t max_entries = 32768;

  // cppcheck-suppress uninitMemberVar
  explicit MsgReader(UnwrapListener& listener) : listener_(listener) {}
  MsgReader(const MsgReader&) = delete;
  MsgReader& operator=(const MsgReader&) = delete;

  // is_compound_file reports whether the |size| bytes at |data|, the start of
  // a file, begin with the compound file signature.
  static bool is_compound_file(const std::uint8_t* data, std::size_t size);

  // begin starts reading a file of |file_size| bytes, reporting kind and
  // message_begin to the listener at once. The reader may be begun again for
  // another file once the last one is done or failed.
  void begin(std::uint64_t file_size);

  // need returns true while the reader waits for bytes: offset() and size()
  // then say which, and give() hands them over. It returns false once the
  // file is done (every event sent) or has failed.
  bool need() const { return request_size_ != 0; }
  // offset returns where the requested bytes start in the file.
  std::uint64_t offset() const { return request_offset_; }
  // size returns how many bytes are requested, 1 to max_request; they lie
  // within the file size given to begin.
  std::size_t size() const { return request_size_; }

  // give hands over the |size| bytes at |data| that were requested. Fewer
  // than requested means the file ended early: the file fails. It must be
  // called only while need() is true.
  void give(const std::uint8_t* data, std::size_t size);

  // failed reports whether the file was found damaged or could not be read.
  bool failed() const { return !error_.empty(); }
  // error returns a plain message for the user saying what was wrong, or an
  // empty string.
  std::string_view error() const { return error_; }

 private:
  // Result of a step that may need bytes first: yes, the answer is at hand;
  // wait, a request is out; fail, the file failed.
  enum class Got : std::uint8_t { yes, wait, fail };

  // What the pending request is for, so give() knows where the bytes go.
  enum class Want : std::uint8_t {
    header,
    fat_sector,
    minifat_sector,
    difat_entry,  // a FAT sector's number, from a DIFAT sector
    difat_next,   // the next DIFAT sector's number
    entry,        // a directory entry
    data,         // stream bytes, for the open stream's sink
  };

  // A stream, as its directory entry gives it.
  struct StreamRef {
    std::uint32_t start = 0;
    std::uint64_t size = 0;
    bool present = false;
    bool unicode = false;  // a string property stored as UTF-16LE
  };

  struct Attachment {
    std::uint32_t number = 0;  // from the storage's name
    std::uint32_t child = 0;   // the root of the tree of its entries
    StreamRef data, long_name, name, mime;
    bool cms = false;           // the data starts as a CMS message does
    bool p7m = false;           // the name or MIME type says smime.p7m
    bool clear_signed = false;  // the MIME type is multipart/signed
    bool part = false;          // handed on as an encrypted part
    bool nested = false;        // an attachment of an attached message
    std::uint32_t embedded = 0xFFFFFFFF;  // an attached message's entries
  };

  // Where the bytes of a stream being read go.
  enum class Sink : std::uint8_t { none, properties, text, part };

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

  enum class Phase : std::uint8_t {
    header,
    root,
    root_tree,
    attachment_trees,
    properties,
    texts,
    attachment_info,
    parts,
    done,
  };

  void run();
  Got step();
  Got step_texts();
  Got step_attachment_info();
  Got fail(const char* message);
  Got request(std::uint64_t offset, std::size_t size, Want want);
  bool parse_header(const std::uint8_t* header);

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
  Got minifat_next(std::uint32_t sector, std::uint32_t& next);
  // chain_sector finds sector |index| of the chain that starts at |first|;
  // a chain that ends before it fails the file with |ended|.
  Got chain_sector(ChainTable& chain, std::uint32_t first, std::uint32_t index,
                   const char* ended, std::uint32_t& sector);
  Got mini_location(std::uint32_t mini_sector, std::size_t bytes,
                    std::uint64_t& offset);
  Got load_entry(std::uint32_t id);

  // Directory walks: the root's entries, then each attachment's.
  StreamRef stream_ref(std::uint32_t type) const;
  void start_walk(std::uint32_t child);
  // walk walks the tree of entries started last: a message's (the root's,
  // or with |nested| an attached message's) when |attachment| is null, else
  // that attachment's.
  Got walk(Attachment* attachment, bool nested);
  void take_root_child(std::string_view name, std::uint8_t type, bool nested);
  void take_attachment_child(Attachment& a, std::string_view name,
                             std::uint8_t type);

  // Streams, read front to back.
  Got open_stream(const StreamRef& ref, std::uint64_t limit, Sink sink);
  Got read_stream();
  Got read_text(const StreamRef& ref, std::size_t limit);
  void take_data(const std::uint8_t* data, std::size_t size);
  std::size_t text_value(bool unicode, char* out, std::size_t capacity) const;

  UnwrapListener& listener_;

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

  // Caches.
  std::uint32_t fat_index_ = 0;  // which FAT sector fat_ holds
  std::uint32_t minifat_index_ = 0;
  std::uint32_t difat_index_ = 0;  // the FAT sector difat_value_ names
  std::uint32_t difat_value_ = 0;
  std::uint32_t entry_id_ = 0;  // which entry entry_ holds
  std::uint8_t fat_[4096] = {};
  std::uint8_t minifat_[4096] = {};
  std::uint8_t entry_[128] = {};

  // Sector numbers looked up by position.
  ChainTable dir_, mini_stream_, minifat_chain_;
  std::uint32_t dir_table_[8192] = {};
  std::uint32_t mini_stream_table_[16384] = {};
  std::uint32_t minifat_table_[1024] = {};
  std::uint32_t difat_table_[1024] = {};
  std::uint32_t difat_count_ = 0;
  std::uint64_t far_links_ = 0;  // links followed past the tables

  // Progress.
  Phase phase_ = Phase::done;
  std::uint32_t item_ = 0;    // the attachment or text at hand
  std::uint32_t sub_ = 0;     // the step within it
  bool sub_started_ = false;  // its stream is open or read
  bool walking_ = false;
  std::uint32_t stack_[256] = {};  // subtrees left to walk
  std::uint32_t stack_size_ = 0;
  std::uint32_t visited_bits_[max_entries / 32] = {};

  // What the walks found.
  StreamRef mini_root_, properties_, subject_, sender_name_, sender_smtp_,
      sender_email_, sent_representing_email_, display_to_;
  Attachment attachments_[max_attachments];
  std::uint32_t attachment_count_ = 0;
  std::uint32_t attachments_skipped_ = 0;
  std::uint32_t first_nested_ = 0;  // where an attached message's begin
  std::uint64_t submit_time_ = 0;
  std::uint64_t delivery_time_ = 0;

  // The stream being read, and the text read last.
  Cursor cursor_;
  Sink sink_ = Sink::none;
  bool in_part_ = false;
  std::size_t text_size_ = 0;
  std::uint8_t text_[2048] = {};
  std::size_t from_size_ = 0;
  char from_[1024] = {};
  char header_value_[3 * 1024 + 8] = {};
};

}  // namespace recipscan

#endif  // RECIPSCAN_UNWRAP_MSG_READER_H
