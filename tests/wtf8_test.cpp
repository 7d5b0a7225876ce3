// SPDX-License-Identifier: MIT
// The conversions between Windows' 16-bit names and WTF-8: each name survives
// the round trip unit for unit, and output text is valid UTF-8.
#include "io/wtf8.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace recipscan_test {
namespace {

using recipscan::utf16_from_wtf8;
using recipscan::utf8_from_wtf8;
using recipscan::wtf8_from_utf16;

struct Name {
  const char* what;
  std::u16string units;
  std::string wtf8;
  std::string utf8;  // what output shows
};

const std::vector<Name> names = {
    {"empty", u"", "", ""},
    {"ASCII", u"a b/c.p7m", "a b/c.p7m", "a b/c.p7m"},
    {"two-byte sequences", u"\u00e9\u0442\u0435\u0441\u0442",
     "\xc3\xa9\xd1\x82\xd0\xb5\xd1\x81\xd1\x82",
     "\xc3\xa9\xd1\x82\xd0\xb5\xd1\x81\xd1\x82"},
    {"first and last of each length", u"\u007f\u0080\u07ff\u0800\uffff",
     "\x7f\xc2\x80\xdf\xbf\xe0\xa0\x80\xef\xbf\xbf",
     "\x7f\xc2\x80\xdf\xbf\xe0\xa0\x80\xef\xbf\xbf"},
    {"three-byte sequences", u"\u4e2d\u6587", "\xe4\xb8\xad\xe6\x96\x87",
     "\xe4\xb8\xad\xe6\x96\x87"},
    {"next to the surrogates", u"\ud7ff\ue000", "\xed\x9f\xbf\xee\x80\x80",
     "\xed\x9f\xbf\xee\x80\x80"},
    {"emoji, a surrogate pair", u"x\U0001F600y", "x\xf0\x9f\x98\x80y",
     "x\xf0\x9f\x98\x80y"},
    {"first and last pair", u"\U00010000\U0010FFFF",
     "\xf0\x90\x80\x80\xf4\x8f\xbf\xbf", "\xf0\x90\x80\x80\xf4\x8f\xbf\xbf"},
    {"lone lead surrogate", std::u16string{u'a', 0xD83D, u'z'},
     "a\xed\xa0\xbdz", "a\xef\xbf\xbdz"},
    {"lone trail surrogate", std::u16string{0xDE00}, "\xed\xb8\x80",
     "\xef\xbf\xbd"},
    {"lead surrogate at the end", std::u16string{u'a', 0xDBFF}, "a\xed\xaf\xbf",
     "a\xef\xbf\xbd"},
    {"trail before lead is no pair", std::u16string{0xDC00, 0xD800},
     "\xed\xb0\x80\xed\xa0\x80", "\xef\xbf\xbd\xef\xbf\xbd"},
    {"two leads, then a pair", std::u16string{0xD800, 0xD83D, 0xDE00},
     "\xed\xa0\x80\xf0\x9f\x98\x80", "\xef\xbf\xbd\xf0\x9f\x98\x80"},
};

TEST(Wtf8, NamesConvertBothWays) {
  for (const Name& name : names) {
    SCOPED_TRACE(name.what);
    EXPECT_EQ(wtf8_from_utf16(name.units), name.wtf8);
    std::u16string units;
    EXPECT_TRUE(utf16_from_wtf8(name.wtf8, units));
    EXPECT_EQ(units, name.units);
    EXPECT_EQ(utf8_from_wtf8(name.wtf8), name.utf8);
  }
}

// Every single unit, and every pair of units from around each boundary, comes
// back unchanged.
TEST(Wtf8, EveryUnitRoundTrips) {
  std::u16string units;
  for (char32_t u = 0; u <= 0xFFFF; ++u) {
    std::u16string one(1, static_cast<char16_t>(u));
    ASSERT_TRUE(utf16_from_wtf8(wtf8_from_utf16(one), units)) << int(u);
    ASSERT_EQ(units, one) << int(u);
  }
  const char16_t edges[] = {0x0000, 0x007F, 0x0080, 0x07FF, 0x0800, 0xD7FF,
                            0xD800, 0xDBFF, 0xDC00, 0xDFFF, 0xE000, 0xFFFF};
  for (char16_t first : edges) {
    for (char16_t second : edges) {
      std::u16string two{first, second};
      ASSERT_TRUE(utf16_from_wtf8(wtf8_from_utf16(two), units));
      ASSERT_EQ(units, two) << int{first} << ' ' << int{second};
    }
  }
}

struct Malformed {
  const char* what;
  std::string bytes;
  std::u16string units;  // each maximal ill-formed subsequence as U+FFFD
  std::string utf8;
};

// Bytes no Windows name converts to: not accepted as a name, and shown with
// U+FFFD. Overlong forms matter most, since they would spell '/' or '.'
// in bytes that pass for something else.
const std::vector<Malformed> malformed = {
    {"stray continuation byte", "a\x80z", u"a\ufffdz", "a\xef\xbf\xbdz"},
    {"overlong '/'", "\xc0\xaf", u"\ufffd\ufffd", "\xef\xbf\xbd\xef\xbf\xbd"},
    {"overlong three-byte", "\xe0\x80\xaf", u"\ufffd\ufffd\ufffd",
     "\xef\xbf\xbd\xef\xbf\xbd\xef\xbf\xbd"},
    {"overlong four-byte", "\xf0\x8f\xbf\xbf", u"\ufffd\ufffd\ufffd\ufffd",
     "\xef\xbf\xbd\xef\xbf\xbd\xef\xbf\xbd\xef\xbf\xbd"},
    {"past U+10FFFF", "\xf4\x90\x80\x80", u"\ufffd\ufffd\ufffd\ufffd",
     "\xef\xbf\xbd\xef\xbf\xbd\xef\xbf\xbd\xef\xbf\xbd"},
    {"invalid byte", "\xff", u"\ufffd", "\xef\xbf\xbd"},
    {"cut short at the end", "a\xe4\xb8", u"a\ufffd", "a\xef\xbf\xbd"},
    {"cut short by ASCII", "\xf0\x9f\x98z", u"\ufffdz", "\xef\xbf\xbdz"},
    {"pair spelt as two surrogates", "\xed\xa0\xbd\xed\xb8\x80",
     std::u16string{0xD83D, 0xDE00}, "\xef\xbf\xbd\xef\xbf\xbd"},
};

TEST(Wtf8, MalformedBytesAreNoName) {
  for (const Malformed& m : malformed) {
    SCOPED_TRACE(m.what);
    std::u16string units;
    EXPECT_FALSE(utf16_from_wtf8(m.bytes, units));
    EXPECT_EQ(units, m.units);
    EXPECT_EQ(utf8_from_wtf8(m.bytes), m.utf8);
  }
}

}  // namespace
}  // namespace recipscan_test
