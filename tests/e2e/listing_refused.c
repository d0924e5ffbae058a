// Preloaded into a program under test: its call number LISTING_REFUSED (counted from 1) of
// libXi's XListInputDevices gives no array, as when the server's reply or the memory for it
// fails; every other call is libXi's own. The setting and the preload leave the environment
// at start, so that the program's children run without either.
#define _GNU_SOURCE
#include <dlfcn.h>
#include <stdlib.h>

typedef void* (*ListInputDevices)(void* display, int* count);

static long refused;
static long calls;

__attribute__((constructor)) static void takeSetting(void) {
  const char* text = getenv("LISTING_REFUSED");
  if (text != NULL) refused = strtol(text, NULL, 10);
  unsetenv("LISTING_REFUSED");
  unsetenv("LD_PRELOAD");
}

void* XListInputDevices(void* display, int* count) {
  static ListInputDevices real;
  // through an object pointer, as POSIX has dlsym hand back functions
  if (real == NULL) *(void**)&real = dlsym(RTLD_NEXT, "XListInputDevices");
  if (++calls == refused) return NULL;
  return real(display, count);
}
