// Unbuffered writes to standard output, one write per line.
#pragma once

#include <initializer_list>
#include <string_view>

namespace base {

/// Writes all of `bytes` to the descriptor, retrying short writes and EINTR, and waiting
/// while a non-blocking one is full. Once a write to standard output has failed, nothing
/// more is written there.
void writeAll(int fd, std::string_view bytes);

/// Writes the operands joined by single spaces, and one newline, to stdout in one write.
void writeLine(std::initializer_list<std::string_view> operands);

/// The error number of the first failed write to standard output, or 0.
int outputError();

}  // namespace base
