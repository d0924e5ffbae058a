// Preloaded into a program under test: tells where it stood when it crashed (SIGSEGV, SIGBUS,
// SIGILL, SIGFPE, SIGABRT) or when it was sent SIGUSR2. The frames are appended to the file
// BACKTRACE_FILE names, a line "object(symbol+offset) [address]" each, innermost first, then a
// line "--". A crash then ends the program as it would have without this; after SIGUSR2 the
// program goes on. The file's name and the preload leave the environment at start, so that
// the program's children run without either.
#define _GNU_SOURCE
#include <execinfo.h>
#include <fcntl.h>
#include <signal.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>
#include <unwind.h>

enum { kFrames = 64 };

static char path[4096];

struct Frames {
  void* at[kFrames];
  int count;
};

static _Unwind_Reason_Code take(struct _Unwind_Context* context, void* frames) {
  struct Frames* taken = frames;
  if (taken->count == kFrames) return _URC_END_OF_STACK;
  taken->at[taken->count++] = (void*)_Unwind_GetIP(context);
  return _URC_NO_REASON;
}

// libgcc's unwinder directly: glibc's backtrace() would load it on its first call, allocating
// then, which moves where memory runs out
static void report(void) {
  struct Frames frames = {.count = 0};
  _Unwind_Backtrace(take, &frames);
  int fd = open(path, O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
  if (fd < 0) return;
  backtrace_symbols_fd(frames.at, frames.count, fd);
  ssize_t written = write(fd, "--\n", 3);
  (void)written;
  close(fd);
}

// the disposition is the default again (SA_RESETHAND), so the signal ends the program as it
// would have without this handler, also one that was raised rather than caused by a fault
static void crashed(int signal) {
  report();
  raise(signal);
}

static void asked(int signal) {
  (void)signal;
  report();
}

__attribute__((constructor)) static void install(void) {
  const char* name = getenv("BACKTRACE_FILE");
  if (name == NULL || strlen(name) >= sizeof path) return;
  strcpy(path, name);
  unsetenv("BACKTRACE_FILE");
  unsetenv("LD_PRELOAD");
  struct sigaction action;
  memset(&action, 0, sizeof action);
  action.sa_handler = crashed;
  sigemptyset(&action.sa_mask);
  action.sa_flags = SA_RESETHAND | SA_NODEFER;
  const int crashes[] = {SIGSEGV, SIGBUS, SIGILL, SIGFPE, SIGABRT};
  for (size_t i = 0; i < sizeof crashes / sizeof crashes[0]; ++i) {
    sigaction(crashes[i], &action, NULL);
  }
  action.sa_handler = asked;
  action.sa_flags = SA_RESTART;
  sigaction(SIGUSR2, &action, NULL);
}
