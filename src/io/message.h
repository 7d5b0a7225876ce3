// SPDX-License-Identifier: MIT
// Messages for the user on standard output (or, for tools whose output is
// meant for another program, standard error): the usage text and the errors
// that name a path. A path is shown as the user gave it. Where the command line
// is bytes, that means the bytes, unchanged. On Windows, where it arrives in
// UTF-16 and the tool carries it in WTF-8 (io/wtf8.h), a console is given the
// exact UTF-16 through WriteConsoleW, so it shows the characters typed
// whatever its code page; a file or a pipe gets UTF-8 bytes, with U+FFFD for a
// lone surrogate, which no text can hold. Either way a line ends in CR LF
// there, as the report's lines do.
//
// The report itself, plain ASCII, is written to standard output directly
// (io/stdio_sink.h); this path is only for the few messages.
#ifndef RECIPSCAN_IO_MESSAGE_H
#define RECIPSCAN_IO_MESSAGE_H

#include <initializer_list>
#include <string_view>

namespace recipscan {

// write_message writes one message, the parts in |parts| one after the other
// (each part |part.size()| bytes, lines ending in '\n'), to standard output,
// after everything already written there. It returns false if the message
// could not be written in full.
bool write_message(std::initializer_list<std::string_view> parts);

// write_error_message is write_message for standard error, for the tools that
// keep their messages apart from their output.
bool write_error_message(std::initializer_list<std::string_view> parts);

}  // namespace recipscan

#endif  // RECIPSCAN_IO_MESSAGE_H
