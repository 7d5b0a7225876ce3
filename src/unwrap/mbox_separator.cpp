// SPDX-License-Identifier: MIT
#include "unwrap/mbox_separator.h"

#include <cstring>
#include <string_view>

#include "unwrap/text.h"

namespace recipscan::unwrap_detail {
namespace {

bool is_digit(std::uint8_t c) { return c >= '0' && c <= '9'; }

// name_in reports whether the three bytes at |p| are one of the
// three-letter names in |names|.
bool name_in(const std::uint8_t* p, std::string_view names) {
  for (std::size_t i = 0; i + 3 <= names.size(); i += 3) {
    if (std::memcmp(p, names.data() + i, 3) == 0) return true;
  }
  return false;
}

// date_at reports whether the |size| bytes at |p| start a date as mailbox
// writers put it after the sender: "Fri Jul  8 12:08:34 2011", with a time
// zone before or after the year, or "Mon, 1 Jan 2024 ..." forms that give the
// day, month, a time and a year in that order.
bool date_at(const std::uint8_t* p, std::size_t size) {
  constexpr std::string_view days = "MonTueWedThuFriSatSun";
  constexpr std::string_view months = "JanFebMarAprMayJunJulAugSepOctNovDec";
  if (size < 14 || !name_in(p, days)) return false;
  std::size_t i = 3;
  if (p[i] == ',') ++i;
  if (!is_blank(p[i])) return false;
  while (i < size && is_blank(p[i])) ++i;
  // The month and the day of the month, in either order.
  bool month = false;
  bool day = false;
  for (int k = 0; k < 2; ++k) {
    if (!month && i + 3 <= size && name_in(p + i, months)) {
      month = true;
      i += 3;
    } else if (!day && i < size && is_digit(p[i])) {
      day = true;
      ++i;
      if (i < size && is_digit(p[i])) ++i;
    } else {
      return false;
    }
    if (i >= size || !is_blank(p[i])) return false;
    while (i < size && is_blank(p[i])) ++i;
  }
  // A four-digit year may come before the time.
  if (size - i >= 5 && is_digit(p[i]) && is_digit(p[i + 3]) &&
      is_blank(p[i + 4])) {
    i += 5;
    while (i < size && is_blank(p[i])) ++i;
  }
  // The time: h:mm or hh:mm, seconds optional.
  if (i < size && is_digit(p[i])) ++i;
  if (i < size && is_digit(p[i])) ++i;
  if (size - i < 3 || p[i] != ':' || !is_digit(p[i + 1]) ||
      !is_digit(p[i + 2])) {
    return false;
  }
  // And a year somewhere: four digits in a row.
  std::size_t run = 0;
  for (std::size_t j = 0; j < size; ++j) {
    run = is_digit(p[j]) ? run + 1 : 0;
    if (run == 4) return true;
  }
  return false;
}

// looks_like_separator reports whether the |size|-byte line at |line|, which
// starts "From ", goes on as a mailbox's separator does: a sender (an address
// or "-"), then a date.
bool looks_like_separator(const std::uint8_t* line, std::size_t size) {
  for (std::size_t i = 6; i < size; ++i) {
    if (line[i - 1] == ' ' && line[i] != ' ' && date_at(line + i, size - i)) {
      return true;
    }
  }
  return false;
}

}  // namespace

bool is_separator(const std::uint8_t* line, std::size_t size) {
  if (size > max_separator_line) return false;
  if (size > 0 && line[size - 1] == '\r') --size;
  return starts_with(line, size, "From ") && looks_like_separator(line, size);
}

SeparatorSearch find_separator(const std::uint8_t* data, std::size_t size,
                               std::size_t from, std::size_t& at) {
  constexpr std::string_view start = "\nFrom ";
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  std::size_t nl = from == 0 ? 0 : from - 1;
  while ((nl = text.find(start, nl)) != std::string_view::npos) {
    const std::size_t line = nl + 1;
    // The line before must be empty: LF alone, or CR LF.
    const bool after_empty =
        (nl >= 1 && data[nl - 1] == '\n') ||
        (nl >= 2 && data[nl - 1] == '\r' && data[nl - 2] == '\n');
    if (after_empty && line >= from) {
      const std::size_t left = size - line;
      const std::size_t look =
          left < max_separator_line + 1 ? left : max_separator_line + 1;
      const void* end = std::memchr(data + line, '\n', look);
      if (end == nullptr && left <= max_separator_line) {
        at = line;
        return SeparatorSearch::need_more;
      }
      if (end != nullptr &&
          is_separator(data + line, static_cast<std::size_t>(
                                        static_cast<const std::uint8_t*>(end) -
                                        (data + line)))) {
        at = line;
        return SeparatorSearch::found;
      }
    }
    nl = line;
  }
  return SeparatorSearch::none;
}

}  // namespace recipscan::unwrap_detail
