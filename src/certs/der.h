// SPDX-License-Identifier: MIT
// What the certificate and PKCS #12 readers share of DER: a run of bytes, the
// universal tags both read, and comparing two runs. Each reader walks its own
// structures with its own rules (strict DER for certificates, the BER that
// PKCS #12 writers use for backups).
#ifndef RECIPSCAN_CERTS_DER_H
#define RECIPSCAN_CERTS_DER_H

#include <algorithm>
#include <cstdint>
#include <span>

namespace recipscan::certs::der {

using Bytes = std::span<const std::uint8_t>;

inline constexpr std::uint8_t tag_integer = 0x02;
inline constexpr std::uint8_t tag_octet_string = 0x04;
inline constexpr std::uint8_t tag_oid = 0x06;
inline constexpr std::uint8_t tag_sequence = 0x30;
inline constexpr std::uint8_t tag_set = 0x31;

// equal reports whether |a| and |b| hold the same bytes.
inline bool equal(Bytes a, Bytes b) {
  return std::equal(a.begin(), a.end(), b.begin(), b.end());
}

}  // namespace recipscan::certs::der

#endif  // RECIPSCAN_CERTS_DER_H
