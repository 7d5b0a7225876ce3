// SPDX-License-Identifier: MIT
// BoundedBuilder is the one way text is gathered into a fixed buffer here: a
// header field being unfolded, a decoded header value, a name being written
// out. An append takes what fits and no more, and the builder remembers that
// it truncated, so no caller keeps an index into the buffer by hand and none
// can write past it, whatever the input.
#ifndef RECIPSCAN_UTIL_BOUNDED_BUILDER_H
#define RECIPSCAN_UTIL_BOUNDED_BUILDER_H

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <span>
#include <string_view>

namespace recipscan {

template <std::size_t Capacity, typename Char = std::uint8_t>
class BoundedBuilder {
  static_assert(Capacity > 0 && sizeof(Char) == 1);

 public:
  static constexpr std::size_t capacity = Capacity;

  // size returns how many bytes are held.
  std::size_t size() const { return size_; }
  // room returns how many more bytes fit.
  std::size_t room() const { return Capacity - size_; }
  // empty reports whether nothing is held.
  bool empty() const { return size_ == 0; }
  // full reports whether no more bytes fit.
  bool full() const { return size_ == Capacity; }
  // truncated reports whether an append since the last clear did not fit.
  bool truncated() const { return truncated_; }

  const Char* data() const { return buffer_; }
  std::span<const Char> view() const { return {buffer_, size_}; }
  std::string_view text() const {
    return {reinterpret_cast<const char*>(buffer_), size_};
  }

  // clear empties the builder and forgets any truncation.
  void clear() {
    size_ = 0;
    truncated_ = false;
  }

  // push appends |c|; it returns false, and marks the builder truncated, if
  // it is full.
  bool push(Char c) {
    if (size_ == Capacity) {
      truncated_ = true;
      return false;
    }
    buffer_[size_++] = c;
    return true;
  }

  // append appends as much of the |size| bytes at |data| as fits and returns
  // whether all of them did.
  bool append(const Char* data, std::size_t size) {
    const std::size_t n = size < room() ? size : room();
    if (n != 0) std::memcpy(buffer_ + size_, data, n);
    size_ += n;
    if (n != size) truncated_ = true;
    return n == size;
  }
  bool append(std::string_view text) {
    return append(reinterpret_cast<const Char*>(text.data()), text.size());
  }

  // shrink keeps the first |size| bytes; a larger |size| changes nothing.
  void shrink(std::size_t size) {
    if (size < size_) size_ = size;
  }

  // drop_front removes the first |count| bytes (all of them if fewer are
  // held), moving the rest to the start.
  void drop_front(std::size_t count) {
    if (count >= size_) {
      size_ = 0;
      return;
    }
    std::memmove(buffer_, buffer_ + count, size_ - count);
    size_ -= count;
  }

  // write_span gives the free room, to be filled by a decoder that takes a
  // capacity; commit then adds the |count| bytes it wrote (no more than the
  // room it was given).
  std::span<Char> write_span() { return {buffer_ + size_, Capacity - size_}; }
  void commit(std::size_t count) { size_ += count < room() ? count : room(); }

 private:
  std::size_t size_ = 0;
  bool truncated_ = false;
  Char buffer_[Capacity];
};

}  // namespace recipscan

#endif  // RECIPSCAN_UTIL_BOUNDED_BUILDER_H
