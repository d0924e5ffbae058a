// Unbuffered writes to standard output, one write per line.
#pragma once

#include <initializer_list>
#include <string_view>

namespace sys {

/// Writes all of `bytes` to the descriptor, retrying short writes and EINTR.
void writeAll(int fd, std::string_view bytes);

/// Writes the operands joined by single spaces, and one newline, to stdout in one write.
void writeLine(std::initializer_list<std::string_view> operands);

}  // namespace sys
