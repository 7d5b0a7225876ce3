// SPDX-License-Identifier: MIT
// Names as RFC 4514 text: attribute names as OpenSSL prints them, every
// string type in UTF-8, escapes, values that are no string, and names too
// long for the text.
#include "der/name_text.h"

#include <gtest/gtest.h>

#include <string>

namespace {

using recipscan::der::Bytes;
using recipscan::der::Rules;

std::string tlv(int tag, const std::string& contents) {
  std::string h(1, static_cast<char>(tag));
  if (contents.size() < 0x80) {
    h += static_cast<char>(contents.size());
  } else {
    h += '\x82';
    h += static_cast<char>(contents.size() >> 8);
    h += static_cast<char>(contents.size() & 0xFF);
  }
  return h + contents;
}
std::string atv(const std::string& oid, int tag, const std::string& value) {
  return tlv(0x30, tlv(0x06, oid) + tlv(tag, value));
}
std::string rdn(const std::string& atvs) { return tlv(0x31, atvs); }
std::string name(const std::string& rdns) { return tlv(0x30, rdns); }

Bytes bytes(const std::string& s) {
  return {reinterpret_cast<const std::uint8_t*>(s.data()), s.size()};
}

const std::string cn = "\x55\x04\x03";
const std::string org = "\x55\x04\x0A";
const std::string email = "\x2A\x86\x48\x86\xF7\x0D\x01\x09\x01";

TEST(NameText, Table) {
  const struct {
    const char* what;
    std::string name;
    std::string text;
  } cases[] = {
      {"most specific first",
       name(rdn(atv(org, 0x13, "Org")) + rdn(atv(cn, 0x0C, "CA"))),
       "CN=CA,O=Org"},
      {"BMPString, with a surrogate pair",
       name(rdn(atv(cn, 0x1E, std::string("\x00\xDC\xD8\x3D\xDE\x00", 6)))),
       "CN=\xC3\x9C\xF0\x9F\x98\x80"},
      {"UniversalString", name(rdn(atv(cn, 0x1C, std::string("\0\0\0A", 4)))),
       "CN=A"},
      {"TeletexString as Latin-1", name(rdn(atv(cn, 0x14, "T\xE9l\xE9"))),
       "CN=T\xC3\xA9l\xC3\xA9"},
      {"IA5String e-mail address last",
       name(rdn(atv(cn, 0x13, "CA")) + rdn(atv(email, 0x16, "ca@example.org"))),
       "emailAddress=ca@example.org,CN=CA"},
      {"multi-valued RDN", name(rdn(atv(org, 0x0C, "O") + atv(cn, 0x0C, "C"))),
       "CN=C+O=O"},
      {"unknown type as a dotted OID",
       name(rdn(atv("\x2B\x06\x01\x04\x01\x82\x37\x3C", 0x0C, "x"))),
       "1.3.6.1.4.1.311.60=x"},
      {"escapes", name(rdn(atv(cn, 0x0C, "#a,b+c\"d\\e<f>g;h \x0A "))),
       "CN=\\#a\\,b\\+c\\\"d\\\\e\\<f\\>g\\;h \\0A\\ "},
      {"a leading space", name(rdn(atv(cn, 0x0C, " x"))), "CN=\\ x"},
      {"no string: # and the hex of its DER",
       name(rdn(atv(cn, 0x02, "\x01\x02"))), "CN=#02020102"},
      {"invalid UTF-8 as hex", name(rdn(atv(cn, 0x0C, "\xC0\xAF"))),
       "CN=#0C02C0AF"},
      {"a lone surrogate as hex",
       name(rdn(atv(cn, 0x1E, std::string("\xD8\x00", 2)))), "CN=#1E02D800"},
      {"a byte past ASCII in a PrintableString as hex",
       name(rdn(atv(cn, 0x13, "\xE9"))), "CN=#1301E9"},
      {"an empty name", name(""), ""},
  };
  for (const auto& c : cases) {
    recipscan::der::NameText out;
    EXPECT_TRUE(recipscan::der::name_text(bytes(c.name), Rules::der, out))
        << c.what;
    EXPECT_EQ(out.view(), c.text) << c.what;
    EXPECT_FALSE(out.cut()) << c.what;
  }
}

TEST(NameText, RefusesWhatIsNoName) {
  for (const std::string& bad :
       {tlv(0x31, ""), name(tlv(0x30, "")), name(rdn("")),
        name(rdn(tlv(0x30, tlv(0x06, cn)))),
        name(rdn(atv(cn, 0x0C, "x"))) + "!",
        name(rdn(atv("\x80\x01", 0x0C, "x")))}) {
    recipscan::der::NameText out;
    EXPECT_FALSE(recipscan::der::name_text(bytes(bad), Rules::der, out));
    EXPECT_TRUE(out.empty());
  }
}

// A name longer than the text keeps its most specific attributes whole and
// ends in an ellipsis.
TEST(NameText, CutsALongNameBetweenAttributes) {
  std::string rdns;
  for (char c = 'a'; c <= 'z'; ++c) {
    rdns += rdn(atv(org, 0x0C, std::string(60, c)));
  }
  recipscan::der::NameText out;
  ASSERT_TRUE(recipscan::der::name_text(bytes(name(rdns)), Rules::der, out));
  EXPECT_TRUE(out.cut());
  const std::string text(out.view());
  EXPECT_EQ(text.rfind("O=" + std::string(60, 'z') + ",O=", 0), 0U);
  EXPECT_EQ(text.substr(text.size() - 4), ",\xE2\x80\xA6");
  EXPECT_LE(text.size(), recipscan::der::name_text_capacity);
}

TEST(NameText, LastValueAndOid) {
  const std::string n =
      name(rdn(atv(org, 0x13, "Org")) + rdn(atv(cn, 0x0C, "CA")));
  EXPECT_EQ(recipscan::der::last_value(bytes(n), Rules::der).size(), 4U);
  recipscan::util::FixedText<64> oid;
  EXPECT_TRUE(recipscan::der::oid_text(bytes("\x2A\x86\x48\x86\xF7\x0D"), oid));
  EXPECT_EQ(oid.view(), "1.2.840.113549");
  oid.clear();
  EXPECT_FALSE(recipscan::der::oid_text(bytes("\x2A\x86"), oid));
  EXPECT_FALSE(recipscan::der::oid_text(bytes(std::string(10, '\xFF') + "\x7F"),
                                        oid));  // past 64 bits
}

}  // namespace
