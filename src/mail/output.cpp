// SPDX-License-Identifier: MIT
#include "mail/output.h"

#include <algorithm>
#include <cstddef>

#include "der/name_text.h"
#include "util/bounded_builder.h"

namespace recipscan::mail {
namespace {

#ifdef _WIN32
// On Windows, paths reach append_json_string with wtf8 set, so an encoded surrogate in a file name
// is escaped as its own 16-bit unit. Elsewhere those three bytes count as invalid and become one
// escape per byte.
constexpr bool paths_are_wtf8 = true;
#else
constexpr bool paths_are_wtf8 = false;
#endif

// utf8_length returns the length of the valid UTF-8 sequence at the start
// of |text|, or 0 if it does not start with one. Encoded surrogates count as
// valid where |surrogates|.
std::size_t utf8_length(std::string_view text, bool surrogates) {
  // The bytes are read as unsigned so that the comparisons with 0x80 to 0xF4 below hold whether or
  // not char is signed.
  const auto byte = [&](std::size_t i) {
    return static_cast<unsigned char>(text[i]);
  };
  // The caller must pass a non-empty |text|: both callers loop only while text is not empty.
  const unsigned char lead = byte(0);
  if (lead < 0x80) return 1;
  std::size_t length = 0;
  unsigned char low = 0x80;
  unsigned char high = 0xBF;
  // 0xC0 and 0xC1 are refused as lead bytes because they could only start overlong two-byte forms;
  // 0xF5 and above are refused at the final else.
  if (lead >= 0xC2 && lead <= 0xDF) {
    length = 2;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    length = 3;
    // A second byte of at least 0xA0 after 0xE0 rules out overlong three-byte forms. A second byte
    // of at most 0x9F after 0xED rules out U+D800 to U+DFFF unless |surrogates| is set.
    if (lead == 0xE0) low = 0xA0;
    if (lead == 0xED && !surrogates) high = 0x9F;
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    length = 4;
    // After 0xF0 a second byte of at least 0x90 rules out overlong forms; after 0xF4 at most 0x8F
    // keeps the code point at or below U+10FFFF.
    if (lead == 0xF0) low = 0x90;
    if (lead == 0xF4) high = 0x8F;
  } else {
    return 0;
  }
  // A sequence cut off by the end of |text| is invalid. For example, "\xE2\x82" has size 2 but
  // needs 3, so its lead byte is handled alone as a bad byte.
  if (text.size() < length) return 0;
  if (byte(1) < low || byte(1) > high) return 0;
  // Bytes after the second only need to be continuation bytes, 0x80 to 0xBF; the special ranges
  // above apply to the second byte alone.
  for (std::size_t i = 2; i < length; ++i) {
    if (byte(i) < 0x80 || byte(i) > 0xBF) return 0;
  }
  return length;
}

constexpr char hex_digits[] = "0123456789abcdef";

void append_unit_escape(std::string& out, unsigned unit) {
  out += "\\u";
  for (int shift = 12; shift >= 0; shift -= 4) {
    out += hex_digits[(unit >> static_cast<unsigned>(shift)) & 0xFU];
  }
}

void append_field(std::string& out, const Message& message, Field field,
                  const char* name) {
  // Each field starts with ", ", so a caller must already have opened the object with a member. An
  // absent header is written as null, which tells it apart from a header that is present but
  // empty.
  out += ", \"";
  out += name;
  out += "\": ";
  if (message.has(field)) {
    append_json_string(out, message.get(field));
  } else {
    out += "null";
  }
}

// append_hex appends |bytes| as the report writes a serial: "00 C8", by
// der::hex_text, the one serial format, a piece at a time.
void append_hex(std::string& out, std::string_view bytes) {
  // A piece of 256 bytes gives at most 3 × 256 − 1 characters of hex with spaces, which fits the
  // builder. The space added between pieces makes the result match one call over all the bytes:
  // 300 bytes are written as 256 and then 44, joined by one space.
  constexpr std::size_t piece_size = 256;
  const der::Bytes all(reinterpret_cast<const std::uint8_t*>(bytes.data()),
                       bytes.size());
  for (std::size_t at = 0; at < all.size(); at += piece_size) {
    BoundedBuilder<3 * piece_size, char> piece;
    der::hex_text(all.subspan(at, std::min(piece_size, all.size() - at)),
                  piece);
    if (at > 0) out += ' ';
    out += piece.text();
  }
}

// The "other" id, and any value the switch does not name, ends up as "other".
std::string_view id_name(OtherId id) {
  switch (id) {
    case OtherId::issuer_serial:
      return "issuer-serial";
    case OtherId::key_id:
      return "key-id";
    case OtherId::password:
      return "password";
    case OtherId::shared_key:
      return "shared-key";
    case OtherId::other:
      break;
  }
  return "other";
}

// for_each_note calls |f| with the text of each note of |message|: the
// session's, in their order, then the certificate filter's.
template <typename F>
void for_each_note(const Message& message, F&& f) {
  // The session notes come first, in their order, then the filter's note, and that one only when
  // it is not empty.
  message.notes.for_each([&](Note note) { f(note_text(note)); });
  if (!message.cert_note.empty()) f(message.cert_note);
}

// recipients_note returns the note on why the list of recipients stopped,
// or "".
std::string_view recipients_note(const Message& message) {
  return recipients_note_text(message.notes);
}

void append_other_json(std::string& out, const Other& other) {
  out += R"({"id": ")";
  out += id_name(other.id);
  out += '"';
  // Each kind writes only the members that belong to it; a password adds nothing beyond its id.
  switch (other.id) {
    case OtherId::issuer_serial:
      out += R"(, "issuer": )";
      append_json_string(out, other.issuer);
      out += R"(, "serial": ")";
      append_hex(out, other.serial);
      out += R"(", "string": ")";
      out += other.string;  // an ASN.1 type name
      out += '"';
      if (!other.not_record.empty()) {
        out += R"(, "not_record": ")";
        out += other.not_record;  // fixed words, no quote
        out += '"';
      }
      break;
    case OtherId::key_id:
    case OtherId::shared_key:
      out += R"(, "key_id": ")";
      append_hex(out, other.key_id);
      out += '"';
      break;
    case OtherId::password:
      break;
    case OtherId::other:
      out += R"(, "oid": ")";
      out += other.oid;  // digits and dots
      out += '"';
      break;
  }
  // The two kinds that name a certificate always say whether they were
  // cut; the others only when they were.
  if (other.id == OtherId::issuer_serial || other.id == OtherId::key_id) {
    out += R"(, "cut": )";
    out += other.cut ? "true" : "false";
  } else if (other.cut) {
    out += R"(, "cut": true)";
  }
  out += '}';
}

// append_optional appends |text| as a JSON string, or null if it is empty.
void append_optional(std::string& out, std::string_view text) {
  // An empty name or address is written as null, so a reader cannot tell it from one that is
  // absent.
  if (text.empty()) {
    out += "null";
  } else {
    append_json_string(out, text);
  }
}

// append_signed_by_json appends a signer named by its certificate: the
// person, then the signer as the message names it.
void append_signed_by_json(std::string& out, const SignedBy& who) {
  out += R"({"name": )";
  append_optional(out, who.name);
  out += R"(, "email": )";
  append_optional(out, who.email);
  out += R"(, "id": ")";
  out += id_name(who.signer.id);
  out += '"';
  // Only key_id picks the key-identifier form; every other id is written by issuer and serial.
  if (who.signer.id == OtherId::key_id) {
    out += R"(, "key_id": ")";
    append_hex(out, who.signer.key_id);
    out += '"';
  } else {
    out += R"(, "issuer": )";
    append_json_string(out, who.signer.issuer);
    out += R"(, "serial": ")";
    append_hex(out, who.signer.serial);
    out += '"';
  }
  out += '}';
}

// append_other_text appends the line for |other|, in words, after
// |lead|.
void append_other_text(std::string& out, const Other& other,
                       std::string_view lead = "  ") {
  // |lead| defaults to two spaces of indentation; signer lines pass "  signer " in its place.
  out += lead;
  switch (other.id) {
    case OtherId::issuer_serial:
      out += "issuer \"";
      append_text(out, other.issuer);
      out += "\" (";
      out += other.string;
      out += "), serial ";
      append_hex(out, other.serial);
      break;
    case OtherId::key_id:
      out += "key identifier ";
      append_hex(out, other.key_id);
      break;
    case OtherId::password:
      out += "a password";
      break;
    case OtherId::shared_key:
      out += "a shared key ";
      append_hex(out, other.key_id);
      break;
    case OtherId::other:
      out += "a recipient of type ";
      out += other.oid;
      break;
  }
  if (other.cut) out += " (cut short)";
  out += '\n';
}

}  // namespace

void append_json_string(std::string& out, std::string_view text, bool wtf8) {
  out += '"';
  while (!text.empty()) {
    const auto c = static_cast<unsigned char>(text[0]);
    std::size_t length = utf8_length(text, wtf8);
    if (length == 0) {
      // Only a bad byte takes this branch, and it consumes that one byte, so a truncated sequence
      // yields one escape per byte.
      append_unit_escape(out, 0xDC00U + c);
      length = 1;
    } else if (length == 3 && c == 0xED &&
               static_cast<unsigned char>(text[1]) >= 0xA0) {
      // An encoded surrogate (WTF-8): its own unit.
      append_unit_escape(
          out, 0xD000U |
                   (static_cast<unsigned>(static_cast<unsigned char>(text[1]) &
                                          0x3FU)
                    << 6U) |
                   (static_cast<unsigned char>(text[2]) & 0x3FU));
    } else if (c == '"' || c == '\\') {
      // The quote and the backslash are the only printable characters JSON requires to be escaped.
      out += '\\';
      out += static_cast<char>(c);
    } else if (c == '\n') {
      out += "\\n";
    } else if (c == '\t') {
      out += "\\t";
    } else if (c == '\r') {
      out += "\\r";
    } else if (c < 0x20) {
      append_unit_escape(out, c);
    } else {
      out.append(text.data(), length);
    }
    text.remove_prefix(length);
  }
  out += '"';
}

void append_text(std::string& out, std::string_view text) {
  while (!text.empty()) {
    const auto c = static_cast<unsigned char>(text[0]);
    std::size_t length = utf8_length(text, false);
    // C1 controls U+0080 to U+009F are encoded as C2 80 to C2 9F, so a two-byte sequence led by
    // 0xC2 with a second byte below 0xA0 is one of them.
    const bool c1 =
        length == 2 && c == 0xC2 && static_cast<unsigned char>(text[1]) < 0xA0;
    // A bad byte becomes one '?' and consumes one byte, while a valid C1 character becomes one '?'
    // for both of its bytes. Surrogates are never accepted here.
    if (length == 0) {
      out += '?';
      length = 1;
    } else if (c < 0x20 || c == 0x7F || c1) {
      out += '?';
    } else {
      out.append(text.data(), length);
    }
    text.remove_prefix(length);
  }
}

void append_message(std::string& out, bool json, std::string_view path,
                    std::uint32_t number, const Message& message) {
  // A message with a location, such as one read over IMAP, is reported under that location instead
  // of |path|, and its JSON kind becomes "imap".
  if (!message.location.empty()) path = message.location;
  if (json) {
    out += "{\"path\": ";
    append_json_string(out, path, paths_are_wtf8);
    out += ", \"message\": ";
    out += std::to_string(number);
    out += R"(, "kind": ")";
    out += message.location.empty() ? kind_name(message.kind) : "imap";
    out += R"(", "verdict": ")";
    out += verdict_name(message.verdict);
    out += '"';
    append_field(out, message, Field::from, "from");
    append_field(out, message, Field::to, "to");
    append_field(out, message, Field::subject, "subject");
    append_field(out, message, Field::date, "date");
    append_field(out, message, Field::message_id, "message_id");
    // The records, others and notes arrays are always present, even when empty. The signers,
    // signed_by and prefers arrays appear only when non-empty, and each omitted count only when it
    // is non-zero.
    out += ", \"records\": [";
    bool first = true;
    for (const Record& record : message.records) {
      if (!first) out += ", ";
      first = false;
      out += "{\"name\": ";
      append_json_string(out, record.name);
      out += R"(, "serial": ")";
      out += record.serial;  // hex digits and spaces only
      out += R"(", "role": ")";
      out += record.role == Role::signer ? "signer" : "recipient";
      out += R"(", "cut": )";
      out += record.cut ? "true" : "false";
      out += '}';
    }
    out += ']';
    if (message.omitted_records != 0) {
      out += ", \"records_omitted\": ";
      out += std::to_string(message.omitted_records);
    }
    out += ", \"others\": [";
    first = true;
    for (const Other& other : message.others) {
      if (!first) out += ", ";
      first = false;
      append_other_json(out, other);
    }
    out += ']';
    if (message.omitted_others != 0) {
      out += ", \"others_omitted\": ";
      out += std::to_string(message.omitted_others);
    }
    out += ", \"notes\": [";
    first = true;
    for_each_note(message, [&](std::string_view note) {
      if (!first) out += ", ";
      first = false;
      append_json_string(out, note);
    });
    out += ']';
    if (const std::string_view note = recipients_note(message); !note.empty()) {
      out += ", \"recipients_note\": ";
      append_json_string(out, note);
    }
    if (!message.signers.empty()) {
      out += ", \"signers\": [";
      first = true;
      for (const Other& signer : message.signers) {
        if (!first) out += ", ";
        first = false;
        append_other_json(out, signer);
      }
      out += ']';
    }
    if (message.omitted_signers != 0) {
      out += ", \"signers_omitted\": ";
      out += std::to_string(message.omitted_signers);
    }
    if (!message.signed_by.empty()) {
      out += ", \"signed_by\": [";
      first = true;
      for (const SignedBy& who : message.signed_by) {
        if (!first) out += ", ";
        first = false;
        append_signed_by_json(out, who);
      }
      out += ']';
    }
    if (message.omitted_signed_by != 0) {
      out += ", \"signed_by_omitted\": ";
      out += std::to_string(message.omitted_signed_by);
    }
    if (!message.prefers.empty()) {
      out += ", \"prefers\": [";
      first = true;
      for (const Other& certificate : message.prefers) {
        if (!first) out += ", ";
        first = false;
        append_other_json(out, certificate);
      }
      out += ']';
    }
    if (message.omitted_prefers != 0) {
      out += ", \"prefers_omitted\": ";
      out += std::to_string(message.omitted_prefers);
    }
    // Each message ends in "}\n", so every object is on a line of its own.
    out += "}\n";
    return;
  }
  append_text(out, path);
  // The message number is added to the path line only for mbox input.
  if (message.kind == InputKind::mbox) {
    out += ", message ";
    out += std::to_string(number);
  }
  out += '\n';
  // Text shows From, Date and Subject in that order, each only when present; To and the message id
  // appear only in JSON.
  const struct {
    Field field;
    const char* label;
  } shown[] = {{Field::from, "From: "},
               {Field::date, "Date: "},
               {Field::subject, "Subject: "}};
  for (const auto& item : shown) {
    if (!message.has(item.field)) continue;
    out += item.label;
    append_text(out, message.get(item.field));
    out += '\n';
  }
  // Each record as the console tool prints it, so that grep -Fx finds a
  // certificate's line; a signer's line is marked in front.
  for (const Record& record : message.records) {
    if (record.role == Role::signer) out += "signer ";
    out += '"';
    out += record.name;
    // The three spaces and the space before the newline belong to the line, because grep -Fx
    // compares the whole line.
    out += "\"   ";
    out += record.serial;
    out += " \n";
  }
  // A count of records left out follows the listed ones, so the reader sees that the list is not
  // complete.
  if (message.omitted_records != 0) {
    out += "(";
    out += std::to_string(message.omitted_records);
    out += " more records)\n";
  }
  // The other recipients after the records, in words, indented so that
  // they never pass for a report line.
  for (const Other& other : message.others) append_other_text(out, other);
  if (message.omitted_others != 0) {
    out += "  (";
    out += std::to_string(message.omitted_others);
    out += " more recipients)\n";
  }
  // The notes, each in brackets on a line of its own.
  for_each_note(message, [&](std::string_view note) {
    out += "  (";
    append_text(out, note);
    out += ")\n";
  });
  // Each signer line uses the same words as the others above, with "signer" in the indent.
  for (const Other& signer : message.signers) {
    append_other_text(out, signer, "  signer ");
  }
  if (message.omitted_signers != 0) {
    out += "  (";
    out += std::to_string(message.omitted_signers);
    out += " more signers)\n";
  }
  // Who signed, where the message carries the certificate: the person,
  // quoted as the issuers are, the address in angle brackets, and the
  // signer's serial or key identifier, which the lines above name it by.
  for (const SignedBy& who : message.signed_by) {
    out += "  signed by";
    if (!who.name.empty()) {
      out += " \"";
      append_text(out, who.name);
      out += '"';
    }
    if (!who.email.empty()) {
      out += " <";
      append_text(out, who.email);
      out += '>';
    }
    // Only key_id picks the key identifier; every other id shows the serial.
    if (who.signer.id == OtherId::key_id) {
      out += " (key identifier ";
      append_hex(out, who.signer.key_id);
    } else {
      out += " (serial ";
      append_hex(out, who.signer.serial);
    }
    out += ")\n";
  }
  if (message.omitted_signed_by != 0) {
    out += "  (";
    out += std::to_string(message.omitted_signed_by);
    out += " more signers named)\n";
  }
  // A preferred certificate is named by its key identifier or, for any other id, by issuer and
  // serial, marked when cut short.
  for (const Other& certificate : message.prefers) {
    out += "  prefers replies encrypted for ";
    if (certificate.id == OtherId::key_id) {
      out += "key identifier ";
      append_hex(out, certificate.key_id);
    } else {
      out += "issuer \"";
      append_text(out, certificate.issuer);
      out += "\", serial ";
      append_hex(out, certificate.serial);
    }
    if (certificate.cut) out += " (cut short)";
    out += '\n';
  }
  if (message.omitted_prefers != 0) {
    out += "  (";
    out += std::to_string(message.omitted_prefers);
    out += " more preferred certificates)\n";
  }
  // The blank line separates one message from the next in text output.
  out += '\n';
}

void append_error(std::string& out, bool json, std::string_view path,
                  std::string_view what) {
  // In JSON an error is an object line of its own, with path and error members, like a message
  // line.
  if (json) {
    out += "{\"path\": ";
    append_json_string(out, path, paths_are_wtf8);
    out += ", \"error\": ";
    append_json_string(out, what);
    out += "}\n";
    return;
  }
  // The text line names the program and the path, and both path and message pass through
  // append_text, so a control character becomes '?'.
  out += "recipscan-mail: ";
  append_text(out, path);
  out += ": ";
  append_text(out, what);
  out += '\n';
}

}  // namespace recipscan::mail
