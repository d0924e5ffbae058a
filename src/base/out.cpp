#include "base/out.hpp"

#include <cerrno>
#include <string>

#include <poll.h>
#include <unistd.h>

namespace base {

namespace {

int stdoutError = 0;

// An inherited non-blocking descriptor refuses bytes while its reader lags: wait until it
// takes them again. A descriptor in error counts as ready; the next write reports it.
bool awaitWritable(int fd) {
  pollfd watch{.fd = fd, .events = POLLOUT, .revents = 0};
  for (;;) {
    if (::poll(&watch, 1, -1) >= 0) return true;
    if (errno != EINTR) return false;
  }
}

}  // namespace

void writeAll(int fd, std::string_view bytes) {
  if (fd == STDOUT_FILENO && stdoutError != 0) return;
  while (!bytes.empty()) {
    ssize_t written = ::write(fd, bytes.data(), bytes.size());
    if (written < 0) {
      int error = errno;
      if (error == EINTR) continue;
      if ((error == EAGAIN || error == EWOULDBLOCK) && awaitWritable(fd)) continue;
      // a failed report on stderr has nowhere left to go; one on stdout fails the run
      if (fd == STDOUT_FILENO) stdoutError = error;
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
