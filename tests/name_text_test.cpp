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
      // Its syntax unknown, its value is the hex of its encoding.
      {"unknown type: a dotted OID and # with the hex of its DER",
       name(rdn(atv("\x2B\x06\x01\x04\x01\x82\x37\x3C", 0x0C, "x"))),
       "1.3.6.1.4.1.311.60=#0C0178"},
      {"an unknown type's value of no string type is hex too",
       name(rdn(atv("\x2B\x06\x01\x04\x01\x82\x37\x3C", 0x02, "\x05"))),
       "1.3.6.1.4.1.311.60=#020105"},
      {"escapes", name(rdn(atv(cn, 0x0C, "#a,b+c\"d\\e<f>g;h \x0A "))),
       R"(CN=\#a\,b\+c\"d\\e\<f\>g\;h \0A\ )"},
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
    EXPECT_EQ(out.text(), c.text) << c.what;
    EXPECT_FALSE(out.truncated()) << c.what;
  }
}

TEST(NameText, RefusesWhatIsNoName) {
  for (const std::string& bad :
       {tlv(0x31, ""), name(tlv(0x30, "")), name(rdn(tlv(0x30, tlv(0x06, cn)))),
        name(rdn(atv(cn, 0x0C, "x"))) + "!",
        name(rdn(atv("\x80\x01", 0x0C, "x")))}) {
    recipscan::der::NameText out;
    EXPECT_FALSE(recipscan::der::name_text(bytes(bad), Rules::der, out));
    EXPECT_TRUE(out.empty());
  }
}

// Two encodings of one name are the same name, whatever their lengths;
// a change of any value, type, string type or RDN makes another.
TEST(SameName, Table) {
  const std::string der =
      name(rdn(atv(org, 0x13, "Org")) + rdn(atv(cn, 0x13, "CA")));
  // The same in indefinite lengths, and with a length in long form.
  const std::string indefinite = "\x30\x80" + rdn(atv(org, 0x13, "Org")) +
                                 "\x31\x80\x30\x80" + tlv(0x06, cn) +
                                 tlv(0x13, "CA") + std::string(4, '\0') +
                                 std::string(2, '\0');
  const std::string long_form =
      "\x30\x81" + std::string(1, static_cast<char>(der.size() - 2)) +
      der.substr(2);
  const struct {
    const char* what;
    std::string other;
    bool same;
  } cases[] = {
      {"itself", der, true},
      {"in indefinite lengths", indefinite, true},
      {"with a length in long form", long_form, true},
      {"another value",
       name(rdn(atv(org, 0x13, "Org")) + rdn(atv(cn, 0x13, "CB"))), false},
      {"another string type",
       name(rdn(atv(org, 0x13, "Org")) + rdn(atv(cn, 0x0C, "CA"))), false},
      {"another attribute type",
       name(rdn(atv(org, 0x13, "Org")) + rdn(atv(org, 0x13, "CA"))), false},
      {"the values in one RDN",
       name(rdn(atv(org, 0x13, "Org") + atv(cn, 0x13, "CA"))), false},
      {"an RDN more",
       name(rdn(atv(org, 0x13, "Org")) + rdn(atv(cn, 0x13, "CA")) + rdn("")),
       false},
      {"no name", tlv(0x31, ""), false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(recipscan::der::same_name(bytes(der), bytes(c.other)), c.same)
        << c.what;
    EXPECT_EQ(recipscan::der::same_name(bytes(c.other), bytes(der)), c.same)
        << c.what;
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
  EXPECT_TRUE(out.truncated());
  const std::string text(out.text());
  EXPECT_EQ(text.rfind("O=" + std::string(60, 'z') + ",O=", 0), 0U);
  EXPECT_EQ(text.substr(text.size() - 4), ",\xE2\x80\xA6");
  EXPECT_LE(text.size(), recipscan::der::name_text_capacity);
}

TEST(NameText, LastValue) {
  const std::string n =
      name(rdn(atv(org, 0x13, "Org")) + rdn(atv(cn, 0x0C, "CA")));
  EXPECT_EQ(recipscan::der::last_value(bytes(n), Rules::der).size(), 4U);
}

// A name for reading, as the page shows an issuer: its most specific value
// plain (not escaped, a control character as U+FFFD, a value that is no
// string as hex), and the rest as RFC 4514 text with ", " between RDNs.
TEST(NameText, LeadAndRest) {
  const struct {
    const char* what;
    std::string name;
    std::string lead;
    std::string rest;
  } cases[] = {
      {"common name, then the rest",
       name(rdn(atv(org, 0x13, "Utf8 Org")) + rdn(atv(cn, 0x0C, "Utf8 CA"))),
       "Utf8 CA", "O=Utf8 Org"},
      {"three RDNs",
       name(rdn(atv("\x55\x04\x06", 0x13, "NL")) + rdn(atv(org, 0x13, "O")) +
            rdn(atv(cn, 0x13, "CA"))),
       "CA", "O=O, C=NL"},
      {"a value that RFC 4514 escapes, shown as it is",
       name(rdn(atv(org, 0x0C, "a,b")) + rdn(atv(cn, 0x0C, "#x,y"))), "#x,y",
       "O=a\\,b"},
      {"not a common name", name(rdn(atv("\x55\x04\x13", 0x13, "Hall"))),
       "Hall", ""},
      {"multi-valued lead RDN: all of it left out of the rest",
       name(rdn(atv(org, 0x0C, "Org")) +
            rdn(atv(org, 0x0C, "O2") + atv(cn, 0x0C, "C"))),
       "C", "O=Org"},
      {"a control character", name(rdn(atv(cn, 0x0C, "a\x01"))),
       "a\xEF\xBF\xBD", ""},
      {"no string", name(rdn(atv(cn, 0x02, "\x01"))), "#020101", ""},
      {"an empty name", name(""), "", ""},
  };
  for (const auto& c : cases) {
    recipscan::der::NameText lead;
    recipscan::der::NameText rest;
    EXPECT_TRUE(
        recipscan::der::name_lead(bytes(c.name), Rules::der, lead, rest))
        << c.what;
    EXPECT_EQ(lead.text(), c.lead) << c.what;
    EXPECT_EQ(rest.text(), c.rest) << c.what;
  }
  recipscan::der::NameText lead;
  recipscan::der::NameText rest;
  EXPECT_FALSE(
      recipscan::der::name_lead(bytes(tlv(0x31, "")), Rules::der, lead, rest));
}

// OIDs as dotted text, as asn1crypto reads them: arcs past 64 bits in full,
// a text too long for its buffer cut after whole arcs with a mark, never
// left empty, and what is no OID refused.
TEST(OidText, WritesEveryArc) {
  const std::string big_arc =  // 2^1022 - 1, the largest arc written
      std::string(1, '\x2A') + std::string(145, '\xFF') + "\x7F";
  const std::string long_oid = [] {
    std::string oid(1, '\x2A');
    for (int i = 0; i < 60; ++i) oid += "\x86\x8D\x20";  // 100000
    return oid;
  }();
  const struct {
    const char* what;
    std::string contents;
    bool valid;
    std::string text;  // a text cut ends in U+2026
  } cases[] = {
      {"a short OID", "\x2A\x86\x48\x86\xF7\x0D", true, "1.2.840.113549"},
      {"a first arc of 0, then 40", std::string{'\x27', '\x28'}, true,
       "0.39.40"},
      {"a first arc of 2 with more than 40 below it", "\x88\x37\x03", true,
       "2.999.3"},
      {"an arc of 2^64, past 64 bits",
       std::string("\x2A\x82\x80\x80\x80\x80\x80\x80\x80\x80\x00", 11), true,
       "1.2.18446744073709551616"},
      {"a UUID arc",
       "\x69\x83\xF0\x9D\xA7\xEB\xCF\xDE\xE0\xC7\xA1\xA7\xB2\xC0\x94\x8C\xC8"
       "\xF9\xD7\x76",
       true, "2.25.329800735698586629295641978511506172918"},
      {"an arc past 1022 bits, cut", "\x2A\x03\x81" + big_arc.substr(1), true,
       "1.2.3\xE2\x80\xA6"},
      {"more arcs than the text holds, cut after whole ones", long_oid, true,
       [] {
         std::string text = "1.2";
         while (text.size() + 7 + 3 <= recipscan::der::oid_text_capacity) {
           text += ".100000";
         }
         return text + "\xE2\x80\xA6";
       }()},
      {"empty", "", false, ""},
      {"ends inside an arc", "\x2A\x86", false, ""},
      {"an arc not in its shortest form", "\x2A\x80\x01", false, ""},
  };
  for (const auto& c : cases) {
    recipscan::der::OidText out;
    EXPECT_EQ(recipscan::der::oid_text(bytes(c.contents), out), c.valid)
        << c.what;
    EXPECT_EQ(out.text(), c.text) << c.what;
    EXPECT_EQ(out.truncated(), c.text.find('\xE2') != std::string::npos)
        << c.what;
  }
  // The largest arc written whole: 308 digits.
  recipscan::BoundedBuilder<400, char> wide;
  ASSERT_TRUE(recipscan::der::oid_text(bytes(big_arc), wide));
  EXPECT_EQ(wide.text().substr(0, 14), "1.2.4494232837");
  EXPECT_EQ(wide.text().size(), 4U + 308U);
  EXPECT_FALSE(wide.truncated());
}

}  // namespace

namespace {

// A Name of which only the start came: the RDNs that came whole, after a
// mark for the rest; an empty RDN adds nothing, whole or not.
TEST(NameText, StartOfAName) {
  const std::string whole = name(rdn(atv(org, 0x13, "Org")) + rdn("") +
                                 rdn(atv(cn, 0x0C, "A Long Name CA")));
  // Where the first RDN ends, after the Name's two-byte header.
  const std::size_t first_end = 2 + rdn(atv(org, 0x13, "Org")).size();
  const struct {
    std::size_t size;
    bool valid;
    std::string text;
  } cases[] = {
      {1, false, ""},
      {2, true, "\xE2\x80\xA6"},
      {first_end - 1, true, "\xE2\x80\xA6"},
      {first_end, true, "\xE2\x80\xA6,O=Org"},
      {whole.size() - 1, true, "\xE2\x80\xA6,O=Org"},
      {whole.size(), true, "\xE2\x80\xA6,CN=A Long Name CA,O=Org"},
  };
  for (const auto& c : cases) {
    recipscan::der::NameText out;
    EXPECT_EQ(recipscan::der::name_text_start(bytes(whole.substr(0, c.size)),
                                              Rules::ber, out),
              c.valid)
        << c.size;
    EXPECT_EQ(out.text(), c.text) << c.size;
    EXPECT_EQ(out.truncated(), c.valid) << c.size;
  }
  recipscan::der::NameText out;
  ASSERT_TRUE(recipscan::der::name_text(bytes(whole), Rules::der, out));
  EXPECT_EQ(out.text(), "CN=A Long Name CA,O=Org");
}

}  // namespace
