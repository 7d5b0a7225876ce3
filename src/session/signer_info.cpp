// SPDX-License-Identifier: MIT
#include "session/signer_info.h"

#include <algorithm>

namespace recipscan {
namespace {

using der::Bytes;
using der::Cursor;
using der::Element;
using der::Rules;

constexpr std::uint8_t tag_explicit0 = der::context(0, true);
constexpr std::uint8_t tag_explicit1 = der::context(1, true);
// A subject key identifier, [0] IMPLICIT OCTET STRING, primitive or (in
// BER) in chunks; the same as [2] in a key preference.
constexpr std::uint8_t tag_implicit0 = der::context(0, false);
constexpr std::uint8_t tag_implicit2 = der::context(2, false);
constexpr std::uint8_t tag_constructed2 = der::context(2, true);

// The signed attributes that name the certificate replies are to be
// encrypted for, as their OIDs' contents: S/MIME's
// 1.2.840.113549.1.9.16.2.11 and Microsoft's 1.3.6.1.4.1.311.16.4.
constexpr std::uint8_t oid_encryption_key_preference[] = {
    0x2A, 0x86, 0x48, 0x86, 0xF7, 0x0D, 0x01, 0x09, 0x10, 0x02, 0x0B};
constexpr std::uint8_t oid_microsoft_key_preference[] = {
    0x2B, 0x06, 0x01, 0x04, 0x01, 0x82, 0x37, 0x10, 0x04};

// What reading the bytes held came to.
struct HeadResult {
  // partial: the identifier passed them; its issuer's text, as far as it
  // came, is in the issuer buffer, for the signer to be given at the
  // SignerInfo's end.
  bool partial = false;
  // identified: the identifier was read whole and given.
  bool identified = false;
  // more: the signed attributes go on past the bytes held; they are read
  // on from offset |resume| of them, the start of the first not read.
  bool more = false;
  std::size_t resume = 0;
  // Where the attributes end, as an offset into the bytes held, if their
  // length is |definite|.
  bool definite = false;
  std::uint64_t end = 0;
  // Where an identifier that passed them ends, as an offset into them, if
  // its length is definite; else 0.
  std::uint64_t identifier_end = 0;
};

// HeadReader reads the start of one SignerInfo, as held, or a run of its
// signed attributes, and hands on what names a certificate in it.
class HeadReader {
 public:
  HeadReader(Bytes held, bool cut, BoundedSpan<char>& issuer,
             BoundedBuilder<SignerIdReader::key_id_capacity>& key_id,
             SignerIdListener& listener)
      : held_(held),
        cut_(cut),
        issuer_(issuer),
        key_id_(key_id),
        listener_(listener) {}

  // read reads the start held, |full| if it stops before the SignerInfo
  // does.
  HeadResult read(bool full) {
    HeadResult result;
    Cursor top(held_);
    der::Header h;
    if (!top.get_header(h, Rules::ber) || h.tag != der::tag_sequence) {
      return result;
    }
    Bytes contents = top.rest();
    if (!h.indefinite && h.length < contents.size()) {
      contents = contents.first(h.length);
    }
    Cursor body(contents);
    Element version;
    Element sid;
    if (!body.get(der::tag_integer, version, Rules::ber)) return result;
    if (!body.next(sid, Rules::ber)) {
      // An identifier longer than the start held: what came of its issuer.
      result.partial =
          full && partial_issuer(body.rest(), result.identifier_end);
      return result;
    }
    if (sid.tag == der::tag_sequence) {
      issuer_serial(sid.contents, SignerRole::signer);
    } else if ((sid.tag & ~der::constructed) == tag_implicit0) {
      key_id(sid, SignerRole::signer);
    } else {
      return result;
    }
    result.identified = true;
    Element digest;
    if (body.get(der::tag_sequence, digest, Rules::ber)) {
      attributes(body, full, result);
    }
    return result;
  }

  // read_attributes reads the signed attributes held, which go on from an
  // earlier start held: up to offset |end| of them where the attributes'
  // length is |definite|.
  HeadResult read_attributes(bool full, bool definite, std::uint64_t end) {
    HeadResult result;
    result.identified = true;
    result.definite = definite;
    result.end = end;
    Bytes list = held_;
    if (definite && end < list.size()) list = list.first(end);
    attribute_list(Cursor(list), full, result);
    return result;
  }

 private:
  // attributes reads the signed attributes, if they follow.
  void attributes(Cursor body, bool full, HeadResult& result) {
    der::Header h;
    if (body.peek_tag() != tag_explicit0 || !body.get_header(h, Rules::ber)) {
      return;
    }
    Bytes contents = body.rest();
    result.definite = !h.indefinite;
    result.end = static_cast<std::uint64_t>(contents.data() - held_.data()) +
                 (h.indefinite ? 0 : h.length);
    if (!h.indefinite && h.length < contents.size()) {
      contents = contents.first(h.length);
    }
    attribute_list(Cursor(contents), full, result);
  }

  // attribute_list reads the attributes of |list| up to the first that did
  // not come whole. Where that one, or the next, may lie past the bytes
  // held, |full|, it sets result.more and where to resume.
  void attribute_list(Cursor list, bool full, HeadResult& result) {
    Element attribute;
    while (list.get(der::tag_sequence, attribute, Rules::ber)) {
      Cursor fields(attribute.contents);
      Element type;
      Cursor values;
      if (!fields.get(der::tag_oid, type) ||
          !fields.get(der::tag_set, values, Rules::ber)) {
        continue;
      }
      const bool smime =
          der::equal(type.contents, oid_encryption_key_preference);
      const bool microsoft =
          der::equal(type.contents, oid_microsoft_key_preference);
      if (!smime && !microsoft) continue;
      Element value;
      while (values.next(value, Rules::ber)) {
        // Microsoft's IssuerAndSerialNumber, or S/MIME's [0] IMPLICIT one.
        if ((microsoft && value.tag == der::tag_sequence) ||
            (smime && value.tag == tag_explicit0)) {
          issuer_serial(value.contents, SignerRole::key_preference);
        } else if (smime && value.tag == tag_explicit1) {
          // receipentKeyId [1] IMPLICIT RecipientKeyIdentifier: a
          // SEQUENCE whose first field is the key identifier.
          Cursor rki(value.contents);
          Element id;
          if (rki.next(id, Rules::ber) &&
              (id.tag == der::tag_octet_string ||
               id.tag == der::tag_octet_string_constructed)) {
            key_id(id, SignerRole::key_preference);
          }
        } else if (smime && (value.tag == tag_implicit2 ||
                             value.tag == tag_constructed2)) {
          key_id(value, SignerRole::key_preference);  // subjectAltKeyIdentifier
        }
      }
    }
    const Bytes rest = list.rest();
    const auto at = static_cast<std::size_t>(rest.data() - held_.data());
    // The attributes end within the bytes held: at their length's end, or
    // at the end-of-contents of an indefinite one.
    const bool ended = result.definite
                           ? result.end <= held_.size()
                           : rest.size() >= 2 && rest[0] == 0 && rest[1] == 0;
    if (full && !ended) {
      result.more = true;
      result.resume = at;
    }
  }

  FoundSigner base(RecipientId id, SignerRole role) const {
    FoundSigner f;
    f.role = role;
    f.found.info.id = id;
    f.found.info.cut = cut_;
    f.found.held = held_;
    return f;
  }

  // issuer_serial gives the certificate an IssuerAndSerialNumber's contents
  // name, if they are one.
  void issuer_serial(Bytes contents, SignerRole role) {
    Cursor fields(contents);
    Element name;
    Element serial;
    if (!fields.next(name, Rules::ber) || name.tag != der::tag_sequence ||
        !fields.get(der::tag_integer, serial, Rules::ber)) {
      return;
    }
    FoundSigner f = base(RecipientId::issuer_serial, role);
    Bytes last;
    if (!name_issuer(name.whole, issuer_, f.found.info, last)) return;
    f.found.info.serial = serial.contents;
    Bytes value;
    if (is_record(last, serial.whole) && record_name(last, value)) {
      f.found.record = true;
      f.found.record_name = value;
      f.found.record_end = static_cast<std::size_t>(
          serial.whole.data() + serial.whole.size() - held_.data());
      f.found.info.string = der::StringType::printable;
    }
    listener_.signer(f);
  }

  // key_id gives the certificate a key identifier names, primitive or in
  // chunks (joined as far as key_id_capacity).
  void key_id(const Element& e, SignerRole role) {
    FoundSigner f = base(RecipientId::key_id, role);
    if ((e.tag & der::constructed) == 0) {
      f.found.info.key_id = e.contents;
    } else {
      key_id_.clear();
      Cursor chunks(e.contents);
      Element chunk;
      // What is no chunk ends the identifier: the signer is still shown.
      while (chunks.get(der::tag_octet_string, chunk, Rules::ber)) {
        key_id_.append_prefix(chunk.contents.data(), chunk.contents.size());
      }
      f.found.info.key_id = key_id_.bytes();
    }
    listener_.signer(f);
  }

  // partial_issuer writes to |issuer| what came of the issuer of an
  // IssuerAndSerialNumber that did not fit the start held (|rest|, which
  // holds its beginning): the RDNs that came, after an ellipsis. It sets
  // |end| to where the identifier ends, as an offset into the bytes held,
  // if its length is definite.
  bool partial_issuer(Bytes rest, std::uint64_t& end) {
    Cursor sid(rest);
    der::Header h;
    if (!sid.get_header(h, Rules::ber) || h.tag != der::tag_sequence) {
      return false;
    }
    if (!h.indefinite) {
      end = static_cast<std::uint64_t>(sid.rest().data() - held_.data()) +
            h.length;
    }
    issuer_.clear();
    return der::name_text_start(sid.rest(), Rules::ber, issuer_);
  }

  Bytes held_;
  bool cut_;
  BoundedSpan<char>& issuer_;
  BoundedBuilder<SignerIdReader::key_id_capacity>& key_id_;
  SignerIdListener& listener_;
};

}  // namespace

void SignerIdReader::start(SignerCertificates* certificates) {
  certificates_ = certificates;
  collecting_ = false;
  carried_ = false;
  stage_ = Stage::content_info;
  after_skip_ = Stage::idle;
  header_ = BerHeader();
  extent_ = BerExtent();
  pos_ = 0;
  set_end_ = 0;
  set_indefinite_ = false;
  spent_ = false;
  partial_ = false;
  identified_ = false;
  in_attributes_ = false;
  head_pos_ = 0;
  identifier_end_ = 0;
  run_ = nullptr;
  run_size_ = 0;
  head_.clear();
}

void SignerIdReader::feed(der::Bytes bytes, SignerIdListener& listener) {
  const std::uint8_t* p = bytes.data();
  const std::uint8_t* const end = p + bytes.size();
  const auto add_run = [&](const std::uint8_t* at, std::size_t n) {
    if (n == 0) return;
    if (run_size_ == 0) run_ = at;
    run_size_ += n;
  };
  while (p < end && stage_ != Stage::idle) {
    const auto left = static_cast<std::size_t>(end - p);
    if (stage_ == Stage::skip || stage_ == Stage::in_si) {
      bool done = false;
      bool bad = false;
      const std::size_t n = extent_.take(p, left, done, bad);
      std::size_t kept = 0;
      if (stage_ == Stage::in_si && !spent_) {
        kept = head_.append_prefix(p, n);
        while (kept < n && !spent_) {
          // The bytes held fill the buffer: they are read now. Signed
          // attributes that go on past them are read on, the buffer
          // holding them from the first not read; else the rest passes.
          read_head(false, true, listener);
          if (!spent_) kept += head_.append_prefix(p + kept, n - kept);
        }
      }
      if (collecting_) certificates_->feed(Bytes(p, n));
      const std::uint64_t at = pos_ + kept;
      if (stage_ == Stage::in_si && identifier_end_ > at &&
          identifier_end_ - at <= n - kept) {
        // The identifier that passed the bytes held ends here: the scanner
        // has seen its record, if it has one.
        const auto to_end = static_cast<std::size_t>(identifier_end_ - at);
        add_run(p + kept, to_end);
        flush_pass(listener);
        listener.identifier_end();
        identifier_end_ = 0;
        kept += to_end;
      }
      add_run(p + kept, n - kept);
      p += n;
      pos_ += n;
      if (bad) {
        fail(listener);
      } else if (done && stage_ == Stage::skip) {
        collecting_ = false;
        stage_ = after_skip_;
      } else if (done) {
        si_end(listener);
      }
      continue;
    }
    // A header, a byte at a time; between SignerInfos it may start one, so
    // it is held.
    const std::uint8_t b = *p;
    if (stage_ == Stage::in_set) {
      flush_pass(listener);
      if (head_.empty()) head_pos_ = pos_;
      head_.append(&b, 1);
    } else {
      add_run(p, 1);
    }
    ++p;
    ++pos_;
    bool bad = false;
    if (header_.byte(b, bad)) {
      header_done(listener);
    } else if (bad) {
      fail(listener);
    }
  }
  add_run(p, static_cast<std::size_t>(end - p));
  flush_pass(listener);
}

void SignerIdReader::header_done(SignerIdListener& listener) {
  const BerHeader h = header_;
  header_ = BerHeader();
  if (h.indefinite && (h.tag & der::constructed) == 0) {
    fail(listener);
    return;
  }
  const auto expect = [&](std::uint8_t tag, Stage next) {
    if (h.tag != tag || h.tag_size != 1) {
      fail(listener);
      return false;
    }
    stage_ = next;
    return true;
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
        if (h.tag == tag_explicit0 && certificates_ != nullptr) {
          // Passed over, and read on the way for the signers' names.
          certificates_->begin();
          carried_ = true;
          collecting_ = true;
        }
        skip_then(Stage::before_set);
        if (stage_ != Stage::skip) collecting_ = false;
        return;
      }
      if (!expect(der::tag_set, Stage::in_set)) return;
      set_indefinite_ = h.indefinite;
      set_end_ = pos_ + h.length;
      if (!set_indefinite_ && pos_ == set_end_) fail(listener);
      return;
    case Stage::in_set:
      if (h.end_of_contents() ||
          (!set_indefinite_ && !h.indefinite && h.length > set_end_ - pos_) ||
          !expect(der::tag_sequence, Stage::in_si)) {
        fail(listener);
        return;
      }
      extent_.begin(h.length, h.indefinite);
      spent_ = false;
      if (!h.indefinite && h.length == 0) si_end(listener);
      return;
    default:
      return;
  }
}

void SignerIdReader::read_head(bool cut, bool full,
                               SignerIdListener& listener) {
  flush_pass(listener);
  HeadReader reader(head_.bytes(), cut, issuer_, key_id_, listener);
  HeadResult result;
  if (in_attributes_) {
    result = reader.read_attributes(
        full, attributes_definite_,
        attributes_end_ - std::min(attributes_end_, head_pos_));
  } else {
    result = reader.read(full);
    partial_ = result.partial;
    identifier_end_ =
        result.identifier_end != 0 ? head_pos_ + result.identifier_end : 0;
    identified_ = result.identified;
    attributes_definite_ = result.definite;
    attributes_end_ = head_pos_ + result.end;
  }
  if (result.more && result.resume > 0) {
    // What was read goes on; the attribute not read whole stays held.
    listener.held_end(head_.bytes().first(result.resume), SignerRest::named);
    head_.drop_front(result.resume);
    head_pos_ += result.resume;
    in_attributes_ = true;
    return;
  }
  // An attribute longer than the buffer, or attributes after an identifier
  // that was: the rest passes unread.
  if (result.more || partial_) listener.attributes_unread();
  listener.held_end(head_.bytes(), identified_ ? SignerRest::named
                                   : partial_  ? SignerRest::identifier
                                               : SignerRest::unknown);
  head_.clear();
  spent_ = true;
}

void SignerIdReader::give_partial(bool cut, SignerIdListener& listener) {
  if (!partial_) return;
  partial_ = false;
  flush_pass(listener);
  FoundSigner f;
  f.after_rest = true;
  f.found.info.id = RecipientId::issuer_serial;
  f.found.info.issuer = issuer_.text();
  f.found.info.issuer_cut = true;
  f.found.info.cut = cut;
  listener.signer(f);
}

void SignerIdReader::si_end(SignerIdListener& listener) {
  if (!spent_) read_head(false, false, listener);
  give_partial(false, listener);
  spent_ = false;
  in_attributes_ = false;
  identified_ = false;
  identifier_end_ = 0;
  stage_ = Stage::in_set;
  if (!set_indefinite_ && pos_ >= set_end_) stage_ = Stage::idle;
}

void SignerIdReader::fail(SignerIdListener& listener) {
  collecting_ = false;
  flush_pass(listener);
  if (!head_.empty()) listener.pass(head_.bytes());
  head_.clear();
  stage_ = Stage::idle;
}

void SignerIdReader::finish(SignerIdListener& listener) {
  if (stage_ == Stage::in_si && !spent_) {
    read_head(true, false, listener);
    give_partial(true, listener);
  } else if (stage_ == Stage::in_si) {
    give_partial(true, listener);
  } else if (!head_.empty()) {
    listener.pass(head_.bytes());
    head_.clear();
  }
  collecting_ = false;
  stage_ = Stage::idle;
}

void SignerIdReader::flush_pass(SignerIdListener& listener) {
  if (run_size_ == 0) return;
  listener.pass(Bytes(run_, run_size_));
  run_size_ = 0;
}

}  // namespace recipscan
