// SPDX-License-Identifier: MIT
// How a path from the command line is handed to the Windows file API so that
// long paths open on every Windows 10 and 11. Unless the system enables long
// paths and the program's manifest opts in, Win32 refuses a path of MAX_PATH
// (260) units or more, except a verbatim one: `\\?\` and a full path, which
// Windows passes on without the usual normalisation ('/' to '\', "." and "..",
// the current directory). So a path that is long, or resolves to a long one,
// is first resolved with GetFullPathNameW, which normalises it as Windows
// would have, and the result is made verbatim, as Rust's standard library
// does. Every other path is opened exactly as given.
//
// Only the rule is here, apart from the calls, so that it is built and tested
// on every platform. Lengths count UTF-16 units.
#ifndef RECIPSCAN_IO_WINDOWS_PATH_H
#define RECIPSCAN_IO_WINDOWS_PATH_H

#include <cstddef>
#include <string>
#include <string_view>

namespace recipscan {

// A path is long from this many units on, its terminating zero counted. The
// limit is CreateDirectoryW's, a little lower than MAX_PATH, as in Rust's
// standard library: a path the verbatim form was not needed for is harmless.
inline constexpr std::size_t windows_long_path = 248;

// windows_path_needs_full_form returns false for the |path.size()| units in
// |path| if they can be opened as they are whatever the current directory:
// the empty path, a verbatim (`\\?\`) or NT (`\??\`) path, and a short path
// from a drive's root (`C:\`, `C:/`) or starting with two separators (a share,
// `\\server\share\`, or a device, `\\.\`). It returns true for a long path, and
// for a relative one, which may resolve to a long one.
bool windows_path_needs_full_form(std::u16string_view path);

// windows_path_to_open returns the path to open for the |path.size()| units in
// |path|, given |full| (|full.size()| units), what GetFullPathNameW made of
// |path|: |path| itself if both are short; otherwise |full| in verbatim form:
// `C:\x` as `\\?\C:\x`, a share `\\server\share\x` as `\\?\UNC\server\share\x`,
// a device `\\.\x` as `\\?\x`, and anything else (a verbatim or NT path) as it
// is.
std::u16string windows_path_to_open(std::u16string_view path,
                                    std::u16string_view full);

}  // namespace recipscan

#endif  // RECIPSCAN_IO_WINDOWS_PATH_H
