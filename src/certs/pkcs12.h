// SPDX-License-Identifier: MIT
// PKCS #12 files (.p12, .pfx: RFC 7292), read as far as their certificates
// need. read_pkcs12 walks a whole file held in memory, read as BER, and
// hands on each section of its AuthenticatedSafe: a plain one's SafeContents,
// or an encrypted one's algorithm, parameters and ciphertext, and then the
// MAC data with the bytes the MAC covers. Decrypting, and checking the MAC,
// are the caller's (the browser page does both with the password it asks
// for). read_safe_contents then reads a decrypted SafeContents and hands on
// the DER of each X.509 certificate bag; every other bag, the shrouded
// private key above all, is passed over unread.
//
// It reads DER, and the BER some writers use (NSS's pk12util writes
// indefinite lengths and constructed OCTET STRINGs). What it hands on are
// views into the caller's bytes, or into the caller's scratch buffer where a
// constructed string's pieces had to be joined: nothing is allocated, the
// nesting is bounded, and a file larger than pkcs12_max_size is refused
// rather than read. A malformed file is an error, never a crash.
#ifndef RECIPSCAN_CERTS_PKCS12_H
#define RECIPSCAN_CERTS_PKCS12_H

#include <cstddef>
#include <cstdint>
#include <span>

namespace recipscan::certs {

// The largest file read_pkcs12 reads: a backup of a few certificates and a
// key is a few kilobytes, of a whole chain some tens.
inline constexpr std::size_t pkcs12_max_size = std::size_t{256} << 10;

// The most iterations of a key derivation accepted: real files use 1 to
// 600,000 (NSS), and the page runs the PKCS #12 derivation on its main
// thread, where 2 million SHA-256 rounds take some seconds. More is
// unsupported.
inline constexpr std::uint32_t pkcs12_max_iterations = 2'000'000;

enum class Pkcs12Status : std::uint8_t {
  ok,
  not_pkcs12,   // it does not begin as a PKCS #12 file
  too_large,    // larger than pkcs12_max_size
  malformed,    // it begins as one, but breaks the DER or the structure
  unsupported,  // well formed, but protected in a way not read here (public-
                // key integrity or privacy, an unknown cipher or digest)
};

enum class Digest : std::uint8_t { sha1, sha224, sha256, sha384, sha512 };

// How an encrypted section is encrypted.
enum class Pkcs12Cipher : std::uint8_t {
  pbes2,         // PBKDF2 with HMAC (prf), then pbes2_cipher (RFC 8018)
  sha1_3des,     // pbeWithSHAAnd3-KeyTripleDES-CBC, PKCS #12 key derivation
  sha1_rc2_128,  // pbeWithSHAAnd128BitRC2-CBC
  sha1_rc2_40,   // pbeWithSHAAnd40BitRC2-CBC
};

enum class Pbes2Cipher : std::uint8_t {
  aes128_cbc,
  aes192_cbc,
  aes256_cbc,
  des_ede3_cbc,
};

// An encryptedData section of the AuthenticatedSafe.
struct EncryptedSafe {
  Pkcs12Cipher cipher;
  std::span<const std::uint8_t> salt;
  std::uint32_t iterations;  // 1 to pkcs12_max_iterations
  // PBES2 only: the PBKDF2 pseudo-random function's digest, the cipher, the
  // key length the parameters give (0 when they give none) and the IV.
  Digest prf;
  Pbes2Cipher pbes2_cipher;
  std::uint32_t key_length;
  std::span<const std::uint8_t> iv;
  std::span<const std::uint8_t> ciphertext;
};

// The file's password-based MAC (RFC 7292 appendix B key, HMAC).
struct MacData {
  Digest digest;
  std::span<const std::uint8_t> mac;
  std::span<const std::uint8_t> salt;
  std::uint32_t iterations;  // 1 when the file leaves it out
  // The bytes the MAC covers: the content octets of the AuthenticatedSafe.
  std::span<const std::uint8_t> covered;
};

class Pkcs12Listener {
 public:
  virtual ~Pkcs12Listener() = default;
  // plain_safe is called for a data section, with its SafeContents.
  virtual void plain_safe(std::span<const std::uint8_t> safe_contents) = 0;
  // encrypted_safe is called for an encryptedData section.
  virtual void encrypted_safe(const EncryptedSafe& safe) = 0;
  // mac is called once, after the sections, when the file has a MAC.
  virtual void mac(const MacData& mac) = 0;
};

class CertificateBagListener {
 public:
  virtual ~CertificateBagListener() = default;
  // certificate is called with the DER of each X.509 certificate bag.
  virtual void certificate(std::span<const std::uint8_t> der) = 0;
};

// looks_like_pkcs12 returns true when |prefix|, the first bytes of a file
// (at least 32 of them, or the whole file), begins as a PKCS #12 file does.
// It reads only the outer headers, so a file too large to read can be named.
bool looks_like_pkcs12(std::span<const std::uint8_t> prefix);

// read_pkcs12 reads the whole PKCS #12 file |file|, of at most
// pkcs12_max_size bytes, joining constructed strings in |scratch|, which
// must hold at least 2 * file.size() bytes (too_large otherwise). When it
// returns ok, it has called |listener| for each section in order, then for
// the MAC data; otherwise it has called nothing. Every span handed on points
// into |file| or |scratch|, and stays valid while both do.
Pkcs12Status read_pkcs12(std::span<const std::uint8_t> file,
                         std::span<std::uint8_t> scratch,
                         Pkcs12Listener& listener);

// read_safe_contents reads the SafeContents |safe_contents| (a plain
// section's, or an encrypted one's after decryption, padding removed). When
// it returns ok, it has called |listener| for each certificate bag, those in
// nested SafeContents bags included, in order; otherwise nothing. A
// well-formed SafeContents without certificates is ok. |scratch| must hold
// at least safe_contents.size() bytes; the DER handed on points into
// |safe_contents| or |scratch|.
Pkcs12Status read_safe_contents(std::span<const std::uint8_t> safe_contents,
                                std::span<std::uint8_t> scratch,
                                CertificateBagListener& listener);

}  // namespace recipscan::certs

#endif  // RECIPSCAN_CERTS_PKCS12_H
