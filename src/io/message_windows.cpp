// SPDX-License-Identifier: MIT
// Messages on Windows. Bytes written to a console are read in its code page, so
// UTF-8 would show as mojibake wherever that is not 65001; WriteConsoleW takes
// UTF-16 and shows the characters whatever the code page. A file or a pipe
// has no code page to honour and gets UTF-8.
#define WIN32_LEAN_AND_MEAN
#define NOMINMAX
#include <windows.h>

#include <algorithm>
#include <cstdio>
#include <string>

#include "io/message.h"
#include "io/wtf8.h"

namespace recipscan {
namespace {

bool write_console(HANDLE console, std::string_view text) {
  std::u16string units;
  utf16_from_wtf8(text, units);
  // The console ends a line where it is told to: CR LF, as the C runtime
  // writes the report's lines.
  std::wstring wide;
  wide.reserve(units.size() + units.size() / 8);
  for (char16_t unit : units) {
    if (unit == u'\n') wide.push_back(L'\r');
    wide.push_back(static_cast<wchar_t>(unit));
  }
  // In pieces of moderate size, since a console may take less than it is
  // given; no piece ends between the two halves of a surrogate pair.
  constexpr std::size_t piece = 8192;
  const wchar_t* next = wide.data();
  std::size_t left = wide.size();
  while (left > 0) {
    std::size_t size = std::min(left, piece);
    if (size < left && next[size - 1] >= 0xD800 && next[size - 1] <= 0xDBFF) {
      --size;
    }
    DWORD written = 0;
    if (WriteConsoleW(console, next, static_cast<DWORD>(size), &written,
                      nullptr) == 0 ||
        written == 0) {
      return false;
    }
    next += written;
    left -= written;
  }
  return true;
}

bool write_parts(DWORD which, std::FILE* stream,
                 std::initializer_list<std::string_view> parts) {
  std::string text;
  for (std::string_view part : parts) text.append(part);
  HANDLE out = GetStdHandle(which);
  DWORD mode = 0;
  if (out != nullptr && out != INVALID_HANDLE_VALUE &&
      GetConsoleMode(out, &mode) != 0) {
    // What the C runtime holds for the console comes first.
    std::fflush(stream);
    return write_console(out, text);
  }
  // The C runtime's text mode turns each '\n' into CR LF.
  std::string utf8 = utf8_from_wtf8(text);
  return std::fwrite(utf8.data(), 1, utf8.size(), stream) == utf8.size();
}

}  // namespace

bool write_message(std::initializer_list<std::string_view> parts) {
  return write_parts(STD_OUTPUT_HANDLE, stdout, parts);
}

bool write_error_message(std::initializer_list<std::string_view> parts) {
  return write_parts(STD_ERROR_HANDLE, stderr, parts);
}

}  // namespace recipscan
