// The few Unicode facts the parser and the sensor need.
#pragma once

#include <cstddef>
#include <string_view>

namespace base {

/// Decodes one UTF-8 sequence at the front of `text`; `size` is its length in bytes.
/// An invalid or truncated sequence gives U+FFFD with size 1 and `valid` false.
struct Decoded {
  char32_t rune;
  std::size_t size;
  bool valid;
};
Decoded decodeUtf8(std::string_view text);

/// Letters, marks, numbers, punctuation, symbols and the ASCII space.
bool isPrint(char32_t rune);

/// The Unicode White_Space property.
bool isWhiteSpace(char32_t rune);

/// `text` without the white space at its end; never cuts a valid sequence apart.
std::string_view trimTrailingWhiteSpace(std::string_view text);

}  // namespace base
