// SPDX-License-Identifier: MIT
// Messages where paths are bytes: written to standard output as they are.
#include <cstdio>

#include "io/message.h"

namespace recipscan {

namespace {

bool write_parts(std::FILE* stream,
                 std::initializer_list<std::string_view> parts) {
  bool written = true;
  for (std::string_view part : parts) {
    written = std::fwrite(part.data(), 1, part.size(), stream) == part.size() &&
              written;
  }
  return written;
}

}  // namespace

bool write_message(std::initializer_list<std::string_view> parts) {
  return write_parts(stdout, parts);
}

bool write_error_message(std::initializer_list<std::string_view> parts) {
  return write_parts(stderr, parts);
}

}  // namespace recipscan
