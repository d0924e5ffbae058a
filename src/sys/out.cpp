/*
 * Builds a whole line in memory, then pushes it to a descriptor until no bytes remain.
 */
#include "sys/out.hpp"

#include <cerrno>
#include <string>

#include <unistd.h>

namespace sys {

void writeAll(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    ssize_t written = ::write(fd, bytes.data(), bytes.size());
    if (written < 0) {
      if (errno == EINTR) continue;
      return;  // nowhere left to report a failed report
    }
    bytes.remove_prefix(static_cast<size_t>(written));
  }
}

void writeLine(std::initializer_list<std::string_view> operands) {
  std::string line;
  bool first = true;
  for (std::string_view operand : operands) {
    // A flag, not a test for an empty line, so an empty first operand still gets its separator:
    // {"", "a"} gives " a".
    if (!first) line += ' ';
    line += operand;
    first = false;
  }
  line += '\n';
  writeAll(STDOUT_FILENO, line);
}

}  // namespace sys
