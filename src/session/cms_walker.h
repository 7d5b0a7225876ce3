// SPDX-License-Identifier: MIT
// CmsWalker follows the outer structure of a CMS / PKCS #7 message as its
// bytes arrive, in blocks of any size, to tell what the message is and where
// its parts lie, without keeping the message. It reads the content type at
// the start (ContentInfo: SEQUENCE { OID, [0] EXPLICIT content }), and in
// signed data it finds the encapsulated content (encapContentInfo's [0]
// eContent OCTET STRING, primitive or in chunks), whose bytes it hands on
// apart from the rest. It also tells whether the message ended before its
// outer structure did: the outer length says how long it should be, or, for
// indefinite lengths, its end-of-contents octets close it.
//
// The walker is BER-tolerant and bounded: it reads each TLV header a byte at
// a time, passes over definite-length contents in bulk, and descends only
// into the elements on the way to the content and into indefinite-length
// ones, whose ends it must find, up to max_depth open elements. Input it
// cannot follow (a malformed header, a child longer than its parent, nesting
// deeper than max_depth) ends the walk: the rest goes on as plain bytes.
// Every byte is examined once; the memory is the object.
#ifndef RECIPSCAN_SESSION_CMS_WALKER_H
#define RECIPSCAN_SESSION_CMS_WALKER_H

#include <cstddef>
#include <cstdint>

#include "util/bounded_builder.h"

namespace recipscan {

// What a CMS message is, by the OID at its start.
enum class ContentType : std::uint8_t {
  enveloped,       // enveloped-data, 1.2.840.113549.1.7.3
  auth_enveloped,  // authenticated-enveloped-data, 1.2.840.113549.1.9.16.1.23
  signed_data,     // signed-data, 1.2.840.113549.1.7.2
  other,           // any other content type, or not CMS at all
  // authenticated-data, 1.2.840.113549.1.9.16.1.2: recipients who hold a
  // MAC key, content in the clear. Last, so that the others keep their
  // numbers.
  authenticated,
};

// CmsWalkerListener receives a message's bytes sorted by the walker, in input
// order: content_type first, then structure bytes, and in signed data one
// content_begin, content..., content_end among them.
class CmsWalkerListener {
 public:
  // content_type gives the message's type, once, before any bytes.
  virtual void content_type(ContentType type) = 0;

  // structure gives the next |size| bytes of the message outside the
  // encapsulated content, |size| never zero; they stay valid only for the
  // call.
  virtual void structure(const std::uint8_t* data, std::size_t size) = 0;

  // content_begin starts the encapsulated content of signed data.
  virtual void content_begin() = 0;

  // content gives the next |size| bytes of the encapsulated content, |size|
  // never zero: the contents of its OCTET STRING, or of the OCTET STRING
  // chunks it is made of, without their headers.
  virtual void content(const std::uint8_t* data, std::size_t size) = 0;

  // content_end ends the encapsulated content.
  virtual void content_end() = 0;

  // between_chunks gives the |size| bytes that are neither structure nor
  // content: the headers of the content's chunks, and what lies inside the
  // content around them. With them the listener sees every byte of the
  // message, in order.
  virtual void between_chunks(const std::uint8_t* /*data*/,
                              std::size_t /*size*/) {}

 protected:
  ~CmsWalkerListener() = default;
};

class CmsWalker {
 public:
  // The open constructed elements followed at once.
  static constexpr std::size_t max_depth = 32;
  // The bytes held back until the content type is known: the outer header,
  // the OID's header and the longest OID compared.
  static constexpr std::size_t hold_capacity = 32;

  // reset starts a new message. If |split_content| is false, the
  // encapsulated content of signed data is passed on as structure bytes too.
  void reset(bool split_content);

  // feed reads the next |size| bytes of the message at |data| and passes
  // them to |listener|.
  void feed(const std::uint8_t* data, std::size_t size,
            CmsWalkerListener& listener);

  // finish marks the end of the message: the content type goes out if it
  // has not, and open content ends.
  void finish(CmsWalkerListener& listener);

  // cms reports whether the message starts as a ContentInfo does: a
  // SEQUENCE whose first element is an OID.
  bool cms() const { return cms_; }

  // done reports whether the message's outer structure has ended.
  bool done() const { return mode_ == Mode::done; }

  // cut reports, after finish, whether the message ended before its outer
  // structure did. A message that is not CMS is never cut.
  bool cut() const;

  // encapsulated reports the type of signed data's encapsulated content,
  // by its eContentType, once content_begin has come: other for data, or
  // any type not told apart.
  ContentType encapsulated() const { return encapsulated_; }

  // content_whole reports, at content_end, whether the encapsulated content
  // ended whole, rather than with the message or with structure the walker
  // could not follow.
  bool content_whole() const { return content_whole_; }

 private:
  // What the walker is doing with the bytes at hand.
  enum class Mode : std::uint8_t { header, body, lost, done };
  // Where the walker is in a TLV header.
  enum class HeaderStep : std::uint8_t { tag, tag_more, length, length_more };
  // What an element is, by its place on the way to the content.
  enum class Place : std::uint8_t {
    other,
    content_info,  // the outer SEQUENCE
    type_oid,      // its contentType
    explicit_content,
    signed_data,
    encap,            // encapContentInfo
    encap_type,       // its eContentType
    content_wrapper,  // encapContentInfo's [0] EXPLICIT
    content,          // the eContent OCTET STRING, or a constructed chunk
    chunk,            // a primitive OCTET STRING whose contents are content
  };
  // What becomes of bytes.
  enum class Use : std::uint8_t { structure, content, drop };
  struct Frame {
    std::uint64_t end;  // the offset just past the element, if definite
    bool indefinite;
    Place place;
    std::uint8_t index;  // the children completed, up to 255
  };

  void header_byte(std::uint8_t b, CmsWalkerListener& listener);
  void header_done(CmsWalkerListener& listener);
  void push(Place place, CmsWalkerListener& listener);
  void body(const std::uint8_t* data, std::size_t size,
            CmsWalkerListener& listener);
  void body_done(CmsWalkerListener& listener);
  // complete counts an element done in its parent, and closes each parent
  // that it completes in turn.
  void complete(CmsWalkerListener& listener);
  Place child_place(const Frame& parent, bool constructed) const;
  void decide(ContentType type, CmsWalkerListener& listener);
  // lose ends the walk: the rest of the message is structure bytes.
  void lose(CmsWalkerListener& listener);
  void end_content(bool whole, CmsWalkerListener& listener);
  void emit_header(Use use, CmsWalkerListener& listener);
  // emit passes on |size| bytes at |data| for |use|, joining them to the
  // run if |in_block| and they follow it there.
  void emit(Use use, const std::uint8_t* data, std::size_t size, bool in_block,
            CmsWalkerListener& listener);
  void flush(CmsWalkerListener& listener);
  static void deliver(Use use, const std::uint8_t* data, std::size_t size,
                      CmsWalkerListener& listener);

  // Wide fields first, then bytes, so the object packs tightly.
  std::uint64_t pos_ = 0;  // bytes read
  // The header being read: its length, and its start in the block, or null
  // if it began in an earlier one; its bytes are kept in header_.
  std::uint64_t length_ = 0;
  const std::uint8_t* header_start_ = nullptr;
  // The body being passed over ends here.
  std::uint64_t body_end_ = 0;
  std::size_t depth_ = 0;  // open frames
  // The outer structure ends here, if of definite length.
  std::uint64_t outer_end_ = 0;
  // The depth of the encapsulated content's wrapper, while it is open.
  std::size_t content_depth_ = 0;
  // The bytes of the current block not yet passed on, all of one use.
  const std::uint8_t* run_ = nullptr;
  std::size_t run_size_ = 0;
  Frame frames_[max_depth] = {};

  bool split_ = true;
  Mode mode_ = Mode::header;
  HeaderStep step_ = HeaderStep::tag;
  std::uint8_t tag_ = 0;
  std::uint8_t tag_size_ = 0;
  std::uint8_t length_left_ = 0;
  bool indefinite_ = false;
  Place body_place_ = Place::other;
  bool cms_ = false;  // it began SEQUENCE { OID, as a ContentInfo does
  bool outer_indefinite_ = false;
  // The content type, and the bytes held until it is known.
  bool decided_ = false;
  ContentType type_ = ContentType::other;
  std::uint8_t oid_size_ = 0;
  bool in_content_ = false;  // the encapsulated content is open
  bool content_whole_ = false;
  ContentType encapsulated_ = ContentType::other;
  Use run_use_ = Use::structure;
  std::uint8_t oid_[11] = {};
  // A header that spans blocks (a tag of five bytes and nine length bytes
  // at most), and the bytes held until the content type is known.
  BoundedBuilder<16> header_;
  BoundedBuilder<hold_capacity> hold_;
};

}  // namespace recipscan

#endif  // RECIPSCAN_SESSION_CMS_WALKER_H
