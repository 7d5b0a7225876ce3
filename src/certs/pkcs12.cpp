// SPDX-License-Identifier: MIT
#include "certs/pkcs12.h"

#include <array>
#include <optional>

#include "der/cursor.h"
#include "der/oids.h"

namespace recipscan::certs {
namespace {

using namespace recipscan::der;

// The other tags used here.
constexpr std::uint8_t tag_explicit0 = 0xa0;
constexpr std::uint8_t tag_explicit1 = 0xa1;
constexpr std::uint8_t tag_implicit0 = 0x80;  // [0] IMPLICIT OCTET STRING

// Object identifiers, as the content octets of their DER.
using Oid = std::span<const std::uint8_t>;
constexpr std::array<std::uint8_t, 9> oid_pbes2{0x2a, 0x86, 0x48, 0x86, 0xf7,
                                                0x0d, 0x01, 0x05, 0x0d};
constexpr std::array<std::uint8_t, 9> oid_pbkdf2{0x2a, 0x86, 0x48, 0x86, 0xf7,
                                                 0x0d, 0x01, 0x05, 0x0c};
// pkcs-12PbeIds (1.2.840.113549.1.12.1), the last arc left off.
constexpr std::array<std::uint8_t, 9> oid_pkcs12_pbe{
    0x2a, 0x86, 0x48, 0x86, 0xf7, 0x0d, 0x01, 0x0c, 0x01};
// rsadsi digestAlgorithm hmacWith* (1.2.840.113549.2), the last arc left off.
constexpr std::array<std::uint8_t, 7> oid_rsadsi_hmac{0x2a, 0x86, 0x48, 0x86,
                                                      0xf7, 0x0d, 0x02};
// NIST algorithms (2.16.840.1.101.3.4), two last arcs left off.
constexpr std::array<std::uint8_t, 7> oid_nist{0x60, 0x86, 0x48, 0x01,
                                               0x65, 0x03, 0x04};
constexpr std::array<std::uint8_t, 8> oid_des_ede3_cbc{0x2a, 0x86, 0x48, 0x86,
                                                       0xf7, 0x0d, 0x03, 0x07};
constexpr std::array<std::uint8_t, 5> oid_sha1{0x2b, 0x0e, 0x03, 0x02, 0x1a};
// pkcs-12 bag types (1.2.840.113549.1.12.10.1), the last arc left off.
constexpr std::array<std::uint8_t, 10> oid_bag_types{
    0x2a, 0x86, 0x48, 0x86, 0xf7, 0x0d, 0x01, 0x0c, 0x0a, 0x01};
constexpr std::uint8_t bag_cert = 3;
constexpr std::uint8_t bag_safe_contents = 6;
constexpr std::array<std::uint8_t, 10> oid_x509_certificate{
    0x2a, 0x86, 0x48, 0x86, 0xf7, 0x0d, 0x01, 0x09, 0x16, 0x01};

// Nested SafeContents bags are followed this deep, and no deeper.
constexpr int max_bag_depth = 4;

// |oid| is |prefix| followed by one more arc, below 128; returns that arc.
std::optional<std::uint8_t> last_arc(Bytes oid, Bytes prefix) {
  if (oid.size() != prefix.size() + 1 || oid.back() >= 0x80 ||
      !equal(oid.first(prefix.size()), prefix)) {
    return std::nullopt;
  }
  return oid.back();
}

// The readers below take BER, as PKCS #12 writers use it (NSS writes
// indefinite lengths and constructed OCTET STRINGs): every element through
// the one cursor, read as BER, and the pieces of constructed strings joined
// into the caller's scratch buffer.
// enter_ber reads the next element of |in|, which must have tag |tag|, and
// returns a cursor over its contents.
std::optional<Cursor> enter_ber(Cursor& in, std::uint8_t tag) {
  Cursor contents;
  if (!in.get(tag, contents, Rules::ber)) return std::nullopt;
  return contents;
}

// get_ber reads the next element of |in|, which must have tag |tag|, and
// sets |contents| to its contents.
bool get_ber(Cursor& in, std::uint8_t tag, Bytes& contents) {
  Element e;
  if (!in.get(tag, e, Rules::ber)) return false;
  contents = e.contents;
  return true;
}

// get_octets reads the next element of |in|, an OCTET STRING under |tag|,
// primitive or constructed, its pieces joined in |joins|.
bool get_octets(Cursor& in, JoinBuffer& joins, Bytes& value,
                std::uint8_t tag = tag_octet_string) {
  return in.get_ber_octet_string(tag, joins, value);
}

// get_uint31 reads a non-negative INTEGER of at most 31 bits, minimally
// encoded, from |in|; a failed read leaves |in| where it was.
bool get_uint31(Cursor& in, std::uint32_t& out) {
  Cursor c = in;
  Bytes value;
  if (!get_ber(c, tag_integer, value) || value.empty() || value.size() > 4 ||
      (value[0] & 0x80) != 0 ||
      (value.size() > 1 && value[0] == 0 && (value[1] & 0x80) == 0)) {
    return false;
  }
  std::uint32_t n = 0;
  for (const std::uint8_t b : value) n = (n << 8) | b;
  out = n;
  in = c;
  return true;
}

// end_with_optional_null reads an optional NULL from |in| (algorithm
// parameters that may be NULL or absent), then requires the end.
bool end_with_optional_null(Cursor& in) {
  Bytes value;
  if (in.peek_tag() == tag_null &&
      (!get_ber(in, tag_null, value) || !value.empty())) {
    return false;
  }
  return in.empty();
}

// A digest's AlgorithmIdentifier, as MAC data and HMAC PRFs name them.
std::optional<Digest> nist_digest(std::uint8_t arc) {
  switch (arc) {
    case 1:
      return Digest::sha256;
    case 2:
      return Digest::sha384;
    case 3:
      return Digest::sha512;
    case 4:
      return Digest::sha224;
    default:
      return std::nullopt;
  }
}

// read_iterations reads an iteration count, at least 1; more than
// pkcs12_max_iterations is then refused as unsupported.
bool read_iterations(Cursor& in, std::uint32_t& iterations) {
  return get_uint31(in, iterations) && iterations >= 1;
}

// The result of reading a part: ok, or why not.
using Status = Pkcs12Status;

// AlgorithmIdentifier of a DigestAlgorithm (MAC data).
Status read_digest_algorithm(Cursor& in, Digest& digest) {
  auto alg = enter_ber(in, tag_sequence);
  Bytes oid;
  if (!alg || !get_ber(*alg, tag_oid, oid)) return Status::malformed;
  if (equal(oid, oid_sha1)) {
    digest = Digest::sha1;
  } else if (oid.size() == oid_nist.size() + 2 &&
             equal(oid.first(oid_nist.size()), oid_nist) &&
             oid[oid_nist.size()] == 2 && nist_digest(oid.back())) {
    digest = *nist_digest(oid.back());
  } else {
    return Status::unsupported;
  }
  return end_with_optional_null(*alg) ? Status::ok : Status::malformed;
}

// PBES2-params (RFC 8018 A.4), PBKDF2 and a CBC cipher only.
Status read_pbes2(Cursor& params, JoinBuffer& scratch, EncryptedSafe& safe) {
  auto kdf = enter_ber(params, tag_sequence);
  Bytes oid;
  if (!kdf || !get_ber(*kdf, tag_oid, oid)) return Status::malformed;
  if (!equal(oid, oid_pbkdf2)) return Status::unsupported;
  auto kdf_params = enter_ber(*kdf, tag_sequence);
  if (!kdf_params || !kdf->empty()) return Status::malformed;
  // The salt may be an AlgorithmIdentifier ("otherSource"): none is used.
  if (kdf_params->peek_tag() == tag_sequence) return Status::unsupported;
  if (!get_octets(*kdf_params, scratch, safe.salt) ||
      !read_iterations(*kdf_params, safe.iterations)) {
    return Status::malformed;
  }
  if (safe.iterations > pkcs12_max_iterations) return Status::unsupported;
  safe.key_length = 0;
  if (kdf_params->peek_tag() == tag_integer &&
      (!get_uint31(*kdf_params, safe.key_length) || safe.key_length == 0)) {
    return Status::malformed;
  }
  safe.prf = Digest::sha1;
  if (!kdf_params->empty()) {
    auto prf = enter_ber(*kdf_params, tag_sequence);
    Bytes prf_oid;
    if (!prf || !get_ber(*prf, tag_oid, prf_oid) || !kdf_params->empty()) {
      return Status::malformed;
    }
    const auto arc = last_arc(prf_oid, oid_rsadsi_hmac);
    if (!arc || *arc < 7 || *arc > 11) return Status::unsupported;
    constexpr std::array<Digest, 5> prfs{Digest::sha1, Digest::sha224,
                                         Digest::sha256, Digest::sha384,
                                         Digest::sha512};
    safe.prf = prfs[*arc - 7];
    if (!end_with_optional_null(*prf)) return Status::malformed;
  }

  auto cipher = enter_ber(params, tag_sequence);
  Bytes cipher_oid;
  if (!cipher || !get_ber(*cipher, tag_oid, cipher_oid) || !params.empty()) {
    return Status::malformed;
  }
  std::size_t key_size = 0;
  std::size_t iv_size = 16;
  if (equal(cipher_oid, oid_des_ede3_cbc)) {
    safe.pbes2_cipher = Pbes2Cipher::des_ede3_cbc;
    key_size = 24;
    iv_size = 8;
  } else if (cipher_oid.size() == oid_nist.size() + 2 &&
             equal(cipher_oid.first(oid_nist.size()), oid_nist) &&
             cipher_oid[oid_nist.size()] == 1) {
    switch (cipher_oid.back()) {
      case 2:
        safe.pbes2_cipher = Pbes2Cipher::aes128_cbc;
        key_size = 16;
        break;
      case 22:
        safe.pbes2_cipher = Pbes2Cipher::aes192_cbc;
        key_size = 24;
        break;
      case 42:
        safe.pbes2_cipher = Pbes2Cipher::aes256_cbc;
        key_size = 32;
        break;
      default:
        return Status::unsupported;
    }
  } else {
    return Status::unsupported;
  }
  if (safe.key_length != 0 && safe.key_length != key_size) {
    return Status::unsupported;
  }
  if (!get_octets(*cipher, scratch, safe.iv) || safe.iv.size() != iv_size ||
      !cipher->empty()) {
    return Status::malformed;
  }
  safe.cipher = Pkcs12Cipher::pbes2;
  return Status::ok;
}

// The contentEncryptionAlgorithm of an encrypted section.
Status read_encryption_algorithm(Cursor& in, JoinBuffer& scratch,
                                 EncryptedSafe& safe) {
  auto alg = enter_ber(in, tag_sequence);
  Bytes oid;
  if (!alg || !get_ber(*alg, tag_oid, oid)) return Status::malformed;
  auto params = enter_ber(*alg, tag_sequence);
  if (equal(oid, oid_pbes2)) {
    if (!params || !alg->empty()) return Status::malformed;
    return read_pbes2(*params, scratch, safe);
  }
  const auto arc = last_arc(oid, oid_pkcs12_pbe);
  if (!arc) return Status::unsupported;
  switch (*arc) {
    case 3:
      safe.cipher = Pkcs12Cipher::sha1_3des;
      break;
    case 5:
      safe.cipher = Pkcs12Cipher::sha1_rc2_128;
      break;
    case 6:
      safe.cipher = Pkcs12Cipher::sha1_rc2_40;
      break;
    default:
      return Status::unsupported;  // RC4, two-key 3DES
  }
  if (!params || !alg->empty() || !get_octets(*params, scratch, safe.salt) ||
      !read_iterations(*params, safe.iterations) || !params->empty()) {
    return Status::malformed;
  }
  if (safe.iterations > pkcs12_max_iterations) return Status::unsupported;
  return Status::ok;
}

// ContentInfo of the AuthenticatedSafe: data or encryptedData.
Status read_section(Cursor& in, JoinBuffer& scratch, Pkcs12Listener* listener) {
  auto info = enter_ber(in, tag_sequence);
  Bytes type;
  if (!info || !get_ber(*info, tag_oid, type)) return Status::malformed;
  auto content = enter_ber(*info, tag_explicit0);
  if (!content || !info->empty()) return Status::malformed;
  if (equal(type, oid_data)) {
    Bytes safe_contents;
    if (!get_octets(*content, scratch, safe_contents) || !content->empty()) {
      return Status::malformed;
    }
    if (listener != nullptr) listener->plain_safe(safe_contents);
    return Status::ok;
  }
  // envelopedData (public-key privacy) and anything else.
  if (!equal(type, oid_encrypted_data)) return Status::unsupported;

  auto encrypted = enter_ber(*content, tag_sequence);
  std::uint32_t version = 0;
  if (!encrypted || !content->empty() || !get_uint31(*encrypted, version)) {
    return Status::malformed;
  }
  auto eci = enter_ber(*encrypted, tag_sequence);
  Bytes eci_type;
  if (!eci || !get_ber(*eci, tag_oid, eci_type) || !equal(eci_type, oid_data)) {
    return Status::malformed;
  }
  EncryptedSafe safe{};
  if (const Status s = read_encryption_algorithm(*eci, scratch, safe);
      s != Status::ok) {
    return s;
  }
  if (!get_octets(*eci, scratch, safe.ciphertext, tag_implicit0) ||
      !eci->empty()) {
    return Status::malformed;
  }
  // Unprotected attributes may follow; they say nothing needed here.
  if (encrypted->peek_tag() == tag_explicit1 &&
      !encrypted->skip_element(Rules::ber)) {
    return Status::malformed;
  }
  if (!encrypted->empty()) return Status::malformed;
  if (listener != nullptr) listener->encrypted_safe(safe);
  return Status::ok;
}

// The whole PFX; calls |listener| only when it is given.
Status walk(Bytes file, std::span<std::uint8_t> buffer,
            Pkcs12Listener* listener) {
  JoinBuffer scratch(buffer);
  Cursor top(file);
  auto pfx = enter_ber(top, tag_sequence);
  std::uint32_t version = 0;
  if (!pfx || !get_uint31(*pfx, version) || version != 3) {
    return looks_like_pkcs12(file) ? Status::malformed : Status::not_pkcs12;
  }
  if (!top.empty()) return Status::malformed;
  auto auth_safe = enter_ber(*pfx, tag_sequence);
  Bytes type;
  if (!auth_safe || !get_ber(*auth_safe, tag_oid, type))
    return Status::malformed;
  // Public-key integrity mode (signedData) is not read.
  if (!equal(type, oid_data)) return Status::unsupported;
  auto wrapper = enter_ber(*auth_safe, tag_explicit0);
  Bytes covered;
  if (!wrapper || !get_octets(*wrapper, scratch, covered) ||
      !wrapper->empty() || !auth_safe->empty()) {
    return Status::malformed;
  }

  MacData mac{};
  const bool has_mac = !pfx->empty();
  if (has_mac) {
    auto mac_data = enter_ber(*pfx, tag_sequence);
    if (!mac_data || !pfx->empty()) return Status::malformed;
    auto digest_info = enter_ber(*mac_data, tag_sequence);
    if (!digest_info) return Status::malformed;
    if (const Status s = read_digest_algorithm(*digest_info, mac.digest);
        s != Status::ok) {
      return s;
    }
    if (!get_octets(*digest_info, scratch, mac.mac) || !digest_info->empty() ||
        mac.mac.empty() || !get_octets(*mac_data, scratch, mac.salt)) {
      return Status::malformed;
    }
    mac.iterations = 1;
    if (!mac_data->empty() &&
        (!read_iterations(*mac_data, mac.iterations) || !mac_data->empty())) {
      return Status::malformed;
    }
    if (mac.iterations > pkcs12_max_iterations) return Status::unsupported;
    mac.covered = covered;
  }

  Cursor safes(covered);
  auto sections = enter_ber(safes, tag_sequence);
  if (!sections || !safes.empty()) return Status::malformed;
  while (!sections->empty()) {
    if (const Status s = read_section(*sections, scratch, listener);
        s != Status::ok) {
      return s;
    }
  }
  if (has_mac && listener != nullptr) listener->mac(mac);
  return Status::ok;
}

// SafeContents: SEQUENCE OF SafeBag; calls |listener| only when given.
Status walk_bags(Bytes safe_contents, JoinBuffer& scratch,
                 CertificateBagListener* listener, int depth) {
  Cursor top(safe_contents);
  auto bags = enter_ber(top, tag_sequence);
  if (!bags || !top.empty()) return Status::malformed;
  while (!bags->empty()) {
    auto bag = enter_ber(*bags, tag_sequence);
    Bytes bag_id;
    if (!bag || !get_ber(*bag, tag_oid, bag_id)) return Status::malformed;
    auto value = enter_ber(*bag, tag_explicit0);
    if (!value) return Status::malformed;
    // Bag attributes (friendly name, local key id) are not needed.
    if (bag->peek_tag() == tag_set && !bag->skip_element(Rules::ber))
      return Status::malformed;
    if (!bag->empty()) return Status::malformed;

    const auto arc = last_arc(bag_id, oid_bag_types);
    if (arc && *arc == bag_cert) {
      auto cert_bag = enter_ber(*value, tag_sequence);
      Bytes cert_type;
      if (!cert_bag || !value->empty() ||
          !get_ber(*cert_bag, tag_oid, cert_type)) {
        return Status::malformed;
      }
      auto cert_value = enter_ber(*cert_bag, tag_explicit0);
      Bytes der;
      if (!cert_value || !cert_bag->empty() ||
          !get_octets(*cert_value, scratch, der) || !cert_value->empty()) {
        return Status::malformed;
      }
      // SDSI certificates are passed over.
      if (equal(cert_type, oid_x509_certificate) && listener != nullptr) {
        listener->certificate(der);
      }
    } else if (arc && *arc == bag_safe_contents) {
      if (depth >= max_bag_depth) return Status::unsupported;
      Element nested;
      if (!value->get(tag_sequence, nested, Rules::ber) || !value->empty()) {
        return Status::malformed;
      }
      if (const Status s =
              walk_bags(nested.whole, scratch, listener, depth + 1);
          s != Status::ok) {
        return s;
      }
    }
    // Key bags, shrouded or not, CRL and secret bags: left unread.
  }
  return Status::ok;
}

}  // namespace

bool looks_like_pkcs12(std::span<const std::uint8_t> prefix) {
  // SEQUENCE, INTEGER 3, SEQUENCE, OBJECT IDENTIFIER data or signedData.
  // Only the headers of the two sequences are read: the prefix may end
  // before their contents do.
  Cursor in(prefix);
  Header header;
  Element version;
  Element type;
  if (!in.get_header(header, Rules::ber) || header.tag != tag_sequence ||
      !in.get(tag_integer, version) || version.contents.size() != 1 ||
      version.contents[0] != 3 || !in.get_header(header, Rules::ber) ||
      header.tag != tag_sequence || !in.get(tag_oid, type) ||
      type.contents.size() != std::size(oid_data)) {
    return false;
  }
  // data (…07 01) or signedData (…07 02).
  const Bytes oid = type.contents;
  return equal(oid.first(8), Bytes(oid_data).first(8)) &&
         (oid[8] == 1 || oid[8] == 2);
}

Pkcs12Status read_pkcs12(std::span<const std::uint8_t> file,
                         std::span<std::uint8_t> scratch,
                         Pkcs12Listener& listener) {
  if (file.size() > pkcs12_max_size) {
    return looks_like_pkcs12(file) ? Status::too_large : Status::not_pkcs12;
  }
  if (scratch.size() / 2 < file.size()) return Status::too_large;
  // Checked whole first, so that a malformed file calls nothing.
  if (const Status s = walk(file, scratch, nullptr); s != Status::ok) return s;
  return walk(file, scratch, &listener);
}

Pkcs12Status read_safe_contents(std::span<const std::uint8_t> safe_contents,
                                std::span<std::uint8_t> scratch,
                                CertificateBagListener& listener) {
  if (safe_contents.size() > pkcs12_max_size ||
      scratch.size() < safe_contents.size()) {
    return Status::too_large;
  }
  {
    JoinBuffer checking(scratch);
    if (const Status s = walk_bags(safe_contents, checking, nullptr, 0);
        s != Status::ok) {
      return s;
    }
  }
  JoinBuffer reading(scratch);
  return walk_bags(safe_contents, reading, &listener, 0);
}

}  // namespace recipscan::certs
