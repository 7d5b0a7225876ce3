// SPDX-License-Identifier: MIT
#include "session/verdict.h"

#include "session/scan_session.h"

namespace recipscan {

// Verdict::damaged breaks out to the shared return after the switch, so it and any value outside
// the listed enumerators yield "damaged".
std::string_view verdict_name(Verdict verdict) {
  switch (verdict) {
    case Verdict::encrypted:
      return "encrypted";
    case Verdict::signed_only:
      return "signed";
    case Verdict::plain:
      return "plain";
    case Verdict::damaged:
      break;
  }
  return "damaged";
}

// Note::message_cut, like any value not listed, falls through to the final return.
std::string_view note_text(Note note) {
  switch (note) {
    case Note::part_cut:
      return "cut short: a part ends before its CMS structure does";
    case Note::part_damaged:
      return "damaged: a part's transfer encoding could not be decoded whole";
    case Note::recipients_too_long:
      return "the list of recipients stops at one too long to read";
    case Note::recipients_unreadable:
      return "the list of recipients stops at one that cannot be read";
    case Note::too_deep:
      return "nested too deep: what lies deeper was not read";
    case Note::recipient_too_long:
      return "a recipient too long to read was passed over";
    case Note::recipient_unreadable:
      return "a recipient that cannot be read was passed over";
    case Note::attributes_too_long:
      return "a signer's attributes too long to read were passed over: a "
             "certificate it prefers may be missing";
    case Note::multipart_unread:
      return "a multipart whose boundary could not be read was not read";
    case Note::message_cut:
      break;
  }
  return "cut short: the message ends inside a part";
}

// The first note present in this fixed order wins, so a note that ends the whole recipient list
// outranks one about a single recipient passed over. For example, notes holding
// recipient_unreadable and recipients_too_long give the recipients_too_long text. With none
// present, an empty view is returned.
std::string_view recipients_note_text(const NoteSet& notes) {
  for (const Note note :
       {Note::recipients_too_long, Note::recipients_unreadable,
        Note::recipient_too_long, Note::recipient_unreadable}) {
    if (notes.has(note)) return note_text(note);
  }
  return {};
}

// Every Unread value other than too_deep maps to multipart_unread.
Note note_of(Unread what) {
  return what == Unread::too_deep ? Note::too_deep : Note::multipart_unread;
}

Note note_of(RecipientsNote note) {
  return note == RecipientsNote::too_long ? Note::recipients_too_long
                                          : Note::recipients_unreadable;
}

// Pushes the part onto a stack of open parts. Only the first max_open levels store a type and a
// done flag, but open_ still counts deeper parts, so part_end pops in step with part_begin.
void MessageVerdict::part_begin(const PartInfo& part) {
  if (part.type == ContentType::enveloped ||
      part.type == ContentType::auth_enveloped) {
    enveloped_ = true;
  }
  if (part.type == ContentType::signed_data ||
      part.type == ContentType::authenticated) {
    signed_ = true;
  }
  if (part.type != ContentType::other) cms_ = true;
  if (open_ < max_open) {
    open_type_[open_] = part.type;
    open_done_[open_] = false;
  }
  ++open_;
}

// Signer and key-preference records only mark the message signed. Any other record is a
// recipient's, and one found directly inside a recorded part of type other counts as encryption.
void MessageVerdict::record(const ReportRecord& record) {
  if (record.role == Role::signer || record.role == Role::key_preference) {
    signed_ = true;
    return;
  }
  recipient_record_ = true;
  if (open_ > 0 && open_ <= max_open &&
      open_type_[open_ - 1] == ContentType::other) {
    recipient_in_other_ = true;
  }
}

void MessageVerdict::other() {}

void MessageVerdict::other_signer() { signed_ = true; }

void MessageVerdict::recipients_note(RecipientsNote note) {
  notes_.add(note_of(note));
  unsure_ = true;
}

void MessageVerdict::recipient_skipped(RecipientsNote why) {
  notes_.add(why == RecipientsNote::too_long ? Note::recipient_too_long
                                             : Note::recipient_unreadable);
  unsure_ = true;
}

// Marks the innermost recorded part as having given all its recipients; part_end reads this flag.
void MessageVerdict::recipients_done() {
  if (open_ > 0 && open_ <= max_open) open_done_[open_ - 1] = true;
}

void MessageVerdict::part_end(const PartStatus& status) {
  // An unmatched part_end is ignored, so open_ never wraps below zero.
  if (open_ == 0) return;
  --open_;
  // A part deeper than max_open has no stored type, so it is treated as other with its recipients
  // not done.
  const bool known = open_ < max_open;
  const ContentType type = known ? open_type_[open_] : ContentType::other;
  // A part of no type told whose input ended inside it may have been cut
  // before its type: a CMS structure read whole is whole whatever its
  // wrapping, and one cut says so in status.cut.
  const bool cut_early =
      status.unterminated && !status.cut && type == ContentType::other;
  // A part that ended whole adds no note and leaves the verdict unchanged.
  if (!status.cut && !status.damaged && !cut_early) return;
  broken_ = true;
  if (status.cut) notes_.add(Note::part_cut);
  if (status.damaged) notes_.add(Note::part_damaged);
  if (cut_early) notes_.add(Note::message_cut);
  // A part whose recipients were all given lost only what follows them; a
  // signed part's own recipients are its nested parts', told apart.
  const bool done = known && open_done_[open_];
  // A broken signed_data part leaves the verdict sure even if its recipients were not all given.
  if (!done && type != ContentType::signed_data) unsure_ = true;
}

Verdict MessageVerdict::verdict() const {
  // Encryption evidence outranks signing, which outranks damage: a cut enveloped part still gives
  // encrypted.
  if (enveloped_ || recipient_in_other_) return Verdict::encrypted;
  if (signed_) return Verdict::signed_only;
  if (broken_) return Verdict::damaged;
  return Verdict::plain;
}

}  // namespace recipscan
