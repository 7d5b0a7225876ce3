// SPDX-License-Identifier: MIT
#include "session/signer_info.h"

namespace recipscan {
namespace {

using der::Bytes;
using der::Cursor;
using der::Element;
using der::Rules;

constexpr std::uint8_t tag_explicit0 = der::context(0, true);
constexpr std::uint8_t tag_explicit1 = der::context(1, true);
// A subject key identifier, [0] IMPLICIT OCTET STRING.
constexpr std::uint8_t tag_implicit0 = der::context(0, false);

}  // namespace

void SignerIdReader::start() {
  stage_ = Stage::content_info;
  after_skip_ = Stage::idle;
  header_ = BerHeader();
  extent_ = BerExtent();
  pos_ = 0;
  set_end_ = 0;
  set_indefinite_ = false;
  ready_ = false;
  head_.clear();
}

std::size_t SignerIdReader::feed(der::Bytes bytes) {
  const std::uint8_t* const begin = bytes.data();
  const std::uint8_t* p = begin;
  const std::uint8_t* const end = p + bytes.size();
  while (p < end && stage_ != Stage::idle && !ready_) {
    if (stage_ == Stage::skip || stage_ == Stage::in_si) {
      bool done = false;
      bool bad = false;
      const std::size_t n =
          extent_.take(p, static_cast<std::size_t>(end - p), done, bad);
      // Past the start of a SignerInfo, what it holds is not needed.
      if (stage_ == Stage::in_si) head_.append_prefix(p, n);
      p += n;
      pos_ += n;
      if (bad) {
        stage_ = Stage::idle;
      } else if (done && stage_ == Stage::skip) {
        stage_ = after_skip_;
      } else if (done) {
        si_done();
      }
      continue;
    }
    // A header, a byte at a time; between SignerInfos it may start one, so
    // it is held.
    const std::uint8_t b = *p;
    ++p;
    ++pos_;
    if (stage_ == Stage::in_set) head_.append(&b, 1);
    bool bad = false;
    if (header_.byte(b, bad)) {
      header_done();
    } else if (bad) {
      stage_ = Stage::idle;
    }
  }
  return ready_ ? static_cast<std::size_t>(p - begin) : bytes.size();
}

void SignerIdReader::header_done() {
  const BerHeader h = header_;
  header_ = BerHeader();
  if (h.indefinite && (h.tag & der::constructed) == 0) {
    stage_ = Stage::idle;
    return;
  }
  const auto expect = [&](std::uint8_t tag, Stage next) {
    stage_ = h.tag == tag && h.tag_size == 1 ? next : Stage::idle;
    return stage_ == next;
  };
  const auto skip_then = [&](Stage next) {
    extent_.begin(h.length, h.indefinite);
    after_skip_ = next;
    stage_ = h.indefinite || h.length != 0 ? Stage::skip : next;
  };
  switch (stage_) {
    case Stage::content_info:
      expect(der::tag_sequence, Stage::type);
      return;
    case Stage::type:
      if (expect(der::tag_oid, Stage::explicit_content)) {
        skip_then(Stage::explicit_content);
      }
      return;
    case Stage::explicit_content:
      expect(tag_explicit0, Stage::signed_data);
      return;
    case Stage::signed_data:
      expect(der::tag_sequence, Stage::version);
      return;
    case Stage::version:
      if (expect(der::tag_integer, Stage::digests)) skip_then(Stage::digests);
      return;
    case Stage::digests:
      if (expect(der::tag_set, Stage::encap)) skip_then(Stage::encap);
      return;
    case Stage::encap:
      if (expect(der::tag_sequence, Stage::before_set)) {
        skip_then(Stage::before_set);
      }
      return;
    case Stage::before_set:
      if ((h.tag == tag_explicit0 || h.tag == tag_explicit1) &&
          h.tag_size == 1) {  // certificates, CRLs
        skip_then(Stage::before_set);
        return;
      }
      if (!expect(der::tag_set, Stage::in_set)) return;
      set_indefinite_ = h.indefinite;
      set_end_ = pos_ + h.length;
      head_.clear();
      if (!set_indefinite_ && pos_ == set_end_) stage_ = Stage::idle;
      return;
    case Stage::in_set:
      if (h.end_of_contents() ||
          (!set_indefinite_ && !h.indefinite && h.length > set_end_ - pos_) ||
          !expect(der::tag_sequence, Stage::in_si)) {
        stage_ = Stage::idle;
        return;
      }
      extent_.begin(h.length, h.indefinite);
      if (!h.indefinite && h.length == 0) si_done();
      return;
    default:
      return;
  }
}

void SignerIdReader::si_done() {
  ready_ = true;
  stage_ = Stage::in_set;
  if (!set_indefinite_ && pos_ >= set_end_) stage_ = Stage::idle;
}

void SignerIdReader::deliver(SignerIdListener& listener) {
  if (!ready_) return;
  ready_ = false;
  // A SignerInfo cut short by the end of the part is read as far as it came.
  const bool cut = stage_ == Stage::in_si;
  // The head may stop before the SignerInfo does: only its start is read.
  Cursor held(head_.bytes());
  der::Header h;
  Element version;
  Element sid;
  if (held.get_header(h, Rules::ber) && h.tag == der::tag_sequence) {
    Bytes contents = held.rest();
    if (!h.indefinite && h.length < contents.size()) {
      contents = contents.first(h.length);
    }
    Cursor body(contents);
    if (body.get(der::tag_integer, version, Rules::ber) &&
        body.next(sid, Rules::ber)) {
      FoundSigner found;
      found.info.cut = cut;
      Cursor fields(sid.contents);
      Element name;
      Element serial;
      if (sid.tag == der::tag_sequence && fields.next(name, Rules::ber) &&
          name.tag == der::tag_sequence &&
          fields.get(der::tag_integer, serial, Rules::ber)) {
        Bytes last;
        if (name_issuer(name.whole, issuer_, found.info, last)) {
          found.info.id = RecipientId::issuer_serial;
          found.info.serial = serial.contents;
          found.record = is_record(last, serial.whole);
          if (found.record) found.info.string = der::StringType::printable;
          listener.signer(found);
        }
      } else if (sid.tag == tag_implicit0) {
        found.info.id = RecipientId::key_id;
        found.info.key_id = sid.contents;
        listener.signer(found);
      }
    }
  }
  head_.clear();
}

void SignerIdReader::finish(SignerIdListener& listener) {
  if (stage_ == Stage::in_si) ready_ = true;
  deliver(listener);
  stage_ = Stage::idle;
  head_.clear();
}

}  // namespace recipscan
