// SPDX-License-Identifier: MIT
#include "unwrap/unwrap.h"

namespace recipscan {

// For now every input is taken as binary: one message, one part.
void Unwrapper::consume(const std::uint8_t* data, std::size_t size) {
  if (!started_) {
    started_ = true;
    listener_.kind(InputKind::binary);
    listener_.message_begin(1);
    listener_.part_begin();
  }
  listener_.part_data(data, size);
}

void Unwrapper::finish() {
  if (!started_) {
    listener_.kind(InputKind::binary);
    listener_.message_begin(1);
    listener_.message_end();
    return;
  }
  listener_.part_end();
  listener_.message_end();
  started_ = false;
}

}  // namespace recipscan
