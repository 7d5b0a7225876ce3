// SPDX-License-Identifier: MIT
#include "unwrap/part_output.h"

#include "unwrap/unwrap.h"

namespace recipscan::unwrap_detail {

void PartOutput::begin() { listener_.part_begin(); }

void PartOutput::end() {
  flush();
  listener_.part_end(PartDamage{});
}

void PartOutput::deliver(const std::uint8_t* data, std::size_t size) {
  listener_.part_data(data, size);
}

}  // namespace recipscan::unwrap_detail
