// Looking for one whole line in a stream that arrives piece by piece, in bounded memory.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace base {

/// A search for `line` as a line of its own: it begins the stream or follows a newline, and
/// a newline or the stream's end follows it. Only the last bytes that can still be part of
/// a match are kept (at most about twice the line's length).
struct LineSearch {
  std::string line;  ///< the text looked for, without a newline of its own
  std::string window;  ///< the stream's latest bytes, from the byte before `next` on
  std::size_t next = 0;  ///< where in `window` the search goes on
  bool windowAtStart = true;  ///< `window` still begins with the stream's first byte
  bool found = false;  ///< the line was seen with its newline
};

/// A search for `line` that has seen nothing yet.
LineSearch searchFor(std::string line);

/// Goes on with the search through the next piece of the stream.
void feed(LineSearch& search, std::string_view piece);

/// Whether the line was in what was fed; a last line without a newline counts, so ask
/// only once the stream has ended.
bool sawLine(const LineSearch& search);

}  // namespace base
