// SPDX-License-Identifier: MIT
// Records what a ScanSession passes on, as text that runs over differently
// split input can be compared by, and checks the order of calls its listener
// contract promises: parts nested only inside signed parts, each at the
// depth of the parts open around it, records only inside a part, each with
// the report text its name and serial make.
#ifndef RECIPSCAN_TESTS_SUPPORT_SESSION_RECORDER_H
#define RECIPSCAN_TESTS_SUPPORT_SESSION_RECORDER_H

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "der/name_text.h"
#include "der/record_rule.h"
#include "scan_harness.h"
#include "session/scan_session.h"
#include "unwrap/unwrap.h"
#include "unwrap_recorder.h"

namespace recipscan_test {

using recipscan::ContentType;
using recipscan::PartInfo;
using recipscan::PartStatus;
using recipscan::ReportRecord;
using recipscan::Role;

inline const char* type_name(ContentType type) {
  switch (type) {
    case ContentType::enveloped:
      return "enveloped";
    case ContentType::auth_enveloped:
      return "auth_enveloped";
    case ContentType::signed_data:
      return "signed";
    case ContentType::other:
      return "other";
    case ContentType::authenticated:
      return "authenticated";
  }
  return "?";
}

class SessionRecorder final : public recipscan::SessionListener {
 public:
  // One part, with the texts of its records by role.
  struct Part {
    ContentType type;
    std::uint8_t depth;
    std::string recipients;  // the recipient records' texts, in order
    std::string signers;     // the signer records' texts, in order
    // Its RecipientInfos were read whole: the records end there (the
    // session's horizon), where the console tool's report goes on.
    bool recipients_done = false;
  };

  void kind(InputKind kind, recipscan::FileType what) override {
    if (kind_seen_) fault("kind is not the first call");
    kind_seen_ = true;
    text_ += std::string("kind ") + kind_name(kind);
    if (what != recipscan::FileType::unknown) {
      text_ += std::string(" ") + recipscan_test::file_type_name(what);
    }
    text_ += "\n";
  }
  void message_begin(std::uint32_t number) override {
    if (!kind_seen_ || in_message_ || !open_.empty()) fault("message_begin");
    in_message_ = true;
    text_ += "message " + std::to_string(number) + "\n";
  }
  void header(HeaderField field, std::string_view value) override {
    if (!in_message_ || !open_.empty()) fault("header out of place");
    text_ += std::string(field_name(field)) + ": " + sized(value) + "\n";
  }
  void enclosed_begin() override {
    if (!in_message_ || !open_.empty()) fault("enclosed mail out of place");
    text_ += "enclosed\n";
  }
  void enclosed_header(HeaderField field, std::string_view value) override {
    if (!in_message_ || !open_.empty()) fault("enclosed header out of place");
    text_ += std::string("  ") + field_name(field) + ": " + sized(value) + "\n";
  }
  void part_begin(const PartInfo& part) override {
    if (!in_message_) fault("part outside a message");
    if (part.depth != open_.size()) fault("part at the wrong depth");
    if (!open_.empty() &&
        parts[open_.back()].type != ContentType::signed_data) {
      fault("part inside a part that is not signed");
    }
    ended_ = false;
    text_ += indent() + "part " + type_name(part.type) + " " +
             std::to_string(part.depth) + "\n";
    open_.push_back(parts.size());
    parts.push_back({part.type, part.depth, {}, {}});
  }
  void record(const ReportRecord& r) override {
    if (open_.empty()) fault("record outside a part");
    // Appended piece by piece: GCC 12 warns wrongly of overlapping copies
    // in a chain of + that starts with a literal.
    std::string made = "\"";
    made += r.name;
    made += "\"   ";
    made += r.serial;
    if (!r.serial.empty()) made += ' ';
    made += "\n\n";
    if (r.text != made) fault("record text is not its name and serial");
    const bool signer = r.role == Role::signer;
    const bool preference = r.role == Role::key_preference;
    if (preference && !open_.empty() &&
        parts[open_.back()].type != ContentType::signed_data) {
      fault("a key preference's record in a part that is not signed");
    }
    if (!open_.empty() && !preference) {
      (signer ? parts[open_.back()].signers : parts[open_.back()].recipients) +=
          r.text;
    }
    text_ += indent() +
             (preference ? "preference record "
              : signer   ? "signer "
                         : "recipient ") +
             "[" + printable(r.name) + "] [" + std::string(r.serial) + "]" +
             (r.cut ? " cut" : "") + "\n";
  }
  void other(const recipscan::OtherRecipient& o) override {
    if (open_.empty()) fault("other outside a part");
    if (!open_.empty() && parts[open_.back()].type != ContentType::enveloped &&
        parts[open_.back()].type != ContentType::auth_enveloped &&
        parts[open_.back()].type != ContentType::authenticated) {
      fault("other recipient in a part that is not enveloped");
    }
    if (ended_) fault("other after the list ended");
    // Why it is no record, as the front ends ask it, from the message's
    // bytes, so that the fuzzers read them so too.
    const recipscan::der::RecordFault why =
        recipscan::der::record_fault_of(o.issuer_der, o.serial);
    if (why != recipscan::der::RecordFault::none &&
        recipscan::der::record_fault_text(why).empty()) {
      fault("a record fault without words");
    }
    describe("other ", o);
  }
  void other_signer(const recipscan::OtherRecipient& o) override {
    if (open_.empty()) fault("other signer outside a part");
    if (!open_.empty() &&
        parts[open_.back()].type != ContentType::signed_data) {
      fault("other signer in a part that is not signed");
    }
    if (o.id != recipscan::RecipientId::issuer_serial &&
        o.id != recipscan::RecipientId::key_id) {
      fault("a signer named neither by issuer and serial nor by key id");
    }
    describe("other signer ", o);
  }
  void signed_by(const recipscan::SignedBy& who) override {
    if (open_.empty()) fault("signed by outside a part");
    if (!open_.empty() &&
        parts[open_.back()].type != ContentType::signed_data) {
      fault("signed by in a part that is not signed");
    }
    if (who.name.empty() && who.email.empty()) fault("signed by no one");
    std::string what = "signed by [";
    what += printable(who.name);
    what += "] [";
    what += printable(who.email);
    what += "] ";
    describe(what.c_str(), who.signer);
  }
  void key_preference(const recipscan::OtherRecipient& o) override {
    if (open_.empty()) fault("key preference outside a part");
    if (!open_.empty() &&
        parts[open_.back()].type != ContentType::signed_data) {
      fault("key preference in a part that is not signed");
    }
    if (o.id != recipscan::RecipientId::issuer_serial &&
        o.id != recipscan::RecipientId::key_id) {
      fault("a key preference named neither by issuer and serial nor key id");
    }
    describe("prefers ", o);
  }
  void recipient_skipped(recipscan::RecipientsNote why) override {
    if (open_.empty()) fault("skipped recipient outside a part");
    if (ended_) fault("skipped recipient after the list ended");
    text_ += indent() + "recipient skipped: " +
             (why == recipscan::RecipientsNote::too_long ? "too long"
                                                         : "unreadable") +
             "\n";
  }
  void recipients_note(recipscan::RecipientsNote note) override {
    if (open_.empty()) fault("note outside a part");
    if (ended_) fault("a second end of the list");
    ended_ = true;
    text_ += indent() + "recipients stop: " +
             (note == recipscan::RecipientsNote::too_long ? "too long"
                                                          : "unreadable") +
             "\n";
  }
  void recipients_done() override {
    if (open_.empty()) fault("recipients done outside a part");
    if (ended_) fault("a second end of the list");
    ended_ = true;
    if (!open_.empty()) parts[open_.back()].recipients_done = true;
    text_ += indent() + "recipients done\n";
  }
  void message_note(recipscan::Note note) override {
    if (!in_message_) fault("note outside a message");
    text_ +=
        indent() + "note: " + std::string(recipscan::note_text(note)) + "\n";
  }
  void part_end(const PartStatus& status) override {
    if (open_.empty()) fault("part_end outside a part");
    ended_ = false;
    if (!open_.empty()) open_.pop_back();
    text_ += indent() + "end part" + (status.cut ? " cut" : "") +
             (status.damaged ? " damaged" : "") + "\n";
  }
  void message_end() override {
    if (!in_message_ || !open_.empty()) fault("message_end out of place");
    in_message_ = false;
    text_ += "end\n";
  }

  // note adds |line| to the text, to mark where the calls of a step end.
  void note(std::string_view line) { text_ += std::string(line) + "\n"; }

  // text returns the calls so far, and any fault in their order.
  std::string text() const { return text_ + faults(); }

  // faults returns the faults in the order of calls, one a line.
  std::string faults() const {
    return faults_ +
           (in_message_ || !open_.empty() ? "FAULT: left open\n" : "");
  }

  std::vector<Part> parts;

 private:
  // describe writes the line for an other recipient or signer |o|.
  void describe(const char* what, const recipscan::OtherRecipient& o) {
    // Piece by piece: GCC 12 warns wrongly of overlapping copies in a long
    // sum of strings.
    text_ += indent();
    text_ += what;
    text_ += recipscan::id_name(o.id);
    if (o.id == recipscan::RecipientId::issuer_serial) {
      text_ += " [";
      text_ += printable(o.issuer);
      text_ += "] ";
      text_ += recipscan::der::string_type_name(o.string);
      text_ += " [";
      text_ += hex(o.serial);
      text_ += "]";
    }
    if (o.id == recipscan::RecipientId::key_id ||
        o.id == recipscan::RecipientId::shared_key) {
      text_ += " [";
      text_ += hex(o.key_id);
      text_ += "]";
    }
    if (o.id == recipscan::RecipientId::other) {
      text_ += ' ';
      text_ += o.oid;
    }
    text_ += std::string(o.cut ? " cut" : "") + "\n";
  }

  std::string indent() const {
    std::string spaces(2 * open_.size(), ' ');
    return spaces;
  }
  void fault(const char* what) {
    faults_ += std::string("FAULT: ") + what + "\n";
  }

  std::string text_;
  std::string faults_;
  bool kind_seen_ = false;
  bool in_message_ = false;
  std::vector<std::size_t> open_;  // the open parts, outermost first
  // The list of recipients of the part open at the deepest level ended.
  bool ended_ = false;

  static std::string hex(recipscan::der::Bytes bytes) {
    static constexpr char digits[] = "0123456789ABCDEF";
    std::string out;
    for (const std::uint8_t b : bytes) {
      if (!out.empty()) out += ' ';
      out += digits[b >> 4];
      out += digits[b & 0xF];
    }
    return out;
  }
};

// scan_session runs an Unwrapper and a ScanSession over |input|, handed over
// in blocks of the sizes in |blocks| (the last repeating; empty means one
// block), into |recorder|.
inline void scan_session(std::string_view input,
                         const std::vector<std::size_t>& blocks,
                         SessionRecorder& recorder) {
  // About 100 KiB: on the heap rather than the stack.
  auto session = std::make_unique<recipscan::ScanSession>(recorder);
  auto unwrapper = std::make_unique<recipscan::Unwrapper>(*session);
  MemorySource(input, blocks).read_all(*unwrapper);
  unwrapper->finish();
}

// session_text is scan_session, giving the recorded text.
inline std::string session_text(std::string_view input,
                                const std::vector<std::size_t>& blocks) {
  SessionRecorder recorder;
  scan_session(input, blocks, recorder);
  return recorder.text();
}

}  // namespace recipscan_test

#endif  // RECIPSCAN_TESTS_SUPPORT_SESSION_RECORDER_H
