// Preloaded into a program under test: its call number LISTING_REFUSED (counted from 1) of
// libXi's XListInputDevices gives no array, as when the server's reply or the memory for it
// fails, and its call number DIRECTORY_REFUSED of fdopendir fails with ENOMEM, as when the
// memory for the directory's buffer runs out; every other call is the library's own. The
// settings and the preload leave the environment at start, so that the program's children
// run without them.
#define _GNU_SOURCE
#include <dirent.h>
#include <dlfcn.h>
#include <errno.h>
#include <stdlib.h>

typedef void* (*ListInputDevices)(void* display, int* count);
typedef DIR* (*OpenDirectory)(int fd);

static long refused, directoryRefused;
static long calls, directoryCalls;

static long setting(const char* name) {
  const char* text = getenv(name);
  long value = text != NULL ? strtol(text, NULL, 10) : 0;
  unsetenv(name);
  return value;
}

__attribute__((constructor)) static void takeSetting(void) {
  refused = setting("LISTING_REFUSED");
  directoryRefused = setting("DIRECTORY_REFUSED");
  unsetenv("LD_PRELOAD");
}

void* XListInputDevices(void* display, int* count) {
  static ListInputDevices real;
  // through an object pointer, as POSIX has dlsym hand back functions
  if (real == NULL) *(void**)&real = dlsym(RTLD_NEXT, "XListInputDevices");
  if (++calls == refused) return NULL;
  return real(display, count);
}

DIR* fdopendir(int fd) {
  static OpenDirectory real;
  if (real == NULL) *(void**)&real = dlsym(RTLD_NEXT, "fdopendir");
  if (++directoryCalls == directoryRefused) {
    errno = ENOMEM;
    return NULL;
  }
  return real(fd);
}
