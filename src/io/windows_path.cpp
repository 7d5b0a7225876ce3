// SPDX-License-Identifier: MIT
#include "io/windows_path.h"

namespace recipscan {
namespace {

bool is_separator(char16_t c) { return c == u'\\' || c == u'/'; }

// The terminating zero is counted, so a path of 247 units is already long.
bool is_long(std::u16string_view path) {
  return path.size() + 1 >= windows_long_path;
}

}  // namespace

bool windows_path_needs_full_form(std::u16string_view path) {
  if (path.empty() || path.starts_with(u"\\\\?\\") ||
      path.starts_with(u"\\??\\")) {
    return false;
  }
  if (is_long(path)) return true;
  // A path like C:x has no separator after the colon and is relative to that drive's current
  // directory, so it still needs the full form.
  bool from_drive_root = path.size() >= 3 && !is_separator(path[0]) &&
                         path[1] == u':' && is_separator(path[2]);
  bool from_two_separators =
      path.size() >= 2 && is_separator(path[0]) && is_separator(path[1]);
  return !from_drive_root && !from_two_separators;
}

std::u16string windows_path_to_open(std::u16string_view path,
                                    std::u16string_view full) {
  if (!is_long(path) && !is_long(full)) return std::u16string(path);
  std::u16string verbatim;
  // A full drive path such as C:\x only gets the prefix, becoming \\?\C:\x.
  if (full.size() >= 3 && full[1] == u':' && full[2] == u'\\') {
    verbatim = u"\\\\?\\";
  } else if (full.starts_with(u"\\\\.\\")) {
    verbatim = u"\\\\?\\";
    // A device path \\.\x drops its four-unit prefix and becomes \\?\x.
    full.remove_prefix(4);
  } else if (full.starts_with(u"\\\\?\\") || full.starts_with(u"\\??\\")) {
    // already verbatim
  } else if (full.starts_with(u"\\\\")) {
    verbatim = u"\\\\?\\UNC\\";
    // A share \\server\share drops its two leading separators and becomes \\?\UNC\server\share.
    full.remove_prefix(2);
  }
  verbatim.append(full);
  return verbatim;
}

}  // namespace recipscan
