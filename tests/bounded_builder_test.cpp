// SPDX-License-Identifier: MIT
// The bounded builder: an append never passes the capacity, and says so.
#include "util/bounded_builder.h"

#include <gtest/gtest.h>

#include <string>

namespace recipscan {
namespace {

TEST(BoundedBuilder, TakesWhatFitsAndSaysItTruncated) {
  BoundedBuilder<8> b;
  EXPECT_TRUE(b.append("abcde"));
  EXPECT_FALSE(b.append("fghij"));  // three fit
  EXPECT_EQ(b.text(), "abcdefgh");
  EXPECT_TRUE(b.full());
  EXPECT_TRUE(b.truncated());
  EXPECT_FALSE(b.push('x'));
  b.drop_front(6);
  EXPECT_EQ(b.text(), "gh");
  EXPECT_TRUE(b.truncated());  // until cleared
  b.shrink(10);
  EXPECT_EQ(b.size(), 2U);
  b.clear();
  EXPECT_FALSE(b.truncated());
}

TEST(BoundedSpan, AppendsWholePiecesOnlyWhenAsked) {
  char buffer[5];
  BoundedSpan<char> s{std::span<char>(buffer)};
  EXPECT_TRUE(s.append_whole("abc", 3));
  EXPECT_FALSE(
      s.append_whole("\xE2\x82\xAC", 3));  // a character that does not fit
  EXPECT_EQ(s.text(), "abc");
  EXPECT_TRUE(s.append("de"));
  EXPECT_TRUE(s.full());
}

}  // namespace
}  // namespace recipscan
