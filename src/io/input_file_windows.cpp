// SPDX-License-Identifier: MIT
// Reading the message file on Windows, through the wide-character API, so that
// the name reaches the file system as the user gave it. ReadFile hands over
// the raw bytes: Win32 has no text mode. A read at an offset is a ReadFile
// given the offset in an OVERLAPPED, which a handle opened for synchronous
// reads honours and completes before it returns, as pread does.
#define WIN32_LEAN_AND_MEAN
#define NOMINMAX
#include <windows.h>

#include <memory>
#include <string>

#include "io/input_file.h"
#include "io/windows_path.h"
#include "io/wtf8.h"

namespace recipscan {
namespace {

// The full path GetFullPathNameW makes of |path|, or an empty string if it
// cannot. It resolves a relative path against the current directory, so it is
// taken once, here, and not again between the call and the open.
std::wstring full_path(const std::wstring& path) {
  // Windows paths stop at 32767 units; the sizes asked for here stay within.
  DWORD size = MAX_PATH + 1;
  while (size <= 0x10000) {
    std::wstring full(size, L'\0');
    DWORD got = GetFullPathNameW(path.c_str(), size, full.data(), nullptr);
    if (got == 0) return {};
    if (got < size) {
      full.resize(got);
      return full;
    }
    // Too small: |got| is the size needed, its zero counted. One more unit
    // lets a later call succeed even if that count was short by one.
    size = got + 1;
  }
  return {};
}

// The path to hand to CreateFileW for the WTF-8 |path|, or an empty string if
// |path| is not well-formed WTF-8.
std::wstring path_to_open(const char* path) {
  std::u16string units;
  if (!utf16_from_wtf8(path, units)) return {};
  std::wstring given(units.begin(), units.end());
  if (!windows_path_needs_full_form(units)) return given;
  std::wstring full = full_path(given);
  // Without a full path, the path as given fails or succeeds on its own.
  if (full.empty()) return given;
  std::u16string to_open =
      windows_path_to_open(units, std::u16string(full.begin(), full.end()));
  return {to_open.begin(), to_open.end()};
}

}  // namespace

WindowsFile::~WindowsFile() {
  if (handle_ != nullptr) CloseHandle(handle_);
}

bool WindowsFile::open(const char* path) {
  if (handle_ != nullptr) {
    CloseHandle(handle_);
    handle_ = nullptr;
  }
  std::wstring native = path_to_open(path);
  if (native.empty()) return false;
  // Others may read, write, rename or delete the file meanwhile, as they may
  // on POSIX systems. Without FILE_FLAG_BACKUP_SEMANTICS a directory does not
  // open.
  HANDLE handle =
      CreateFileW(native.c_str(), GENERIC_READ,
                  FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                  nullptr, OPEN_EXISTING, FILE_FLAG_SEQUENTIAL_SCAN, nullptr);
  if (handle == INVALID_HANDLE_VALUE) return false;
  handle_ = handle;
  // And should one open after all, it is still not a file to read.
  BY_HANDLE_FILE_INFORMATION info = {};
  if (GetFileInformationByHandle(handle, &info) != 0 &&
      (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
    CloseHandle(handle);
    handle_ = nullptr;
    return false;
  }
  return true;
}

bool WindowsFile::read_all(BlockConsumer& consumer) {
  // One fixed block, allocated at the first read, keeps large blocks off the
  // stack.
  if (!buffer_) buffer_ = new_read_block();
  for (;;) {
    DWORD got = 0;
    if (ReadFile(handle_, buffer_->bytes, static_cast<DWORD>(read_block_size),
                 &got, nullptr) == 0) {
      // A pipe whose writer has closed it ends this way.
      return GetLastError() == ERROR_BROKEN_PIPE;
    }
    if (got == 0) return true;
    consumer.consume(buffer_->bytes, got);
  }
}

bool WindowsFile::disk_size(std::uint64_t& size) const {
  if (handle_ == nullptr || GetFileType(handle_) != FILE_TYPE_DISK) {
    return false;
  }
  LARGE_INTEGER bytes = {};
  if (GetFileSizeEx(handle_, &bytes) == 0 || bytes.QuadPart < 0) return false;
  size = static_cast<std::uint64_t>(bytes.QuadPart);
  return true;
}

std::size_t WindowsFile::read_at(std::uint64_t offset, std::uint8_t* data,
                                 std::size_t size, bool& failed) const {
  // ReadFile counts in DWORDs; a larger request is read in pieces.
  constexpr std::size_t most = std::size_t{1} << 30;
  std::size_t got = 0;
  while (got < size) {
    const std::uint64_t at = offset + got;
    OVERLAPPED where = {};
    where.Offset = static_cast<DWORD>(at & 0xFFFFFFFFU);
    where.OffsetHigh = static_cast<DWORD>(at >> 32);
    const std::size_t want = size - got < most ? size - got : most;
    DWORD n = 0;
    if (ReadFile(handle_, data + got, static_cast<DWORD>(want), &n, &where) ==
        0) {
      // Reading at or past the end is the end, as for pread.
      if (GetLastError() != ERROR_HANDLE_EOF) failed = true;
      break;
    }
    if (n == 0) break;
    got += n;
  }
  return got;
}

}  // namespace recipscan
