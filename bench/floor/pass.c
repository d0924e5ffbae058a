/* Floor of `tiltvane` (one sensor pass) and, with --daemon, of `tiltvane --daemon`:
 * a pass on every tick of a one-second monotonic timer. */
#include <stdint.h>
#include <sys/timerfd.h>

#include "floor.h"

int main(int argc, char **argv) {
  if (argc < 2 || strcmp(argv[1], "--daemon") != 0) {
    set_orientation("eDP");
    return 0;
  }
  int timer = timerfd_create(CLOCK_MONOTONIC, TFD_CLOEXEC);
  struct itimerspec second = {{1, 0}, {1, 0}};
  timerfd_settime(timer, 0, &second, NULL);
  for (;;) {
    uint64_t ticks;
    if (read(timer, &ticks, sizeof ticks) == sizeof ticks) set_orientation("eDP");
  }
}
