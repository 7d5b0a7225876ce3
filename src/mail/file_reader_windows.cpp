// SPDX-License-Identifier: MIT
// Reading a file of a mail store on Windows, through io/'s WindowsFile, which
// opens any name, whatever its characters or length: a file on a disk by
// ranges and at offsets (a split mailbox, an Outlook .msg), anything else (a
// pipe) whole, front to back.
#include "mail/file_reader.h"

namespace recipscan::mail {

FileReader::~FileReader() = default;

void FileReader::close() {
  file_.reset();
  ranged_ = false;
  size_ = 0;
}

std::uint8_t* FileReader::buffer() {
  // Left unfilled: each read overwrites what it hands on.
  if (!buffer_) buffer_.reset(new std::uint8_t[block_size]);
  return buffer_.get();
}

bool FileReader::open(const std::string& path, std::string& error) {
  close();
  file_ = std::make_unique<WindowsFile>();
  if (!file_->open(path.c_str())) {
    file_.reset();
    error = "cannot open";
    return false;
  }
  ranged_ = file_->disk_size(size_);
  if (!ranged_) size_ = 0;
  return true;
}

std::size_t FileReader::read_at(std::uint64_t offset, std::uint8_t* data,
                                std::size_t size, bool& failed) const {
  if (!file_) {
    failed = true;
    return 0;
  }
  return file_->read_at(offset, data, size, failed);
}

bool FileReader::read_range(BlockConsumer& consumer, std::uint64_t begin,
                            std::uint64_t end) {
  std::uint8_t* block = buffer();
  while (begin < end) {
    const std::uint64_t left = end - begin;
    const std::size_t want =
        left < block_size ? static_cast<std::size_t>(left) : block_size;
    bool failed = false;
    const std::size_t n = read_at(begin, block, want, failed);
    if (n == 0 || failed) return false;  // a failure, or the file shrank
    consumer.consume(block, n);
    begin += n;
  }
  return true;
}

bool FileReader::read_all(BlockConsumer& consumer) {
  return file_ && file_->read_all(consumer);
}

}  // namespace recipscan::mail
