// SPDX-License-Identifier: MIT
// FixedBytes holds up to Capacity bytes appended in pieces, for a reader that
// must hold an element whole before it reads it: a piece that does not fit
// is refused, never written past the buffer.
#ifndef RECIPSCAN_UTIL_FIXED_BYTES_H
#define RECIPSCAN_UTIL_FIXED_BYTES_H

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <span>

namespace recipscan::util {

template <std::size_t Capacity>
class FixedBytes {
 public:
  static constexpr std::size_t capacity = Capacity;

  // append adds |piece| and returns true if it fits whole; otherwise it
  // adds nothing and returns false.
  bool append(std::span<const std::uint8_t> piece) {
    if (piece.size() > Capacity - size_) return false;
    std::copy(piece.begin(), piece.end(),
              std::span<std::uint8_t>(buffer_).subspan(size_).begin());
    size_ += piece.size();
    return true;
  }

  void clear() { size_ = 0; }
  std::span<const std::uint8_t> view() const {
    return std::span<const std::uint8_t>(buffer_).first(size_);
  }
  std::size_t size() const { return size_; }
  bool empty() const { return size_ == 0; }

 private:
  std::array<std::uint8_t, Capacity> buffer_{};
  std::size_t size_ = 0;
};

}  // namespace recipscan::util

#endif  // RECIPSCAN_UTIL_FIXED_BYTES_H
