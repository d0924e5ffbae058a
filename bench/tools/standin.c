/* A stand-in for xrandr and sh that exits at once. When BENCH_TALLY names a file it
 * first appends one byte to it, the first letter of its own name, so that a benchmark
 * can count the passes that ran. */
#include <fcntl.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

int main(int argc, char **argv) {
  const char *tally = getenv("BENCH_TALLY");
  if (argc < 1 || !tally) return 0;
  const char *name = strrchr(argv[0], '/');
  name = name ? name + 1 : argv[0];
  int fd = open(tally, O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
  if (fd >= 0) {
    if (write(fd, name, 1) != 1) return 1;
    close(fd);
  }
  return 0;
}
