#include "base/out.hpp"

#include <cerrno>
#include <string>

#include <unistd.h>

namespace base {

namespace {

int stdoutError = 0;

}  // namespace

void writeAll(int fd, std::string_view bytes) {
  if (fd == STDOUT_FILENO && stdoutError != 0) return;
  while (!bytes.empty()) {
    ssize_t written = ::write(fd, bytes.data(), bytes.size());
    if (written < 0) {
      if (errno == EINTR) continue;
      // a failed report on stderr has nowhere left to go; one on stdout fails the run
      if (fd == STDOUT_FILENO) stdoutError = errno;
      return;
    }
    bytes.remove_prefix(static_cast<size_t>(written));
  }
}

void writeLine(std::initializer_list<std::string_view> operands) {
  std::string line;
  bool first = true;
  for (std::string_view operand : operands) {
    if (!first) line += ' ';
    line += operand;
    first = false;
  }
  line += '\n';
  writeAll(STDOUT_FILENO, line);
}

int outputError() { return stdoutError; }

}  // namespace base
