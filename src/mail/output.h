// SPDX-License-Identifier: MIT
// How recipscan-mail prints a message, an error and the summary: as text for
// a person, or as JSON Lines for a program, one object per line so that the
// output of many runs (one per shard of a store) can be joined by any tool
// that reads lines.
#ifndef RECIPSCAN_MAIL_OUTPUT_H
#define RECIPSCAN_MAIL_OUTPUT_H

#include <cstdint>
#include <string>
#include <string_view>

#include "mail/message.h"

namespace recipscan::mail {

// append_json_string appends |text| to |out| as a JSON string, quotes
// included. Valid UTF-8 is kept; control characters, '"' and '\\' are
// escaped; each byte of |text| that is not part of valid UTF-8 becomes the
// escape of U+DC80 + (byte - 0x80), as Python's surrogateescape reads it,
// so that a path's bytes can be had back exactly. Where |wtf8| (Windows
// paths), an encoded surrogate becomes its own escape instead, so that a
// name's 16-bit units can be had back exactly.
void append_json_string(std::string& out, std::string_view text,
                        bool wtf8 = false);

// append_text appends |text| to |out| for a terminal: valid UTF-8 is kept,
// and control characters (C0, DEL, C1) and invalid bytes become '?', so
// that a crafted header cannot move the cursor or change the terminal.
void append_text(std::string& out, std::string_view text);

// append_message appends |message|, found in the file at |path| as message
// |number|, as text (its path line, its headers, its records, a blank line)
// or as one JSON object and a newline.
void append_message(std::string& out, bool json, std::string_view path,
                    std::uint32_t number, const Message& message);

// append_error appends the error |what| for |path|: for text a line for
// standard error, for JSON an object line for standard output.
void append_error(std::string& out, bool json, std::string_view path,
                  std::string_view what);

}  // namespace recipscan::mail

#endif  // RECIPSCAN_MAIL_OUTPUT_H
