// SPDX-License-Identifier: MIT
// Little-endian numbers read from bytes, as compound files and Outlook
// property streams keep them, whatever the byte order of the machine. The
// caller sees that the bytes are there.
#ifndef RECIPSCAN_UNWRAP_LITTLE_ENDIAN_H
#define RECIPSCAN_UNWRAP_LITTLE_ENDIAN_H

#include <cstdint>

namespace recipscan::unwrap_detail {

inline std::uint16_t le16(const std::uint8_t* p) {
  return static_cast<std::uint16_t>(p[0] | (p[1] << 8));
}

inline std::uint32_t le32(const std::uint8_t* p) {
  return static_cast<std::uint32_t>(p[0]) |
         (static_cast<std::uint32_t>(p[1]) << 8) |
         (static_cast<std::uint32_t>(p[2]) << 16) |
         (static_cast<std::uint32_t>(p[3]) << 24);
}

inline std::uint64_t le64(const std::uint8_t* p) {
  return le32(p) | (static_cast<std::uint64_t>(le32(p + 4)) << 32);
}

}  // namespace recipscan::unwrap_detail

#endif  // RECIPSCAN_UNWRAP_LITTLE_ENDIAN_H
