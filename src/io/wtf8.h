// SPDX-License-Identifier: MIT
// WTF-8, the form in which the tool carries Windows command-line arguments.
// A Windows file name is a sequence of 16-bit units that need not be valid
// UTF-16: a surrogate may stand alone. WTF-8 is UTF-8 extended to encode such a
// lone surrogate as the three bytes UTF-8 would give its value, which makes it
// an exact image of any sequence of 16-bit units: a name converted to WTF-8 and
// back is the name the user gave, unit for unit. For valid UTF-16 it is plain
// UTF-8.
//
// Only Windows needs these conversions, but they are portable, standard C++, so
// they are built and tested on every platform.
#ifndef RECIPSCAN_IO_WTF8_H
#define RECIPSCAN_IO_WTF8_H

#include <string>
#include <string_view>

namespace recipscan {

// wtf8_from_utf16 returns the WTF-8 form of the |units.size()| units in
// |units|: a surrogate pair becomes the four bytes of its code point, a lone
// surrogate the three bytes of its own value, and every other unit the UTF-8 of
// its value.
std::string wtf8_from_utf16(std::u16string_view units);

// utf16_from_wtf8 sets |units| to the 16-bit units the |text.size()| bytes in
// |text| encode, which undoes wtf8_from_utf16. It returns true if |text| is
// well-formed WTF-8, and false otherwise: then each maximal ill-formed
// subsequence of bytes (as Unicode defines it for UTF-8, surrogates allowed)
// becomes one U+FFFD, and a surrogate pair spelt as two three-byte sequences,
// which WTF-8 forbids, becomes the pair.
bool utf16_from_wtf8(std::string_view text, std::u16string& units);

// utf8_from_wtf8 returns the |text.size()| bytes in |text| as valid UTF-8, for
// output that must be text: each surrogate (in well-formed WTF-8, a lone one)
// and each maximal ill-formed subsequence becomes U+FFFD, and everything else
// is kept, byte for byte.
std::string utf8_from_wtf8(std::string_view text);

}  // namespace recipscan

#endif  // RECIPSCAN_IO_WTF8_H
