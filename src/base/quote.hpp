// Quoting of texts in messages, in the manner of a "%q" format.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace base {

/// The text between double quotes with backslash escapes ("%q").
std::string quote(std::string_view text);

/// The text with its control characters, its backslashes and the bytes that are not UTF-8
/// escaped as by quote() (a newline as \n, a backslash as \\, a lone 0x9b as \x9b), every
/// other byte as it is: a file name fit for a line of its own. Since a backslash is always
/// escaped, the text reads back one way.
std::string escapeControls(std::string_view text);

/// The text as it is when it holds no control character, is valid UTF-8 and does not begin
/// with a double quote, else quote() of it: a name from outside fit for a row or a
/// completion candidate of its own. The quotes show that the name was escaped, and make
/// it read back as the bytes it was.
std::string quoteIfNeeded(std::string_view text);

/// One letter between single quotes ('x').
std::string quoteLetter(std::string_view letter);

/// "[`a` `b`]": each word between back quotes, or as by quote() when it cannot be ("%#q").
std::string quoteList(const std::vector<std::string>& words);

}  // namespace base
