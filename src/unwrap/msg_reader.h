// SPDX-License-Identifier: MIT
// Reading Outlook .msg files: the message layer, over the compound file
// layer (compound_file.h), which finds the streams and reads them by the
// ranges of bytes it asks for. An encrypted message keeps its smime.p7m bytes
// in an attachment's data stream, and the subject, sender, To and time in
// property streams; this reader knows those names and what they hold.
//
// Because a compound file cannot be read front to back, the reader is driven
// by its caller: it asks for one range of bytes at a time (need, offset,
// size), the caller reads them however it reads (pread, or an asynchronous
// File.slice in a browser) and gives them back (give). The reader reports
// what it finds to an UnwrapListener, as the Unwrapper does for the other
// kinds of input:
//   kind(msg), message_begin(1), header..., then for each attachment that
//   holds a CMS message: part_begin, part_data..., part_end; then message_end.
// kind and message_begin come at begin; if the file turns out to be damaged,
// the open part and the message are ended and failed() says so.
//
// Which attachments are parts: those whose data starts as a CMS message does
// (a DER or BER SEQUENCE with a long length), or whose file name and MIME
// type say CMS by the rule every reader shares (part_rule.h), in the order
// of their numbers. An attachment whose MIME type is multipart/signed is
// read as a mail entity (mail_reader.h): Outlook keeps a clear-signed mail's
// whole MIME entity there, and its detached signature, which names the
// signer, is the part. One the rule calls a mail (an attached .eml file) is
// read as an enclosed mail. Every other attachment is passed over. An attached
// message (a mail forwarded as an attachment, kept as a message within the
// message) is looked into one level deep: its attachments are tried as the
// message's own are, after them. The headers come from the message's own
// properties, not an attached one's: Subject, To (the display list), From
// ("Name <address>", the SMTP address preferred) and Date (the submit time, or
// else the delivery time, in UTC).
//
// Memory is fixed and nothing is allocated: the compound file layer's (about
// 390 KiB, bounded as compound_file.h says), a mail reader's, at most
// max_attachments attachments (the rest are skipped), the text read last and
// 16 KiB of a part's bytes gathered before they are handed on. The bytes read
// are bounded by a small multiple of the file size: each stream is read at
// most once, but a crafted file may have several attachments share one
// stream.
#ifndef RECIPSCAN_UNWRAP_MSG_READER_H
#define RECIPSCAN_UNWRAP_MSG_READER_H

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "unwrap/compound_file.h"
#include "unwrap/mail_reader.h"
#include "unwrap/part_output.h"
#include "unwrap/part_rule.h"
#include "unwrap/unwrap.h"
#include "util/bounded_builder.h"

namespace recipscan {

class MsgReader {
 public:
  // The most bytes one request asks for; a caller's read buffer this large
  // always suffices.
  static constexpr std::size_t max_request =
      unwrap_detail::CompoundFile::max_request;
  // The most attachments looked at, an attached message's included; the
  // rest are skipped.
  static constexpr std::size_t max_attachments = 64;
  // The most directory entries a file may have.
  static constexpr std::uint32_t max_entries =
      unwrap_detail::CompoundFile::max_entries;

  // cppcheck-suppress uninitMemberVar
  explicit MsgReader(UnwrapListener& listener)
      : listener_(listener),
        entity_out_(listener),
        entity_(listener, entity_out_, nullptr, nullptr) {}
  MsgReader(const MsgReader&) = delete;
  MsgReader& operator=(const MsgReader&) = delete;

  // is_compound_file reports whether the |size| bytes at |data|, the start of
  // a file, begin with the compound file signature.
  static bool is_compound_file(const std::uint8_t* data, std::size_t size) {
    return unwrap_detail::CompoundFile::has_signature(data, size);
  }

  // begin starts reading a file of |file_size| bytes, reporting kind and
  // message_begin to the listener at once. The reader may be begun again for
  // another file once the last one is done or failed.
  void begin(std::uint64_t file_size);

  // need returns true while the reader waits for bytes: offset() and size()
  // then say which, and give() hands them over. It returns false once the
  // file is done (every event sent) or has failed.
  bool need() const { return file_.need(); }
  // offset returns where the requested bytes start in the file.
  std::uint64_t offset() const { return file_.offset(); }
  // size returns how many bytes are requested, 1 to max_request; they lie
  // within the file size given to begin.
  std::size_t size() const { return file_.size(); }

  // give hands over the |size| bytes at |data| that were requested. Fewer
  // than requested means the file ended early: the file fails. It must be
  // called only while need() is true.
  void give(const std::uint8_t* data, std::size_t size);

  // give_from serves the reader from bytes the caller holds: the |size|
  // bytes at |data|, the file's bytes from |start| on. Each request that lies
  // within them is given at once, without a return to the caller, up to
  // |max_requests| of them (so that a caller with other work, a page that
  // draws, gets control back). It returns the number of requests given; the
  // reader then waits for bytes outside the ones held (need() true, to be
  // given as usual), is done, has failed, or the budget ran out.
  std::size_t give_from(const std::uint8_t* data, std::uint64_t start,
                        std::size_t size, std::size_t max_requests);

  // failed reports whether the file was found damaged or could not be read.
  bool failed() const { return file_.failed(); }
  // error returns a plain message for the user saying what was wrong, or an
  // empty string.
  std::string_view error() const { return file_.error(); }

 private:
  using CompoundFile = unwrap_detail::CompoundFile;
  using Got = CompoundFile::Got;

  // A property's stream.
  struct StreamRef : CompoundFile::Stream {
    bool unicode = false;  // a string property stored as UTF-16LE
  };

  struct Attachment {
    std::uint32_t number = 0;  // from the storage's name
    std::uint32_t child = 0;   // the root of the tree of its entries
    StreamRef data, long_name, name, mime;
    bool cms = false;  // the data starts as a CMS message does
    NameKind file_name = NameKind::none;  // what the name's extension says
    bool p7m = false;           // the name and MIME type say CMS (part_rule.h)
    bool mail = false;          // they say an enclosed mail (an attached .eml)
    bool clear_signed = false;  // the MIME type is multipart/signed
    bool part = false;          // handed on, or read as a mail if clear_signed
    bool nested = false;        // an attachment of an attached message
    std::uint32_t embedded = CompoundFile::no_entry;  // an attached message
  };

  // Where the bytes of a stream being read go: a clear-signed mail's
  // entity goes to the mail reader.
  enum class Sink : std::uint8_t {
    none,
    properties,
    text,
    part,
    entity,  // a clear-signed mail's MIME entity
    mail,    // an attached mail
  };

  enum class Phase : std::uint8_t {
    open,
    root_tree,
    attachment_trees,
    properties,
    texts,
    attachment_info,
    parts,
    done,
  };

  void run();
  // end_failed ends the open part and the message of a file that failed.
  void end_failed();
  Got step();
  Got step_texts();
  Got step_attachment_info();

  // walk walks the tree of entries started last: a message's (the root's,
  // or with |nested| an attached message's) when |attachment| is null, else
  // that attachment's.
  Got walk(Attachment* attachment, bool nested);
  static StreamRef stream_ref(const CompoundFile::Entry& entry,
                              std::uint32_t type);
  void take_root_child(const CompoundFile::Entry& entry, bool nested);
  static void take_attachment_child(Attachment& a,
                                    const CompoundFile::Entry& entry);

  // Streams, read front to back.
  Got open_stream(const StreamRef& ref, std::uint64_t limit, Sink sink);
  Got read_stream();
  Got read_text(const StreamRef& ref, std::size_t limit);
  void take_data(const CompoundFile::StreamBytes& bytes);
  // flush_part hands the part's gathered bytes on.
  void flush_part();
  std::size_t text_value(bool unicode, char* out, std::size_t capacity) const;

  UnwrapListener& listener_;
  CompoundFile file_;
  unwrap_detail::PartOutput entity_out_;
  unwrap_detail::MailReader entity_;

  // Progress.
  Phase phase_ = Phase::done;
  std::uint32_t item_ = 0;    // the attachment or text at hand
  std::uint32_t sub_ = 0;     // the step within it
  bool sub_started_ = false;  // its stream is open or read

  // What the walks found.
  StreamRef properties_, subject_, sender_name_, sender_smtp_, sender_email_,
      sent_representing_email_, display_to_;
  Attachment attachments_[max_attachments];
  std::uint32_t attachment_count_ = 0;
  std::uint32_t attachments_skipped_ = 0;
  std::uint32_t first_nested_ = 0;  // where an attached message's begin
  std::uint64_t submit_time_ = 0;
  std::uint64_t delivery_time_ = 0;

  // The stream being read, and the text read last.
  Sink sink_ = Sink::none;
  bool in_part_ = false;  // a part or an entity is open
  BoundedBuilder<2048> text_;
  // A part's small pieces (a scattered file's sectors, 512 bytes each)
  // gathered, so that the listener gets few large ones, not one per sector.
  BoundedBuilder<16384> part_bytes_;
  std::size_t from_size_ = 0;
  char from_[1024] = {};
  char header_value_[3 * 1024 + 8] = {};
};

}  // namespace recipscan

#endif  // RECIPSCAN_UNWRAP_MSG_READER_H
