// SPDX-License-Identifier: MIT
// The DER/BER cursor: what each read takes, and that a failed read leaves the
// cursor where it was.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "der/cursor.h"

namespace recipscan::der {
namespace {

// Reads bytes written as two hex digits each, separated by one space: i steps three characters at
// a time, so "04 02 " gives 0x04 and 0x02.
std::vector<std::uint8_t> hex(const std::string& text) {
  std::vector<std::uint8_t> out;
  for (std::size_t i = 0; i + 1 < text.size(); i += 3) {
    out.push_back(
        static_cast<std::uint8_t>(std::stoul(text.substr(i, 2), nullptr, 16)));
  }
  return out;
}

struct Case {
  const char* what;
  const char* input;  // hex, bytes separated by spaces
  Rules rules;
  bool ok;
  // The contents leave out the header and, for indefinite lengths, the closing end-of-contents;
  // whole counts both.
  std::size_t contents;  // the contents' size, when ok
  std::size_t whole;     // the element's size, when ok
};

// In "long form, one octet", 81 says one length octet follows, so the element is 5 bytes for 2 of
// contents. In "indefinite as BER" the contents are the 3-byte INTEGER, and the whole adds the
// 2-byte header and the 2-byte end-of-contents: 7. Five length octets are refused even when they
// hold a small value.
const Case cases[] = {
    {"short definite", "04 02 AA BB ", Rules::der, true, 2, 4},
    {"long form, one octet", "04 81 02 AA BB ", Rules::der, true, 2, 5},
    {"length past the input", "04 03 AA BB ", Rules::der, false, 0, 0},
    {"long form past the input", "04 84 FF FF FF FF AA ", Rules::der, false, 0,
     0},
    {"five length octets", "04 85 00 00 00 00 01 AA ", Rules::der, false, 0, 0},
    {"tag only", "30 ", Rules::der, false, 0, 0},
    {"high tag number", "1F 01 00 ", Rules::der, false, 0, 0},
    {"indefinite refused as DER", "30 80 02 01 05 00 00 ", Rules::der, false, 0,
     0},
    {"indefinite as BER", "30 80 02 01 05 00 00 ", Rules::ber, true, 3, 7},
    {"nested indefinite", "30 80 30 80 02 01 05 00 00 00 00 ", Rules::ber, true,
     7, 11},
    {"indefinite primitive", "04 80 00 00 ", Rules::ber, false, 0, 0},
    {"indefinite without its end", "30 80 02 01 05 ", Rules::ber, false, 0, 0},
    {"indefinite, child past the end", "30 80 02 05 05 00 00 ", Rules::ber,
     false, 0, 0},
    {"end-of-contents with a length", "30 80 00 01 00 00 00 ", Rules::ber,
     false, 0, 0},
};

TEST(DerCursor, ReadsOneElement) {
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const auto bytes = hex(c.input);
    Cursor cursor{Bytes(bytes)};
    Element e;
    // On success a read must advance the cursor by exactly the whole element, and on failure not
    // at all.
    ASSERT_EQ(cursor.next(e, c.rules), c.ok);
    if (c.ok) {
      EXPECT_EQ(e.contents.size(), c.contents);
      EXPECT_EQ(e.whole.size(), c.whole);
      EXPECT_EQ(cursor.size(), bytes.size() - c.whole);
    } else {
      EXPECT_EQ(cursor.size(), bytes.size());  // left where it was
    }
  }
}

// Builds max_ber_depth + 1 indefinite SEQUENCEs one inside the other, one more than the cursor
// follows, each closed by its two zero bytes.
TEST(DerCursor, NestingPastTheLimitFails) {
  std::vector<std::uint8_t> deep;
  for (std::size_t i = 0; i <= Cursor::max_ber_depth; ++i) {
    deep.push_back(0x30);
    deep.push_back(0x80);
  }
  for (std::size_t i = 0; i <= Cursor::max_ber_depth; ++i) {
    deep.push_back(0);
    deep.push_back(0);
  }
  Cursor cursor{Bytes(deep)};
  Element e;
  EXPECT_FALSE(cursor.next(e, Rules::ber));
  // One level less is read.
  Cursor shallower{Bytes(deep).subspan(2, deep.size() - 4)};
  EXPECT_TRUE(shallower.next(e, Rules::ber));
}

TEST(DerCursor, GetChecksTheTag) {
  // An INTEGER 5, then a constructed [0] holding the OCTET STRING 07.
  const auto bytes = hex("02 01 05 A0 03 04 01 07 ");
  Cursor cursor{Bytes(bytes)};
  Element e;
  // A get with another tag fails without moving the cursor: the INTEGER get below still finds the
  // first element.
  EXPECT_FALSE(cursor.get(tag_octet_string, e));
  bool present = true;
  // get_optional returns true with present false when the next tag differs, so an absent element
  // is not an error.
  ASSERT_TRUE(cursor.get_optional(context(0, false), e, present));
  EXPECT_FALSE(present);
  ASSERT_TRUE(cursor.get(tag_integer, e));
  // A constructed [0] matches the second element.
  ASSERT_TRUE(cursor.get_optional(context(0, true), e, present));
  EXPECT_TRUE(present);
  // The contents of the [0] are read with a cursor of their own.
  Cursor inner{e.contents};
  ASSERT_TRUE(inner.get(tag_octet_string, e));
  EXPECT_EQ(e.contents[0], 7);
  EXPECT_TRUE(cursor.empty());
  // peek_tag on an empty cursor gives 0.
  EXPECT_EQ(cursor.peek_tag(), 0);
}

struct HeaderCase {
  const char* what;
  const char* input;
  Rules rules;
  bool ok;
  // The length from the header; the indefinite case expects 0.
  std::size_t length;  // when ok
  std::size_t left;    // bytes after the header, when ok
};

// get_header checks only the header: "contents not there" succeeds with the length 256 from 82 01
// 00 and one byte left, though 256 bytes of contents are missing.
const HeaderCase header_cases[] = {
    {"contents not there", "30 82 01 00 02 ", Rules::der, true, 256, 1},
    {"long form cut short", "30 82 01 ", Rules::der, false, 0, 0},
    {"indefinite as BER", "30 80 ", Rules::ber, true, 0, 0},
    {"indefinite refused as DER", "30 80 ", Rules::der, false, 0, 0},
    {"indefinite primitive", "02 80 01 ", Rules::ber, false, 0, 0},
    {"five length octets", "30 85 00 00 00 00 01 ", Rules::ber, false, 0, 0},
};

// With no rules to keep, peek_header accepts an indefinite primitive that next refuses under BER,
// and leaves the cursor where it was; a high tag number is still refused.
TEST(DerCursor, PeeksAtAHeaderUnderNoRules) {
  const auto primitive = hex("04 80 00 00 ");
  Cursor cursor{Bytes(primitive)};
  Header h;
  ASSERT_TRUE(cursor.peek_header(h));
  EXPECT_TRUE(h.indefinite);
  EXPECT_EQ(cursor.size(), primitive.size());
  const auto high_tag = hex("1F 01 00 ");
  EXPECT_FALSE(Cursor{Bytes(high_tag)}.peek_header(h));
}

TEST(DerCursor, ReadsAHeaderWithoutItsContents) {
  for (const HeaderCase& c : header_cases) {
    SCOPED_TRACE(c.what);
    const auto bytes = hex(c.input);
    Cursor cursor{Bytes(bytes)};
    Header h;
    // The same contract as next: the cursor moves past the header only on success.
    ASSERT_EQ(cursor.get_header(h, c.rules), c.ok);
    if (c.ok) {
      EXPECT_EQ(h.length, c.length);
      EXPECT_EQ(cursor.size(), c.left);
    } else {
      EXPECT_EQ(cursor.size(), bytes.size());
    }
  }
}

struct StringCase {
  const char* what;
  const char* input;
  // Zero is enough for a primitive string, which is returned in place and not copied.
  std::size_t capacity;  // of the join buffer
  const char* joined;    // hex, or nullptr when the read fails
};

// Constructed strings are joined into the buffer: "constructed, definite" holds pieces of one and
// three bytes, four in all, which fit a capacity of 4; "no room to join" needs 2 bytes and has 1.
const StringCase string_cases[] = {
    {"primitive, not copied", "04 02 AA BB ", 0, "AA BB "},
    {"constructed, definite", "24 08 04 01 AA 04 03 BB CC DD ", 4,
     "AA BB CC DD "},
    {"constructed, indefinite", "24 80 04 01 AA 04 01 BB 00 00 ", 2, "AA BB "},
    {"nested pieces", "24 80 24 03 04 01 AA 04 01 BB 00 00 ", 2, "AA BB "},
    {"no room to join", "24 06 04 01 AA 04 01 BB ", 1, nullptr},
    {"a piece of another type", "24 03 02 01 AA ", 4, nullptr},
    {"another tag", "02 01 AA ", 4, nullptr},
};

TEST(DerCursor, JoinsConstructedOctetStrings) {
  for (const StringCase& c : string_cases) {
    SCOPED_TRACE(c.what);
    const auto bytes = hex(c.input);
    // room is the storage; the JoinBuffer writes the joined bytes into it.
    std::vector<std::uint8_t> room(c.capacity);
    JoinBuffer buffer(room);
    Cursor cursor{Bytes(bytes)};
    Bytes out;
    ASSERT_EQ(cursor.get_ber_octet_string(tag_octet_string, buffer, out),
              c.joined != nullptr);
    if (c.joined == nullptr) {
      // A failed join leaves the cursor in place.
      EXPECT_EQ(cursor.size(), bytes.size());
      continue;
    }
    EXPECT_TRUE(equal(out, hex(c.joined)));
    EXPECT_TRUE(cursor.empty());
  }
}

// A buffer of 4 holds the two 2-byte joins side by side; the third needs one more byte and fails,
// so space is not reused from one join to the next.
TEST(DerCursor, JoinedStringsKeepTheirBytes) {
  // Two strings joined one after the other into one buffer: the second
  // does not overwrite the first, and a third finds no room.
  const auto bytes = hex("24 04 04 02 AA BB 24 04 04 02 CC DD 24 03 04 01 EE ");
  std::vector<std::uint8_t> room(4);
  JoinBuffer buffer(room);
  Cursor cursor{Bytes(bytes)};
  Bytes first;
  Bytes second;
  Bytes third;
  ASSERT_TRUE(cursor.get_ber_octet_string(tag_octet_string, buffer, first));
  ASSERT_TRUE(cursor.get_ber_octet_string(tag_octet_string, buffer, second));
  EXPECT_TRUE(equal(first, hex("AA BB ")));
  EXPECT_TRUE(equal(second, hex("CC DD ")));
  EXPECT_FALSE(cursor.get_ber_octet_string(tag_octet_string, buffer, third));
}

TEST(DerCursor, JoinsPiecesNestedUpToTheLimit) {
  // |depth| constructed OCTET STRINGs of indefinite length, one in the
  // other, around one piece.
  const auto nested = [](std::size_t depth) {
    std::vector<std::uint8_t> v;
    for (std::size_t i = 0; i < depth; ++i) {
      v.push_back(tag_octet_string_constructed);
      v.push_back(0x80);
    }
    // The single piece: an OCTET STRING holding 0xAA.
    v.insert(v.end(), {tag_octet_string, 1, 0xAA});
    // Two zero bytes close each wrapper.
    v.insert(v.end(), 2 * depth, 0);
    return v;
  };
  // One byte of room always fits the single piece, so only the depth decides the outcome.
  std::vector<std::uint8_t> room(1);
  for (const std::size_t depth :
       {Cursor::max_ber_depth, Cursor::max_ber_depth + 1}) {
    const auto bytes = nested(depth);
    // A fresh JoinBuffer for each depth, so the first run's byte does not take the room the second
    // run needs.
    JoinBuffer buffer(room);
    Cursor cursor{Bytes(bytes)};
    Bytes out;
    // max_ber_depth wrappers are joined; one more fails.
    EXPECT_EQ(cursor.get_ber_octet_string(tag_octet_string, buffer, out),
              depth <= Cursor::max_ber_depth)
        << depth;
  }
}

}  // namespace
}  // namespace recipscan::der
