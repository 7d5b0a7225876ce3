// SPDX-License-Identifier: MIT
// The adapter from the scan session's events to whole messages. What the
// session tells about a part (its content type, a cut serial, a signer) is
// read here and nowhere else.
#include "mail/input_scanner.h"

#include <string_view>
#include <utility>

#include "session/scan_session.h"
#include "unwrap/unwrap.h"

namespace recipscan::mail {
namespace {

Field field_of(HeaderField field) {
  switch (field) {
    case HeaderField::from:
      return Field::from;
    case HeaderField::to:
      return Field::to;
    case HeaderField::subject:
      return Field::subject;
    case HeaderField::date:
      return Field::date;
    case HeaderField::message_id:
      return Field::message_id;
  }
  return Field::subject;
}

bool is_mail(InputKind kind) {
  return kind == InputKind::mail || kind == InputKind::mbox;
}

}  // namespace

class InputScanner::Adapter final : public SessionListener {
 public:
  explicit Adapter(const CertFilter& filter)
      : filter_(filter), session_(*this), unwrapper_(session_) {}

  void begin(MessageSink& sink) {
    sink_ = &sink;
    messages_ = 0;
    open_ = false;
  }

  BlockConsumer& consumer() { return unwrapper_; }

  std::uint32_t finish() {
    unwrapper_.finish();
    return messages_;
  }

  void kind(InputKind kind) override { kind_ = kind; }

  void message_begin(std::uint32_t number) override {
    message_ = Message();
    message_.kind = kind_;
    message_.number = number;
    open_ = true;
  }

  void header(HeaderField field, std::string_view value) override {
    const Field f = field_of(field);
    message_.fields[static_cast<std::size_t>(f)] = value;
    message_.present |=
        static_cast<std::uint8_t>(1U << static_cast<unsigned>(f));
  }

  // An encrypted part. Once the session gives the part's content type, a
  // part of signed data alone will not count here.
  void part_begin() override { message_.encrypted = true; }

  void record(const ReportRecord& record) override {
    Record r;
    r.name = record.name;
    r.serial = record.serial;
    // The session marks signers and cut serials once it tells them apart:
    // r.role = record.role == recipscan::Role::signer ? Role::signer : ...;
    // r.cut = record.cut;
    r.role = Role::recipient;
    r.cut = false;
    filter_.note(r, message_);
    if (message_.records.size() < Message::max_records) {
      message_.records.push_back(std::move(r));
    } else {
      ++message_.omitted_records;
    }
  }

  void part_end() override {}

  void message_end() override {
    if (!open_) return;
    open_ = false;
    // An input that is not a mail is a message only if it holds a record:
    // any file of other bytes is read as one binary part.
    if (!is_mail(message_.kind)) {
      message_.encrypted = !message_.records.empty();
      if (!message_.encrypted) return;
    }
    ++messages_;
    sink_->message(message_);
  }

 private:
  const CertFilter& filter_;
  ScanSession session_;
  Unwrapper unwrapper_;
  MessageSink* sink_ = nullptr;
  InputKind kind_ = InputKind::binary;
  Message message_;
  bool open_ = false;
  std::uint32_t messages_ = 0;
};

InputScanner::InputScanner(const CertFilter& filter)
    : adapter_(std::make_unique<Adapter>(filter)) {}

InputScanner::~InputScanner() = default;

void InputScanner::begin(MessageSink& sink) { adapter_->begin(sink); }

BlockConsumer& InputScanner::consumer() { return adapter_->consumer(); }

std::uint32_t InputScanner::finish() { return adapter_->finish(); }

}  // namespace recipscan::mail
