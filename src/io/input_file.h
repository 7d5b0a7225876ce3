// SPDX-License-Identifier: MIT
// Reading a message file named on the command line, for any front end. The
// file is read as raw bytes, from its first byte to its end, in blocks of
// read_block_size: no end-of-line or end-of-file-character translation on any
// platform. A path that names a directory counts as a file that cannot be
// opened, everywhere alike. The memory used is one block per reader, whatever
// the file's size.
//
// InputFile is the reader to use; it names the platform's own. PosixFile reads
// with read() on POSIX systems, WindowsFile with ReadFile on Windows, where it
// opens any file name, whatever its characters or length (io/wtf8.h,
// io/windows_path.h). StdioFile, with fread, is the portable fallback. Each is
// a ByteSource over one open file that owns one buffer of read_block_size
// bytes; open may be called again once a file was read, to read another into
// the same buffer, so a front end that reads many files needs one reader.
//
// All three read into one buffer and hand it to the consumer rather than map
// the file. On the virtual machines measured, reading a file in the page
// cache into a buffer that stays in the processor's cache took a quarter of
// the time of touching the same pages through a mapping; where a mapping was
// faster, a read still goes as fast as dd (README, Performance).
#ifndef RECIPSCAN_IO_INPUT_FILE_H
#define RECIPSCAN_IO_INPUT_FILE_H

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <memory>

#include "scanner/scanner.h"

#if defined(__unix__) || defined(__APPLE__)
#define RECIPSCAN_HAVE_POSIX_FILE 1
#endif

namespace recipscan {

// The size of each read, and of the one buffer each reader reads into: large
// enough that a system call costs little per byte, small enough that the
// block is still in the processor's cache when the consumer scans it.
inline constexpr std::size_t read_block_size = std::size_t{256} << 10;

// ReadBlock is the buffer a reader reads into. It starts on a cache line: the
// kernel's copy into a buffer that does not was measured 5 to 8 % slower.
struct alignas(64) ReadBlock {
  std::uint8_t bytes[read_block_size];
};

// new_read_block allocates a ReadBlock. It is left unfilled, since each read
// overwrites what it hands on: filling it would cost a small message's run
// more than its scan does.
inline std::unique_ptr<ReadBlock> new_read_block() {
  // Not make_unique, which fills; not make_unique_for_overwrite, which the
  // libc++ of emscripten and older Xcode lacks.
  // NOLINTNEXTLINE(modernize-make-unique)
  return std::unique_ptr<ReadBlock>(new ReadBlock);
}

class StdioFile final : public ByteSource {
 public:
  StdioFile() = default;
  StdioFile(const StdioFile&) = delete;
  StdioFile& operator=(const StdioFile&) = delete;
  ~StdioFile();

  // open opens |path| for reading, after closing the file opened before, if
  // any. It returns false if the file cannot be opened or is a directory. On
  // Windows |path| is in the ANSI code page.
  bool open(const char* path);

  // read_all reads from the start of the file to its end; see ByteSource.
  bool read_all(BlockConsumer& consumer) override;

 private:
  std::FILE* file_ = nullptr;
  std::unique_ptr<ReadBlock> buffer_;
};

#ifdef _WIN32
class WindowsFile final : public ByteSource {
 public:
  WindowsFile() = default;
  WindowsFile(const WindowsFile&) = delete;
  WindowsFile& operator=(const WindowsFile&) = delete;
  ~WindowsFile();

  // open opens |path|, a zero-terminated WTF-8 string (as the driver receives
  // the command line), for reading, after closing the file opened before, if
  // any. It returns false if the file cannot be opened or is a directory, and
  // if |path| is not well-formed WTF-8, which no Windows name converts to.
  bool open(const char* path);

  // read_all reads from the start of the file to its end; see ByteSource. The
  // end of a pipe is the end of input.
  bool read_all(BlockConsumer& consumer) override;

  // disk_size sets |size| and returns true if the file open is a file on a
  // disk, which read_at can read; it returns false for a pipe or a device.
  bool disk_size(std::uint64_t& size) const;

  // read_at reads up to |size| bytes at |offset| of a disk file into |data|
  // and returns how many it read: fewer only at the end of the file, or on
  // a failure, when |failed| is set. It moves the position read_all reads
  // from, so a file is read one way or the other.
  std::size_t read_at(std::uint64_t offset, std::uint8_t* data,
                      std::size_t size, bool& failed) const;

 private:
  void* handle_ = nullptr;  // a HANDLE, without <windows.h> in this header
  std::unique_ptr<ReadBlock> buffer_;
};
#endif

#ifdef RECIPSCAN_HAVE_POSIX_FILE
// PosixFile is a ByteSource over one file, opened by name, read with read()
// into one buffer of read_block_size bytes that it owns and keeps for every
// file it opens in turn.
class PosixFile final : public ByteSource {
 public:
  PosixFile() = default;
  PosixFile(const PosixFile&) = delete;
  PosixFile& operator=(const PosixFile&) = delete;
  ~PosixFile();

  // open opens |path|, a zero-terminated string of bytes, for reading, after
  // closing the file opened before, if any. It returns false if the file
  // cannot be opened or is a directory.
  bool open(const char* path);

  // read_all reads from where the file stands, its start after open, to its
  // end; see ByteSource. A short or interrupted read is read on from where it
  // stopped, and a file that shrinks while it is read ends where it now ends,
  // as if it had been that short. A failed read returns false.
  bool read_all(BlockConsumer& consumer) override;

 private:
  int fd_ = -1;
  std::unique_ptr<ReadBlock> buffer_;
};

using InputFile = PosixFile;
#elif defined(_WIN32)
using InputFile = WindowsFile;
#else
using InputFile = StdioFile;
#endif

}  // namespace recipscan

#endif  // RECIPSCAN_IO_INPUT_FILE_H
