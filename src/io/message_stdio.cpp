// SPDX-License-Identifier: MIT
// Messages where paths are bytes: written to standard output as they are.
#include <cstdio>

#include "io/message.h"

namespace recipscan {

bool write_message(std::initializer_list<std::string_view> parts) {
  bool written = true;
  for (std::string_view part : parts) {
    written = std::fwrite(part.data(), 1, part.size(), stdout) == part.size() &&
              written;
  }
  return written;
}

}  // namespace recipscan
