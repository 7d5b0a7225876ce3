// SPDX-License-Identifier: MIT
// The shared helpers at the edges where hand-written copies go wrong: the
// UTF-8 lengths at each boundary, and civil dates across leap-year rules and
// before 1970.
#include <gtest/gtest.h>

#include <string>

#include "util/ascii.h"
#include "util/civil_date.h"
#include "util/utf8.h"

namespace recipscan::util {
namespace {

TEST(Utf8, EncodesEachLengthAtItsBoundaries) {
  const struct {
    char32_t c;
    const char* utf8;
  } cases[] = {
      {0x00, ""},  // the one-byte NUL, checked by its length below
      {0x7F, "\x7F"},
      {0x80, "\xC2\x80"},
      {0x7FF, "\xDF\xBF"},
      {0x800, "\xE0\xA0\x80"},
      {0xD800, "\xED\xA0\x80"},  // a surrogate, as WTF-8 has it
      {0xFFFF, "\xEF\xBF\xBF"},
      {0x10000, "\xF0\x90\x80\x80"},
      {0x10FFFF, "\xF4\x8F\xBF\xBF"},
  };
  for (const auto& t : cases) {
    char bytes[utf8_max_bytes] = {};
    const std::size_t n = encode_utf8(t.c, bytes);
    const std::string expected = t.c == 0 ? std::string(1, '\0') : t.utf8;
    EXPECT_EQ(std::string(bytes, n), expected)
        << std::hex << static_cast<std::uint32_t>(t.c);
  }
}

TEST(CivilDate, DaysAndDatesAgree) {
  const struct {
    std::int64_t year;
    int month;
    int day;
    std::int64_t days;
  } cases[] = {
      {1970, 1, 1, 0},      {1969, 12, 31, -1},      {2000, 2, 29, 11016},
      {2000, 3, 1, 11017},  {1900, 3, 1, -25508},    {1601, 1, 1, -134774},
      {2038, 1, 19, 24855}, {9999, 12, 31, 2932896}, {2024, 12, 31, 20088},
  };
  for (const auto& t : cases) {
    EXPECT_EQ(days_from_civil(t.year, t.month, t.day), t.days) << t.year;
    const CivilDate date = civil_from_days(t.days);
    EXPECT_EQ(date.year, t.year) << t.days;
    EXPECT_EQ(date.month, t.month) << t.days;
    EXPECT_EQ(date.day, t.day) << t.days;
  }
}

TEST(Ascii, FoldsOnlyTheLetters) {
  EXPECT_TRUE(equals_ignoring_case("Content-Type", "content-TYPE"));
  EXPECT_FALSE(equals_ignoring_case("@", "`"));  // 0x40 and 0x60
  EXPECT_FALSE(equals_ignoring_case("[", "{"));  // 0x5B and 0x7B
  EXPECT_TRUE(starts_with_ignoring_case("__substg1.0_0037001F", "__SUBSTG"));
  EXPECT_FALSE(starts_with_ignoring_case("__sub", "__substg"));
  EXPECT_TRUE(ends_with_ignoring_case("x.MSG", ".msg"));
  EXPECT_FALSE(ends_with_ignoring_case("msg", ".msg"));
}

}  // namespace
}  // namespace recipscan::util
