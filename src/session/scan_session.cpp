// SPDX-License-Identifier: MIT
#include "session/scan_session.h"

#include <algorithm>

#include "der/oids.h"

namespace recipscan {

bool RecordSplitter::write(const char* data, std::size_t size) {
  for (std::size_t i = 0; i < size; ++i) {
    char c = data[i];
    if (c == '\n') {
      // A record line ends in two newlines: the second completes it.
      if (line_ended_) {
        emit();
      } else if (!line_.empty()) {
        line_ended_ = true;
      }
      continue;
    }
    if (line_ended_) emit();  // a record end cut to one newline
    // A line is never longer than max_line; were it so, the rest is dropped
    // rather than written past the buffer.
    if (line_.size() < max_line) line_.push(c);
  }
  return true;
}

void RecordSplitter::emit() {
  const std::string_view line = line_.text();
  line_.append("\n\n");  // room is kept for them
  // The name may hold quotes and spaces, but the serial part never holds a
  // quote, so the line's last quote ends the name.
  std::size_t close = line.rfind('"');
  if (close == std::string_view::npos || close == 0) close = line.size();
  std::string_view name = line.substr(1, close - 1);
  std::string_view serial = line.substr(std::min(line.size(), close + 4));
  if (!serial.empty() && serial.back() == ' ') serial.remove_suffix(1);
  on_record_(context_, ReportRecord{line_.text(), name, serial});
  line_.clear();
  line_ended_ = false;
}

namespace session_detail {

Level::Level(SessionListener& listener, ReportBuffer& out, RecordRouter& router,
             RecipientInfoReader& reader, SignerCertificates& certificates,
             Level* next, std::uint8_t depth)
    : listener_(listener),
      out_(out),
      router_(router),
      reader_(reader),
      certificates_(certificates),
      depth_(depth),
      splitter_(&Level::on_record, this),
      next_(next) {
  if (next != nullptr) {
    inner_.emplace(*next);
    // Signed content that is no message is still scanned, for its signer.
    inner_->scan_unnamed();
  }
}

void Level::on_record(void* context, const ReportRecord& record) {
  auto* level = static_cast<Level*>(context);
  if (level->horizon_) return;
  ReportRecord r = record;
  r.role = level->role_;
  r.cut = level->ending_cut_;
  Watch& watch = level->watch_;
  if (watch.on && r.serial == watch.serial &&
      der::equal(watch.name, der::Bytes(reinterpret_cast<const std::uint8_t*>(
                                            r.name.data()),
                                        r.name.size()))) {
    watch.seen = true;
    r.role = watch.role;
  } else if (level->unnamed_ && !level->in_content_) {
    return;
  } else if (level->one_more_ && !level->in_content_) {
    level->unnamed_ = true;
  }
  ++level->reported_;
  level->listener_.record(r);
}

void Level::part_begin() {
  walker_.reset(inner_.has_value());
  machine_ = RecipientMachine();
  shown_ = false;
  role_ = Role::recipient;
  type_ = ContentType::other;
  reading_ = false;
  done_ = false;
  horizon_ = false;
  unnamed_ = false;
  one_more_ = false;
  bare_ = false;
  fed_ = 0;
  pending_.reset();
  preferred_.clear();
}

void Level::part_data(const std::uint8_t* data, std::size_t size) {
  walker_.feed(data, size, *this);
}

void Level::part_end(PartDamage damage) {
  walker_.finish(*this);
  if (reading_) reader_.finish(*this);
  reading_ = false;
  signers_.finish(*this);
  if (pending_) {
    // The scanner gives the record cut short, if it is one, as it ends.
    watch_ = Watch{true, false, pending_name_, pending_serial_.text()};
  }
  restart();
  horizon_ = false;
  if (pending_ && !watch_.seen) listener_.other(*pending_);
  watch_ = Watch();
  pending_.reset();
  // Signed data's SignerInfos are its last field: its signers are all known
  // once it is whole, which the part's end tells, however its bytes came.
  if (type_ == ContentType::signed_data && shown_ && !done_ && walker_.done()) {
    done_ = true;
    listener_.recipients_done();
  }
  if (shown_) {
    listener_.part_end(
        PartStatus{walker_.cut(), damage.encoding, damage.unterminated});
  } else if (depth_ == 0 && (damage.encoding || damage.unterminated)) {
    // A part that ended before it told its type, or whose encoding was
    // damaged, has no part of its own to say so: the message says it.
    listener_.message_note(damage.encoding ? Note::part_damaged
                                           : Note::message_cut);
  }
  shown_ = false;
}

void Level::content_type(ContentType type) {
  type_ = type;
  if (type == ContentType::enveloped || type == ContentType::auth_enveloped ||
      type == ContentType::authenticated) {
    reader_.start();
    reading_ = true;
  }
  role_ = type == ContentType::signed_data ? Role::signer : Role::recipient;
  // Signed content that is neither a MIME entity nor CMS holds nothing to
  // unwrap: it is scanned as the signer's, with no part of its own. (Plain
  // text may pass for base64, and its bytes for a part.)
  if (depth_ > 0 && kind_ != InputKind::mail && kind_ != InputKind::mbox &&
      !walker_.cms()) {
    role_ = Role::signer;
    return;
  }
  shown_ = true;
  listener_.part_begin(PartInfo{type, depth_});
  if (type == ContentType::signed_data) {
    signers_.start(&certificates_);
    // The last level has no unwrapper: the content is scanned as the
    // signer's, and a message inside it is not read as one.
    if (!inner_) listener_.message_note(Note::too_deep);
  }
}

void Level::structure(const std::uint8_t* data, std::size_t size) {
  const der::Bytes bytes(data, size);
  // Each reader hands every byte on to be scanned, those it holds once it
  // has read them.
  if (signers_.reading()) {
    signers_.feed(bytes, *this);
  } else if (reading_ && reader_.reading()) {
    reader_.feed(bytes, *this);
  } else {
    scan(bytes);
  }
}

void Level::scan(der::Bytes bytes) {
  if (bytes.empty()) return;
  router_.splitter = &splitter_;
  machine_.feed(bytes.data(), bytes.size(), out_);
  // The block's records go out with it, so a long part shows them as they
  // are found.
  out_.flush();
}

void Level::recipient(const FoundRecipient& found) {
  if (found.record_at_end) {
    // Decided when the part ends: the scanner's record, cut short, comes
    // then.
    pending_ = found.info;
    pending_name_ = found.record_name;
    pending_serial_.clear();
    der::hex_text(found.info.serial, pending_serial_);
    return;
  }
  if (reported(found, Role::recipient)) return;
  listener_.other(found.info);
}

bool Level::reported(const FoundRecipient& found, Role role) {
  if (!found.record || found.record_end <= fed_ || in_content_) return false;
  // The scanner sees the held bytes up to the serial's last byte, which
  // completes the record if the scanner finds it there.
  const der::Bytes held = found.held;
  scan(held.subspan(fed_, found.record_end - 1 - fed_));
  watch_serial_.clear();
  der::hex_text(found.info.serial, watch_serial_);
  watch_ = Watch{true, false, found.record_name, watch_serial_.text(), role};
  scan(held.subspan(found.record_end - 1, 1));
  const bool seen = watch_.seen;
  watch_ = Watch();
  fed_ = found.record_end;
  return seen;
}

void Level::signer(const FoundSigner& found) {
  if (found.after_rest) {
    // Shown by the record the scanner found in its identifier's rest, if
    // any; what came of its name otherwise.
    if (reported_ == reported_at_held_end_ || in_content_) {
      listener_.other_signer(found.found.info);
    }
    return;
  }
  if (found.role == SignerRole::key_preference) {
    reported(found.found, Role::key_preference);
    if (!preferred_again(found.found.info)) {
      listener_.key_preference(found.found.info);
    }
    return;
  }
  if (!reported(found.found, Role::signer)) {
    listener_.other_signer(found.found.info);
  }
  name_signer(found.found.info);
}

void Level::name_signer(const OtherRecipient& signer) {
  if (!signers_.carries_certificates()) return;
  const SignerCertificate* c = certificates_.find(signer);
  if (c == nullptr || (c->name.empty() && c->email.empty())) return;
  listener_.signed_by(SignedBy{c->name.text(), c->email.text(), signer});
}

bool Level::preferred_again(const OtherRecipient& certificate) {
  BoundedBuilder<1024, std::uint8_t> identity;
  identity.push(static_cast<std::uint8_t>(certificate.id));
  for (const der::Bytes bytes :
       {certificate.issuer_der, certificate.serial, certificate.key_id}) {
    identity.push(static_cast<std::uint8_t>(bytes.size() >> 8));
    identity.push(static_cast<std::uint8_t>(bytes.size()));
    identity.append(bytes);
  }
  // One too large to keep is never taken for the one before.
  const bool again = !identity.truncated() && !preferred_.empty() &&
                     der::equal(identity.bytes(), preferred_.bytes());
  preferred_.clear();
  if (!identity.truncated()) preferred_.append(identity.bytes());
  return again;
}

void Level::held_end(der::Bytes held) {
  if (fed_ < held.size() && !in_content_) scan(held.subspan(fed_));
  fed_ = 0;
  reported_at_held_end_ = reported_;
}

void Level::held_end(der::Bytes held, SignerRest rest) {
  unnamed_ = rest == SignerRest::named;
  one_more_ = rest == SignerRest::identifier;
  held_end(held);
}

namespace {

// The start of a ContentInfo of indefinite length around a bare structure of
// the type whose OID's contents are |oid|, up to its [0] content, into
// |out|; and the end-of-contents octets that close the two.
template <std::size_t N>
void content_info_start(const std::uint8_t (&oid)[N],
                        BoundedSpan<std::uint8_t>& out) {
  const std::uint8_t head[] = {0x30, 0x80, 0x06, static_cast<std::uint8_t>(N)};
  const std::uint8_t explicit0[] = {0xA0, 0x80};
  out.append(head, sizeof head);
  out.append(oid, N);
  out.append(explicit0, sizeof explicit0);
}
constexpr std::uint8_t content_info_end[] = {0, 0, 0, 0};

}  // namespace

// The scan restarts on each side of the content, so that no record spans
// it.
void Level::content_begin() {
  restart();
  const ContentType type = walker_.encapsulated();
  bare_ = next_ != nullptr && type != ContentType::other;
  if (!bare_) return;
  BoundedBuilder<32> start;  // the longest OID is 11 bytes
  switch (type) {
    case ContentType::enveloped:
      content_info_start(der::oid_enveloped_data, start);
      break;
    case ContentType::auth_enveloped:
      content_info_start(der::oid_auth_enveloped_data, start);
      break;
    case ContentType::authenticated:
      content_info_start(der::oid_auth_data, start);
      break;
    default:
      content_info_start(der::oid_signed_data, start);
      break;
  }
  next_->part_begin();
  next_->part_data(start.data(), start.size());
}

void Level::content(const std::uint8_t* data, std::size_t size) {
  pass_over(der::Bytes(data, size));
  if (bare_) {
    next_->part_data(data, size);
  } else if (inner_) {
    inner_->consume(data, size);
  }
}

void Level::content_end() {
  if (bare_) {
    // Content cut short leaves the structure open: the part below is cut.
    if (walker_.content_whole()) {
      next_->part_data(content_info_end, sizeof content_info_end);
    }
    next_->part_end(PartDamage{});
    bare_ = false;
    return;
  }
  if (inner_) inner_->finish();
}

void Level::pass_over(der::Bytes bytes) {
  if (!signers_.reading()) return;
  in_content_ = true;
  signers_.feed(bytes, *this);
  in_content_ = false;
}

void Level::restart() {
  router_.splitter = &splitter_;
  ending_cut_ = machine_.finish(out_);
  out_.flush();
  ending_cut_ = false;
  machine_ = RecipientMachine();
}

}  // namespace session_detail

static_assert(ScanSession::max_depth == 3, "one level below another");

ScanSession::ScanSession(SessionListener& listener)
    : listener_(listener),
      out_(router_),
      levels_{{listener, out_, router_, reader_, certificates_, &levels_[1], 0},
              {listener, out_, router_, reader_, certificates_, &levels_[2], 1},
              {listener, out_, router_, reader_, certificates_, &levels_[3], 2},
              {listener, out_, router_, reader_, certificates_, nullptr, 3}} {}

}  // namespace recipscan
