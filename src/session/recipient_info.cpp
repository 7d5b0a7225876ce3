// SPDX-License-Identifier: MIT
#include "session/recipient_info.h"

#include <algorithm>

namespace recipscan {
namespace {

using der::Bytes;
using der::Cursor;
using der::Element;
using der::Rules;

constexpr std::uint8_t tag_constructed_octet_string = 0x24;
// The choices of RecipientInfo, and the [0] of a key identifier.
constexpr std::uint8_t tag_kari = der::context(1, true);
constexpr std::uint8_t tag_kekri = der::context(2, true);
constexpr std::uint8_t tag_pwri = der::context(3, true);
constexpr std::uint8_t tag_ori = der::context(4, true);
constexpr std::uint8_t tag_implicit0 = der::context(0, false);
constexpr std::uint8_t tag_explicit0 = der::context(0, true);
constexpr std::uint8_t tag_explicit1 = der::context(1, true);

// The record pattern the scanner looks for.
constexpr std::uint8_t record_name_tag = 0x13;
constexpr std::size_t record_max_name = 79;
constexpr std::size_t record_max_serial = 20;

// KEMRecipientInfo, 1.2.840.113549.1.9.16.13.3, the other type a recipient
// of a key encapsulation mechanism (RSA-KEM, ML-KEM) is named in.
constexpr std::uint8_t oid_kem_recipient_info[] = {
    0x2A, 0x86, 0x48, 0x86, 0xF7, 0x0D, 0x01, 0x09, 0x10, 0x0D, 0x03};

// octet_string tells whether |tag| is an OCTET STRING's, primitive or in
// chunks.
bool octet_string(std::uint8_t tag) {
  return tag == der::tag_octet_string || tag == tag_constructed_octet_string;
}

// A run of elements that may end where the part was cut: then its last
// element may be cut short too.
struct Region {
  Cursor c;
  bool cut = false;
};

// What reading a RecipientInfo came to.
enum class Result : std::uint8_t {
  ok,
  stop,  // cut short before anything more could be read
  bad,   // not a RecipientInfo
};

// open reads the next element of |r| into |e|. In a region that ends at the
// cut, an element whose header came but whose contents did not is given with
// the contents that came, and |cut| set. It returns false at the end of |r|
// or on a malformed element.
bool open(Region& r, Element& e, bool& cut) {
  cut = false;
  const Cursor before = r.c;
  if (r.c.next(e, Rules::ber)) return true;
  if (!r.cut) return false;
  r.c = before;
  std::uint8_t tag = 0;
  std::uint8_t first = 0;
  if (!r.c.get_u8(tag) || (tag & 0x1F) == 0x1F || !r.c.get_u8(first)) {
    r.c = before;
    return false;
  }
  if (first > 0x80) {
    Bytes octets;
    if ((first & 0x7F) > 4 || !r.c.take(first & 0x7FU, octets)) {
      r.c = before;
      return false;
    }
  }
  e.tag = tag;
  e.indefinite = first == 0x80;
  e.contents = r.c.rest();
  e.whole = before.rest();
  r.c.skip(r.c.size());
  cut = true;
  return true;
}

// RiReader reads one RecipientInfo held whole, or up to the cut, and hands
// on its recipients.
class RiReader {
 public:
  RiReader(Bytes held, BoundedSpan<char>& issuer, BoundedSpan<char>& oid,
           BoundedBuilder<RecipientInfoReader::key_id_capacity>& key_id,
           RecipientInfoListener& listener)
      : held_(held),
        issuer_(issuer),
        oid_(oid),
        key_id_(key_id),
        listener_(listener) {}

  Result read(bool cut) {
    Region top{Cursor(held_), cut};
    Element ri;
    bool ri_cut = false;
    if (!open(top, ri, ri_cut)) return cut ? Result::stop : Result::bad;
    Region body{Cursor(ri.contents), ri_cut};
    switch (ri.tag) {
      case der::tag_sequence:
        return ktri(body);
      case tag_kari:
        return kari(body);
      case tag_kekri:
        return kekri(body);
      case tag_pwri: {
        FoundRecipient found = base(RecipientId::password, ri_cut);
        listener_.recipient(found);
        return Result::ok;
      }
      case tag_ori:
        return ori(body);
      default:
        return Result::bad;
    }
  }

 private:
  FoundRecipient base(RecipientId id, bool cut) const {
    FoundRecipient found;
    found.info.id = id;
    found.info.cut = cut;
    found.held = held_;
    return found;
  }

  // skip passes over an element of |r| with tag |tag|.
  static Result skip(Region& r, std::uint8_t tag) {
    Element e;
    bool cut = false;
    if (!open(r, e, cut)) return r.cut ? Result::stop : Result::bad;
    if (e.tag != tag) return Result::bad;
    return cut ? Result::stop : Result::ok;
  }

  Result ktri(Region& r) {
    if (const Result v = skip(r, der::tag_integer); v != Result::ok) return v;
    Element rid;
    bool cut = false;
    if (!open(r, rid, cut)) return r.cut ? Result::stop : Result::bad;
    if (rid.tag == der::tag_sequence) {
      return issuer_serial(Region{Cursor(rid.contents), cut}, r.cut);
    }
    if (rid.tag == tag_implicit0 || rid.tag == tag_explicit0) {
      return key_id(rid, cut, RecipientId::key_id, r.cut);
    }
    return Result::bad;
  }

  Result kari(Region& r) {
    if (const Result v = skip(r, der::tag_integer); v != Result::ok) return v;
    if (const Result v = skip(r, tag_explicit0); v != Result::ok) return v;
    if (r.c.peek_tag() == tag_explicit1) {
      if (const Result v = skip(r, tag_explicit1); v != Result::ok) return v;
    }
    if (const Result v = skip(r, der::tag_sequence); v != Result::ok) return v;
    Element keys;
    bool cut = false;
    if (!open(r, keys, cut)) return r.cut ? Result::stop : Result::bad;
    if (keys.tag != der::tag_sequence) return Result::bad;
    Region list{Cursor(keys.contents), cut};
    while (!list.c.empty()) {
      Element key;
      bool key_cut = false;
      if (!open(list, key, key_cut) || key.tag != der::tag_sequence) {
        return list.cut ? Result::stop : Result::bad;
      }
      Region fields{Cursor(key.contents), key_cut};
      Element rid;
      bool rid_cut = false;
      if (!open(fields, rid, rid_cut)) {
        return key_cut ? Result::stop : Result::bad;
      }
      Result v = Result::bad;
      if (rid.tag == der::tag_sequence) {
        v = issuer_serial(Region{Cursor(rid.contents), rid_cut}, key_cut);
      } else if (rid.tag == tag_explicit0) {
        // rKeyId: SEQUENCE { subjectKeyIdentifier, date OPTIONAL, other
        // OPTIONAL }, tagged [0] IMPLICIT.
        Region inner{Cursor(rid.contents), rid_cut};
        Element id;
        bool id_cut = false;
        if (!open(inner, id, id_cut)) {
          return rid_cut ? Result::stop : Result::bad;
        }
        if (!octet_string(id.tag)) return Result::bad;
        v = key_id(id, id_cut, RecipientId::key_id, key_cut);
      }
      if (v != Result::ok) return v;
    }
    return Result::ok;
  }

  Result kekri(Region& r) {
    if (const Result v = skip(r, der::tag_integer); v != Result::ok) return v;
    Element kekid;
    bool cut = false;
    if (!open(r, kekid, cut)) return r.cut ? Result::stop : Result::bad;
    if (kekid.tag != der::tag_sequence) return Result::bad;
    Region inner{Cursor(kekid.contents), cut};
    Element id;
    bool id_cut = false;
    if (!open(inner, id, id_cut)) return cut ? Result::stop : Result::bad;
    if (!octet_string(id.tag)) return Result::bad;
    return key_id(id, id_cut, RecipientId::shared_key, r.cut);
  }

  Result ori(Region& r) {
    Element type;
    bool cut = false;
    if (!open(r, type, cut)) return r.cut ? Result::stop : Result::bad;
    if (type.tag != der::tag_oid) return Result::bad;
    if (cut) return Result::stop;
    if (der::equal(type.contents, oid_kem_recipient_info)) {
      // KEMRecipientInfo names its recipient as key transport does: a
      // version, then issuer and serial or a subject key identifier.
      Element value;
      bool value_cut = false;
      if (!open(r, value, value_cut)) return r.cut ? Result::stop : Result::bad;
      if (value.tag != der::tag_sequence) return Result::bad;
      Region fields{Cursor(value.contents), value_cut};
      return ktri(fields);
    }
    oid_.clear();
    if (!der::oid_text(type.contents, oid_)) return Result::bad;
    FoundRecipient found = base(RecipientId::other, r.cut);
    found.info.oid = oid_.text();
    listener_.recipient(found);
    return Result::ok;
  }

  // key_id reads an OCTET STRING, primitive or (in BER) in chunks, whatever
  // its tag, as the identifier of a recipient of kind |id|. |cut| says the
  // element was cut short, |any_cut| that the recipient was.
  Result key_id(const Element& e, bool cut, RecipientId id, bool any_cut) {
    FoundRecipient found = base(id, any_cut || cut);
    if ((e.tag & der::constructed) == 0) {
      found.info.key_id = e.contents;
    } else {
      key_id_.clear();
      Region chunks{Cursor(e.contents), cut};
      while (!chunks.c.empty()) {
        Element chunk;
        bool chunk_cut = false;
        if (!open(chunks, chunk, chunk_cut)) {
          if (chunks.cut) break;
          return Result::bad;
        }
        if (chunk.tag != der::tag_octet_string) return Result::bad;
        if (!key_id_.append(chunk.contents)) return Result::bad;
      }
      found.info.key_id = key_id_.bytes();
    }
    listener_.recipient(found);
    return Result::ok;
  }

  // issuer_serial reads an IssuerAndSerialNumber's contents; |any_cut|
  // says the recipient was cut short.
  Result issuer_serial(Region r, bool any_cut) {
    Element name;
    bool name_cut = false;
    if (!open(r, name, name_cut)) return r.cut ? Result::stop : Result::bad;
    if (name.tag != der::tag_sequence) return Result::bad;
    if (name_cut) return Result::stop;  // no issuer without its whole name
    Element serial;
    bool serial_cut = false;
    const bool has_serial = open(r, serial, serial_cut);
    if (!has_serial && !r.cut) return Result::bad;
    if (has_serial && serial.tag != der::tag_integer) return Result::bad;
    if (!r.cut && !r.c.empty()) return Result::bad;
    FoundRecipient found = base(RecipientId::issuer_serial, any_cut || r.cut);
    Bytes last;
    if (!name_issuer(name.whole, issuer_, found.info, last)) return Result::bad;
    if (has_serial) {
      found.info.serial = serial.contents;
      find_record(found, last, serial, serial_cut);
    }
    listener_.recipient(found);
    return Result::ok;
  }

  // find_record tells whether the issuer's last value |last| and |serial|
  // are, byte for byte, the pattern the scanner reports: a PrintableString
  // of 1 to 79 bytes 0x20 to 0x7E right before an INTEGER of 1 to 20 bytes,
  // both with one-byte lengths.
  void find_record(FoundRecipient& found, Bytes last, const Element& serial,
                   bool serial_cut) const {
    if (serial.whole.data() != last.data() + last.size()) return;
    Bytes name;
    if (!record_name(last, name)) return;
    // The scanner sees only a one-byte length.
    found.info.string = der::StringType::printable;
    Cursor number(serial.whole);
    std::uint8_t tag = 0;
    std::uint8_t size = 0;
    if (!number.get_u8(tag) || tag != der::tag_integer ||
        !number.get_u8(size) || size < 1 || size > record_max_serial) {
      return;
    }
    if (serial_cut) {
      found.record_at_end = true;
      found.record_end = held_.size();
    } else {
      if (number.size() != size) return;
      found.record_end = static_cast<std::size_t>(
          serial.whole.data() + serial.whole.size() - held_.data());
    }
    found.record = true;
    found.record_name = name;
  }

  Bytes held_;
  BoundedSpan<char>& issuer_;
  BoundedSpan<char>& oid_;
  BoundedBuilder<RecipientInfoReader::key_id_capacity>& key_id_;
  RecipientInfoListener& listener_;
};

}  // namespace

bool name_issuer(der::Bytes name, BoundedSpan<char>& text, OtherRecipient& o,
                 der::Bytes& last) {
  text.clear();
  if (!der::name_text(name, Rules::ber, text)) return false;
  last = der::last_value(name, Rules::ber);
  o.issuer = text.text();
  o.issuer_cut = text.truncated();
  o.issuer_der = name;
  o.string =
      last.empty() ? der::StringType::other : der::string_type(last.front());
  return true;
}

bool record_name(der::Bytes last, der::Bytes& name) {
  Cursor value(last);
  std::uint8_t tag = 0;
  std::uint8_t size = 0;
  if (!value.get_u8(tag) || tag != record_name_tag || !value.get_u8(size) ||
      size < 1 || size > record_max_name || !value.take(size, name) ||
      !value.empty()) {
    return false;
  }
  return std::all_of(name.begin(), name.end(),
                     [](std::uint8_t b) { return b >= 0x20 && b <= 0x7E; });
}

bool is_record(der::Bytes last, der::Bytes serial) {
  der::Bytes name;
  if (last.empty() || serial.data() != last.data() + last.size() ||
      !record_name(last, name)) {
    return false;
  }
  Cursor number(serial);
  std::uint8_t tag = 0;
  std::uint8_t size = 0;
  return number.get_u8(tag) && tag == der::tag_integer && number.get_u8(size) &&
         size >= 1 && size <= record_max_serial && number.size() == size;
}

std::string_view id_name(RecipientId id) {
  switch (id) {
    case RecipientId::issuer_serial:
      return "issuer-serial";
    case RecipientId::key_id:
      return "key-id";
    case RecipientId::password:
      return "password";
    case RecipientId::shared_key:
      return "shared-key";
    case RecipientId::other:
      break;
  }
  return "other";
}

void RecipientInfoReader::start() {
  stage_ = Stage::content_info;
  after_skip_ = Stage::idle;
  header_ = BerHeader();
  extent_ = BerExtent();
  pos_ = 0;
  set_end_ = 0;
  set_indefinite_ = false;
  run_ = nullptr;
  run_size_ = 0;
  held_.clear();
}

void RecipientInfoReader::feed(der::Bytes bytes,
                               RecipientInfoListener& listener) {
  const std::uint8_t* p = bytes.data();
  const std::uint8_t* const end = p + bytes.size();
  const auto add_run = [&](const std::uint8_t* at, std::size_t n) {
    if (run_size_ == 0) run_ = at;
    run_size_ += n;
  };
  while (p < end && stage_ != Stage::idle) {
    const auto left = static_cast<std::size_t>(end - p);
    if (stage_ == Stage::skip) {
      bool done = false;
      bool bad = false;
      const std::size_t n = extent_.take(p, left, done, bad);
      add_run(p, n);
      p += n;
      pos_ += n;
      if (bad) {
        fail(RecipientsNote::unreadable, listener);
      } else if (done && after_skip_ == Stage::in_set) {
        next_ri(listener);
      } else if (done) {
        stage_ = after_skip_;
      }
      continue;
    }
    if (stage_ == Stage::in_ri) {
      bool done = false;
      bool bad = false;
      const std::size_t n = extent_.take(p, left, done, bad);
      const Bytes piece(p, n);
      p += n;
      pos_ += n;
      if (!held_.append(piece)) {
        // Too long to hold: its bytes go on as they are, and the list goes
        // on after it, its end known as it streams by.
        flush_pass(listener);
        listener.pass(held_.bytes());
        listener.pass(piece);
        held_.clear();
        listener.skipped(RecipientsNote::too_long);
        if (bad) {
          fail(RecipientsNote::unreadable, listener);
        } else if (done) {
          next_ri(listener);
        } else {
          stage_ = Stage::skip;
          after_skip_ = Stage::in_set;
        }
      } else if (bad) {
        fail(RecipientsNote::unreadable, listener);
      } else if (done) {
        read_ri(false, listener);
      }
      continue;
    }
    // A header, a byte at a time: held between RecipientInfos, where it may
    // start one, and passed on before.
    const std::uint8_t b = *p;
    if (stage_ == Stage::in_set) {
      flush_pass(listener);
      held_.append(Bytes(p, 1));
    } else {
      add_run(p, 1);
    }
    ++p;
    ++pos_;
    bool bad = false;
    if (header_.byte(b, bad)) {
      header_done(listener);
    } else if (bad) {
      fail(RecipientsNote::unreadable, listener);
    }
  }
  if (p < end) add_run(p, static_cast<std::size_t>(end - p));
  flush_pass(listener);
}

void RecipientInfoReader::header_done(RecipientInfoListener& listener) {
  const BerHeader h = header_;
  header_ = BerHeader();
  const bool constructed = (h.tag & der::constructed) != 0;
  if (h.indefinite && !constructed) {
    fail(RecipientsNote::unreadable, listener);
    return;
  }
  const auto expect = [&](std::uint8_t tag, Stage next) {
    if (h.tag != tag || h.tag_size != 1) {
      fail(RecipientsNote::unreadable, listener);
    } else {
      stage_ = next;
    }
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
      expect(der::tag_oid, Stage::explicit_content);
      if (stage_ == Stage::explicit_content) skip_then(Stage::explicit_content);
      return;
    case Stage::explicit_content:
      expect(tag_explicit0, Stage::enveloped);
      return;
    case Stage::enveloped:
      expect(der::tag_sequence, Stage::version);
      return;
    case Stage::version:
      expect(der::tag_integer, Stage::before_set);
      if (stage_ == Stage::before_set) skip_then(Stage::before_set);
      return;
    case Stage::before_set:
      if (h.tag == tag_explicit0 && h.tag_size == 1) {  // originatorInfo
        // Of indefinite length, it is followed child by child, so that
        // what is no originator info is known at once, not at its end.
        if (h.indefinite) {
          stage_ = Stage::originator;
        } else {
          skip_then(Stage::before_set);
        }
        return;
      }
      expect(der::tag_set, Stage::in_set);
      if (stage_ != Stage::in_set) return;
      set_indefinite_ = h.indefinite;
      set_end_ = pos_ + h.length;
      if (!set_indefinite_ && pos_ == set_end_) end_set(listener);
      return;
    case Stage::originator:
      // certificates [0] and crls [1], in any form, up to its end.
      if (h.tag == tag_end_of_contents && h.tag_size == 1 && !h.indefinite &&
          h.length == 0) {
        stage_ = Stage::before_set;
      } else if ((h.tag == tag_explicit0 || h.tag == tag_explicit1) &&
                 h.tag_size == 1) {
        skip_then(Stage::originator);
      } else {
        fail(RecipientsNote::unreadable, listener);
      }
      return;
    case Stage::in_set:
      if (h.tag == tag_end_of_contents && h.tag_size == 1) {
        if (!set_indefinite_ || h.indefinite || h.length != 0) {
          fail(RecipientsNote::unreadable, listener);
          return;
        }
        listener.pass(held_.bytes());
        held_.clear();
        end_set(listener);
        return;
      }
      if (!set_indefinite_ &&
          (pos_ > set_end_ || (!h.indefinite && h.length > set_end_ - pos_))) {
        fail(RecipientsNote::unreadable, listener);
        return;
      }
      extent_.begin(h.length, h.indefinite);
      stage_ = Stage::in_ri;
      if (!h.indefinite && h.length == 0) read_ri(false, listener);
      return;
    default:
      return;
  }
}

void RecipientInfoReader::read_ri(bool cut, RecipientInfoListener& listener) {
  RiReader reader(held_.bytes(), issuer_, oid_, key_id_, listener);
  const Result result = reader.read(cut);
  listener.held_end(held_.bytes());
  held_.clear();
  if (cut) {
    stage_ = Stage::idle;
    return;
  }
  // One that cannot be read was still held whole, its end known: the list
  // goes on with the next.
  if (result == Result::bad) listener.skipped(RecipientsNote::unreadable);
  next_ri(listener);
}

void RecipientInfoReader::next_ri(RecipientInfoListener& listener) {
  stage_ = Stage::in_set;
  if (!set_indefinite_ && pos_ >= set_end_) {
    if (pos_ > set_end_) {
      fail(RecipientsNote::unreadable, listener);
    } else {
      end_set(listener);
    }
  }
}

void RecipientInfoReader::fail(RecipientsNote note,
                               RecipientInfoListener& listener) {
  flush_pass(listener);
  if (!held_.empty()) listener.pass(held_.bytes());
  held_.clear();
  stage_ = Stage::idle;
  listener.note(note);
}

void RecipientInfoReader::end_set(RecipientInfoListener& listener) {
  flush_pass(listener);
  stage_ = Stage::idle;
  listener.recipients_end();
}

void RecipientInfoReader::finish(RecipientInfoListener& listener) {
  if (stage_ == Stage::in_ri) {
    read_ri(true, listener);
  } else if (!held_.empty()) {
    listener.pass(held_.bytes());
    held_.clear();
  }
  stage_ = Stage::idle;
}

void RecipientInfoReader::flush_pass(RecipientInfoListener& listener) {
  if (run_size_ == 0) return;
  listener.pass(Bytes(run_, run_size_));
  run_size_ = 0;
}

}  // namespace recipscan
