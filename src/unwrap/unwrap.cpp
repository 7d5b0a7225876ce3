// SPDX-License-Identifier: MIT
#include "unwrap/unwrap.h"

#include <cstring>

#include "unwrap/sniff.h"

namespace recipscan {

// FileType::unknown breaks out of the switch to the shared "unknown" return, which also serves any
// value outside the enumerators.
const char* file_type_name(FileType what) {
  switch (what) {
    case FileType::unknown:
      break;
    case FileType::pgp:
      return "pgp";
    case FileType::zip:
      return "zip";
    case FileType::image:
      return "image";
    case FileType::pdf:
      return "pdf";
    case FileType::text:
      return "text";
    case FileType::empty:
      return "empty";
    case FileType::word:
      return "word";
    case FileType::excel:
      return "excel";
    case FileType::powerpoint:
      return "powerpoint";
  }
  return "unknown";
}

// A value outside the enumerators gets "binary", the same as the default kind_.
const char* kind_name(InputKind kind) {
  switch (kind) {
    case InputKind::binary:
      return "binary";
    case InputKind::pem:
      return "pem";
    case InputKind::base64:
      return "base64";
    case InputKind::mail:
      return "mail";
    case InputKind::mbox:
      return "mbox";
    case InputKind::msg:
      return "msg";
    case InputKind::certificate:
      return "certificate";
    case InputKind::pkcs12:
      return "pkcs12";
    case InputKind::other:
      return "other";
  }
  return "binary";
}

// The memory stays fixed, and small enough to sit beside the page's blocks.
static_assert(sizeof(Unwrapper) <= std::size_t{64} * 1024);

// Until the kind is decided, bytes go into the sniff window only up to its room. For example, with
// 4000 bytes sniffed, a 200-byte block puts 96 in the window, decide runs on the full 4096, and
// the other 104 are fed straight on. A block that leaves the window unfilled returns with nothing
// reported.
void Unwrapper::consume(const std::uint8_t* data, std::size_t size) {
  if (!decided_) {
    const std::size_t take = size < sniff_.room() ? size : sniff_.room();
    sniff_.append(data, take);
    data += take;
    size -= take;
    if (!sniff_.full()) return;
    decide();
  }
  // Size is zero here when the whole block went into the window.
  if (size != 0) feed(data, size);
  // What was decoded goes out with the block that completed it.
  enclosure_out_.flush();
  out_.flush();
}

// Input shorter than sniff_capacity is decided here, on whatever the window holds.
void Unwrapper::finish() {
  if (!decided_) decide();
  switch (kind_) {
    case InputKind::binary:
      // Binary input opened its message and part in decide, so both are closed here, with no
      // damage.
      listener_.part_end(PartDamage{});
      listener_.message_end();
      break;
    case InputKind::base64:
      base64_.finish(out_);
      // The unterminated flag is always false for base64 input.
      out_.end(PartDamage{base64_.damaged(), false});
      listener_.message_end();
      break;
    case InputKind::pem:
      pem_.finish();
      break;
    case InputKind::mail:
    case InputKind::mbox:
      mail_.finish();
      break;
    case InputKind::msg:
    case InputKind::certificate:
    case InputKind::pkcs12:
    case InputKind::other:
      // These kinds opened no message, so nothing is ended.
      break;
  }
  // Clearing decided_ and the window lets the next input be sniffed afresh. kind_ is left as it is
  // until the next decide overwrites it.
  decided_ = false;
  sniff_.clear();
}

void Unwrapper::decide() {
  const unwrap_detail::Sniffed sniffed =
      unwrap_detail::sniff(sniff_.data(), sniff_.size());
  kind_ = sniffed.kind;
  decided_ = true;
  listener_.kind(kind_, sniffed.what);
  // This test relies on the order of the enumerators: msg, certificate, pkcs12 and other come
  // after mbox. It runs after listener_.kind, so the listener still sees the sniffed kind.
  if (scan_unnamed_ && kind_ > InputKind::mbox) kind_ = InputKind::binary;
  switch (kind_) {
    case InputKind::binary:
      listener_.message_begin(1);
      listener_.part_begin();
      break;
    case InputKind::base64:
      listener_.message_begin(1);
      out_.begin();
      base64_.reset(sniffed.lead_text);
      break;
    case InputKind::pem:
      pem_.start();
      break;
    case InputKind::mail:
    case InputKind::mbox:
      mail_.start(kind_ == InputKind::mbox);
      break;
    case InputKind::msg:
    case InputKind::certificate:
    case InputKind::pkcs12:
    case InputKind::other:
      // Named only: the front end reads these with readers of their own.
      return;
  }
  // The first sniffed.skip bytes of the window are never fed on.
  if (sniff_.size() > sniffed.skip) {
    feed(sniff_.data() + sniffed.skip, sniff_.size() - sniffed.skip);
  }
}

void Unwrapper::feed(const std::uint8_t* data, std::size_t size) {
  switch (kind_) {
    case InputKind::binary:
      listener_.part_data(data, size);
      break;
    case InputKind::base64: {
      const std::uint8_t* p = data;
      const std::uint8_t* const end = data + size;
      // Base64 text is handed on one line at a time. The flag says whether a newline ended the
      // slice or the block did, so a line cut by a block boundary continues in the next call.
      while (p < end) {
        const void* nl =
            std::memchr(p, '\n', static_cast<std::size_t>(end - p));
        const std::uint8_t* stop =
            nl != nullptr ? static_cast<const std::uint8_t*>(nl) : end;
        base64_.feed(p, static_cast<std::size_t>(stop - p), nl != nullptr,
                     out_);
        p = nl != nullptr ? stop + 1 : end;
      }
      break;
    }
    case InputKind::pem:
      pem_.feed(data, size);
      break;
    case InputKind::mail:
    case InputKind::mbox:
      mail_.feed(data, size);
      break;
    case InputKind::msg:
    case InputKind::certificate:
    case InputKind::pkcs12:
    case InputKind::other:
      break;
  }
}

// self is the this given to enclosure_out_ in the constructor.
void Unwrapper::to_enclosed(void* self, const std::uint8_t* data,
                            std::size_t size) {
  static_cast<Unwrapper*>(self)->enclosed_.feed(data, size);
}

}  // namespace recipscan
