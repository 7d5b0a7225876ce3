// SPDX-License-Identifier: MIT
// The PKCS #12 reader: real files from OpenSSL and NSS walked section by
// section, the certificates read out of plain sections, and hand-built or
// damaged structures refused without a crash.
#include "certs/pkcs12.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

namespace recipscan_test {
namespace {

using recipscan::certs::CertificateBagListener;
using recipscan::certs::Digest;
using recipscan::certs::EncryptedSafe;
using recipscan::certs::looks_like_pkcs12;
using recipscan::certs::MacData;
using recipscan::certs::Pkcs12Cipher;
using recipscan::certs::Pkcs12Listener;
using recipscan::certs::Pkcs12Status;
using recipscan::certs::read_pkcs12;
using recipscan::certs::read_safe_contents;

using Bytes = std::vector<std::uint8_t>;

Bytes read_file(const std::string& name) {
  std::ifstream in(std::string(RECIPSCAN_TEST_DATA) + "/" + name,
                   std::ios::binary);
  EXPECT_TRUE(in) << name;
  return {std::istreambuf_iterator<char>(in), {}};
}

const char* digest_name(Digest d) {
  switch (d) {
    case Digest::sha1:
      return "sha1";
    case Digest::sha224:
      return "sha224";
    case Digest::sha256:
      return "sha256";
    case Digest::sha384:
      return "sha384";
    case Digest::sha512:
      return "sha512";
  }
  return "?";
}

// Each event as a line of text, sizes included where they are fixed.
class Events final : public Pkcs12Listener, public CertificateBagListener {
 public:
  std::ostringstream out;
  std::vector<Bytes> plain;
  std::vector<Bytes> certificates;

  void plain_safe(std::span<const std::uint8_t> safe) override {
    out << "plain\n";
    plain.emplace_back(safe.begin(), safe.end());
  }
  void encrypted_safe(const EncryptedSafe& s) override {
    static constexpr const char* ciphers[] = {"pbes2", "sha1-3des",
                                              "sha1-rc2-128", "sha1-rc2-40"};
    out << ciphers[static_cast<int>(s.cipher)];
    if (s.cipher == Pkcs12Cipher::pbes2) {
      static constexpr const char* pbes2[] = {"aes-128-cbc", "aes-192-cbc",
                                              "aes-256-cbc", "des-ede3-cbc"};
      out << " hmac-" << digest_name(s.prf) << " "
          << pbes2[static_cast<int>(s.pbes2_cipher)] << " iv " << s.iv.size();
    }
    out << " salt " << s.salt.size() << " iterations " << s.iterations
        << (s.ciphertext.size() % 8 == 0 && !s.ciphertext.empty()
                ? ""
                : " odd ciphertext")
        << "\n";
  }
  void mac(const MacData& m) override {
    out << "mac " << digest_name(m.digest) << " " << m.mac.size() << " salt "
        << m.salt.size() << " iterations " << m.iterations << "\n";
  }
  void certificate(std::span<const std::uint8_t> der) override {
    certificates.emplace_back(der.begin(), der.end());
  }
};

Pkcs12Status walk(const Bytes& file, Events& events) {
  std::vector<std::uint8_t> scratch(2 * file.size());
  return read_pkcs12(file, scratch, events);
}

struct FileCase {
  const char* file;
  const char* events;
};

class Pkcs12Files : public testing::TestWithParam<FileCase> {};

TEST_P(Pkcs12Files, WalksEverySection) {
  const FileCase& c = GetParam();
  const Bytes file = read_file(c.file);
  Events events;
  ASSERT_EQ(walk(file, events), Pkcs12Status::ok);
  EXPECT_EQ(events.out.str(), c.events);
  EXPECT_TRUE(looks_like_pkcs12(std::span(file).first(32)));
}

// The plain sections of real backups hold only the shrouded key, which is
// passed over: they give no certificate, and are not an error.
TEST_P(Pkcs12Files, PlainSectionsGiveNoKey) {
  const FileCase& c = GetParam();
  const Bytes file = read_file(c.file);
  Events events;
  ASSERT_EQ(walk(file, events), Pkcs12Status::ok);
  for (const Bytes& safe : events.plain) {
    std::vector<std::uint8_t> scratch(safe.size());
    EXPECT_EQ(read_safe_contents(safe, scratch, events), Pkcs12Status::ok);
  }
  EXPECT_TRUE(events.certificates.empty());
}

// Cut anywhere, the file is refused, and nothing was handed on.
TEST_P(Pkcs12Files, RefusesEveryTruncation) {
  const FileCase& c = GetParam();
  const Bytes file = read_file(c.file);
  for (std::size_t size = 0; size < file.size(); ++size) {
    Events events;
    const Bytes cut(file.begin(), file.begin() + static_cast<long>(size));
    EXPECT_NE(walk(cut, events), Pkcs12Status::ok) << size;
    EXPECT_EQ(events.out.str(), "") << size;
  }
}

INSTANTIATE_TEST_SUITE_P(
    Real, Pkcs12Files,
    // As `openssl pkcs12 -info` describes each; the plain sections hold the
    // shrouded keys.
    testing::Values(
        FileCase{"certs/certs.p12",
                 "pbes2 hmac-sha256 aes-256-cbc iv 16 salt 8 iterations 2048\n"
                 "mac sha256 32 salt 8 iterations 2048\n"},
        FileCase{"certs/openssl-default.p12",
                 "pbes2 hmac-sha256 aes-256-cbc iv 16 salt 8 iterations 2048\n"
                 "plain\n"
                 "mac sha256 32 salt 8 iterations 2048\n"},
        FileCase{"certs/openssl-legacy.p12",
                 "sha1-rc2-40 salt 8 iterations 2048\n"
                 "plain\n"
                 "mac sha1 20 salt 8 iterations 2048\n"},
        FileCase{"certs/openssl-3des.p12",
                 "sha1-3des salt 8 iterations 2048\n"
                 "plain\n"
                 "mac sha256 32 salt 8 iterations 2048\n"},
        // BER throughout: indefinite lengths, constructed OCTET STRINGs.
        FileCase{"certs/nss.p12",
                 "plain\n"
                 "pbes2 hmac-sha256 aes-128-cbc iv 16 salt 16 iterations "
                 "600000\n"
                 "mac sha256 32 salt 16 iterations 600000\n"}));

// Hand-built DER.
Bytes tlv(std::uint8_t tag, const Bytes& content) {
  Bytes out{tag};
  const std::size_t n = content.size();
  if (n < 0x80) {
    out.push_back(static_cast<std::uint8_t>(n));
  } else if (n < 0x100) {
    out.insert(out.end(), {0x81, static_cast<std::uint8_t>(n)});
  } else {
    out.insert(out.end(), {0x82, static_cast<std::uint8_t>(n >> 8),
                           static_cast<std::uint8_t>(n)});
  }
  out.insert(out.end(), content.begin(), content.end());
  return out;
}
Bytes cat(std::initializer_list<Bytes> parts) {
  Bytes out;
  for (const Bytes& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}
// BER: an indefinite length, then end-of-contents.
Bytes indefinite(std::uint8_t tag, const Bytes& content) {
  return cat({{tag, 0x80}, content, {0, 0}});
}

const Bytes oid_data = {0x06, 0x09, 0x2a, 0x86, 0x48, 0x86,
                        0xf7, 0x0d, 0x01, 0x07, 0x01};
const Bytes oid_encrypted_data = {0x06, 0x09, 0x2a, 0x86, 0x48, 0x86,
                                  0xf7, 0x0d, 0x01, 0x07, 0x06};
const Bytes oid_cert_bag = {0x06, 0x0b, 0x2a, 0x86, 0x48, 0x86, 0xf7,
                            0x0d, 0x01, 0x0c, 0x0a, 0x01, 0x03};
const Bytes oid_shrouded_key_bag = {0x06, 0x0b, 0x2a, 0x86, 0x48, 0x86, 0xf7,
                                    0x0d, 0x01, 0x0c, 0x0a, 0x01, 0x02};
const Bytes oid_safe_contents_bag = {0x06, 0x0b, 0x2a, 0x86, 0x48, 0x86, 0xf7,
                                     0x0d, 0x01, 0x0c, 0x0a, 0x01, 0x06};
const Bytes oid_x509 = {0x06, 0x0a, 0x2a, 0x86, 0x48, 0x86,
                        0xf7, 0x0d, 0x01, 0x09, 0x16, 0x01};
const Bytes oid_sdsi = {0x06, 0x0a, 0x2a, 0x86, 0x48, 0x86,
                        0xf7, 0x0d, 0x01, 0x09, 0x16, 0x02};
const Bytes oid_sha1 = {0x06, 0x05, 0x2b, 0x0e, 0x03, 0x02, 0x1a};
const Bytes oid_3des_pbe = {0x06, 0x0a, 0x2a, 0x86, 0x48, 0x86,
                            0xf7, 0x0d, 0x01, 0x0c, 0x01, 0x03};
const Bytes oid_rc4_pbe = {0x06, 0x0a, 0x2a, 0x86, 0x48, 0x86,
                           0xf7, 0x0d, 0x01, 0x0c, 0x01, 0x01};
const Bytes null_value = {0x05, 0x00};

Bytes integer(std::uint32_t v) {
  Bytes b;
  do {
    b.insert(b.begin(), static_cast<std::uint8_t>(v));
    v >>= 8;
  } while (v != 0);
  if (b[0] & 0x80) b.insert(b.begin(), 0);
  return tlv(0x02, b);
}

Bytes cert_bag(const Bytes& der, const Bytes& type = oid_x509) {
  return tlv(
      0x30,
      cat({oid_cert_bag,
           tlv(0xa0, tlv(0x30, cat({type, tlv(0xa0, tlv(0x04, der))})))}));
}
// A bag that must never be looked into: its value is not even DER inside.
Bytes key_bag() {
  return tlv(0x30, cat({oid_shrouded_key_bag, tlv(0xa0, {0xff, 0xff, 0xff})}));
}

Bytes pfx(const Bytes& sections, const Bytes& mac_data = {}) {
  return tlv(0x30,
             cat({integer(3),
                  tlv(0x30, cat({oid_data, tlv(0xa0, tlv(0x04, sections))})),
                  mac_data}));
}
Bytes mac_data(std::uint32_t iterations) {
  return tlv(0x30, cat({tlv(0x30, cat({tlv(0x30, cat({oid_sha1, null_value})),
                                       tlv(0x04, Bytes(20, 0xaa))})),
                        tlv(0x04, Bytes(8, 1)), integer(iterations)}));
}
Bytes plain_section(const Bytes& bags) {
  return tlv(0x30, cat({oid_data, tlv(0xa0, tlv(0x04, tlv(0x30, bags)))}));
}
Bytes pbe_section(const Bytes& oid, std::uint32_t iterations,
                  const Bytes& ciphertext = Bytes(16, 7)) {
  const Bytes alg =
      tlv(0x30,
          cat({oid,
               tlv(0x30, cat({tlv(0x04, Bytes(8, 2)), integer(iterations)}))}));
  return tlv(
      0x30,
      cat({oid_encrypted_data,
           tlv(0xa0,
               tlv(0x30, cat({integer(0),
                              tlv(0x30, cat({oid_data, alg,
                                             tlv(0x80, ciphertext)}))})))}));
}

struct StructureCase {
  const char* what;
  Bytes file;
  Pkcs12Status status;
  const char* events;
};

class Pkcs12Structures : public testing::TestWithParam<StructureCase> {};

TEST_P(Pkcs12Structures, ReadsOrRefuses) {
  const StructureCase& c = GetParam();
  SCOPED_TRACE(c.what);
  Events events;
  EXPECT_EQ(walk(c.file, events), c.status);
  EXPECT_EQ(events.out.str(), c.events);
}

const Bytes a_cert = tlv(0x30, Bytes{1, 2, 3});
const Bytes sections_3des = tlv(0x30, pbe_section(oid_3des_pbe, 2048));

INSTANTIATE_TEST_SUITE_P(
    Built, Pkcs12Structures,
    testing::Values(
        StructureCase{"plain section, then 3DES, then MAC",
                      pfx(tlv(0x30, cat({plain_section(cert_bag(a_cert)),
                                         pbe_section(oid_3des_pbe, 2048)})),
                          mac_data(1)),
                      Pkcs12Status::ok,
                      "plain\nsha1-3des salt 8 iterations 2048\n"
                      "mac sha1 20 salt 8 iterations 1\n"},
        StructureCase{"no MAC", pfx(sections_3des), Pkcs12Status::ok,
                      "sha1-3des salt 8 iterations 2048\n"},
        StructureCase{
            "BER: indefinite lengths, a constructed OCTET STRING",
            cat({{0x30, 0x80},
                 integer(3),
                 indefinite(
                     0x30,
                     cat({oid_data,
                          indefinite(
                              0xa0,
                              indefinite(
                                  0x24,
                                  cat({tlv(0x04,
                                           Bytes(sections_3des.begin(),
                                                 sections_3des.begin() + 5)),
                                       tlv(0x04,
                                           Bytes(sections_3des.begin() + 5,
                                                 sections_3des.end()))})))})),
                 {0, 0}}),
            Pkcs12Status::ok, "sha1-3des salt 8 iterations 2048\n"},
        StructureCase{"not a PKCS #12 file", tlv(0x30, integer(1)),
                      Pkcs12Status::not_pkcs12, ""},
        StructureCase{"version 2",
                      cat({{0x30, 0x05}, integer(2), {0x30, 0x00}}),
                      Pkcs12Status::not_pkcs12, ""},
        StructureCase{"an RC4 section",
                      pfx(tlv(0x30, pbe_section(oid_rc4_pbe, 1))),
                      Pkcs12Status::unsupported, ""},
        StructureCase{"no iterations",
                      pfx(tlv(0x30, pbe_section(oid_3des_pbe, 0))),
                      Pkcs12Status::malformed, ""},
        StructureCase{"too many iterations",
                      pfx(tlv(0x30, pbe_section(oid_3des_pbe, 2'000'001))),
                      Pkcs12Status::unsupported, ""},
        StructureCase{"a MAC of too many iterations",
                      pfx(sections_3des, mac_data(2'000'001)),
                      Pkcs12Status::unsupported, ""},
        StructureCase{"something after the PFX",
                      cat({pfx(sections_3des), {0x00}}),
                      Pkcs12Status::malformed, ""},
        StructureCase{
            "indefinite length on a primitive",
            pfx(tlv(0x30, cat({oid_data, tlv(0xa0, {0x04, 0x80, 0x30, 0x00,
                                                    0x00, 0x00})}))),
            Pkcs12Status::malformed, ""},
        StructureCase{
            "a MAC of no bytes",
            pfx(sections_3des,
                tlv(0x30,
                    cat({tlv(0x30, cat({tlv(0x30, oid_sha1), tlv(0x04, {})})),
                         tlv(0x04, Bytes(8, 1))}))),
            Pkcs12Status::malformed, ""}),
    [](const auto& info) {
      std::string name;
      for (const char* c = info.param.what; *c; ++c) {
        name += std::isalnum(static_cast<unsigned char>(*c)) ? *c : '_';
      }
      return name;
    });

struct BagCase {
  const char* what;
  Bytes safe_contents;
  Pkcs12Status status;
  std::vector<Bytes> certificates;
};

class SafeContents : public testing::TestWithParam<BagCase> {};

TEST_P(SafeContents, HandsOnCertificatesOnly) {
  const BagCase& c = GetParam();
  SCOPED_TRACE(c.what);
  Events events;
  std::vector<std::uint8_t> scratch(c.safe_contents.size());
  EXPECT_EQ(read_safe_contents(c.safe_contents, scratch, events), c.status);
  EXPECT_EQ(events.certificates, c.certificates);
}

Bytes nested(const Bytes& bags, int depth) {
  Bytes out = tlv(0x30, bags);
  for (int i = 0; i < depth; ++i) {
    out = tlv(0x30, tlv(0x30, cat({oid_safe_contents_bag, tlv(0xa0, out)})));
  }
  return out;
}

const Bytes b_cert = tlv(0x30, Bytes{4, 5});

INSTANTIATE_TEST_SUITE_P(
    Built, SafeContents,
    testing::Values(
        BagCase{"certificates around a key, which is never read",
                tlv(0x30, cat({cert_bag(a_cert), key_bag(), cert_bag(b_cert)})),
                Pkcs12Status::ok,
                {a_cert, b_cert}},
        BagCase{"an SDSI certificate is passed over",
                tlv(0x30, cat({cert_bag(a_cert, oid_sdsi), cert_bag(b_cert)})),
                Pkcs12Status::ok,
                {b_cert}},
        BagCase{
            "bag attributes",
            tlv(0x30,
                tlv(0x30,
                    cat({oid_cert_bag,
                         tlv(0xa0,
                             tlv(0x30, cat({oid_x509,
                                            tlv(0xa0, tlv(0x04, a_cert))}))),
                         tlv(0x31, tlv(0x30, oid_data))}))),
            Pkcs12Status::ok,
            {a_cert}},
        BagCase{
            "a certificate in pieces (BER)",
            indefinite(
                0x30,
                tlv(0x30,
                    cat({oid_cert_bag,
                         tlv(0xa0,
                             tlv(0x30,
                                 cat({oid_x509,
                                      tlv(0xa0,
                                          indefinite(
                                              0x24,
                                              cat({tlv(0x04, {0x30, 0x03}),
                                                   tlv(0x04,
                                                       {1, 2, 3})})))})))}))),
            Pkcs12Status::ok,
            {a_cert}},
        BagCase{"nested SafeContents",
                nested(cert_bag(a_cert), 4),
                Pkcs12Status::ok,
                {a_cert}},
        BagCase{"nested too deep",
                nested(cert_bag(a_cert), 5),
                Pkcs12Status::unsupported,
                {}},
        BagCase{"a bad bag after a good one hands on nothing",
                tlv(0x30, cat({cert_bag(a_cert), tlv(0x30, oid_cert_bag)})),
                Pkcs12Status::malformed,
                {}},
        BagCase{"decrypted with the wrong key",
                Bytes{0x9c, 0x13, 0xf0, 0x44},
                Pkcs12Status::malformed,
                {}},
        BagCase{"empty", tlv(0x30, {}), Pkcs12Status::ok, {}}));

TEST(Pkcs12Prefix, NamesALargeFileFromItsStart) {
  const Bytes file = read_file("certs/certs.p12");
  EXPECT_TRUE(looks_like_pkcs12(std::span(file).first(32)));
  Bytes large(recipscan::certs::pkcs12_max_size + 1, 0);
  std::copy(file.begin(), file.begin() + 32, large.begin());
  Events events;
  EXPECT_EQ(walk(large, events), Pkcs12Status::too_large);
  EXPECT_FALSE(looks_like_pkcs12(read_file("several-recipients.p7m")));
  EXPECT_FALSE(looks_like_pkcs12(read_file("certs/bob.der")));
}

}  // namespace
}  // namespace recipscan_test
