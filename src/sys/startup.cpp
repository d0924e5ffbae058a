#include "sys/startup.hpp"

#include <cerrno>
#include <csignal>
#include <new>

#include <fcntl.h>
#include <unistd.h>

#include "base/out.hpp"
#include "sys/fatal.hpp"

namespace sys {

namespace {

// Needs no heap: the fatal line for a text this short is made on the stack.
void onOutOfMemory() { fatal("out of memory"); }

// Runs before every other static initialiser of the program (101 is the first priority
// left to programs), so that memory running out even before main ends through the fatal
// line. The time zone is loaded now, while there is room, for that line's stamp.
[[gnu::constructor(101)]] void prepareForOutOfMemory() {
  std::set_new_handler(onOutOfMemory);
  loadTimeZone();
}

void takeStandardDescriptors() {
  for (int fd = STDIN_FILENO; fd <= STDERR_FILENO; ++fd) {
    if (fcntl(fd, F_GETFD) >= 0 || errno != EBADF) continue;
    // open gives the lowest free number, which is this one
    if (open("/dev/null", O_RDONLY) != fd) fatal("open /dev/null: " + errorText(errno));
  }
}

}  // namespace

void PrepareProcess() {
  takeStandardDescriptors();
  // a launcher that ignores SIGCHLD would have children reaped behind our back
  signal(SIGCHLD, SIG_DFL);
}

void CheckOutput() {
  if (int error = base::outputError()) fatal("write /dev/stdout: " + errorText(error));
}

}  // namespace sys
