// SPDX-License-Identifier: MIT
// The scan session joins the unwrapper to the recipient scanner for front ends
// that show records one by one, such as the browser page. It runs a fresh
// scanner over each part the unwrapper hands on, and cuts the report the
// scanner writes back into records: each with its exact report text, the name
// and the serial. It tells the parts apart by their CMS content type: in
// enveloped data (and anything else) every record is a recipient's, and the
// records are those of the console tool's report for the part, so a front end
// can give the same report text without formatting anything itself; in signed
// data they are the signer's, and the signed content, when it is a MIME entity
// or a CMS message itself, is unwrapped and scanned again, as a nested part,
// so that the recipients of a mail encrypted and then signed are found. Signed
// content whose type (eContentType) is enveloped, authenticated-enveloped,
// authenticated or signed data is that structure itself, without a
// ContentInfo around it: it is read as a nested part of that type, as the
// ContentInfo that would hold it.
//
// In enveloped data (and authenticated-enveloped and authenticated data) it
// also reads the RecipientInfos (session/recipient_info.h) and gives every
// recipient that is not one of the records as an other recipient: named by
// an issuer whose name the report cannot show, by a key identifier, a
// password, a shared key or another type. A recipient is a record exactly
// when the scanner reported the record at the end of that recipient's
// serial, so the records and the others together name each recipient once.
// In signed data it reads the SignerInfos (session/signer_info.h) and gives
// each signer the records leave out as an other signer. A SignerInfo names
// one signer: once its identifier is read, the records in the rest of it
// are those of the certificates it prefers, which the reader names, and
// nothing else is given as the signer's.
//
// The horizon of records is decided here, once for every door: once a
// part's RecipientInfos have been read whole, what follows is ciphertext and
// the fields around it, where a record the scanner finds is a chance match
// of its pattern, not a recipient, so it is not given. (An IMAP reader stops
// fetching there; a file goes on to its end: both give the same records.
// The console tool reports every match, by design, and keeps doing so.)
// Where the list could not be read whole, there is no horizon: records
// after it may be the recipients the reader could not name.
//
// What the session gives up on is told (SessionListener::message_note), and
// session/verdict.h makes one answer of a message's calls. Its memory is
// fixed, whatever the size of the input.
#ifndef RECIPSCAN_SESSION_SCAN_SESSION_H
#define RECIPSCAN_SESSION_SCAN_SESSION_H

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>

#include "der/record_rule.h"
#include "scanner/recipient_machine.h"
#include "scanner/report_buffer.h"
#include "scanner/scanner.h"
#include "session/cms_walker.h"
#include "session/recipient_info.h"
#include "session/signer_certs.h"
#include "session/signer_info.h"
#include "session/verdict.h"
#include "unwrap/unwrap.h"
#include "util/bounded_builder.h"

namespace recipscan {

// Whose a record is: a recipient's, the signer's of signed data, or that of
// the certificate a signer prefers replies encrypted for (a signed
// attribute: session/signer_info.h), which is neither.
enum class Role : std::uint8_t { recipient, signer, key_preference };

// One record of a report.
struct ReportRecord {
  // text is the record as the report has it: the name in double quotes, three
  // spaces, each serial byte as two hex digits and a space, two newlines.
  std::string_view text;
  // name is the issuer's name as stored, 1 to 79 printable bytes
  // (der/record_rule.h).
  std::string_view name;
  // serial is the serial as the report prints it, without the trailing space:
  // "00 C8". It has fewer bytes than the message declared when the input ended
  // inside it, and is empty when the input ended right after its length.
  std::string_view serial;
  // role says whose the record is; the RecordSplitter leaves it recipient.
  Role role = Role::recipient;
  // cut is true when the serial was cut short by the end of its part; the
  // RecordSplitter leaves it false, as it cannot tell.
  bool cut = false;
};

// The person a signer is, by the certificate the signed data carries for
// it (session/signer_certs.h).
struct SignedBy {
  // The certificate's subject: its common name, or else its most specific
  // value, and its e-mail address, in UTF-8; either may be empty, not both.
  std::string_view name;
  std::string_view email;
  // The signer as its SignerInfo names it, by issuer and serial or by key
  // identifier, as record or other_signer gave it just before.
  OtherRecipient signer;
};

// A part as the session found it.
struct PartInfo {
  ContentType type = ContentType::other;
  // depth is 0 for a part the unwrapper found in the input, and 1 or more
  // for one found inside the signed content of the part around it.
  std::uint8_t depth = 0;
};

// How a part ended.
struct PartStatus {
  // cut: the part ended before its CMS structure did.
  bool cut = false;
  // damaged: its transfer encoding was damaged on the way.
  bool damaged = false;
  // unterminated: the input (or the message) ended inside the part, before
  // its closing boundary or END line (PartDamage::unterminated). A CMS
  // structure read whole is whole whatever its wrapping; one cut short says
  // so in cut; this tells a part cut before its type could be told.
  bool unterminated = false;
};

// RecordSplitter is a ReportSink that cuts the report back into records and
// hands each to |on_record| once its record end has arrived. A record may
// come in any number of writes. The report must hold records only; the empty
// line that starts the console tool's report is not written to it.
class RecordSplitter final : public ReportSink {
 public:
  using RecordCallback = void (*)(void* context, const ReportRecord& record);

  // The longest record line: a 79-byte name, its quotes, three spaces and 20
  // serial bytes of three characters each.
  static constexpr std::size_t max_line =
      1 + der::record_name_max + 1 + 3 + 3 * der::record_serial_max;

  // A splitter that calls |on_record| with |context| for each record.
  RecordSplitter(RecordCallback on_record, void* context)
      : on_record_(on_record), context_(context) {}

  // write takes the next |size| bytes of the report at |data|. It always
  // returns true.
  bool write(const char* data, std::size_t size) override;

 private:
  void emit();

  RecordCallback on_record_;
  void* context_;
  bool line_ended_ = false;  // the line's first newline has come
  BoundedBuilder<max_line + 2, char> line_;  // the line and its two newlines
};

// SessionListener receives what a session finds, in input order: kind, then
// for each message: message_begin, header..., then for each part:
// part_begin, record... and other... in the order of the recipients in the
// part, with recipient_skipped... among them (and other_signer...,
// signed_by... and key_preference... among the records of signed data), at most
// one of recipients_note and recipients_done (after which records the scanner
// finds in the rest of the part, such as its ciphertext, may still come), then
// part_end; then message_end. The parts found inside signed data come as
// part_begin, record..., part_end among the records of the signed part, between
// its part_begin and part_end.
class SessionListener {
 public:
  // kind is called once, with what the input turned out to be (and, for
  // InputKind::other, what file it is), before any other call.
  virtual void kind(InputKind kind, FileType what) = 0;

  // message_begin starts message |number|, counting every message of the
  // input from 1.
  virtual void message_begin(std::uint32_t number) = 0;

  // header gives one header of the message, at most once per field, decoded
  // to UTF-8; |value| is valid only for the call.
  virtual void header(HeaderField field, std::string_view value) = 0;

  // enclosed_begin and enclosed_header pass on the unwrapper's calls: the
  // header of a mail enclosed in the message. A listener that does not show
  // them need not take them.
  virtual void enclosed_begin() {}
  virtual void enclosed_header(HeaderField /*field*/,
                               std::string_view /*value*/) {}

  // part_begin starts a part of the message, as |part| describes it. It
  // comes once the content type is known: within CmsWalker::hold_capacity
  // bytes of the part, or at its end.
  virtual void part_begin(const PartInfo& part) = 0;

  // record gives the next record of the part begun last; its views are
  // valid only for the call.
  virtual void record(const ReportRecord& record) = 0;

  // other gives the next recipient of the part begun last that is not one of
  // its records (enveloped, authenticated-enveloped and authenticated data
  // only); its views
  // are valid only for the call. A recipient cut short by the end of the
  // part comes last, marked cut, if anything of what names it came.
  // Authenticated data has them too: its recipients hold the MAC key.
  virtual void other(const OtherRecipient& /*recipient*/) {}

  // other_signer gives a signer of the part begun last (signed data) that is
  // not one of its records: named by an issuer whose name the report cannot
  // show, or by a subject key identifier. Its views are valid only for the
  // call.
  virtual void other_signer(const OtherRecipient& /*signer*/) {}

  // signed_by gives the person who signed, right after a signer of the part
  // begun last (its record, or other_signer), where the signed data carries
  // the certificate the signer's identifier names. Its views are valid only
  // for the call.
  virtual void signed_by(const SignedBy& /*who*/) {}

  // key_preference gives a certificate a signer of the part begun last
  // (signed data) prefers replies encrypted for, named by a signed
  // attribute (S/MIME's encryption key preference or Microsoft's twin of
  // it): by issuer and serial or by key identifier. It is no signer and no
  // recipient. Where the scanner reported a record for it, that record came
  // just before, with the role key_preference. Its views are valid only for
  // the call.
  virtual void key_preference(const OtherRecipient& /*certificate*/) {}

  // recipient_skipped says that a RecipientInfo of the part begun last
  // could not be read, and why; the list goes on after it, so records and
  // others may follow. A front end shows it as a note: a recipient it
  // cannot name.
  virtual void recipient_skipped(RecipientsNote /*why*/) {}

  // recipients_note says that the part's list of recipients stops before
  // its end, and why: the records and others given so far are those read.
  virtual void recipients_note(RecipientsNote /*note*/) {}

  // message_note says that a reader gave up on part of the message, or
  // stopped early (session/verdict.h names the ways); the message's verdict
  // and its notes take it. Any number, anywhere in a message.
  virtual void message_note(Note /*note*/) {}

  // recipients_done says that every recipient of the part begun last has
  // been given: its RecipientInfos were read whole (enveloped data), or its
  // SignerInfos (signed data, whose SignerInfos come last: at the part's
  // end, the signed data whole). What follows in the part can add only
  // records the scanner finds in ciphertext or in nothing meant as a
  // recipient, so a reader that fetches a part (an IMAP client) may stop
  // fetching it here. It comes at most once per part, never for a
  // part whose list could not be read whole, nor for one of another type.
  // Nested parts of signed content have their own.
  virtual void recipients_done() {}

  // part_end ends the part begun last, after its last record, with how it
  // ended.
  virtual void part_end(const PartStatus& status) = 0;

  // message_end ends the message begun last.
  virtual void message_end() = 0;

 protected:
  ~SessionListener() = default;
};

namespace session_detail {

// RecordRouter is the sink of the one report buffer the levels share: it
// hands what is written to the splitter of the level that is writing.
class RecordRouter final : public ReportSink {
 public:
  bool write(const char* data, std::size_t size) override {
    return splitter == nullptr || splitter->write(data, size);
  }

  RecordSplitter* splitter = nullptr;
};

// A Level scans the parts at one depth: those the unwrapper found for level
// 0, those in the signed content of the part above for the others. It
// follows each part's CMS structure, scans its bytes with the role the type
// gives, and hands the signed content to the unwrapper of the level below.
// As a listener it takes the parts from the unwrapper above it; it keeps
// only their kind of the other calls.
class Level final : public UnwrapListener,
                    public CmsWalkerListener,
                    public RecipientInfoListener,
                    public SignerIdListener {
 public:
  // A level at |depth| reporting to |listener|, writing records through
  // |out| and |router|, reading RecipientInfos with |reader| (one for all
  // levels: only the level of an enveloped part uses it, and an enveloped
  // part has no nested parts) and signed data's certificates into
  // |certificates| (one for all levels too: a part's certificates come
  // after its signed content, so the parts inside it are done with it
  // first), with |next| the level below, or null for the last.
  Level(SessionListener& listener, ReportBuffer& out, RecordRouter& router,
        RecipientInfoReader& reader, SignerCertificates& certificates,
        Level* next, std::uint8_t depth);
  Level(const Level&) = delete;
  Level& operator=(const Level&) = delete;
  ~Level() = default;

  void kind(InputKind kind, FileType /*what*/) override { kind_ = kind; }
  void message_begin(std::uint32_t /*number*/) override {}
  void header(HeaderField /*field*/, std::string_view /*value*/) override {}
  void enclosed_begin() override {}
  void enclosed_header(HeaderField /*field*/,
                       std::string_view /*value*/) override {}
  void part_begin() override;
  void part_data(const std::uint8_t* data, std::size_t size) override;
  void part_end(PartDamage damage) override;
  void message_end() override {}
  // What the signed content's readers pass over is the message's note.
  void unread(Unread what) override { listener_.message_note(note_of(what)); }

  void content_type(ContentType type) override;
  void structure(const std::uint8_t* data, std::size_t size) override;
  void content_begin() override;
  void content(const std::uint8_t* data, std::size_t size) override;
  void content_end() override;
  void between_chunks(const std::uint8_t* data, std::size_t size) override {
    pass_over(der::Bytes(data, size));
  }

  // Signed content is not scanned at this level (pass_over).
  void pass(der::Bytes bytes) override {
    if (!in_content_) scan(bytes);
  }
  void recipient(const FoundRecipient& found) override;
  void held_end(der::Bytes held) override;
  void held_end(der::Bytes held, SignerRest rest) override;
  void attributes_unread() override {
    listener_.message_note(Note::attributes_too_long);
  }
  void identifier_end() override {
    unnamed_ = true;
    one_more_ = false;
  }
  void skipped(RecipientsNote why) override {
    listener_.recipient_skipped(why);
  }
  void note(RecipientsNote note) override { listener_.recipients_note(note); }
  void recipients_end() override {
    horizon_ = true;
    listener_.recipients_done();
  }

  void signer(const FoundSigner& found) override;

 private:
  // The record the scanner must report next, if a recipient is that record.
  struct Watch {
    bool on = false;
    bool seen = false;
    der::Bytes name;
    std::string_view serial;      // as the report writes it
    Role role = Role::recipient;  // the record's, if it is seen
  };

  // reported feeds the scanner the held bytes up to the end of |found|'s
  // record, if it is one, and tells whether the scanner reported it there,
  // giving the record the role |role|.
  bool reported(const FoundRecipient& found, Role role);

  static void on_record(void* context, const ReportRecord& record);
  // scan feeds |bytes| to the scanner and passes on the records found.
  void scan(der::Bytes bytes);
  // restart ends the scan, passing on a record cut short, and starts anew.
  void restart();
  // pass_over feeds bytes of the content, which hold no SignerInfo, to the
  // signers' reader, which must see every byte.
  void pass_over(der::Bytes bytes);
  // preferred_again tells whether |certificate| is the one the part's last
  // key_preference named (S/MIME's attribute and Microsoft's twin name the
  // same certificate: given once), and keeps it as that one.
  bool preferred_again(const OtherRecipient& certificate);
  // name_signer gives the person |signer| is, if the part carries its
  // certificate.
  void name_signer(const OtherRecipient& signer);

  // The identity of the certificate the last key_preference named (its id,
  // then its issuer's name, serial and key identifier, each after its
  // length), empty where it did not fit.
  BoundedBuilder<1024, std::uint8_t> preferred_;
  SessionListener& listener_;
  ReportBuffer& out_;
  RecordRouter& router_;
  RecipientInfoReader& reader_;
  SignerCertificates& certificates_;
  const std::uint8_t depth_;
  CmsWalker walker_;
  // Each level has its own: signed data nests in signed data.
  SignerIdReader signers_;
  RecipientMachine machine_;
  RecordSplitter splitter_;
  // The signed content's unwrapper, which reports to the level below.
  std::optional<Unwrapper> inner_;
  // The level below, which a bare structure goes to, bypassing the
  // unwrapper; and whether the open content is one.
  Level* next_;
  bool bare_ = false;
  InputKind kind_ = InputKind::binary;
  bool shown_ = false;  // part_begin has gone out for the open part
  Role role_ = Role::recipient;
  bool ending_cut_ = false;  // the record being passed on was cut short
  ContentType type_ = ContentType::other;
  bool reading_ = false;     // reader_ reads this level's part
  bool done_ = false;        // recipients_done has gone out for the part
  bool in_content_ = false;  // the signers' reader is fed signed content
  // Records the scanner reported in the part, and their number when the
  // last bytes held by a reader were scanned (FoundSigner::after_rest).
  std::uint64_t reported_ = 0;
  std::uint64_t reported_at_held_end_ = 0;
  // The part's RecipientInfos were read whole: the records the scanner
  // finds from here on are chance matches, not given.
  bool horizon_ = false;
  // The scanner is fed the rest of a SignerInfo whose identifier was read
  // whole: a record it finds there that names nothing the reader read (a
  // chance match, or in an attribute too long to read) is no signer's, and
  // not given.
  bool unnamed_ = false;
  // ... or it will be once the scanner has found one: the rest of a
  // SignerInfo whose identifier went on past the bytes held.
  bool one_more_ = false;
  // The bytes of the RecipientInfo held that the scanner has seen.
  std::size_t fed_ = 0;
  Watch watch_;
  BoundedBuilder<RecordSplitter::max_line, char> watch_serial_;
  // A recipient cut short inside its serial, whose record the scanner gives
  // at the end of the part, if at all.
  std::optional<OtherRecipient> pending_;
  der::Bytes pending_name_;
  BoundedBuilder<RecordSplitter::max_line, char> pending_serial_;
};

}  // namespace session_detail

// ScanSession is the listener an Unwrapper reports to: it scans each part
// and passes everything on to a SessionListener, with the records in place of
// the part's bytes. Records found in a block of a part reach the listener
// before the call that handed over the block returns, except those in signed
// content, which its own unwrapper may hold back until it has seen
// Unwrapper::sniff_capacity bytes of it, or its end.
//
// Signed content is unwrapped up to max_depth levels deep; deeper, it is
// scanned as part of the signed data around it, with a note (Note::too_deep).
class ScanSession final : public UnwrapListener {
 public:
  static constexpr std::uint8_t max_depth = 3;

  explicit ScanSession(SessionListener& listener);
  ScanSession(const ScanSession&) = delete;
  ScanSession& operator=(const ScanSession&) = delete;
  ~ScanSession() = default;

  void kind(InputKind kind, FileType what) override {
    listener_.kind(kind, what);
  }
  void message_begin(std::uint32_t number) override {
    listener_.message_begin(number);
  }
  void header(HeaderField field, std::string_view value) override {
    listener_.header(field, value);
  }
  void enclosed_begin() override { listener_.enclosed_begin(); }
  void enclosed_header(HeaderField field, std::string_view value) override {
    listener_.enclosed_header(field, value);
  }
  // part_begin starts a scan with no trace of any earlier part, so no record
  // spans two parts.
  void part_begin() override { levels_[0].part_begin(); }
  // part_data scans the |size| bytes at |data|.
  void part_data(const std::uint8_t* data, std::size_t size) override {
    levels_[0].part_data(data, size);
  }
  // part_end ends the scan: a record whose serial the part cut short is
  // passed on with the serial bytes it has, marked cut.
  void part_end(PartDamage damage) override { levels_[0].part_end(damage); }
  void message_end() override { listener_.message_end(); }
  void unread(Unread what) override { listener_.message_note(note_of(what)); }

 private:
  SessionListener& listener_;
  session_detail::RecordRouter router_;
  ReportBuffer out_;
  RecipientInfoReader reader_;
  SignerCertificates certificates_;
  session_detail::Level levels_[max_depth + 1];
};

}  // namespace recipscan

#endif  // RECIPSCAN_SESSION_SCAN_SESSION_H
