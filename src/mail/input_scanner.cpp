// SPDX-License-Identifier: MIT
// The adapter from the scan session's events to whole messages. What the
// session tells about a part (its content type, a cut serial, a signer) is
// read here and nowhere else.
#include "mail/input_scanner.h"

#include <string_view>
#include <utility>

#include "der/name_text.h"
#include "der/record_rule.h"
#include "mail/file_reader.h"
#include "session/scan_session.h"
#include "unwrap/msg_reader.h"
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

OtherId other_id(RecipientId id) {
  switch (id) {
    case RecipientId::issuer_serial:
      return OtherId::issuer_serial;
    case RecipientId::key_id:
      return OtherId::key_id;
    case RecipientId::password:
      return OtherId::password;
    case RecipientId::shared_key:
      return OtherId::shared_key;
    case RecipientId::other:
      break;
  }
  return OtherId::other;
}

std::string as_string(der::Bytes bytes) {
  return {reinterpret_cast<const char*>(bytes.data()), bytes.size()};
}

Other to_other(const OtherRecipient& recipient) {
  Other o;
  o.id = other_id(recipient.id);
  o.issuer = recipient.issuer;
  o.string = der::string_type_name(recipient.string);
  o.issuer_der = as_string(recipient.issuer_der);
  o.serial = as_string(recipient.serial);
  o.key_id = as_string(recipient.key_id);
  o.oid = recipient.oid;
  if (recipient.id == RecipientId::issuer_serial) {
    o.not_record = der::record_fault_text(
        der::record_fault_of(recipient.issuer_der, recipient.serial));
  }
  o.cut = recipient.cut;
  return o;
}

der::Bytes as_bytes(const std::string& s) {
  return {reinterpret_cast<const std::uint8_t*>(s.data()), s.size()};
}

bool is_mail(InputKind kind) {
  return kind == InputKind::mail || kind == InputKind::mbox ||
         kind == InputKind::msg;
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
    kind_ = InputKind::binary;
    streamed_msg_ = false;
    watching_ = false;
    done_ = false;
  }

  // read_compound reads the compound file |reader| has open through the
  // .msg reader, asking for each piece it needs. It returns the number of
  // messages, and sets |failure| if the file could not be read.
  std::uint32_t read_compound(const FileReader& reader, std::string& failure) {
    if (!msg_) {
      msg_ = std::make_unique<MsgReader>(session_);
      request_ = std::make_unique<std::uint8_t[]>(MsgReader::max_request);
    }
    msg_->begin(reader.size());
    while (msg_->need()) {
      bool failed = false;
      const std::size_t got =
          reader.read_at(msg_->offset(), request_.get(), msg_->size(), failed);
      if (failed) {
        failure = "read failed";
        break;
      }
      // Fewer bytes than asked for fail the file: it ended early.
      msg_->give(request_.get(), got);
    }
    if (failure.empty() && msg_->failed()) failure = msg_->error();
    // A read failure leaves the reader waiting: end its message as given.
    if (msg_->need()) msg_->give(request_.get(), 0);
    return messages_;
  }

  BlockConsumer& consumer() { return unwrapper_; }
  UnwrapListener& session() { return session_; }

  std::uint32_t finish() {
    unwrapper_.finish();
    // The unwrapper only names a compound file: its bytes were passed over.
    streamed_msg_ = kind_ == InputKind::msg;
    return messages_;
  }

  bool needs_offsets() const { return streamed_msg_; }

  void kind(InputKind kind, FileType /*what*/) override { kind_ = kind; }

  void message_begin(std::uint32_t number) override {
    verdict_.reset();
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

  // What the message is, and its notes, are the session's verdict's
  // (session/verdict.h): every call goes to it too.
  void part_begin(const PartInfo& part) override {
    ++open_parts_;
    verdict_.part_begin(part);
  }

  void record(const ReportRecord& record) override {
    // A key preference's record names no signer and no recipient: it is
    // listed from key_preference, with its issuer's text.
    if (record.role == recipscan::Role::key_preference) return;
    verdict_.record(record);
    Record r;
    r.name = record.name;
    r.serial = record.serial;
    r.role =
        record.role == recipscan::Role::signer ? Role::signer : Role::recipient;
    r.cut = record.cut;
    filter_.note(r, message_);
    if (message_.records.size() < Message::max_records) {
      message_.records.push_back(std::move(r));
    } else {
      ++message_.omitted_records;
    }
  }

  void other(const OtherRecipient& recipient) override {
    verdict_.other();
    Other o = to_other(recipient);
    filter_.note(o, message_);
    if (message_.others.size() < Message::max_others) {
      message_.others.push_back(std::move(o));
    } else {
      ++message_.omitted_others;
    }
  }

  // A signer names no key that opens the message: the filter takes no
  // note of it.
  void other_signer(const OtherRecipient& signer) override {
    verdict_.other_signer();
    if (message_.signers.size() < Message::max_others) {
      message_.signers.push_back(to_other(signer));
    } else {
      ++message_.omitted_signers;
    }
  }

  void signed_by(const recipscan::SignedBy& who) override {
    if (message_.signed_by.size() < Message::max_others) {
      message_.signed_by.push_back({std::string(who.name),
                                    std::string(who.email),
                                    to_other(who.signer)});
    } else {
      ++message_.omitted_signed_by;
    }
  }

  void recipient_skipped(RecipientsNote why) override {
    verdict_.recipient_skipped(why);
  }

  // S/MIME's attribute and Microsoft's twin name the same certificate, as
  // may several signers: listed once, however each writes its issuer.
  void key_preference(const OtherRecipient& certificate) override {
    Other o = to_other(certificate);
    for (const Other& listed : message_.prefers) {
      if (listed.id == o.id && listed.serial == o.serial &&
          listed.key_id == o.key_id &&
          der::same_name(as_bytes(listed.issuer_der), certificate.issuer_der)) {
        return;
      }
    }
    if (message_.prefers.size() < Message::max_others) {
      message_.prefers.push_back(std::move(o));
    } else {
      ++message_.omitted_prefers;
    }
  }

  void recipients_note(RecipientsNote note) override {
    verdict_.recipients_note(note);
  }

  void message_note(Note note) override { verdict_.note(note); }

  void recipients_done() override {
    verdict_.recipients_done();
    if (open_parts_ == 1) done_ = true;
  }

  // A part the reader could not take whole (cut, or its encoding damaged)
  // is a note on the message, never dropped.
  void part_end(const PartStatus& status) override {
    PartStatus seen = status;
    // An IMAP reader stops fetching a part once its recipients are all in
    // hand (watch_part): the rest was not read, not cut short. What lies
    // past the recipients is not seen over IMAP, cut or whole.
    if (watching_ && open_parts_ == 1 && done_) seen.cut = false;
    verdict_.part_end(seen);
    if (open_parts_ > 0) --open_parts_;
  }

  void watch_part() {
    watching_ = true;
    open_parts_ = 0;
    done_ = false;
  }
  bool done() const { return done_; }

  void message_end() override {
    if (!open_) return;
    open_ = false;
    // A file that is neither a mail nor CMS is a message only if it holds
    // the pattern: a file of other bytes is read as one binary part, and
    // text that only looks like base64 ("hello") is no damaged message.
    if (!is_mail(message_.kind) && !verdict_.cms() &&
        !verdict_.recipient_record()) {
      return;
    }
    message_.verdict = verdict_.verdict();
    message_.notes = verdict_.notes();
    message_.recipients_unsure = verdict_.recipients_unsure();
    ++messages_;
    sink_->message(message_);
  }

 private:
  const CertFilter& filter_;
  ScanSession session_;
  Unwrapper unwrapper_;
  // Made at the first compound file: most stores hold none.
  std::unique_ptr<MsgReader> msg_;
  std::unique_ptr<std::uint8_t[]> request_;
  MessageSink* sink_ = nullptr;
  InputKind kind_ = InputKind::binary;
  Message message_;
  bool open_ = false;
  MessageVerdict verdict_;     // what the message is, and its notes
  bool streamed_msg_ = false;  // finish ended a .msg read front to back
  // The parts open, nested ones included, and whether the outermost has
  // had its recipients_done, since watch_part.
  std::uint32_t open_parts_ = 0;
  bool done_ = false;
  bool watching_ = false;  // the parts come from an IMAP reader
  std::uint32_t messages_ = 0;
};

InputScanner::InputScanner(const CertFilter& filter)
    : adapter_(std::make_unique<Adapter>(filter)) {}

InputScanner::~InputScanner() = default;

void InputScanner::begin(MessageSink& sink) { adapter_->begin(sink); }

BlockConsumer& InputScanner::consumer() { return adapter_->consumer(); }

UnwrapListener& InputScanner::session() { return adapter_->session(); }

void InputScanner::watch_part() { adapter_->watch_part(); }

bool InputScanner::recipients_done() const { return adapter_->done(); }

std::uint32_t InputScanner::finish() { return adapter_->finish(); }

bool InputScanner::needs_offsets() const { return adapter_->needs_offsets(); }

std::uint32_t InputScanner::read_compound(const FileReader& reader,
                                          std::string& failure) {
  return adapter_->read_compound(reader, failure);
}

}  // namespace recipscan::mail
