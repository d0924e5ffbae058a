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

// Freed when memory runs out, so that the fatal line itself has room to be made.
char* reserve = nullptr;

void onOutOfMemory() {
  if (reserve == nullptr) _exit(1);  // out of memory again while saying so
  delete[] reserve;
  reserve = nullptr;
  fatal("out of memory");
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
  reserve = new char[64 * 1024];
  std::set_new_handler(onOutOfMemory);
}

void CheckOutput() {
  if (int error = base::outputError()) fatal("write /dev/stdout: " + errorText(error));
}

}  // namespace sys
