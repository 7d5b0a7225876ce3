// SPDX-License-Identifier: MIT
// BER writing for the tests: TLV headers in definite and indefinite form,
// and small CMS messages around chosen bytes, written here apart from the
// walker that reads them.
#ifndef RECIPSCAN_TESTS_SUPPORT_BER_H
#define RECIPSCAN_TESTS_SUPPORT_BER_H

#include <cstddef>
#include <string>

namespace recipscan_test::ber {

// header is a TLV header: |tag|, then |length| in the shortest form.
inline std::string header(int tag, std::size_t length) {
  std::string h(1, static_cast<char>(tag));
  if (length < 0x80) return h + static_cast<char>(length);
  std::string bytes;
  for (std::size_t n = length; n > 0; n >>= 8) {
    bytes.insert(bytes.begin(), static_cast<char>(n & 0xFF));
  }
  return h + static_cast<char>(0x80 | bytes.size()) + bytes;
}

// tlv is |contents| under a definite-length header.
inline std::string tlv(int tag, const std::string& contents) {
  return header(tag, contents.size()) + contents;
}

// open is a header of indefinite length; eoc closes it.
inline std::string open(int tag) {
  return std::string(1, static_cast<char>(tag)) + '\x80';
}
inline const std::string eoc(2, '\0');

inline const std::string enveloped_oid =
    tlv(0x06, "\x2A\x86\x48\x86\xF7\x0D\x01\x07\x03");
inline const std::string signed_oid =
    tlv(0x06, "\x2A\x86\x48\x86\xF7\x0D\x01\x07\x02");
inline const std::string auth_enveloped_oid =
    tlv(0x06, "\x2A\x86\x48\x86\xF7\x0D\x01\x09\x10\x01\x17");
inline const std::string data_oid =
    tlv(0x06, "\x2A\x86\x48\x86\xF7\x0D\x01\x07\x01");
inline const std::string version = tlv(0x02, "\x01");
inline const std::string digests =
    tlv(0x31, tlv(0x30, tlv(0x06, "\x60\x86\x48")));

// enveloped is an enveloped-data message whose recipient infos hold
// |recipients| as they are.
inline std::string enveloped(const std::string& recipients) {
  return tlv(0x30, enveloped_oid +
                       tlv(0xA0, tlv(0x30, version + tlv(0x31, recipients))));
}

// signed_data is a signed-data message whose encapContentInfo's [0] holds
// |econtent| (the eContent TLV, as it is) and whose signer infos hold
// |signer| as it is; in indefinite lengths if |indefinite|.
inline std::string signed_data(const std::string& econtent,
                               const std::string& signer, bool indefinite) {
  const std::string signer_infos = tlv(0x31, tlv(0x30, version + signer));
  if (indefinite) {
    return open(0x30) + signed_oid + open(0xA0) + open(0x30) + version +
           digests + open(0x30) + data_oid + open(0xA0) + econtent + eoc + eoc +
           signer_infos + eoc + eoc + eoc;
  }
  return tlv(
      0x30,
      signed_oid +
          tlv(0xA0, tlv(0x30, version + digests +
                                  tlv(0x30, data_oid + tlv(0xA0, econtent)) +
                                  signer_infos)));
}

}  // namespace recipscan_test::ber

#endif  // RECIPSCAN_TESTS_SUPPORT_BER_H
