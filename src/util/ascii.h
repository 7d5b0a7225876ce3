// SPDX-License-Identifier: MIT
// Comparing ASCII text without regard to case, for the readers that match
// header names, property stream names and labels written in any case. Only
// the 26 ASCII letters fold; every other byte compares as itself, so no
// locale is involved.
#ifndef RECIPSCAN_UTIL_ASCII_H
#define RECIPSCAN_UTIL_ASCII_H

#include <cstddef>
#include <cstdint>
#include <string_view>

namespace recipscan::util {

// lower returns |c| with an ASCII capital made small.
constexpr std::uint8_t lower(std::uint8_t c) {
  return c >= 'A' && c <= 'Z' ? static_cast<std::uint8_t>(c + 32) : c;
}

// lower returns |c| with an ASCII capital made small.
constexpr char lower(char c) {
  return c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : c;
}

// equals_ignoring_case reports whether |a| and |b| are the same text, ignoring
// the case of ASCII letters.
constexpr bool equals_ignoring_case(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (lower(a[i]) != lower(b[i])) return false;
  }
  return true;
}

// starts_with_ignoring_case reports whether |text| begins with |word|,
// ignoring the case of ASCII letters.
constexpr bool starts_with_ignoring_case(std::string_view text,
                                         std::string_view word) {
  return text.size() >= word.size() &&
         equals_ignoring_case(text.substr(0, word.size()), word);
}

// ends_with_ignoring_case reports whether |text| ends with |word|, ignoring
// the case of ASCII letters.
constexpr bool ends_with_ignoring_case(std::string_view text,
                                       std::string_view word) {
  return text.size() >= word.size() &&
         equals_ignoring_case(text.substr(text.size() - word.size()), word);
}

}  // namespace recipscan::util

#endif  // RECIPSCAN_UTIL_ASCII_H
