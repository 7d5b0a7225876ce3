// SPDX-License-Identifier: MIT
// The bounded builder: an append never passes the capacity, and says so.
#include "util/bounded_builder.h"

#include <gtest/gtest.h>

namespace recipscan {
namespace {

TEST(BoundedBuilder, AddsPiecesWholeAndNoneAfterOneIsLeftOut) {
  BoundedBuilder<8, char> b;
  EXPECT_TRUE(b.append("abcde"));
  EXPECT_FALSE(b.append("fghij"));  // would not fit whole
  EXPECT_TRUE(b.truncated());
  EXPECT_FALSE(b.append("f"));  // fits, but would skip the piece before
  EXPECT_EQ(b.text(), "abcde");
  b.clear();
  EXPECT_FALSE(b.truncated());
  const char text[] = "0123456789";
  EXPECT_EQ(b.append_prefix(text, 10), 8U);  // the start of something longer
  EXPECT_TRUE(b.full());
  EXPECT_TRUE(b.truncated());
  b.drop_front(6);
  EXPECT_EQ(b.text(), "67");
  b.shrink(10);
  EXPECT_EQ(b.size(), 2U);
}

TEST(BoundedBuilder, ACopyHoldsItsOwnBytes) {
  BoundedBuilder<4, char> a;
  a.append("ab");
  BoundedBuilder<4, char> b = a;
  a.clear();
  a.append("xy");
  EXPECT_EQ(b.text(), "ab");
  BoundedSpan<char>& any = b;  // a writer takes any capacity
  EXPECT_TRUE(any.append("cd"));
  EXPECT_FALSE(any.push('e'));
  EXPECT_EQ(b.text(), "abcd");
}

}  // namespace
}  // namespace recipscan
