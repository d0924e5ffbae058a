// Quoting of texts in messages, in the manner of a "%q" format.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace base {

/// The text between double quotes with backslash escapes ("%q").
std::string quote(std::string_view text);

/// The text with its control characters escaped as by quote() (a newline as \n), every
/// other byte as it is: a file name fit for a line of its own.
std::string escapeControls(std::string_view text);

/// One letter between single quotes ('x').
std::string quoteLetter(std::string_view letter);

/// "[`a` `b`]": each word between back quotes, or as by quote() when it cannot be ("%#q").
std::string quoteList(const std::vector<std::string>& words);

}  // namespace base
