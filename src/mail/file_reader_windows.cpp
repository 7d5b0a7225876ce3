// SPDX-License-Identifier: MIT
// Files are read whole on Windows, through io/'s WindowsFile, which opens any
// name, whatever its characters or length.
#include "mail/file_reader.h"

namespace recipscan::mail {

FileReader::~FileReader() = default;

void FileReader::close() { file_.reset(); }

// The Windows reader reads whole files only: no buffer and no ranges of its
// own, though the POSIX one's members share these declarations.
// NOLINTNEXTLINE(readability-convert-member-functions-to-static)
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

// NOLINTNEXTLINE(readability-convert-member-functions-to-static)
std::size_t FileReader::read_at(std::uint64_t /*offset*/,
                                std::uint8_t* /*data*/, std::size_t /*size*/,
                                bool& failed) const {
  failed = true;
  return 0;
}

// NOLINTNEXTLINE(readability-convert-member-functions-to-static)
bool FileReader::read_range(BlockConsumer& /*consumer*/,
                            std::uint64_t /*begin*/, std::uint64_t /*end*/) {
  return false;
}

bool FileReader::read_all(BlockConsumer& consumer) {
  return file_ && file_->read_all(consumer);
}

}  // namespace recipscan::mail
