// SPDX-License-Identifier: MIT
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "io/input_file.h"

namespace recipscan {

PosixFile::~PosixFile() {
  if (fd_ >= 0) close(fd_);
}

bool PosixFile::open(const char* path) {
  if (fd_ >= 0) {
    close(fd_);
    fd_ = -1;
  }
  int flags = O_RDONLY;
#ifdef O_CLOEXEC
  flags |= O_CLOEXEC;
#endif
  int fd = ::open(path, flags);
  if (fd < 0) return false;
  struct stat info = {};
  if (fstat(fd, &info) != 0 || S_ISDIR(info.st_mode)) {
    close(fd);
    return false;
  }
#ifdef POSIX_FADV_SEQUENTIAL
  // A larger read-ahead when the file is not yet in the page cache.
  if (S_ISREG(info.st_mode)) posix_fadvise(fd, 0, 0, POSIX_FADV_SEQUENTIAL);
#endif
  fd_ = fd;
  return true;
}

bool PosixFile::read_all(BlockConsumer& consumer) {
  // Allocated at the first read, not at open: a file that cannot be opened
  // costs nothing, and the pages are touched only as reads fill them.
  if (!buffer_) buffer_ = new_read_block();
  for (;;) {
    ssize_t got = read(fd_, buffer_->bytes, read_block_size);
    if (got == 0) return true;
    if (got < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    consumer.consume(buffer_->bytes, static_cast<std::size_t>(got));
  }
}

}  // namespace recipscan
