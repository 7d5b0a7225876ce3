// SPDX-License-Identifier: MIT
// The record rule: which recipients the console tool's scanner reports as a
// record, a name and a serial. A record is an issuer whose name's last
// value is a PrintableString of 1 to 79 bytes, each 0x20 to 0x7E (the
// scanner looks for the string's one-byte length), right before a serial,
// an INTEGER of 1 to 20 bytes (RFC 5280 caps serials at 20 octets). Every
// other recipient is named another way (session/recipient_info.h). Every
// reader that asks whether a name or a serial can be a record asks here.
#ifndef RECIPSCAN_DER_RECORD_RULE_H
#define RECIPSCAN_DER_RECORD_RULE_H

#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>

#include "der/cursor.h"
#include "der/name_text.h"

namespace recipscan::der {

inline constexpr std::size_t record_name_max = 79;
inline constexpr std::size_t record_serial_max = 20;
// The tag of the name value a record has: PrintableString.
inline constexpr std::uint8_t record_name_tag = 0x13;

// Why a name and a serial are not a record, from the name outwards.
enum class RecordFault : std::uint8_t {
  none,
  name_type,      // the last value is not a PrintableString
  name_length,    // it is empty or longer than record_name_max bytes
  name_bytes,     // it holds a byte outside 0x20 to 0x7E
  serial_length,  // the serial is empty or longer than record_serial_max
  // The last value's length is not in one byte, as the scanner reads it
  // (BER allows more); the name has no last value at all.
  name_encoding,
  no_name,
};

// record_fault tells whether the name value of tag |tag| and contents
// |name| and the serial of contents |serial| make a record, and if not,
// why (the first fault, in the order of RecordFault).
inline RecordFault record_fault(std::uint8_t tag,
                                std::span<const std::uint8_t> name,
                                std::span<const std::uint8_t> serial) {
  if (tag != record_name_tag) return RecordFault::name_type;
  if (name.empty() || name.size() > record_name_max) {
    return RecordFault::name_length;
  }
  for (const std::uint8_t b : name) {
    if (b < 0x20 || b > 0x7E) return RecordFault::name_bytes;
  }
  if (serial.empty() || serial.size() > record_serial_max) {
    return RecordFault::serial_length;
  }
  return RecordFault::none;
}

// record_fault_of tells the same of an issuer given as its whole Name
// element |name| (read as BER) and its serial's contents |serial|, as a
// message names a recipient.
inline RecordFault record_fault_of(Bytes name, Bytes serial) {
  Cursor value(last_value(name, Rules::ber));
  Element last;
  if (!value.next(last, Rules::ber)) return RecordFault::no_name;
  const RecordFault fault = record_fault(last.tag, last.contents, serial);
  if (fault == RecordFault::none &&
      last.whole.size() != last.contents.size() + 2) {
    return RecordFault::name_encoding;
  }
  return fault;
}

// record_fault_text gives |fault| in words, as the end of a sentence
// ("its serial is longer than 20 bytes"), or "" for none.
inline std::string_view record_fault_text(RecordFault fault) {
  switch (fault) {
    case RecordFault::none:
      return "";
    case RecordFault::name_type:
      return "its issuer's name does not end in a PrintableString";
    case RecordFault::name_length:
      return "its issuer's name ends in a value not 1 to 79 bytes long";
    case RecordFault::name_bytes:
      return "its issuer's name ends in a value with a byte outside "
             "0x20 to 0x7E";
    case RecordFault::name_encoding:
      return "its issuer's name ends in a value whose length is not written "
             "in one byte";
    case RecordFault::no_name:
      return "its issuer's name is empty";
    case RecordFault::serial_length:
      break;
  }
  return "its serial is not 1 to 20 bytes long";
}

}  // namespace recipscan::der

#endif  // RECIPSCAN_DER_RECORD_RULE_H
