// SPDX-License-Identifier: MIT
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>

#include "mail/file_reader.h"

namespace recipscan::mail {

// The destructor relies on close, which does nothing to a reader that holds no descriptor.
FileReader::~FileReader() { close(); }

// close also clears ranged_ and size_, so a reader whose open failed reports no ranges and a size
// of 0; setting fd_ to -1 makes a second close do nothing.
void FileReader::close() {
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
  ranged_ = false;
  size_ = 0;
}

// The buffer is made on first use, block_size bytes, and survives close, so one reader reuses it
// for each file it opens.
std::uint8_t* FileReader::buffer() {
  // Left unfilled: each read overwrites what it hands on.
  if (!buffer_) buffer_.reset(new std::uint8_t[block_size]);
  return buffer_.get();
}

bool FileReader::open(const std::string& path, std::string& error) {
  close();
  // O_NOCTTY keeps a terminal named as input from becoming the controlling terminal; O_CLOEXEC,
  // where defined, keeps the descriptor out of child processes.
  int flags = O_RDONLY | O_NOCTTY;
#ifdef O_CLOEXEC
  flags |= O_CLOEXEC;
#endif
  fd_ = ::open(path.c_str(), flags);
  if (fd_ < 0) {
    error = "cannot open: " + std::generic_category().message(errno);
    return false;
  }
  struct stat info = {};
  if (fstat(fd_, &info) != 0) {
    error = "cannot open: " + std::generic_category().message(errno);
    close();
    return false;
  }
  // A folder can be opened read-only on POSIX systems, so it is refused here rather than failing
  // at the first read.
  if (S_ISDIR(info.st_mode)) {
    error = "cannot open: is a folder";
    close();
    return false;
  }
  // Only a regular file gets ranges and a size; the size is taken once, here, so a file that
  // shrinks later is found by read_range.
  ranged_ = S_ISREG(info.st_mode);
  size_ = ranged_ ? static_cast<std::uint64_t>(info.st_size) : 0;
#ifdef POSIX_FADV_SEQUENTIAL
  if (ranged_) posix_fadvise(fd_, 0, 0, POSIX_FADV_SEQUENTIAL);
#endif
  return true;
}

// pread may return fewer bytes than asked, so it is called again at the advanced offset: 0 means
// the end of the file, EINTR is retried, and on a failure the bytes read so far are still counted.
std::size_t FileReader::read_at(std::uint64_t offset, std::uint8_t* data,
                                std::size_t size, bool& failed) const {
  std::size_t got = 0;
  while (got < size) {
    ssize_t n =
        pread(fd_, data + got, size - got, static_cast<off_t>(offset + got));
    if (n == 0) break;
    if (n < 0) {
      if (errno == EINTR) continue;
      failed = true;
      break;
    }
    got += static_cast<std::size_t>(n);
  }
  return got;
}

bool FileReader::read_range(BlockConsumer& consumer, std::uint64_t begin,
                            std::uint64_t end) {
  std::uint8_t* block = buffer();
  while (begin < end) {
    const std::uint64_t left = end - begin;
    const std::size_t want =
        left < block_size ? static_cast<std::size_t>(left) : block_size;
    // pread leaves the descriptor's offset where it was, so ranges can be read in any order
    // without disturbing read_all.
    ssize_t n = pread(fd_, block, want, static_cast<off_t>(begin));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;  // a failure, or the file shrank
    consumer.consume(block, static_cast<std::size_t>(n));
    begin += static_cast<std::uint64_t>(n);
  }
  return true;
}

bool FileReader::read_all(BlockConsumer& consumer) {
  std::uint8_t* block = buffer();
  for (;;) {
    // read, unlike pread, works on pipes, going on from the current offset.
    ssize_t n = read(fd_, block, block_size);
    if (n == 0) return true;
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    consumer.consume(block, static_cast<std::size_t>(n));
  }
}

}  // namespace recipscan::mail
