// SPDX-License-Identifier: MIT
// Messages where paths are bytes: written to standard output as they are.
#include <cstdio>

#include "io/message.h"

namespace recipscan {

bool write_message(std::string_view text) {
  return std::fwrite(text.data(), 1, text.size(), stdout) == text.size();
}

}  // namespace recipscan
