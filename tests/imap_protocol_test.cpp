// SPDX-License-Identifier: MIT
// IMAP as recipscan-mail reads it, without a server: URLs and mailbox names,
// the framing of responses (literals, bounds, splits), their parse, and the
// parts a BODYSTRUCTURE gives to fetch; the login ~/.netrc gives. The exchange
// with a real server is tests/imap/imap-test.sh's.
#include <gtest/gtest.h>

#include <cctype>
#include <string>
#include <vector>

#include "imap/body_structure.h"
#include "imap/netrc.h"
#include "imap/response.h"
#include "imap/url.h"

namespace {

using namespace recipscan::imap;

TEST(ImapUrl, ParsesWhatTheCommandLineGives) {
  struct Case {
    const char* text;
    const char* user;
    const char* host;
    const char* mailbox;
    unsigned port;
    bool ok;
    bool tls;
  };
  const Case cases[] = {
      {"imaps://alice@mail.example.org/", "alice", "mail.example.org", "", 0,
       true, true},
      {"imap://mail.example.org:143/INBOX", "", "mail.example.org", "INBOX",
       143, true, false},
      {"IMAPS://a%40b@[::1]:993/Caf%C3%A9/Sub", "a@b", "::1", "Café/Sub", 993,
       true, true},
      {"imaps://h/INBOX;UIDVALIDITY=17", "", "h", "INBOX", 0, true, true},
      {"imaps://alice:pw@h/", "", "", "", 0, false, true},
      {"imaps://alice;AUTH=*@h/", "", "", "", 0, false, true},
      {"imaps://h:0/", "", "", "", 0, false, true},
      {"imaps://h:65536/", "", "", "", 0, false, true},
      {"imaps:///INBOX", "", "", "", 0, false, true},
      {"imaps://h/INBOX;UIDVALIDITY=1/;UID=2", "", "", "", 0, false, true},
      {"imaps://h/%C3", "", "", "", 0, false, true},
      {"imaps://h/%4", "", "", "", 0, false, true},
  };
  for (const Case& c : cases) {
    Url url;
    std::string error;
    ASSERT_EQ(parse_url(c.text, url, error), c.ok) << c.text << ": " << error;
    if (!c.ok) {
      EXPECT_FALSE(error.empty()) << c.text;
      continue;
    }
    EXPECT_EQ(url.tls, c.tls) << c.text;
    EXPECT_EQ(url.user, c.user) << c.text;
    EXPECT_EQ(url.host, c.host) << c.text;
    EXPECT_EQ(url.port, c.port) << c.text;
    EXPECT_EQ(url.mailbox, c.mailbox) << c.text;
  }
}

// A URL's UIDVALIDITY is kept, to be held against the mailbox's: a number
// of 1 to 2^32 - 1, after a mailbox.
TEST(ImapUrl, KeepsTheUidValidity) {
  struct Case {
    const char* text;
    bool ok;
    std::uint32_t uidvalidity;
  };
  const Case cases[] = {
      {"imaps://h/INBOX", true, 0},
      {"imaps://h/INBOX;UIDVALIDITY=17", true, 17},
      {"imaps://h/INBOX;uidvalidity=4294967295", true, 4294967295U},
      {"imaps://h/INBOX;UIDVALIDITY=4294967296", false, 0},
      {"imaps://h/INBOX;UIDVALIDITY=0", false, 0},
      {"imaps://h/INBOX;UIDVALIDITY=", false, 0},
      {"imaps://h/INBOX;UIDVALIDITY=+5", false, 0},
      {"imaps://h/INBOX;UIDVALIDITY=5x", false, 0},
      {"imaps://h/;UIDVALIDITY=5", false, 0},
  };
  for (const Case& c : cases) {
    Url url;
    std::string error;
    ASSERT_EQ(parse_url(c.text, url, error), c.ok) << c.text << ": " << error;
    if (!c.ok) continue;
    EXPECT_EQ(url.uidvalidity_given, c.uidvalidity != 0) << c.text;
    EXPECT_EQ(url.uidvalidity, c.uidvalidity) << c.text;
  }
}

// ~/.netrc as libcurl and ftp(1) read it: the shapes a user writes, each
// with the host and user asked and the login found (or none).
TEST(ImapNetrc, FindsTheEntryLibcurlWould) {
  struct Case {
    const char* name;
    const char* text;
    const char* host;
    const char* user;
    bool found;
    const char* login;
    const char* password;
  };
  const Case cases[] = {
      {"one line", "machine h login a password p", "h", "", true, "a", "p"},
      {"lines, tabs, CRLF", "machine\th\r\n  login a\r\n\tpassword p\r\n", "h",
       "", true, "a", "p"},
      {"host in another case", "machine MAIL.Example.ORG login a password p",
       "mail.example.org", "", true, "a", "p"},
      {"keywords in capitals", "MACHINE h LOGIN a PASSWORD p", "h", "", true,
       "a", "p"},
      {"another host", "machine other login a password p", "h", "", false, "",
       ""},
      {"host as a prefix", "machine h.example login a password p", "h", "",
       false, "", ""},
      {"the first entry wins",
       "machine h login a password p\n"
       "machine h login b password q",
       "h", "", true, "a", "p"},
      {"the URL's user",
       "machine h login a password p\n"
       "machine h login b password q",
       "h", "b", true, "b", "q"},
      {"the user compared exactly", "machine h login B password q", "h", "b",
       false, "", ""},
      {"no password", "machine h login a", "h", "", false, "", ""},
      {"no login, no user", "machine h password p", "h", "", false, "", ""},
      {"no login, a user", "machine h password p", "h", "a", false, "", ""},
      {"default", "default login a password p", "h", "", true, "a", "p"},
      {"default after a machine",
       "machine h login a password p\n"
       "default login d password q",
       "h", "", true, "a", "p"},
      {"default before a machine",
       "default login d password q\n"
       "machine h login a password p",
       "h", "", true, "a", "p"},
      {"default for another user",
       "machine h login a password p\n"
       "default login d password q",
       "h", "d", true, "d", "q"},
      {"quoted", R"(machine h login "a b" password "p q")", "h", "", true,
       "a b", "p q"},
      {"escapes", R"(machine h login a password "x\"y\\z\tw")", "h", "", true,
       "a", "x\"y\\z\tw"},
      {"quote unclosed", "machine h login a password \"p q", "h", "", true, "a",
       "p q"},
      {"account", "machine h account x login a password p", "h", "", true, "a",
       "p"},
      {"macdef",
       "macdef init\nmachine h login a password wrong\n\n"
       "machine h login a password p\n",
       "h", "", true, "a", "p"},
      {"macdef to the end", "macdef init\nmachine h login a password p\n", "h",
       "", false, "", ""},
      {"cut after a keyword", "machine h login a password", "h", "", false, "",
       ""},
      {"empty", "", "h", "", false, "", ""},
  };
  for (const Case& c : cases) {
    NetrcLogin got;
    ASSERT_EQ(netrc_find(c.text, c.host, c.user, got), c.found) << c.name;
    if (!c.found) continue;
    EXPECT_EQ(got.login, c.login) << c.name;
    EXPECT_EQ(got.password, c.password) << c.name;
  }
}

TEST(ImapUrl, WritesMessageUrls) {
  Url url;
  std::string error;
  ASSERT_TRUE(parse_url("imaps://alice@host:993/", url, error));
  EXPECT_EQ(message_url(url, "INBOX", 1700000000, 42),
            "imaps://alice@host:993/INBOX;UIDVALIDITY=1700000000/;UID=42");
  EXPECT_EQ(message_url(url, "Caf\xC3\xA9 d;x%", 1, 2),
            "imaps://alice@host:993/Caf%C3%A9%20d%3Bx%25;UIDVALIDITY=1/;UID=2");
}

TEST(ImapMailboxName, ConvertsBothWays) {
  const struct {
    const char* utf8;
    const char* utf7;
  } cases[] = {
      {"INBOX", "INBOX"},
      {"a&b", "a&-b"},
      {"Caf\xC3\xA9", "Caf&AOk-"},
      {"\xE5\x8F\xB0\xE5\x8C\x97", "&U,BTFw-"},
      {"\xF0\x9F\x93\xA7 mail", "&2D3c5w- mail"},  // a surrogate pair
  };
  for (const auto& c : cases) {
    std::string out;
    ASSERT_TRUE(to_modified_utf7(c.utf8, out)) << c.utf8;
    EXPECT_EQ(out, c.utf7);
    ASSERT_TRUE(from_modified_utf7(c.utf7, out)) << c.utf7;
    EXPECT_EQ(out, c.utf8);
  }
  std::string out;
  for (const char* bad : {"&", "&AOk", "&2D0-", "&3c4-", "\xC3\xA9", "&A-"}) {
    EXPECT_FALSE(from_modified_utf7(bad, out)) << bad;
  }
}

// frame feeds |bytes| to a framer of |capacity| in pieces of |piece|
// bytes, and returns the responses, or "failed: " and the error.
std::vector<std::string> frame(const std::string& bytes, std::size_t capacity,
                               std::size_t piece) {
  std::vector<std::string> out;
  ResponseFramer framer(capacity);
  std::size_t at = 0;
  while (at < bytes.size()) {
    const std::size_t n = std::min(piece, bytes.size() - at);
    std::size_t used = 0;
    while (used < n) {
      used += framer.feed(
          reinterpret_cast<const std::uint8_t*>(bytes.data()) + at + used,
          n - used);
      if (framer.state() == ResponseFramer::State::failed) {
        out.push_back("failed: " + framer.error());
        return out;
      }
      if (framer.state() == ResponseFramer::State::complete) {
        out.emplace_back(framer.response());
        framer.next();
      }
    }
    at += n;
  }
  return out;
}

TEST(ImapFramer, CutsResponsesAtTheirEndWhateverTheSplit) {
  // The literal looks like the announcement of another: it is not one.
  const std::string a = "* 1 FETCH (BODY[1]<0> {5}\r\n{9}\r\n)\r\n";
  const std::string b = "A1 OK done\r\n";
  for (std::size_t piece = 1; piece <= a.size() + b.size(); ++piece) {
    EXPECT_EQ(frame(a + b, 1024, piece), (std::vector<std::string>{a, b}))
        << piece;
  }
}

TEST(ImapFramer, RefusesWhatWouldNotFit) {
  EXPECT_EQ(frame("* 1 FETCH (BODY[] {4294967296}\r\nabc", 1 << 20, 7).back(),
            "failed: the server announced a literal of 4294967296 bytes, more "
            "than the 1024 KiB a response may have");
  EXPECT_EQ(frame("* 1 FETCH (BODY[] {99999999999999999999}\r\n", 1024, 3)
                .back()
                .substr(0, 7),
            "failed:");
  EXPECT_EQ(frame(std::string(70000, 'A'), 1 << 20, 4096).back(),
            "failed: the server sent a line longer than 64 KiB");
}

TEST(ImapParser, ReadsFetchResponses) {
  const std::string bytes =
      "* 3 FETCH (UID 9 BODY[HEADER.FIELDS (FROM)] {9}\r\nFrom: a\r\n "
      "BODYSTRUCTURE ((\"text\" \"plain\" NIL NIL NIL \"7bit\" 1 1)"
      "(\"application\" \"pkcs7-mime\" (\"name\" \"smime.p7m\") NIL NIL "
      "\"base64\" 10)(\"message\" \"rfc822\" NIL NIL NIL \"7bit\" 99 "
      "(NIL NIL NIL NIL NIL NIL NIL NIL NIL NIL) (\"application\" "
      "\"octet-stream\" (\"name\" \"X.P7M\") NIL NIL \"base64\" 7) 3)"
      "(\"application\" \"octet-stream\" NIL NIL NIL \"base64\" 5 NIL "
      "(\"attachment\" (\"filename\" \"fwd.eml\")) NIL NIL) \"mixed\"))\r\n";
  Response r;
  std::string error;
  ASSERT_TRUE(parse_response(bytes, r, error)) << error;
  ASSERT_EQ(r.values.size(), 3U);
  std::uint32_t number = 0;
  EXPECT_TRUE(r.values[0].number(number));
  EXPECT_EQ(number, 3U);
  const Value* header = fetch_item(r.values[2], "BODY[HEADER.FIELDS (FROM)]");
  ASSERT_NE(header, nullptr);
  EXPECT_EQ(header->string(), "From: a\r\n");
  const Value* body = fetch_item(r.values[2], "BODYSTRUCTURE");
  ASSERT_NE(body, nullptr);
  std::vector<PartToFetch> parts;
  ASSERT_TRUE(plan_parts(*body, parts));
  ASSERT_EQ(parts.size(), 3U);
  EXPECT_EQ(parts[0].section, "2");
  EXPECT_EQ(parts[1].section, "3.1");  // inside the enclosed mail
  EXPECT_EQ(parts[2].section, "4");
  EXPECT_TRUE(parts[2].enclosed);
  EXPECT_TRUE(parts[0].base64);
  EXPECT_EQ(parts[0].size, 10U);

  // A single-part message's part is section 1.
  ASSERT_TRUE(parse_response(
      "* 1 FETCH (BODYSTRUCTURE (\"application\" \"x-pkcs7-mime\" NIL NIL NIL "
      "\"binary\" 4))\r\n",
      r, error));
  parts.clear();
  ASSERT_TRUE(plan_parts(*fetch_item(r.values[2], "BODYSTRUCTURE"), parts));
  ASSERT_EQ(parts.size(), 1U);
  EXPECT_EQ(parts[0].section, "1");
  EXPECT_FALSE(parts[0].base64);

  // A clear-signed mail: its detached signature names the signer, however
  // the sender labelled it; the signed text is not fetched.
  ASSERT_TRUE(parse_response(
      "* 2 FETCH (BODYSTRUCTURE ((\"text\" \"plain\" NIL NIL NIL \"7bit\" 5 "
      "1)(\"application\" \"x-pkcs7-signature\" (\"name\" \"smime.p7s\") "
      "NIL NIL \"base64\" 2000)(\"application\" \"octet-stream\" (\"name\" "
      "\"SMIME.P7S\") NIL NIL \"base64\" 9) \"signed\"))\r\n",
      r, error));
  parts.clear();
  ASSERT_TRUE(plan_parts(*fetch_item(r.values[2], "BODYSTRUCTURE"), parts));
  ASSERT_EQ(parts.size(), 2U);
  EXPECT_EQ(parts[0].section, "2");
  EXPECT_EQ(parts[1].section, "3");
}

// The planner fetches what the mail reader reads from a file, by the rule
// they share: one BODYSTRUCTURE part, and what it is fetched as.
struct PlanCase {
  const char* what;
  const char* part;  // one body part, as the server gives it
  int fetched;       // 0: not fetched; 1: as a part; 2: as an enclosed mail
};

class PlanPart : public ::testing::TestWithParam<PlanCase> {};

TEST_P(PlanPart, FollowsTheSharedRule) {
  const PlanCase& c = GetParam();
  // The parsed values view the response's bytes.
  const std::string bytes =
      std::string(
          "* 1 FETCH (BODYSTRUCTURE ((\"text\" \"plain\" NIL NIL "
          "NIL \"7bit\" 5 1)") +
      c.part + " \"mixed\"))\r\n";
  Response r;
  std::string error;
  ASSERT_TRUE(parse_response(bytes, r, error)) << error;
  ASSERT_EQ(r.values.size(), 3U);
  const Value* body = fetch_item(r.values[2], "BODYSTRUCTURE");
  ASSERT_NE(body, nullptr);
  std::vector<PartToFetch> parts;
  ASSERT_TRUE(plan_parts(*body, parts));
  if (c.fetched == 0) {
    EXPECT_TRUE(parts.empty());
    return;
  }
  ASSERT_EQ(parts.size(), 1U);
  EXPECT_EQ(parts[0].section, "2");
  EXPECT_EQ(parts[0].enclosed, c.fetched == 2);
}

const PlanCase plan_cases[] = {
    // A part with no Content-Type is reported as text/plain; its file name
    // may be in its Content-Disposition alone.
    {"untyped, named by its disposition alone",
     "(\"text\" \"plain\" (\"charset\" \"us-ascii\") NIL NIL \"base64\" 9 1 "
     "NIL (\"attachment\" (\"filename\" \"smime.p7m\")) NIL NIL)",
     1},
    {"untyped, a signature in capitals",
     "(\"TEXT\" \"PLAIN\" NIL NIL NIL \"base64\" 9 1 NIL (\"attachment\" "
     "(\"filename\" \"SMIME.P7S\")) NIL NIL)",
     1},
    {"certificates only, by name",
     "(\"application\" \"octet-stream\" (\"name\" \"certs.p7c\") NIL NIL "
     "\"base64\" 9)",
     1},
    {"compressed, by a 2231 filename passed on undecoded",
     "(\"application\" \"octet-stream\" NIL NIL NIL \"base64\" 9 NIL "
     "(\"attachment\" (\"filename*\" \"utf-8''x.p7z\")) NIL NIL)",
     1},
    {"an HTML part named *.p7m is not one",
     "(\"text\" \"html\" (\"name\" \"smime.p7m\") NIL NIL \"base64\" 9 1)", 0},
    {"a plain text part of no name",
     "(\"text\" \"plain\" NIL NIL NIL \"7bit\" 9 1)", 0},
    {"an attached mail, untyped",
     "(\"text\" \"plain\" NIL NIL NIL \"base64\" 9 1 NIL "
     "(\"attachment\" (\"filename\" \"Fwd.EML\")) NIL NIL)",
     2},
};

INSTANTIATE_TEST_SUITE_P(
    Cases, PlanPart, ::testing::ValuesIn(plan_cases),
    [](const ::testing::TestParamInfo<PlanCase>& info) {
      std::string name;
      for (const char* p = info.param.what; *p != '\0'; ++p) {
        name += std::isalnum(static_cast<unsigned char>(*p)) != 0 ? *p : '_';
      }
      return name;
    });

TEST(ImapParser, RefusesNestingWithoutEnd) {
  const std::string deep = "* 1 FETCH (BODYSTRUCTURE " +
                           std::string(max_list_depth + 1, '(') +
                           std::string(max_list_depth + 1, ')') + ")\r\n";
  Response r;
  std::string error;
  EXPECT_FALSE(parse_response(deep, r, error));
  EXPECT_EQ(error, "lists nested too deep");
}

}  // namespace
