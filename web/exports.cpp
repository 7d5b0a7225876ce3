// SPDX-License-Identifier: MIT
// The page's way into the scanner: the functions the page's script calls, and
// the calls back into it. The script copies each block of a file into one
// static input block in the WebAssembly memory and calls rs_feed; what the
// session finds comes back through the js_* functions, synchronously, before
// rs_feed returns. An Outlook .msg file, read where its reader asks, is copied
// whole into a second, larger static area when it fits and served from there
// (rs_msg_serve). The memory is fixed: nothing here allocates, and the page
// is built without memory growth. One file is read at a time.
#include <emscripten/em_js.h>
#include <emscripten/emscripten.h>

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>

#include "certs/cert_matcher.h"
#include "der/name_text.h"
#include "der/record_rule.h"
#include "session/recipient_info.h"
#include "session/scan_session.h"
#include "session/verdict.h"
#include "unwrap/msg_reader.h"
#include "unwrap/unwrap.h"
#include "util/bounded_builder.h"

// Each call lands in the handler object the page's script set as
// Module.handler; texts arrive as byte ranges of the memory, and every word
// the page shows or keys on (a kind, a header's field, a part's type, a
// record's role) comes from here as text, never as an enum's number.
EM_JS(void, js_kind,
      (const char* kind, std::size_t kind_size, const char* what,
       std::size_t what_size),
      {
        const text = new TextDecoder();
        Module.handler.onKind(
            text.decode(HEAPU8.slice(kind, kind + kind_size)),
            text.decode(HEAPU8.slice(what, what + what_size)));
      });
EM_JS(void, js_message_begin, (std::uint32_t number),
      { Module.handler.onMessageBegin(number >>> 0); });
EM_JS(void, js_header,
      (const char* field, std::size_t field_size, const char* value,
       std::size_t size),
      {
        Module.handler.onHeader(
            new TextDecoder().decode(HEAPU8.slice(field, field + field_size)),
            HEAPU8.subarray(value, value + size));
      });
EM_JS(void, js_enclosed_begin, (), { Module.handler.onEnclosedBegin(); });
EM_JS(void, js_enclosed_header,
      (const char* field, std::size_t field_size, const char* value,
       std::size_t size),
      {
        Module.handler.onEnclosedHeader(
            new TextDecoder().decode(HEAPU8.slice(field, field + field_size)),
            HEAPU8.subarray(value, value + size));
      });
EM_JS(void, js_part_begin, (const char* type, std::size_t type_size, int depth),
      {
        Module.handler.onPartBegin(
            new TextDecoder().decode(HEAPU8.slice(type, type + type_size)),
            depth);
      });
EM_JS(void, js_record,
      (const char* text, std::size_t text_size, const char* name,
       std::size_t name_size, const char* serial, std::size_t serial_size,
       const char* role, std::size_t role_size, int cut),
      {
        Module.handler.onRecord(
            HEAPU8.subarray(text, text + text_size),
            HEAPU8.subarray(name, name + name_size),
            HEAPU8.subarray(serial, serial + serial_size),
            new TextDecoder().decode(HEAPU8.slice(role, role + role_size)),
            Boolean(cut));
      });
// An other recipient (session/recipient_info.h: one the report's records
// leave out) reaches the handler's onOther, if it has one, as an object of
// texts (UTF-8 bytes, which the page decodes) and raw bytes:
//   id: 'issuer-serial', 'key-id', 'password', 'shared-key' or 'other';
//   issuer: the issuer's name as RFC 4514 text; issuerCut: the text was too
//     long and ends in an ellipsis; issuerLead and issuerRest: the name for
//     reading (der::name_lead): its most specific value, plain, and the
//     rest ("O=Utf8 Org, C=NL"), empty where the name came cut;
//   issuerDer: the issuer's name as the message encodes it, for the matcher
//     (rs_mine_issuer_serial);
//   string: the type of the name's last value ('UTF8String', 'BMPString',
//     'TeletexString', 'IA5String', 'UniversalString', 'VisibleString',
//     'PrintableString' (too long for a record) or 'other');
//   serial, keyId: the serial's and the key identifier's bytes, for the
//     matcher; serialText, keyIdText: as the report writes them ("00 C8");
//   oid: for 'other', the type's OID as dotted text;
//   cut: the file ended inside this recipient;
//   signer: it is a signer of signed data the records leave out, named in
//     the same way ('issuer-serial' or 'key-id'), not a recipient;
//   notRecord: for 'issuer-serial', why the report's records leave it out,
//     by the one record rule (der/record_rule.h), in words ("its serial is
//     not 1 to 20 bytes long"), or '' where the rule does not say.
// A certificate a signer prefers replies encrypted for (a signed attribute;
// neither a signer nor a recipient) reaches onPrefers instead, if the
// handler has it, as the same object with signer false and prefers true
// (the page's words: "prefers replies encrypted for ..."); its record, if the
// scanner reported one, is not given to onRecord.
// Every field is there, empty where the id has no use for it; the arrays are
// copies, the page's to keep.
EM_JS(void, js_other,
      (const char* id, std::size_t id_size, const char* issuer,
       std::size_t issuer_size, int issuer_cut, const char* lead,
       std::size_t lead_size, const char* rest, std::size_t rest_size,
       const std::uint8_t* issuer_der, std::size_t issuer_der_size,
       const char* string_type, std::size_t string_size,
       const std::uint8_t* serial, std::size_t serial_size,
       const char* serial_text, std::size_t serial_text_size,
       const std::uint8_t* key_id, std::size_t key_id_size,
       const char* key_id_text, std::size_t key_id_text_size, const char* oid,
       std::size_t oid_size, int cut, int signer, int prefers,
       const char* not_record, std::size_t not_record_size),
      {
        const give =
            prefers ? Module.handler.onPrefers : Module.handler.onOther;
        if (!give) return;
        const decoder = new TextDecoder();
        const text = function(at, size) {
          return decoder.decode(HEAPU8.slice(at, at + size));
        };
        give.call(Module.handler, {
          id : text(id, id_size),
          issuer : text(issuer, issuer_size),
          issuerCut : Boolean(issuer_cut),
          issuerLead : text(lead, lead_size),
          issuerRest : text(rest, rest_size),
          issuerDer : HEAPU8.slice(issuer_der, issuer_der + issuer_der_size),
          string : text(string_type, string_size),
          serial : HEAPU8.slice(serial, serial + serial_size),
          serialText : text(serial_text, serial_text_size),
          keyId : HEAPU8.slice(key_id, key_id + key_id_size),
          keyIdText : text(key_id_text, key_id_text_size),
          oid : text(oid, oid_size),
          cut : Boolean(cut),
          signer : Boolean(signer),
          prefers : Boolean(prefers),
          notRecord : text(not_record, not_record_size),
        });
      });
// A signer the signed data carries the certificate of reaches onSignedBy,
// if the handler has it, right after the signer's onRecord or onOther, as an
// object of texts: name, the certificate subject's common name (or else its
// most specific value); email, its e-mail address (the subject's, or else
// the first in its alternative names); either may be '', not both; id,
// 'issuer-serial' or 'key-id', how the signer is named; issuer (RFC 4514)
// and serial ("00 C8") for the one, keyId ("61 8A") for the other, '' where
// unused.
EM_JS(void, js_signed_by,
      (const char* name, std::size_t name_size, const char* email,
       std::size_t email_size, const char* id, std::size_t id_size,
       const char* issuer, std::size_t issuer_size, const char* serial,
       std::size_t serial_size, const char* key_id, std::size_t key_id_size),
      {
        if (!Module.handler.onSignedBy) return;
        const decoder = new TextDecoder();
        const text = function(at, size) {
          return decoder.decode(HEAPU8.slice(at, at + size));
        };
        Module.handler.onSignedBy({
          name : text(name, name_size),
          email : text(email, email_size),
          id : text(id, id_size),
          issuer : text(issuer, issuer_size),
          serial : text(serial, serial_size),
          keyId : text(key_id, key_id_size),
        });
      });
// onRecipientsNote, if the handler has it, says that the part's list of
// recipients stops early: 'too-long' (a RecipientInfo longer than the reader
// holds) or 'unreadable'. onRecipientsDone says every recipient of the part
// has been given. Both come before the part's onPartEnd.
EM_JS(void, js_recipients_note, (const char* why, std::size_t why_size), {
  if (Module.handler.onRecipientsNote) {
    Module.handler.onRecipientsNote(
        new TextDecoder().decode(HEAPU8.slice(why, why + why_size)));
  }
});
// onRecipientSkipped, if the handler has it, says that one RecipientInfo of
// the part could not be read ('too-long' or 'unreadable') and was passed
// over: the list goes on, and more recipients may follow. A handler without
// it gets the same as onRecipientsNote.
EM_JS(void, js_recipient_skipped, (const char* why, std::size_t why_size), {
  const name = new TextDecoder().decode(HEAPU8.slice(why, why + why_size));
  if (Module.handler.onRecipientSkipped) {
    Module.handler.onRecipientSkipped(name);
  } else if (Module.handler.onRecipientsNote) {
    Module.handler.onRecipientsNote(name);
  }
});
EM_JS(void, js_recipients_done, (), {
  if (Module.handler.onRecipientsDone) Module.handler.onRecipientsDone();
});
EM_JS(void, js_part_end, (int cut, int damaged),
      { Module.handler.onPartEnd(Boolean(cut), Boolean(damaged)); });
// onMessageVerdict, if the handler has it, gives the message's one answer
// (session/verdict.h), decided in C++ for the page and recipscan-mail alike,
// right before its onMessageEnd: |verdict| is 'encrypted', 'signed', 'plain'
// or 'damaged' (the page's data-verdict words); |notes| an array of short
// sentences, one for each way a reader stopped early or gave up (a part cut
// short, damaged base64, a list of recipients that stops, nesting too deep),
// empty for none; |unsure| is true where recipients may be missing, so that
// "none of yours" cannot be said for certain; |recipientsNote| the one of
// the notes on why the list of recipients stopped, or '' (recipscan-mail's
// JSON "recipients_note").
EM_JS(void, js_message_verdict,
      (const char* verdict, std::size_t verdict_size, const char* notes,
       std::size_t notes_size, int unsure, const char* recipients_note,
       std::size_t recipients_note_size),
      {
        // (No arrow functions: the preprocessor would space out their "=>".)
        if (!Module.handler.onMessageVerdict) return;
        const decoder = new TextDecoder();
        const joined = decoder.decode(HEAPU8.slice(notes, notes + notes_size));
        Module.handler.onMessageVerdict(
            decoder.decode(HEAPU8.slice(verdict, verdict + verdict_size)),
            joined ? joined.split('\n') : [], Boolean(unsure),
            decoder.decode(HEAPU8.slice(
                recipients_note, recipients_note + recipients_note_size)));
      });
EM_JS(void, js_message_end, (), { Module.handler.onMessageEnd(); });

namespace {

using recipscan::HeaderField;
using recipscan::InputKind;
using recipscan::ReportRecord;

// The words the page is given for the session's enums.
std::string_view field_name(HeaderField field) {
  switch (field) {
    case HeaderField::from:
      return "from";
    case HeaderField::to:
      return "to";
    case HeaderField::subject:
      return "subject";
    case HeaderField::date:
      return "date";
    case HeaderField::message_id:
      break;
  }
  return "message-id";
}

std::string_view content_type_name(recipscan::ContentType type) {
  using recipscan::ContentType;
  switch (type) {
    case ContentType::enveloped:
      return "enveloped";
    case ContentType::auth_enveloped:
      return "auth-enveloped";
    case ContentType::signed_data:
      return "signed";
    case ContentType::authenticated:
      return "authenticated";
    case ContentType::other:
      break;
  }
  return "other";
}

std::string_view note_name(recipscan::RecipientsNote note) {
  return note == recipscan::RecipientsNote::too_long ? "too-long"
                                                     : "unreadable";
}

class PageListener final : public recipscan::SessionListener {
 public:
  void kind(InputKind kind, recipscan::FileType what) override {
    const std::string_view kind_text = recipscan::kind_name(kind);
    const std::string_view what_text = recipscan::file_type_name(what);
    js_kind(kind_text.data(), kind_text.size(), what_text.data(),
            what_text.size());
  }
  void message_begin(std::uint32_t number) override {
    verdict_.reset();
    js_message_begin(number);
  }
  void header(HeaderField field, std::string_view value) override {
    const std::string_view name = field_name(field);
    js_header(name.data(), name.size(), value.data(), value.size());
  }
  void enclosed_begin() override { js_enclosed_begin(); }
  void enclosed_header(HeaderField field, std::string_view value) override {
    const std::string_view name = field_name(field);
    js_enclosed_header(name.data(), name.size(), value.data(), value.size());
  }
  void part_begin(const recipscan::PartInfo& part) override {
    verdict_.part_begin(part);
    const std::string_view type = content_type_name(part.type);
    js_part_begin(type.data(), type.size(), part.depth);
  }
  void record(const ReportRecord& r) override {
    if (r.role == recipscan::Role::key_preference) return;  // see js_other
    verdict_.record(r);
    const std::string_view role =
        r.role == recipscan::Role::signer ? "signer" : "recipient";
    js_record(r.text.data(), r.text.size(), r.name.data(), r.name.size(),
              r.serial.data(), r.serial.size(), role.data(), role.size(),
              r.cut ? 1 : 0);
  }
  void other(const recipscan::OtherRecipient& o) override {
    verdict_.other();
    give(o, false, false);
  }
  void other_signer(const recipscan::OtherRecipient& o) override {
    verdict_.other_signer();
    give(o, true, false);
  }
  void key_preference(const recipscan::OtherRecipient& o) override {
    give(o, false, true);
  }
  void signed_by(const recipscan::SignedBy& who) override {
    const recipscan::OtherRecipient& o = who.signer;
    const std::string_view id = recipscan::id_name(o.id);
    const bool by_key = o.id == recipscan::RecipientId::key_id;
    // Static, as the texts the page is given: the stack stays small.
    static recipscan::BoundedBuilder<256, char> serial;
    static recipscan::BoundedBuilder<256, char> key_id;
    serial.clear();
    key_id.clear();
    const std::string_view issuer = by_key ? std::string_view() : o.issuer;
    if (by_key) {
      recipscan::der::hex_text(o.key_id, key_id);
    } else {
      recipscan::der::hex_text(o.serial, serial);
    }
    js_signed_by(who.name.data(), who.name.size(), who.email.data(),
                 who.email.size(), id.data(), id.size(), issuer.data(),
                 issuer.size(), serial.text().data(), serial.size(),
                 key_id.text().data(), key_id.size());
  }
  void recipients_note(recipscan::RecipientsNote note) override {
    verdict_.recipients_note(note);
    const std::string_view name = note_name(note);
    js_recipients_note(name.data(), name.size());
  }
  void recipient_skipped(recipscan::RecipientsNote why) override {
    verdict_.recipient_skipped(why);
    const std::string_view name = note_name(why);
    js_recipient_skipped(name.data(), name.size());
  }
  void message_note(recipscan::Note note) override { verdict_.note(note); }
  void recipients_done() override {
    verdict_.recipients_done();
    js_recipients_done();
  }
  void part_end(const recipscan::PartStatus& status) override {
    verdict_.part_end(status);
    js_part_end(status.cut ? 1 : 0, status.damaged ? 1 : 0);
  }
  void message_end() override {
    const std::string_view verdict =
        recipscan::verdict_name(verdict_.verdict());
    // The notes joined by newlines, in a buffer of fixed size that holds
    // them all.
    std::array<char, 1024> notes{};
    std::size_t size = 0;
    verdict_.notes().for_each([&](recipscan::Note note) {
      const std::string_view text = recipscan::note_text(note);
      if (size + 1 + text.size() > notes.size()) return;
      if (size > 0) notes[size++] = '\n';
      std::copy(text.begin(), text.end(), notes.begin() + size);
      size += text.size();
    });
    // Why the list of recipients stopped, as recipscan-mail's JSON says it.
    const std::string_view stopped =
        recipscan::recipients_note_text(verdict_.notes());
    js_message_verdict(verdict.data(), verdict.size(), notes.data(), size,
                       verdict_.recipients_unsure() ? 1 : 0, stopped.data(),
                       stopped.size());
    js_message_end();
  }

  // verdict returns the verdict of the message being read, so far.
  recipscan::Verdict verdict() const { return verdict_.verdict(); }

 private:
  static void give(const recipscan::OtherRecipient& o, bool signer,
                   bool prefers) {
    namespace der = recipscan::der;
    const std::string_view not_record =
        o.id == recipscan::RecipientId::issuer_serial
            ? der::record_fault_text(
                  der::record_fault_of(o.issuer_der, o.serial))
            : std::string_view();
    const std::string_view id = recipscan::id_name(o.id);
    const std::string_view string = der::string_type_name(o.string);
    // The issuer for reading; nothing where the name came cut (the page then
    // shows its RFC 4514 text).
    // Static, as the texts the page is given: the stack stays small.
    static der::NameText lead;
    static der::NameText rest;
    lead.clear();
    rest.clear();
    if (o.id != recipscan::RecipientId::issuer_serial || o.issuer_cut ||
        !der::name_lead(o.issuer_der, der::Rules::ber, lead, rest)) {
      lead.clear();
      rest.clear();
    }
    // 20 bytes of serial, or a key identifier of up to 64, as hex text; a
    // longer one is cut (the text builder marks it).
    static recipscan::BoundedBuilder<256, char> serial;
    static recipscan::BoundedBuilder<256, char> key_id;
    serial.clear();
    key_id.clear();
    der::hex_text(o.serial, serial);
    der::hex_text(o.key_id, key_id);
    js_other(id.data(), id.size(), o.issuer.data(), o.issuer.size(),
             o.issuer_cut ? 1 : 0, lead.text().data(), lead.size(),
             rest.text().data(), rest.size(), o.issuer_der.data(),
             o.issuer_der.size(), string.data(), string.size(), o.serial.data(),
             o.serial.size(), serial.text().data(), serial.size(),
             o.key_id.data(), o.key_id.size(), key_id.text().data(),
             key_id.size(), o.oid.data(), o.oid.size(), o.cut ? 1 : 0,
             signer ? 1 : 0, prefers ? 1 : 0, not_record.data(),
             not_record.size());
  }

  recipscan::MessageVerdict verdict_;
};

// The reading of one file: the unwrapper feeding the session feeding the page;
// or, for an Outlook .msg file, the .msg reader in its place.
struct FileScan {
  PageListener page;
  recipscan::ScanSession session{page};
  recipscan::Unwrapper unwrapper{session};
  recipscan::MsgReader msg{session};
};

// A block large enough that a call per block costs nothing against the scan,
// small enough that the page stays responsive between blocks.
constexpr std::size_t block_size = std::size_t{1} << 20;

// A .msg file up to this size is held whole, so that the reader runs through
// it without a call out per range it asks for (a file with scattered sectors
// asks for hundreds of thousands). The pages of the area the page never
// writes to are never touched; a larger file is served range by range.
constexpr std::size_t msg_area_size = std::size_t{64} << 20;
// Requests served per rs_msg_serve call, so that the page can draw between
// calls however many a file asks for.
constexpr std::size_t msg_serve_budget = 65536;

// The user's certificates, for "yours" (certs/cert_matcher.h), and the
// buffer the page writes a question's bytes to: no certificate's issuer,
// serial and key identifier come near it.
constexpr std::size_t mine_buffer_size = 16384;
alignas(16) std::uint8_t mine_buffer[mine_buffer_size];
recipscan::certs::CertMatcher mine;
std::size_t mine_which = 0;

// answer keeps which certificate |match| is and returns what it is.
int answer(const recipscan::certs::Match& match) {
  mine_which = match.index;
  return static_cast<int>(match.mine);
}

// The |size| bytes of the buffer from |at|, if they are in it.
std::optional<std::span<const std::uint8_t>> mine_bytes(std::size_t at,
                                                        std::size_t size) {
  if (at > mine_buffer_size || size > mine_buffer_size - at) {
    return std::nullopt;
  }
  return std::span<const std::uint8_t>(mine_buffer + at, size);
}

alignas(16) std::uint8_t input_block[block_size];
alignas(16) std::uint8_t msg_area[msg_area_size];
std::optional<FileScan> scan;

}  // namespace

extern "C" {

// rs_block returns the start of the input block, rs_block_size() bytes long.
EMSCRIPTEN_KEEPALIVE std::uint8_t* rs_block() { return input_block; }

// rs_block_size returns the size of the input block in bytes.
EMSCRIPTEN_KEEPALIVE std::size_t rs_block_size() { return block_size; }

// rs_begin starts reading a file, dropping what is left of any earlier one.
EMSCRIPTEN_KEEPALIVE void rs_begin() { scan.emplace(); }

// rs_feed hands the first |size| bytes of the input block, at most
// rs_block_size(), on as the file's next bytes.
EMSCRIPTEN_KEEPALIVE void rs_feed(std::size_t size) {
  if (!scan || size == 0 || size > block_size) return;
  scan->unwrapper.consume(input_block, size);
}

// The .msg reader reads by random access: the page reads where it asks.
// rs_msg_begin starts it on a file of |size_hi| * 2^32 + |size_lo| bytes,
// once rs_feed has told the kind msg.
EMSCRIPTEN_KEEPALIVE void rs_msg_begin(std::uint32_t size_lo,
                                       std::uint32_t size_hi) {
  if (!scan) return;
  scan->msg.begin(std::uint64_t{size_hi} << 32 | size_lo);
}

// rs_msg_need returns 1 while the .msg reader wants bytes: the
// rs_msg_size() bytes at rs_msg_offset_hi() * 2^32 + rs_msg_offset_lo(),
// which the page puts at rs_block() and hands over with rs_msg_give.
EMSCRIPTEN_KEEPALIVE int rs_msg_need() { return scan && scan->msg.need(); }
EMSCRIPTEN_KEEPALIVE std::uint32_t rs_msg_offset_lo() {
  return scan ? static_cast<std::uint32_t>(scan->msg.offset()) : 0;
}
EMSCRIPTEN_KEEPALIVE std::uint32_t rs_msg_offset_hi() {
  return scan ? static_cast<std::uint32_t>(scan->msg.offset() >> 32) : 0;
}
EMSCRIPTEN_KEEPALIVE std::size_t rs_msg_size() {
  return scan ? scan->msg.size() : 0;
}

// rs_msg_give hands the first |size| bytes of the input block to the .msg
// reader: what it asked for, or fewer where the file ended.
EMSCRIPTEN_KEEPALIVE void rs_msg_give(std::size_t size) {
  if (!scan || !scan->msg.need() || size > block_size) return;
  scan->msg.give(input_block, size);
}

// rs_msg_area returns the start of the area a whole .msg file is copied to,
// rs_msg_area_size() bytes long.
EMSCRIPTEN_KEEPALIVE std::uint8_t* rs_msg_area() { return msg_area; }
EMSCRIPTEN_KEEPALIVE std::size_t rs_msg_area_size() { return msg_area_size; }

// rs_msg_serve serves the .msg reader from the area, whose first |size| bytes
// hold the whole file: up to a budget of requests a call, so that the page
// draws between calls. It returns 1 while the reader wants more.
EMSCRIPTEN_KEEPALIVE int rs_msg_serve(std::size_t size) {
  if (!scan || size > msg_area_size) return 0;
  recipscan::MsgReader& msg = scan->msg;
  const std::size_t given = msg.give_from(msg_area, 0, size, msg_serve_budget);
  if (msg.need() && given < msg_serve_budget) {
    // A range past the bytes held: the file is shorter than its size said,
    // and the reader fails it for the bytes missing.
    const std::uint64_t at = std::min<std::uint64_t>(msg.offset(), size);
    msg.give(msg_area + at, static_cast<std::size_t>(size - at));
  }
  return msg.need() ? 1 : 0;
}

// rs_msg_error and rs_msg_error_size give why the .msg file could not be
// read, in words for the user; the size is 0 when it was read.
EMSCRIPTEN_KEEPALIVE const char* rs_msg_error() {
  return scan ? scan->msg.error().data() : nullptr;
}
EMSCRIPTEN_KEEPALIVE std::size_t rs_msg_error_size() {
  return scan && scan->msg.failed() ? scan->msg.error().size() : 0;
}

// rs_finish marks the end of the file (or of the part of it that was read)
// and ends whatever message and part are still open.
EMSCRIPTEN_KEEPALIVE void rs_finish() {
  if (!scan) return;
  scan->unwrapper.finish();
  scan.reset();
}
// rs_verdict returns the verdict of the message being read so far (0
// encrypted, 1 signed, 2 plain, 3 damaged, as rs_verdict_name names them),
// for a page that draws its answer before the message ends; -1 with no
// file open. onMessageVerdict gives the final one.
EMSCRIPTEN_KEEPALIVE int rs_verdict() {
  return scan ? static_cast<int>(scan->page.verdict()) : -1;
}

// rs_verdict_name returns verdict |verdict|'s word, NUL-terminated:
// "encrypted", "signed", "plain" or "damaged".
EMSCRIPTEN_KEEPALIVE const char* rs_verdict_name(int verdict) {
  return recipscan::verdict_name(
             static_cast<recipscan::Verdict>(std::clamp(verdict, 0, 3)))
      .data();
}

// "Yours": the one matcher, recipscan-mail's --cert's too. The page writes a
// question's bytes one after another at rs_mine_buffer(), which is
// rs_mine_buffer_size() bytes long and never the input block, then asks.
// Each match function returns 0 (not yours), 1 (yours) or 2 (may be yours:
// the message was cut inside it, and what is left starts one of the
// certificates), as rs_mine_words says them; after 1 or 2, rs_mine_which
// returns which certificate, as rs_mine_add numbered it (for a cut one, the
// first it may be). A question too large for the buffer is answered 0.
EMSCRIPTEN_KEEPALIVE std::uint8_t* rs_mine_buffer() { return mine_buffer; }
EMSCRIPTEN_KEEPALIVE std::size_t rs_mine_buffer_size() {
  return mine_buffer_size;
}

// rs_mine_clear forgets every certificate; numbering starts again at 0.
EMSCRIPTEN_KEEPALIVE void rs_mine_clear() { mine.clear(); }

// rs_mine_add adds a certificate given as its issuer's whole name (DER,
// |issuer_size| bytes: a certificate's issuerDer), then its serial's bytes
// (|serial_size|, as stored, leading 00 included) and its subject key
// identifier (|key_id_size|, 0 without one), and returns its number, or -1
// if they are not in the buffer. Its record, where its issuer and serial
// make one, matches too.
EMSCRIPTEN_KEEPALIVE int rs_mine_add(std::size_t issuer_size,
                                     std::size_t serial_size,
                                     std::size_t key_id_size) {
  const auto issuer = mine_bytes(0, issuer_size);
  const auto serial = mine_bytes(issuer_size, serial_size);
  const auto key_id = mine_bytes(issuer_size + serial_size, key_id_size);
  if (!issuer || !serial || !key_id) return -1;
  return static_cast<int>(mine.add(*issuer, *serial, *key_id));
}

// rs_mine_record matches a record: its name's |name_size| bytes, then its
// serial as onRecord gives it (|serial_size| bytes of text, "00 C8"); |cut|
// as onRecord gives it.
EMSCRIPTEN_KEEPALIVE int rs_mine_record(std::size_t name_size,
                                        std::size_t serial_size, int cut) {
  const auto name = mine_bytes(0, name_size);
  const auto serial = mine_bytes(name_size, serial_size);
  if (!name || !serial) return 0;
  const auto text = [](std::span<const std::uint8_t> bytes) {
    return std::string_view(reinterpret_cast<const char*>(bytes.data()),
                            bytes.size());
  };
  return answer(mine.record(text(*name), text(*serial), cut != 0));
}

// rs_mine_issuer_serial matches an other recipient named by issuer and
// serial: onOther's issuerDer (|issuer_size| bytes), then its serial's
// bytes (|serial_size|); rs_mine_key_id one named by a key identifier
// (onOther's keyId). |cut| as onOther gives it.
EMSCRIPTEN_KEEPALIVE int rs_mine_issuer_serial(std::size_t issuer_size,
                                               std::size_t serial_size,
                                               int cut) {
  const auto issuer = mine_bytes(0, issuer_size);
  const auto serial = mine_bytes(issuer_size, serial_size);
  if (!issuer || !serial) return 0;
  return answer(mine.issuer_serial(*issuer, *serial, cut != 0));
}
EMSCRIPTEN_KEEPALIVE int rs_mine_key_id(std::size_t key_id_size, int cut) {
  const auto key_id = mine_bytes(0, key_id_size);
  if (!key_id) return 0;
  return answer(mine.key_id(*key_id, cut != 0));
}

// rs_mine_which returns the number of the certificate the last match that
// returned 1 or 2 found.
EMSCRIPTEN_KEEPALIVE int rs_mine_which() {
  return static_cast<int>(mine_which);
}

// rs_mine_words returns answer |mine|'s words, NUL-terminated: "not yours",
// "yours" or "may be yours: cut".
EMSCRIPTEN_KEEPALIVE const char* rs_mine_words(int mine_answer) {
  return recipscan::certs::mine_text(
             static_cast<recipscan::certs::Mine>(std::clamp(mine_answer, 0, 2)))
      .data();
}
}
