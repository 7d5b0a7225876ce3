// SPDX-License-Identifier: MIT
// Reading one file of a mail store, whole or a byte range of it, through a
// fixed read buffer, so that a worker's memory does not depend on the file.
// A range lets several workers read one large mailbox, each from a message
// boundary to the next cut, and an Outlook .msg is read at the offsets its
// reader asks for. Ranges and offsets are for regular files (on Windows,
// files on a disk): read with pread on POSIX systems, with positioned reads
// through io/'s WindowsFile on Windows. A pipe is read whole, front to back.
#ifndef RECIPSCAN_MAIL_FILE_READER_H
#define RECIPSCAN_MAIL_FILE_READER_H

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "scanner/scanner.h"

#ifdef _WIN32
#include "io/input_file.h"
#endif

namespace recipscan::mail {

class FileReader {
 public:
  // The size of each block read.
  static constexpr std::size_t block_size = std::size_t{256} << 10;

  FileReader() = default;
  FileReader(const FileReader&) = delete;
  FileReader& operator=(const FileReader&) = delete;
  ~FileReader();

  // open opens |path| (bytes; WTF-8 on Windows) for reading, closing any
  // file open before. It returns false, with |error| set to a short
  // message, if the file cannot be opened or is a folder.
  bool open(const std::string& path, std::string& error);

  // size returns the size of a regular file opened, read at open.
  std::uint64_t size() const { return size_; }

  // ranges returns true if read_range and read_at can be used: a regular
  // file, not a pipe.
  bool ranges() const { return ranged_; }

  // read_all hands the file's bytes to |consumer|, in order, from where it
  // stands to its end. It returns false if a read failed.
  bool read_all(BlockConsumer& consumer);

  // read_range hands the bytes [|begin|, |end|) of the file to |consumer|;
  // for ranges() files only. It returns false if a read failed or the file
  // ended before |end|.
  bool read_range(BlockConsumer& consumer, std::uint64_t begin,
                  std::uint64_t end);

  // read_at reads up to |size| bytes at |offset| into |data| and returns how
  // many it read: fewer only at the end of the file, or on a failure, when
  // |failed| is set.
  std::size_t read_at(std::uint64_t offset, std::uint8_t* data,
                      std::size_t size, bool& failed) const;

 private:
  void close();
  std::uint8_t* buffer();

#ifdef _WIN32
  std::unique_ptr<WindowsFile> file_;
#else
  int fd_ = -1;
#endif
  bool ranged_ = false;
  std::uint64_t size_ = 0;
  std::unique_ptr<std::uint8_t[]> buffer_;
};

}  // namespace recipscan::mail

#endif  // RECIPSCAN_MAIL_FILE_READER_H
