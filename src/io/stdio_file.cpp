// SPDX-License-Identifier: MIT
#include <filesystem>
#include <system_error>

#include "io/input_file.h"

namespace recipscan {

StdioFile::~StdioFile() {
  if (file_ != nullptr) std::fclose(file_);
}

bool StdioFile::open(const char* path) {
  if (file_ != nullptr) std::fclose(file_);
  file_ = std::fopen(path, "rb");
  if (file_ == nullptr) return false;
  std::error_code error;
  if (std::filesystem::is_directory(path, error)) {
    std::fclose(file_);
    file_ = nullptr;
    return false;
  }
  return true;
}

bool StdioFile::read_all(BlockConsumer& consumer) {
  // One fixed block, allocated at the first read, keeps large blocks off the
  // stack.
  if (!buffer_) buffer_ = new_read_block();
  for (;;) {
    std::size_t got = std::fread(buffer_->bytes, 1, read_block_size, file_);
    if (got > 0) consumer.consume(buffer_->bytes, got);
    if (got < read_block_size) {
      if (std::ferror(file_) != 0) return false;
      if (std::feof(file_) != 0) return true;
    }
  }
}

}  // namespace recipscan
