// SPDX-License-Identifier: MIT
// Text built in a buffer of fixed capacity, for the readers that turn
// untrusted bytes into words: what does not fit is left out, never written
// past the buffer, and the text says that it was cut. A piece is appended
// whole or not at all, so a UTF-8 sequence appended as one piece is never
// split, and nothing is appended after a piece that was left out.
//
// Writers take a TextOut, whatever its capacity; a FixedText<N> is one with
// its own N bytes.
#ifndef RECIPSCAN_UTIL_FIXED_TEXT_H
#define RECIPSCAN_UTIL_FIXED_TEXT_H

#include <array>
#include <cstddef>
#include <span>
#include <string_view>

namespace recipscan::util {

class TextOut {
 public:
  TextOut(const TextOut&) = delete;
  TextOut& operator=(const TextOut&) = delete;

  // append adds |piece| if it fits whole, and returns whether it did;
  // otherwise the text is marked cut and later appends are refused too.
  bool append(std::string_view piece) {
    if (cut_ || piece.size() > buffer_.size() - size_) {
      cut_ = true;
      return false;
    }
    piece.copy(buffer_.subspan(size_).data(), piece.size());
    size_ += piece.size();
    return true;
  }
  bool append(char c) { return append(std::string_view(&c, 1)); }

  void clear() {
    size_ = 0;
    cut_ = false;
  }

  // room returns how many more bytes fit.
  std::size_t room() const { return cut_ ? 0 : buffer_.size() - size_; }
  // mark_cut says that something was left out, and refuses later appends.
  void mark_cut() { cut_ = true; }

  std::string_view view() const { return {buffer_.data(), size_}; }
  std::size_t size() const { return size_; }
  bool empty() const { return size_ == 0; }
  // cut reports whether a piece was left out.
  bool cut() const { return cut_; }

 protected:
  explicit TextOut(std::span<char> buffer) : buffer_(buffer) {}
  ~TextOut() = default;

 private:
  std::span<char> buffer_;
  std::size_t size_ = 0;
  bool cut_ = false;
};

template <std::size_t Capacity>
class FixedText final : public TextOut {
 public:
  static constexpr std::size_t capacity = Capacity;
  FixedText() : TextOut(storage_) {}

 private:
  std::array<char, Capacity> storage_{};
};

}  // namespace recipscan::util

#endif  // RECIPSCAN_UTIL_FIXED_TEXT_H
