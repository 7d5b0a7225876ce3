// SPDX-License-Identifier: MIT
// The RecipientInfos of enveloped data, read as they stream by: every
// recipient listed once, as a record where the scanner reports it and as an
// other recipient everywhere else, in DER and BER, whole or cut short, and
// the same however the message is cut into blocks.
#include "session/recipient_info.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "ber.h"
#include "session/scan_session.h"
#include "session_recorder.h"
#include "unwrap/unwrap.h"
#include "unwrap_recorder.h"

namespace recipscan_test {
namespace {

using ber::eoc;
using ber::open;
using ber::tlv;

// Attribute types, as their OIDs' contents.
const std::string cn = "\x55\x04\x03";
const std::string org = "\x55\x04\x0A";
const std::string country = "\x55\x04\x06";
const std::string office = "\x55\x04\x13";  // physicalDeliveryOfficeName

std::string atv(const std::string& type, int tag, const std::string& value) {
  return tlv(0x30, tlv(0x06, type) + tlv(tag, value));
}
std::string rdn(const std::string& atvs) { return tlv(0x31, atvs); }
std::string name(const std::string& rdns) { return tlv(0x30, rdns); }

// The issuer names the cases use: most general first, as stored.
const std::string printable_ca =
    name(rdn(atv(country, 0x13, "NL")) + rdn(atv(cn, 0x13, "Printable CA")));
const std::string utf8_ca = name(rdn(atv(org, 0x0C, "Utf8 Org")) +
                                 rdn(atv(cn, 0x0C, "\xC3\x9Cnal CA")));

const std::string algorithm = tlv(0x30, tlv(0x06, "\x2A\x86\x48"));
const std::string encrypted_key = tlv(0x04, std::string(40, '\x5A'));

std::string ias(const std::string& issuer, const std::string& serial) {
  return tlv(0x30, issuer + tlv(0x02, serial));
}
std::string ktri(const std::string& rid) {
  return tlv(0x30,
             tlv(0x02, std::string(1, '\0')) + rid + algorithm + encrypted_key);
}
std::string kari(const std::string& rids) {
  const std::string originator =
      tlv(0xA0, tlv(0xA1, algorithm + tlv(0x03, std::string(5, '\x04'))));
  return tlv(0xA1,
             tlv(0x02, "\x03") + originator + algorithm + tlv(0x30, rids));
}
std::string rek(const std::string& rid) {
  return tlv(0x30, rid + encrypted_key);
}
std::string kekri(const std::string& id) {
  return tlv(0xA2, tlv(0x02, "\x04") + tlv(0x30, tlv(0x04, id)) + algorithm +
                       encrypted_key);
}
const std::string pwri =
    tlv(0xA3, tlv(0x02, std::string(1, '\0')) + algorithm + encrypted_key);
std::string ori(const std::string& oid) {
  return tlv(0xA4, tlv(0x06, oid) + tlv(0x04, "value"));
}

// 2.25 and a UUID (RFC 4122's example), as asn1crypto encodes it.
const std::string uuid_oid =
    "\x69\x83\xF0\x9D\xA7\xEB\xCF\xDE\xE0\xC7\xA1\xA7\xB2\xC0\x94\x8C\xC8"
    "\xF9\xD7\x76";
// 1.2 and arcs of 100000, more than the text of an OID holds.
const std::string long_oid = [] {
  std::string oid(1, '\x2A');
  for (int i = 0; i < 60; ++i) oid += "\x86\x8D\x20";
  return oid;
}();
const std::string long_oid_text = [] {
  std::string text = "1.2";
  while (text.size() + 7 + 3 <= recipscan::der::oid_text_capacity) {
    text += ".100000";
  }
  return text + "\xE2\x80\xA6";
}();

const std::string encrypted_content =
    tlv(0x30, ber::data_oid + algorithm + tlv(0x80, "ciphertext"));

// message is enveloped data with the RecipientInfos |ris|, and the
// originator info |originator| (its whole element) before them.
std::string message(const std::string& ris,
                    const std::string& originator = "") {
  return tlv(0x30,
             ber::enveloped_oid +
                 tlv(0xA0, tlv(0x30, tlv(0x02, "\x02") + originator +
                                         tlv(0x31, ris) + encrypted_content)));
}

// streamed is the same in indefinite lengths, as -stream and Outlook write.
std::string streamed(const std::string& ris,
                     const std::string& originator = "") {
  return open(0x30) + ber::enveloped_oid + open(0xA0) + open(0x30) +
         tlv(0x02, "\x02") + originator + open(0x31) + ris + eoc +
         encrypted_content + eoc + eoc + eoc;
}

// cut_after is |input| up to the end of the first |bytes| in it.
std::string cut_after(const std::string& input, const std::string& bytes) {
  return input.substr(0, input.find(bytes) + bytes.size());
}

struct Case {
  const char* what;
  std::string input;
  std::string expected;  // the part's lines, after "part enveloped 0"
  bool cut = false;      // the message ends before its structure does
};

const std::string done = "  recipients done\n";
// The recorder shows bytes outside ASCII as escapes.
const std::string utf8_other =
    "  other issuer-serial [CN=\\xC3\\x9Cnal CA,O=Utf8 Org] UTF8String "
    "[01 02]\n";
const std::string printable_record = "  recipient [Printable CA] [05]\n";

const Case cases[] = {
    {"an issuer in UTF-8 is an other recipient; a PrintableString, a record",
     message(ktri(ias(utf8_ca, "\x01\x02")) + ktri(ias(printable_ca, "\x05"))),
     utf8_other + printable_record + done},
    {"a PrintableString too long for a record",
     message(ktri(ias(name(rdn(atv(cn, 0x13, std::string(80, 'L')))), "\x05"))),
     "  other issuer-serial [CN=" + std::string(80, 'L') +
         "] PrintableString [05]\n" + done},
    {"a serial too long for a record",
     message(ktri(ias(printable_ca, std::string(21, '\x07')))),
     "  other issuer-serial [CN=Printable CA,C=NL] PrintableString [07 07 07 "
     "07 07 07 07 07 07 07 07 07 07 07 07 07 07 07 07 07 07]\n" +
         done},
    // The office name's OID ends in 0x13, which the scanner takes for the
    // name's tag: it misses the record, so the recipient is listed here.
    {"a record the scanner misses is an other recipient",
     message(ktri(ias(name(rdn(atv(office, 0x13, "Hall"))), "\x05"))),
     "  other issuer-serial [physicalDeliveryOfficeName=Hall] "
     "PrintableString [05]\n" +
         done},
    {"subject key identifiers, primitive and in chunks",
     message(ktri(tlv(0x80, "\x61\x8A")) +
             ktri(tlv(0xA0, tlv(0x04, "\x01\x02") + tlv(0x04, "\x03")))),
     "  other key-id [61 8A]\n  other key-id [01 02 03]\n" + done},
    {"key agreement: each recipient encrypted key",
     message(kari(rek(ias(printable_ca, "\x05")) +
                  rek(tlv(0xA0, tlv(0x04, "\xC0\xDE"))) +
                  rek(ias(utf8_ca, "\x01\x02")))),
     printable_record + "  other key-id [C0 DE]\n" + utf8_other + done},
    {"a shared key, a password, another type",
     message(kekri("\xC0\xFF\xEE\x01") + pwri + ori("\x2A\x03\x04")),
     "  other shared-key [C0 FF EE 01]\n  other password\n"
     "  other other 1.2.3.4\n" +
         done},
    {"a key encapsulation recipient, named as key transport names it",
     message(
         tlv(0xA4, tlv(0x06, "\x2A\x86\x48\x86\xF7\x0D\x01\x09\x10\x0D\x03") +
                       tlv(0x30, tlv(0x02, std::string(1, '\0')) +
                                     ias(utf8_ca, "\x01\x02") + algorithm +
                                     encrypted_key)) +
         tlv(0xA4, tlv(0x06, "\x2A\x86\x48\x86\xF7\x0D\x01\x09\x10\x0D\x03") +
                       tlv(0x30, tlv(0x02, std::string(1, '\0')) +
                                     tlv(0x80, "\x61\x8A") + algorithm +
                                     encrypted_key))),
     utf8_other + "  other key-id [61 8A]\n" + done},
    {"originator info passed over, certificates and all",
     message(ktri(ias(utf8_ca, "\x01\x02")),
             tlv(0xA0, tlv(0xA0, tlv(0x30, printable_ca + tlv(0x02, "\x09"))))),
     "  recipient [Printable CA] [09]\n" + utf8_other + done},
    {"indefinite lengths throughout",
     streamed(ktri(ias(utf8_ca, "\x01\x02")) + open(0x30) +
                  tlv(0x02, std::string(1, '\0')) + ias(printable_ca, "\x05") +
                  algorithm + encrypted_key + eoc + open(0xA2) +
                  tlv(0x02, "\x04") + open(0x30) + open(0x24) +
                  tlv(0x04, "\xC0\xFF") + tlv(0x04, "\xEE\x01") + eoc + eoc +
                  algorithm + encrypted_key + eoc,
              open(0xA0) + open(0xA1) + eoc + eoc),
     utf8_other + printable_record + "  other shared-key [C0 FF EE 01]\n" +
         done},
    {"what is no originator info ends the list at once",
     streamed(pwri, open(0xA0) + tlv(0x04, "chunk") + eoc),
     "  recipients stop: unreadable\n"},
    {"another type named by a UUID OID, its arc past 64 bits",
     message(ori(uuid_oid) + ktri(ias(printable_ca, "\x05"))),
     "  other other 2.25.329800735698586629295641978511506172918\n" +
         printable_record + done},
    {"an OID too long to show whole is cut with a mark",
     message(ori(long_oid) + pwri),
     "  other other " + long_oid_text + "\n  other password\n" + done},
    {"a RecipientInfo of no known kind is passed over",
     message(pwri + tlv(0xA7, "??") + ktri(ias(utf8_ca, "\x01\x02"))),
     "  other password\n  recipient skipped: unreadable\n" + utf8_other + done},
    {"another type whose OID is malformed is passed over",
     message(ori("\x2A\x80\x01") + ktri(ias(printable_ca, "\x05"))),
     "  recipient skipped: unreadable\n" + printable_record + done},
    {"key agreement with a bad key among good ones: those before it stay",
     message(kari(rek(ias(printable_ca, "\x05")) + tlv(0x04, "?")) + pwri),
     printable_record + "  recipient skipped: unreadable\n" +
         "  other password\n" + done},
    {"in indefinite lengths, a RecipientInfo that cannot be read is passed "
     "over",
     streamed(open(0xA7) + tlv(0x04, "??") + eoc + pwri),
     "  recipient skipped: unreadable\n  other password\n" + done},
    {"a RecipientInfo too long to hold is scanned and passed over",
     message(tlv(0x30, tlv(0x02, std::string(1, '\0')) +
                           ias(printable_ca, "\x05") + algorithm +
                           tlv(0x04, std::string(13000, 'k'))) +
             pwri),
     printable_record + "  recipient skipped: too long\n  other password\n" +
         done},
    {"a RecipientInfo longer than the SET ends the list",
     message(pwri).replace(message(pwri).find(pwri), 2, "\xA3\x7F"),
     "  recipients stop: unreadable\n"},
    {"cut in a serial of an issuer in UTF-8",
     cut_after(message(ktri(ias(utf8_ca, "\x01\x02"))), "\x02\x02\x01"),
     "  other issuer-serial [CN=\\xC3\\x9Cnal CA,O=Utf8 Org] UTF8String "
     "[01] cut\n",
     true},
    {"cut in a record's serial: the scanner's record, cut",
     cut_after(message(ktri(ias(printable_ca, "\x05\x06"))), "\x02\x02\x05"),
     "  recipient [Printable CA] [05] cut\n", true},
    {"cut after a recipient's identifier",
     cut_after(message(pwri + ktri(tlv(0x80, "\x61\x8A"))), "\x61\x8A"),
     "  other password\n  other key-id [61 8A] cut\n", true},
    {"cut before anything names the recipient",
     cut_after(message(pwri + ktri(ias(utf8_ca, "\x01\x02"))), "Utf8"),
     "  other password\n", true},
};

// The session's text for |input| fed in blocks of |blocks|.
std::string text(const std::string& input,
                 const std::vector<std::size_t>& blocks) {
  return session_text(input, blocks);
}

class RecipientInfoTest : public testing::TestWithParam<Case> {};

TEST_P(RecipientInfoTest, ListsEachRecipientOnce) {
  const Case& c = GetParam();
  const std::string expected = "kind binary\nmessage 1\npart enveloped 0\n" +
                               c.expected + "end part" + (c.cut ? " cut" : "") +
                               "\nend\n";
  EXPECT_EQ(text(c.input, {}), expected) << c.what;
  EXPECT_EQ(text(c.input, {1}), expected) << "a byte at a time";
  for (std::size_t at = 1; at < c.input.size(); at += 7) {
    ASSERT_EQ(text(c.input, {at, 0}), expected) << "split at " << at;
  }
}

INSTANTIATE_TEST_SUITE_P(Forms, RecipientInfoTest, testing::ValuesIn(cases),
                         [](const testing::TestParamInfo<Case>& info) {
                           return param_name(info.param.what);
                         });

}  // namespace
}  // namespace recipscan_test

namespace recipscan_test {
namespace {

// Lists a message's recipients as list-recipients.py does, from the records
// and other recipients the session gives before the list's end.
class Lister final : public recipscan::SessionListener {
 public:
  void kind(recipscan::InputKind /*kind*/,
            recipscan::FileType /*what*/) override {}
  void message_begin(std::uint32_t /*number*/) override {}
  void header(recipscan::HeaderField /*field*/,
              std::string_view /*value*/) override {}
  void part_begin(const recipscan::PartInfo& /*part*/) override {}
  void record(const recipscan::ReportRecord& r) override {
    // A key preference is listed in full, by key_preference.
    if (r.role == recipscan::Role::key_preference) return;
    if (!done_) {
      lines += "record\t" + std::string(r.name) + "\t" + std::string(r.serial) +
               "\n";
    }
  }
  void other_signer(const recipscan::OtherRecipient& o) override { other(o); }
  void key_preference(const recipscan::OtherRecipient& o) override {
    lines += "prefers\t";
    other(o);
  }
  void other(const recipscan::OtherRecipient& o) override {
    lines += std::string(recipscan::id_name(o.id));
    switch (o.id) {
      case recipscan::RecipientId::issuer_serial:
        // Piece by piece: GCC 12 warns wrongly of overlapping copies in
        // one long sum of strings.
        lines += '\t';
        lines += o.issuer;
        lines += '\t';
        lines += recipscan::der::string_type_name(o.string);
        lines += '\t';
        lines += hex(o.serial);
        break;
      case recipscan::RecipientId::key_id:
      case recipscan::RecipientId::shared_key:
        lines += '\t';
        lines += hex(o.key_id);
        break;
      case recipscan::RecipientId::password:
        break;
      case recipscan::RecipientId::other:
        lines += '\t';
        lines += o.oid;
        break;
    }
    lines += "\n";
  }
  void recipients_note(recipscan::RecipientsNote /*note*/) override {
    lines += "note\n";
  }
  void recipients_done() override { done_ = true; }
  void part_end(const recipscan::PartStatus& /*status*/) override {}
  void message_end() override {}

  std::string lines;

 private:
  static std::string hex(recipscan::der::Bytes bytes) {
    static constexpr char digits[] = "0123456789ABCDEF";
    std::string text;
    for (const std::uint8_t b : bytes) {
      if (!text.empty()) text += ' ';
      text += digits[b >> 4];
      text += digits[b & 0xF];
    }
    return text;
  }

  bool done_ = false;
};

std::string read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

struct FixtureSet {
  const char* dir;
  const char* list;  // the extension of each message's list
  std::vector<const char*> names;
};

// The messages openssl cms -encrypt made, one per way of naming a
// recipient, and those openssl cms -sign and NSS's cmsutil made, one per way
// of naming a signer (and the certificate replies are to be encrypted for),
// each against the list asn1crypto reads from it.
const FixtureSet fixture_sets[] = {
    {"recipients",
     ".recipients",
     {"issuers", "key-ids", "key-agreement", "password", "shared-key",
      "auth-enveloped", "streamed"}},
    {"signers",
     ".signers",
     {"utf8", "key-id", "detached", "streamed", "office", "key-preference",
      "key-preference-utf8"}},
};

// |list| as the session gives it: the other parser lists each attribute
// that names a certificate for replies, the session a certificate both of
// S/MIME's and Microsoft's attributes name once.
std::string preferences_once(const std::string& list) {
  std::string out;
  std::string last;
  std::size_t at = 0;
  while (at < list.size()) {
    const std::size_t end = list.find('\n', at);
    const std::string line =
        list.substr(at, end == std::string::npos ? end : end + 1 - at);
    at = end == std::string::npos ? list.size() : end + 1;
    if (line.rfind("prefers\t", 0) == 0 && line == last) continue;
    out += line;
    last = line;
  }
  return out;
}

TEST(RecipientInfoFixtures, AsAnotherParserReadsThem) {
  for (const FixtureSet& set : fixture_sets) {
    const std::string dir =
        std::string(RECIPSCAN_TEST_DATA) + "/" + set.dir + "/";
    for (const char* name : set.names) {
      const std::string input = read_file(dir + name + ".p7m");
      ASSERT_FALSE(input.empty()) << name;
      for (const std::size_t block :
           {input.size(), std::size_t{1}, std::size_t{61}}) {
        Lister lister;
        auto session = std::make_unique<recipscan::ScanSession>(lister);
        auto unwrapper = std::make_unique<recipscan::Unwrapper>(*session);
        for (std::size_t at = 0; at < input.size(); at += block) {
          const std::size_t n = std::min(block, input.size() - at);
          unwrapper->consume(
              reinterpret_cast<const std::uint8_t*>(input.data()) + at, n);
        }
        unwrapper->finish();
        EXPECT_EQ(lister.lines,
                  preferences_once(read_file(dir + name + set.list)))
            << name << ", blocks of " << block;
      }
    }
  }
}

// A signed message cut short inside its second SignerInfo: its signer is
// given, marked cut, once its identifier came whole, and not before.
TEST(SignerFixtures, CutInsideASignerInfo) {
  class Signers final : public recipscan::SessionListener {
   public:
    void kind(recipscan::InputKind /*kind*/,
              recipscan::FileType /*what*/) override {}
    void message_begin(std::uint32_t /*number*/) override {}
    void header(recipscan::HeaderField /*field*/,
                std::string_view /*value*/) override {}
    void part_begin(const recipscan::PartInfo& /*part*/) override {}
    void record(const recipscan::ReportRecord& r) override {
      lines += "record " + std::string(r.serial) + "\n";
    }
    void other_signer(const recipscan::OtherRecipient& o) override {
      lines += "signer " + std::string(o.issuer) + (o.cut ? " cut" : "") + "\n";
    }
    void part_end(const recipscan::PartStatus& /*status*/) override {}
    void message_end() override {}
    std::string lines;
  };
  const std::string whole =
      read_file(std::string(RECIPSCAN_TEST_DATA) + "/signers/detached.p7m");
  // The issuer's last value, in UTF-16BE; its last place is the SignerInfo's.
  std::string bmp;
  for (const char c : std::string("Bmp Issuing CA")) {
    bmp += '\0';
    bmp += c;
  }
  const std::size_t name = whole.rfind(bmp);
  ASSERT_NE(name, std::string::npos);
  const std::size_t serial_end = name + bmp.size() + 4;  // 02 02 00 C8
  ASSERT_EQ(whole.substr(serial_end - 4, 4),
            std::string("\x02\x02\x00\xC8", 4));
  const struct {
    std::size_t size;
    std::string lines;
  } cases[] = {
      {name + 4, "record 05\n"},
      {serial_end - 1, "record 05\n"},
      {serial_end, "record 05\nsigner CN=Bmp Issuing CA,O=Bmp Org,C=JP cut\n"},
      {serial_end + 20,
       "record 05\nsigner CN=Bmp Issuing CA,O=Bmp Org,C=JP cut\n"},
  };
  for (const auto& c : cases) {
    Signers signers;
    auto session = std::make_unique<recipscan::ScanSession>(signers);
    auto unwrapper = std::make_unique<recipscan::Unwrapper>(*session);
    unwrapper->consume(reinterpret_cast<const std::uint8_t*>(whole.data()),
                       c.size);
    unwrapper->finish();
    EXPECT_EQ(signers.lines, c.lines) << "cut after " << c.size;
  }
}

}  // namespace
}  // namespace recipscan_test
