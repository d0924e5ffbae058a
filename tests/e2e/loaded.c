// Preloaded into a program under test: creates the file LOADED_FILE names, empty, from its
// constructor. The loader runs the constructors of the preloaded libraries after it has loaded
// and relocated every object and run the initialisers of the libraries these stand on, and
// before the program's own constructors and main: the file tells that the loader handed over.
// The setting and the preload leave the environment, so that the program's children run
// without either.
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
