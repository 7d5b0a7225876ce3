// SPDX-License-Identifier: MIT
// PartOutput hands the decoded bytes of the open encrypted part to the
// listener. Decoders write small pieces into its fixed buffer, which goes out
// in one part_data call when it fills or the part ends; a long run of raw
// bytes goes straight through, without a copy. A PartOutput made with a
// callback hands its bytes to that instead: the mail reader reads a mail
// enclosed in base64 through one.
#ifndef RECIPSCAN_UNWRAP_PART_OUTPUT_H
#define RECIPSCAN_UNWRAP_PART_OUTPUT_H

#include <cstddef>
#include <cstdint>
#include <cstring>

namespace recipscan {
class UnwrapListener;
struct PartDamage;
}  // namespace recipscan

namespace recipscan::unwrap_detail {

class PartOutput {
 public:
  static constexpr std::size_t capacity = 1024;

  // The buffer is left uninitialised: only the bytes written are handed on.
  // cppcheck-suppress uninitMemberVar
  explicit PartOutput(UnwrapListener& listener) : listener_(&listener) {}

  // Deliver takes |size| bytes at |data|, |size| not zero.
  using Deliver = void (*)(void* context, const std::uint8_t* data,
                           std::size_t size);
  // cppcheck-suppress uninitMemberVar
  PartOutput(Deliver deliver, void* context)
      : deliver_(deliver), context_(context) {}
  PartOutput(const PartOutput&) = delete;
  PartOutput& operator=(const PartOutput&) = delete;

  // begin starts a part: the listener's part_begin.
  void begin();

  // put appends the |size| bytes at |data| to the part.
  void put(const std::uint8_t* data, std::size_t size) {
    if (size >= capacity / 4) {
      flush();
      deliver(data, size);
      return;
    }
    if (capacity - used_ < size) flush();
    std::memcpy(buf_ + used_, data, size);
    used_ += size;
  }

  // room returns where the next decoded bytes go; at least three bytes fit,
  // and room_size() give how many. commit() then counts them in.
  std::uint8_t* room() {
    if (capacity - used_ < 3) flush();
    return buf_ + used_;
  }
  std::size_t room_size() const { return capacity - used_; }
  void commit(std::size_t size) { used_ += size; }

  // flush hands what is buffered to the listener.
  void flush() {
    if (used_ == 0) return;
    deliver(buf_, used_);
    used_ = 0;
  }

  // end flushes and ends the part with |damage|: the listener's part_end.
  void end(PartDamage damage);

 private:
  // deliver hands the |size| bytes at |data|, |size| not zero, to the
  // listener.
  void deliver(const std::uint8_t* data, std::size_t size);

  UnwrapListener* listener_ = nullptr;
  Deliver deliver_ = nullptr;
  void* context_ = nullptr;
  std::size_t used_ = 0;
  std::uint8_t buf_[capacity];
};

}  // namespace recipscan::unwrap_detail

#endif  // RECIPSCAN_UNWRAP_PART_OUTPUT_H
