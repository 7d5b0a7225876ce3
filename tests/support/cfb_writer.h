// SPDX-License-Identifier: MIT
// A small compound file writer for the tests: it lays out a tree of storages
// and streams as a version 3 (512-byte sectors) or version 4 (4096-byte
// sectors) compound file, with streams under 4096 bytes in the mini stream,
// the FAT listed by DIFAT sectors once it outgrows the header, and, if asked,
// every sector placed at random so that no chain runs in order. It reports
// where it put things, so that tests can damage a file on purpose, and it
// makes Outlook .msg files of the shape Outlook gives an encrypted mail.
#ifndef RECIPSCAN_TESTS_SUPPORT_CFB_WRITER_H
#define RECIPSCAN_TESTS_SUPPORT_CFB_WRITER_H

#include <cstdint>
#include <string>
#include <vector>

namespace recipscan_test {

// A storage (with children) or a stream (with data). Names are ASCII.
struct CfbNode {
  std::string name;
  bool storage = false;
  std::string data;
  std::vector<CfbNode> children;
};

struct CfbOptions {
  int version = 3;          // 3 or 4
  bool shuffle = true;      // sectors and mini sectors in random order
  std::uint32_t seed = 1;   // for the shuffle
  bool list_trees = false;  // siblings as a chain of right links, not balanced
};

// Where the writer put things.
struct CfbLayout {
  std::uint32_t sector_size = 0;
  // The sectors of each regular stream, and of each mini stream its mini
  // sectors, by path ("Root/__attach_version1.0_#00000000/..."), in order.
  struct Stream {
    std::string path;
    bool mini = false;
    std::vector<std::uint32_t> sectors;
    std::uint32_t entry = 0;  // its directory entry
  };
  std::vector<Stream> streams;
  std::vector<std::uint32_t> fat_sectors;  // in FAT order
  std::vector<std::uint32_t> minifat_sectors;
  std::vector<std::uint32_t> dir_sectors;
  std::vector<std::uint32_t> difat_sectors;
  std::vector<std::uint32_t> mini_stream_sectors;

  // offset returns where regular sector |sector| starts in the file.
  std::uint64_t offset(std::uint32_t sector) const {
    return (std::uint64_t{sector} + 1) * sector_size;
  }
  // fat_entry_offset returns where the FAT entry of |sector| is in the file.
  std::uint64_t fat_entry_offset(std::uint32_t sector) const;
  // minifat_entry_offset does the same for mini sector |sector|.
  std::uint64_t minifat_entry_offset(std::uint32_t sector) const;
  // entry_offset returns where directory entry |id| starts in the file.
  std::uint64_t entry_offset(std::uint32_t id) const;
  // stream returns the stream at |path|; it must exist.
  const Stream& stream(const std::string& path) const;
};

// write_cfb lays out |root| (a storage, named "Root Entry" in the file) as a
// compound file, and describes where things went in |layout| if not null.
std::string write_cfb(const CfbNode& root, const CfbOptions& options,
                      CfbLayout* layout = nullptr);

// put32 and put64 write little-endian numbers into |file| at |at|.
void put32(std::string& file, std::uint64_t at, std::uint32_t value);
void put64(std::string& file, std::uint64_t at, std::uint64_t value);

struct MsgSpec;

// An Outlook message, as far as the reader looks at it.
struct MsgAttachment {
  std::string data;
  std::string long_name;         // empty: left out
  std::string mime;              // empty: left out
  bool unicode = true;           // strings as UTF-16LE, or else 8-bit
  std::vector<MsgSpec> message;  // one: an attached message, not data
};

struct MsgSpec {
  std::string message_class = "IPM.Note.SMIME";
  std::string subject, sender_name, sender_smtp, display_to;
  std::uint64_t submit_time = 0;  // FILETIME; 0: left out
  bool unicode = true;            // strings as UTF-16LE, or else 8-bit
  std::vector<MsgAttachment> attachments;
  std::vector<std::string> recipients;  // SMTP addresses
};

// utf16 converts UTF-8 |text| to UTF-16LE, as .msg property streams hold it.
std::string utf16(const std::string& text);

// msg_tree builds the storages and streams of the message |mail|; with
// |attached|, those of a message attached to another, which has no named
// property map of its own and a shorter property stream header.
CfbNode msg_tree(const MsgSpec& mail, bool attached = false);

// filetime converts seconds since 1970 to a FILETIME.
constexpr std::uint64_t filetime(std::int64_t unix_seconds) {
  return static_cast<std::uint64_t>(unix_seconds + 11644473600) * 10000000;
}

}  // namespace recipscan_test

#endif  // RECIPSCAN_TESTS_SUPPORT_CFB_WRITER_H
