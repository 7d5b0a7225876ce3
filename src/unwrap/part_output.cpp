// SPDX-License-Identifier: MIT
#include "unwrap/part_output.h"

#include "unwrap/unwrap.h"

namespace recipscan::unwrap_detail {

void PartOutput::begin() {
  if (listener_ != nullptr) listener_->part_begin();
}

// Flushing first keeps buffered bytes ahead of part_end; with a callback and no listener, the
// buffer still goes to the callback but no part_end is sent.
void PartOutput::end(PartDamage damage) {
  flush();
  if (listener_ != nullptr) listener_->part_end(damage);
}

void PartOutput::deliver(const std::uint8_t* data, std::size_t size) {
  if (listener_ != nullptr) {
    listener_->part_data(data, size);
  } else {
    deliver_(context_, data, size);
  }
}

}  // namespace recipscan::unwrap_detail
