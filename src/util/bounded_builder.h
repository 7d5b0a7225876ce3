// SPDX-License-Identifier: MIT
// The one way text or bytes are gathered into a fixed buffer here: a header
// field being unfolded, a decoded header value, a line held to be judged, a
// name turned into words. No caller keeps an index into the buffer by hand,
// and none can write past it, whatever the input.
//
// BoundedSpan appends to a buffer it is given; BoundedBuilder<N> is one with
// its own N bytes, and is a BoundedSpan, so a writer takes a BoundedSpan&
// whatever the capacity. append adds a piece whole or not at all (a UTF-8
// sequence is never split), and once a piece was left out the builder is
// truncated and takes no more pieces, so text never skips one and goes on;
// append_prefix adds as much of its bytes as fits, for a buffer that keeps
// the start of something longer.
#ifndef RECIPSCAN_UTIL_BOUNDED_BUILDER_H
#define RECIPSCAN_UTIL_BOUNDED_BUILDER_H

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <span>
#include <string_view>
#include <type_traits>

namespace recipscan {

template <typename Char = std::uint8_t>
class BoundedSpan {
  static_assert(sizeof(Char) == 1);

 public:
  explicit BoundedSpan(std::span<Char> buffer) : buffer_(buffer) {}
  BoundedSpan(const BoundedSpan&) = delete;
  BoundedSpan& operator=(const BoundedSpan&) = delete;

  // capacity returns how many bytes the buffer holds.
  std::size_t capacity() const { return buffer_.size(); }
  // size returns how many bytes are held.
  std::size_t size() const { return size_; }
  // room returns how many more bytes fit.
  std::size_t room() const { return buffer_.size() - size_; }
  // empty reports whether nothing is held.
  bool empty() const { return size_ == 0; }
  // full reports whether no more bytes fit.
  bool full() const { return size_ == buffer_.size(); }
  // truncated reports whether something was left out since the last clear.
  bool truncated() const { return truncated_; }

  const Char* data() const { return buffer_.data(); }
  std::span<const Char> bytes() const { return buffer_.first(size_); }
  std::string_view text() const {
    return {reinterpret_cast<const char*>(buffer_.data()), size_};
  }

  // clear empties the builder and forgets any truncation.
  void clear() {
    size_ = 0;
    truncated_ = false;
  }

  // append adds the |size| bytes at |data| if they fit whole and nothing was
  // left out before, and returns whether it did; otherwise it adds nothing
  // and marks the builder truncated.
  bool append(const Char* data, std::size_t size) {
    if (truncated_ || size > room()) {
      truncated_ = true;
      return false;
    }
    if (size != 0) std::memcpy(buffer_.data() + size_, data, size);
    size_ += size;
    return true;
  }
  bool append(std::string_view piece) {
    return append(reinterpret_cast<const Char*>(piece.data()), piece.size());
  }
  bool append(std::span<const Char> piece) requires(
      !std::is_same_v<Char, char>) {
    return append(piece.data(), piece.size());
  }
  bool push(Char c) { return append(&c, 1); }

  // append_prefix adds as many of the |size| bytes at |data| as fit, and
  // returns how many; the builder is truncated if that is fewer.
  std::size_t append_prefix(const Char* data, std::size_t size) {
    const bool whole = size <= room();
    const std::size_t n = whole ? size : room();
    if (n != 0) std::memcpy(buffer_.data() + size_, data, n);
    size_ += n;
    if (!whole) truncated_ = true;
    return n;
  }

  // mark_truncated says that something was left out.
  void mark_truncated() { truncated_ = true; }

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
    std::memmove(buffer_.data(), buffer_.data() + count, size_ - count);
    size_ -= count;
  }

 protected:
  // copy_from takes |other|'s bytes and truncation; the buffer must be as
  // large.
  void copy_from(const BoundedSpan& other) {
    clear();
    append_prefix(other.data(), other.size());
    truncated_ = other.truncated_;
  }

 private:
  std::span<Char> buffer_;
  std::size_t size_ = 0;
  bool truncated_ = false;
};

// BoundedBuilder is a BoundedSpan over Capacity bytes of its own; a copy
// holds the same bytes in its own buffer.
template <std::size_t Capacity, typename Char = std::uint8_t>
class BoundedBuilder final : public BoundedSpan<Char> {
  static_assert(Capacity > 0);

 public:
  static constexpr std::size_t fixed_capacity = Capacity;

  // The storage is left as it is: no byte past size() is ever read, and a
  // builder of many kilobytes is not cleared for nothing.
  // cppcheck-suppress uninitMemberVar
  BoundedBuilder() : BoundedSpan<Char>(std::span<Char>(storage_)) {}
  // cppcheck-suppress uninitMemberVar
  BoundedBuilder(const BoundedBuilder& other) : BoundedBuilder() {
    this->copy_from(other);
  }
  BoundedBuilder& operator=(const BoundedBuilder& other) {
    if (this != &other) this->copy_from(other);
    return *this;
  }

 private:
  Char storage_[Capacity];
};

}  // namespace recipscan

#endif  // RECIPSCAN_UTIL_BOUNDED_BUILDER_H
