// SPDX-License-Identifier: MIT
// Files are read whole on Windows, through io/'s WindowsFile, which opens any
// name, whatever its characters or length.
#include "mail/file_reader.h"

namespace recipscan::mail {

FileReader::~FileReader() = default;

void FileReader::close() { file_.reset(); }

std::uint8_t* FileReader::buffer() { return nullptr; }

bool FileReader::open(const std::string& path, std::string& error) {
  file_ = std::make_unique<WindowsFile>();
  if (!file_->open(path.c_str())) {
    file_.reset();
    error = "cannot open";
    return false;
  }
  return true;
}

std::size_t FileReader::read_at(std::uint64_t, std::uint8_t*, std::size_t,
                                bool& failed) const {
  failed = true;
  return 0;
}

bool FileReader::read_range(BlockConsumer&, std::uint64_t, std::uint64_t) {
  return false;
}

bool FileReader::read_all(BlockConsumer& consumer) {
  return file_ && file_->read_all(consumer);
}

}  // namespace recipscan::mail
