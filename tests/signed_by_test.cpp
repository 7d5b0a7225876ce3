// SPDX-License-Identifier: MIT
// Who signed: the certificates signed data carries, read as they stream by,
// name the person behind a signer's issuer and serial or key identifier,
// only where the certificate is that signer's, whatever the encoding of
// either, however the message is cut into blocks; one the message cuts
// short, or that is no certificate, names no one.
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "ber.h"
#include "certs/x509.h"
#include "der/cursor.h"
#include "der/name_text.h"
#include "session/signer_certs.h"
#include "session_recorder.h"
#include "unwrap_recorder.h"

namespace recipscan_test {
namespace {

using ber::eoc;
using ber::open;
using ber::tlv;

std::string as_string(recipscan::der::Bytes bytes) {
  return {reinterpret_cast<const char*>(bytes.data()), bytes.size()};
}

// A fixture certificate (tests/data/certs, made by make-fixtures.sh): its
// DER, and the identifiers a SignerInfo names it by.
struct Cert {
  std::string der;
  std::string issuer;  // the issuer's Name, DER
  std::string serial;  // as stored
  std::string key_id;  // the subject key identifier
};

Cert load(const char* name) {
  std::ifstream in(std::string(RECIPSCAN_TEST_DATA) + "/certs/" + name + ".der",
                   std::ios::binary);
  Cert c;
  c.der.assign(std::istreambuf_iterator<char>(in), {});
  recipscan::certs::CertificateText text;
  recipscan::certs::Certificate parsed;
  const std::string& der = c.der;
  if (recipscan::certs::parse_certificate(
          {reinterpret_cast<const std::uint8_t*>(der.data()), der.size()}, text,
          parsed) != recipscan::certs::ReadError::none) {
    ADD_FAILURE() << "fixture certificate " << name << " unreadable";
    return c;
  }
  c.issuer = as_string(parsed.issuer);
  c.serial = as_string(parsed.serial);
  c.key_id = as_string(parsed.subject_key_id);
  return c;
}

// alice: CN alice, no e-mail address; its issuer ends in a PrintableString,
// so the report shows it as a record. carol: a 20-byte serial. frank: his
// address in the alternative names only. ivan: a UTF8String issuer, a
// subject with an address of its own ("juergen@") besides another in the
// alternative names ("ivan@").
const Cert alice = load("alice");
const Cert bob = load("bob");
const Cert carol = load("carol");
const Cert frank = load("frank");
const Cert ivan = load("ivan");

// A certificate made here, issued by alice's issuer with serial 2A, whose
// subject has no common name: an organization, then a locality, its most
// specific value; its address in its alternative names.
Cert no_common_name() {
  const std::string ecdsa =
      tlv(0x30, tlv(0x06, "\x2A\x86\x48\xCE\x3D\x04\x03\x02"));
  const std::string subject =
      tlv(0x30, tlv(0x31, tlv(0x30, tlv(0x06, "\x55\x04\x0A") +
                                        tlv(0x0C, "Example Org"))) +
                    tlv(0x31, tlv(0x30, tlv(0x06, "\x55\x04\x07") +
                                            tlv(0x0C, "Lower Town"))));
  const std::string key = tlv(
      0x30, tlv(0x30, tlv(0x06, "\x2A\x86\x48\xCE\x3D\x02\x01")) +
                tlv(0x03, std::string("\x00\x04", 2) + std::string(64, 'k')));
  const std::string alt_names =
      tlv(0x30, tlv(0x06, "\x55\x1D\x11") +
                    tlv(0x04, tlv(0x30, tlv(0x81, "desk@example.org"))));
  Cert c;
  c.issuer = alice.issuer;
  c.serial = std::string(1, '\x2A');
  const std::string tbs = tlv(
      0x30,
      tlv(0xA0, tlv(0x02, "\x02")) + tlv(0x02, c.serial) + ecdsa + c.issuer +
          tlv(0x30, tlv(0x17, "260101000000Z") + tlv(0x17, "361231235959Z")) +
          subject + key + tlv(0xA3, tlv(0x30, alt_names)));
  c.der = tlv(0x30, tbs + ecdsa + tlv(0x03, std::string(1, '\0') + "sig"));
  return c;
}
const Cert desk = no_common_name();

// indefinite writes |der| again with every constructed element in an
// indefinite length, as BER allows and streaming writers do.
std::string indefinite(const std::string& der) {
  recipscan::der::Cursor in(
      {reinterpret_cast<const std::uint8_t*>(der.data()), der.size()});
  recipscan::der::Element e;
  std::string out;
  while (in.next(e)) {
    if ((e.tag & recipscan::der::constructed) != 0) {
      out += open(e.tag) + indefinite(as_string(e.contents)) + eoc;
    } else {
      out += as_string(e.whole);
    }
  }
  return out;
}

const std::string algorithm = tlv(0x30, tlv(0x06, "\x60\x86\x48"));
const std::string signature = tlv(0x04, std::string(40, '\x5A'));

std::string by_issuer(const Cert& c) {
  return tlv(0x30, c.issuer + tlv(0x02, c.serial));
}
std::string by_key_id(const Cert& c) { return tlv(0x80, c.key_id); }
std::string si(const std::string& sid) {
  return tlv(0x30, tlv(0x02, "\x01") + sid + algorithm + algorithm + signature);
}

const std::string encap =
    tlv(0x30, ber::data_oid + tlv(0xA0, tlv(0x04, "text")));

// message is signed data carrying |certificates| (the field whole, or
// nothing), signed by |sis|.
std::string message(const std::string& certificates, const std::string& sis) {
  return tlv(0x30, ber::signed_oid +
                       tlv(0xA0, tlv(0x30, ber::version + ber::digests + encap +
                                               certificates + tlv(0x31, sis))));
}
std::string carried(const std::vector<std::string>& certs) {
  std::string all;
  for (const std::string& c : certs) all += c;
  return tlv(0xA0, all);
}

const std::string alice_record = "  signer [Fixture Printable CA] [05]\n";
const std::string alice_issuer =
    "issuer-serial [CN=Fixture Printable CA,O=recipscan fixtures,C=US] "
    "PrintableString [05]";
const std::string done = "  recipients done\n";

struct Case {
  const char* what;
  std::string input;
  std::string expected;  // the part's lines, after "part signed 0"
  bool cut = false;
};

const Case cases[] = {
    {"the signer's certificate, named by issuer and serial",
     message(carried({bob.der, alice.der}), si(by_issuer(alice))),
     alice_record + "  signed by [alice] [] " + alice_issuer + "\n" + done},
    {"the signer's certificate, named by subject key identifier",
     message(carried({carol.der}), si(by_key_id(carol))),
     "  other signer key-id [36 BB 2D 80 D7 7A B5 D0 29 29 AD A9 A9 AA FA 0F "
     "AA 59 61 3A]\n"
     "  signed by [carol] [] key-id [36 BB 2D 80 D7 7A B5 D0 29 29 AD A9 A9 "
     "AA FA 0F AA 59 61 3A]\n" +
         done},
    {"no certificates carried", message("", si(by_issuer(alice))),
     alice_record + done},
    {"certificates carried, none the signer's",
     message(carried({bob.der, frank.der}),
             si(by_issuer(alice)) + si(by_key_id(carol))),
     alice_record +
         "  other signer key-id [36 BB 2D 80 D7 7A B5 D0 29 29 AD A9 A9 AA FA "
         "0F AA 59 61 3A]\n" +
         done},
    {"several signers, each named; an address from the subject before the "
     "alternative names, and from the alternative names",
     message(carried({alice.der, ivan.der, frank.der}),
             si(by_issuer(ivan)) + si(by_issuer(frank)) +
                 si(by_issuer(alice))),
     "  other signer issuer-serial [CN=Fixture UTF8 CA,O=recipscan "
     "fixtures,C=US] UTF8String [01 02 03 04 05 06 07 08]\n"
     "  signed by [J\\xC3\\xBCrgen M\\xC3\\xBCller \\xF0\\x9F\\x94\\x91] "
     "[juergen@example.org] issuer-serial [CN=Fixture UTF8 CA,O=recipscan "
     "fixtures,C=US] UTF8String [01 02 03 04 05 06 07 08]\n"
     "  signer [Fixture Printable CA] [00 8F 01 02 03 04 05 06 07 08 09 0A 0B "
     "0C 0D 0E 0F 10 11 12]\n"
     "  signed by [frank] [frank@example.org] issuer-serial [CN=Fixture "
     "Printable CA,O=recipscan fixtures,C=US] PrintableString [00 8F 01 02 03 "
     "04 05 06 07 08 09 0A 0B 0C 0D 0E 0F 10 11 12]\n" +
         alice_record + "  signed by [alice] [] " + alice_issuer + "\n" + done},
    {"an issuer in indefinite lengths names the certificate's DER issuer",
     message(carried({alice.der}),
             si(tlv(0x30, indefinite(alice.issuer) + tlv(0x02, alice.serial)))),
     "  other signer " + alice_issuer + "\n  signed by [alice] [] " +
         alice_issuer + "\n" + done},
    {"indefinite lengths throughout, the certificates too",
     open(0x30) + ber::signed_oid + open(0xA0) + open(0x30) + ber::version +
         ber::digests + encap + open(0xA0) + bob.der + frank.der + eoc +
         open(0x31) + si(by_key_id(frank)) + eoc + eoc + eoc + eoc,
     "  other signer key-id [57 16 7C 5F 10 7E 5E 0C 2D A6 A8 7F A6 C6 FD 3E "
     "ED E0 42 1B]\n"
     "  signed by [frank] [frank@example.org] key-id [57 16 7C 5F 10 7E 5E 0C "
     "2D A6 A8 7F A6 C6 FD 3E ED E0 42 1B]\n" +
         done},
    {"what is no certificate is passed over: other choices, one too large "
     "to hold, one that does not parse",
     message(carried({tlv(0xA1, "attribute certificate"),
                      tlv(0x30, std::string(20000, 'x')),
                      tlv(0x30, tlv(0x30, "") + tlv(0x30, "")), alice.der}),
             si(by_issuer(alice))),
     alice_record + "  signed by [alice] [] " + alice_issuer + "\n" + done},
    {"certificates past the number kept are passed over",
     message(carried({bob.der, bob.der, bob.der, bob.der, bob.der, bob.der,
                      bob.der, bob.der, bob.der, bob.der, bob.der, bob.der,
                      bob.der, bob.der, bob.der, bob.der, alice.der}),
             si(by_issuer(alice)) + si(by_issuer(bob))),
     alice_record +
         "  signer [Fixture Printable CA] [00 C8]\n"
         "  signed by [bob] [] issuer-serial [CN=Fixture Printable "
         "CA,O=recipscan fixtures,C=US] PrintableString [00 C8]\n" +
         done},
    {"a subject without a common name: its most specific value",
     message(carried({desk.der}), si(by_issuer(desk))),
     "  signer [Fixture Printable CA] [2A]\n"
     "  signed by [Lower Town] [desk@example.org] issuer-serial [CN=Fixture "
     "Printable CA,O=recipscan fixtures,C=US] PrintableString [2A]\n" +
         done},
    {"cut inside the signer's certificate: no one named",
     [] {
       const std::string m =
           message(carried({alice.der}), si(by_issuer(alice)));
       return m.substr(0, m.find(alice.der) + alice.der.size() / 2);
     }(),
     "", true},
};

class SignedByTest : public testing::TestWithParam<Case> {};

TEST_P(SignedByTest, NamesTheSignerByTheCertificateCarried) {
  const Case& c = GetParam();
  const std::string expected = "kind binary\nmessage 1\npart signed 0\n" +
                               c.expected + "end part" + (c.cut ? " cut" : "") +
                               "\nend\n";
  EXPECT_EQ(session_text(c.input, {}), expected) << c.what;
  EXPECT_EQ(session_text(c.input, {1}), expected) << "a byte at a time";
  for (std::size_t at = 1; at < c.input.size(); at += 97) {
    ASSERT_EQ(session_text(c.input, {at, 0}), expected) << "split at " << at;
  }
}

INSTANTIATE_TEST_SUITE_P(Forms, SignedByTest, testing::ValuesIn(cases),
                         [](const testing::TestParamInfo<Case>& info) {
                           return param_name(info.param.what);
                         });

// Signed data inside signed data: the inner part's certificates name its
// signer, and are not taken for the outer part's, which carries none.
TEST(SignedByNesting, EachPartByItsOwnCertificates) {
  const std::string inner =
      tlv(0x30, ber::version + ber::digests + encap + carried({alice.der}) +
                    tlv(0x31, si(by_issuer(alice))));
  const std::string outer = tlv(
      0x30,
      ber::signed_oid +
          tlv(0xA0, tlv(0x30, ber::version + ber::digests +
                                  tlv(0x30, ber::signed_oid +
                                                tlv(0xA0, tlv(0x04, inner))) +
                                  tlv(0x31, si(by_issuer(alice))))));
  EXPECT_EQ(session_text(outer, {}),
            "kind binary\nmessage 1\npart signed 0\n  part signed 1\n  " +
                alice_record + "    signed by [alice] [] " + alice_issuer +
                "\n  " + done + "  end part\n" + alice_record + done +
                "end part\nend\n");
}

// Lists each signer as list-signed-by.py does: how it is named, then the
// person its certificate names, where the message carries it.
class SignedByLister final : public recipscan::SessionListener {
 public:
  void kind(recipscan::InputKind /*kind*/,
            recipscan::FileType /*what*/) override {}
  void message_begin(std::uint32_t /*number*/) override {}
  void header(recipscan::HeaderField /*field*/,
              std::string_view /*value*/) override {}
  void part_begin(const recipscan::PartInfo& /*part*/) override {}
  void record(const recipscan::ReportRecord& r) override {
    if (r.role == Role::signer)
      lines += "\nissuer-serial\t" + std::string(r.serial);
  }
  void other_signer(const recipscan::OtherRecipient& o) override {
    lines += o.id == recipscan::RecipientId::key_id
                 ? "\nkey-id\t" + hex(o.key_id)
                 : "\nissuer-serial\t" + hex(o.serial);
  }
  void signed_by(const recipscan::SignedBy& who) override {
    lines += '\t';
    lines += who.name;
    lines += '\t';
    lines += who.email;
  }
  void part_end(const recipscan::PartStatus& /*status*/) override {}
  void message_end() override {}

  std::string lines;

 private:
  static std::string hex(recipscan::der::Bytes bytes) {
    recipscan::der::NameText text;
    recipscan::der::hex_text(bytes, text);
    return std::string(text.text());
  }
};

std::string read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

// The messages openssl cms -sign and openssl smime -sign made (in
// signed-by/, by make-fixtures.sh), each against the list asn1crypto reads
// from it.
TEST(SignedByFixtures, AsAnotherParserReadsThem) {
  const std::string dir = std::string(RECIPSCAN_TEST_DATA) + "/signed-by/";
  for (const char* name :
       {"issuer-serial", "key-id", "no-certificates", "other-certificate",
        "several", "streamed", "pkcs7"}) {
    const std::string input = read_file(dir + name + ".p7m");
    ASSERT_FALSE(input.empty()) << name;
    const std::string expected = read_file(dir + name + ".signed-by");
    for (const std::size_t block :
         {input.size(), std::size_t{1}, std::size_t{61}}) {
      SignedByLister lister;
      auto session = std::make_unique<recipscan::ScanSession>(lister);
      auto unwrapper = std::make_unique<recipscan::Unwrapper>(*session);
      for (std::size_t at = 0; at < input.size(); at += block) {
        const std::size_t n = std::min(block, input.size() - at);
        unwrapper->consume(
            reinterpret_cast<const std::uint8_t*>(input.data()) + at, n);
      }
      unwrapper->finish();
      EXPECT_EQ(lister.lines.substr(lister.lines.empty() ? 0 : 1) + "\n",
                expected)
          << name << ", blocks of " << block;
    }
  }
}

}  // namespace
}  // namespace recipscan_test
