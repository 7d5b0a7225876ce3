// SPDX-License-Identifier: MIT
// The one way text is gathered into a fixed buffer here: a header field being
// unfolded, a decoded header value, a line held to be judged. An append takes
// what fits and no more, and the builder remembers that it truncated, so no
// caller keeps an index into the buffer by hand and none can write past it,
// whatever the input. BoundedBuilder owns its buffer; BoundedSpan appends to
// one its caller owns (a decoder writing into the caller's buffer). Both are
// the same operations over a different storage.
#ifndef RECIPSCAN_UTIL_BOUNDED_BUILDER_H
#define RECIPSCAN_UTIL_BOUNDED_BUILDER_H

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <span>
#include <string_view>

namespace recipscan {

namespace bounded_detail {

// Builder holds what is appended to the buffer its Storage gives: buffer()
// and capacity(). Every write goes through push, append or commit.
template <class Storage, typename Char>
class Builder {
  static_assert(sizeof(Char) == 1);

 public:
  // size returns how many bytes are held.
  std::size_t size() const { return size_; }
  // room returns how many more bytes fit.
  std::size_t room() const { return capacity() - size_; }
  // empty reports whether nothing is held.
  bool empty() const { return size_ == 0; }
  // full reports whether no more bytes fit.
  bool full() const { return size_ == capacity(); }
  // truncated reports whether an append since the last clear did not fit.
  bool truncated() const { return truncated_; }

  const Char* data() const { return buffer(); }
  std::span<const Char> view() const { return {buffer(), size_}; }
  std::string_view text() const {
    return {reinterpret_cast<const char*>(buffer()), size_};
  }

  // clear empties the builder and forgets any truncation.
  void clear() {
    size_ = 0;
    truncated_ = false;
  }

  // push appends |c|; it returns false, and marks the builder truncated, if
  // it is full.
  bool push(Char c) { return append(&c, 1); }

  // append appends as much of the |size| bytes at |data| as fits and returns
  // whether all of them did.
  bool append(const Char* data, std::size_t size) {
    const std::size_t n = size < room() ? size : room();
    if (n != 0) std::memcpy(buffer() + size_, data, n);
    size_ += n;
    if (n != size) truncated_ = true;
    return n == size;
  }
  bool append(std::string_view text) {
    return append(reinterpret_cast<const Char*>(text.data()), text.size());
  }

  // append_whole appends the |size| bytes at |data| only if all of them fit
  // (a character's bytes, say), and returns whether they did.
  bool append_whole(const Char* data, std::size_t size) {
    if (size > room()) {
      truncated_ = true;
      return false;
    }
    return append(data, size);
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
    std::memmove(buffer(), buffer() + count, size_ - count);
    size_ -= count;
  }

 private:
  Char* buffer() { return static_cast<Storage*>(this)->storage(); }
  const Char* buffer() const {
    return static_cast<const Storage*>(this)->storage();
  }
  std::size_t capacity() const {
    return static_cast<const Storage*>(this)->storage_size();
  }

  std::size_t size_ = 0;
  bool truncated_ = false;
};

}  // namespace bounded_detail

// BoundedBuilder gathers up to Capacity bytes in a buffer of its own.
template <std::size_t Capacity, typename Char = std::uint8_t>
class BoundedBuilder
    : public bounded_detail::Builder<BoundedBuilder<Capacity, Char>, Char> {
  static_assert(Capacity > 0);

 public:
  static constexpr std::size_t capacity = Capacity;

 private:
  friend class bounded_detail::Builder<BoundedBuilder, Char>;
  Char* storage() { return buffer_; }
  const Char* storage() const { return buffer_; }
  static constexpr std::size_t storage_size() { return Capacity; }

  Char buffer_[Capacity];
};

// BoundedSpan gathers bytes in a buffer its caller owns, which must outlive
// it.
template <typename Char = std::uint8_t>
class BoundedSpan : public bounded_detail::Builder<BoundedSpan<Char>, Char> {
 public:
  explicit BoundedSpan(std::span<Char> buffer) : buffer_(buffer) {}

 private:
  friend class bounded_detail::Builder<BoundedSpan, Char>;
  Char* storage() { return buffer_.data(); }
  const Char* storage() const { return buffer_.data(); }
  std::size_t storage_size() const { return buffer_.size(); }

  std::span<Char> buffer_;
};

}  // namespace recipscan

#endif  // RECIPSCAN_UTIL_BOUNDED_BUILDER_H
