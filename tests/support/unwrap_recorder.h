// SPDX-License-Identifier: MIT
// Records what an Unwrapper reports, as text that runs over differently split
// input can be compared by, and checks the order of calls its listener
// contract promises. Consecutive part_data calls are joined: how the bytes
// of a part are divided among calls is free.
#ifndef RECIPSCAN_TESTS_SUPPORT_UNWRAP_RECORDER_H
#define RECIPSCAN_TESTS_SUPPORT_UNWRAP_RECORDER_H

#include <cctype>
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "scan_harness.h"
#include "unwrap/unwrap.h"

namespace recipscan_test {

using recipscan::FileType;
using recipscan::HeaderField;
using recipscan::InputKind;
using recipscan::PartDamage;

using recipscan::file_type_name;
using recipscan::kind_name;

inline const char* field_name(HeaderField field) {
  switch (field) {
    case HeaderField::from:
      return "From";
    case HeaderField::to:
      return "To";
    case HeaderField::subject:
      return "Subject";
    case HeaderField::date:
      return "Date";
    case HeaderField::message_id:
      return "Message-ID";
  }
  return "?";
}

// param_name makes a test name of the description |what|.
inline std::string param_name(const char* what) {
  std::string name;
  for (const char* p = what; *p != '\0'; ++p) {
    name += std::isalnum(static_cast<unsigned char>(*p)) != 0 ? *p : '_';
  }
  return name;
}

// sized gives |bytes| after their size, so that any bytes can stand in the
// recorded text without breaking its lines.
inline std::string sized(std::string_view bytes) {
  return std::to_string(bytes.size()) + " " + std::string(bytes);
}

// printable shows |bytes| with everything but printable ASCII escaped.
inline std::string printable(std::string_view bytes) {
  static const char hex[] = "0123456789ABCDEF";
  std::string s;
  for (char ch : bytes) {
    const auto c = static_cast<unsigned char>(ch);
    if (c >= 0x20 && c < 0x7F && c != '\\') {
      s += ch;
    } else {
      s += "\\x";
      s += hex[c >> 4];
      s += hex[c & 15];
    }
  }
  return s;
}

// One part: its bytes and what was wrong with it.
struct Part {
  // cppcheck-suppress noExplicitConstructor
  Part(std::string b, bool damaged = false, bool cut = false)  // NOLINT
      : bytes(std::move(b)), encoding(damaged), unterminated(cut) {}
  // cppcheck-suppress noExplicitConstructor
  Part(const char* b) : bytes(b) {}  // NOLINT(google-explicit-constructor)
  bool operator==(const Part&) const = default;

  std::string bytes;
  bool encoding = false;
  bool unterminated = false;
};

// damaged is a part whose base64 was damaged; cut one the input ended in.
inline Part damaged(std::string bytes) { return {std::move(bytes), true}; }
inline Part cut(std::string bytes, bool damaged = false) {
  return {std::move(bytes), damaged, true};
}

using Headers = std::vector<std::pair<HeaderField, std::string>>;

// A mail enclosed in a message, announced before part |before_part|.
struct Enclosed {
  std::size_t before_part;
  Headers headers;
};

// One message as the tests expect it: its headers in the order reported,
// then its parts, and the enclosed mails announced among them.
struct MessageEvents {
  // cppcheck-suppress noExplicitConstructor
  MessageEvents(Headers h = {}, std::vector<Part> p = {},  // NOLINT
                std::vector<Enclosed> e = {},
                std::vector<recipscan::Unread> u = {})
      : headers(std::move(h)),
        parts(std::move(p)),
        enclosed(std::move(e)),
        unread(std::move(u)) {}

  Headers headers;
  std::vector<Part> parts;
  std::vector<Enclosed> enclosed;
  std::vector<recipscan::Unread> unread;  // what was passed over, in order
};

inline std::string unread_line(recipscan::Unread what) {
  return what == recipscan::Unread::too_deep ? "  unread: too deep\n"
                                             : "  unread: boundary\n";
}

inline std::string header_line(const char* indent, HeaderField field,
                               std::string_view value) {
  return std::string(indent) + field_name(field) + ": " + sized(value) + "\n";
}

inline std::string part_line(const Part& part) {
  return "  part " + sized(part.bytes) + (part.encoding ? " [damaged]" : "") +
         (part.unterminated ? " [unterminated]" : "") + "\n";
}

inline std::string kind_line(InputKind kind, FileType what) {
  std::string s = std::string("kind ") + kind_name(kind);
  if (kind == InputKind::other) s += std::string(" ") + file_type_name(what);
  return s + "\n";
}

// render gives the text the Recorder keeps for |kind| and |messages|,
// numbered from 1.
inline std::string render(InputKind kind,
                          const std::vector<MessageEvents>& messages,
                          FileType what = FileType::unknown) {
  std::string s = kind_line(kind, what);
  std::uint32_t number = 0;
  for (const auto& m : messages) {
    s += "message " + std::to_string(++number) + "\n";
    for (const auto& [field, value] : m.headers) {
      s += header_line("  ", field, value);
    }
    for (std::size_t i = 0; i <= m.parts.size(); ++i) {
      for (const Enclosed& e : m.enclosed) {
        if (e.before_part != i) continue;
        s += "  enclosed\n";
        for (const auto& [field, value] : e.headers) {
          s += header_line("    ", field, value);
        }
      }
      if (i < m.parts.size()) s += part_line(m.parts[i]);
    }
    for (const recipscan::Unread u : m.unread) s += unread_line(u);
    s += "end\n";
  }
  return s;
}

class Recorder final : public recipscan::UnwrapListener {
 public:
  void kind(InputKind kind, FileType what) override {
    if (kind_seen_) fault("kind is not the first call");
    if (what != FileType::unknown && kind != InputKind::other) {
      fault("a file type with a message kind");
    }
    kind_seen_ = true;
    kind_ = kind;
    what_ = what;
    text_ += kind_line(kind, what);
  }
  void message_begin(std::uint32_t number) override {
    if (!kind_seen_) fault("message before kind");
    // A .msg file's message comes from the MsgReader, the others' from the
    // unwrapper; certificates and other files hold none.
    if (kind_ > InputKind::msg) fault("message in a file that is not one");
    if (in_message_) fault("message inside a message");
    if (number != messages_ + 1) fault("message numbers skip");
    in_message_ = true;
    had_part_ = false;
    in_enclosed_ = false;
    fields_ = 0;
    messages_ = number;
    messages.emplace_back();
    text_ += "message " + std::to_string(number) + "\n";
  }
  void header(HeaderField field, std::string_view value) override {
    if (!in_message_ || had_part_ || had_enclosed_in_message()) {
      fault("header outside a message's head");
    }
    const unsigned bit = 1u << static_cast<unsigned>(field);
    if ((fields_ & bit) != 0) fault("header field reported twice");
    fields_ |= bit;
    if (!messages.empty()) {
      messages.back().headers.emplace_back(field, std::string(value));
    }
    text_ += header_line("  ", field, value);
  }
  void enclosed_begin() override {
    if (!in_message_ || in_part_) fault("enclosed mail outside a message");
    in_enclosed_ = true;
    enclosed_fields_ = 0;
    if (!messages.empty()) {
      messages.back().enclosed.push_back({messages.back().parts.size(), {}});
    }
    text_ += "  enclosed\n";
  }
  void enclosed_header(HeaderField field, std::string_view value) override {
    if (!in_enclosed_ || in_part_) fault("enclosed header out of place");
    const unsigned bit = 1u << static_cast<unsigned>(field);
    if ((enclosed_fields_ & bit) != 0) fault("enclosed field reported twice");
    enclosed_fields_ |= bit;
    if (!messages.empty() && !messages.back().enclosed.empty()) {
      messages.back().enclosed.back().headers.emplace_back(field,
                                                           std::string(value));
    }
    text_ += header_line("    ", field, value);
  }
  void part_begin() override {
    if (!in_message_ || in_part_) fault("part outside a message");
    in_part_ = true;
    had_part_ = true;
    in_enclosed_ = false;
    if (!messages.empty()) messages.back().parts.emplace_back("");
  }
  void part_data(const std::uint8_t* data, std::size_t size) override {
    if (!in_part_) fault("data outside a part");
    if (size == 0) fault("empty part_data");
    if (!messages.empty() && !messages.back().parts.empty()) {
      messages.back().parts.back().bytes.append(
          reinterpret_cast<const char*>(data), size);
    }
  }
  void part_end(PartDamage damage) override {
    if (!in_part_) fault("part_end outside a part");
    in_part_ = false;
    if (!messages.empty() && !messages.back().parts.empty()) {
      Part& part = messages.back().parts.back();
      part.encoding = damage.encoding;
      part.unterminated = damage.unterminated;
      text_ += part_line(part);
    }
  }
  void message_end() override {
    if (!in_message_ || in_part_) fault("message_end out of place");
    in_message_ = false;
    if (!messages.empty()) {
      for (const recipscan::Unread u : messages.back().unread) {
        text_ += unread_line(u);
      }
    }
    text_ += "end\n";
  }
  void unread(recipscan::Unread what) override {
    if (!in_message_) fault("unread outside a message");
    if (!messages.empty()) messages.back().unread.push_back(what);
  }

  // text returns the events so far, and any fault in the order of calls.
  std::string text() const { return text_ + faults(); }

  // faults returns the faults in the order of calls, one a line.
  std::string faults() const {
    return faults_ +
           (in_message_ || in_part_ ? "FAULT: input left open\n" : "");
  }
  InputKind input_kind() const { return kind_; }
  FileType file_type() const { return what_; }

  std::vector<MessageEvents> messages;

 private:
  void fault(const char* what) {
    faults_ += std::string("FAULT: ") + what + "\n";
  }

  bool had_enclosed_in_message() const {
    return !messages.empty() && !messages.back().enclosed.empty();
  }

  std::string text_;
  std::string faults_;
  InputKind kind_ = InputKind::binary;
  FileType what_ = FileType::unknown;
  bool kind_seen_ = false;
  bool in_enclosed_ = false;
  unsigned enclosed_fields_ = 0;
  bool in_message_ = false;
  bool in_part_ = false;
  bool had_part_ = false;
  unsigned fields_ = 0;
  std::uint32_t messages_ = 0;
};

// unwrap runs an Unwrapper over |input|, handed over in blocks of the sizes
// in |blocks| (the last repeating; empty means one block), and records it.
inline void unwrap(std::string_view input,
                   const std::vector<std::size_t>& blocks, Recorder& recorder) {
  recipscan::Unwrapper unwrapper(recorder);
  MemorySource(input, blocks).read_all(unwrapper);
  unwrapper.finish();
}

// unwrap_text is unwrap, giving the recorded text.
inline std::string unwrap_text(std::string_view input,
                               const std::vector<std::size_t>& blocks) {
  Recorder recorder;
  unwrap(input, blocks, recorder);
  return recorder.text();
}

}  // namespace recipscan_test

#endif  // RECIPSCAN_TESTS_SUPPORT_UNWRAP_RECORDER_H
