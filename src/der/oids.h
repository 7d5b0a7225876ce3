// SPDX-License-Identifier: MIT
// The object identifiers of the PKCS #7 / CMS content types, as the contents
// of their DER OBJECT IDENTIFIER (tag and length left out), for every reader
// that tells a content's type: the certificate bundles, PKCS #12, the file
// kind sniffer and the CMS walker.
#ifndef RECIPSCAN_DER_OIDS_H
#define RECIPSCAN_DER_OIDS_H

#include <cstdint>

namespace recipscan::der {

// 1.2.840.113549.1.7.1, data.
inline constexpr std::uint8_t oid_data[] = {0x2A, 0x86, 0x48, 0x86, 0xF7,
                                            0x0D, 0x01, 0x07, 0x01};
// 1.2.840.113549.1.7.2, signed-data.
inline constexpr std::uint8_t oid_signed_data[] = {0x2A, 0x86, 0x48, 0x86, 0xF7,
                                                   0x0D, 0x01, 0x07, 0x02};
// 1.2.840.113549.1.7.3, enveloped-data.
inline constexpr std::uint8_t oid_enveloped_data[] = {
    0x2A, 0x86, 0x48, 0x86, 0xF7, 0x0D, 0x01, 0x07, 0x03};
// 1.2.840.113549.1.7.6, encrypted-data.
inline constexpr std::uint8_t oid_encrypted_data[] = {
    0x2A, 0x86, 0x48, 0x86, 0xF7, 0x0D, 0x01, 0x07, 0x06};
// 1.2.840.113549.1.9.16.1.23, authenticated-enveloped-data.
inline constexpr std::uint8_t oid_auth_enveloped_data[] = {
    0x2A, 0x86, 0x48, 0x86, 0xF7, 0x0D, 0x01, 0x09, 0x10, 0x01, 0x17};

// 1.2.840.113549.1.9.16.1.2, authenticated-data.
inline constexpr std::uint8_t oid_auth_data[] = {
    0x2A, 0x86, 0x48, 0x86, 0xF7, 0x0D, 0x01, 0x09, 0x10, 0x01, 0x02};

}  // namespace recipscan::der

#endif  // RECIPSCAN_DER_OIDS_H
