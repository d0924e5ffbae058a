// Preloaded into a program under test: creates the file LOADED_FILE names, empty, from its
// constructor, which tells that the loader handed over. The loader runs it once every object is
// loaded and relocated; a preloaded library comes right after the program in the load order, so
// its constructor runs after those of every library the program links and before the program's
// own constructors and main (`LD_DEBUG=files` shows the order). It needs no heap. The setting
// and the preload leave the environment, so that the program's children run without either.
#define _GNU_SOURCE
#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

__attribute__((constructor)) static void markLoaded(void) {
  const char* name = getenv("LOADED_FILE");
  if (name == NULL) return;
  int fd = open(name, O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
  if (fd >= 0) close(fd);
  unsetenv("LOADED_FILE");
  unsetenv("LD_PRELOAD");
}
