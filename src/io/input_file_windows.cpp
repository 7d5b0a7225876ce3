// SPDX-License-Identifier: MIT
// Reading the message file on Windows, through the wide-character API, so that
// the name reaches the file system as the user gave it. ReadFile hands over
// the raw bytes: Win32 has no text mode.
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

}  // namespace recipscan
