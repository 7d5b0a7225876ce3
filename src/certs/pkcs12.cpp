// SPDX-License-Identifier: MIT
#include "certs/pkcs12.h"

#include <algorithm>
#include <array>
#include <optional>

#include "certs/der.h"
#include "der/oids.h"

namespace recipscan::certs {
namespace {

using namespace der;

// The other DER tags used here.
constexpr std::uint8_t tag_null = 0x05;
constexpr std::uint8_t tag_explicit0 = 0xa0;
constexpr std::uint8_t tag_explicit1 = 0xa1;
constexpr std::uint8_t tag_implicit0 = 0x80;  // [0] IMPLICIT OCTET STRING

// Object identifiers, as the content octets of their DER.
using Oid = std::span<const std::uint8_t>;
using recipscan::der::oid_data;
using recipscan::der::oid_encrypted_data;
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

// Where the pieces of constructed strings are joined: the caller's buffer,
// filled from the front.
class Scratch {
 public:
  explicit Scratch(std::span<std::uint8_t> buffer) : buffer_(buffer) {}

  // join starts a joined string; append adds to it; joined returns it.
  void join() { start_ = used_; }
  bool append(Bytes piece) {
    if (buffer_.size() - used_ < piece.size()) return false;
    std::copy(piece.begin(), piece.end(),
              buffer_.begin() + static_cast<std::ptrdiff_t>(used_));
    used_ += piece.size();
    return true;
  }
  Bytes joined() const {
    return Bytes(buffer_).subspan(start_, used_ - start_);
  }

 private:
  std::span<std::uint8_t> buffer_;
  std::size_t used_ = 0;
  std::size_t start_ = 0;
};

// Indefinite lengths and constructed strings nest at most this deep.
constexpr int max_ber_depth = 32;

// header reads the tag and length at the start of |in|: |header| bytes, then
// |length| content bytes, or an indefinite length (|indefinite|).
bool header(Bytes in, std::size_t& size, std::size_t& length,
            bool& indefinite) {
  // One-byte tags only: none of the structures read here uses more.
  if (in.size() < 2 || (in[0] & 0x1f) == 0x1f) return false;
  indefinite = false;
  length = in[1];
  size = 2;
  if (length == 0x80) {
    // Only a constructed element may have an indefinite length.
    indefinite = (in[0] & 0x20) != 0;
    length = 0;
    return indefinite;
  }
  if (length > 0x80) {
    const std::size_t octets = length & 0x7f;
    // More than 3 length octets exceeds any file read here.
    if (octets > 3 || in.size() < 2 + octets) return false;
    length = 0;
    for (std::size_t i = 0; i < octets; ++i) length = (length << 8) | in[2 + i];
    size += octets;
  }
  return in.size() - size >= length;
}

// element_size finds the size of the element at the start of |in|, and of
// its content without an end-of-contents marker, looking inside it when its
// length is indefinite.
bool element_size(Bytes in, int depth, std::size_t& size, std::size_t& head,
                  std::size_t& content) {
  std::size_t length = 0;
  bool indefinite = false;
  if (!header(in, head, length, indefinite)) return false;
  if (!indefinite) {
    size = head + length;
    content = length;
    return true;
  }
  if (depth >= max_ber_depth) return false;
  std::size_t at = head;
  for (;;) {
    if (in.size() - at < 2) return false;
    if (in[at] == 0 && in[at + 1] == 0) break;
    std::size_t child = 0;
    std::size_t child_head = 0;
    std::size_t child_content = 0;
    if (!element_size(in.subspan(at), depth + 1, child, child_head,
                      child_content)) {
      return false;
    }
    at += child;
  }
  content = at - head;
  size = at + 2;
  return true;
}

// A reader of DER, and of the BER that PKCS #12 writers use (NSS writes
// indefinite lengths and constructed strings): one-byte tags, lengths of at
// most 3 octets, nesting at most max_ber_depth deep. Each read either takes
// one whole element or fails and leaves the reader where it was.
class Der {
 public:
  explicit Der(Bytes bytes) : rest_(bytes) {}

  bool empty() const { return rest_.empty(); }

  // peek returns the tag of the next element, 0 at the end.
  std::uint8_t peek() const { return rest_.empty() ? 0 : rest_[0]; }

  // read takes the next element, which must have tag |tag|, and returns its
  // content octets in |value| (and the whole element in |whole|).
  bool read(std::uint8_t tag, Bytes& value, Bytes* whole = nullptr) {
    std::size_t size = 0;
    std::size_t head = 0;
    std::size_t content = 0;
    if (rest_.empty() || rest_[0] != tag ||
        !element_size(rest_, 0, size, head, content)) {
      return false;
    }
    value = rest_.subspan(head, content);
    if (whole != nullptr) *whole = rest_.first(size);
    rest_ = rest_.subspan(size);
    return true;
  }

  // read_octets takes an OCTET STRING, or an implicitly tagged one when
  // |tag| is given: primitive, its content as it is; constructed, its
  // pieces joined in |scratch|.
  bool read_octets(Scratch& scratch, Bytes& value,
                   std::uint8_t tag = tag_octet_string) {
    if (peek() == tag) return read(tag, value);
    Bytes pieces;
    if (!read(tag | 0x20, pieces)) return false;
    scratch.join();
    if (!append_pieces(pieces, scratch, 1)) return false;
    value = scratch.joined();
    return true;
  }

  // enter reads an element with tag |tag| and returns a reader over its
  // content octets.
  std::optional<Der> enter(std::uint8_t tag) {
    Bytes value;
    if (!read(tag, value)) return std::nullopt;
    return Der(value);
  }

  // skip passes over the next element, whatever its tag.
  bool skip() {
    Bytes value;
    return !rest_.empty() && read(rest_[0], value);
  }

  // read_uint reads a non-negative INTEGER of at most 31 bits.
  bool read_uint(std::uint32_t& out) {
    Der saved = *this;
    Bytes value;
    if (!read(tag_integer, value) || value.empty() || value.size() > 4 ||
        (value[0] & 0x80) != 0 ||
        (value.size() > 1 && value[0] == 0 && (value[1] & 0x80) == 0)) {
      *this = saved;
      return false;
    }
    std::uint32_t n = 0;
    for (const std::uint8_t b : value) n = (n << 8) | b;
    out = n;
    return true;
  }

  // end_with_optional_null reads an optional NULL (algorithm parameters
  // that may be NULL or absent), then requires the end.
  bool end_with_optional_null() {
    Bytes value;
    if (peek() == tag_null && (!read(tag_null, value) || !value.empty())) {
      return false;
    }
    return empty();
  }

 private:
  // The pieces of a constructed OCTET STRING: OCTET STRINGs, themselves
  // primitive or constructed.
  static bool append_pieces(Bytes pieces, Scratch& scratch, int depth) {
    Der in(pieces);
    while (!in.empty()) {
      Bytes piece;
      if (in.read(tag_octet_string, piece)) {
        if (!scratch.append(piece)) return false;
      } else if (depth < max_ber_depth &&
                 in.read(tag_octet_string | 0x20, piece)) {
        if (!append_pieces(piece, scratch, depth + 1)) return false;
      } else {
        return false;
      }
    }
    return true;
  }

  Bytes rest_;
};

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
bool read_iterations(Der& in, std::uint32_t& iterations) {
  return in.read_uint(iterations) && iterations >= 1;
}

// The result of reading a part: ok, or why not.
using Status = Pkcs12Status;

// AlgorithmIdentifier of a DigestAlgorithm (MAC data).
Status read_digest_algorithm(Der& in, Digest& digest) {
  auto alg = in.enter(tag_sequence);
  Bytes oid;
  if (!alg || !alg->read(tag_oid, oid)) return Status::malformed;
  if (equal(oid, oid_sha1)) {
    digest = Digest::sha1;
  } else if (oid.size() == oid_nist.size() + 2 &&
             equal(oid.first(oid_nist.size()), oid_nist) &&
             oid[oid_nist.size()] == 2 && nist_digest(oid.back())) {
    digest = *nist_digest(oid.back());
  } else {
    return Status::unsupported;
  }
  return alg->end_with_optional_null() ? Status::ok : Status::malformed;
}

// PBES2-params (RFC 8018 A.4), PBKDF2 and a CBC cipher only.
Status read_pbes2(Der& params, Scratch& scratch, EncryptedSafe& safe) {
  auto kdf = params.enter(tag_sequence);
  Bytes oid;
  if (!kdf || !kdf->read(tag_oid, oid)) return Status::malformed;
  if (!equal(oid, oid_pbkdf2)) return Status::unsupported;
  auto kdf_params = kdf->enter(tag_sequence);
  if (!kdf_params || !kdf->empty()) return Status::malformed;
  // The salt may be an AlgorithmIdentifier ("otherSource"): none is used.
  if (kdf_params->peek() == tag_sequence) return Status::unsupported;
  if (!kdf_params->read_octets(scratch, safe.salt) ||
      !read_iterations(*kdf_params, safe.iterations)) {
    return Status::malformed;
  }
  if (safe.iterations > pkcs12_max_iterations) return Status::unsupported;
  safe.key_length = 0;
  if (kdf_params->peek() == tag_integer &&
      (!kdf_params->read_uint(safe.key_length) || safe.key_length == 0)) {
    return Status::malformed;
  }
  safe.prf = Digest::sha1;
  if (!kdf_params->empty()) {
    auto prf = kdf_params->enter(tag_sequence);
    Bytes prf_oid;
    if (!prf || !prf->read(tag_oid, prf_oid) || !kdf_params->empty()) {
      return Status::malformed;
    }
    const auto arc = last_arc(prf_oid, oid_rsadsi_hmac);
    if (!arc || *arc < 7 || *arc > 11) return Status::unsupported;
    constexpr std::array<Digest, 5> prfs{Digest::sha1, Digest::sha224,
                                         Digest::sha256, Digest::sha384,
                                         Digest::sha512};
    safe.prf = prfs[*arc - 7];
    if (!prf->end_with_optional_null()) return Status::malformed;
  }

  auto cipher = params.enter(tag_sequence);
  Bytes cipher_oid;
  if (!cipher || !cipher->read(tag_oid, cipher_oid) || !params.empty()) {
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
  if (!cipher->read_octets(scratch, safe.iv) || safe.iv.size() != iv_size ||
      !cipher->empty()) {
    return Status::malformed;
  }
  safe.cipher = Pkcs12Cipher::pbes2;
  return Status::ok;
}

// The contentEncryptionAlgorithm of an encrypted section.
Status read_encryption_algorithm(Der& in, Scratch& scratch,
                                 EncryptedSafe& safe) {
  auto alg = in.enter(tag_sequence);
  Bytes oid;
  if (!alg || !alg->read(tag_oid, oid)) return Status::malformed;
  auto params = alg->enter(tag_sequence);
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
  if (!params || !alg->empty() || !params->read_octets(scratch, safe.salt) ||
      !read_iterations(*params, safe.iterations) || !params->empty()) {
    return Status::malformed;
  }
  if (safe.iterations > pkcs12_max_iterations) return Status::unsupported;
  return Status::ok;
}

// ContentInfo of the AuthenticatedSafe: data or encryptedData.
Status read_section(Der& in, Scratch& scratch, Pkcs12Listener* listener) {
  auto info = in.enter(tag_sequence);
  Bytes type;
  if (!info || !info->read(tag_oid, type)) return Status::malformed;
  auto content = info->enter(tag_explicit0);
  if (!content || !info->empty()) return Status::malformed;
  if (equal(type, oid_data)) {
    Bytes safe_contents;
    if (!content->read_octets(scratch, safe_contents) || !content->empty()) {
      return Status::malformed;
    }
    if (listener != nullptr) listener->plain_safe(safe_contents);
    return Status::ok;
  }
  // envelopedData (public-key privacy) and anything else.
  if (!equal(type, oid_encrypted_data)) return Status::unsupported;

  auto encrypted = content->enter(tag_sequence);
  std::uint32_t version = 0;
  if (!encrypted || !content->empty() || !encrypted->read_uint(version)) {
    return Status::malformed;
  }
  auto eci = encrypted->enter(tag_sequence);
  Bytes eci_type;
  if (!eci || !eci->read(tag_oid, eci_type) || !equal(eci_type, oid_data)) {
    return Status::malformed;
  }
  EncryptedSafe safe{};
  if (const Status s = read_encryption_algorithm(*eci, scratch, safe);
      s != Status::ok) {
    return s;
  }
  if (!eci->read_octets(scratch, safe.ciphertext, tag_implicit0) ||
      !eci->empty()) {
    return Status::malformed;
  }
  // Unprotected attributes may follow; they say nothing needed here.
  if (encrypted->peek() == tag_explicit1 && !encrypted->skip()) {
    return Status::malformed;
  }
  if (!encrypted->empty()) return Status::malformed;
  if (listener != nullptr) listener->encrypted_safe(safe);
  return Status::ok;
}

// The whole PFX; calls |listener| only when it is given.
Status walk(Bytes file, std::span<std::uint8_t> buffer,
            Pkcs12Listener* listener) {
  Scratch scratch(buffer);
  Der top(file);
  auto pfx = top.enter(tag_sequence);
  std::uint32_t version = 0;
  if (!pfx || !pfx->read_uint(version) || version != 3) {
    return looks_like_pkcs12(file) ? Status::malformed : Status::not_pkcs12;
  }
  if (!top.empty()) return Status::malformed;
  auto auth_safe = pfx->enter(tag_sequence);
  Bytes type;
  if (!auth_safe || !auth_safe->read(tag_oid, type)) return Status::malformed;
  // Public-key integrity mode (signedData) is not read.
  if (!equal(type, oid_data)) return Status::unsupported;
  auto wrapper = auth_safe->enter(tag_explicit0);
  Bytes covered;
  if (!wrapper || !wrapper->read_octets(scratch, covered) ||
      !wrapper->empty() || !auth_safe->empty()) {
    return Status::malformed;
  }

  MacData mac{};
  const bool has_mac = !pfx->empty();
  if (has_mac) {
    auto mac_data = pfx->enter(tag_sequence);
    if (!mac_data || !pfx->empty()) return Status::malformed;
    auto digest_info = mac_data->enter(tag_sequence);
    if (!digest_info) return Status::malformed;
    if (const Status s = read_digest_algorithm(*digest_info, mac.digest);
        s != Status::ok) {
      return s;
    }
    if (!digest_info->read_octets(scratch, mac.mac) || !digest_info->empty() ||
        mac.mac.empty() || !mac_data->read_octets(scratch, mac.salt)) {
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

  Der safes(covered);
  auto sections = safes.enter(tag_sequence);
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
Status walk_bags(Bytes safe_contents, Scratch& scratch,
                 CertificateBagListener* listener, int depth) {
  Der top(safe_contents);
  auto bags = top.enter(tag_sequence);
  if (!bags || !top.empty()) return Status::malformed;
  while (!bags->empty()) {
    auto bag = bags->enter(tag_sequence);
    Bytes bag_id;
    if (!bag || !bag->read(tag_oid, bag_id)) return Status::malformed;
    auto value = bag->enter(tag_explicit0);
    if (!value) return Status::malformed;
    // Bag attributes (friendly name, local key id) are not needed.
    if (bag->peek() == tag_set && !bag->skip()) return Status::malformed;
    if (!bag->empty()) return Status::malformed;

    const auto arc = last_arc(bag_id, oid_bag_types);
    if (arc && *arc == bag_cert) {
      auto cert_bag = value->enter(tag_sequence);
      Bytes cert_type;
      if (!cert_bag || !value->empty() || !cert_bag->read(tag_oid, cert_type)) {
        return Status::malformed;
      }
      auto cert_value = cert_bag->enter(tag_explicit0);
      Bytes der;
      if (!cert_value || !cert_bag->empty() ||
          !cert_value->read_octets(scratch, der) || !cert_value->empty()) {
        return Status::malformed;
      }
      // SDSI certificates are passed over.
      if (equal(cert_type, oid_x509_certificate) && listener != nullptr) {
        listener->certificate(der);
      }
    } else if (arc && *arc == bag_safe_contents) {
      if (depth >= max_bag_depth) return Status::unsupported;
      Bytes nested;
      Bytes whole;
      if (!value->read(tag_sequence, nested, &whole) || !value->empty()) {
        return Status::malformed;
      }
      if (const Status s = walk_bags(whole, scratch, listener, depth + 1);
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
  // The lengths of the two sequences are only checked to be definite.
  if (prefix.size() < 2 || prefix[0] != tag_sequence) return false;
  std::size_t at = 1;
  const auto skip_length = [&](std::size_t& pos) {
    if (pos >= prefix.size()) return false;
    const std::uint8_t first = prefix[pos++];
    if (first <= 0x80) return true;  // short, or indefinite (BER)
    const std::size_t octets = first & 0x7f;
    if (octets > 3) return false;
    pos += octets;
    return pos <= prefix.size();
  };
  if (!skip_length(at)) return false;
  constexpr std::array<std::uint8_t, 3> version3{tag_integer, 1, 3};
  if (prefix.size() - at < version3.size() + 2 ||
      !equal(prefix.subspan(at, version3.size()), version3)) {
    return false;
  }
  at += version3.size();
  if (prefix[at++] != tag_sequence || !skip_length(at)) return false;
  // data (…07 01) or signedData (…07 02).
  if (prefix.size() - at < 2 + std::size(oid_data) || prefix[at] != tag_oid ||
      prefix[at + 1] != std::size(oid_data)) {
    return false;
  }
  const Bytes oid = prefix.subspan(at + 2, std::size(oid_data));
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
    Scratch checking(scratch);
    if (const Status s = walk_bags(safe_contents, checking, nullptr, 0);
        s != Status::ok) {
      return s;
    }
  }
  Scratch reading(scratch);
  return walk_bags(safe_contents, reading, &listener, 0);
}

}  // namespace recipscan::certs
