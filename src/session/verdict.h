// SPDX-License-Identifier: MIT
// The one answer about a message that every door gives: is it encrypted,
// signed, plain or damaged, and what could not be read of it. A
// MessageVerdict is fed the scan session's calls for one message (the
// listener that receives them passes each on) and decides, in one place for
// recipscan-mail and the page alike:
//   encrypted: a part is enveloped or authenticated-enveloped data, at any
//     depth; or a part that is not CMS (or of a type not told) holds a
//     recipient's record, as the console tool reads raw bytes;
//   signed: otherwise, a part is signed data or authenticated data, or a
//     signer was found. Authenticated data (RFC 5652, 9) is not encrypted:
//     its content travels in the clear and anyone can read it; its
//     recipients hold the key of the MAC that proves it unchanged, which
//     makes it a signature only they can check. Its recipients are listed
//     all the same;
//   damaged: otherwise, a part ended before its CMS structure did, or its
//     transfer encoding was damaged, or the input ended inside a part
//     before its type could be told: it could not be read far enough to
//     tell;
//   plain: otherwise. A part that is not CMS at all (a certificate attached
//     to an Outlook message) leaves a message plain.
// It also gathers the notes: each way a reader stopped early or gave up,
// which the front ends show with the message, so that nothing is dropped
// without a word. Fixed memory: a few flags and counters.
#ifndef RECIPSCAN_SESSION_VERDICT_H
#define RECIPSCAN_SESSION_VERDICT_H

#include <cstdint>
#include <string_view>

#include "session/cms_walker.h"
#include "session/recipient_info.h"
#include "unwrap/unwrap.h"

namespace recipscan {

struct PartInfo;
struct PartStatus;
struct ReportRecord;

// The answer about a message, in the words the front ends use:
// verdict_name gives "encrypted", "signed", "plain" or "damaged".
enum class Verdict : std::uint8_t { encrypted, signed_only, plain, damaged };

std::string_view verdict_name(Verdict verdict);

// A way a reader stopped early or gave up on part of a message. New ones
// go last: the page and the JSON give them by name, never by number.
enum class Note : std::uint8_t {
  part_cut,               // a part ended before its CMS structure did
  part_damaged,           // a part's transfer encoding was damaged
  recipients_too_long,    // a RecipientInfo longer than the reader holds
  recipients_unreadable,  // a RecipientInfo that cannot be read
  too_deep,  // nested deeper than the readers go: the rest was not read
  // the input ended inside a part before its type could be told
  message_cut,
  // a RecipientInfo passed over, the list going on after it
  recipient_too_long,
  recipient_unreadable,
  // a signer's attributes too long to read were passed over: a
  // certificate it prefers may be missing (no recipient is)
  attributes_too_long,
  // a multipart whose boundary could not be read, skipped whole
  multipart_unread,
};
inline constexpr unsigned note_count = 10;

// note_text returns |note| as a short sentence without a final stop, as the
// text output, the JSON "notes" and the page show it.
std::string_view note_text(Note note);

// note_of returns the note for why a list of recipients stops.
Note note_of(RecipientsNote note);

// note_of returns the note for what a reader passed over unread.
Note note_of(Unread what);

// A set of notes, in Note order.
class NoteSet {
 public:
  void add(Note note) { bits_ |= bit(note); }
  bool has(Note note) const { return (bits_ & bit(note)) != 0; }
  bool empty() const { return bits_ == 0; }
  void clear() { bits_ = 0; }
  // for_each calls |f| with each note held, in Note order.
  template <typename F>
  void for_each(F&& f) const {
    for (unsigned i = 0; i < note_count; ++i) {
      if ((bits_ >> i & 1U) != 0) f(static_cast<Note>(i));
    }
  }

 private:
  static std::uint32_t bit(Note note) {
    return std::uint32_t{1} << static_cast<unsigned>(note);
  }
  std::uint32_t bits_ = 0;
};

// recipients_note_text returns the note of |notes| on why the list of
// recipients stopped or was passed over, the first in this order: it stops
// at one too long, at one unreadable, one too long was passed over, one
// unreadable was; "" for none. recipscan-mail's JSON "recipients_note" and
// the page's export give it.
std::string_view recipients_note_text(const NoteSet& notes);

class MessageVerdict {
 public:
  // reset starts a message.
  void reset() { *this = MessageVerdict(); }

  // The scan session's calls for the message (SessionListener), in order.
  void part_begin(const PartInfo& part);
  void record(const ReportRecord& record);
  void other();
  void other_signer();
  void recipients_note(RecipientsNote note);
  void recipient_skipped(RecipientsNote why);
  void recipients_done();
  void part_end(const PartStatus& status);
  // note adds a note from any reader (SessionListener::message_note): what
  // was not read may hold recipients, but for a signer's attributes.
  void note(Note note) {
    notes_.add(note);
    if (note != Note::attributes_too_long) unsure_ = true;
  }

  Verdict verdict() const;
  const NoteSet& notes() const { return notes_; }

  // recipients_unsure returns true if the message may have recipients that
  // were not given: a list of recipients stopped, or a part that was not
  // signed data ended (cut, or damaged) before its list was read whole, or
  // something lay too deep to read. A filter by certificate cannot tell
  // such a message is not for one of its certificates.
  bool recipients_unsure() const { return unsure_; }

  // cms returns true if a part was CMS of a type told; recipient_record
  // true if a record of a recipient was found.
  bool cms() const { return cms_; }
  bool recipient_record() const { return recipient_record_; }

 private:
  NoteSet notes_;
  bool enveloped_ = false;           // an enveloped part, at any depth
  bool signed_ = false;              // signed or authenticated data, a signer
  bool cms_ = false;                 // a part of a told type
  bool recipient_record_ = false;    // any recipient's record
  bool recipient_in_other_ = false;  // one in a part of no told type
  bool broken_ = false;              // a part cut or damaged
  bool unsure_ = false;
  // The open parts' types and whether each has given its recipients_done,
  // innermost last; deeper ones are not followed.
  static constexpr unsigned max_open = 8;
  ContentType open_type_[max_open] = {};
  bool open_done_[max_open] = {};
  unsigned open_ = 0;
};

}  // namespace recipscan

#endif  // RECIPSCAN_SESSION_VERDICT_H
