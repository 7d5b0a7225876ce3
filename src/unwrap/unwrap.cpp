// SPDX-License-Identifier: MIT
#include "unwrap/unwrap.h"

#include <cstring>

#include "unwrap/sniff.h"

namespace recipscan {

void Unwrapper::consume(const std::uint8_t* data, std::size_t size) {
  if (!decided_) {
    const std::size_t room = sniff_capacity - sniffed_;
    const std::size_t take = size < room ? size : room;
    std::memcpy(sniff_ + sniffed_, data, take);
    sniffed_ += take;
    data += take;
    size -= take;
    if (sniffed_ < sniff_capacity) return;
    decide();
  }
  if (size != 0) feed(data, size);
  // What was decoded goes out with the block that completed it.
  out_.flush();
}

void Unwrapper::finish() {
  if (!decided_) {
    if (sniffed_ == 0) {
      listener_.kind(InputKind::binary);
      listener_.message_begin(1);
      listener_.message_end();
      return;
    }
    decide();
  }
  switch (kind_) {
    case InputKind::binary:
      listener_.part_end(PartDamage{});
      listener_.message_end();
      break;
    case InputKind::base64:
      base64_.finish(out_);
      out_.end();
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
      listener_.message_end();
      break;
  }
  decided_ = false;
  sniffed_ = 0;
}

void Unwrapper::decide() {
  const unwrap_detail::Sniffed sniffed = unwrap_detail::sniff(sniff_, sniffed_);
  kind_ = sniffed.kind;
  decided_ = true;
  listener_.kind(kind_);
  switch (kind_) {
    case InputKind::binary:
    case InputKind::base64:
      listener_.message_begin(1);
      out_.begin();
      base64_.reset();
      break;
    case InputKind::pem:
      pem_.start();
      break;
    case InputKind::mail:
    case InputKind::mbox:
      mail_.start(kind_ == InputKind::mbox);
      break;
    case InputKind::msg:
      listener_.message_begin(1);
      break;
  }
  if (sniffed_ > sniffed.skip) {
    feed(sniff_ + sniffed.skip, sniffed_ - sniffed.skip);
  }
}

void Unwrapper::feed(const std::uint8_t* data, std::size_t size) {
  switch (kind_) {
    case InputKind::binary:
      listener_.part_data(data, size);
      break;
    case InputKind::base64:
      base64_.decode(data, size, out_);
      break;
    case InputKind::pem:
      pem_.feed(data, size);
      break;
    case InputKind::mail:
    case InputKind::mbox:
      mail_.feed(data, size);
      break;
    case InputKind::msg:
      break;
  }
}

}  // namespace recipscan
