// SPDX-License-Identifier: MIT
#include "session/cms_walker.h"

#include <algorithm>

#include "der/oids.h"

namespace recipscan {
namespace {

constexpr std::uint8_t sequence_tag = 0x30;
constexpr std::uint8_t oid_tag = 0x06;
constexpr std::uint8_t octet_string_tag = 0x04;
// 0x24 is OCTET STRING with the constructed bit 0x20 set, BER content in chunks; 0xA0 is
// context-specific [0], constructed.
constexpr std::uint8_t constructed_octet_string_tag = 0x24;
constexpr std::uint8_t explicit0_tag = 0xA0;
constexpr std::uint8_t constructed_bit = 0x20;

// No real message comes near this; it keeps every end offset from
// overflowing.
constexpr std::uint64_t max_length = std::uint64_t{1} << 56;

// Matches only when the contents are exactly N bytes and equal, so an OID sharing a prefix with
// another is not taken for it.
template <std::size_t N>
bool same(const std::uint8_t* oid, std::size_t size,
          const std::uint8_t (&expected)[N]) {
  return size == N && std::memcmp(oid, expected, N) == 0;
}

// type_of returns the content type whose OID's contents are the |size|
// bytes at |oid|.
ContentType type_of(const std::uint8_t* oid, std::size_t size) {
  if (same(oid, size, der::oid_enveloped_data)) return ContentType::enveloped;
  if (same(oid, size, der::oid_signed_data)) return ContentType::signed_data;
  if (same(oid, size, der::oid_auth_enveloped_data)) {
    return ContentType::auth_enveloped;
  }
  if (same(oid, size, der::oid_auth_data)) return ContentType::authenticated;
  return ContentType::other;
}

}  // namespace

// Assigning a default object clears every frame, the held bytes and the run, so nothing of one
// message carries into the next.
void CmsWalker::reset(bool split_content) {
  *this = CmsWalker();
  split_ = split_content;
}

void CmsWalker::feed(const std::uint8_t* data, std::size_t size,
                     CmsWalkerListener& listener) {
  const std::uint8_t* p = data;
  const std::uint8_t* const end = data + size;
  while (p < end) {
    switch (mode_) {
      case Mode::header:
        // header_ is empty only when a new header starts, so header_start_ marks its first byte in
        // this block; a header carried over from an earlier block leaves it null.
        if (header_.empty()) header_start_ = p;
        header_byte(*p, listener);
        ++p;
        break;
      case Mode::body: {
        const auto n = static_cast<std::size_t>(std::min<std::uint64_t>(
            static_cast<std::uint64_t>(end - p), body_end_ - pos_));
        body(p, n, listener);
        p += n;
        break;
      }
      case Mode::lost:
      case Mode::done: {
        const auto n = static_cast<std::size_t>(end - p);
        emit(Use::structure, p, n, true, listener);
        pos_ += n;
        p = end;
        break;
      }
    }
  }
  // Runs point into the caller's block, which stays valid only for this call, so they are
  // delivered before returning.
  flush(listener);
  // A header that goes on in the next block is passed on from header_.
  header_start_ = nullptr;
}

void CmsWalker::finish(CmsWalkerListener& listener) {
  if (mode_ == Mode::header) {
    // header_start_ is null here, so a header cut short by the end of the message goes out from
    // the copy in header_.
    emit_header(in_content_ ? Use::drop : Use::structure, listener);
  }
  if (!decided_) decide(ContentType::other, listener);
  flush(listener);
  // Content still open here ended with the message, so it is reported as not whole.
  if (in_content_) end_content(false, listener);
}

// A definite outer header of length 100 read by pos_ 2 sets outer_end_ to 102, so a message of 80
// bytes is cut. An indefinite outer structure reaches done only at its end-of-contents, and a lost
// walk is not counted as cut.
bool CmsWalker::cut() const {
  if (!cms_ || mode_ == Mode::done) return false;
  if (outer_indefinite_) return mode_ != Mode::lost;
  return pos_ < outer_end_;
}

void CmsWalker::header_byte(std::uint8_t b, CmsWalkerListener& listener) {
  header_.push(b);
  ++pos_;
  switch (step_) {
    case HeaderStep::tag:
      tag_ = b;
      tag_size_ = 1;
      // Only a SEQUENCE can start a ContentInfo.
      if (depth_ == 0 && b != sequence_tag) {
        lose(listener);
        return;
      }
      step_ = (b & 0x1F) == 0x1F ? HeaderStep::tag_more : HeaderStep::length;
      return;
    case HeaderStep::tag_more:
      // Tag numbers of more than four bytes occur in no CMS message.
      if (++tag_size_ > 5) {
        lose(listener);
        return;
      }
      if ((b & 0x80) == 0) step_ = HeaderStep::length;
      return;
    case HeaderStep::length:
      if (b < 0x80) {
        length_ = b;
        indefinite_ = false;
        header_done(listener);
      } else if (b == 0x80) {
        length_ = 0;
        indefinite_ = true;
        header_done(listener);
      } else if ((b & 0x7F) > 8) {
        lose(listener);
      } else {
        length_left_ = static_cast<std::uint8_t>(b & 0x7F);
        length_ = 0;
        indefinite_ = false;
        step_ = HeaderStep::length_more;
      }
      return;
    case HeaderStep::length_more:
      if (length_ >= max_length) {  // the next shift would lose bits
        lose(listener);
        return;
      }
      length_ = length_ << 8 | b;
      if (--length_left_ == 0) header_done(listener);
      return;
  }
}

void CmsWalker::header_done(CmsWalkerListener& listener) {
  step_ = HeaderStep::tag;
  const bool constructed = (tag_ & constructed_bit) != 0;
  // Indefinite length belongs only to constructed elements; max_length bounds every end offset
  // computed from a length.
  if ((indefinite_ && !constructed) || length_ > max_length) {
    lose(listener);
    return;
  }
  if (depth_ == 0) {  // the outer SEQUENCE
    outer_indefinite_ = indefinite_;
    outer_end_ = pos_ + length_;
    emit_header(Use::structure, listener);
    push(Place::content_info, listener);
    return;
  }
  const Frame& parent = frames_[depth_ - 1];
  // A child must fit inside a definite parent: with a parent end of 50 and pos_ 48, a child of
  // length 5 exceeds the 2 bytes left, and the walk is lost.
  if (!parent.indefinite &&
      (pos_ > parent.end || (!indefinite_ && length_ > parent.end - pos_))) {
    lose(listener);
    return;
  }
  const Use header_use = in_content_ ? Use::drop : Use::structure;
  // End-of-contents closes the innermost frame, which must be indefinite; that frame is popped and
  // complete counts it as a child of the one above.
  if (tag_ == 0 && tag_size_ == 1) {  // end-of-contents
    if (indefinite_ || length_ != 0 || !parent.indefinite) {
      lose(listener);
      return;
    }
    emit_header(header_use, listener);
    --depth_;
    complete(listener);
    return;
  }
  const Place place = child_place(parent, constructed);
  // The first child of the ContentInfo must be a non-empty OID; otherwise the input is not
  // followed as CMS.
  if (parent.place == Place::content_info && parent.index == 0 &&
      (place != Place::type_oid || length_ == 0)) {
    lose(listener);  // no ContentInfo: not CMS
    return;
  }
  // The eContent OCTET STRING, primitive or constructed, opens the content. Pending structure is
  // flushed first so that content_begin keeps its place in input order; complete ends the content
  // when depth_ is back at content_depth_.
  if (parent.place == Place::content_wrapper &&
      (place == Place::content || place == Place::chunk)) {
    flush(listener);
    in_content_ = true;
    content_depth_ = depth_;
    listener.content_begin();
  }
  // Only constructed elements on the way to the content, or of indefinite length, are descended
  // into; any other definite constructed element is passed over as a body.
  if (constructed && (indefinite_ || place != Place::other)) {
    if (depth_ == max_depth) {
      lose(listener);
      return;
    }
    emit_header(in_content_ ? Use::drop : Use::structure, listener);
    push(place, listener);
    return;
  }
  // A primitive element, or a definite-length one not followed: its
  // contents are passed over.
  emit_header(in_content_ ? Use::drop : Use::structure, listener);
  if (place == Place::type_oid) {
    cms_ = true;
    // oid_ holds 11 bytes, the longest OID compared, so a longer type OID is decided as other at
    // once.
    if (length_ > sizeof oid_) decide(ContentType::other, listener);
  }
  body_place_ = place;
  body_end_ = pos_ + length_;
  oid_size_ = 0;
  mode_ = Mode::body;
  // feed's body branch would take no bytes from an empty body and never advance, so an empty body
  // completes here.
  if (length_ == 0) body_done(listener);
}

void CmsWalker::push(Place place, CmsWalkerListener& listener) {
  frames_[depth_++] = Frame{pos_ + length_, indefinite_, place, 0};
  mode_ = Mode::header;
  // An empty definite element has no children to wait for; left open, it would take the next
  // header as its child.
  if (!indefinite_ && length_ == 0) {  // empty: complete at once
    --depth_;
    complete(listener);
  }
}

void CmsWalker::body(const std::uint8_t* data, std::size_t size,
                     CmsWalkerListener& listener) {
  // OID bytes are kept up to the size of oid_ while oid_size_ goes on counting up to 255, so an
  // overlong OID never matches on its first bytes.
  if (body_place_ == Place::type_oid || body_place_ == Place::encap_type) {
    for (std::size_t i = 0; i < size; ++i) {
      if (oid_size_ < sizeof oid_) oid_[oid_size_] = data[i];
      if (oid_size_ < 0xFF) ++oid_size_;
    }
  }
  // Chunk contents are content; anything else inside the content goes to between_chunks;
  // everything else is structure.
  const Use use = body_place_ == Place::chunk ? Use::content
                  : in_content_               ? Use::drop
                                              : Use::structure;
  emit(use, data, size, true, listener);
  pos_ += size;
  if (pos_ == body_end_) body_done(listener);
}

void CmsWalker::body_done(CmsWalkerListener& listener) {
  mode_ = Mode::header;
  // Only the first type OID decides the type; the encapsulated type is only recorded for
  // encapsulated().
  if (body_place_ == Place::type_oid && !decided_) {
    decide(type_of(oid_, oid_size_), listener);
  }
  if (body_place_ == Place::encap_type) {
    encapsulated_ = type_of(oid_, oid_size_);
  }
  complete(listener);
}

void CmsWalker::complete(CmsWalkerListener& listener) {
  for (;;) {
    if (depth_ == 0) {
      if (!decided_) decide(ContentType::other, listener);
      mode_ = Mode::done;
      return;
    }
    // This runs before the frame's index is counted, so the content ends as soon as the content
    // element itself completes, whether primitive or constructed.
    if (in_content_ && depth_ == content_depth_) end_content(true, listener);
    Frame& f = frames_[depth_ - 1];
    if (f.index < 0xFF) ++f.index;
    // Indefinite frames wait for end-of-contents; definite frames close when pos_ reaches their
    // end, and going past it means the children overran the parent.
    if (f.indefinite || pos_ < f.end) return;
    if (pos_ > f.end) {
      lose(listener);
      return;
    }
    --depth_;
  }
}

CmsWalker::Place CmsWalker::child_place(const Frame& parent,
                                        bool constructed) const {
  if (tag_size_ != 1) return Place::other;
  switch (parent.place) {
    case Place::content_info:
      if (parent.index == 0 && tag_ == oid_tag) return Place::type_oid;
      if (parent.index == 1 && tag_ == explicit0_tag) {
        return Place::explicit_content;
      }
      break;
    case Place::explicit_content:
      // Signed data is followed only when split_ is set and the type OID, which precedes the [0],
      // decided signed_data.
      if (split_ && type_ == ContentType::signed_data && parent.index == 0 &&
          tag_ == sequence_tag) {
        return Place::signed_data;
      }
      break;
    case Place::signed_data:
      // Index 2 is the third child, after version and digestAlgorithms.
      if (parent.index == 2 && tag_ == sequence_tag) return Place::encap;
      break;
    case Place::encap:
      if (parent.index == 0 && tag_ == oid_tag) return Place::encap_type;
      if (parent.index == 1 && tag_ == explicit0_tag) {
        return Place::content_wrapper;
      }
      break;
    case Place::content_wrapper:
      // Only the wrapper's first child is eContent; inside constructed content each OCTET STRING
      // is either a chunk or a further constructed level.
      if (parent.index != 0) break;
      [[fallthrough]];
    case Place::content:
      if (tag_ == octet_string_tag) return Place::chunk;
      if (tag_ == constructed_octet_string_tag && constructed) {
        return Place::content;
      }
      break;
    default:
      break;
  }
  return Place::other;
}

// The held bytes go out right after the type, so the listener sees content_type before any
// structure.
void CmsWalker::decide(ContentType type, CmsWalkerListener& listener) {
  decided_ = true;
  type_ = type;
  listener.content_type(type);
  if (!hold_.empty()) listener.structure(hold_.data(), hold_.size());
  hold_.clear();
}

// The order keeps the listener's sequence: open content closes as not whole, a partial header goes
// out, and then the type is announced if it had not been.
void CmsWalker::lose(CmsWalkerListener& listener) {
  if (in_content_) end_content(false, listener);
  if (mode_ == Mode::header) emit_header(Use::structure, listener);
  if (!decided_) decide(ContentType::other, listener);
  mode_ = Mode::lost;
}

void CmsWalker::end_content(bool whole, CmsWalkerListener& listener) {
  flush(listener);
  in_content_ = false;
  content_whole_ = whole;
  listener.content_end();
}

void CmsWalker::emit_header(Use use, CmsWalkerListener& listener) {
  // A header that began in this block is passed from the block itself so that it can join the run;
  // one carried over is delivered from header_ right away, since header_ is cleared next.
  const bool in_block = header_start_ != nullptr;
  emit(use, in_block ? header_start_ : header_.data(), header_.size(), in_block,
       listener);
  header_.clear();
}

void CmsWalker::emit(Use use, const std::uint8_t* data, std::size_t size,
                     bool in_block, CmsWalkerListener& listener) {
  if (size == 0) return;
  if (use == Use::drop) {
    flush(listener);
    listener.between_chunks(data, size);
    return;
  }
  if (!decided_) {
    // The type is known within hold_capacity bytes; were it not, it is
    // decided here rather than dropping bytes.
    if (hold_.append(data, size)) return;
    decide(ContentType::other, listener);
  }
  // Bytes join the run only when they lie right after it in the same block and have the same use,
  // so adjacent headers and bodies go out in one call.
  if (in_block && run_size_ > 0 && run_use_ == use &&
      run_ + run_size_ == data) {
    run_size_ += size;
    return;
  }
  flush(listener);
  if (!in_block) {
    deliver(use, data, size, listener);
    return;
  }
  run_ = data;
  run_size_ = size;
  run_use_ = use;
}

void CmsWalker::flush(CmsWalkerListener& listener) {
  if (run_size_ == 0) return;
  deliver(run_use_, run_, run_size_, listener);
  run_size_ = 0;
}

void CmsWalker::deliver(Use use, const std::uint8_t* data, std::size_t size,
                        CmsWalkerListener& listener) {
  if (use == Use::content) {
    listener.content(data, size);
  } else {
    listener.structure(data, size);
  }
}

}  // namespace recipscan
